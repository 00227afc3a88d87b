// Attribute-certificate names: entries read from names that `openssl
// asn1parse -genconf` wrote, entries added and deleted, unknown entry
// types, and the recoding between the version-1 and version-2 layouts.
#include <gtest/gtest.h>

#include <openssl/objects.h>

#include "tests/support/failmalloc.h"
#include "common/tmem.h"
#include "tests/trust/trusthelp.h"

namespace thkq::test {
namespace {

// The members of a certificate's AttributeCertificateInfo, by libcrypto.
std::vector<Bytes> InfoMembers(const char *file) { return Children(Children(Genconf(file))[0]); }

// The contents octets of an OID by libcrypto.
Bytes OidContents(const char *dotted) {
  // The 1 makes OBJ_txt2obj take the text as dotted numbers, not as a name to look up. The octets
  // are copied into out before the free because OBJ_get0_data points into the object. Tag and
  // length are not part of them, which is the form the entry's OID is compared in.
  ASN1_OBJECT *o = OBJ_txt2obj(dotted, 1);
  Bytes out(OBJ_get0_data(o), OBJ_get0_data(o) + OBJ_length(o));
  ASN1_OBJECT_free(o);
  return out;
}

// Hands the status back instead of asserting, so a caller can stop at once when the setup of a
// name fails.
int SetName(AcName &n, const Bytes &der) {
  return SetACNameDER(n.h, der.data(), static_cast<unsigned int>(der.size()), nullptr);
}

TEST(AcName, ReadsIssuerSerialOfHolder) {
  // Member 0 of a version-2 info is the version, so the holder is member 1 and the issuer member
  // 2.
  const Bytes holder = InfoMembers("v2-basecert")[1];
  AcName name(AC_NAME_HOLDER);
  ASSERT_EQ(SetName(name, holder), 0);
  void *value = nullptr;
  ASSERT_EQ(GetACNameByType(&value, AC_ENTRY_ISSUER_SERIAL, name.h, nullptr), 0);
  const auto *is = static_cast<AC_ISSUER_SERIAL *>(value);
  // The serial is compared as bare contents octets, 10 03, without the INTEGER tag and length.
  EXPECT_EQ(Bytes_(is->serial), FromHex("1003"));
  ASSERT_EQ(is->issuerCount, 1u);
  ASSERT_EQ(is->issuer[0].choice, static_cast<UINT4>(GN_DIRECTORY_NAME));
  // The directory name is the [4] element's contents.
  const Bytes base = Children(holder)[0];
  // base is the entry's issuer and serial; its first child is the list of general names. A
  // directory name is a CHOICE and therefore tagged explicitly, so stripping the [4] leaves a
  // complete Name.
  const Bytes names = Children(base)[0];
  Name expected(ContentsOf(Children(names)[0]));
  Name got;
  unsigned char *der = nullptr;
  unsigned int len = 0;
  ASSERT_EQ(GetNameDER(&der, &len, is->issuer[0].directoryName, nullptr), 0);
  EXPECT_EQ(Bytes(der, der + len), expected.Der());
  // A known entry type that this holder lacks gives TK_NOT_FOUND. The last check shows that
  // reading entries leaves the encoding as it was.
  EXPECT_EQ(GetACNameByType(&value, AC_ENTRY_GENERAL_NAMES, name.h, nullptr), TK_NOT_FOUND);
  EXPECT_EQ(name.Der(), holder);
}

TEST(AcName, ReadsObjectDigestInfoOfBothKinds) {
  const std::vector<Bytes> members = InfoMembers("v2-digest");
  AcName holder(AC_NAME_HOLDER), issuer(AC_NAME_ISSUER);
  ASSERT_EQ(SetName(holder, members[1]), 0);
  ASSERT_EQ(SetName(issuer, members[2]), 0);
  void *value = nullptr;
  ASSERT_EQ(GetACNameByType(&value, AC_ENTRY_OBJECT_DIGEST, holder.h, nullptr), 0);
  const auto *key = static_cast<AC_OBJECT_DIGEST_INFO *>(value);
  EXPECT_EQ(key->digestedObjectType, 1);
  EXPECT_EQ(key->digestAlgorithm, DIGEST_SHA256);
  EXPECT_EQ(Bytes_(key->objectDigest),
            FromHex("0F1E2D3C4B5A69788796A5B4C3D2E1F00F1E2D3C4B5A69788796A5B4C3D2E1F0"));
  ASSERT_EQ(GetACNameByType(&value, AC_ENTRY_OBJECT_DIGEST, issuer.h, nullptr), 0);
  const auto *other = static_cast<AC_OBJECT_DIGEST_INFO *>(value);
  // The value 3 comes with an otherObjectTypeID, which is read below as contents octets.
  EXPECT_EQ(other->digestedObjectType, 3);
  EXPECT_EQ(other->digestAlgorithm, DIGEST_SHA1);
  EXPECT_EQ(Bytes_(other->otherObjectTypeID), OidContents("1.2.840.113549.1.9.22.1"));
  // The issuer has an issuerName beside the digest, hence two entries.
  EXPECT_EQ(issuer.Count(), 2u);
}

TEST(AcName, IssuerGivesItsFirstDirectoryName) {
  // issuerName: a URI, then two directory names.
  const Bytes v2form = InfoMembers("v2-entity")[2];
  // The outer Children call opens the list inside the v2Form's first element. The size check
  // guards the use of names[1] further down.
  const std::vector<Bytes> names = Children(Children(v2form)[0]);
  ASSERT_EQ(names.size(), 3u);
  AcName issuer(AC_NAME_ISSUER);
  ASSERT_EQ(SetName(issuer, v2form), 0);
  ITEM dn{};
  ASSERT_EQ(GetACIssuerDNDER(&dn, issuer.h, nullptr), 0);
  // names[0] is the URI and names[2] the second directory name, so a match with names[1] shows
  // that other kinds of name are skipped and the search stops at the first hit.
  EXPECT_EQ(Bytes_(dn), ContentsOf(names[1]));

  AcName holder(AC_NAME_HOLDER);
  ASSERT_EQ(SetName(holder, InfoMembers("v2-entity")[1]), 0);
  NameObject none = nullptr;
  // The kind of the name object counts here: a holder is refused as the wrong object, while an
  // issuer without names, below, is the right object with nothing to find.
  EXPECT_EQ(GetDirectoryNameInACIssuer(&none, holder.h, nullptr), TK_BAD_NAME_OBJECT);
  AcName digestOnly(AC_NAME_ISSUER);
  AC_OBJECT_DIGEST_INFO odi{1, {}, DIGEST_SHA1, {}};
  // 20 octets is the length of a SHA-1 digest, matching the algorithm in the entry.
  Bytes digest(20, 0x5A);
  odi.objectDigest = Item(digest);
  ASSERT_EQ(AddACName(digestOnly.h, &odi, AC_ENTRY_OBJECT_DIGEST, nullptr), 0);
  EXPECT_EQ(GetDirectoryNameInACIssuer(&none, digestOnly.h, nullptr), TK_NOT_FOUND);
}

TEST(AcName, EntriesAddedAreEncodedAndASecondOfATypeIsRefused) {
  AcName source(AC_NAME_ISSUER);
  ASSERT_EQ(SetName(source, InfoMembers("v2-entity")[2]), 0);
  void *value = nullptr;
  ASSERT_EQ(GetACNameByType(&value, AC_ENTRY_GENERAL_NAMES, source.h, nullptr), 0);
  // This copies the struct itself and nothing it may point to, so source has to outlive the uses
  // of names.
  const AC_GENERAL_NAMES names = *static_cast<AC_GENERAL_NAMES *>(value);

  AcName built(AC_NAME_ISSUER);
  ASSERT_EQ(AddACName(built.h, &names, AC_ENTRY_GENERAL_NAMES, nullptr), 0);
  // An entry added by hand must encode octet for octet like the same entry decoded from a
  // certificate.
  EXPECT_EQ(built.Der(), source.Der());
  // The count and encoding checked after this refusal show that the first entry is neither
  // replaced nor doubled.
  EXPECT_EQ(AddACName(built.h, &names, AC_ENTRY_GENERAL_NAMES, nullptr), TK_BAD_NAME_OBJECT);
  EXPECT_EQ(built.Count(), 1u);
  EXPECT_EQ(built.Der(), source.Der());
}

TEST(AcName, UnknownEntryTypesAreRefusedBeforeAnythingChanges) {
  AcName name(AC_NAME_HOLDER);
  const Bytes holder = InfoMembers("v2-basecert")[1];
  ASSERT_EQ(SetName(name, holder), 0);
  AC_GENERAL_NAMES empty{};
  for (int type : {0, 4, -1, 1000}) {
    // The name already holds one entry, so a change made before the type was refused would show in
    // the count or in the encoding.
    EXPECT_EQ(AddACName(name.h, &empty, type, nullptr), TK_BAD_ARGUMENT) << type;
    EXPECT_EQ(name.Count(), 1u) << type;
    EXPECT_EQ(name.Der(), holder) << type;
  }
  EXPECT_EQ(AddACName(name.h, nullptr, AC_ENTRY_GENERAL_NAMES, nullptr), TK_BAD_ARGUMENT);
  // A null name object has its own code, TK_BAD_NAME_OBJECT; a null or empty value gives
  // TK_BAD_ARGUMENT even when the type is known.
  EXPECT_EQ(AddACName(nullptr, &empty, AC_ENTRY_GENERAL_NAMES, nullptr), TK_BAD_NAME_OBJECT);
  EXPECT_EQ(AddACName(name.h, &empty, AC_ENTRY_GENERAL_NAMES, nullptr), TK_BAD_ARGUMENT);
  ACNameObject none = nullptr;
  EXPECT_EQ(CreateACNameObject(&none, 3), TK_BAD_ARGUMENT);
}

TEST(AcName, IssuerSerialWithIssuerUIDIsRefused) {
  AcName source(AC_NAME_HOLDER);
  ASSERT_EQ(SetName(source, InfoMembers("v2-basecert")[1]), 0);
  void *value = nullptr;
  ASSERT_EQ(GetACNameByType(&value, AC_ENTRY_ISSUER_SERIAL, source.h, nullptr), 0);
  // Starting from a decoded entry keeps every other field valid, so the refusal can come from the
  // added issuerUID alone.
  AC_ISSUER_SERIAL withUid = *static_cast<AC_ISSUER_SERIAL *>(value);
  Bytes uid = FromHex("00FF");
  withUid.issuerUID = Item(uid);
  AcName name(AC_NAME_HOLDER);
  EXPECT_EQ(AddACName(name.h, &withUid, AC_ENTRY_ISSUER_SERIAL, nullptr), TK_AC_ISSUER_UID);
  EXPECT_EQ(name.Count(), 0u);
}

TEST(AcName, DeletingAnEntryEncodesTheRest) {
  const Bytes v2form = InfoMembers("v2-digest")[2];
  AcName issuer(AC_NAME_ISSUER);
  ASSERT_EQ(SetName(issuer, v2form), 0);
  ASSERT_EQ(DeleteACNameByType(AC_ENTRY_OBJECT_DIGEST, issuer.h, nullptr), 0);
  // [0] { issuerName } with the original issuerName.
  const Bytes names = Children(v2form)[0];
  // The expected encoding is built by hand with a one-octet length, which DER allows up to 127.
  // For example, 60 octets of names give A0 3C and then the names.
  ASSERT_LT(names.size(), 128u);
  Bytes expected = {0xA0, static_cast<std::uint8_t>(names.size())};
  expected.insert(expected.end(), names.begin(), names.end());
  EXPECT_EQ(issuer.Der(), expected);
  EXPECT_EQ(DeleteACNameByType(AC_ENTRY_OBJECT_DIGEST, issuer.h, nullptr), TK_NOT_FOUND);
  // One entry is left at this point, so index 5 lies past the end.
  EXPECT_EQ(DeleteACNameByIndex(5, issuer.h, nullptr), TK_NOT_FOUND);
  ASSERT_EQ(DeleteACNameByIndex(0, issuer.h, nullptr), 0);
  unsigned char *der = nullptr;
  unsigned int len = 0;
  // Deleting the last entry is allowed, but the empty name that remains cannot be encoded.
  EXPECT_EQ(GetACNameDER(&der, &len, issuer.h, nullptr), TK_BAD_NAME_OBJECT);
}

// v1 subject <-> v2 holder: the v1 subject is [n] EXPLICIT SEQUENCE { c },
// the v2 holder SEQUENCE { [n] IMPLICIT c }.
TEST(AcName, RecodesBetweenVersions) {
  for (const char *file : {"v1-subject", "v1-basecert"}) {
    // A version-1 info leaves out its version, which is the default, so the subject is member 0
    // here.
    const Bytes subject = InfoMembers(file)[0];
    // The recoder is told by number which form the subject has: 1 for the tag A0, 2 for the other.
    const int form = subject[0] == 0xA0 ? 1 : 2;
    ITEM v2{};
    const ITEM in = Item(subject);
    ASSERT_EQ(RecodeV1ToV2ACSubjectNameDERAlloc(&v2, &in, form), 0) << file;
    const Bytes holder = Bytes_(v2);
    T_free(v2.data);
    ASSERT_EQ(Children(holder).size(), 1u) << file;
    EXPECT_EQ(Children(holder)[0][0], subject[0]) << file;
    // Two layers come off the subject, the explicit tag and the SEQUENCE, but one off the holder's
    // element. With five octets of c, A0 07 30 05 c becomes 30 07 A0 05 c.
    EXPECT_EQ(ContentsOf(Children(holder)[0]), ContentsOf(ContentsOf(subject))) << file;
    ITEM v1{};
    const ITEM back = Item(holder);
    ASSERT_EQ(RecodeV2ToV1ACSubjectNameDERAlloc(&v1, &back), 0) << file;
    EXPECT_EQ(Bytes_(v1), subject) << file;
    T_free(v1.data);
    ITEM wrong{};
    // The input is valid; it is the form number 3 that has no counterpart.
    EXPECT_EQ(RecodeV1ToV2ACSubjectNameDERAlloc(&wrong, &in, 3), TK_AC_NO_OTHER_VERSION);
  }
  // A holder with both a baseCertificateID and an entityName, and one with
  // an objectDigestInfo, have no version-1 form; nor has a v2Form issuer
  // that is more than issuerName.
  AcName both(AC_NAME_HOLDER);
  ASSERT_EQ(SetName(both, InfoMembers("v2-basecert")[1]), 0);
  AcName names(AC_NAME_ISSUER);
  ASSERT_EQ(SetName(names, InfoMembers("v2-basecert")[2]), 0);
  void *value = nullptr;
  ASSERT_EQ(GetACNameByType(&value, AC_ENTRY_GENERAL_NAMES, names.h, nullptr), 0);
  // The issuer's general names serve as the holder's entityName, since both kinds of name object
  // use the same entry type. value is read from names, which therefore stays alive during the
  // call.
  ASSERT_EQ(AddACName(both.h, value, AC_ENTRY_GENERAL_NAMES, nullptr), 0);
  const Bytes bothDer = both.Der();
  const Bytes digestHolder = InfoMembers("v2-digest")[1];
  const Bytes digestIssuer = InfoMembers("v2-digest")[2];
  ITEM out{};
  ITEM i1 = Item(bothDer), i2 = Item(digestHolder), i3 = Item(digestIssuer);
  EXPECT_EQ(RecodeV2ToV1ACSubjectNameDERAlloc(&out, &i1), TK_AC_NO_OTHER_VERSION);
  EXPECT_EQ(RecodeV2ToV1ACSubjectNameDERAlloc(&out, &i2), TK_AC_NO_OTHER_VERSION);
  EXPECT_EQ(RecodeV2ToV1ACIssuerNameDERAlloc(&out, &i3), TK_AC_NO_OTHER_VERSION);
  const Bytes plainIssuer = InfoMembers("v2-entity")[2];
  ITEM i4 = Item(plainIssuer);
  ASSERT_EQ(RecodeV2ToV1ACIssuerNameDERAlloc(&out, &i4), 0);
  // The version-1 issuer is the bare list of names, so recoding drops the [0] wrapper and keeps
  // its first child.
  EXPECT_EQ(Bytes_(out), Children(plainIssuer)[0]);
  T_free(out.data);
}

TEST(AcName, BerIsRecodedToDer) {
  // The entity-name holder with indefinite lengths outside and inside.
  const Bytes der = InfoMembers("v2-entity")[1];
  const Bytes inner = Children(der)[0];  // [1] { names }
  // 80 in the length place means indefinite length, once for the SEQUENCE and once for the [1]
  // inside it.
  Bytes ber = {0x30, 0x80, 0xA1, 0x80};
  const Bytes contents = ContentsOf(inner);
  ber.insert(ber.end(), contents.begin(), contents.end());
  // Two end-of-contents pairs, 00 00 each: the first closes the [1], the second the SEQUENCE.
  ber.insert(ber.end(), {0, 0, 0, 0});
  AcName name(AC_NAME_HOLDER);
  ASSERT_EQ(SetACNameBER(name.h, ber.data(), static_cast<unsigned int>(ber.size()), nullptr), 0);
  EXPECT_EQ(name.Der(), der);
  // A well-formed SEQUENCE holding the INTEGER 1, so the refusal is about its contents and not
  // about broken BER.
  const Bytes junk = FromHex("3003020101");
  EXPECT_EQ(SetACNameBER(name.h, junk.data(), static_cast<unsigned int>(junk.size()), nullptr),
            TK_BAD_ENCODING);
  AcName bad(AC_NAME_HOLDER);
  // Setting an empty SEQUENCE as DER succeeds; the bad encoding is reported when the entries are
  // first counted.
  ASSERT_EQ(SetName(bad, FromHex("3000")), 0);
  unsigned int count = 0;
  EXPECT_EQ(GetACNameTypeCount(&count, bad.h, nullptr), TK_BAD_ENCODING);
}

TEST(AcName, AddThatRunsOutOfMemoryLeavesTheNameAsItWas) {
  AcName source(AC_NAME_ISSUER);
  ASSERT_EQ(SetName(source, InfoMembers("v2-entity")[2]), 0);
  void *value = nullptr;
  ASSERT_EQ(GetACNameByType(&value, AC_ENTRY_GENERAL_NAMES, source.h, nullptr), 0);
  AcName digestSource(AC_NAME_HOLDER);
  ASSERT_EQ(SetName(digestSource, InfoMembers("v2-digest")[1]), 0);
  void *digest = nullptr;
  ASSERT_EQ(GetACNameByType(&digest, AC_ENTRY_OBJECT_DIGEST, digestSource.h, nullptr), 0);
  bool reached = false;
  // step picks the allocation that fails. If the add makes seven, steps 1 to 7 fail and step 8
  // runs through, which ends the loop.
  for (int step = 1; step < 200 && !reached; ++step) {
    // A fresh name with one entry for each step, so no failed attempt can influence the next.
    AcName name(AC_NAME_HOLDER);
    ASSERT_EQ(AddACName(name.h, digest, AC_ENTRY_OBJECT_DIGEST, nullptr), 0);
    const Bytes before = name.Der();
    int rc;
    {
      FailNthMalloc fail(step);
      rc = AddACName(name.h, value, AC_ENTRY_GENERAL_NAMES, nullptr);
      // A countdown still above zero means the chosen allocation was never requested. It is read
      // inside the block, which also confines the failures to the one call, so the checks below
      // can allocate normally.
      reached = FailNthMalloc::countdown > 0;
    }
    if (reached) {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(name.Count(), 2u);
    } else {
      EXPECT_NE(rc, 0) << "step " << step;
      EXPECT_EQ(name.Count(), 1u) << "step " << step;
      // Comparing the encoding as well as the count catches an add that failed halfway and damaged
      // the existing entry.
      EXPECT_EQ(name.Der(), before) << "step " << step;
    }
  }
  // Without this check the loop could stop at its limit of 200 without having seen a complete add.
  EXPECT_TRUE(reached);
}

}  // namespace
}  // namespace thkq::test
