// PKCS#7 reception of messages libcrypto and the OpenSSL command line made:
// the CRS form (signedData over envelopedData) verified up to the trusted
// root and opened with a software key and through the HSM callback.
#include "tests/messages/recvworld.h"
#include "toolkit/messages/pkcshead.h"

namespace thkq::test {
namespace {

struct RecvWorld {
  Store store;
  static RecvWorld &Get() {
    static RecvWorld *w = new RecvWorld;
    return *w;
  }
};

Bytes Fixture(const std::string &name) { return CertDer(FixturePath(name + ".cert.pem")); }

// The inner envelope handed on by the outer reception, wrapped again.
Bytes AsEnvelopeContentInfo(const Bytes &contents) {
  ITEM c = {const_cast<unsigned char *>(contents.data()),
            static_cast<unsigned int>(contents.size())};
  ITEM out = {};
  EXPECT_EQ(PrepareContentInfoFromContentAndTypeAlloc(&out, PKCS_ENVELOPED_DATA, &c), 0);
  Bytes b(out.data, out.data + out.len);
  T_free(out.data);
  return b;
}

class CrsFormTest : public ::testing::TestWithParam<bool> {};

// The answer as the RA reads it: the outer signedData verified against the
// administrator's chain, then the inner envelope opened with the RA key.
TEST_P(CrsFormTest, VerifiedThenOpened) {
  const bool hardware = GetParam();
  Store store;
  const Bytes body = Pseudo(2048, 5);
  const Bytes envelope = LibcryptoEnvelope(body, {"ra"}, EVP_des_ede3_cbc());
  const Bytes answer = LibcryptoCrsForm(envelope, "admin", EVP_sha256());

  YouSet peers;
  ReceiveArgs outer;
  outer.you = peers.h;
  outer.store = &store.ctx;
  outer.requireSigner = true;
  AttributesObject attrs = nullptr;
  ASSERT_EQ(CreateAttributesObject(&attrs), 0);
  outer.authenticated = attrs;
  const Received signedPart = Receive(answer, outer);
  ASSERT_EQ(signedPart.status, 0);
  EXPECT_EQ(signedPart.flags, RECV_SIGNED);
  EXPECT_EQ(signedPart.inner, PKCS_ENVELOPED_DATA);
  EXPECT_EQ(signedPart.digest, DIGEST_SHA256);
  EXPECT_EQ(signedPart.version, 1);
  EXPECT_EQ(signedPart.content, InnerContents(envelope));
  // The signer joined the you set; the CRS attributes came through.
  unsigned int count = 0;
  EXPECT_EQ(GetYouMemberCount(&count, peers.h), 0);
  EXPECT_EQ(count, 1u);
  unsigned int types = 0;
  EXPECT_EQ(GetAttributeTypeCount(&types, attrs, nullptr), 0);
  EXPECT_EQ(types, 5u);
  DestroyAttributesObject(&attrs);

  const Bytes inner = AsEnvelopeContentInfo(signedPart.content);
  ReceiveArgs open;
  open.store = &store.ctx;
  MeSet me;
  YouSet keys;
  RawRsaDevice device(FixturePath("ra.key.pem"));
  HW_CTX hw = device.Context();
  if (hardware) {
    keys.Add(Fixture("ra"), &store);
    open.you = keys.h;
    open.hw = &hw;
  } else {
    me.Add(Fixture("ra"), FixturePath("ra.key.pem"), &store);
    open.me = me.h;
  }
  const Received opened = Receive(inner, open);
  ASSERT_EQ(opened.status, 0);
  EXPECT_EQ(opened.content, body);
  EXPECT_EQ(opened.flags, RECV_ENVELOPED);
  EXPECT_EQ(opened.inner, PKCS_DATA);
  EXPECT_EQ(opened.dekType, DEK_DES_EDE3_CBC);
  EXPECT_EQ(opened.recipient, 0);
  EXPECT_EQ(device.calls, hardware ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Keys, CrsFormTest, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Hardware" : "Software"; });

}  // namespace
}  // namespace thkq::test
