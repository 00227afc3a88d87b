// Large certificates are shared, not copied: a certificate set from bytes
// of a shared block (an answer's) holds them where they lie, and so do its
// copies, the store's record, the extensions lists read from it and the
// chain build's nodes. Each of them outlives the source it shares: the
// source certificate destroyed first, the answer's owner gone first (and
// its bytes around the certificate wiped then). Libcrypto reads the same
// certificate from the bytes every holder hands out.
#include <gtest/gtest.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>
#include <string>

#include "tests/support/largecert.h"
#include "tests/trust/chainworld.h"
#include "toolkit/chains/chainmemo.h"
#include "toolkit/objects/sharedbytes.h"
#include "toolkit/x509/extlist.h"
#include "toolkit/x509/fields.h"

namespace thkq::test {
namespace {

constexpr unsigned int kPadding = 3 * SHARED_BYTES_MIN;

// A leaf of the chain CA for the plain leaf's key, whose private extension
// holds kPadding bytes.
Bytes LargeLeaf() {
  X509 *ca = LoadCert(ChainPath("ca.pem"));
  X509 *leaf = LoadCert(ChainPath("leaf.pem"));
  FILE *f = std::fopen(ChainPath("ca.key").c_str(), "rb");
  EVP_PKEY *key = f ? PEM_read_PrivateKey(f, nullptr, nullptr, nullptr) : nullptr;
  if (f) std::fclose(f);
  const Bytes out = LargeCertDer(kPadding, ca, key, leaf, "Large Leaf", 0x4001);
  EVP_PKEY_free(key);
  X509_free(leaf);
  X509_free(ca);
  EXPECT_GT(out.size(), kPadding);
  return out;
}

// Libcrypto's reading of a certificate: its subject line and the value of
// the padding extension.
struct Oracle {
  std::string subject;
  Bytes padding;
  bool operator==(const Oracle &) const = default;
};

Oracle Read(const unsigned char *der, size_t len) {
  Oracle o;
  const unsigned char *p = der;
  X509 *x = d2i_X509(nullptr, &p, static_cast<long>(len));
  if (!x) return o;
  char line[256] = {};
  X509_NAME_oneline(X509_get_subject_name(x), line, sizeof line);
  o.subject = line;
  ASN1_OBJECT *oid = OBJ_txt2obj(kPaddingOid, 1);
  const int at = X509_get_ext_by_OBJ(x, oid, -1);
  if (at >= 0) {
    const ASN1_OCTET_STRING *v = X509_EXTENSION_get_data(X509_get_ext(x, at));
    o.padding.assign(v->data, v->data + v->length);
  }
  ASN1_OBJECT_free(oid);
  X509_free(x);
  return o;
}

// The padding OID's contents octets, by libcrypto.
Bytes PaddingOid() {
  ASN1_OBJECT *oid = OBJ_txt2obj(kPaddingOid, 1);
  Bytes out(OBJ_get0_data(oid), OBJ_get0_data(oid) + OBJ_length(oid));
  ASN1_OBJECT_free(oid);
  return out;
}

ITEM DerOf(CertObject cert) {
  ITEM der{};
  EXPECT_EQ(GetCertDER(&der, cert, nullptr), 0);
  return der;
}

// The padding extension's value as a list hands it out.
ITEM PaddingIn(ExtensionsListObject list) {
  const Bytes oid = PaddingOid();
  const ITEM wanted = Item(oid);
  ExtensionObject ext = nullptr;
  ITEM value{};
  EXPECT_EQ(FindExtensionByOID(&ext, list, &wanted), 0);
  if (ext) {
    EXPECT_EQ(GetExtensionParts(&value, nullptr, nullptr, ext), 0);
  }
  return value;
}

bool Inside(const ITEM &part, const unsigned char *p, size_t len) {
  return part.data >= p && part.data + part.len <= p + len;
}

// The store's certificate of the issuer and serial, read into `into`.
ITEM Stored(Cert *into, const Bytes &issuer, const Bytes &serial, Store *store) {
  const ITEM issuerItem = Item(issuer);
  EXPECT_EQ(SelectCertEtcByIS(into->h, nullptr, &issuerItem, serial.data(),
                              static_cast<unsigned int>(serial.size()), &store->ctx, nullptr),
            0);
  return DerOf(into->h);
}

// An answer's block: the certificate between bytes of something else.
struct Answer {
  unsigned char *bytes = nullptr;
  SHARED_HOLD *owner = nullptr;
  ITEM cert{};
  explicit Answer(const Bytes &der) {
    const unsigned int len = static_cast<unsigned int>(der.size()) + 8192;
    ITEM block{T_malloc(len), len};
    std::memset(block.data, 'S', len);
    std::memcpy(block.data + 4096, der.data(), der.size());
    bytes = block.data;
    cert = ITEM{bytes + 4096, static_cast<unsigned int>(der.size())};
    EXPECT_EQ(ShareBlock(&owner, &block, 1), 0);
  }
  ~Answer() { ReleaseSharedHold(&owner); }
  Answer(const Answer &) = delete;
  Answer &operator=(const Answer &) = delete;
};

TEST(LargeCert, CopiesShareTheBytesAndOutliveTheirSource) {
  const unsigned int before = SharedBlockCount();
  const Bytes der = LargeLeaf();
  const Oracle expected = Read(der.data(), der.size());
  ASSERT_EQ(expected.padding.size(), kPadding);
  {
    Store store;
    CertObject source = nullptr, copy = nullptr;
    ASSERT_EQ(CreateCertObject(&source), 0);
    const ITEM in = Item(der);
    ASSERT_EQ(SetCertBER(source, &in, nullptr), 0);
    EXPECT_EQ(SharedBlockCount(), before + 1);  // its own block, shared
    const ITEM bytes = DerOf(source);
    ASSERT_EQ(CreateCertObject(&copy), 0);
    ASSERT_EQ(SetCertDER(copy, &bytes, nullptr), 0);
    EXPECT_EQ(DerOf(copy).data, bytes.data);  // no copy made
    ASSERT_EQ(InsertCertEtc(source, 0, &store.ctx, nullptr), 0);
    DestroyCertObject(&source);

    const ITEM kept = DerOf(copy);
    EXPECT_EQ(Read(kept.data, kept.len), expected);
    CERT_FIELDS fields{};
    ASSERT_EQ(GetCertFields(&fields, copy, nullptr), 0);
    const ITEM padding = PaddingIn(fields.extensions);
    EXPECT_TRUE(Inside(padding, kept.data, kept.len));  // held, not copied
    EXPECT_EQ(Bytes_(padding), expected.padding);

    // The store's record outlives both.
    CERT_INFO *info = nullptr;
    ASSERT_EQ(GetCertInfo(&info, copy, nullptr), 0);
    const Bytes issuer = Bytes_(info->issuer), serial = Bytes_(info->serialNumber);
    DestroyCertObject(&copy);
    Cert selected;
    const ITEM stored = Stored(&selected, issuer, serial, &store);
    EXPECT_EQ(Bytes_(stored), der);
    EXPECT_EQ(Read(stored.data, stored.len), expected);
  }
  EXPECT_EQ(SharedBlockCount(), before);
}

// What the certificate objects, a list and the store hold of an answer
// outlives its owner; everything else of the answer is wiped when the
// owner lets go.
TEST(LargeCert, HeldPartsOfAnAnswerOutliveIt) {
  const unsigned int before = SharedBlockCount();
  const Bytes der = LargeLeaf();
  const Oracle expected = Read(der.data(), der.size());
  {
    Store store;
    auto answer = std::make_unique<Answer>(der);
    const unsigned char *bytes = answer->bytes;
    ExtensionsListObject list = nullptr;
    Bytes issuer, serial;
    {
      Cert cert;
      ASSERT_EQ(SetCertBER(cert.h, &answer->cert, nullptr), 0);
      EXPECT_EQ(DerOf(cert.h).data, answer->cert.data);  // read where it lies
      EXPECT_EQ(SharedBlockCount(), before + 1);
      ASSERT_EQ(InsertCertEtc(cert.h, 0, &store.ctx, nullptr), 0);
      CERT_INFO *info = cert.Info();
      ASSERT_NE(info, nullptr);
      issuer = Bytes_(info->issuer);
      serial = Bytes_(info->serialNumber);
      ASSERT_EQ(CreateExtensionsListFromBERExplicit3(&list, &info->extensions), 0);
      EXPECT_TRUE(Inside(PaddingIn(list), answer->cert.data, answer->cert.len));
    }
    answer.reset();  // the owner goes first
    for (unsigned int i = 0; i < 4096; ++i) {
      ASSERT_EQ(bytes[i], 0) << i;
      ASSERT_EQ(bytes[4096 + der.size() + i], 0) << i;
    }
    EXPECT_EQ(Bytes_(PaddingIn(list)), expected.padding);
    DestroyExtensionsListObject(&list);
    Cert selected;
    const ITEM stored = Stored(&selected, issuer, serial, &store);
    EXPECT_EQ(stored.data, bytes + 4096);
    EXPECT_EQ(Read(stored.data, stored.len), expected);
  }
  EXPECT_EQ(SharedBlockCount(), before);
}

// The chain build over a certificate of an answer: the same status as over
// a certificate of its own bytes, and the nodes and remembered chains it
// keeps hold the answer's bytes past the answer and the certificate.
TEST(LargeCert, ChainBuildsKeepTheirShareOfAnAnswer) {
  const unsigned int before = SharedBlockCount();
  const Bytes der = LargeLeaf();
  {
    ChainWorld w;
    ASSERT_EQ(w.StoreCert("ca"), 0);
    for (const char *crl : {"root", "ca"}) ASSERT_EQ(w.StoreCRL(crl), 0);
    CertStatusCode own = 0;
    UINT4 ownTime = 0;
    {
      Cert plain(der);
      ASSERT_EQ(SelectChainStatusByCert(&own, &ownTime, plain.h, kChainTime, &w.ci, &w.store.ctx,
                                        nullptr, nullptr),
                0);
    }
    EXPECT_EQ(own, CERT_STATUS_GOOD);
    ChainMemoClear();
    CleanUpAllCache();

    auto answer = std::make_unique<Answer>(der);
    {
      Cert cert;
      ASSERT_EQ(SetCertBER(cert.h, &answer->cert, nullptr), 0);
      CertStatusCode status = 0;
      UINT4 time = 0;
      ASSERT_EQ(SelectChainStatusByCert(&status, &time, cert.h, kChainTime, &w.ci, &w.store.ctx,
                                        nullptr, nullptr),
                0);
      EXPECT_EQ(status, own);
      EXPECT_EQ(time, ownTime);
    }
    answer.reset();
    // Built again from what was kept: the store's record, the caches.
    Tree tree;
    Cert again(der);
    ASSERT_EQ(SelectCertChainByCert(tree.h, 0, again.h, 0, kChainTime, &w.ci, &w.store.ctx,
                                    nullptr, nullptr),
              0);
    unsigned int count = 0;
    ASSERT_EQ(GetCertChainTreeCount(&count, tree.h), 0);
    bool found = false;
    for (unsigned int i = 0; i < count; ++i) {
      CERT_NODE_INFO info{};
      ASSERT_EQ(GetCertChainTreeCertInfoByIndex(&info, tree.h, i), 0);
      const ITEM node = DerOf(info.cert);
      found = found || Bytes_(node) == der;
    }
    EXPECT_TRUE(found);
    CertStatusCode status = 0;
    UINT4 time = 0;
    EXPECT_EQ(GetCertChainTreeChainStatus(&status, &time, tree.h), 0);
    EXPECT_EQ(status, own);
  }
  ChainMemoClear();
  CleanUpAllCache();
  EXPECT_EQ(SharedBlockCount(), before);
}

// A small certificate is copied as always: nothing is shared.
TEST(LargeCert, SmallCertificatesAreCopied) {
  const unsigned int before = SharedBlockCount();
  Cert source(ChainCert("leaf"));
  const ITEM bytes = DerOf(source.h);
  Cert copy;
  ASSERT_EQ(SetCertDER(copy.h, &bytes, nullptr), 0);
  EXPECT_NE(DerOf(copy.h).data, bytes.data);
  EXPECT_EQ(SharedBlockCount(), before);
}

}  // namespace
}  // namespace thkq::test
