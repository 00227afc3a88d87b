// The hardware-signing callbacks and key lookups on the SoftHSM2 token:
// signatures through the toolkit's signing routine checked by `openssl
// dgst -verify`, raw blocks checked by `openssl pkeyutl`, an envelope key
// made by `openssl pkeyutl -encrypt` opened on the token, lookups by the
// subject and by the subjectAltName's directory name, and the errors.
#include <openssl/dsa.h>

#include "common/tmem.h"
#include "hsm/hwsign/lunaerrors.h"
#include "hsm/hwsign/lunahw.h"
#include "hsmtest.h"
#include "toolkit/algorithms/algid.h"
#include "toolkit/algorithms/cryptoops.h"

namespace thkq::test {
namespace {

// Drives the signing, lookup and padding routines on one logged-in session and holds each result
// against a second source: the openssl command, libcrypto, direct PKCS#11 calls or the library's
// trace. Keys are picked by name, so most tests first turn a DER name from Token into a name
// object. The fixture's SetUp saves the RA's public key to a file, which lets PublicRaw undo a
// private-key operation and Verified check signatures. Tests that compare the trace remove it just
// before the calls in question, so setup calls do not show up in it.
constexpr unsigned kModulus = 256;  // the fixture keys are RSA 2048

// Owns a toolkit name object for a scope. A name that fails to parse is reported but does not stop
// the test, because gtest's ASSERT macros cannot be used in a constructor.
struct Name {
  NameObject obj = nullptr;
  explicit Name(const Bytes &der) {
    ITEM item = {const_cast<unsigned char *>(der.data()), static_cast<unsigned>(der.size())};
    EXPECT_EQ(CreateNameFromDER(&obj, &item, nullptr), 0);
  }
  ~Name() { DestroyNameObject(&obj); }
};

struct Digest {
  B_ALGORITHM_OBJ obj = nullptr;
  explicit Digest(int number) {
    EXPECT_EQ(B_CreateAlgorithmObject(&obj), 0);
    EXPECT_EQ(SetDigestAlgorithmFromType(obj, number), 0);
  }
  ~Digest() { B_DestroyAlgorithmObject(&obj); }
};

// An ITEM the callee fills, freed with the test.
struct Out {
  ITEM item = {nullptr, 0};
  ~Out() { T_free(item.data); }
  // Copies the buffer, so the result stays valid after the item is freed; an item still empty
  // gives an empty vector.
  Bytes bytes() const { return Bytes(item.data, item.data + item.len); }
};

// Lends the vector's memory without copying. A temporary works only inside the call it is passed
// to, and an ITEM kept in a variable needs a vector that lives as long and is not resized.
ITEM View(const Bytes &b) {
  return ITEM{const_cast<unsigned char *>(b.data()), static_cast<unsigned>(b.size())};
}

Bytes Sha(const Bytes &data, const EVP_MD *md) {
  // 64 bytes hold the longest SHA-2 digest; n comes back as 20 for SHA-1 and 32 for SHA-256.
  unsigned char out[64];
  unsigned n = 0;
  EVP_Digest(data.data(), data.size(), out, &n, md, nullptr);
  return Bytes(out, out + n);
}

// r || s (20 bytes each) as DSA-Sig-Value DER, and back, by libcrypto.
Bytes DsaDer(const Bytes &raw) {
  DSA_SIG *sig = DSA_SIG_new();
  // set0 hands both numbers over to sig, so DSA_SIG_free releases them and they must not be freed
  // here.
  DSA_SIG_set0(sig, BN_bin2bn(raw.data(), 20, nullptr), BN_bin2bn(raw.data() + 20, 20, nullptr));
  unsigned char *buf = nullptr;
  int n = i2d_DSA_SIG(sig, &buf);
  Bytes der(buf, buf + n);
  OPENSSL_free(buf);
  DSA_SIG_free(sig);
  return der;
}
Bytes DsaRaw(const Bytes &der) {
  const unsigned char *p = der.data();
  DSA_SIG *sig = d2i_DSA_SIG(nullptr, &p, static_cast<long>(der.size()));
  const BIGNUM *r = nullptr, *s = nullptr;
  DSA_SIG_get0(sig, &r, &s);
  Bytes raw(40);
  // Pads on the left to a fixed width. DER drops leading zeros, so an r of 19 significant bytes
  // must get a 00 in front to keep s at offset 20. Both numbers are borrowed from sig, which is
  // why it is freed last.
  BN_bn2binpad(r, raw.data(), 20);
  BN_bn2binpad(s, raw.data() + 20, 20);
  DSA_SIG_free(sig);
  return raw;
}

class HwSign : public LoggedInTest {
 protected:
  void SetUp() override {
    LoggedInTest::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function, so the failure has to be
    // asked for before going on.
    if (HasFatalFailure()) return;
    WriteFile(dir_.file("ra.pub"),
              Openssl({"x509", "-in", FixturePath("ra.cert.pem"), "-pubkey", "-noout"}));
  }

  // The raw public-key operation on a block, by the OpenSSL command line,
  // as a block of the modulus length.
  Bytes PublicRaw(const Bytes &block) {
    WriteBytes(dir_.file("block"), block);
    // With padding mode none, verifyrecover returns the whole block after the public-key
    // operation, including the padding bytes the tests want to see.
    std::string out = Openssl({"pkeyutl", "-verifyrecover", "-pubin", "-inkey", dir_.file("ra.pub"),
                               "-pkeyopt", "rsa_padding_mode:none", "-in", dir_.file("block")});
    Bytes b(out.begin(), out.end());
    // Puts leading zeros back if the output is short, so callers can compare full 256-byte blocks.
    if (b.size() < kModulus) b.insert(b.begin(), kModulus - b.size(), 0x00);
    return b;
  }
  bool Verified(const std::vector<std::string> &args) {
    // Goes by the text openssl prints, so a refused signature is an ordinary false that a test can
    // expect.
    return thkq::test::Run(args).out.find("Verified OK") != std::string::npos;
  }
  // A session key pair of its own, for lookups that must find nothing.
  void GenerateSessionPair(CK_OBJECT_HANDLE *pub, CK_OBJECT_HANDLE *priv, const char *pubId,
                           const char *privId, CK_ULONG bits = 1024) {
    CK_MECHANISM mech = {CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    // With CKA_TOKEN false both halves are session objects, which go away when the session closes
    // and are not stored on the token.
    CK_BBOOL no = CK_FALSE, yes = CK_TRUE;
    CK_ATTRIBUTE pubT[] = {{CKA_TOKEN, &no, sizeof no}, {CKA_MODULUS_BITS, &bits, sizeof bits},
                           {CKA_ENCRYPT, &yes, sizeof yes},
                           {CKA_ID, (void *)pubId, strlen(pubId)}};
    CK_ATTRIBUTE privT[] = {{CKA_TOKEN, &no, sizeof no}, {CKA_DECRYPT, &yes, sizeof yes},
                            {CKA_ID, (void *)privId, strlen(privId)}};
    // The counts 4 and 3 must follow the two templates. A failure here returns to the caller,
    // which carries on with its handles as they were.
    ASSERT_EQ(C_GenerateKeyPair(session(), &mech, pubT, 4, privT, 3, pub, priv, 0), CKR_OK);
  }

  TempDir dir_;
};

TEST_F(HwSign, InitialisedBlockHoldsBothCallbacks) {
  HW_CTX hw;
  // Fills the block with non-zero bytes first, so a field the initialiser skipped would fail the
  // zero and null checks below.
  memset(&hw, 0xA5, sizeof hw);
  LunaInitHWContext(&hw, HW_KEY_DSA);
  EXPECT_EQ(hw.rsaBlock, &LunaEncryptBlockAllocBBNCompatible);
  EXPECT_EQ(hw.dsaSign, &LunaDSASignBlockAlloc);
  EXPECT_EQ(hw.device, nullptr);
  EXPECT_EQ(hw.keyNamingFlag, 0u);
  EXPECT_EQ(hw.keyAlgorithm, unsigned(HW_KEY_DSA));
  EXPECT_EQ(hw.reserved, 0u);
  LunaInitHWContext(nullptr, HW_KEY_RSA);  // ignored
}

TEST_F(HwSign, RsaSignaturesThroughTheToolkitVerifyWithOpenssl) {
  HW_CTX hw;
  LunaInitHWContext(&hw, HW_KEY_RSA);
  hw.device = h_;
  hw.keyNamingFlag = 1;
  const Bytes message = ToBytes("enveloped CRS request signed on the token");
  WriteBytes(dir_.file("msg"), message);
  Bytes digest = Sha(message, EVP_sha256());
  Digest sha256(DIGEST_SHA256);
  // The key named by the certificate's subject, and the same key named by
  // the directory name of its subjectAltName.
  for (const Bytes *der : {&token_.subject(), &token_.sanName()}) {
    SCOPED_TRACE(ToHex(*der));
    Name name(*der);
    unsigned char sig[512];
    unsigned n = 0;
    // Takes the digest, not the message, so the length 32 and the algorithm object must both match
    // the SHA-256 computed above.
    ASSERT_EQ(HWComputeMessageSignature(sig, &n, sizeof sig, digest.data(), 32, sha256.obj,
                                        name.obj, &hw, nullptr),
              0);
    ASSERT_EQ(n, kModulus);
    WriteBytes(dir_.file("sig"), Bytes(sig, sig + n));
    EXPECT_TRUE(Verified({"openssl", "dgst", "-sha256", "-verify", dir_.file("ra.pub"),
                          "-signature", dir_.file("sig"), dir_.file("msg")}));
  }
  // Only the message file changes; the signature file still holds the last signature over the
  // first text. This also shows that Verified can answer no.
  WriteBytes(dir_.file("msg"), ToBytes("another message"));
  EXPECT_FALSE(Verified({"openssl", "dgst", "-sha256", "-verify", dir_.file("ra.pub"),
                         "-signature", dir_.file("sig"), dir_.file("msg")}));
}

TEST_F(HwSign, RsaBlockLayoutAgainstTheRawPublicOperation) {
  Bytes full(kModulus);
  // Because 7 is odd, the steps run through all 256 byte values once, so a block that is shifted
  // or cut would not compare equal.
  for (unsigned i = 0; i < kModulus; ++i) full[i] = static_cast<unsigned char>(i * 7 + 1);
  full[0] = 0x00;  // below any 2048-bit modulus
  struct Case {
    const char *name;
    size_t len;
  } cases[] = {{"exactly L bytes: no padding", kModulus},
               {"L-3 bytes: 00 01 00 input", kModulus - 3},
               {"a DigestInfo", 51},
               {"empty input", 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Bytes in(full.end() - static_cast<long>(c.len), full.end());
    Bytes expect = in;
    if (c.len != kModulus) {
      // Builds 00 01, FF padding, 00, input. For 51 bytes the separator lands at 256 - 51 - 1 =
      // 204 and the input starts at 205; for 253 bytes it lands at index 2, leaving no FF at all;
      // for empty input it is the last byte.
      expect.assign(kModulus, 0xFF);
      expect[0] = 0x00;
      expect[1] = 0x01;
      expect[kModulus - c.len - 1] = 0x00;
      std::copy(in.begin(), in.end(), expect.end() - static_cast<long>(c.len));
    }
    Out out;
    ASSERT_EQ(LunaEncryptBlockAllocBBNCompatible(h_, View(token_.subject()), &out.item, View(in), 32),
              0);
    ASSERT_EQ(out.item.len, kModulus + 1);
    EXPECT_EQ(out.item.data[0], 0x00);
    // The callback returns 257 bytes, an extra 00 before the block, so the part to compare starts
    // at index 1.
    Bytes result(out.item.data + 1, out.item.data + out.item.len);
    EXPECT_EQ(ToHex(PublicRaw(result)), ToHex(expect));
  }
}

TEST_F(HwSign, OpensAnEnvelopeKeyMadeByOpenssl) {
  const Bytes key = FromHex("00112233445566778899aabbccddeeff0123456789abcdef");
  WriteBytes(dir_.file("cek"), key);
  Openssl({"pkeyutl", "-encrypt", "-pubin", "-inkey", dir_.file("ra.pub"), "-pkeyopt",
           "rsa_padding_mode:pkcs1", "-in", dir_.file("cek"), "-out", dir_.file("cek.enc")});
  Bytes wrapped = ReadBytes(dir_.file("cek.enc"));
  // A full-length input is what makes the callback skip padding and apply the private key to the
  // block as it stands, so the routine that signs can also open an envelope.
  ASSERT_EQ(wrapped.size(), kModulus);
  Out out;
  ASSERT_EQ(LunaEncryptBlockAllocBBNCompatible(h_, View(token_.subject()), &out.item, View(wrapped), 32),
            0);
  // 00, then the type-2 block 00 02 padding 00 key.
  Bytes b = out.bytes();
  ASSERT_EQ(b.size(), kModulus + 1);
  EXPECT_EQ(b[0], 0x00);
  EXPECT_EQ(b[1], 0x00);
  EXPECT_EQ(b[2], 0x02);
  // The search starts after the extra 00 and the 00 02 header. Type-2 padding has no zero bytes,
  // so the first one found is the separator: with a 24-byte key it is at index 232 and the key
  // fills 233 to 256. The key itself begins with 00, so only one zero may be skipped.
  size_t zero = std::find(b.begin() + 3, b.end(), 0x00) - b.begin();
  EXPECT_EQ(Bytes(b.begin() + static_cast<long>(zero) + 1, b.end()), key);
}

TEST_F(HwSign, RsaCallbackErrors) {
  Bytes info = Sha256DigestInfo(ToBytes("x"));
  // Padding needs three bytes for 00 01 00, so 254 input bytes leave too little room in a 256-byte
  // block, and 257 bytes exceed the modulus; both give 286. A name without an RSA key gives 298
  // and a null device 283.
  struct Case {
    const char *name;
    POINTER device;
    Bytes subject;
    Bytes in;
    int status;
  } cases[] = {
      {"input of L-2 bytes", h_, token_.subject(), Bytes(kModulus - 2, 1), 286},
      {"input longer than the modulus", h_, token_.subject(), Bytes(kModulus + 1, 1), 286},
      {"no key of that subject", h_, CertSubjectDer(FixturePath("admin.cert.pem")), info, 298},
      {"a DSA key's name is no RSA key", h_, token_.dsaName(), info, 298},
      {"no device", nullptr, token_.subject(), info, 283},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // A plain ITEM rather than Out, since Out would pass the made-up pointer to T_free if the
    // callback left it in place.
    ITEM out = {reinterpret_cast<unsigned char *>(1), 9};  // cleared by the callback
    EXPECT_EQ(LunaEncryptBlockAllocBBNCompatible(c.device, View(c.subject), &out, View(c.in), 32),
              c.status);
    EXPECT_EQ(out.data, nullptr);
    EXPECT_EQ(out.len, 0u);
  }
  EXPECT_EQ(LunaEncryptBlockAllocBBNCompatible(h_, View(token_.subject()), nullptr, View(info), 32),
            304);
  // Bytes that are no name find no key.
  Out out;
  // Any non-zero status will do here, unlike in the table above, but the output must still be
  // empty.
  EXPECT_NE(LunaEncryptBlockAllocBBNCompatible(h_, View(FromHex("0401ff")), &out.item, View(info), 32),
            0);
  EXPECT_EQ(out.item.data, nullptr);
}

TEST_F(HwSign, DsaSignaturesVerifyBothWays) {
  const Bytes message = ToBytes("signed with the token's DSA key");
  WriteBytes(dir_.file("msg"), message);
  Bytes digest = Sha(message, EVP_sha1());
  Name name(token_.dsaName());

  // The callback alone: r || s, checked by openssl.
  Out raw;
  ITEM dig = View(digest);
  ASSERT_EQ(LunaDSASignBlockAlloc(&raw.item, &dig, name.obj, h_), 0);
  ASSERT_EQ(raw.item.len, 40u);
  // The token answers r and s as 40 raw bytes, while openssl dgst expects DER, hence the
  // conversion.
  WriteBytes(dir_.file("sig"), DsaDer(raw.bytes()));
  EXPECT_TRUE(Verified({"openssl", "dgst", "-sha1", "-verify", FixturePath("dsa1024.pub.pem"),
                        "-signature", dir_.file("sig"), dir_.file("msg")}));

  // Through the toolkit's signing routine with the DSA algorithm chosen.
  HW_CTX hw;
  LunaInitHWContext(&hw, HW_KEY_DSA);
  hw.device = h_;
  Digest sha1(DIGEST_SHA1);
  unsigned char sig[128];
  unsigned n = 0;
  ASSERT_EQ(HWComputeMessageSignature(sig, &n, sizeof sig, digest.data(), 20, sha1.obj, name.obj,
                                      &hw, nullptr),
            0);
  // Written without DsaDer: the toolkit routine, unlike the bare callback, already returns the
  // signature in the DER form openssl reads.
  WriteBytes(dir_.file("sig"), Bytes(sig, sig + n));
  EXPECT_TRUE(Verified({"openssl", "dgst", "-sha1", "-verify", FixturePath("dsa1024.pub.pem"),
                        "-signature", dir_.file("sig"), dir_.file("msg")}));

  // The token verifies a signature openssl made, and refuses it changed.
  Openssl({"dgst", "-sha1", "-sign", FixturePath("dsa1024.key.pem"), "-out",
           dir_.file("theirs.der"), dir_.file("msg")});
  Bytes theirs = DsaRaw(ReadBytes(dir_.file("theirs.der")));
  ITEM sigItem = View(theirs);
  EXPECT_EQ(LunaDSAVerifyBlockAlloc(&sigItem, &dig, 0, name.obj, h_), CKR_OK);
  // sigItem points into theirs, so flipping one bit of r here changes what the next call is given.
  theirs[5] ^= 1;
  EXPECT_EQ(LunaDSAVerifyBlockAlloc(&sigItem, &dig, 0, name.obj, h_), CKR_SIGNATURE_INVALID);
  Name raName(token_.subject());
  // The 298 comes from the key lookup, not from the altered signature: the RA's name belongs to
  // RSA keys only.
  EXPECT_EQ(LunaDSAVerifyBlockAlloc(&sigItem, &dig, 0, raName.obj, h_), 298u);
}

// Three codes keep the causes apart: 298 for no DSA key of that name, 283 for no device, and 304
// for a missing digest or output pointer.
TEST_F(HwSign, DsaCallbackErrors) {
  Bytes digest = Sha(ToBytes("x"), EVP_sha1());
  ITEM dig = View(digest);
  Name raName(token_.subject()), dsaName(token_.dsaName());
  ITEM out = {reinterpret_cast<unsigned char *>(1), 9};
  // The RSA key carries the subject, but no DSA key does.
  EXPECT_EQ(LunaDSASignBlockAlloc(&out, &dig, raName.obj, h_), 298);
  EXPECT_EQ(out.data, nullptr);
  EXPECT_EQ(out.len, 0u);
  EXPECT_EQ(LunaDSASignBlockAlloc(&out, &dig, dsaName.obj, nullptr), 283);
  EXPECT_EQ(out.data, nullptr);
  EXPECT_EQ(LunaDSASignBlockAlloc(&out, nullptr, dsaName.obj, h_), 304);
  EXPECT_EQ(LunaDSASignBlockAlloc(nullptr, &dig, dsaName.obj, h_), 304);
}

TEST_F(HwSign, KeyLookups) {
  Name ra(token_.subject()), san(token_.sanName()), dsa(token_.dsaName());
  Name admin(CertSubjectDer(FixturePath("admin.cert.pem")));
  CK_OBJECT_HANDLE raPriv = 0, sanPriv = 0, dsaPriv = 0, raPub = 0, found = 0;
  ASSERT_EQ(GetPrivateKeyHandleFromSubjectName(&raPriv, ra.obj, h_, CKK_RSA), CKR_OK);
  ASSERT_EQ(GetPrivateKeyHandleFromSubjectName(&sanPriv, san.obj, h_, CKK_RSA), CKR_OK);
  ASSERT_EQ(GetPrivateKeyHandleFromSubjectName(&dsaPriv, dsa.obj, h_, CKK_DSA), CKR_OK);
  // Both entries were imported from the same key file, yet they are separate objects; the name
  // alone decides which one is found.
  EXPECT_NE(raPriv, sanPriv);
  // A null output is accepted, so the call can serve as a plain test for whether the key exists.
  EXPECT_EQ(GetPrivateKeyHandleFromSubjectName(nullptr, ra.obj, h_, CKK_RSA), CKR_OK);

  struct Case {
    const char *name;
    NameObject obj;
    CK_KEY_TYPE type;
    CK_RV rv;
  } misses[] = {{"RSA subject asked for DSA", ra.obj, CKK_DSA, 298},
                {"DSA name asked for RSA", dsa.obj, CKK_RSA, 298},
                {"RSA subject asked for EC", ra.obj, CKK_EC, 298},
                {"a name no key carries", admin.obj, CKK_RSA, 298}};
  for (const auto &c : misses) {
    SCOPED_TRACE(c.name);
    // A marker value: a failed lookup must leave the caller's handle alone, whereas the signing
    // callbacks clear their output.
    found = 77;
    EXPECT_EQ(GetPrivateKeyHandleFromSubjectName(&found, c.obj, h_, c.type), c.rv);
    EXPECT_EQ(found, 77u);
  }

  ASSERT_EQ(GetPublicKeyHandleFromSubjectName(&raPub, ra.obj, h_), CKR_OK);
  EXPECT_EQ(GetPublicKeyHandleFromSubjectName(&found, dsa.obj, h_), 298u);  // RSA keys only
  // Starts from the private handle and must reach the same public object that the search by
  // subject found.
  ASSERT_EQ(GetPublicKeyHandleByPrivateKeyHandle(&found, raPriv, h_), CKR_OK);
  EXPECT_EQ(found, raPub);
  CK_OBJECT_HANDLE dsaPub = 0;
  ASSERT_EQ(GetPublicKeyHandleByPrivateKeyHandle(&dsaPub, dsaPriv, h_), CKR_OK);
  EXPECT_NE(dsaPub, dsaPriv);

  CK_OBJECT_HANDLE lonePub = 0, lonePriv = 0;
  // The two halves get different CKA_ID values, so nothing ties the public key to the private one
  // and the lookup must report that there is none.
  GenerateSessionPair(&lonePub, &lonePriv, "pub-id", "priv-id");
  EXPECT_EQ(GetPublicKeyHandleByPrivateKeyHandle(&found, lonePriv, h_), unsigned(LUNA_NO_PUBLIC_KEY));

  // Without a device nothing reaches the token.
  std::filesystem::remove(token_.trace());
  EXPECT_EQ(GetPrivateKeyHandleFromSubjectName(&found, ra.obj, nullptr, CKK_RSA), 283u);
  EXPECT_EQ(GetPublicKeyHandleFromSubjectName(&found, ra.obj, nullptr), 283u);
  EXPECT_EQ(GetPublicKeyHandleByPrivateKeyHandle(&found, raPriv, nullptr), 283u);
  EXPECT_EQ(token_.TraceText(), "");
}

TEST_F(HwSign, SearchesCollectInBatchesOfTen) {
  CK_OBJECT_CLASS data = CKO_DATA;
  CK_BBOOL no = CK_FALSE;
  // The counts sit around the batch size: none, just under one batch, exactly one, exactly two,
  // and two with a remainder.
  for (unsigned count : {0u, 9u, 10u, 20u, 23u}) {
    SCOPED_TRACE(count);
    // The objects stay in the session from round to round, so each round needs its own label to
    // find only what it created.
    std::string label = "batch-" + std::to_string(count);
    CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &data, sizeof data},
                           {CKA_TOKEN, &no, sizeof no},
                           {CKA_LABEL, (void *)label.data(), label.size()}};
    for (unsigned i = 0; i < count; ++i) {
      CK_OBJECT_HANDLE obj = 0;
      ASSERT_EQ(C_CreateObject(session(), tmpl, 3, &obj, 0), CKR_OK);
    }
    std::filesystem::remove(token_.trace());
    ASSERT_EQ(C_FindObjectsInit(session(), tmpl + 2, 1, 0), CKR_OK);
    // Both outputs start with wrong values, so an empty result must actively set the pointer to
    // null and the count to zero.
    CK_OBJECT_HANDLE *handles = reinterpret_cast<CK_OBJECT_HANDLE *>(1);
    CK_ULONG n = 99;
    ASSERT_EQ(FindAllObjectsAlloc(&handles, &n, h_), CKR_OK);
    EXPECT_EQ(n, count);
    EXPECT_EQ(handles == nullptr, count == 0);
    T_free(reinterpret_cast<POINTER>(handles));
    // A multiple of ten needs one more call that answers none.
    std::string expect = "C_FindObjectsInit\n";
    // Integer division gives the number of full batches, plus one closing call: 9 objects take one
    // call, 10 take two, 20 take three, and 23 also take three (10, 10 and 3).
    for (unsigned i = 0; i <= count / 10; ++i) expect += "C_FindObjects\n";
    EXPECT_EQ(token_.TraceText(), expect + "C_FindObjectsFinal\n");
  }
  // A search that was never begun fails and is still finalised.
  std::filesystem::remove(token_.trace());
  CK_OBJECT_HANDLE *handles = nullptr;
  CK_ULONG n = 5;
  EXPECT_EQ(FindAllObjectsAlloc(&handles, &n, h_), CKR_OPERATION_NOT_INITIALIZED);
  EXPECT_EQ(handles, nullptr);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(token_.TraceText(), "C_FindObjects\nC_FindObjectsFinal\n");
  // Without a device the call stops at 283 before any search.
  EXPECT_EQ(FindAllObjectsAlloc(&handles, &n, nullptr), 283u);
}

TEST_F(HwSign, RawTransformsPairCheckAndPadding) {
  Name ra(token_.subject());
  Bytes block(kModulus, 0x5C);
  block[0] = 0x00;
  Out priv, back;
  ITEM in = View(block);
  // Here Encrypt means the private-key operation with no padding added: PublicRaw restores the
  // block from its result, and so does LunaDecryptBlockAlloc below with the public key.
  ASSERT_EQ(LunaEncryptBlockAlloc(&priv.item, &in, 0, ra.obj, h_), CKR_OK);
  ASSERT_EQ(priv.item.len, kModulus);
  EXPECT_EQ(ToHex(PublicRaw(priv.bytes())), ToHex(block));
  ASSERT_EQ(LunaDecryptBlockAlloc(&back.item, &priv.item, 0, ra.obj, h_), CKR_OK);
  EXPECT_EQ(back.bytes(), block);

  // A block the token refuses (a number above the modulus) leaves the
  // output empty; so does one longer than the modulus.
  Bytes above(kModulus, 0xFF);
  ITEM aboveItem = View(above);
  Out refused;
  EXPECT_NE(LunaEncryptBlockAlloc(&refused.item, &aboveItem, 0, ra.obj, h_), CKR_OK);
  EXPECT_EQ(refused.item.data, nullptr);
  EXPECT_EQ(refused.item.len, 0u);
  Bytes tooLong(kModulus + 1, 1);
  ITEM bad = View(tooLong);
  Out none;
  EXPECT_EQ(LunaEncryptBlockAlloc(&none.item, &bad, 0, ra.obj, h_), CKR_ENCRYPTED_DATA_LEN_RANGE);
  EXPECT_EQ(none.item.data, nullptr);
  EXPECT_EQ(none.item.len, 0u);

  CK_OBJECT_HANDLE raPriv = 0, raPub = 0, otherPub = 0, otherPriv = 0;
  ASSERT_EQ(GetPrivateKeyHandleFromSubjectName(&raPriv, ra.obj, h_, CKK_RSA), CKR_OK);
  ASSERT_EQ(GetPublicKeyHandleFromSubjectName(&raPub, ra.obj, h_), CKR_OK);
  EXPECT_EQ(VerifyRSAKeyPair(ra.obj, raPriv, raPub, h_), CKR_OK);
  // The first foreign pair has the RA key's size, so only the key values differ; the second is
  // 1024 bits, so the sizes differ too. Both must end in the same mismatch code rather than a
  // token error.
  GenerateSessionPair(&otherPub, &otherPriv, "x", "x", 2048);
  EXPECT_EQ(VerifyRSAKeyPair(ra.obj, raPriv, otherPub, h_), unsigned(LUNA_KEY_PAIR_MISMATCH));
  GenerateSessionPair(&otherPub, &otherPriv, "y", "y", 1024);
  EXPECT_EQ(VerifyRSAKeyPair(ra.obj, raPriv, otherPub, h_), unsigned(LUNA_KEY_PAIR_MISMATCH));
  EXPECT_EQ(VerifyRSAKeyPair(ra.obj, otherPriv, raPub, h_), unsigned(LUNA_KEY_PAIR_MISMATCH));
  // A private result at or above the public modulus is a mismatch found
  // without asking the token (a public key object whose modulus is 1).
  Bytes one(kModulus, 0x00);
  one.back() = 0x01;
  Bytes exponent = FromHex("010001");
  CK_OBJECT_CLASS pubClass = CKO_PUBLIC_KEY;
  CK_KEY_TYPE rsa = CKK_RSA;
  CK_BBOOL no = CK_FALSE;
  CK_ATTRIBUTE fake[] = {{CKA_CLASS, &pubClass, sizeof pubClass},
                         {CKA_KEY_TYPE, &rsa, sizeof rsa},
                         {CKA_TOKEN, &no, sizeof no},
                         {CKA_MODULUS, one.data(), one.size()},
                         {CKA_PUBLIC_EXPONENT, exponent.data(), exponent.size()}};
  CK_OBJECT_HANDLE fakePub = 0;
  ASSERT_EQ(C_CreateObject(session(), fake, 5, &fakePub, 0), CKR_OK);
  std::filesystem::remove(token_.trace());
  EXPECT_EQ(VerifyRSAKeyPair(ra.obj, raPriv, fakePub, h_), unsigned(LUNA_KEY_PAIR_MISMATCH));
  // The public-key step would appear as C_EncryptInit or C_Encrypt; finding neither shows the
  // comparison with the modulus came first.
  EXPECT_EQ(token_.TraceText().find("C_Encrypt"), std::string::npos);
  // A block longer than the public modulus never reaches the token.
  Out small;
  // otherPub is by now the 1024-bit key, whose modulus is 128 bytes, while the block is 256.
  EXPECT_EQ(DecryptBlockAlloc(&small.item, &in, 0, otherPub, h_), CKR_DATA_LEN_RANGE);
  EXPECT_EQ(small.item.data, nullptr);

  struct Case {
    size_t len;
    Bytes expect;  // the whole block
  } pads[] = {
      {kModulus, Bytes()},  // the input itself
      {10, Bytes()},
      {kModulus - 3, Bytes()},
      {kModulus - 1, Bytes()},  // cut to its first L-3 bytes
      {0, Bytes()},
  };
  Bytes input(kModulus);
  // The top bit keeps every input byte non-zero, so the only 00 in a padded block is the
  // separator.
  for (unsigned i = 0; i < kModulus; ++i) input[i] = static_cast<unsigned char>(0x80 | i);
  for (auto &c : pads) {
    SCOPED_TRACE(c.len);
    Bytes in(input.begin(), input.begin() + static_cast<long>(c.len));
    if (c.len == kModulus) {
      c.expect = in;
    } else {
      // The layout is 01, FF padding, 00, input, with no leading 00. For 10 bytes that is 245 + 1
      // + 10 = 256, and for empty input 255 + 1. An input of 255 bytes is cut to 253, giving 01 FF
      // 00 and then the data: 2 + 1 + 253 = 256.
      size_t n = std::min(c.len, size_t{kModulus - 3});
      c.expect.assign(kModulus - 1 - n, 0xFF);
      c.expect[0] = 0x01;
      c.expect.push_back(0x00);
      c.expect.insert(c.expect.end(), in.begin(), in.begin() + static_cast<long>(n));
    }
    Out out;
    ASSERT_EQ(PadDataAlloc(&out.item, ra.obj, View(in), h_), CKR_OK);
    EXPECT_EQ(ToHex(out.bytes()), ToHex(c.expect));
  }
}

TEST_F(HwSign, CallsAreTracedOnTheHandle) {
  ASSERT_EQ(LunaStartLogging(dir_.file("calls").c_str(), h_), CKR_OK);
  Out out;
  Bytes info = Sha256DigestInfo(ToBytes("traced"));
  ASSERT_EQ(LunaEncryptBlockAllocBBNCompatible(h_, View(token_.subject()), &out.item, View(info), 32),
            0);
  // Logging has to stop before the file is read, because the closing line is part of the expected
  // text.
  LunaStopLogging(h_);
  // The order shows how a block is signed: one search finds the key, attributes are read, and the
  // private operation runs as C_DecryptInit and C_Decrypt rather than C_Sign, since the padding is
  // already in place.
  EXPECT_EQ(ReadFile(dir_.file("calls")),
            "Begin Logging:\nC_FindObjectsInit\nC_FindObjects\nC_FindObjectsFinal\n"
            "C_GetAttributeValue\nC_GetAttributeValue\nC_DecryptInit\nC_Decrypt\nEnd Logging.\n");
}

}  // namespace
}  // namespace thkq::test
