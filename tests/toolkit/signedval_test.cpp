// Signed-value objects over OpenSSL-made certificates, and random objects.
#include <gtest/gtest.h>
#include <openssl/x509.h>

#include "common/tmem.h"
#include "tests/toolkit/tkcrypto.h"
#include "toolkit/algorithms/randobj.h"
#include "toolkit/algorithms/signedval.h"
#include "toolkit/objects/itemutil.h"

using namespace tkcrypto;
using thkq::test::ToHex;

namespace {

// ---- A test kind: the inner record is the toBeSigned's signature field ------

enum : UINT4 { kTestTypeId = 0x8765FF01 };

// Reports the type id only when the caller passes a place for it. There is nothing to free here,
// as DecodeInner allocates the record from the object's own memory.
void FinalizeTestValue(UINT4 *typeId, POINTER) {
  if (typeId) *typeId = kTestTypeId;
}

// The record owns no bytes, so it is usable only while the toBeSigned it was decoded from stays in
// place.
struct InnerRecord {
  ITEM algorithm;  // points into the toBeSigned
};

// The element at data; false when it does not fit.
bool Element(const unsigned char *data, unsigned int len, ITEM *out) {
  ASN_HEADER h;
  // Indefinite lengths are refused because the element's size is taken as headerLen + contentsLen,
  // which needs a definite length.
  if (cryptoC_ASN_ReadHeader(&h, data, len) || h.indefinite || h.headerLen + h.contentsLen > len) {
    return false;
  }
  *out = {const_cast<unsigned char *>(data), h.headerLen + h.contentsLen};
  return true;
}

// Counts the runs of DecodeInner, failed ones included, so a test can tell a cached record from a
// second decoding. A test that reads it must reset it first.
int decodeCalls = 0;

// TBSCertificate ::= SEQUENCE { [0] version OPTIONAL, serialNumber, signature, ... }
int DecodeInner(POINTER *record, const ITEM *inner, MemoryObject obj, ERROR_CTX *) {
  ++decodeCalls;
  ASN_HEADER h;
  if (cryptoC_ASN_ReadHeader(&h, inner->data, inner->len)) return TK_BAD_ENCODING;
  const unsigned char *p = inner->data + h.headerLen;
  unsigned int left = h.contentsLen;
  ITEM e;
  // skip is the position of the field being read: 0 version, 1 serialNumber, 2 signature. With a
  // version the loop reads three elements. Without one, the first element is the serialNumber, so
  // skip moves from 0 to 1 at once and only two are read.
  for (int skip = 0; skip < 3; ++skip) {
    if (!Element(p, left, &e)) return TK_BAD_ENCODING;
    if (skip == 0 && p[0] != 0xA0) ++skip;  // no version wrapper
    // Leaves before p advances, with e holding the signature field.
    if (skip == 2) break;
    p += e.len;
    left -= e.len;
  }
  // Allocated from obj, so the record lives as long as the object's memory and needs no free of
  // its own.
  if (int s = MemoryAlloc(record, sizeof(InnerRecord), obj)) return s;
  reinterpret_cast<InnerRecord *>(*record)->algorithm = e;
  return 0;
}

// Declared ahead because GetAlgorithm needs the handler table while the table itself points to
// GetAlgorithm.
const HANDLER_INFO *Handler();

int GetAlgorithm(ITEM *alg, MemoryObject obj, ERROR_CTX *ctx) {
  POINTER record = nullptr;
  // Asks the object for the record instead of decoding here, so a record that is already cached is
  // used again.
  if (int s = GetSignedValueInnerInfo(&record, obj, Handler(), ctx)) return s;
  *alg = reinterpret_cast<InnerRecord *>(record)->algorithm;
  return 0;
}

// The fields child of the test kind holds the toBeSigned bytes.
int EncodeInner(ITEM *inner, MemoryObject fields, ERROR_CTX *) {
  // Relies on the fields child having an ITEM as its body; whoever creates the child must give it
  // sizeof(ITEM) and fill it in.
  auto *held = reinterpret_cast<ITEM *>(fields->body);
  // Hands out a separate heap copy, so the result does not depend on the fields child.
  return T_ItemAllocAndCopy(inner, held);
}

// Filled by position: the order must match the members of HANDLER_INFO.
const HANDLER_INFO kHandler = {FinalizeTestValue, GetAlgorithm, EncodeInner, DecodeInner};
const HANDLER_INFO *Handler() { return &kHandler; }

struct Value {
  MemoryObject obj = nullptr;
  // EXPECT and not ASSERT, since a fatal assertion returns from the function and cannot be used in
  // a constructor.
  Value() { EXPECT_EQ(CreateSignedValueObject(&obj, &kHandler), 0); }
  ~Value() { DestroySignedValueObject(&obj); }
};

// The adopting calls take over the block they get, so they need one from the toolkit's allocator
// and not a vector's storage.
ITEM HeapCopy(const Bytes &b) {
  ITEM out = {};
  ITEM in = Item(b);
  EXPECT_EQ(T_ItemAllocAndCopy(&out, &in), 0);
  return out;
}

// Writes one DER element. Lengths below 128 take one byte; longer ones take a count byte and then
// the length, high byte first. For 300 (0x12C) the loop puts 2C, then 01 in front of it, giving 82
// 01 2C.
Bytes Tlv(unsigned char tag, const Bytes &contents) {
  Bytes out = {tag};
  std::size_t n = contents.size();
  if (n < 128) {
    out.push_back(static_cast<unsigned char>(n));
  } else {
    Bytes len;
    for (; n; n >>= 8) len.insert(len.begin(), static_cast<unsigned char>(n & 0xFF));
    out.push_back(static_cast<unsigned char>(0x80 | len.size()));
    out.insert(out.end(), len.begin(), len.end());
  }
  out.insert(out.end(), contents.begin(), contents.end());
  return out;
}

// Assembles SEQUENCE { toBeSigned, algorithm, BIT STRING }. The 00 ahead of the signature is the
// BIT STRING's count of unused bits. Nothing is signed here, so callers can combine parts that do
// not match.
Bytes Signed(const Bytes &tbs, const Bytes &alg, const Bytes &sig) {
  Bytes body = tbs;
  body.insert(body.end(), alg.begin(), alg.end());
  Bytes bits = {0x00};
  bits.insert(bits.end(), sig.begin(), sig.end());
  Bytes bs = Tlv(0x03, bits);
  body.insert(body.end(), bs.begin(), bs.end());
  return Tlv(0x30, body);
}

TEST(SignedValue, SplitsACertificateWithoutCopying) {
  Bytes cert = Fixture("ra.cert.der");
  CertParts parts = SplitCert(cert);
  Value v;
  ITEM block = HeapCopy(cert);
  decodeCalls = 0;
  ASSERT_EQ(AdoptAndSetSignedValueDER(v.obj, &block, &kHandler, nullptr), 0);
  EXPECT_EQ(block.data, nullptr);
  // Setting the DER has already decoded the inner value, before any getter asked for it.
  EXPECT_EQ(decodeCalls, 1);
  ITEM whole = {}, inner = {};
  ASSERT_EQ(GetSignedValueDER(&whole, v.obj, &kHandler, nullptr), 0);
  ASSERT_EQ(GetSignedValueInnerDER(&inner, v.obj, &kHandler, nullptr), 0);
  EXPECT_EQ(ToHex(ItemBytes(inner)), ToHex(parts.tbs));
  EXPECT_GE(inner.data, whole.data);  // points into the signed DER
  EXPECT_LE(inner.data + inner.len, whole.data + whole.len);
  ASN_BIT_STRING *sig = nullptr;
  ASSERT_EQ(GetSignedValueSignature(&sig, v.obj, &kHandler), 0);
  EXPECT_EQ(ToHex(Bytes(sig->data, sig->data + sig->len)), ToHex(parts.signature));
  EXPECT_EQ(sig->unusedBits, 0u);
  POINTER record = nullptr;
  ASSERT_EQ(GetSignedValueInnerInfo(&record, v.obj, &kHandler, nullptr), 0);
  EXPECT_EQ(ToHex(ItemBytes(reinterpret_cast<InnerRecord *>(record)->algorithm)), ToHex(parts.algorithm));
  EXPECT_EQ(decodeCalls, 1);  // cached
  // A value that came signed is not signed again.
  EXPECT_EQ(AddSignedValueSignature(v.obj, parts.signature.data(), 4, &kHandler), TK_BAD_OBJECT);
  ITEM certItem = Item(cert), tbs = {};
  // The same split on plain DER, without an object or a handler.
  ASSERT_EQ(GetSignedInnerDER(&tbs, &certItem), 0);
  EXPECT_EQ(ToHex(ItemBytes(tbs)), ToHex(parts.tbs));
}

TEST(SignedValue, OuterAndInnerAlgorithmsMustBeIdentical) {
  CertParts parts = SplitCert(Fixture("ra.cert.der"));
  // Makes sure the identifier ends in a NULL; otherwise cutting two bytes off below would damage
  // something else.
  ASSERT_EQ(ToHex(parts.algorithm).substr(ToHex(parts.algorithm).size() - 4), "0500");
  // The outer identifier without its NULL, the inner one with it.
  Bytes outer(parts.algorithm.begin() + 2, parts.algorithm.end() - 2);
  // The cut dropped tag, length byte and NULL, so the header is built anew: an identifier starting
  // 30 0D would now start 30 0B.
  outer = Tlv(0x30, outer);
  Bytes cert = Signed(parts.tbs, outer, parts.signature);
  Value v;
  ITEM block = HeapCopy(cert);
  EXPECT_EQ(AdoptAndSetSignedValueDER(v.obj, &block, &kHandler, nullptr), TK_BAD_ENCODING);
  ITEM inner = {};
  // The failure is not forgotten: asking for the inner value later gives the same error and leaves
  // the output empty.
  EXPECT_EQ(GetSignedValueInnerDER(&inner, v.obj, &kHandler, nullptr), TK_BAD_ENCODING);
  EXPECT_EQ(inner.data, nullptr);
  // The object keeps the DER it was given.
  ITEM whole = {};
  ASSERT_EQ(GetSignedValueDER(&whole, v.obj, &kHandler, nullptr), 0);
  EXPECT_EQ(ToHex(ItemBytes(whole)), ToHex(cert));
  // Rebuilt with identical identifiers it splits again.
  ITEM good = HeapCopy(Signed(parts.tbs, parts.algorithm, parts.signature));
  // A failed set does not spoil the object; it can be given new DER.
  EXPECT_EQ(AdoptAndSetSignedValueDER(v.obj, &good, &kHandler, nullptr), 0);
}

TEST(SignedValue, UnsignedValueIsSignedOnceAndRebuildsTheCertificate) {
  Bytes cert = Fixture("ee-valid.cert.der");
  CertParts parts = SplitCert(cert);
  Value v;
  ITEM block = HeapCopy(parts.tbs);
  ASSERT_EQ(AdoptAndSetSignedValueInnerDER(v.obj, &block, &kHandler, nullptr), 0);
  ITEM whole = {};
  // With only the inner value set, there is neither a signed DER nor a signature to return.
  EXPECT_EQ(GetSignedValueDER(&whole, v.obj, &kHandler, nullptr), TK_BAD_OBJECT);
  ASN_BIT_STRING *sig = nullptr;
  EXPECT_EQ(GetSignedValueSignature(&sig, v.obj, &kHandler), TK_BAD_OBJECT);
  // No algorithm is passed in: the outer identifier has to come from the toBeSigned by way of the
  // handler, which is why the rebuilt bytes can equal the certificate.
  ASSERT_EQ(AddSignedValueSignature(v.obj, parts.signature.data(), static_cast<unsigned>(parts.signature.size()),
                                    &kHandler),
            0);
  EXPECT_EQ(AddSignedValueSignature(v.obj, parts.signature.data(), 1, &kHandler), TK_BAD_OBJECT);
  ASSERT_EQ(GetSignedValueDER(&whole, v.obj, &kHandler, nullptr), 0);
  EXPECT_EQ(ToHex(ItemBytes(whole)), ToHex(cert));  // what OpenSSL wrote
}

TEST(SignedValue, InnerDerFromTheFieldsChild) {
  CertParts parts = SplitCert(Fixture("admin.cert.der"));
  Value v;
  ITEM inner = {};
  // With neither DER nor a fields child, there is nothing to encode from.
  EXPECT_EQ(GetSignedValueInnerDER(&inner, v.obj, &kHandler, nullptr), TK_BAD_OBJECT);
  MemoryObject *slot = nullptr;
  ASSERT_EQ(GetSignedValueFieldsObject(&slot, v.obj, &kHandler), 0);
  POINTER body = nullptr;
  // Creates the child in the object's own slot, with a body the size of the ITEM that EncodeInner
  // expects. This must come before the copy below, which allocates from *slot.
  ASSERT_EQ(CreateMemoryChild(slot, &body, sizeof(ITEM), v.obj, nullptr), 0);
  POINTER copy = nullptr;
  // The bytes are allocated from the child, so they last as long as the ITEM that points to them.
  ASSERT_EQ(MemoryAllocAndCopy(&copy, parts.tbs.data(), static_cast<unsigned>(parts.tbs.size()), *slot), 0);
  *reinterpret_cast<ITEM *>(body) = {copy, static_cast<unsigned>(parts.tbs.size())};
  ASSERT_EQ(GetSignedValueInnerDER(&inner, v.obj, &kHandler, nullptr), 0);
  EXPECT_EQ(ToHex(ItemBytes(inner)), ToHex(parts.tbs));
}

TEST(SignedValue, WrongHandleOrKind) {
  RandomObject random = nullptr;
  ASSERT_EQ(CreateRandomObject(&random), 0);
  Bytes cert = Fixture("ra.cert.der");
  ITEM block = HeapCopy(cert);
  EXPECT_EQ(AdoptAndSetSignedValueDER(random, &block, &kHandler, nullptr), TK_BAD_OBJECT);
  EXPECT_EQ(block.data, nullptr);  // consumed all the same
  ITEM inner = {};
  EXPECT_EQ(GetSignedValueInnerDER(&inner, random, &kHandler, nullptr), TK_BAD_OBJECT);
  DestroyRandomObject(&random);
  Value v;
  // Well-formed DER, a SEQUENCE holding only the INTEGER 0, so it is refused for its structure and
  // not for a broken length.
  Bytes junk = {0x30, 0x03, 0x02, 0x01, 0x00};
  block = HeapCopy(junk);
  EXPECT_EQ(AdoptAndSetSignedValueDER(v.obj, &block, &kHandler, nullptr), TK_BAD_ENCODING);
  ITEM junkItem = Item(junk);
  EXPECT_NE(GetSignedInnerDER(&inner, &junkItem), 0);
}

// ---- Random objects ---------------------------------------------------------------

TEST(RandomObject, RefusesBytesUntil256SeedBytes) {
  RandomObject r = nullptr;
  ASSERT_EQ(CreateRandomObject(&r), 0);
  // Mostly zeros: the object counts the seed bytes it is given and does not judge their content.
  unsigned char seed[256] = {1, 2, 3};
  unsigned char out[32];
  unsigned int needed = 0;
  EXPECT_EQ(GenerateBytes(out, sizeof out, r, nullptr), TK_RANDOM_NOT_SEEDED);
  B_ALGORITHM_OBJ kit = nullptr;
  EXPECT_EQ(GetRandomAlgorithmObject(&kit, r), TK_RANDOM_NOT_SEEDED);
  // One byte short of the threshold: 256 - 255 leaves 1 needed, and output is still refused.
  ASSERT_EQ(UpdateRandomObject(r, seed, 255, nullptr), 0);
  ASSERT_EQ(GetRandomBytesNeeded(&needed, r, nullptr), 0);
  EXPECT_EQ(needed, 1u);
  EXPECT_EQ(GenerateBytes(out, sizeof out, r, nullptr), TK_RANDOM_NOT_SEEDED);
  ASSERT_EQ(UpdateRandomObject(r, seed, 1, nullptr), 0);
  EXPECT_EQ(GenerateBytes(out, sizeof out, r, nullptr), 0);
  ASSERT_EQ(UpdateRandomObject(r, seed, 100, nullptr), 0);
  ASSERT_EQ(GetRandomBytesNeeded(&needed, r, nullptr), 0);
  // Seed beyond 256 bytes is accepted, and the count needed stays at 0 instead of wrapping below
  // it.
  EXPECT_EQ(needed, 0u);
  EXPECT_EQ(GetRandomAlgorithmObject(&kit, r), 0);
  EXPECT_NE(kit, nullptr);
  // Starts at -1 so that the 0 expected below must have been written by the call.
  int isEC = -1;
  EXPECT_EQ(IsECRandomObject(r, &isEC, nullptr), 0);
  EXPECT_EQ(isEC, 0);
  EXPECT_EQ(IsECRandomObject(r, nullptr, nullptr), TK_NULL_ARGUMENT);
  EXPECT_EQ(UpdateECRandomObject(r, seed, 1, nullptr), RANDOM_E_NOT_EC);
  EXPECT_EQ(ReseedECRandomObject(r, seed, 8, nullptr), RANDOM_E_NOT_EC);
  DestroyRandomObject(&r);
  EXPECT_EQ(r, nullptr);
}

TEST(RandomObject, SameSeedGivesDifferentOutput) {
  // Two objects prepared the same way must still differ, so a test cannot rely on repeatable
  // output from a seed.
  SeededRandom a, b;
  unsigned char x[64], y[64];
  ASSERT_EQ(GenerateBytes(x, sizeof x, a.obj, nullptr), 0);
  ASSERT_EQ(GenerateBytes(y, sizeof y, b.obj, nullptr), 0);
  EXPECT_NE(ToHex(Bytes(x, x + 64)), ToHex(Bytes(y, y + 64)));
  unsigned char z[64];
  ASSERT_EQ(GenerateBytes(z, sizeof z, a.obj, nullptr), 0);
  EXPECT_NE(ToHex(Bytes(x, x + 64)), ToHex(Bytes(z, z + 64)));
}

TEST(RandomObject, EcGeneratorNeedsNoSeedAndRefusesOrdinaryUse) {
  RandomObject ec = nullptr;
  EXPECT_EQ(CreateECRandomObject(nullptr, nullptr, 0), TK_NULL_ARGUMENT);
  // A null seed of length 0 is accepted at creation, unlike in the reseed call further down.
  ASSERT_EQ(CreateECRandomObject(&ec, nullptr, 0), 0);
  B_ALGORITHM_OBJ kit = nullptr;
  EXPECT_EQ(GetRandomAlgorithmObject(&kit, ec), 0);
  unsigned char buf[32];
  // Bytes from an EC object are drawn through its algorithm object; GenerateBytes refuses the same
  // object below.
  ASSERT_EQ(B_GenerateRandomBytes(kit, buf, sizeof buf, nullptr), 0);
  int isEC = 0;
  ASSERT_EQ(IsECRandomObject(ec, &isEC, nullptr), 0);
  EXPECT_EQ(isEC, 1);
  EXPECT_EQ(GenerateBytes(buf, sizeof buf, ec, nullptr), TK_RANDOM_FAILURE);
  // The ordinary seeding calls refuse an EC object too; it takes seed only through the EC calls.
  EXPECT_EQ(UpdateRandomObject(ec, buf, 4, nullptr), TK_RANDOM_FAILURE);
  unsigned int needed = 0;
  EXPECT_EQ(GetRandomBytesNeeded(&needed, ec, nullptr), TK_RANDOM_FAILURE);
  Bytes longSeed(300, 0x42);
  EXPECT_EQ(ReseedECRandomObject(ec, longSeed.data(), 300, nullptr), 0);
  EXPECT_EQ(ReseedECRandomObject(ec, nullptr, 0, nullptr), TK_NULL_ARGUMENT);
  EXPECT_EQ(UpdateECRandomObject(ec, buf, 4, nullptr), 0);
  DestroyECRandomObject(&ec);
  // Not a random object at all.
  Value v;
  // A handle of another kind gives TK_RANDOM_FAILURE here, while the signed-value calls answer a
  // random object with TK_BAD_OBJECT.
  EXPECT_EQ(GetRandomAlgorithmObject(&kit, v.obj), TK_RANDOM_FAILURE);
  EXPECT_EQ(GenerateBytes(buf, 4, v.obj, nullptr), TK_RANDOM_FAILURE);
}

}  // namespace
