// Replays the outside CMS seed corpus through the stream decoder's fuzz
// check (its quick matrix): every seed decodes or fails with a decoder code,
// the same way as the engine's whole-buffer decode, in a whole and a tiny
// window.
#include <gtest/gtest.h>

#include <iostream>

#include "tests/support/testsupport.h"
#include "tests/messages/streamcheck.h"

namespace {

TEST(StreamSeeds, CmsCorpus) {
  const std::string dir = thkq::test::RequireTestData("fuzz-seeds/cms");
  if (dir.empty()) return;
  unsigned files = 0, decoded = 0;
  for (const auto &path : thkq::test::FilesIn(dir)) {
    ++files;
    thkq::test::Bytes in = thkq::test::ReadBytes(path);
    std::string why = streamcheck::CheckAll(in.data(), in.size(), true);
    EXPECT_EQ(why, "") << path;
    int signedStatus = -1, envelopedStatus = -1;
    streamcheck::CrossCheck(streamcheck::kShapes[0], in.data(), in.size(), BER_FLUSH_WINDOW, 0,
                            0, &signedStatus);
    streamcheck::CrossCheck(streamcheck::kShapes[1], in.data(), in.size(), BER_FLUSH_WINDOW, 0,
                            0, &envelopedStatus);
    if (signedStatus == 0 || envelopedStatus == 0) ++decoded;
  }
  EXPECT_GT(files, 0u);
  std::cout << "cms: " << files << " seeds, " << decoded << " decode as signed or enveloped\n";
}

}  // namespace
