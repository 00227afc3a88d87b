// The CRS digests, the transaction identifier from hex text, the
// registration-information text and the upper-casing of attribute types;
// digests checked against libcrypto.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/time.h>

#include <string>
#include <vector>

#include "common/tmem.h"
#include "source/crsattrs.h"
#include "source/crsmsg.h"
#include "source/kqlog.h"
#include "source/enroll.h"
#include "source/reginfo.h"
#include "tests/api/logcapture.h"
#include "tests/support/testsupport.h"

namespace thkq::test {
namespace {

// The buffer starts at the largest digest size libcrypto defines and shrinks to the length
// EVP_Digest reports, so comparing two results with == also compares their lengths.
Bytes Digest(const EVP_MD *md, const std::string &data) {
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &n, md, nullptr);
  out.resize(n);
  return out;
}

// The ITEM borrows the literal, and its length leaves out the NUL. Part("") therefore has a data
// pointer with length 0, which is not the same as kEnd, whose pointer is null.
ITEM Part(const char *text) {
  return {reinterpret_cast<unsigned char *>(const_cast<char *>(text)),
          static_cast<unsigned int>(strlen(text))};
}
const ITEM kEnd = {nullptr, 0};

TEST(ComputeHash, DigestsThePartsUpToTheFirstWithoutData) {
  // An ASSERT inside this lambda leaves the lambda and not the test, so the later cases still run
  // after one fails.
  auto check = [](const char *name, std::initializer_list<ITEM> parts, const std::string &digested) {
    SCOPED_TRACE(name);
    unsigned char buffer[CRS_DIGEST_BUFFER];
    ITEM out = {buffer, 0};
    ASSERT_EQ(ComputeHash(&out, parts), 0);
    EXPECT_EQ(Bytes(buffer, buffer + out.len), Digest(EVP_md5(), digested));
  };
  check("NoParts", {}, "");
  check("OnePart", {Part("abc")}, "abc");
  check("EmptyPartDoesNotEndTheList", {Part("a"), Part(""), Part("bc")}, "abc");
  // The null pointer ends the digest even with parts behind it: "cd" is not hashed and the result
  // is MD5 of "ab".
  check("NullDataEndsTheList", {Part("ab"), kEnd, Part("cd")}, "ab");
}

// SHA-1 of the parts and of the microseconds times 1000 (low 32 bits,
// little-endian) at the call.
TEST(ComputeNonce, IsSha1OfThePartsAndTheTimeBytes) {
  unsigned char buffer[CRS_DIGEST_BUFFER];
  ITEM out = {buffer, 0};
  struct timeval before, after;
  gettimeofday(&before, nullptr);
  ASSERT_EQ(ComputeNonce(&out, {Part("issuer"), Part("serial")}), 0);
  gettimeofday(&after, nullptr);
  ASSERT_EQ(out.len, 20u);
  const Bytes nonce(buffer, buffer + out.len);
  long long from = before.tv_sec * 1000000LL + before.tv_usec;
  long long to = after.tv_sec * 1000000LL + after.tv_usec;
  bool found = false;
  // The exact call time is unknown, so each microsecond between the two clock readings is tried
  // until one reproduces the nonce.
  for (long long t = from; t <= to && !found; ++t) {
    // The largest product is 999999 * 1000 = 999999000, which fits in 32 bits. At microsecond
    // 500000 the stamp is 0x1DCD6500, appended below as 00 65 CD 1D.
    auto stamp = static_cast<std::uint32_t>(static_cast<std::uint64_t>(t % 1000000) * 1000u);
    std::string data = "issuerserial";
    for (int i = 0; i < 4; ++i) data += static_cast<char>((stamp >> (8 * i)) & 0xFF);
    found = Digest(EVP_sha1(), data) == nonce;
  }
  EXPECT_TRUE(found);
}

TEST(TransactionIdFromHex, TakesOneToSixtyFourBytesOfHex) {
  // 128 digits make 64 bytes, the longest identifier accepted. One digit more already fails,
  // because an odd last digit counts as a byte of its own.
  const std::string max(128, 'a');
  const struct Case {
    const char *name;
    std::string hex;
    int status;
    Bytes bytes;
  } cases[] = {
      {"LowerCase", "0a1b2c", 0, FromHex("0A1B2C")},
      {"UpperCase", "80FF", 0, FromHex("80FF")},
      {"OddLastDigitIsAByte", "1A2", 0, FromHex("1A02")},
      {"SixtyFourBytes", max, 0, Bytes(64, 0xAA)},
      {"SixtyFiveBytes", max + "bb", THKQ_E_CODING, {}},
      {"OneDigitTooMany", max + "b", THKQ_E_CODING, {}},
      {"NotHex", "12xz", THKQ_E_CODING, {}},
      {"SignPrefix", "-12", THKQ_E_CODING, {}},
      {"Empty", "", THKQ_E_CODING, {}},
  };
  THKQ_SetDebugLog(nullptr, CaptureLog);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    CapturedLog().clear();
    unsigned char buffer[CRS_DIGEST_BUFFER];
    ITEM out = {buffer, 0};
    EXPECT_EQ(TransactionIdFromHex(&out, c.hex.c_str(), "transaction_id", "EncodePKCSReq"),
              c.status);
    // The length starts at 0 and the failing rows expect no bytes, so a refused text must leave
    // the output length at 0.
    EXPECT_EQ(Bytes(buffer, buffer + out.len), c.bytes);
    if (c.status == 0) continue;
    ASSERT_EQ(CapturedLog().size(), 1u);
    // The key is named; the text itself is never logged.
    EXPECT_NE(CapturedLog()[0].text.find("\"transaction_id\""), std::string::npos);
    // Searching for an empty string succeeds at position 0, so this check would fail for the Empty
    // case whatever was logged.
    if (!c.hex.empty()) {
      EXPECT_EQ(CapturedLog()[0].text.find(c.hex), std::string::npos);
    }
  }
  THKQ_SetDebugLog(nullptr, LOCAL_LOG);
}

TEST(ConvertPrintableAttributeToUpperAlloc, UpperCasesTypesAndKeepsValues) {
  // The first equals sign of a component ends its type: in "cn=a=b" the "a" belongs to the value
  // and stays lower case. Text without an equals sign comes back unchanged.
  const struct Case {
    const char *in;
    const char *out;
  } cases[] = {
      {"cn=Bob, ou=Sales, o=Acme, c=us", "CN=Bob, OU=Sales, O=Acme, C=us"},
      {"CN=Already", "CN=Already"},
      {"cn = spaced, o = x", "CN = spaced, O = x"},
      {"cn=a=b, o=c", "CN=a=b, O=c"},
      {"oid.2.5.4.3=x", "OID.2.5.4.3=x"},
      {"no equals sign", "no equals sign"},
      {"", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.in);
    char *out = ConvertPrintableAttributeToUpperAlloc(c.in);
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out, c.out);
    // The result is a separate allocation owned by the caller, also when nothing needed changing.
    T_free(reinterpret_cast<POINTER>(out));
  }
  EXPECT_EQ(ConvertPrintableAttributeToUpperAlloc(nullptr), nullptr);
}

TEST(BuildRegInfo, EncodesEveryEntryWithItsNul) {
  char pk[] = "public_key", pkv[] = "MIIB+/a=", empty[] = "e", nothing[] = "",
       odd[] = "note", oddv[] = "a b&c~\xC3\xA9", unknown[] = "x-any", n[] = "nul";
  // An entry becomes name=value%00&, where %00 is the value's NUL. In "a b&c~" the space turns
  // into +, & into %26 and ~ into %7E. A null value encodes like an empty one.
  const struct Case {
    const char *name;
    std::vector<THKQ_NAME> list;
    std::string text;
  } cases[] = {
      {"PublicKeyAlone", {{pk, pkv}}, "public_key=MIIB%2B%2Fa%3D%00&"},
      {"EmptyValue", {{empty, nothing}}, "e=%00&"},
      {"NullValue", {{n, nullptr}}, "nul=%00&"},
      {"SpaceAmpersandAndBytes", {{odd, oddv}}, "note=a+b%26c%7E%C3%A9%00&"},
      {"EveryEntryInOrder", {{unknown, nothing}, {pk, pkv}, {unknown, pkv}},
       "x-any=%00&public_key=MIIB%2B%2Fa%3D%00&x-any=MIIB%2B%2Fa%3D%00&"},
      {"EmptyList", {}, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<THKQ_NAME> list = c.list;
    // An entry with a null name closes the list. It goes onto a copy because the table is const.
    list.push_back({nullptr, nullptr});
    ITEM regInfo = {nullptr, 0};
    ASSERT_EQ(BuildRegInfo(&regInfo, list.data()), 0);
    // The length counts one raw NUL after the text, so the empty list gives length 1 and a null
    // list below does the same.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(regInfo.data), regInfo.len),
              c.text + std::string(1, '\0'));
    T_SafeFree(regInfo.data, regInfo.len);
  }
  ITEM regInfo = {nullptr, 0};
  ASSERT_EQ(BuildRegInfo(&regInfo, nullptr), 0);
  EXPECT_EQ(regInfo.len, 1u);
  T_SafeFree(regInfo.data, regInfo.len);
}

}  // namespace
}  // namespace thkq::test
