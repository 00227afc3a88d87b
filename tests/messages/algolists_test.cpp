// The AlgorithmIdentifier lists of the PKCS#7 engine: identifiers that
// `openssl asn1parse -genconf` makes are set into an algorithm object from
// their list and come back byte for byte; identifiers of another role,
// unknown ones and broken DER are refused with the kit's codes.
#include "tests/messages/pkcsworld.h"

namespace thkq::test {
namespace {

// One AlgorithmIdentifier from its OID and a genconf parameters line.
Bytes AlgorithmId(const std::string &oid, const std::string &params = "") {
  // The config describes a SEQUENCE whose fields are the lines of [alg]. An empty params adds no
  // line at all, so the identifier holds the OID alone; an explicit NULL must be asked for with
  // "NULL". The two encode differently, and dsaWithSHA1 is tested both ways.
  TempDir dir;
  std::string conf = "asn1=SEQUENCE:alg\n[alg]\noid=OID:" + oid + "\n";
  if (!params.empty()) conf += "params=" + params + "\n";
  // This section is written for each identifier but takes effect only when params is
  // "SEQUENCE:rc2", which refers to it by name.
  conf += "[rc2]\nversion=INTEGER:58\niv=FORMAT:HEX,OCTETSTRING:0102030405060708\n";
  WriteFile(dir.file("alg.cnf"), conf);
  Openssl({"asn1parse", "-genconf", dir.file("alg.cnf"), "-noout", "-out", dir.file("alg.der")});
  return ReadBytes(dir.file("alg.der"));
}

// Two hex digits make one octet: kIv8 gives 8 octets and kIv16 gives 16. The refusal test pairs
// kIv8 with AES on purpose.
const std::string kIv8 = "FORMAT:HEX,OCTETSTRING:0102030405060708";
const std::string kIv16 = "FORMAT:HEX,OCTETSTRING:000102030405060708090A0B0C0D0E0F";

// Owns one algorithm object for a scope. Copying is deleted because two copies would destroy the
// same handle.
struct Alg {
  B_ALGORITHM_OBJ h = nullptr;
  Alg() { EXPECT_EQ(B_CreateAlgorithmObject(&h), 0); }
  ~Alg() { B_DestroyAlgorithmObject(&h); }
  Alg(const Alg &) = delete;
  Alg &operator=(const Alg &) = delete;
};

// The list field is only a label for the failure trace; entries is the table handed to the
// toolkit.
struct ListCase {
  const char *list;
  const B_INFO_TYPE *entries;
  std::string oid, params;
};

TEST(AlgorithmLists, EveryRoleRoundTrips) {
  const ListCase cases[] = {
      {"digest", DIGEST_BER_AI_LIST, "sha1", "NULL"},
      {"digest", DIGEST_BER_AI_LIST, "sha256", "NULL"},
      {"digest", DIGEST_BER_AI_LIST, "sha384", "NULL"},
      {"digest", DIGEST_BER_AI_LIST, "sha512", "NULL"},
      {"digest", DIGEST_BER_AI_LIST, "md2", "NULL"},
      {"digest", DIGEST_BER_AI_LIST, "md5", "NULL"},
      {"dek", DEK_BER_AI_LIST, "des-cbc", kIv8},
      {"dek", DEK_BER_AI_LIST, "rc2-cbc", "SEQUENCE:rc2"},
      {"dek", DEK_BER_AI_LIST, "des-ede3-cbc", kIv8},
      {"dek", DEK_BER_AI_LIST, "aes-128-cbc", kIv16},
      {"dek", DEK_BER_AI_LIST, "aes-192-cbc", kIv16},
      {"dek", DEK_BER_AI_LIST, "aes-256-cbc", kIv16},
      {"public", PUBLIC_ENCRYPTION_BER_AI_LIST, "rsaEncryption", "NULL"},
      {"public", PUBLIC_ENCRYPTION_BER_AI_LIST, "dsaWithSHA1", ""},
      {"public", PUBLIC_ENCRYPTION_BER_AI_LIST, "dsaWithSHA1", "NULL"},
      {"public", PUBLIC_ENCRYPTION_BER_AI_LIST, "ecdsa-with-SHA256", ""},
      {"private", PRIVATE_ENCRYPTION_BER_AI_LIST, "rsaEncryption", "NULL"},
      {"private", PRIVATE_ENCRYPTION_BER_AI_LIST, "dsaWithSHA1", ""},
      {"private", PRIVATE_ENCRYPTION_BER_AI_LIST, "ecdsa-with-SHA384", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.list) + " " + c.oid + " " + c.params);
    const Bytes der = AlgorithmId(c.oid, c.params);
    // ITEM takes a non-const pointer, hence the cast. It points into der, which therefore has to
    // stay alive and unchanged while the item is in use.
    ITEM in = {const_cast<unsigned char *>(der.data()), static_cast<unsigned int>(der.size())};
    Alg alg;
    ASSERT_EQ(SetAlgorithmInfoFromList(alg.h, &in, c.entries), 0);
    ITEM out = {};
    // Encoding goes through the same list that decoded the identifier, so each row checks both
    // directions of one table.
    ASSERT_EQ(GetAlgorithmInfoFromList(&out, alg.h, c.entries), 0);
    EXPECT_EQ(Bytes(out.data, out.data + out.len), der);
  }
}

// An object set by the toolkit's own numbers gives what OpenSSL writes.
TEST(AlgorithmLists, ObjectsSetDirectlyGiveOpensslsIdentifiers) {
  const struct {
    B_INFO_TYPE ai;
    const B_INFO_TYPE *list;
    std::string oid, params;
  } cases[] = {
      {AI_SHA1, DIGEST_BER_AI_LIST, "sha1", "NULL"},
      {AI_SHA256, DIGEST_BER_AI_LIST, "sha256", "NULL"},
      {AI_PKCS_RSAPublic, PUBLIC_ENCRYPTION_BER_AI_LIST, "rsaEncryption", "NULL"},
      {AI_PKCS_RSAPrivate, PRIVATE_ENCRYPTION_BER_AI_LIST, "rsaEncryption", "NULL"},
      {AI_PKIX_DSAWithSHA1, PRIVATE_ENCRYPTION_BER_AI_LIST, "dsaWithSHA1", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.oid);
    Alg alg;
    // The info pointer is null for all of these types, so the parameters in the expected bytes,
    // NULL or absent, must come from the type and the list alone.
    ASSERT_EQ(B_SetAlgorithmInfo(alg.h, c.ai, nullptr), 0);
    ITEM out = {};
    ASSERT_EQ(GetAlgorithmInfoFromList(&out, alg.h, c.list), 0);
    EXPECT_EQ(Bytes(out.data, out.data + out.len), AlgorithmId(c.oid, c.params));
  }
}

TEST(AlgorithmLists, OtherRolesAndBadInputRefused) {
  const Bytes sha256 = AlgorithmId("sha256", "NULL");
  const Bytes rsa = AlgorithmId("rsaEncryption", "NULL");
  const Bytes unknown = AlgorithmId("1.2.3.4", "NULL");
  // The list knows this OID and only the IV length is wrong, so the expected code is
  // BE_BAD_PARAMETERS and not BE_WRONG_ALGORITHM_INFO.
  const Bytes shortIv = AlgorithmId("aes-128-cbc", kIv8);
  Bytes truncated = sha256;
  // The SHA-256 identifier is 15 bytes: a 2-byte header announcing 13, an 11-byte OID and a 2-byte
  // NULL. Cutting 3 leaves 12, so the header promises 13 content bytes where 10 remain.
  truncated.resize(truncated.size() - 3);
  // A well-formed OCTET STRING of two bytes: its length is right, so only the tag can be the
  // reason for refusal.
  const Bytes notSequence = {0x04, 0x02, 0x01, 0x02};
  const struct {
    const char *name;
    Bytes der;
    const B_INFO_TYPE *list;
    int code;
  } cases[] = {
      {"digest as DEK", sha256, DEK_BER_AI_LIST, BE_WRONG_ALGORITHM_INFO},
      {"digest as signer", sha256, PRIVATE_ENCRYPTION_BER_AI_LIST, BE_WRONG_ALGORITHM_INFO},
      {"key as digest", rsa, DIGEST_BER_AI_LIST, BE_WRONG_ALGORITHM_INFO},
      {"unknown OID", unknown, PUBLIC_ENCRYPTION_BER_AI_LIST, BE_WRONG_ALGORITHM_INFO},
      {"AES with an 8-byte IV", shortIv, DEK_BER_AI_LIST, BE_BAD_PARAMETERS},
      {"truncated", truncated, DIGEST_BER_AI_LIST, BE_WRONG_ENCODING},
      {"not a SEQUENCE", notSequence, DIGEST_BER_AI_LIST, BE_WRONG_ENCODING},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ITEM in = {const_cast<unsigned char *>(c.der.data()), static_cast<unsigned int>(c.der.size())};
    Alg alg;
    // A failed expectation does not end the pass, so the check on what the object holds afterwards
    // still runs.
    EXPECT_EQ(SetAlgorithmInfoFromList(alg.h, &in, c.list), c.code);
    // A refused identifier leaves nothing to encode.
    ITEM out = {};
    EXPECT_EQ(GetAlgorithmInfoFromList(&out, alg.h, DIGEST_BER_AI_LIST), BE_WRONG_ALGORITHM_INFO);
    EXPECT_EQ(out.data, nullptr);
  }
  // Each call below spoils one argument and keeps the others usable, so BE_DATA can be traced to
  // that argument. The object stays unset until the successful call further down.
  Alg alg;
  ITEM in = {const_cast<unsigned char *>(sha256.data()), static_cast<unsigned int>(sha256.size())};
  ITEM empty = {nullptr, 0}, out = {};
  EXPECT_EQ(SetAlgorithmInfoFromList(alg.h, &empty, DIGEST_BER_AI_LIST), BE_DATA);
  EXPECT_EQ(SetAlgorithmInfoFromList(alg.h, nullptr, DIGEST_BER_AI_LIST), BE_DATA);
  EXPECT_EQ(SetAlgorithmInfoFromList(alg.h, &in, nullptr), BE_DATA);
  EXPECT_EQ(SetAlgorithmInfoFromList(nullptr, &in, DIGEST_BER_AI_LIST), BE_DATA);
  EXPECT_EQ(GetAlgorithmInfoFromList(nullptr, alg.h, DIGEST_BER_AI_LIST), BE_DATA);
  EXPECT_EQ(GetAlgorithmInfoFromList(&out, nullptr, DIGEST_BER_AI_LIST), BE_DATA);
  // An object of one role gives nothing from another role's list.
  ASSERT_EQ(SetAlgorithmInfoFromList(alg.h, &in, DIGEST_BER_AI_LIST), 0);
  // The object now holds SHA-256, so the refusal comes from the list lacking that algorithm, not
  // from an unset object.
  EXPECT_EQ(GetAlgorithmInfoFromList(&out, alg.h, DEK_BER_AI_LIST), BE_WRONG_ALGORITHM_INFO);
  EXPECT_EQ(GetAlgorithmInfoFromList(&out, alg.h, PUBLIC_ENCRYPTION_BER_AI_LIST),
            BE_WRONG_ALGORITHM_INFO);
}

}  // namespace
}  // namespace thkq::test
