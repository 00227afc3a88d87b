// Replays the fuzz seed corpora through the engine's decoders: each input
// decodes or fails with a code, and the properties of the fuzz harnesses hold.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/asn1/exercise.h"
#include "tests/support/testsupport.h"

namespace {

// Returns how many inputs decode as certificates.
size_t Replay(const std::string &dir) {
  size_t files = 0, certificates = 0;
  for (const auto &path : thkq::test::FilesIn(dir)) {
    thkq::test::Bytes data = thkq::test::ReadBytes(path);
    SCOPED_TRACE(path);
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
  const std::string dir = thkq::test::RequireTestData("fuzz-seeds/x509");
  if (dir.empty()) return;
  size_t certificates = Replay(dir);
  std::printf("x509 seeds decoding as certificates: %zu\n", certificates);
  EXPECT_GT(certificates, 0u);
}
TEST(Seeds, Asn1parseCorpusThroughEveryDecoder) {
  const std::string dir = thkq::test::RequireTestData("fuzz-seeds/asn1parse");
  if (dir.empty()) return;
  Replay(dir);
}

}  // namespace
