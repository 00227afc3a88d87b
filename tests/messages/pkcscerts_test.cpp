// Certificates-only messages: those `openssl crl2pkcs7` makes (one and many
// certificates, with a CRL) read and stored after their checks; ours (with
// the chains, a certificate alone, a list, indefinite lengths, the Netscape
// sequence, a CRL) read by `openssl pkcs7 -print_certs` and by us.
#include <algorithm>

#include "tests/messages/certsonly.h"

namespace thkq::test {
namespace {

// The caller owns the result and must hand it to DestroyCertObject. The expectations do not stop
// the function, so after a failure it still returns whatever c holds.
CertObject Object(const Bytes &der) {
  CertObject c = nullptr;
  EXPECT_EQ(CreateCertObject(&c), 0);
  ITEM i = {const_cast<unsigned char *>(der.data()), static_cast<unsigned int>(der.size())};
  EXPECT_EQ(SetCertBER(c, &i, nullptr), 0);
  return c;
}

// The subjects `openssl pkcs7 -print_certs` lists, and its CRL issuers.
std::vector<std::string> PrintCerts(const Bytes &message) {
  TempDir dir;
  // The command line reads files, so the message goes through a temporary directory that lasts as
  // long as this call.
  WriteBytes(dir.file("m.der"), message);
  const std::string text =
      Openssl({"pkcs7", "-inform", "DER", "-in", dir.file("m.der"), "-print_certs", "-noout"});
  std::vector<std::string> lines;
  std::size_t at = 0;
  // Each match is cut at the end of its line, with the "subject=" kept so that it can be compared
  // with SubjectLine. Stepping one character on keeps the next search from finding the same match
  // again.
  while ((at = text.find("subject=", at)) != std::string::npos) {
    lines.push_back(text.substr(at, text.find('\n', at) - at));
    ++at;
  }
  return lines;
}

std::string SubjectLine(const std::string &name) {
  std::string s = Openssl({"x509", "-in", Cert(name), "-noout", "-subject"});
  // The newline is removed because the lines PrintCerts cuts out have none.
  s.erase(std::remove(s.begin(), s.end(), '\n'), s.end());
  return s;
}

TEST(CertsOnly, OpensslMessagesStoredAfterChecks) {
  Store store;
  YouSet you;
  // Checked before the message is read, so that finding the certificate afterwards proves that
  // reading it put it there.
  EXPECT_FALSE(Stored(store, Fixture("admin")));
  ASSERT_EQ(ReadBack(Crl2Pkcs7({"admin"}), you.h, store), 0);
  UINT4 flags = 0;
  EXPECT_TRUE(Stored(store, Fixture("admin"), &flags));
  // The entry must not carry the flag that configured certificates have: arriving in a message
  // does not make it trusted.
  EXPECT_EQ(flags & DBASE_FROM_STORE, 0u);

  ASSERT_EQ(ReadBack(Crl2Pkcs7({"ra", "ee-valid"}), you.h, store), 0);
  EXPECT_TRUE(Stored(store, Fixture("ra")));
  EXPECT_TRUE(Stored(store, Fixture("ee-valid")));
  // Whatever the receiver puts in the you set while checking must be gone again when it returns.
  EXPECT_EQ(MemberCount(you.h), 0u);
}

TEST(CertsOnly, CrlReadBack) {
  Store store;
  YouSet you;
  // The root's CRL is configured, so that the CA's own status is known.
  Crl root(FixturePath("root.crl.pem"));
  EXPECT_EQ(InsertCRLEtc(root.h, DBASE_FROM_STORE, &store.ctx, nullptr), 0);
  ASSERT_EQ(ReadBack(Crl2Pkcs7({"admin"}, FixturePath("current.crl.pem")), you.h, store), 0);
  CRLObject crl = nullptr;
  ASSERT_EQ(CreateCRLObject(&crl), 0);
  // The CRL is looked up by its issuer, which is the subject name of the CA that signed it. The
  // ITEM points into ca, so ca has to stay in scope for the select call.
  const Bytes ca = SubjectOf(Fixture("ca"));
  ITEM issuer = {const_cast<unsigned char *>(ca.data()), static_cast<unsigned int>(ca.size())};
  UINT4 flags = 0;
  EXPECT_EQ(SelectCRLEtcByIT(crl, &flags, &issuer, T_time(nullptr), &store.ctx, nullptr), 0);
  DestroyCRLObject(&crl);
}

// A hierarchy the you set does not trust: its self-signed root is stored
// without trust and verifies nothing for the certificates under it.
TEST(CertsOnly, UntrustedHierarchyNotStored) {
  Store store;
  YouSet you;
  // Reading succeeds although two of the three certificates are dropped. A zero status therefore
  // says that the message was read, not that its contents were stored; the store must be asked.
  ASSERT_EQ(ReadBack(Crl2Pkcs7({"proot", "pca", "pra"}), you.h, store), 0);
  UINT4 flags = 0;
  EXPECT_TRUE(Stored(store, Fixture("proot"), &flags));
  EXPECT_EQ(flags & DBASE_FROM_STORE, 0u);
  EXPECT_FALSE(Stored(store, Fixture("pca")));
  EXPECT_FALSE(Stored(store, Fixture("pra")));
  // Trusted reception stores them all, still without trust.
  ASSERT_EQ(ReadBack(Crl2Pkcs7({"proot", "pca", "pra"}), you.h, store, true), 0);
  for (const char *n : {"pca", "pra"}) {
    EXPECT_TRUE(Stored(store, Fixture(n), &flags)) << n;
    EXPECT_EQ(flags & DBASE_FROM_STORE, 0u) << n;
  }
}

TEST(CertsOnly, OursCarryTheChain) {
  Store store;
  YouSet you;
  CertObject admin = Object(Fixture("admin"));
  // The same certificate is written both ways, so that the two forms can be held to the same list
  // of subjects.
  MemStream out, indefinite;
  ASSERT_EQ(PreparePKCSCertsMessage(&out.io, admin, you.h, &store.ctx, nullptr, nullptr), 0);
  ASSERT_EQ(PrepareIndefiniteLenPKCSCertsMessage(&indefinite.io, admin, you.h, &store.ctx,
                                                 nullptr, nullptr),
            0);
  DestroyCertObject(&admin);
  EXPECT_EQ(MemberCount(you.h), 0u);
  // The order counts here: the certificate itself, then its issuer, then the root, as the vectors
  // are compared element by element.
  const std::vector<std::string> chain = {SubjectLine("admin"), SubjectLine("ca"),
                                          SubjectLine("root")};
  EXPECT_EQ(PrintCerts(out.Data()), chain);
  EXPECT_EQ(PrintCerts(indefinite.Data()), chain);
  // The byte after the outer tag is the length, and 0x80 there marks an indefinite length.
  EXPECT_EQ(indefinite.Data()[1], 0x80);

  // The first store was used to build the chain; a new one shows that the certificate came out of
  // the message.
  Store fresh;
  ASSERT_EQ(ReadBack(indefinite.Data(), you.h, fresh), 0);
  EXPECT_TRUE(Stored(fresh, Fixture("admin")));
}

TEST(CertsOnly, CertificateWithoutChainCarriedAlone) {
  Store store;
  YouSet you;
  // Records the warnings given during preparation. A chain that cannot be found is reported there
  // and does not fail the call, so the message holds just the one certificate.
  Warnings w;
  CertObject pra = Object(Fixture("pra"));
  MemStream out;
  ASSERT_EQ(PreparePKCSCertsMessage(&out.io, pra, you.h, &store.ctx, &w.ctx, nullptr), 0);
  DestroyCertObject(&pra);
  EXPECT_EQ(PrintCerts(out.Data()), std::vector<std::string>{SubjectLine("pra")});
  EXPECT_NE(std::find(w.seen.begin(), w.seen.end(), "selecting issuer chain for certificate"),
            w.seen.end());
}

TEST(CertsOnly, ListOfCertificates) {
  Store store;
  YouSet you;
  CertListObject list = nullptr;
  ASSERT_EQ(CreateCertListObject(&list), 0);
  // An empty list is refused, so this is tried before anything is added.
  MemStream empty;
  EXPECT_EQ(PreparePKCSCertsListMessage(&empty.io, list, you.h, &store.ctx, nullptr, nullptr),
            TK_NOT_CERT_OBJECT);
  for (const char *n : {"admin", "ra"}) {
    const Bytes der = Fixture(n);
    ITEM i = {const_cast<unsigned char *>(der.data()), static_cast<unsigned int>(der.size())};
    ASSERT_EQ(AddCertListCertBER(nullptr, list, &i, 0, nullptr), 0);
  }
  MemStream out;
  ASSERT_EQ(PreparePKCSCertsListMessage(&out.io, list, you.h, &store.ctx, nullptr, nullptr), 0);
  DestroyCertListObject(&list);
  std::vector<std::string> got = PrintCerts(out.Data());
  // Only the set of certificates is tested, not their order. The issuers ca and root serve both
  // certificates but are expected once each, so there are four lines; a repeated issuer would make
  // the comparison fail.
  std::sort(got.begin(), got.end());
  std::vector<std::string> want = {SubjectLine("admin"), SubjectLine("ra"), SubjectLine("ca"),
                                   SubjectLine("root")};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
}

TEST(CertsOnly, NetscapeSequenceReadThroughTheFallback) {
  Store store;
  YouSet you;
  CertObject admin = Object(Fixture("admin"));
  MemStream out;
  ASSERT_EQ(PreparePKCS_NSCertSeqMessage(&out.io, admin, you.h, &store.ctx, nullptr, nullptr), 0);
  DestroyCertObject(&admin);
  TempDir dir;
  WriteBytes(dir.file("ns.der"), out.Data());
  // asn1parse prints the registered name of the outer object identifier, which shows that this is
  // really the Netscape form and not a signedData that the ordinary reader would accept.
  EXPECT_NE(Openssl({"asn1parse", "-inform", "DER", "-in", dir.file("ns.der")})
                .find("Netscape Certificate Sequence"),
            std::string::npos);
  Store fresh;
  ASSERT_EQ(ReadBack(out.Data(), you.h, fresh), 0);
  EXPECT_TRUE(Stored(fresh, Fixture("admin")));
}

// Only a Netscape sequence (the PKCS#7 reader's 462) is read again as one;
// any other failure is the answer the PKCS#7 reader gave, nothing stored.
TEST(CertsOnly, OtherFailuresAreNotReadAgain) {
  Bytes version5 = Crl2Pkcs7({"admin"});
  // 02 01 01 is an INTEGER of value 1. The signedData version comes ahead of the certificates, so
  // the first match is that field, and writing 5 over its last byte changes the version without
  // touching any length.
  const Bytes one = {0x02, 0x01, 0x01};
  const auto at = std::search(version5.begin(), version5.end(), one.begin(), one.end());
  ASSERT_NE(at, version5.end());
  at[2] = 5;
  // Encrypted to the administrator, while the you set it is read with is empty, so no recipient in
  // it can be opened.
  const Bytes envelope = OpensslMessage(
      {"cms", "-encrypt", "-binary", "-aes128", "-outform", "DER", "-recip", Cert("admin")},
      Bytes(100, 7));
  struct Case {
    const char *name;
    Bytes message;
    int want;
  } cases[] = {
      {"signedData of version 5", version5, TK_BAD_ENCODING},
      {"envelope for no own identity", envelope, TK_NO_OWN_RECIPIENT},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own store, so a certificate kept by one failure could not hide in the
    // next.
    Store store;
    YouSet you;
    EXPECT_EQ(ReadBack(c.message, you.h, store), c.want);
    EXPECT_FALSE(Stored(store, Fixture("admin")));
  }
}

TEST(CertsOnly, CrlMessage) {
  Store store;
  YouSet you;
  Crl crl(FixturePath("current.crl.pem"));
  MemStream wrong, out;
  // Version 2 is refused and version 1 accepted with the same CRL, so the version alone decides.
  EXPECT_EQ(PreparePKCS_CRLMessage(&wrong.io, 2, crl.h, nullptr), TK_VERSION_MISMATCH);
  ASSERT_EQ(PreparePKCS_CRLMessage(&out.io, 1, crl.h, nullptr), 0);
  TempDir dir;
  WriteBytes(dir.file("crl.der"), out.Data());
  // The command prints a CRL's issuer too, so the CA's name in the output shows that the CRL is
  // inside, although the message has no certificates.
  EXPECT_NE(Openssl({"pkcs7", "-inform", "DER", "-in", dir.file("crl.der"), "-print_certs",
                     "-noout"})
                .find("Fixture CA"),
            std::string::npos);
  EXPECT_EQ(ReadBack(out.Data(), you.h, store), 0);
}

TEST(CertsOnly, ReceiversCheckTheirArguments) {
  Store store;
  YouSet you;
  const Bytes message = Crl2Pkcs7({"admin"});
  // One stream serves all the calls. Those with a null argument are turned away for that argument;
  // the last has a complete set and so gets as far as looking at the content.
  MemStream in(message);
  EXPECT_EQ(ReceivePKCSCertsAndCRLs(&in.io, nullptr, &store.ctx, nullptr, nullptr),
            TK_NOT_YOU_SET);
  EXPECT_EQ(ReceivePKCSCertsAndCRLs(nullptr, you.h, &store.ctx, nullptr, nullptr),
            TK_OUTPUT_STREAM);
  EXPECT_EQ(ReceivePKCSCertsAndCRLs(&in.io, you.h, nullptr, nullptr, nullptr),
            TK_STORE_CALLBACK);
  EXPECT_EQ(ReceiveAllPKCSCerts(&in.io, nullptr, &store.ctx, nullptr, nullptr), TK_NOT_YOU_SET);
  EXPECT_EQ(ReceivePKCSNSCertsSeq(you.h, &in.io, nullptr, nullptr, nullptr), TK_STORE_CALLBACK);
  EXPECT_FALSE(Stored(store, Fixture("admin")));
  // A signedData is not a Netscape sequence.
  EXPECT_EQ(ReceivePKCSNSCertsSeq(you.h, &in.io, &store.ctx, nullptr, nullptr),
            TK_NOT_SIGNED_DATA);
}

}  // namespace
}  // namespace thkq::test
