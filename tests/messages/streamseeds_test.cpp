// Replays the outside CMS seed corpus through the stream decoder's fuzz
// check (its quick matrix): every seed decodes or fails with a decoder code,
// the same way as the engine's whole-buffer decode, in a whole and a tiny
// window.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>

#include "tests/support/testsupport.h"
#include "tests/messages/streamcheck.h"

namespace {

TEST(StreamSeeds, CmsCorpus) {
  std::string root = thkq::test::TestDataDir();
  if (root.empty()) GTEST_SKIP() << "no ../shared/testdata: seed corpora not available";
  std::filesystem::path dir = std::filesystem::path(root) / "fuzz-seeds" / "cms";
  if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << dir << " is absent";
  unsigned files = 0, decoded = 0;
  for (const auto &entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    thkq::test::Bytes in = thkq::test::ReadBytes(entry.path().string());
    std::string why = streamcheck::CheckAll(in.data(), in.size(), true);
    EXPECT_EQ(why, "") << entry.path();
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
