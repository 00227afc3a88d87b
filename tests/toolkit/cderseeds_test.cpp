// Replays the outside fuzz seed corpora through the element tree: every
// input parses or fails with one of the tree's codes; what parses keeps its
// bytes and re-emits as DER that parses again to the same shape.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/testsupport.h"
#include "toolkit/objects/cder.h"

namespace {

unsigned CountNodes(const CDER &n) {
  unsigned total = 1;
  for (unsigned i = 0; i < n.GetDERCount(); ++i) {
    CDER *c = nullptr;
    n.GetDER(&c, i);
    total += CountNodes(*c);
  }
  return total;
}

bool IsTreeCode(int status) {
  return status == CDER_E_DATA_ENDS || status == CDER_E_LENGTH_FORM ||
         status == CDER_E_NOT_ONE_ELEMENT;
}

void Replay(const std::string &corpus) {
  std::string root = thkq::test::TestDataDir();
  if (root.empty()) GTEST_SKIP() << "no ../shared/testdata: seed corpora not available";
  std::filesystem::path dir = std::filesystem::path(root) / "fuzz-seeds" / corpus;
  if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << dir << " is absent";
  unsigned files = 0, parsed = 0;
  for (const auto &entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    thkq::test::Bytes in = thkq::test::ReadBytes(entry.path().string());
    ITEM item = {in.data(), static_cast<unsigned>(in.size())};
    for (int descend : {0, 1}) {
      CDER node;
      int status = node.SetDEREncoding(&item, descend);
      if (status) {
        EXPECT_TRUE(IsTreeCode(status)) << entry.path() << " gave " << status;
        continue;
      }
      ++parsed;
      ITEM enc;
      node.GetDEREncoding(&enc);
      ASSERT_EQ(thkq::test::Bytes(enc.data, enc.data + enc.len), in) << entry.path();
      // Re-emitted with a definite length, it reads back to the same tree.
      unsigned nodes = CountNodes(node);
      ASSERT_EQ(node.RecalcLen(), 0) << entry.path();
      node.GetDEREncoding(&enc);
      CDER again;
      ASSERT_EQ(again.SetDEREncoding(&enc, descend), 0) << entry.path();
      EXPECT_EQ(CountNodes(again), nodes) << entry.path();
    }
    // The tolerant parse accepts whatever is one element.
    CDER tolerant;
    int status = tolerant.SetDEREncodingSimple(&item, 1, 1);
    if (status) {
      EXPECT_TRUE(IsTreeCode(status)) << entry.path() << " gave " << status;
    }
  }
  EXPECT_GT(files, 0u);
  std::cout << corpus << ": " << files << " files, " << parsed << " parses\n";
}

TEST(CderSeeds, Asn1parseCorpus) { Replay("asn1parse"); }
TEST(CderSeeds, X509Corpus) { Replay("x509"); }

}  // namespace
