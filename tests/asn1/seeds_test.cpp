// Replays the fuzz seed corpora through the engine's decoders: each input
// decodes or fails with a code, and the properties of the fuzz harnesses hold.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "tests/asn1/exercise.h"
#include "tests/support/testsupport.h"

namespace {

// The corpus folder, or empty when the test data is not on this machine.
std::filesystem::path CorpusDir(const char *corpus) {
  std::string root = thkq::test::TestDataDir();
  std::filesystem::path dir = std::filesystem::path(root) / "fuzz-seeds" / corpus;
  if (root.empty() || !std::filesystem::is_directory(dir)) return {};
  return dir;
}

// Returns how many inputs decode as certificates.
size_t Replay(const std::filesystem::path &dir) {
  size_t files = 0, certificates = 0;
  for (const auto &entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    thkq::test::Bytes data = thkq::test::ReadBytes(entry.path().string());
    SCOPED_TRACE(entry.path().string());
    EXPECT_EQ(exercise::Certificate(data.data(), data.size()), "");
    EXPECT_EQ(exercise::Elements(data.data(), data.size()), "");
    files++;
    certtmpl::CertView v{};
    void *slots[certtmpl::kSlotCount];
    certtmpl::BindDecode(&v, slots);
    if (cryptoC_ASN_Decode(nullptr, certtmpl::kCertificate, slots, data.data(),
                           static_cast<unsigned>(data.size())) == 0)
      certificates++;
  }
  EXPECT_GT(files, 0u);
  return certificates;
}

TEST(Seeds, X509CorpusThroughEveryDecoder) {
  auto dir = CorpusDir("x509");
  if (dir.empty()) GTEST_SKIP() << "fuzz-seeds/x509 not present in the test data";
  size_t certificates = Replay(dir);
  std::printf("x509 seeds decoding as certificates: %zu\n", certificates);
  EXPECT_GT(certificates, 0u);
}
TEST(Seeds, Asn1parseCorpusThroughEveryDecoder) {
  auto dir = CorpusDir("asn1parse");
  if (dir.empty()) GTEST_SKIP() << "fuzz-seeds/asn1parse not present in the test data";
  Replay(dir);
}

}  // namespace
