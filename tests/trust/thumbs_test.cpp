// Thumbprints: SHA-1 over each certificate's and CRL's to-be-signed DER (cut
// by libcrypto's DER parser) and over other blocks, checked against
// `openssl dgst -sha1`; pruning what a peer already holds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/failmalloc.h"
#include "tests/trust/trusthelp.h"
#include "toolkit/chains/thumbs.h"

namespace {

using thkq::test::Bytes;
using thkq::test::Bytes_;
using thkq::test::Cert;
using thkq::test::CertList;
using thkq::test::Crl;
using thkq::test::FixturePath;
using thkq::test::ReadBytes;

Bytes Fixture(const std::string &name) { return ReadBytes(FixturePath(name)); }

// SHA-1 of the bytes by the OpenSSL command line.
Bytes OpensslSha1(const Bytes &data) {
  // The digest comes from a separate program reading a file, so that it shares no code path with
  // the library call under test.
  thkq::test::TempDir dir;
  std::string path = dir.file("in");
  thkq::test::WriteBytes(path, data);
  // With -binary the command prints the 20 raw digest bytes instead of a line of hex, so the
  // output compares directly with a thumbprint's contents.
  return thkq::test::ToBytes(thkq::test::Openssl({"dgst", "-sha1", "-binary", path}));
}

// The to-be-signed element of a signed structure.
Bytes Tbs(const Bytes &signedDer) { return thkq::test::Children(signedDer).at(0); }

// The set test fills its lists in this order and then matches thumbprints to names by index, so
// the order here is also the expected order of the results.
const char *const kCerts[] = {"root", "ca", "admin", "ra", "ee-valid"};
const char *const kCrls[] = {"root", "current", "stale"};

// SHA-1 (1.3.14.3.2.26) contents and NULL parameters.
const Bytes kSha1Oid = {0x2B, 0x0E, 0x03, 0x02, 0x1A};
// Unlike the OID above, which is contents only, the parameters are compared as a whole element
// with tag and length.
const Bytes kNull = {0x05, 0x00};

// Owns a CRL list handle for the length of a scope. Copying is deleted because two owners would
// destroy the same handle.
struct CrlList {
  CRLListObject h = nullptr;
  CrlList() { EXPECT_EQ(CreateCRLListObject(&h), 0); }
  ~CrlList() { DestroyCRLListObject(&h); }
  CrlList(const CrlList &) = delete;
  CrlList &operator=(const CrlList &) = delete;
};

// ASSERT_EQ needs a void function and leaves only this helper: after a failed add the calling test
// goes on, and its later count or content checks run on a shorter list.
void Add(CertList &list, const Bytes &der) {
  ITEM i = kittest::Item(der);
  ASSERT_EQ(AddCertListCertBER(nullptr, list.h, &i, 0, nullptr), 0);
}

void Add(CrlList &list, const Bytes &der) {
  ITEM i = kittest::Item(der);
  ASSERT_EQ(AddCRLListCRL_BER(nullptr, list.h, &i, 0, nullptr), 0);
}

TEST(Thumbprints, CertificateThumbprintIsSha1OfItsToBeSigned) {
  for (const char *name : kCerts) {
    SCOPED_TRACE(name);
    Bytes der = Fixture(std::string(name) + ".cert.der");
    Cert cert(der);
    CERT_THUMBPRINT thumb;
    ASSERT_EQ(CreateCertThumbFromCertAlloc(&thumb, cert.h), 0);
    EXPECT_EQ(Bytes_(thumb.digestAlgorithm), kSha1Oid);
    EXPECT_EQ(Bytes_(thumb.digestParameters), kNull);
    // The digest covers the first child of the certificate, not the whole of it, so the outer
    // signature has no part in the thumbprint.
    EXPECT_EQ(Bytes_(thumb.digest), OpensslSha1(Tbs(der)));
    // The record itself lives on the stack; the call releases what its items point to and resets
    // them, which the next two checks confirm.
    FreeCertThumb(&thumb);
    EXPECT_EQ(thumb.digest.data, nullptr);
    EXPECT_EQ(thumb.digestAlgorithm.len, 0u);
  }
}

TEST(Thumbprints, SetOfCertificatesCRLsAndBlocks) {
  CertList certs;
  CrlList crls;
  for (const char *name : kCerts) Add(certs, Fixture(std::string(name) + ".cert.der"));
  for (const char *name : kCrls) Add(crls, Fixture(std::string(name) + ".crl.der"));
  // The blocks include an empty one and a CRL that is also in the CRL list. As a list member its
  // to-be-signed part is hashed; as a block its whole bytes are, so the two digests differ.
  const Bytes blocks[] = {thkq::test::ToBytes("brand CRL identifier"), Bytes{},
                          Fixture("root.crl.der")};
  ITEM items[3];
  for (int i = 0; i < 3; ++i) items[i] = kittest::Item(blocks[i]);
  THUMBPRINT_SET set;
  ASSERT_EQ(GetThumbsFromCertsCRLsBCIsAlloc(&set, certs.h, crls.h, items, 3), 0);
  EXPECT_EQ(Bytes_(set.digestAlgorithm), kSha1Oid);
  EXPECT_EQ(Bytes_(set.digestParameters), kNull);
  // The count is asserted first because the loop indexes kCerts with it; a larger count would read
  // past the array.
  ASSERT_EQ(set.certCount, std::size(kCerts));
  for (unsigned i = 0; i < set.certCount; ++i) {
    EXPECT_EQ(Bytes_(set.certThumbs[i]),
              OpensslSha1(Tbs(Fixture(std::string(kCerts[i]) + ".cert.der"))))
        << kCerts[i];
  }
  ASSERT_EQ(set.crlCount, std::size(kCrls));
  for (unsigned i = 0; i < set.crlCount; ++i) {
    EXPECT_EQ(Bytes_(set.crlThumbs[i]),
              OpensslSha1(Tbs(Fixture(std::string(kCrls[i]) + ".crl.der"))))
        << kCrls[i];
  }
  ASSERT_EQ(set.blockCount, 3u);
  // Block 1 is empty and must still get the digest of zero bytes, so that the later blocks keep
  // their positions.
  for (unsigned i = 0; i < 3; ++i) EXPECT_EQ(Bytes_(set.blockThumbs[i]), OpensslSha1(blocks[i]));
  FreeThumbprintSet(&set);
  EXPECT_EQ(set.certThumbs, nullptr);
  EXPECT_EQ(set.blockCount, 0u);

  // No lists and no blocks: the algorithm alone.
  ASSERT_EQ(GetThumbsFromCertsCRLsBCIsAlloc(&set, nullptr, nullptr, nullptr, 0), 0);
  EXPECT_EQ(set.certCount + set.crlCount + set.blockCount, 0u);
  EXPECT_EQ(Bytes_(set.digestAlgorithm), kSha1Oid);
  FreeThumbprintSet(&set);
  // A count of 2 without an array must be refused; the test fixes only that the code is not 0.
  EXPECT_NE(GetThumbsFromCertsCRLsBCIsAlloc(&set, nullptr, nullptr, nullptr, 2), 0);
}

// The DER of each member, get(i, &der) reading member i.
template <typename Get>
std::vector<Bytes> DersIn(unsigned int count, Get get) {
  std::vector<Bytes> out;
  for (unsigned i = 0; i < count; ++i) {
    // Zeroed for each member, so a failed read that writes nothing adds an empty entry instead of
    // repeating the previous member's bytes.
    ITEM der{};
    EXPECT_EQ(get(i, &der), 0);
    out.push_back(Bytes_(der));
  }
  return out;
}

// Out of memory at any allocation: 256, a zeroed record, nothing left
// allocated (the sanitizer build checks for leaks).
TEST(Thumbprints, EveryAllocationFailureLeavesNothingBehind) {
  // The inputs are made before the runs, so the allocations failed inside the lambda belong to the
  // two thumbprint calls and not to the setup.
  CertList certs;
  CrlList crls;
  Add(certs, Fixture("root.cert.der"));
  Add(certs, Fixture("ca.cert.der"));
  Add(crls, Fixture("root.crl.der"));
  const Bytes block = thkq::test::ToBytes("block");
  const ITEM blocks[] = {kittest::Item(block)};
  Cert cert(Fixture("ca.cert.der"));
  auto runs = thkq::test::RunUnderEachMallocFailure([&] {
    THUMBPRINT_SET set;
    int rc = GetThumbsFromCertsCRLsBCIsAlloc(&set, certs.h, crls.h, blocks, 1);
    // Returning without freeing the set is right only because its pointers are null, which the
    // checks establish. The code is passed back for the comparison with TK_NO_MEMORY.
    if (rc) {
      EXPECT_EQ(set.digestAlgorithm.data, nullptr);
      EXPECT_EQ(set.certThumbs, nullptr);
      EXPECT_EQ(set.crlThumbs, nullptr);
      EXPECT_EQ(set.blockThumbs, nullptr);
      return rc;
    }
    // Released before the second call, so that a failure there leaves nothing of the set behind.
    FreeThumbprintSet(&set);
    CERT_THUMBPRINT thumb;
    rc = CreateCertThumbFromCertAlloc(&thumb, cert.h);
    if (rc) {
      EXPECT_EQ(thumb.digestAlgorithm.data, nullptr);
      EXPECT_EQ(thumb.digest.data, nullptr);
    }
    // Also reached after a failure, when the record's pointers have just been checked to be null.
    FreeCertThumb(&thumb);
    return rc;
  });
  EXPECT_EQ(runs.completed, 0);
  // Without at least one failed run the loop below would check nothing and still pass.
  EXPECT_FALSE(runs.failed.empty());
  for (int rc : runs.failed) EXPECT_EQ(rc, TK_NO_MEMORY);
}

// The second call runs only if the first succeeded, and either code reaches DersIn's check. DersIn
// copies the bytes, so the result does not depend on the list staying alive.
std::vector<Bytes> CertsIn(const CertList &list) {
  return DersIn(list.Count(), [&](unsigned i, ITEM *der) {
    CertObject cert = nullptr;
    UINT4 flags = 0;
    int rc = GetCertListCert(&cert, &flags, list.h, i);
    return rc ? rc : GetCertDER(der, cert, nullptr);
  });
}

std::vector<Bytes> CrlsIn(const CrlList &list) {
  unsigned n = 0;
  EXPECT_EQ(GetCRLListCount(&n, list.h), 0);
  return DersIn(n, [&](unsigned i, ITEM *der) {
    CRLObject crl = nullptr;
    UINT4 flags = 0;
    int rc = GetCRLListCRL(&crl, &flags, list.h, i);
    return rc ? rc : GetCRL_DER(der, crl, nullptr);
  });
}

TEST(Thumbprints, WhatThePeerHoldsIsPruned) {
  // The peer holds root and ca, and the root's CRL; its thumbprints as
  // the command line computes them.
  THUMBPRINT_SET peer;
  {
    // These lists end with the block while peer is used after it, so the set must hold digests of
    // its own.
    CertList held;
    CrlList heldCrls;
    Add(held, Fixture("root.cert.der"));
    Add(held, Fixture("ca.cert.der"));
    Add(heldCrls, Fixture("root.crl.der"));
    ASSERT_EQ(GetThumbsFromCertsCRLsBCIsAlloc(&peer, held.h, heldCrls.h, nullptr, 0), 0);
  }
  ASSERT_EQ(Bytes_(peer.certThumbs[0]), OpensslSha1(Tbs(Fixture("root.cert.der"))));

  CertList certs;
  CrlList crls;
  // Held and needed certificates alternate, so pruning has to cope with positions that shift after
  // a removal. The survivors are expected in their old order: admin, then ee-valid.
  for (const char *name : {"root", "admin", "ca", "ee-valid"}) {
    Add(certs, Fixture(std::string(name) + ".cert.der"));
  }
  for (const char *name : {"current", "root"}) Add(crls, Fixture(std::string(name) + ".crl.der"));
  ASSERT_EQ(GetNeededCertsAndCRLSFromThumbs(certs.h, crls.h, &peer), 0);
  EXPECT_EQ(CertsIn(certs), (std::vector<Bytes>{Fixture("admin.cert.der"), Fixture("ee-valid.cert.der")}));
  EXPECT_EQ(CrlsIn(crls), std::vector<Bytes>{Fixture("current.crl.der")});

  // No set: nothing happens. A certificate thumbprint among the CRL ones
  // prunes no certificate.
  ASSERT_EQ(GetNeededCertsAndCRLSFromThumbs(certs.h, crls.h, nullptr), 0);
  EXPECT_EQ(certs.Count(), 2u);
  // A shallow copy: crossed shares peer's arrays, so only peer is freed at the end. Freeing both
  // would release the arrays twice.
  THUMBPRINT_SET crossed = peer;
  std::swap(crossed.certThumbs, crossed.crlThumbs);
  std::swap(crossed.certCount, crossed.crlCount);
  CertList again;
  Add(again, Fixture("root.cert.der"));
  // The root certificate's thumbprint now stands among the CRL ones, so the certificate must stay
  // and the count remain 1. The CRL list may be null.
  ASSERT_EQ(GetNeededCertsAndCRLSFromThumbs(again.h, nullptr, &crossed), 0);
  EXPECT_EQ(again.Count(), 1u);
  FreeThumbprintSet(&peer);
}

}  // namespace
