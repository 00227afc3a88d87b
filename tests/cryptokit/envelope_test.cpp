// An EnvelopedData made of the kit's outputs (content cipher, its
// AlgorithmIdentifier, the RSA-wrapped content key), assembled here by
// hand, opens with `openssl smime -decrypt`.
#include "platform/cryptokit/derutil.h"
#include "tests/cryptokit/kittest.h"

using namespace kittest;
using thkq::test::FromHex;
using thkq::test::Openssl;
using thkq::test::TempDir;

namespace {

using kit::Der;
using kit::DerReader;

// Joins parts that are already encoded, in the order given, and puts one header around them. The
// tag parameter lets the same helper build the SET (0x31) and the explicit [0] wrapper (0xA0) used
// below. The spans may view temporaries, since those live until the call's full expression ends.
Der Seq(std::initializer_list<std::span<const std::uint8_t>> parts,
        std::uint8_t tag = kit::kTagSequence) {
  Der body;
  for (const auto &p : parts) body.insert(body.end(), p.begin(), p.end());
  return kit::Tlv(tag, body);
}

Der Oid(const Bytes &contents) { return kit::Tlv(kit::kTagOid, contents); }

// issuerAndSerialNumber of a certificate: the issuer Name and serial as
// they stand in its TBSCertificate.
Der IssuerAndSerial(const Bytes &cert) {
  DerReader in(cert.data(), cert.size()), c, tbs, serial, issuer, skip;
  std::uint8_t tag;
  EXPECT_TRUE(in.ReadTlv(0x30, &c) && c.ReadTlv(0x30, &tbs));
  EXPECT_TRUE(tbs.PeekTag(&tag));
  // The version is an optional [0] element, absent in a v1 certificate. It is consumed only when
  // present, so that the next read lands on the serial number in both cases.
  if (tag == 0xA0) tbs.ReadAnyTlv(&tag, nullptr);  // version
  // The AlgorithmIdentifier between serial and issuer must be read past to reach the issuer.
  EXPECT_TRUE(tbs.ReadTlv(0x02, nullptr, &serial) && tbs.ReadTlv(0x30, &skip) &&
              tbs.ReadTlv(0x30, nullptr, &issuer));
  // The order is reversed here: a certificate has the serial before the issuer, while
  // IssuerAndSerialNumber wants the issuer first.
  Der body(issuer.span().begin(), issuer.span().end());
  body.insert(body.end(), serial.span().begin(), serial.span().end());
  return kit::Tlv(0x30, body);
}

struct Content {
  const char *name;
  B_INFO_TYPE ai, ber;
  // Key and IV lengths are in bytes, rc2Bits in bits. A nonzero rc2Bits also selects the RC2
  // parameter record when the cipher is set up, so it must stay 0 for the other ciphers.
  unsigned keyLen, ivLen, rc2Bits;
  bool legacy;
};

TEST(Envelope, OpensWithOpensslSmime) {
  TempDir dir;
  std::string key = dir.file("key.pem"), cert = dir.file("cert.pem");
  Openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-subj",
           "/CN=recipient", "-days", "2"});
  Bytes certDer = Out(Openssl({"x509", "-in", cert, "-outform", "DER"}));
  Bytes spki = Out(Openssl({"x509", "-in", cert, "-noout", "-pubkey"}));
  Bytes spkiDer = Out(Openssl({"pkey", "-pubin", "-outform", "DER"}, std::string(spki.begin(), spki.end())));
  KeyObj recipient;
  ASSERT_EQ(SetKeyItem(recipient, KI_RSAPublicBER, spkiDer), 0);

  AlgObj random;
  ASSERT_EQ(B_SetAlgorithmInfo(random, AI_X962Random_V0, nullptr), 0);
  ASSERT_EQ(B_RandomInit(random, nullptr, nullptr), 0);

  const Content contents[] = {
      {"des-ede3", AI_DES_EDE3_CBCPadIV8, AI_DES_EDE3_CBCPadBER, 24, 8, 0, false},
      {"des", AI_DES_CBCPadIV8, AI_DES_CBCPadBER, 8, 8, 0, true},
      {"rc2-40", AI_RC2_CBCPad, AI_RC2_CBCPadBER, 8, 8, 40, true},
      {"aes-256", AI_AES256_CBCPad, AI_AES256_CBCPadBER, 32, 16, 0, false},
  };
  // Without -text, openssl leaves the MIME header in its output, so the final comparison covers
  // the whole message, header and CRLFs included.
  Bytes message = Out("Content-Type: text/plain\r\n\r\nenveloped by the kit\r\n");
  const Bytes rsaEncryption = FromHex("2A864886F70D010101");
  for (const auto &c : contents) {
    SCOPED_TRACE(c.name);
    Bytes cek(c.keyLen), iv(c.ivLen);
    ASSERT_EQ(B_GenerateRandomBytes(random, cek.data(), c.keyLen, nullptr), 0);
    ASSERT_EQ(B_GenerateRandomBytes(random, iv.data(), c.ivLen, nullptr), 0);
    KeyObj k;
    ITEM ki = Item(cek);
    ASSERT_EQ(B_SetKeyInfo(k, KI_Item, Ptr(&ki)), 0);
    AlgObj a;
    A_RC2_CBC_PARAMS rc2 = {c.rc2Bits, iv.data()};
    // RC2 takes a record of effective bits and IV, here {40, iv} with an 8-byte key; the others
    // take a bare pointer to the IV.
    ASSERT_EQ(B_SetAlgorithmInfo(a, c.ai, c.rc2Bits ? Ptr(&rc2) : iv.data()), 0);
    Bytes encrypted, wrapped;
    ASSERT_EQ(Crypt(a, k, true, message, &encrypted), 0);
    // The identifier comes from the object that did the encryption, so the IV openssl reads from
    // it is the one that was used.
    Bytes algId = GetBer(a, c.ber);
    AlgObj transport;
    ASSERT_EQ(B_SetAlgorithmInfo(transport, AI_PKCS_RSAPublic, nullptr), 0);
    ASSERT_EQ(Crypt(transport, recipient, true, cek, &wrapped), 0);

    // Version 0 goes with naming the recipient by issuer and serial, which is how openssl matches
    // this entry to the -recip certificate. The bytes 0500 are the NULL parameters of
    // rsaEncryption.
    Der recipientInfo = Seq({kit::Uint32Integer(0), IssuerAndSerial(certDer),
                             Seq({Oid(rsaEncryption), FromHex("0500")}), kit::Tlv(kit::kTagOctetString, wrapped)});
    // The ciphertext has the implicit tag [0], so 0x80 replaces the OCTET STRING tag, whereas 0xA0
    // further down wraps a complete element.
    Der encryptedContentInfo = Seq({Oid(FromHex("2A864886F70D010701")), algId,
                                    kit::Tlv(0x80, encrypted)});
    Der enveloped = Seq({kit::Uint32Integer(0), Seq({recipientInfo}, 0x31), encryptedContentInfo});
    Der contentInfo = Seq({Oid(FromHex("2A864886F70D010703")), Seq({enveloped}, 0xA0)});
    std::string path = Put(dir, "env.der", Bytes(contentInfo.begin(), contentInfo.end()));
    std::vector<std::string> args = {"smime", "-decrypt", "-inform", "DER", "-in", path, "-recip", cert,
                                     "-inkey", key, "-binary"};
    // Naming any provider stops openssl from loading the default one by itself, so both are named:
    // legacy for DES and RC2, default for the rest.
    if (c.legacy) args.insert(args.end(), {"-provider", "legacy", "-provider", "default"});
    EXPECT_EQ(Out(Openssl(args)), message);
  }
}

}  // namespace
