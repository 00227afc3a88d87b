// Info types are known by their addresses only: every one of ours maps to
// its own id and back, and an entry that merely looks like one (same
// contents elsewhere) or a pointer next to one is no info type at all.
#include <gtest/gtest.h>

#include "platform/cryptokit/kitint.h"

namespace {

TEST(InfoTypes, EveryOwnEntryIsFoundByItsAddressAlone) {
  for (int id = 1; id < kit::kInfoCount; ++id) {
    const B_INFO_TYPE type = kit::InfoOf(id);
    ASSERT_NE(type, nullptr) << id;
    EXPECT_EQ(kit::InfoIdOf(type), id) << type->name;
    const B_INFO_TYPE_ENTRY lookalike[1] = {*type};
    EXPECT_EQ(kit::InfoIdOf(lookalike), kit::kNone) << type->name;
  }
  EXPECT_EQ(kit::InfoIdOf(nullptr), kit::kNone);
  const auto *past = reinterpret_cast<B_INFO_TYPE>(reinterpret_cast<const char *>(AI_SHA1_BER) + 1);
  EXPECT_EQ(kit::InfoIdOf(past), kit::kNone);
}

}  // namespace
