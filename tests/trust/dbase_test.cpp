// The certificate store: certificates, attribute certificates, CRLs and keys
// in and out of the in-memory store, newest first; provenance of trusted
// records; the CRL in force at a time; CRLs by distribution point (minted by
// `openssl ca -gencrl`); the common-name field; failures half-way through.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "tests/support/failmalloc.h"
#include "common/tmem.h"
#include "tests/toolkit/freespy.h"
#include "tests/trust/minica.h"
#include "tests/trust/trusthelp.h"
#include "toolkit/algorithms/sharedoids.h"
#include "toolkit/store/dbaseim.h"

namespace thkq::test {
namespace {

// Hashes the bytes of a followed directly by those of b, with no separator or length between them.
// The tests use it to work out a record's 16-byte digest without the store's own code, for example
// over an issuer's DER followed by the serial bytes.
Bytes Md5(const Bytes &a, const Bytes &b = {}) {
  Bytes all = a;
  all.insert(all.end(), b.begin(), b.end());
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(all.data(), all.size(), out, &len, EVP_md5(), nullptr);
  return Bytes(out, out + len);
}

// A certificate's identity by libcrypto: issuer DER, serial magnitude,
// subject DER.
struct Identity {
  // The names are whole DER encodings, and serial is big-endian without a leading sign byte, so
  // the fields can be handed to the store operations as they are.
  Bytes issuer, serial, subject;
};

// Gives three empty fields when the DER does not parse. The names and the serial are copied out
// before the X509 is freed, so the result does not depend on it.
Identity IdentityOf(const Bytes &der) {
  const unsigned char *p = der.data();
  X509 *x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  Identity id;
  if (!x) return id;
  id.issuer = NameDer(X509_get_issuer_name(x));
  id.subject = NameDer(X509_get_subject_name(x));
  BIGNUM *bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(x), nullptr);
  id.serial.resize(static_cast<size_t>(BN_num_bytes(bn)));
  BN_bn2bin(bn, id.serial.data());
  // BN_num_bytes gives 0 for a serial of zero, which would leave the field empty; a zero serial is
  // held as one zero byte instead.
  if (id.serial.empty()) id.serial.push_back(0);
  BN_free(bn);
  X509_free(x);
  return id;
}

// The issuer name belongs to the parsed CRL, so it is encoded before the CRL is freed. DER that
// does not parse gives empty bytes, and X509_CRL_free accepts the null pointer on that path.
Bytes CrlIssuer(const Bytes &der) {
  const unsigned char *p = der.data();
  X509_CRL *crl = d2i_X509_CRL(nullptr, &p, static_cast<long>(der.size()));
  Bytes out = crl ? NameDer(X509_CRL_get_issuer(crl)) : Bytes{};
  X509_CRL_free(crl);
  return out;
}

Bytes CertFile(const std::string &name) { return ReadBytes(FixturePath(name + ".cert.der")); }

// Inserts DER under a certificate identity through the store operation.
int InsertAs(Store &s, const Identity &id, const Bytes &der, UINT4 flags) {
  // The DER and its flags travel together as one list entry, while the identity is passed
  // separately. Nothing here ties the two together, so a test can offer one certificate's bytes
  // under another's identity, as the provenance and failure tests do.
  List list;
  EXPECT_EQ(AddListDataAndFlags(list.h, der.data(), static_cast<unsigned int>(der.size()), flags),
            0);
  return s.ctx.InsertCert(id.issuer.data(), static_cast<unsigned int>(id.issuer.size()),
                          id.serial.data(), static_cast<unsigned int>(id.serial.size()),
                          id.subject.data(), static_cast<unsigned int>(id.subject.size()), list.h,
                          s.ctx.handle);
}

// What a select by identity hands out: DER and flags (empty on a miss).
Bytes SelectAs(Store &s, const Identity &id, UINT4 *flags) {
  // The store operation must return 0 even when nothing matches; a miss shows only as an empty
  // list. In that case flags is not written, which is why callers give it a starting value.
  List list;
  EXPECT_EQ(s.ctx.SelectCertByIssuerSerial(list.h, id.issuer.data(),
                                           static_cast<unsigned int>(id.issuer.size()),
                                           id.serial.data(),
                                           static_cast<unsigned int>(id.serial.size()),
                                           s.ctx.handle),
            0);
  return list.Count() ? list.At(0, flags) : Bytes{};
}

// Counts by walking the store's own linked list, so duplicates that a select might not show are
// counted too.
unsigned int CertRecords(Store &s) {
  unsigned int n = 0;
  for (auto *r = static_cast<DbaseIMRoot *>(s.ctx.handle)->certs; r; r = r->next) n++;
  return n;
}

int InsertCrl(Store &s, const Bytes &der, UINT4 flags = 0) {
  Crl crl(der);
  return InsertCRLEtc(crl.h, flags, &s.ctx, nullptr);
}

// Copies the DER of each CRL from the head of the list on. The tests compare the whole vector, so
// they check the order and the number of records as well as the bytes.
std::vector<Bytes> AllCrls(Store &s) {
  std::vector<Bytes> out;
  for (auto *r = static_cast<DbaseIMRoot *>(s.ctx.handle)->crls; r; r = r->next)
    out.emplace_back(CRLRecordDER(r), CRLRecordDER(r) + r->derLen);
  return out;
}

// Fills one store with six certificates of different identities, then reads them back by each
// route: issuer and serial, the whole list, subject, subject with serial, and subject with issuer.
TEST(Store, CertificatesComeBackByIssuerSerialAndSubjectNewestFirst) {
  const std::vector<std::string> names = {"root", "ca", "admin", "ra", "ee-valid", "ee-revoked"};
  Store s;
  for (const auto &n : names) {
    Cert c(CertFile(n));
    ASSERT_EQ(InsertCertEtc(c.h, 0, &s.ctx, nullptr), 0) << n;
  }
  for (const auto &n : names) {
    const Bytes der = CertFile(n);
    const Identity id = IdentityOf(der);
    Cert out;
    // 99 is a value no insert here used, so reading back 0 shows that the select really wrote the
    // flags.
    UINT4 flags = 99;
    const ITEM issuer = Item(id.issuer);
    ASSERT_EQ(SelectCertEtcByIS(out.h, &flags, &issuer, id.serial.data(),
                                static_cast<unsigned int>(id.serial.size()), &s.ctx, nullptr),
              0)
        << n;
    ITEM got{};
    ASSERT_EQ(GetCertDER(&got, out.h, nullptr), 0);
    EXPECT_EQ(Bytes_(got), der) << n;
    EXPECT_EQ(flags, 0u) << n;
  }
  const Identity valid = IdentityOf(CertFile("ee-valid"));
  const ITEM issuer = Item(valid.issuer);
  const Bytes unknown = FromHex("7777");
  Cert none;
  // The typed select reports a miss as TK_NOT_FOUND, unlike the raw store operation in SelectAs,
  // which returns 0 with an empty list.
  EXPECT_EQ(SelectCertEtcByIS(none.h, nullptr, &issuer, unknown.data(), 2, &s.ctx, nullptr),
            TK_NOT_FOUND);
  CertList all;
  ASSERT_EQ(GetAllCerts(all.h, s.ctx.handle), 0);
  ASSERT_EQ(all.Count(), names.size());
  CertObject newest = nullptr;
  ASSERT_EQ(GetCertListCert(&newest, nullptr, all.h, 0), 0);
  ITEM newestDer{};
  ASSERT_EQ(GetCertDER(&newestDer, newest, nullptr), 0);
  // The certificates went in from "root" to "ee-revoked", so the last name in the vector must come
  // back at index 0.
  EXPECT_EQ(Bytes_(newestDer), CertFile(names.back()));

  // Two certificates of one subject: both, newest first, each with its flags.
  MiniCA mini;
  // Both come from the same issuer with the same subject, and only the serials 0x51 and 0x52
  // differ. That makes them two identities, so the second insert must add a record and not replace
  // the first.
  const Bytes older = mini.Cert("none", "0x51", "/CN=Twin"), newer = mini.Cert("none", "0x52", "/CN=Twin");
  Cert c1(older), c2(newer);
  ASSERT_EQ(InsertCertEtc(c1.h, DBASE_FROM_STORE, &s.ctx, nullptr), 0);
  ASSERT_EQ(InsertCertEtc(c2.h, 0, &s.ctx, nullptr), 0);
  const Identity twin = IdentityOf(newer);
  const ITEM subject = Item(twin.subject);
  CertList bySubject;
  ASSERT_EQ(SelectCertsEtcBySubject(bySubject.h, &subject, &s.ctx, nullptr), 0);
  ASSERT_EQ(bySubject.Count(), 2u);
  // The older twin was inserted with DBASE_FROM_STORE and the newer one with 0. Checking the flags
  // at each index shows that they stay with their own record when a select returns several.
  const struct {
    unsigned int index;
    Bytes der;
    UINT4 flags;
  } expected[] = {{0, newer, 0}, {1, older, DBASE_FROM_STORE}};
  for (const auto &e : expected) {
    CertObject cert = nullptr;
    UINT4 flags = 99;
    ASSERT_EQ(GetCertListCert(&cert, &flags, bySubject.h, e.index), 0);
    ITEM der{};
    ASSERT_EQ(GetCertDER(&der, cert, nullptr), 0);
    EXPECT_EQ(Bytes_(der), e.der);
    EXPECT_EQ(flags, e.flags);
  }
  const Bytes serial51 = FromHex("51");
  const ITEM s51 = Item(serial51);
  CertList bySerial;
  ASSERT_EQ(SelectCertsEtcBySubjectSerial(bySerial.h, &subject, &s51, &s.ctx, nullptr), 0);
  EXPECT_EQ(bySerial.Count(), 1u);
  const ITEM caName = Item(twin.issuer);
  // The root's name is a real name but not the issuer of the twins. Selecting with it must succeed
  // with an empty list: for this list select, no match is not an error.
  const Bytes rootName = IdentityOf(CertFile("root")).subject;
  const ITEM rootItem = Item(rootName);
  CertList byCa, byRoot;
  ASSERT_EQ(SelectCertsBySubjectIssuerName(byCa.h, &subject, &caName, &s.ctx, nullptr), 0);
  ASSERT_EQ(SelectCertsBySubjectIssuerName(byRoot.h, &subject, &rootItem, &s.ctx, nullptr), 0);
  EXPECT_EQ(byCa.Count(), 2u);
  EXPECT_EQ(byRoot.Count(), 0u);
}

// Provenance: a record keeps the flags it was inserted with; only the
// caller's trusted insert may replace a trusted record with other bytes.
TEST(Store, TrustedRecordsKeepTheirProvenance) {
  const Identity id = IdentityOf(CertFile("ee-valid"));
  // b is a different certificate, but every insert below files it under the identity of a, so the
  // two compete for the same record.
  const Bytes a = CertFile("ee-valid"), b = CertFile("ee-expired");
  // Each row inserts a with firstFlags, then *second with secondFlags, and states the second
  // call's result and what is left. For example, a with flag 1 followed by b with flag 0 must
  // return TK_STORE_CALLBACK and leave a with flag 1, while a with 0 followed by b with 1 must
  // leave b with flag 1. With DBASE_DO_NOT_STORE the call returns 0 although the stored record
  // does not change.
  const struct {
    const char *what;
    UINT4 firstFlags;
    const Bytes *second;
    UINT4 secondFlags;
    int rc;
    const Bytes *kept;
    UINT4 keptFlags;
  } cases[] = {
      {"same bytes untrusted keep the trust", 1, &a, 0, 0, &a, 1},
      {"other bytes never replace a trusted record", 1, &b, 0, TK_STORE_CALLBACK, &a, 1},
      {"untrusted record replaced", 0, &b, 0, 0, &b, 0},
      {"caller's trusted insert replaces", 0, &b, 1, 0, &b, 1},
      {"trusted by trusted", 1, &b, 1, 0, &b, 1},
      {"do-not-store flag", 0, &b, DBASE_DO_NOT_STORE, 0, &a, 0},
      {"same bytes again untrusted", 0, &a, 0, 0, &a, 0},
      {"same bytes again trusted", 1, &a, 1, 0, &a, 1},
      {"same bytes now trusted", 0, &a, 1, 0, &a, 1},
  };
  for (const auto &c : cases) {
    // A new store for each row keeps the record left by one case from deciding the outcome of the
    // next.
    Store s;
    ASSERT_EQ(InsertAs(s, id, a, c.firstFlags), 0) << c.what;
    EXPECT_EQ(InsertAs(s, id, *c.second, c.secondFlags), c.rc) << c.what;
    UINT4 flags = 99;
    EXPECT_EQ(SelectAs(s, id, &flags), *c.kept) << c.what;
    EXPECT_EQ(flags, c.keptFlags) << c.what;
    // Whether the second insert replaced, kept or refused, one identity must have one record. A
    // leftover duplicate could otherwise hide behind the record that the select finds first.
    EXPECT_EQ(CertRecords(s), 1u) << c.what;
  }
  // Through the typed layer: the trusted insert comes back trusted, and a
  // message's copy of other bytes under its identity is refused.
  Store s;
  Cert trusted(a);
  ASSERT_EQ(InsertCertEtc(trusted.h, DBASE_FROM_STORE, &s.ctx, nullptr), 0);
  Cert out;
  UINT4 flags = 0;
  const ITEM issuer = Item(id.issuer);
  ASSERT_EQ(SelectCertEtcByIS(out.h, &flags, &issuer, id.serial.data(),
                              static_cast<unsigned int>(id.serial.size()), &s.ctx, nullptr),
            0);
  EXPECT_EQ(flags, static_cast<UINT4>(DBASE_FROM_STORE));
  EXPECT_EQ(InsertAs(s, id, b, 0), TK_STORE_CALLBACK);
  List empty;
  // The identity is null as well, yet the expected answer is the one for a list without an entry.
  EXPECT_EQ(InsertCertIM(nullptr, 0, nullptr, 0, nullptr, 0, empty.h, s.ctx.handle), TK_NOT_LIST);
}

// The same certificate stored again becomes the newest of its subject, as
// any insert does, and stays one record.
TEST(Store, SameCertificateAgainBecomesTheNewest) {
  // The insert order is first, second, first again. If the repeated insert only noticed equal
  // bytes and left the list alone, second would still be at index 0 of the subject's list.
  MiniCA mini;
  const Bytes first = mini.Cert("none", "0x61", "/CN=Again"),
              second = mini.Cert("none", "0x62", "/CN=Again");
  Store s;
  Cert c1(first), c2(second), again(first);
  ASSERT_EQ(InsertCertEtc(c1.h, 0, &s.ctx, nullptr), 0);
  ASSERT_EQ(InsertCertEtc(c2.h, 0, &s.ctx, nullptr), 0);
  ASSERT_EQ(InsertCertEtc(again.h, 0, &s.ctx, nullptr), 0);
  // Three inserts, but two identities: the third must move or replace the record of the first and
  // not add another.
  EXPECT_EQ(CertRecords(s), 2u);
  const Identity id = IdentityOf(first);
  const ITEM subject = Item(id.subject);
  CertList bySubject;
  ASSERT_EQ(SelectCertsEtcBySubject(bySubject.h, &subject, &s.ctx, nullptr), 0);
  ASSERT_EQ(bySubject.Count(), 2u);
  CertObject newest = nullptr;
  ASSERT_EQ(GetCertListCert(&newest, nullptr, bySubject.h, 0), 0);
  ITEM newestDer{};
  ASSERT_EQ(GetCertDER(&newestDer, newest, nullptr), 0);
  EXPECT_EQ(Bytes_(newestDer), first);
}

TEST(Store, AttributeCertificatesAreKeyedByIssuerSerialAndHolder) {
  Store s;
  Ac ac;
  const Bytes der = Genconf("v2-basecert");
  ASSERT_EQ(ac.SetBer(der), 0);
  ASSERT_EQ(InsertAttribCertEtc(ac.h, DBASE_FROM_STORE, &s.ctx, nullptr), 0);
  // The first child of the certificate is its signed part. Of that part's members, index 1 is
  // hashed for the holder digest and index 2, followed by the serial bytes 2A 01, for the issuer
  // and serial digest.
  const std::vector<Bytes> members = Children(Children(der)[0]);
  auto *r = static_cast<DbaseIMRoot *>(s.ctx.handle)->acs;
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(Bytes(ACRecordDER(r), ACRecordDER(r) + r->derLen), der);
  // The digests are compared with ones computed by libcrypto from the raw DER, which pins the
  // exact bytes that go into the key. A change in what the store hashes would show here even if
  // its inserts and selects still agreed with each other.
  EXPECT_EQ(Bytes(r->holderDigest, r->holderDigest + 16), Md5(members[1]));
  EXPECT_EQ(Bytes(r->isDigest, r->isDigest + 16), Md5(members[2], FromHex("2A01")));
  EXPECT_EQ(r->flags, static_cast<UINT4>(DBASE_FROM_STORE));
  // Another certificate under the same issuer and serial cannot take its place.
  Ac other;
  ASSERT_EQ(other.SetBer(Genconf("v2-entity")), 0);
  AC_INFO *info = nullptr;
  ASSERT_EQ(GetACInfo(&info, ac.h, nullptr), 0);
  const Bytes otherDer = other.Der();
  List list;
  ASSERT_EQ(AddListDataAndFlags(list.h, otherDer.data(), static_cast<unsigned int>(otherDer.size()), 0), 0);
  // The bytes of the second certificate are offered with flags 0 under the issuer, serial and
  // holder of the first, which was stored as trusted. The refusal is the same rule that
  // certificates follow.
  EXPECT_EQ(InsertAttribCertIM(info->issuer.data, info->issuer.len, info->serialNumber.data,
                               info->serialNumber.len, info->holder.data, info->holder.len,
                               list.h, s.ctx.handle),
            TK_STORE_CALLBACK);
  // Under its own identity the same certificate is accepted. It becomes a second record and stands
  // at the head of the list.
  ASSERT_EQ(InsertAttribCertEtc(other.h, 0, &s.ctx, nullptr), 0);
  unsigned int n = 0;
  for (auto *a = static_cast<DbaseIMRoot *>(s.ctx.handle)->acs; a; a = a->next) n++;
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(Bytes(ACRecordDER(static_cast<DbaseIMRoot *>(s.ctx.handle)->acs),
                  ACRecordDER(static_cast<DbaseIMRoot *>(s.ctx.handle)->acs) +
                      static_cast<DbaseIMRoot *>(s.ctx.handle)->acs->derLen),
            otherDer);
}

// Checks the size limit, replacement under the same key identifier, and the wiping of key records
// both when they are replaced and when the store is closed.
TEST(Store, PrivateKeysUpToTheBlobLimitReplaceAndWipe) {
  Store s;
  const Bytes keyId = ReadBytes(FixturePath("spki.der"));
  const auto insert = [&](const Bytes &blob) {
    return s.ctx.InsertPrivateKey(keyId.data(), static_cast<unsigned int>(keyId.size()),
                                  blob.data(), static_cast<unsigned int>(blob.size()),
                                  s.ctx.handle);
  };
  const auto select = [&](Bytes *blob) {
    // The select operation is given no buffer size, so a caller must always provide
    // DBASE_KEY_BLOB_MAX bytes, whatever length it expects.
    unsigned char buffer[DBASE_KEY_BLOB_MAX];
    unsigned int len = 0;
    int rc = s.ctx.SelectPrivateKey(buffer, &len, keyId.data(),
                                    static_cast<unsigned int>(keyId.size()), s.ctx.handle);
    // The blob is written only on success, so after a failed select the caller still has its
    // earlier contents.
    if (!rc) blob->assign(buffer, buffer + len);
    return rc;
  };
  // The longest blob allowed and one that is a single byte longer, filled with different values so
  // that a partial overwrite would show in the comparison.
  const Bytes largest(DBASE_KEY_BLOB_MAX, 0xA5), tooLarge(DBASE_KEY_BLOB_MAX + 1, 0x5A);
  ASSERT_EQ(insert(largest), 0);
  Bytes got;
  ASSERT_EQ(select(&got), 0);
  EXPECT_EQ(got, largest);
  // The refused insert uses the same key identifier as the stored blob. Selecting again afterwards
  // shows that the size is checked before the old record is given up.
  EXPECT_EQ(insert(tooLarge), TK_STORE_CALLBACK);
  ASSERT_EQ(select(&got), 0);
  EXPECT_EQ(got, largest);

  // The replaced record leaves wiped.
  const Bytes second(100, 0x3C);
  {
    FreeSpy spy;
    // The store holds one key here, so the head of the list is the record about to be replaced.
    // Its address has to be registered before the insert, because the insert frees it.
    spy.Watch(static_cast<DbaseIMRoot *>(s.ctx.handle)->keys, sizeof(DbaseIMKeyRecord), "old");
    ASSERT_EQ(insert(second), 0);
    EXPECT_TRUE(spy.Freed("old"));
    // The whole record is watched, not only the bytes of the blob in use, so anything left in the
    // rest of it when it is freed counts as dirty.
    EXPECT_TRUE(spy.dirty().empty());
  }
  ASSERT_EQ(select(&got), 0);
  EXPECT_EQ(got, second);
  unsigned char buffer[DBASE_KEY_BLOB_MAX];
  unsigned int len = 0;
  const Bytes otherId = FromHex("3000");
  EXPECT_EQ(SelectPrivateKeyIM(buffer, &len, otherId.data(), 2, s.ctx.handle), TK_NOT_FOUND);

  // And so do the records the store still holds at its end.
  FreeSpy spy;
  // This watches the record of the 100-byte blob, which is still in the store. The watch must be
  // set before DefaultDbaseFinal, since the handle is null afterwards and the record can no longer
  // be reached.
  spy.Watch(static_cast<DbaseIMRoot *>(s.ctx.handle)->keys, sizeof(DbaseIMKeyRecord), "held");
  DefaultDbaseFinal(&s.ctx.handle);
  EXPECT_EQ(s.ctx.handle, nullptr);
  EXPECT_TRUE(spy.Freed("held"));
  EXPECT_TRUE(spy.dirty().empty());
  // Closing again must do no harm, both with a handle that is already null and with no handle
  // pointer at all.
  DefaultDbaseFinal(&s.ctx.handle);
  DefaultDbaseFinal(nullptr);
}

// An insert that fails at any step leaves the record it would replace.
TEST(Store, FailedInsertsLeaveTheOldRecord) {
  const Identity id = IdentityOf(CertFile("ra"));
  const Bytes oldCert = CertFile("ra"), newCert = CertFile("admin");
  const Bytes keyId = FromHex("0102");
  const Bytes oldKey(64, 0x11), newKey(64, 0x22);
  MiniCA mini;
  // Both CRLs are for the same distribution point and the second is newer, so a successful insert
  // replaces the stored one. Without that relation a failed insert would have no old record to
  // protect.
  const Bytes oldCrl = mini.Crl("idp_uri", "20240101000000Z"),
              newCrl = mini.Crl("idp_uri", "20240201000000Z");
  bool certDone = false, keyDone = false, crlDone = false;
  // Step n makes the nth allocation inside each insert fail. If an insert makes three allocations,
  // steps 1 to 3 break it at each of them in turn and step 4 lets it finish. The loop ends once
  // all three kinds of insert have finished at least once.
  for (int step = 1; step < 400 && !(certDone && keyDone && crlDone); ++step) {
    Store s;
    ASSERT_EQ(InsertAs(s, id, oldCert, 0), 0);
    ASSERT_EQ(InsertPrivateKeyIM(keyId.data(), 2, oldKey.data(), 64, s.ctx.handle), 0);
    ASSERT_EQ(InsertCrl(s, oldCrl), 0);
    // Everything the calls take is made before the allocator starts failing.
    List certList;
    ASSERT_EQ(AddListDataAndFlags(certList.h, newCert.data(),
                                  static_cast<unsigned int>(newCert.size()), 0),
              0);
    Crl crl(newCrl);
    ASSERT_NE(crl.Info(), nullptr);
    int certRc, keyRc, crlRc;
    bool certReached, keyReached, crlReached;
    {
      FailNthMalloc fail(step);
      certRc = InsertCertIM(id.issuer.data(), static_cast<unsigned int>(id.issuer.size()),
                            id.serial.data(), static_cast<unsigned int>(id.serial.size()),
                            id.subject.data(), static_cast<unsigned int>(id.subject.size()),
                            certList.h, s.ctx.handle);
      // A countdown still above zero means that the insert ended before the allocation due to
      // fail, so it ran undisturbed. It is read inside the block, while the failing allocator is
      // still in place.
      certReached = FailNthMalloc::countdown > 0;
    }
    {
      FailNthMalloc fail(step);
      keyRc = InsertPrivateKeyIM(keyId.data(), 2, newKey.data(), 64, s.ctx.handle);
      keyReached = FailNthMalloc::countdown > 0;
    }
    {
      FailNthMalloc fail(step);
      crlRc = InsertCRLEtc(crl.h, 0, &s.ctx, nullptr);
      crlReached = FailNthMalloc::countdown > 0;
    }
    UINT4 flags = 0;
    // The check runs after the failing blocks have closed, because the select needs memory of its
    // own. It accepts exactly two states, the old certificate after an error and the new one after
    // success.
    EXPECT_EQ(SelectAs(s, id, &flags), certRc ? oldCert : newCert) << "step " << step;
    // Success and an undisturbed run must go together. An insert that met a failed allocation and
    // still returned 0 would break this, as would one that failed without cause.
    EXPECT_EQ(certRc == 0, certReached) << "step " << step;
    unsigned char blob[DBASE_KEY_BLOB_MAX];
    unsigned int len = 0;
    ASSERT_EQ(SelectPrivateKeyIM(blob, &len, keyId.data(), 2, s.ctx.handle), 0);
    EXPECT_EQ(Bytes(blob, blob + len), keyRc ? oldKey : newKey) << "step " << step;
    EXPECT_EQ(keyRc == 0, keyReached) << "step " << step;
    // Comparing the whole list rules out a half-finished replacement, such as both CRLs present or
    // neither.
    EXPECT_EQ(AllCrls(s), std::vector<Bytes>{crlRc ? oldCrl : newCrl}) << "step " << step;
    certDone |= certReached;
    keyDone |= keyReached;
    crlDone |= crlReached;
  }
  // If the limit of 400 steps ended the loop, some insert never ran to its end and its later
  // allocations were not tested. This turns that case into a failure.
  EXPECT_TRUE(certDone && keyDone && crlDone);
}

TEST(Store, CrlInForceAtATime) {
  MiniCA mini;
  const Bytes first = mini.Crl("plain", "20240101000000Z", "20240601000000Z");
  const Bytes second = mini.Crl("plain", "20240601000000Z", "20241201000000Z");
  Store s;
  // The later CRL goes in first, so insertion order and date order disagree. A select that took
  // the newest record and not the newest thisUpdate would fail the cases below.
  ASSERT_EQ(InsertCrl(s, second), 0);
  ASSERT_EQ(InsertCrl(s, first), 0);
  const Bytes issuer = CrlIssuer(first);
  const ITEM issuerItem = Item(issuer);
  // The CRL in force is the one with the latest thisUpdate at or before the time asked for.
  // 2024-03-15 gives the first, 2024-06-01 exactly gives the second. The year 2030 still gives the
  // second although its nextUpdate is 2024-12-01, so nextUpdate does not end its selection.
  const struct {
    const char *what;
    const char *time;
    const Bytes *expected;  // null: none in force
  } cases[] = {
      {"before the first", "20231231235959", nullptr},
      {"equal to the first thisUpdate", "20240101000000", &first},
      {"between the two", "20240315000000", &first},
      {"equal to the second thisUpdate", "20240601000000", &second},
      {"after the last", "20300101000000", &second},
  };
  for (const auto &c : cases) {
    Crl crl;
    UINT4 flags = 99;
    int rc = SelectCRLEtcByIT(crl.h, &flags, &issuerItem, Utc(c.time), &s.ctx, nullptr);
    if (!c.expected) {
      EXPECT_EQ(rc, TK_NOT_FOUND) << c.what;
      continue;
    }
    ASSERT_EQ(rc, 0) << c.what;
    ITEM der{};
    ASSERT_EQ(GetCRL_DER(&der, crl.h, nullptr), 0);
    EXPECT_EQ(Bytes_(der), *c.expected) << c.what;
    EXPECT_EQ(flags, 0u) << c.what;
  }
  UINT4 next = 0;
  // On 2024-03-15 the first CRL is in force, so the answer is that CRL's nextUpdate, 2024-06-01.
  // The call after it asks for a time before both CRLs and must find none.
  ASSERT_EQ(SelectCRLNextUpdateByIssuerTimeIM(&next, issuer.data(),
                                              static_cast<unsigned int>(issuer.size()),
                                              Utc("20240315000000"), s.ctx.handle),
            0);
  EXPECT_EQ(next, Utc("20240601000000"));
  EXPECT_EQ(SelectCRLNextUpdateByIssuerTimeIM(&next, issuer.data(),
                                              static_cast<unsigned int>(issuer.size()),
                                              Utc("20200101000000"), s.ctx.handle),
            TK_NOT_FOUND);
  List exact;
  // This select wants a thisUpdate equal to the time given and not merely the latest one before
  // it.
  ASSERT_EQ(SelectCRLByIssuerExactTimeIM(exact.h, issuer.data(),
                                         static_cast<unsigned int>(issuer.size()),
                                         Utc("20240601000000"), s.ctx.handle),
            0);
  EXPECT_EQ(exact.At(0), second);
}

// Only full CRLs answer a select by issuer and time: a partitioned newest
// one hides an older full one; an empty issuingDistributionPoint is full.
TEST(Store, PartitionedAndEmptyDistributionPointCrls) {
  MiniCA mini;
  const Bytes full = mini.Crl("plain", "20240101000000Z");
  const Bytes part = mini.Crl("idp_users", "20240601000000Z");
  Store s;
  ASSERT_EQ(InsertCrl(s, full), 0);
  ASSERT_EQ(InsertCrl(s, part), 0);
  const Bytes issuer = CrlIssuer(full);
  const ITEM issuerItem = Item(issuer);
  Crl a, b;
  // In July the newest CRL is the partitioned one of 2024-06-01. The select must stop there and
  // not fall back to the full CRL of January. In March, before the partitioned one exists, the
  // full CRL is found.
  EXPECT_EQ(SelectCRLEtcByIT(a.h, nullptr, &issuerItem, Utc("20240701000000"), &s.ctx, nullptr),
            TK_NOT_FOUND);
  EXPECT_EQ(SelectCRLEtcByIT(b.h, nullptr, &issuerItem, Utc("20240301000000"), &s.ctx, nullptr), 0);

  // A full CRL of the partitioned one's issuer and thisUpdate replaces it.
  const Bytes replacing = mini.Crl("plain", "20240601000000Z");
  ASSERT_EQ(InsertCrl(s, replacing), 0);
  // The January CRL has another thisUpdate and stays. Only the partitioned one gives way, so the
  // list has two entries and not three.
  EXPECT_EQ(AllCrls(s), (std::vector<Bytes>{replacing, full}));

  TempDir dir;
  // The CRL is written out field by field to get an issuingDistributionPoint whose value, 3000, is
  // a SEQUENCE with nothing in it. Its signature is a single zero byte, so it suits storing and
  // selecting but not a signature check. It has an issuer of its own, which keeps it apart from
  // the CRLs above.
  WriteFile(dir.file("crl.cnf"),
            "asn1 = SEQUENCE:crl\n[crl]\ntbs = SEQUENCE:tbs\nalg = SEQUENCE:alg\n"
            "sig = FORMAT:HEX,BITSTRING:00\n[tbs]\nversion = INTEGER:1\nalg = SEQUENCE:alg\n"
            "issuer = SEQUENCE:issuer\nthis = UTCTIME:240101000000Z\n"
            "next = UTCTIME:250101000000Z\nexts = EXPLICIT:0,SEQUENCE:exts\n"
            "[alg]\noid = OID:sha256WithRSAEncryption\nnull = NULL\n"
            "[issuer]\ncn = SET:cn\n[cn]\nava = SEQUENCE:ava\n"
            "[ava]\nt = OID:commonName\nv = UTF8:Empty IDP CA\n"
            "[exts]\nidp = SEQUENCE:idp\n[idp]\noid = OID:2.5.29.28\ncrit = BOOLEAN:TRUE\n"
            "v = FORMAT:HEX,OCTETSTRING:3000\n");
  Openssl({"asn1parse", "-genconf", dir.file("crl.cnf"), "-noout", "-out", dir.file("crl.der")});
  const Bytes emptyIdp = ReadBytes(dir.file("crl.der"));
  ASSERT_EQ(InsertCrl(s, emptyIdp), 0);
  const Bytes emptyIssuer = CrlIssuer(emptyIdp);
  const ITEM emptyIssuerItem = Item(emptyIssuer);
  Crl c;
  ASSERT_EQ(SelectCRLEtcByIT(c.h, nullptr, &emptyIssuerItem, Utc("20240201000000"), &s.ctx,
                             nullptr),
            0);
  int isFull = 0;
  // The select and IsFullCRL must agree: the CRL just found counts as full, while the partitioned
  // one that was passed over does not.
  ASSERT_EQ(IsFullCRL(&isFull, c.Info()), 0);
  EXPECT_EQ(isFull, 1);
  Crl partCrl(part);
  ASSERT_EQ(IsFullCRL(&isFull, partCrl.Info()), 0);
  EXPECT_EQ(isFull, 0);
}

// The certificate's decoded cRLDistributionPoints, through the toolkit.
struct Points {
  // Filled by the constructor and released by the destructor. Copying is disabled because two
  // copies would free the same points twice.
  CRL_DISTRIBUTION_POINTS cdps{};
  explicit Points(const Bytes &certDer) {
    Cert cert(certDer);
    const ITEM oid = {const_cast<unsigned char *>(CRL_DISTRIBUTION_POINTS_OID),
                      sizeof CRL_DISTRIBUTION_POINTS_OID};
    ExtensionObject ext = nullptr;
    EXPECT_EQ(GetExtensionByType(&ext, cert.h, &oid), 0);
    UINT4 critical = 0;
    EXPECT_EQ(GetCRLDistributionPointsExtension(&cdps, &critical, ext, nullptr), 0);
  }
  ~Points() { FreeCRLDistributionPoints(&cdps); }
  Points(const Points &) = delete;
  Points &operator=(const Points &) = delete;
};

TEST(Store, CrlByDistributionPoint) {
  MiniCA mini;
  const std::string t1 = "20240101000000Z";
  const Bytes uri = mini.Crl("idp_uri", t1), uriB = mini.Crl("idp_uri_b", t1),
              dir = mini.Crl("idp_dir", t1), rel = mini.Crl("idp_rel", t1);
  // typedRc: the typed select checks the pair again with the distribution
  // point matching of the extensions (which also wants as many full names
  // on both sides).
  const struct {
    const char *what;
    const char *certExts;
    std::vector<const Bytes *> stored;
    const Bytes *expected;  // null: no match
    // Which point of the certificate matched, counted from 0, then 1 for a full name or 2 for a
    // relative one, then the form of the name. With only the URI CRL stored, a certificate listing
    // a directory name and then a URI gives {1, 1, GN_URI}. A relative name has no form, so the
    // last value is 0.
    CDPMatch match;
    int typedRc;
  } cases[] = {
      {"full-name URI", "cdp_uri", {&uriB, &uri, &dir}, &uri, {0, 1, GN_URI}, 0},
      {"full-name directoryName", "cdp_dir_uri", {&dir}, &dir, {0, 1, GN_DIRECTORY_NAME}, 0},
      {"URI as the second point", "cdp_dir_uri", {&uri}, &uri, {1, 1, GN_URI}, 0},
      {"first name of the form after an e-mail name", "cdp_mail_dir", {&dir}, &dir,
       {0, 1, GN_DIRECTORY_NAME}, TK_NOT_FOUND},
      {"name relative to the CRL issuer", "cdp_rel", {&rel, &uri}, &rel, {0, 2, 0}, 0},
      {"another URI", "cdp_other", {&uri, &uriB, &dir}, nullptr, {}, TK_NOT_FOUND},
  };
  int serial = 0x60;
  for (const auto &c : cases) {
    Store s;
    for (const Bytes *crl : c.stored) ASSERT_EQ(InsertCrl(s, *crl), 0) << c.what;
    // Each case has a certificate of its own. The counter starts at 0x60 and is passed on as
    // decimal text, so the first serial is given as "96".
    const Bytes certDer = mini.Cert(c.certExts, std::to_string(serial++));
    Points points(certDer);
    const Bytes issuer = CrlIssuer(uri);
    List list;
    CDPMatch match{99, 99, 99};
    // Returns 0 whether or not a point matches, so a miss has to be read from the empty list. The
    // typed select below turns the same miss into TK_NOT_FOUND.
    ASSERT_EQ(s.ctx.SelectCRLByIssuerTimeCDP(list.h, &match, issuer.data(),
                                             static_cast<unsigned int>(issuer.size()),
                                             Utc("20240301000000"), &points.cdps, s.ctx.handle),
              0)
        << c.what;
    const ITEM issuerItem = Item(issuer);
    Crl crl;
    EXPECT_EQ(SelectCRLByITCDP(crl.h, nullptr, &issuerItem, &points.cdps, Utc("20240301000000"),
                               &s.ctx, nullptr),
              c.typedRc)
        << c.what;
    if (!c.expected) {
      EXPECT_EQ(list.Count(), 0u) << c.what;
      // With no match there is nothing in match to compare.
      continue;
    }
    ASSERT_EQ(list.Count(), 1u) << c.what;
    EXPECT_EQ(list.At(0), *c.expected) << c.what;
    EXPECT_EQ(match.index, c.match.index) << c.what;
    EXPECT_EQ(match.nameKind, c.match.nameKind) << c.what;
    EXPECT_EQ(match.generalNameChoice, c.match.generalNameChoice) << c.what;
    // Not in force before its thisUpdate.
    Crl early;
    // The points match as before and only the time is now earlier than the thisUpdate of
    // 2024-01-01, so the time alone must rule the CRL out.
    EXPECT_EQ(SelectCRLByITCDP(early.h, nullptr, &issuerItem, &points.cdps,
                               Utc("20231201000000"), &s.ctx, nullptr),
              TK_NOT_FOUND)
        << c.what;
  }
}

TEST(Store, NewerCrlOfADistributionPointReplacesTheOlder) {
  MiniCA mini;
  const Bytes older = mini.Crl("idp_uri", "20240101000000Z");
  const Bytes newer = mini.Crl("idp_uri", "20240601000000Z");
  const Bytes other = mini.Crl("idp_uri_b", "20240101000000Z");
  Store s;
  ASSERT_EQ(InsertCrl(s, older), 0);
  ASSERT_EQ(InsertCrl(s, other), 0);
  ASSERT_EQ(InsertCrl(s, newer), 0);
  // All three have the same issuer, and other has the same thisUpdate as older. That only older is
  // gone shows that replacement goes by distribution point and not by issuer alone.
  EXPECT_EQ(AllCrls(s), (std::vector<Bytes>{newer, other}));
  // A trusted CRL stays; a newer untrusted one of its point joins it.
  Store t;
  ASSERT_EQ(InsertCrl(t, older, DBASE_FROM_STORE), 0);
  // Unlike an untrusted certificate offered over a trusted one, which is refused, this insert
  // succeeds. The trusted CRL is kept behind the new one.
  ASSERT_EQ(InsertCrl(t, newer), 0);
  EXPECT_EQ(AllCrls(t), (std::vector<Bytes>{newer, older}));
}

TEST(Store, DistributionPointsTheStoreCannotKey) {
  MiniCA mini;
  Store s;
  // A CRL whose issuing distribution point holds two full names.
  EXPECT_EQ(InsertCrl(s, mini.Crl("idp_two", "20240101000000Z")), TK_STORE_CALLBACK);
  // The refusal must come before anything is linked into the store.
  EXPECT_TRUE(AllCrls(s).empty());

  const struct {
    const char *what;
    const char *exts;
    int rc;
    UINT4 kind, form;
    Bytes bytes;
  } cases[] = {
      {"URI", "cdp_uri", 0, 1, GN_URI, ToBytes("http://crl.fixture.test/a.crl")},
      {"relative name", "cdp_rel", 0, 2, 0, {}},
      {"two points", "cdp_dir_uri", TK_NOT_SUPPORTED, 0, 0, {}},
      {"no points", "none", TK_NOT_FOUND, 0, 0, {}},
  };
  int serial = 0x70;
  for (const auto &c : cases) {
    const Bytes der = mini.Cert(c.exts, std::to_string(serial++));
    // Starts empty so that the T_free at the end of the loop has a defined pointer even in the
    // cases where the call fails.
    ITEM bytes{};
    // 9 is none of the expected values, so a field the call left unwritten would show up in the
    // checks after a success.
    UINT4 present = 9, kind = 9, form = 9;
    EXPECT_EQ(GetDistributionPointFromCertAlloc(&bytes, &present, &kind, &form, der.data(),
                                                static_cast<unsigned int>(der.size())),
              c.rc)
        << c.what;
    if (!c.rc) {
      EXPECT_EQ(present, 1u) << c.what;
      EXPECT_EQ(kind, c.kind) << c.what;
      EXPECT_EQ(form, c.form) << c.what;
      // The relative name case gives no expected bytes in the table; only the tag of the returned
      // value is checked for it.
      if (!c.bytes.empty()) {
        EXPECT_EQ(Bytes_(bytes), c.bytes) << c.what;
      } else {
        // The RDN SET { CN=Partition 2 }.
        EXPECT_EQ(Bytes_(bytes)[0], 0x31) << c.what;
      }
    }
    T_free(bytes.data);
  }
}

// Builds a name with one RDN for each pair, in the order given, and the organization first if
// wanted. The caller must free it with X509_NAME_free.
X509_NAME *NameOf(const std::vector<std::pair<int, std::string>> &cns, bool withOrg = false) {
  X509_NAME *n = X509_NAME_new();
  if (withOrg)
    X509_NAME_add_entry_by_txt(n, "O", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char *>("Org"), -1, -1, 0);
  for (const auto &[type, value] : cns) {
    // The string type is set by hand so that the value is encoded as exactly that type. The
    // field's content depends on it, since PrintableString text is folded and UTF8String text is
    // not.
    ASN1_STRING *s = ASN1_STRING_type_new(type);
    ASN1_STRING_set(s, value.data(), static_cast<int>(value.size()));
    X509_NAME_add_entry_by_NID(n, NID_commonName, type, ASN1_STRING_get0_data(s),
                               ASN1_STRING_length(s), -1, 0);
    // X509_NAME_add_entry_by_NID has copied the value, so the string can be freed on each turn.
    ASN1_STRING_free(s);
  }
  return n;
}

TEST(Store, CommonNameField) {
  std::string accented;
  // Cutting the 80 bytes at 64 leaves 32 whole characters, because 64 is a multiple of the two
  // bytes each one takes.
  for (int i = 0; i < 40; i++) accented += "\xC3\xA9";  // 40 characters, 80 bytes
  const struct {
    const char *what;
    std::vector<std::pair<int, std::string>> cns;
    std::string expected;
  } cases[] = {
      {"PrintableString folded", {{V_ASN1_PRINTABLESTRING, "abc"}}, "ABC"},
      {"UTF8String keeps its case", {{V_ASN1_UTF8STRING, "abc"}}, "abc"},
      {"the last commonName", {{V_ASN1_PRINTABLESTRING, "first"}, {V_ASN1_UTF8STRING, "second"}},
       "second"},
      {"cut to 64 bytes", {{V_ASN1_UTF8STRING, accented}}, accented.substr(0, 64)},
      {"no commonName", {}, ""},
  };
  for (const auto &c : cases) {
    // The organization is added in every case, so the name is never empty, and the case without a
    // commonName shows that no other attribute is taken in its place.
    X509_NAME *n = NameOf(c.cns, true);
    const Bytes der = NameDer(n);
    X509_NAME_free(n);
    unsigned char field[DB_COMMON_NAME_LEN];
    ASSERT_EQ(DbCommonName(field, der.data(), static_cast<unsigned int>(der.size())), 0) << c.what;
    Bytes expected(c.expected.begin(), c.expected.end());
    // The field has a fixed width and the rest is zero. For "abc" as a PrintableString it holds A,
    // B, C and then zeros, and the comparison covers the padding too.
    expected.resize(DB_COMMON_NAME_LEN, 0);
    EXPECT_EQ(Bytes(field, field + DB_COMMON_NAME_LEN), expected) << c.what;
  }

  // Look-up by the folded text.
  Store s;
  X509_NAME *n = NameOf({{V_ASN1_PRINTABLESTRING, "abc"}});
  Identity id = IdentityOf(CertFile("ee-valid"));
  // Only the subject is replaced. The issuer and serial remain those of ee-valid, so the digest
  // expected below can be computed from them.
  id.subject = NameDer(n);
  X509_NAME_free(n);
  ASSERT_EQ(InsertAs(s, id, CertFile("ee-valid"), 0), 0);
  unsigned char *digests = nullptr;
  unsigned int count = 0;
  // Stored from "abc" as "ABC" and looked up as "aBc": the search text has to be folded as well
  // for the two to meet.
  const std::string text = "aBc";
  ASSERT_EQ(GetISDigestsBySmartNameAlloc(&digests, &count,
                                         reinterpret_cast<const unsigned char *>(text.data()),
                                         static_cast<unsigned int>(text.size()), s.ctx.handle),
            0);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(Bytes(digests, digests + 16), Md5(id.issuer, id.serial));
  Name name;
  // Goes back from the digest to the subject name of the record. It reads the buffer returned by
  // the search, which must therefore be freed only afterwards.
  ASSERT_EQ(SetNameByISDigest(name.get(), digests, s.ctx.handle), 0);
  EXPECT_EQ(name.Der(), id.subject);
  T_free(digests);
  const unsigned char unknown[16] = {};
  EXPECT_EQ(SetNameByISDigest(name.get(), unknown, s.ctx.handle), TK_NOT_FOUND);
}

TEST(Store, CrlsByNumberAndByIssuerSerialIdentity) {
  MiniCA mini;
  const Bytes crl = mini.Crl("plain", "20240101000000Z");  // CRL number 01
  const Bytes issuer = CrlIssuer(crl);
  const ITEM issuerItem = Item(issuer), derItem = Item(crl);
  const Bytes serial = FromHex("1003");
  const ITEM serialItem = Item(serial);
  Store s;
  V3DbaseTable v3{};
  // InitV3DbaseContext sets the handle to null, as checked below. It is saved here and put back so
  // that the context uses the store already opened.
  void *handle = s.ctx.handle;
  InitV3DbaseContext(&s.ctx, &v3);
  EXPECT_EQ(s.ctx.handle, nullptr);
  s.ctx.handle = handle;
  ASSERT_EQ(InsertV2CRL(&issuerItem, Utc("20240101000000"), &derItem, 1, &issuerItem, &serialItem,
                        1, s.ctx.handle),
            0);
  Crl bySerial;
  ASSERT_EQ(SelectCRLByIssuerSerialTime(bySerial.h, nullptr, &issuerItem, Utc("20240301000000"),
                                        &serialItem, &s.ctx, nullptr),
            0);
  const Bytes otherSerial = FromHex("1004");
  // Same issuer and same time as the successful select, with 1004 in place of 1003, so only the
  // serial can cause the miss.
  const ITEM otherItem = Item(otherSerial);
  Crl none;
  EXPECT_EQ(SelectCRLByIssuerSerialTime(none.h, nullptr, &issuerItem, Utc("20240301000000"),
                                        &otherItem, &s.ctx, nullptr),
            TK_NOT_FOUND);
  Crl byNumber, wrongNumber;
  ASSERT_EQ(SelectCRLEtcByICRLNumber(byNumber.h, nullptr, &issuerItem, 1, &s.ctx, nullptr), 0);
  // The issuer matches and only the number differs, 2 where 1 was found.
  EXPECT_EQ(SelectCRLEtcByICRLNumber(wrongNumber.h, nullptr, &issuerItem, 2, &s.ctx, nullptr),
            TK_NOT_FOUND);
  Store plain;
  Crl noTable;
  // This store never went through InitV3DbaseContext. The select must report the absent table with
  // a code of its own, so that a caller can tell it from a CRL that was not found.
  EXPECT_EQ(SelectCRLByIssuerSerialTime(noTable.h, nullptr, &issuerItem, 0, &serialItem,
                                        &plain.ctx, nullptr),
            TK_NO_V3_TABLE);
}

}  // namespace
}  // namespace thkq::test
