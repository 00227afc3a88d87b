// Every SubjectPublicKeyInfo form the key setters take, read by the kit and
// by libcrypto's own d2i_PUBKEY from the same bytes: the same verdict, the
// same parameters and the same verification results. RSA keys in their one
// DER form are built from their parts; every other form goes through
// OpenSSL's decoder. Where the kit refuses what libcrypto reads, the row
// says why: an RSA modulus or exponent no key has (even, zero or one: 521),
// BER where keys are DER (524), or a form the setter is not for (542).
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "tests/cryptokit/kittest.h"

using namespace kittest;
using thkq::test::FixturePath;
using thkq::test::Tlv;

namespace {

// Turns real keys into rows of encoded public keys, some as libcrypto writes them and some with a
// piece changed, and runs each row through both libraries. RsaRows, EcRows and DsaRows build the
// rows; Check decodes a row with libcrypto and then twice with the kit, compares parameters when
// both accept it, and verifies a good and a damaged signature. The signer is a real private key,
// so an altered key may well fail to verify, as long as both libraries say so. The later tests
// cover re-encoding, forms converted by the kit, and keys set from bare parts.
struct PkeyFree {
  void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Callers mix named buffers with short braced lists such as {0x00, prefix}; each value in such a
// list becomes one octet, so headers can be written in place.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A file that cannot be opened or parsed records a failure but still returns a null key, so each
// test asserts on its keys before it uses them.
Pkey LoadPrivate(const std::string &fixture) {
  FILE *f = std::fopen(FixturePath(fixture).c_str(), "r");
  EVP_PKEY *k = f ? PEM_read_PrivateKey(f, nullptr, nullptr, nullptr) : nullptr;
  if (f) std::fclose(f);
  EXPECT_TRUE(k) << fixture;
  return Pkey(k);
}

// With der null, i2d_PUBKEY allocates the buffer itself, hence the OPENSSL_free. A negative result
// is clamped to zero, which gives an empty encoding instead of a bad range.
Bytes SpkiOf(EVP_PKEY *k) {
  unsigned char *der = nullptr;
  const int n = i2d_PUBKEY(k, &der);
  EXPECT_GT(n, 0);
  Bytes out(der, der + std::max(n, 0));
  OPENSSL_free(der);
  return out;
}

// Gives the magnitude, big-endian with no sign octet, so a 2048-bit modulus is 256 octets. A
// parameter the key does not have gives an empty result.
Bytes BnBytes(EVP_PKEY *k, const char *name) {
  BIGNUM *b = nullptr;
  if (!EVP_PKEY_get_bn_param(k, name, &b)) return {};
  Bytes out(static_cast<size_t>(BN_num_bytes(b)));
  BN_bn2bin(b, out.data());
  BN_free(b);
  // BN_num_bytes is 0 for the value zero, so zero is written as one 00 octet and stays distinct
  // from an absent parameter.
  if (out.empty()) out.push_back(0);
  return out;
}

const Bytes kData = Out("signed under every form of the key");

Bytes SignWith(EVP_PKEY *k, const EVP_MD *md) {
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  std::size_t len = 0;
  Bytes sig;
  // The first call has no buffer and only reports the largest size; the second sets len to what
  // was written. DSA and ECDSA signatures are DER and can come out shorter, so the buffer is cut
  // to len.
  if (EVP_DigestSignInit(ctx, nullptr, md, nullptr, k) == 1 &&
      EVP_DigestSign(ctx, nullptr, &len, kData.data(), kData.size()) == 1) {
    sig.resize(len);
    if (EVP_DigestSign(ctx, sig.data(), &len, kData.data(), kData.size()) == 1) sig.resize(len);
  }
  EVP_MD_CTX_free(ctx);
  EXPECT_FALSE(sig.empty());
  return sig;
}

// libcrypto's reading of the bytes: a key only when the whole input is one.
Pkey OsslRead(const Bytes &der) {
  const unsigned char *p = der.data();
  EVP_PKEY *k = d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size()));
  // d2i_PUBKEY moves p past what it consumed and does not mind what follows. With one extra octet
  // p stops one short of the end, and the key is dropped so that the trailing-byte rows count as
  // refused.
  if (k && p != der.data() + der.size()) {
    EVP_PKEY_free(k);
    k = nullptr;
  }
  return Pkey(k);
}

bool OsslVerifies(EVP_PKEY *k, const EVP_MD *md, const Bytes &sig) {
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  // Only a result of 1 counts as verified, so a setup error and a signature that does not match
  // both give false.
  const bool ok = EVP_DigestVerifyInit(ctx, nullptr, md, nullptr, k) == 1 &&
                  EVP_DigestVerify(ctx, sig.data(), sig.size(), kData.data(), kData.size()) == 1;
  EVP_MD_CTX_free(ctx);
  return ok;
}

// Selects the setter's record, the list of parameters to compare, and the digest and algorithm
// used for the signature.
enum class Kind { Rsa, Dsa, Ec };

// The parameters both readings must agree on.
std::vector<Bytes> OurParameters(KeyObj &k, Kind kind) {
  // Any error from B_GetKeyInfo gives an empty list. TheirParameters gives at least two entries
  // for each kind, so such an error shows up as a mismatch and not as agreement.
  POINTER info = nullptr;
  switch (kind) {
    case Kind::Rsa: {
      if (B_GetKeyInfo(&info, k, KI_RSAPublic)) return {};
      auto *r = reinterpret_cast<A_RSA_KEY *>(info);
      return {FromItem(&r->modulus), FromItem(&r->exponent)};
    }
    case Kind::Dsa: {
      if (B_GetKeyInfo(&info, k, KI_DSAPublic)) return {};
      auto *d = reinterpret_cast<A_DSA_PUBLIC_KEY *>(info);
      // The order (public value, p, q, g) must stay the same as in TheirParameters, because the
      // two lists are compared position by position.
      return {FromItem(&d->key), FromItem(&d->params.prime), FromItem(&d->params.subPrime),
              FromItem(&d->params.base)};
    }
    case Kind::Ec: {
      if (B_GetKeyInfo(&info, k, KI_ECPublic)) return {};
      auto *e = reinterpret_cast<A_EC_PUBLIC_KEY *>(info);
      // The field size is turned into decimal text so that it fits in a list of octet strings:
      // P-384 gives "384" on both sides.
      return {FromItem(&e->publicKey), Out(std::to_string(e->fieldElementBits))};
    }
  }
  return {};
}

std::vector<Bytes> TheirParameters(EVP_PKEY *k, Kind kind) {
  switch (kind) {
    case Kind::Rsa: return {BnBytes(k, OSSL_PKEY_PARAM_RSA_N), BnBytes(k, OSSL_PKEY_PARAM_RSA_E)};
    case Kind::Dsa:
      return {BnBytes(k, OSSL_PKEY_PARAM_PUB_KEY), BnBytes(k, OSSL_PKEY_PARAM_FFC_P),
              BnBytes(k, OSSL_PKEY_PARAM_FFC_Q), BnBytes(k, OSSL_PKEY_PARAM_FFC_G)};
    case Kind::Ec: {
      std::size_t len = 0;
      // Asks for the length alone; the second call then fills a buffer of exactly that size.
      EVP_PKEY_get_octet_string_param(k, OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0, &len);
      Bytes point(len);
      EVP_PKEY_get_octet_string_param(k, OSSL_PKEY_PARAM_PUB_KEY, point.data(), len, &len);
      // libcrypto counts the bits of the group order here, the kit those of the field. For P-256
      // and P-384 the two numbers are equal, so they can be compared.
      return {point, Out(std::to_string(EVP_PKEY_get_bits(k)))};
    }
  }
  return {};
}

// The pieces of one RSA key's SubjectPublicKeyInfo, put together again
// with one piece changed.
struct RsaParts {
  // The modulus carries a leading 00 when its top bit is set, since a DER INTEGER is signed. Rows
  // that test the sign octet add to or erase from the front of these.
  Bytes n, e;  // INTEGER contents as the canonical form has them
  // The whole NULL element, tag and length included; an empty value leaves the parameters out
  // altogether.
  Bytes params = {0x05, 0x00};
  // Goes in as the first content octet of the BIT STRING, which states how many bits of the last
  // octet do not count.
  unsigned char unused = 0;
  Bytes inside;  // after RSAPublicKey in the BIT STRING
  Bytes Der() const { return DerOf(Tlv(0x30, Cat({Tlv(0x02, n), Tlv(0x02, e)}))); }
  // Takes any octets in place of RSAPublicKey, so a row can change the shape of the inner key, for
  // example by adding a third INTEGER. The enclosing lengths are worked out again around the
  // changed piece, so the change is the only thing out of the ordinary.
  Bytes DerOf(const Bytes &rsaPublicKey) const {
    static const Bytes kOid = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
    const Bytes bits = Cat({{unused}, rsaPublicKey, inside});
    return Tlv(0x30, Cat({Tlv(0x30, Cat({kOid, params})), Tlv(0x03, bits)}));
  }
};

// k must be an RSA key, so that both values have a first octet to test. A 2048-bit modulus always
// has its top bit set and becomes 257 octets; an exponent of 01 00 01 stays at three.
RsaParts PartsOf(EVP_PKEY *k) {
  RsaParts p;
  p.n = BnBytes(k, OSSL_PKEY_PARAM_RSA_N);
  if (p.n[0] & 0x80) p.n.insert(p.n.begin(), 0);
  p.e = BnBytes(k, OSSL_PKEY_PARAM_RSA_E);
  if (p.e[0] & 0x80) p.e.insert(p.e.begin(), 0);
  return p;
}

// One row: the bytes, the setter, and how the kit's verdict relates to
// libcrypto's.
struct Row {
  std::string name;
  B_INFO_TYPE ki;
  Kind kind;
  Bytes der;
  // 0: the kit reads what libcrypto reads and refuses what it refuses;
  // otherwise the code the kit answers where it is stricter.
  int stricter = 0;
};

struct Keys {
  Pkey rsa = LoadPrivate("rsa2048.key.pem");
  Pkey ec256 = LoadPrivate("ec-p256.key.pem");
  Pkey ec384 = LoadPrivate("ec-p384.key.pem");
  Pkey dsa = LoadPrivate("dsa1024.key.pem");
};

std::vector<Row> RsaRows(EVP_PKEY *key) {
  const RsaParts good = PartsOf(key);
  const Bytes canonical = good.Der();
  // Each call starts from a fresh copy of the good parts, so changes do not carry over from row to
  // row.
  auto with = [&](const std::function<void(RsaParts &)> &change) {
    RsaParts p = good;
    change(p);
    return p.Der();
  };
  // Relies on the outer length taking two octets. With a 2048-bit modulus and exponent 65537 the
  // header is 30 82 01 22, and body is the 290 octets after it, ready for a different header.
  const Bytes body(canonical.begin() + 4, canonical.end());  // after 30 82 xx xx
  Bytes evenN = good.n;
  // The modulus is odd, so clearing its lowest bit gives n - 1 with the same length and sign
  // octet.
  evenN.back() &= 0xFE;
  // The magnitude is 2501 octets with the top bit set, which makes 20008 bits; the 00 in front
  // keeps the INTEGER positive.
  Bytes hugeN = Cat({{0x00, 0xC1}, Bytes(2500, 0x5B)});
  hugeN.back() |= 1;
  const Bytes pssOid = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0A};
  Bytes trailing = canonical, truncated = canonical, setTag = canonical;
  // The outer length is not touched in these copies: the added octet lies after the SEQUENCE,
  // while the shortened copy promises one octet more than it holds.
  trailing.push_back(0);
  truncated.pop_back();
  setTag[0] = 0x31;
  // A row without a fifth value must get libcrypto's own verdict, whichever that is. A fifth value
  // claims that libcrypto reads the bytes and the kit answers exactly that code; Check tests both
  // halves of the claim.
  return {
      {"RSA: as libcrypto writes it", KI_RSAPublicBER, Kind::Rsa, canonical},
      {"RSA: no parameters", KI_RSAPublicBER, Kind::Rsa, with([](RsaParts &p) { p.params = {}; })},
      {"RSA: an OID for parameters", KI_RSAPublicBER, Kind::Rsa,
       with([](RsaParts &p) { p.params = {0x06, 0x03, 0x2A, 0x03, 0x04}; })},
      {"RSA: NULL with contents", KI_RSAPublicBER, Kind::Rsa,
       with([](RsaParts &p) { p.params = {0x05, 0x01, 0x00}; })},
      {"RSA: modulus without its sign octet (reads negative)", KI_RSAPublicBER, Kind::Rsa,
       with([](RsaParts &p) { p.n.erase(p.n.begin()); })},
      {"RSA: modulus with two leading zeros", KI_RSAPublicBER, Kind::Rsa,
       with([](RsaParts &p) { p.n.insert(p.n.begin(), 0); })},
      {"RSA: exponent with a leading zero", KI_RSAPublicBER, Kind::Rsa,
       with([](RsaParts &p) { p.e.insert(p.e.begin(), 0); })},
      // The setters read DER only (X.509 writes keys in DER); libcrypto reads BER.
      {"RSA: outer length in more octets than needed", KI_RSAPublicBER, Kind::Rsa,
       Cat({{0x30, 0x83, 0x00, canonical[2], canonical[3]}, body}), BE_WRONG_ENCODING},
      {"RSA: outer length indefinite", KI_RSAPublicBER, Kind::Rsa,
       Cat({{0x30, 0x80}, body, {0x00, 0x00}}), BE_WRONG_ENCODING},
      {"RSA: a byte after the key inside the BIT STRING", KI_RSAPublicBER, Kind::Rsa,
       with([](RsaParts &p) { p.inside = {0x00}; })},
      {"RSA: eight unused bits", KI_RSAPublicBER, Kind::Rsa, with([](RsaParts &p) { p.unused = 8; })},
      {"RSA: a third INTEGER in the key", KI_RSAPublicBER, Kind::Rsa,
       good.DerOf(Tlv(0x30, Cat({Tlv(0x02, good.n), Tlv(0x02, good.e), Tlv(0x02, {0x01})})))},
      {"RSA: a byte after the SubjectPublicKeyInfo", KI_RSAPublicBER, Kind::Rsa, trailing},
      {"RSA: cut short", KI_RSAPublicBER, Kind::Rsa, truncated},
      {"RSA: SET for SEQUENCE", KI_RSAPublicBER, Kind::Rsa, setTag},
      {"RSA: modulus as an OCTET STRING", KI_RSAPublicBER, Kind::Rsa,
       good.DerOf(Tlv(0x30, Cat({Tlv(0x04, good.n), Tlv(0x02, good.e)})))},
      {"RSA: a 20000-bit modulus", KI_RSAPublicBER, Kind::Rsa,
       with([&](RsaParts &p) { p.n = hugeN; })},
      {"RSA: modulus zero", KI_RSAPublicBER, Kind::Rsa, with([](RsaParts &p) { p.n = {0x00}; }),
       BE_BAD_KEY},
      {"RSA: modulus even", KI_RSAPublicBER, Kind::Rsa, with([&](RsaParts &p) { p.n = evenN; }),
       BE_BAD_KEY},
      {"RSA: modulus even, without its sign octet", KI_RSAPublicBER, Kind::Rsa,
       with([&](RsaParts &p) { p.n = Bytes(evenN.begin() + 1, evenN.end()); }), BE_BAD_KEY},
      {"RSA: exponent one", KI_RSAPublicBER, Kind::Rsa, with([](RsaParts &p) { p.e = {0x01}; }),
       BE_BAD_KEY},
      {"RSA: exponent even", KI_RSAPublicBER, Kind::Rsa,
       with([](RsaParts &p) { p.e = {0x01, 0x00, 0x00}; }), BE_BAD_KEY},
      {"RSA: exponent zero", KI_RSAPublicBER, Kind::Rsa, with([](RsaParts &p) { p.e = {0x00}; }),
       BE_BAD_KEY},
      {"RSA: exponent empty", KI_RSAPublicBER, Kind::Rsa, with([](RsaParts &p) { p.e = {}; }),
       BE_BAD_KEY},
      // One unused bit clears the exponent's last bit: 65536.
      {"RSA: one unused bit", KI_RSAPublicBER, Kind::Rsa, with([](RsaParts &p) { p.unused = 1; }),
       BE_BAD_KEY},
      // libcrypto reads an RSASSA-PSS key; KI_RSAPublicBER is for rsaEncryption only.
      {"RSA: id-RSASSA-PSS", KI_RSAPublicBER, Kind::Rsa,
       Tlv(0x30, Cat({Tlv(0x30, pssOid), Tlv(0x03, Cat({{0x00}, Tlv(0x30, Cat({Tlv(0x02, good.n),
                                                                           Tlv(0x02, good.e)}))}))})),
       BE_WRONG_KEY_INFO},
  };
}

std::vector<Row> EcRows(EVP_PKEY *key, EVP_PKEY *key384) {
  const Bytes spki = SpkiOf(key);
  Bytes trailing = spki, offCurve = spki, compressed, unknownCurve = spki;
  trailing.push_back(0);
  // The encoding ends with the point's y coordinate, so this changes y by one while x stays, and
  // the point no longer satisfies the curve equation.
  offCurve.back() ^= 0x01;
  {
    // The same key with its point compressed.
    std::size_t len = 0;
    EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0, &len);
    Bytes point(len);
    EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point.data(), len, &len);
    // An uncompressed P-256 point is 04, 32 octets of x and 32 of y, so x is at positions 1 to 32.
    Bytes x(point.begin() + 1, point.begin() + 33);
    // A compressed point keeps only the parity of y in its prefix: 02 for even, 03 for odd.
    const unsigned char prefix = (point.back() & 1) ? 0x03 : 0x02;
    // Copies the AlgorithmIdentifier whole. The outer header is two octets and spki[3] is the
    // inner length, 0x13 for P-256, so 21 octets are taken. This holds only while both lengths fit
    // in one octet.
    const Bytes algId(spki.begin() + 2, spki.begin() + 2 + 2 + spki[3]);
    compressed = Tlv(0x30, Cat({algId, Tlv(0x03, Cat({{0x00, prefix}, x}))}));
  }
  // P-256's OID with its last arc changed: a curve no one knows.
  const Bytes p256 = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
  auto at = std::search(unknownCurve.begin(), unknownCurve.end(), p256.begin(), p256.end());
  // 0x7F is still a one-octet arc, so the OID keeps its length and the lengths around it stay
  // right.
  if (at != unknownCurve.end()) at[7] = 0x7F;
  return {
      {"EC P-256", KI_ECPublicBER, Kind::Ec, spki},
      {"EC P-384", KI_ECPublicBER, Kind::Ec, SpkiOf(key384)},
      {"EC P-256, point compressed", KI_ECPublicBER, Kind::Ec, compressed},
      {"EC: a byte after the SubjectPublicKeyInfo", KI_ECPublicBER, Kind::Ec, trailing},
      {"EC: a point off the curve", KI_ECPublicBER, Kind::Ec, offCurve},
      {"EC: an unknown curve", KI_ECPublicBER, Kind::Ec, unknownCurve},
  };
}

std::vector<Row> DsaRows(EVP_PKEY *key) {
  const Bytes spki = SpkiOf(key);
  Bytes trailing = spki, truncated = spki;
  trailing.push_back(0);
  truncated.pop_back();
  return {
      {"DSA (id-dsa)", KI_DSAPublicX957BER, Kind::Dsa, spki},
      {"DSA: a byte after the SubjectPublicKeyInfo", KI_DSAPublicX957BER, Kind::Dsa, trailing},
      {"DSA: cut short", KI_DSAPublicX957BER, Kind::Dsa, truncated},
  };
}

// Must pick the same hash as AlgorithmFor, or a good signature would fail in the kit alone. The
// choice goes by the signer's size: P-384 has 384 bits, above 256, and gets SHA-384.
const EVP_MD *DigestFor(const Row &row, EVP_PKEY *signer) {
  if (row.kind == Kind::Dsa) return EVP_sha1();
  if (row.kind == Kind::Ec && EVP_PKEY_get_bits(signer) > 256) return EVP_sha384();
  return EVP_sha256();
}

B_INFO_TYPE AlgorithmFor(const Row &row, EVP_PKEY *signer) {
  if (row.kind == Kind::Dsa) return AI_DSAWithSHA1;
  if (row.kind == Kind::Ec)
    return EVP_PKEY_get_bits(signer) > 256 ? AI_EC_DSAWithDigestSHA384 : AI_EC_DSAWithDigestSHA256;
  return AI_SHA256WithRSAEncryption;
}

// Each row twice: the second reading may come from the kit's kept keys and
// must give the same verdict.
void Check(const Row &row, EVP_PKEY *signer) {
  SCOPED_TRACE(row.name);
  Pkey theirs = OsslRead(row.der);
  const Bytes sig = SignWith(signer, DigestFor(row, signer));
  Bytes bad = sig;
  // One flipped bit in the middle, octet 128 of a 256-octet RSA signature; the length stays right,
  // so the failure is not one of size.
  bad[bad.size() / 2] ^= 0x40;
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass ? "again" : "first");
    // Declared inside the loop, so the second pass sets a new key object from the same bytes.
    KeyObj ours;
    const int status = SetKeyItem(ours, row.ki, row.der);
    if (row.stricter) {
      // If libcrypto came to refuse the form too, the row would no longer show the kit being
      // stricter and should lose its code.
      EXPECT_TRUE(theirs) << "libcrypto refuses it as well";
      EXPECT_EQ(status, row.stricter);
      continue;
    }
    EXPECT_EQ(status == 0, theirs != nullptr) << "kit status " << status;
    // Past this point both have a key. A row refused by both has passed and has nothing more to
    // compare.
    if (status || !theirs) continue;
    EXPECT_EQ(OurParameters(ours, row.kind), TheirParameters(theirs.get(), row.kind));
    AlgObj a;
    ASSERT_EQ(B_SetAlgorithmInfo(a, AlgorithmFor(row, signer), nullptr), 0);
    const bool good = Verify(a, ours, kData, sig) == 0;
    // The good signature is not required to verify, because the row may hold a changed modulus;
    // the two answers only have to be equal. The damaged one below must fail in both.
    EXPECT_EQ(good, OsslVerifies(theirs.get(), DigestFor(row, signer), sig));
    AlgObj b;
    ASSERT_EQ(B_SetAlgorithmInfo(b, AlgorithmFor(row, signer), nullptr), 0);
    EXPECT_NE(Verify(b, ours, kData, bad), 0);
    EXPECT_FALSE(OsslVerifies(theirs.get(), DigestFor(row, signer), bad));
  }
}

TEST(PublicKeyForms, EveryFormReadsAsLibcryptoReadsIt) {
  Keys keys;
  ASSERT_TRUE(keys.rsa && keys.ec256 && keys.ec384 && keys.dsa);
  for (const Row &row : RsaRows(keys.rsa.get())) Check(row, keys.rsa.get());
  // The P-384 row is recognised by its name, so the name here and in EcRows must change together.
  // Signed with the P-256 key, that row would still pass, but only because both libraries refuse
  // the signature.
  for (const Row &row : EcRows(keys.ec256.get(), keys.ec384.get()))
    Check(row, row.name == "EC P-384" ? keys.ec384.get() : keys.ec256.get());
  for (const Row &row : DsaRows(keys.dsa.get())) Check(row, keys.dsa.get());
}

TEST(PublicKeyForms, TheCanonicalFormVerifiesTheKeysSignatures) {
  // The form the kit builds from its parts: a real key's good signature
  // verifies, and libcrypto's reading verifies the same.
  Keys keys;
  ASSERT_TRUE(keys.rsa);
  const Bytes spki = SpkiOf(keys.rsa.get());
  const Bytes sig = SignWith(keys.rsa.get(), EVP_sha256());
  KeyObj ours;
  ASSERT_EQ(SetKeyItem(ours, KI_RSAPublicBER, spki), 0);
  AlgObj a;
  ASSERT_EQ(B_SetAlgorithmInfo(a, AI_SHA256WithRSAEncryption, nullptr), 0);
  EXPECT_EQ(Verify(a, ours, kData, sig), 0);
  // Beyond accepting the key, the kit must write back the very octets it was given.
  EXPECT_EQ(GetKeyItem(ours, KI_RSAPublicBER), spki);
}

TEST(PublicKeyForms, OaepAndOiwFormsReadAsTheirStandardTwins) {
  // rsaesOaep and the OIW DSA OID are unknown to libcrypto: the key under
  // them is the key libcrypto reads under rsaEncryption and id-dsa.
  Keys keys;
  ASSERT_TRUE(keys.rsa && keys.dsa);
  struct Twin {
    B_INFO_TYPE ki, standardKi;
    Kind kind;
    EVP_PKEY *key;
    Bytes oid;
  } twins[] = {
      {KI_RSAPublicOAEP_BER, KI_RSAPublicBER, Kind::Rsa, keys.rsa.get(),
       {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x07}},
      {KI_DSAPublicBER, KI_DSAPublicX957BER, Kind::Dsa, keys.dsa.get(), {0x2B, 0x0E, 0x03, 0x02, 0x0C}},
  };
  for (const Twin &t : twins) {
    const Bytes standard = SpkiOf(t.key);
    KeyObj plain;
    ASSERT_EQ(SetKeyItem(plain, t.standardKi, standard), 0);
    // The kit writes the other form itself from the key it read in the standard one. The search
    // below proves that the expected OID is really in it, so the set that follows does not just
    // test the standard form again.
    Bytes other = GetKeyItem(plain, t.ki);
    ASSERT_FALSE(other.empty());
    ASSERT_NE(std::search(other.begin(), other.end(), t.oid.begin(), t.oid.end()), other.end());
    KeyObj ours;
    ASSERT_EQ(SetKeyItem(ours, t.ki, other), 0);
    // libcrypto is given the standard form, and its parameters are held against those the kit read
    // from the other form.
    Pkey theirs = OsslRead(standard);
    ASSERT_TRUE(theirs);
    EXPECT_EQ(OurParameters(ours, t.kind), TheirParameters(theirs.get(), t.kind));
    Bytes trailing = other;
    trailing.push_back(0);
    KeyObj refused;
    EXPECT_NE(SetKeyItem(refused, t.ki, trailing), 0);
  }
}

TEST(PublicKeyForms, RsaPartsWithNoKeyAreRefusedAsKeyInfoToo) {
  // KI_RSAPublic takes the modulus and exponent as the SPKI setter does.
  Keys keys;
  ASSERT_TRUE(keys.rsa);
  const RsaParts good = PartsOf(keys.rsa.get());
  Bytes evenN = good.n;
  evenN.back() &= 0xFE;
  const Bytes one = {0x01}, zero = {0x00}, even = {0x01, 0x00, 0x00};
  struct Case {
    const char *name;
    Bytes n, e;
    int status;
  } cases[] = {
      {"the key", good.n, good.e, 0},
      {"exponent three", good.n, {0x03}, 0},
      {"modulus even", evenN, good.e, BE_BAD_KEY},
      {"modulus zero", zero, good.e, BE_BAD_KEY},
      {"exponent one", good.n, one, BE_BAD_KEY},
      {"exponent even", good.n, even, BE_BAD_KEY},
      {"exponent zero", good.n, zero, BE_BAD_KEY},
      {"exponent empty", good.n, {}, BE_BAD_KEY},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The record refers to the octets of c, which is a reference into cases, so they outlive the
    // call.
    A_RSA_KEY rsa = {Item(c.n), Item(c.e)};
    KeyObj k;
    EXPECT_EQ(B_SetKeyInfo(k, KI_RSAPublic, Ptr(&rsa)), c.status);
  }
}

}  // namespace
