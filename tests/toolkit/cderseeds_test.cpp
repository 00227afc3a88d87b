// Replays the outside fuzz seed corpora through the element tree: every
// input parses or fails with one of the tree's codes; what parses keeps its
// bytes and re-emits as DER that parses again to the same shape.
#include <gtest/gtest.h>

#include <iostream>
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
  const std::string dir = thkq::test::RequireTestData("fuzz-seeds/" + corpus);
  if (dir.empty()) return;
  unsigned files = 0, parsed = 0;
  for (const auto &path : thkq::test::FilesIn(dir)) {
    ++files;
    thkq::test::Bytes in = thkq::test::ReadBytes(path);
    ITEM item = {in.data(), static_cast<unsigned>(in.size())};
    for (int descend : {0, 1}) {
      CDER node;
      int status = node.SetDEREncoding(&item, descend);
      if (status) {
        EXPECT_TRUE(IsTreeCode(status)) << path << " gave " << status;
        continue;
      }
      ++parsed;
      ITEM enc;
      node.GetDEREncoding(&enc);
      ASSERT_EQ(thkq::test::Bytes(enc.data, enc.data + enc.len), in) << path;
      // Re-emitted with a definite length, it reads back to the same tree.
      unsigned nodes = CountNodes(node);
      ASSERT_EQ(node.RecalcLen(), 0) << path;
      node.GetDEREncoding(&enc);
      CDER again;
      ASSERT_EQ(again.SetDEREncoding(&enc, descend), 0) << path;
      EXPECT_EQ(CountNodes(again), nodes) << path;
    }
    // The tolerant parse accepts whatever is one element.
    CDER tolerant;
    int status = tolerant.SetDEREncodingSimple(&item, 1, 1);
    if (status) {
      EXPECT_TRUE(IsTreeCode(status)) << path << " gave " << status;
    }
  }
  EXPECT_GT(files, 0u);
  std::cout << corpus << ": " << files << " files, " << parsed << " parses\n";
}

TEST(CderSeeds, Asn1parseCorpus) { Replay("asn1parse"); }
TEST(CderSeeds, X509Corpus) { Replay("x509"); }

}  // namespace
