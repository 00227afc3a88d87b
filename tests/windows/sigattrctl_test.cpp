// SigAttrCtl called by name as an enrollment page's script calls it, with the
// test user's key and certificate in the wine user's "MY" store. The messages
// it signs are checked on Linux: `openssl cms -verify` for signature and
// content, `openssl cms -cmsout -print` for the signed attributes, libcrypto
// for their values and the certificates carried.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "tests/windows/controls.h"
#include "tests/windows/signedmessage.h"

namespace thkq::test {
namespace {

const std::string kHost = "ra.fixture.test";  // on the allow-list
const std::string kContainer = "thkq-test-user";
const std::string kEmptyString = "Empty String";
const std::string kAuthSentence = "The following data is for authentication purpose only.";
// A call that fails: DISP_E_EXCEPTION with the method's HRESULT.
const std::string kAccessDenied = "hr=0x80020009 scode=0x80070005";
const std::string kNotFound = "hr=0x80020009 scode=0x80092004";  // CRYPT_E_NOT_FOUND
const std::string kInvalidArg = "hr=0x80020009 scode=0x80070057";

// A script result without its value ("hr=... [scode=...]").
std::string Outcome(const std::string &result) { return result.substr(0, result.find(" ret=")); }

const std::string kContentType = "1.2.840.113549.1.9.3";
const std::string kMessageDigest = "1.2.840.113549.1.9.4";
const std::string kSmimeCapabilities = "1.2.840.113549.1.9.15";
const std::string kKeyPreference = "1.3.6.1.4.1.311.16.4";

// Provider algorithm "<name>-<bits>" -> the capability entries it adds.
const std::string kRsaEntries = "300B06092A864886F70D010105 300B06092A864886F70D010104";
const std::map<std::string, std::string> kCapabilityEntries = {
    {"RC2-40", "300E06082A864886F70D030202020028"},
    {"RC2-128", "300E06082A864886F70D030202020080"},
    {"DES-56", "300706052B0E030207"},
    {"3DES-168", "300A06082A864886F70D0307"},
    {"MD5-128", "300A06082A864886F70D0205"},
    {"MD4-128", "300A06082A864886F70D0204"},
    {"MD2-128", "300A06082A864886F70D0202"},
    {"SHA-1-160", "300706052B0E03021A"},
    {"RSA_KEYX-512", kRsaEntries},
    {"RSA_KEYX-1024", kRsaEntries},
};

struct BagCase {
  const char *name;
  std::vector<const char *> certificates;  // fixture names, in bag order
};

const BagCase kBags[] = {
    {"ca-user", {"ca", "ee-valid"}}, {"user-ca", {"ee-valid", "ca"}},
    {"user", {"ee-valid"}},          {"ca-other", {"ca", "ee-expired"}},  // no key of either in "MY"
    {"other", {"ee-expired"}},
};

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::string CertificateHex(const std::string &name) { return Lower(ToHex(ReadBytes(FixturePath(name + ".cert.der")))); }

Bytes Sequence(const Bytes &content) {
  Bytes out{0x30};
  size_t n = content.size();
  if (n >= 256)
    out.insert(out.end(), {0x82, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
  else if (n >= 128)
    out.insert(out.end(), {0x81, static_cast<uint8_t>(n)});
  else
    out.push_back(static_cast<uint8_t>(n));
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

// The OIDs of `openssl cms -cmsout -print`'s signedAttrs, sorted.
std::vector<std::string> PrintedSignedAttributes(const std::string &printed) {
  std::vector<std::string> oids;
  size_t start = printed.find("signedAttrs:"), end = printed.find("signatureAlgorithm:", start);
  if (start == std::string::npos) return oids;
  std::istringstream in(printed.substr(start, end - start));
  // "object: S/MIME Capabilities (1.2.840.113549.1.9.15)"
  for (std::string line; std::getline(in, line);) {
    size_t object = line.find("object: "), open = line.rfind('('), close = line.rfind(')');
    if (object != std::string::npos && open != std::string::npos && close > open) {
      oids.push_back(line.substr(open + 1, close - open - 1));
    }
  }
  std::sort(oids.begin(), oids.end());
  return oids;
}

class SigAttrCtl : public WineTest {
 protected:
  void SetUp() override {
    WineTest::SetUp();
    if (IsSkipped() || HasFailure()) return;
    EnsureRegistered(wine());
    if (!prepared_) Prepare();
  }

  // Once per program: the user's key and certificate in "MY", the bags, the
  // allow-list and the provider's algorithms.
  void Prepare() {
    std::string blob = wine().Scratch("user.blob");
    WriteFile(blob, Openssl({"rsa", "-in", FixturePath("ee-valid.key.pem"), "-outform", "MSBLOB"}));
    ASSERT_EQ(wine().Driver({"installkey", Win(FixturePath("ee-valid.cert.der")), Win(blob), kContainer}),
              std::vector<std::string>{"installed"});
    for (const BagCase &bag : kBags) WriteFile(BagFile(bag.name), BagText(bag.certificates));
    WriteFile(BagFile("empty"), BagText({}));
    // Line breaks, blanks and characters outside the alphabet are dropped.
    std::string junk;
    for (char c : BagText({"ca", "ee-valid"})) junk += c == '\n' ? std::string(" -\r\n*") : std::string(1, c);
    WriteFile(BagFile("junk"), junk);
    WriteFile(BagFile("malformed"), "bm90IGEgY2VydGlmaWNhdGUgYmFn");  // "not a certificate bag"
    SetAllowList({kHost, "enroll.fixture.test"});
    algorithms_ = wine().Driver({"provalgs", kContainer});
    ASSERT_FALSE(algorithms_.empty());
    prepared_ = true;
  }

  static std::string Win(const std::string &path) { return WinePrefix::WinPath(path); }
  std::string BagFile(const std::string &name) { return wine().Scratch("bag-" + name + ".b64"); }
  std::string PutBag(const std::string &name) { return "userCertificate=@" + Win(BagFile(name)); }

  static std::string BagText(const std::vector<const char *> &certificates) {
    std::vector<std::string> args{"crl2pkcs7", "-nocrl"};
    for (const char *name : certificates) {
      args.push_back("-certfile");
      args.push_back(FixturePath(std::string(name) + ".cert.pem"));
    }
    std::istringstream pem(Openssl(args));
    std::string text;
    for (std::string line; std::getline(pem, line);) {
      if (line.rfind("-----", 0) != 0) text += line + "\n";
    }
    return text;
  }

  // The installer's list (REG_MULTI_SZ) in a registry view ("/reg:64" or
  // "/reg:32"); none removes the value.
  void SetAllowList(const std::vector<std::string> &hosts, bool present = true,
                    const std::string &view = "/reg:64") {
    const std::string key = "HKLM\\SOFTWARE\\SigAttrCtl";
    CommandResult r;
    if (present) {
      std::string data;
      for (const std::string &host : hosts) data += (data.empty() ? "" : "\\0") + host;
      r = wine().Wine({"reg", "add", key, "/v", "AllowedHosts", "/t", "REG_MULTI_SZ", "/d", data, "/f", view});
    } else {
      r = wine().Wine({"reg", "delete", key, "/v", "AllowedHosts", "/f", view});
    }
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }

  ScriptResults Script(const std::vector<std::string> &options_and_calls) {
    std::vector<std::string> args{"script", kSigAttrCtl.progid};
    args.insert(args.end(), options_and_calls.begin(), options_and_calls.end());
    return ScriptResults(wine().Driver(args));
  }

  Bytes ExpectedCapabilities() const {
    Bytes content;
    for (const std::string &algorithm : algorithms_) {
      auto entry = kCapabilityEntries.find(algorithm);
      if (entry == kCapabilityEntries.end()) continue;
      Bytes bytes = FromHex(entry->second);
      content.insert(content.end(), bytes.begin(), bytes.end());
    }
    return Sequence(content);
  }

  static Bytes ExpectedKeyPreference() {
    Bytes issuer, serial;
    IssuerAndSerial(ReadBytes(FixturePath("ee-valid.cert.der")), &issuer, &serial);
    size_t length = issuer.size() + serial.size() + 2;
    Bytes value{0x30, 0x82, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
    value.insert(value.end(), issuer.begin(), issuer.end());
    value.insert(value.end(), {0x02, static_cast<uint8_t>(serial.size())});
    value.insert(value.end(), serial.begin(), serial.end());
    return value;
  }

  // A message of the control: signature and content by `openssl cms -verify`,
  // exactly the two S/MIME attributes beside the two PKCS#7 requires, and the
  // bag's certificates.
  void ExpectSignedMessage(const std::string &hex, const std::string &content, const std::vector<const char *> &bag) {
    SCOPED_TRACE(content);
    Bytes der = FromHex(hex);
    ASSERT_FALSE(der.empty());
    std::string file = wine().Scratch("message.der");
    WriteBytes(file, der);
    EXPECT_EQ(Openssl({"cms", "-verify", "-inform", "DER", "-binary", "-noverify", "-in", file}), content);
    std::vector<std::string> expected{kContentType, kMessageDigest, kSmimeCapabilities, kKeyPreference};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(PrintedSignedAttributes(Openssl({"cms", "-cmsout", "-print", "-inform", "DER", "-in", file})), expected);
    SignedMessage message = ReadSignedMessage(der);
    ASSERT_TRUE(message.parsed);
    EXPECT_EQ(message.signers, 1);
    const SignedAttribute *capabilities = message.Find(kSmimeCapabilities);
    const SignedAttribute *preference = message.Find(kKeyPreference);
    ASSERT_TRUE(capabilities && preference);
    EXPECT_EQ(capabilities->values, 1);
    EXPECT_EQ(ToHex(capabilities->value), ToHex(ExpectedCapabilities()));
    EXPECT_EQ(preference->values, 1);
    EXPECT_EQ(ToHex(preference->value), ToHex(ExpectedKeyPreference()));
    std::vector<std::string> carried, given;
    for (const Bytes &c : message.certificates) carried.push_back(ToHex(c));
    for (const char *name : bag) given.push_back(ToHex(ReadBytes(FixturePath(std::string(name) + ".cert.der"))));
    std::sort(carried.begin(), carried.end());
    std::sort(given.begin(), given.end());
    EXPECT_EQ(carried, given);
  }

  static inline bool prepared_ = false;
  static inline std::vector<std::string> algorithms_;
};

// The last certificate of the bag when "MY" holds its key, else the first.
TEST_F(SigAttrCtl, SelectsTheUserCertificateOfTheBag) {
  const std::map<std::string, std::string> kSelected = {{"ca-user", "ee-valid"}, {"user-ca", "ee-valid"},
                                                        {"user", "ee-valid"},    {"ca-other", "ca"},
                                                        {"other", "ee-expired"}, {"junk", "ee-valid"}};
  for (const auto &[bag, selected] : kSelected) {
    SCOPED_TRACE(bag);
    ScriptResults r = Script({PutBag(bag), "EncUserCertificate"});
    EXPECT_EQ(r[PutBag(bag)], "hr=0x00000000 ret=EMPTY");
    EXPECT_EQ(r.Bstr("EncUserCertificate"), CertificateHex(selected));
  }
}

TEST_F(SigAttrCtl, SignsBothMessagesForAnAllowedPage) {
  // The host matches whatever its case; the text carries it as the page has it.
  const std::string page = "RA.Fixture.Test";
  ScriptResults r = Script({"--site", page, PutBag("ca-user"), "EncUserSMIMECertificate", "AuthEncUserSMIMECertificate",
                            "ChallengePhrase=s:fixture-challenge", "ChallengePhrase", "AuthEncUserSMIMECertificate"});
  ASSERT_EQ(r["EncUserSMIMECertificate"].rfind("hr=0x00000000 ret=BSTR:\"", 0), 0u) << r["EncUserSMIMECertificate"];
  ExpectSignedMessage(r.Bstr("EncUserSMIMECertificate"), kEmptyString, {"ca", "ee-valid"});
  // Without a challenge phrase the text is the host and the sentence.
  ExpectSignedMessage(r.Bstr("AuthEncUserSMIMECertificate", 0), page + kAuthSentence, {"ca", "ee-valid"});
  ExpectSignedMessage(r.Bstr("AuthEncUserSMIMECertificate", 1), page + "fixture-challenge" + kAuthSentence,
                      {"ca", "ee-valid"});
  // The phrase is not handed back.
  EXPECT_EQ(r["ChallengePhrase"].substr(0, 13), "hr=0x00000000");
  EXPECT_EQ(r.Bstr("ChallengePhrase"), "");
}

// Through the vtable the caller's count is its buffer's capacity: the list's
// length when it is larger, otherwise the first bytes and the count kept.
// Like the signatures, the list is only for an allowed page: it opens the
// user's key container.
TEST_F(SigAttrCtl, CapabilityBlobCopiesWhatTheCallerAllows) {
  std::string list = Lower(ToHex(ExpectedCapabilities()));
  std::string bag = Win(BagFile("ca-user"));
  const struct {
    std::vector<std::string> site;  // the page, when there is one
    const char *count;
    std::string blob;
  } cases[] = {
      {{kHost}, "65535", "blob hr=0x00000000 count=" + std::to_string(list.size() / 2) + " hex=" + list + " next=ee"},
      {{kHost}, "0", "blob hr=0x00000000 count=0 hex= next=ee"},
      {{kHost}, "5", "blob hr=0x00000000 count=5 hex=" + list.substr(0, 10) + " next=ee"},
      {{"evil.example"}, "5", "blob hr=0x80070005 count=5 hex=eeeeeeeeee next=ee"},
      {{}, "5", "blob hr=0x80070005 count=5 hex=eeeeeeeeee next=ee"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.site) + " " + c.count);
    std::vector<std::string> args{"capblob", bag, c.count};
    args.insert(args.end(), c.site.begin(), c.site.end());
    EXPECT_EQ(wine().Driver(args), (std::vector<std::string>{"put hr=0x00000000", c.blob}));
  }
  // A script's result slot holds one byte (VT_UI1).
  ScriptResults r =
      Script({"--site", kHost, PutBag("ca-user"), "SMIMECapabilityBlob(i:65535)", "SMIMECapabilityBlob(i:0)"});
  EXPECT_EQ(r["SMIMECapabilityBlob(i:65535)"], "hr=0x00000000 ret=UI1:48");
  EXPECT_EQ(r["SMIMECapabilityBlob(i:0)"], "hr=0x00000000 ret=UI1:0");
}

// Nothing is signed for a page that is not on the allow-list, has no HTML
// document, or no client site at all; the rest of the control still works.
TEST_F(SigAttrCtl, SignsNothingForOtherPages) {
  const std::vector<std::vector<std::string>> kSites = {{"--site", "evil.example"}, {"--site-nodoc"}, {}};
  for (const auto &site : kSites) {
    SCOPED_TRACE(::testing::PrintToString(site));
    std::vector<std::string> args = site;
    args.insert(args.end(), {PutBag("ca-user"), "EncUserCertificate", "EncUserSMIMECertificate",
                             "AuthEncUserSMIMECertificate", "SMIMECapabilityBlob(i:1)"});
    ScriptResults r = Script(args);
    EXPECT_EQ(r.Bstr("EncUserCertificate"), CertificateHex("ee-valid"));
    EXPECT_EQ(Outcome(r["EncUserSMIMECertificate"]), kAccessDenied);
    EXPECT_EQ(Outcome(r["AuthEncUserSMIMECertificate"]), kAccessDenied);
    EXPECT_EQ(Outcome(r["SMIMECapabilityBlob(i:1)"]), kAccessDenied);
  }
}

// An empty list and a missing one allow no page; nor does a list in the
// 32-bit registry view (WOW6432Node), which the control never reads.
TEST_F(SigAttrCtl, EmptyOrMissingAllowListAllowsNoPage) {
  for (bool present : {true, false}) {
    SetAllowList({}, present);
    ScriptResults r = Script({"--site", kHost, PutBag("ca-user"), "EncUserSMIMECertificate"});
    EXPECT_EQ(Outcome(r["EncUserSMIMECertificate"]), kAccessDenied) << present;
  }
  SetAllowList({kHost}, true, "/reg:32");
  ScriptResults r = Script({"--site", kHost, PutBag("ca-user"), "EncUserSMIMECertificate"});
  EXPECT_EQ(Outcome(r["EncUserSMIMECertificate"]), kAccessDenied) << "32-bit view";
  SetAllowList({}, false, "/reg:32");
  SetAllowList({kHost, "enroll.fixture.test"});
}

// A bag whose certificates have no key in "MY": the first is selected and
// signing fails at the signer search.
TEST_F(SigAttrCtl, SigningFailsWithoutTheUsersKey) {
  ScriptResults r = Script({"--site", kHost, PutBag("ca-other"), "EncUserCertificate", "EncUserSMIMECertificate",
                            "AuthEncUserSMIMECertificate", "SMIMECapabilityBlob(i:1)"});
  EXPECT_EQ(r.Bstr("EncUserCertificate"), CertificateHex("ca"));
  EXPECT_EQ(Outcome(r["EncUserSMIMECertificate"]), kNotFound);
  EXPECT_EQ(Outcome(r["AuthEncUserSMIMECertificate"]), kNotFound);
  EXPECT_EQ(Outcome(r["SMIMECapabilityBlob(i:1)"]), kNotFound);
}

// A bag that cannot be read fails with CryptoAPI's code and leaves the earlier
// bag and selection in use; so does a bag without certificates.
TEST_F(SigAttrCtl, FailedBagsKeepTheEarlierSelection) {
  ScriptResults r =
      Script({"--site", kHost, PutBag("user"), PutBag("malformed"), "EncUserCertificate", PutBag("empty"),
              "userCertificate=s:", "userCertificate=null", "EncUserCertificate", "EncUserSMIMECertificate"});
  EXPECT_EQ(r[PutBag("user")], "hr=0x00000000 ret=EMPTY");
  EXPECT_EQ(Outcome(r[PutBag("malformed")]), "hr=0x80020009 scode=0x8009310B");  // CRYPT_E_ASN1_BADTAG
  EXPECT_EQ(Outcome(r[PutBag("empty")]), kNotFound);
  EXPECT_EQ(Outcome(r["userCertificate=s:"]), "hr=0x80020009 scode=0x80093102");  // CRYPT_E_ASN1_EOD
  EXPECT_EQ(Outcome(r["userCertificate=null"]), "hr=0x80020009 scode=0x80093102");
  EXPECT_EQ(r.Bstr("EncUserCertificate", 0), CertificateHex("ee-valid"));
  EXPECT_EQ(r.Bstr("EncUserCertificate", 1), CertificateHex("ee-valid"));
  ExpectSignedMessage(r.Bstr("EncUserSMIMECertificate"), kEmptyString, {"ee-valid"});
}

TEST_F(SigAttrCtl, PropertiesBeforeABagAndOverlongTexts) {
  std::string phrase(460, 'x');  // with the host and the sentence past 511 bytes
  ScriptResults r = Script({"--site", kHost, "EncUserCertificate", "ChallengePhrase", "EncUserSMIMECertificate",
                            PutBag("user"), "ChallengePhrase=s:" + phrase, "AuthEncUserSMIMECertificate"});
  EXPECT_EQ(r["EncUserCertificate"].substr(0, 13), "hr=0x00000000");
  EXPECT_EQ(r.Bstr("EncUserCertificate"), "");
  EXPECT_EQ(Outcome(r["EncUserSMIMECertificate"]), kNotFound);
  EXPECT_EQ(Outcome(r["AuthEncUserSMIMECertificate"]), kInvalidArg);
}

}  // namespace
}  // namespace thkq::test
