// Helpers of the trust tests: attribute certificates made with `openssl
// asn1parse -genconf`, DER elements split by libcrypto (the oracle), and
// owning wrappers of the toolkit objects the tests use.
#pragma once

#include <gtest/gtest.h>
#include <openssl/asn1.h>

#include <set>
#include <string>
#include <vector>

#include "tests/support/testsupport.h"
#include "tests/toolkit/namehelp.h"
#include "tests/toolkit/tksign.h"
#include "toolkit/chaintrees/chaintree.h"
#include "toolkit/store/chaininfo.h"
#include "toolkit/store/dbase.h"
#include "toolkit/x509/acert.h"

namespace thkq::test {

// The directory is a preprocessor definition that has to expand to a string; name is given without
// the .cnf ending.
inline std::string GenconfPath(const std::string &name) {
  return std::string(THKQ_AC_GENCONF_DIR) + "/" + name + ".cnf";
}

// DER of a genconf file, made by the OpenSSL command line.
inline Bytes Genconf(const std::string &name) {
  TempDir dir;
  const std::string out = dir.file("out.der");
  Openssl({"asn1parse", "-genconf", GenconfPath(name), "-noout", "-out", out});
  return ReadBytes(out);
}

// The elements inside a constructed element, each whole, by libcrypto.
inline std::vector<Bytes> Children(const Bytes &der) {
  // Walks one level only: a nested constructed element comes out whole and is not opened. For 30
  // 06 02 01 05 02 01 07 the result is 02 01 05 and 02 01 07.
  std::vector<Bytes> out;
  const unsigned char *p = der.data();
  long len = 0;
  int tag = 0, cls = 0;
  int ret = ASN1_get_object(&p, &len, &tag, &cls, static_cast<long>(der.size()));
  // ASN1_get_object moves p past the header and sets len to the contents' length; bit 0x80 of its
  // result marks an error. Bad input gives an empty vector, on which a caller's at(0) throws.
  if (ret & 0x80) return out;
  const unsigned char *end = p + len;
  while (p < end) {
    // Kept before the header is read, so the copy holds tag and length as well as contents.
    const unsigned char *start = p;
    ret = ASN1_get_object(&p, &len, &tag, &cls, end - p);
    // One malformed element discards those already found, so a caller never works with a partial
    // list.
    if (ret & 0x80) return {};
    p += len;
    out.emplace_back(start, p);
  }
  return out;
}

// The contents of an element, by libcrypto.
inline Bytes ContentsOf(const Bytes &der) {
  // Reads just the outer header: 04 02 AA BB gives AA BB. An error and an element without contents
  // both give empty bytes, so the result alone cannot tell them apart.
  const unsigned char *p = der.data();
  long len = 0;
  int tag = 0, cls = 0;
  if (ASN1_get_object(&p, &len, &tag, &cls, static_cast<long>(der.size())) & 0x80) return {};
  return Bytes(p, p + len);
}

// Copies the bytes, so the result stays valid after the object behind the item is gone. An item
// with null data and length 0 gives an empty vector.
inline Bytes Bytes_(const ITEM &i) { return Bytes(i.data, i.data + i.len); }

// Owning wrappers.
struct Ac {
  ACObject h = nullptr;
  // EXPECT_EQ records a failure without stopping, so the test goes on with whatever handle
  // creation left.
  Ac() { EXPECT_EQ(CreateACObject(&h), 0); }
  ~Ac() { DestroyACObject(&h); }
  // Copying is deleted here and in the wrappers below because each destructor destroys its handle,
  // and a copy would destroy it a second time.
  Ac(const Ac &) = delete;
  Ac &operator=(const Ac &) = delete;
  // Returns the code instead of expecting 0, so a test can also feed it input that must be
  // refused.
  int SetBer(const Bytes &der) {
    ITEM i = Item(der);
    return SetACBER(h, &i, nullptr);
  }
  // A failed read is not reported as such but shows as empty bytes, which then fail a comparison
  // with the expected DER.
  Bytes Der() {
    ITEM d{};
    return GetACDER(&d, h, nullptr) ? Bytes{} : Bytes_(d);
  }
  Bytes Inner() {
    ITEM d{};
    return GetACInnerDER(&d, h, nullptr) ? Bytes{} : Bytes_(d);
  }
};

struct AcName {
  ACNameObject h = nullptr;
  explicit AcName(int kind) { EXPECT_EQ(CreateACNameObject(&h, kind), 0); }
  ~AcName() { DestroyACNameObject(&h); }
  AcName(const AcName &) = delete;
  AcName &operator=(const AcName &) = delete;
  Bytes Der() {
    unsigned char *d = nullptr;
    unsigned int n = 0;
    // The bytes are copied before returning, so they do not depend on the name object.
    return GetACNameDER(&d, &n, h, nullptr) ? Bytes{} : Bytes(d, d + n);
  }
  unsigned int Count() {
    unsigned int n = 0;
    EXPECT_EQ(GetACNameTypeCount(&n, h, nullptr), 0);
    return n;
  }
};

struct Cert {
  CertObject h = nullptr;
  Cert() { EXPECT_EQ(CreateCertObject(&h), 0); }
  // Delegates to the default constructor, so the object exists before the DER is set on it, and
  // the destructor runs even if the body throws.
  explicit Cert(const Bytes &der) : Cert() {
    ITEM i = Item(der);
    EXPECT_EQ(SetCertBER(h, &i, nullptr), 0);
  }
  ~Cert() { DestroyCertObject(&h); }
  Cert(const Cert &) = delete;
  Cert &operator=(const Cert &) = delete;
  CERT_INFO *Info() {
    CERT_INFO *i = nullptr;
    EXPECT_EQ(GetCertInfo(&i, h, nullptr), 0);
    return i;
  }
};

struct Crl {
  CRLObject h = nullptr;
  Crl() { EXPECT_EQ(CreateCRLObject(&h), 0); }
  explicit Crl(const Bytes &der) : Crl() {
    ITEM i = Item(der);
    EXPECT_EQ(SetCRL_BER(h, &i, nullptr), 0);
  }
  ~Crl() { DestroyCRLObject(&h); }
  Crl(const Crl &) = delete;
  Crl &operator=(const Crl &) = delete;
  CRL_INFO *Info() {
    CRL_INFO *i = nullptr;
    EXPECT_EQ(GetCRLInfo(&i, h, nullptr), 0);
    return i;
  }
};

// An in-memory store behind a context.
struct Store {
  // Tests pass the address of ctx to the toolkit, so the Store has to outlive the calls that use
  // it.
  DbaseContext ctx{};
  Store() {
    InitDbaseContext(&ctx);
    EXPECT_EQ(DefaultDbaseInit(&ctx.handle, nullptr), 0);
  }
  ~Store() { DefaultDbaseFinal(&ctx.handle); }
  Store(const Store &) = delete;
  Store &operator=(const Store &) = delete;
};

struct List {
  ListObject h = nullptr;
  List() { EXPECT_EQ(CreateListObject(&h), 0); }
  ~List() { DestroyListObject(&h); }
  List(const List &) = delete;
  List &operator=(const List &) = delete;
  unsigned int Count() const {
    // The return code is ignored: n starts at 0, so a call that fails without writing reads as an
    // empty list.
    unsigned int n = 0;
    GetListCount(&n, h);
    return n;
  }
  // A null flags is handed on as it is, for callers that want only the bytes.
  Bytes At(unsigned int i, UINT4 *flags = nullptr) const {
    ITEM e{};
    return GetListEntry(&e, flags, i, h) ? Bytes{} : Bytes_(e);
  }
};

struct CertList {
  CertListObject h = nullptr;
  CertList() { EXPECT_EQ(CreateCertListObject(&h), 0); }
  ~CertList() { DestroyCertListObject(&h); }
  CertList(const CertList &) = delete;
  CertList &operator=(const CertList &) = delete;
  unsigned int Count() const {
    unsigned int n = 0;
    GetCertListCount(&n, h);
    return n;
  }
};

struct Tree {
  CertChainTreeObject h = nullptr;
  Tree() { EXPECT_EQ(CreateCertChainTreeObject(&h), 0); }
  ~Tree() { DestroyCertChainTreeObject(&h); }
  Tree(const Tree &) = delete;
  Tree &operator=(const Tree &) = delete;
};

// A tree's nodes in position order, each with its certificate's DER.
struct TreeNode {
  CERT_NODE_INFO info;
  Bytes der;
};
// For a single chain, position 0 is the leaf and the root comes last.
inline std::vector<TreeNode> TreeNodes(CertChainTreeObject tree) {
  std::vector<TreeNode> out;
  unsigned int count = 0;
  EXPECT_EQ(GetCertChainTreeCount(&count, tree), 0);
  for (unsigned int i = 0; i < count; ++i) {
    TreeNode n{};
    EXPECT_EQ(GetCertChainTreeCertInfoByIndex(&n.info, tree, i), 0);
    ITEM der{};
    EXPECT_EQ(GetCertDER(&der, n.info.cert, nullptr), 0);
    n.der = Bytes_(der);
    out.push_back(n);
  }
  return out;
}

// The DER of every certificate of a list.
inline std::set<Bytes> CertListDers(CertListObject list) {
  // A set drops order and duplicates: a list holding one certificate twice gives one entry, so use
  // the list's own count where repeats matter.
  std::set<Bytes> out;
  unsigned int n = 0;
  EXPECT_EQ(GetCertListCount(&n, list), 0);
  for (unsigned int i = 0; i < n; i++) {
    CertObject c = nullptr;
    ITEM der{};
    EXPECT_EQ(GetCertListCert(&c, nullptr, list, i), 0);
    EXPECT_EQ(GetCertDER(&der, c, nullptr), 0);
    out.insert(Bytes_(der));
  }
  return out;
}

// Seconds of a UTC date "YYYYMMDDHHMMSS" by timegm (the oracle of times).
inline UINT4 Utc(const std::string &t) {
  // Zeroed so that the fields not set below, daylight saving among them, are 0. tm_year counts
  // from 1900 and tm_mon from 0: "20300601000000" gives 130, 5 and 1, and timegm returns
  // 1906502400.
  struct tm tm = {};
  tm.tm_year = std::stoi(t.substr(0, 4)) - 1900;
  tm.tm_mon = std::stoi(t.substr(4, 2)) - 1;
  tm.tm_mday = std::stoi(t.substr(6, 2));
  tm.tm_hour = std::stoi(t.substr(8, 2));
  tm.tm_min = std::stoi(t.substr(10, 2));
  // Reading stops after 14 characters, so a trailing Z is ignored; a string that ends before the
  // seconds throws from substr or stoi.
  tm.tm_sec = std::stoi(t.substr(12, 2));
  return static_cast<UINT4>(timegm(&tm));
}

}  // namespace thkq::test
