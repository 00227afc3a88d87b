// The small memos of DER facts: what is kept is found by its bytes and by
// its number, bytes too long or kept already are left out, the oldest goes
// when the memo is full, and clearing leaves nothing to find.
#include "toolkit/objects/dermemo.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

ITEM Item(Bytes &b) { return ITEM{b.data(), static_cast<unsigned int>(b.size())}; }

// An AlgorithmIdentifier-like SEQUENCE whose last byte tells it apart.
Bytes Der(unsigned char last, size_t len = 15) {
  Bytes b(len, 0x06);
  b[0] = 0x30;
  b.back() = last;
  return b;
}

TEST(DerMemo, KeepsFindsForgetsOldestAndClears) {
  DerMemo<2> memo;
  Bytes first = Der(1), second = Der(2), third = Der(3), tooLong = Der(4, 49);
  int number = 0;
  ITEM der{};
  EXPECT_FALSE(memo.FindNumber(Item(first), &number));
  memo.Keep(Item(first), 11);
  memo.Keep(Item(first), 99);  // kept already: the first number stays
  memo.Keep(Item(tooLong), 44);
  ASSERT_TRUE(memo.FindNumber(Item(first), &number));
  EXPECT_EQ(number, 11);
  ASSERT_TRUE(memo.FindDer(11, &der));
  EXPECT_EQ(Bytes(der.data, der.data + der.len), first);
  EXPECT_FALSE(memo.FindNumber(Item(tooLong), &number));
  EXPECT_FALSE(memo.FindDer(44, &der));

  memo.Keep(Item(second), 22);
  memo.Keep(Item(third), 33);  // full: the oldest goes
  EXPECT_FALSE(memo.FindNumber(Item(first), &number));
  for (const auto &[bytes, want] : {std::pair{&second, 22}, std::pair{&third, 33}}) {
    ASSERT_TRUE(memo.FindNumber(Item(*bytes), &number));
    EXPECT_EQ(number, want);
  }

  memo.Clear();
  for (const auto &[bytes, was] : {std::pair{&second, 22}, std::pair{&third, 33}}) {
    EXPECT_FALSE(memo.FindNumber(Item(*bytes), &number));
    EXPECT_FALSE(memo.FindDer(was, &der));
  }
  // It fills again as a new one does.
  memo.Keep(Item(first), 11);
  ASSERT_TRUE(memo.FindNumber(Item(first), &number));
  EXPECT_EQ(number, 11);
}

}  // namespace
