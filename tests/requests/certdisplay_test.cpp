// Certificate display against the OpenSSL command line and libcrypto: the
// first certificate of bundles made by `openssl crl2pkcs7`, subject lines
// with odd names (HTML specials, BMP, Universal and T61 strings, multi-valued
// RDNs, types without a label), every certificate of the machine's bundle,
// the script literal, and malformed input refused with its code.
#include "toolkit/requests/certdisplay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/base64.h"
#include "tests/requests/displayoracle.h"
#include "tests/requests/reqtest.h"
#include "toolkit/messages/pkcshead.h"
#include "toolkit/names/prtname.h"
#include "toolkit/objects/tkerrors.h"

using namespace displaytest;
using reqtest::Cat;
using reqtest::Tlv;
using thkq::test::FixturePath;
using thkq::test::ReadBytes;

namespace {

// Every output starts as "unset", so a test can tell a value that was never written from one that
// was set to empty text.
struct Vars {
  int status = -1;
  THString html{"unset"}, script{"unset"}, serial{"unset"}, base64{"unset"};
};

// Runs BuildCertVars without checking the status, so the same helper serves the success and the
// failure cases.
Vars Build(const std::string &input, int base64) {
  Vars v;
  v.status = BuildCertVars(reinterpret_cast<const unsigned char *>(input.data()),
                           static_cast<unsigned int>(input.size()), base64, &v.html, &v.script,
                           &v.serial, &v.base64);
  return v;
}

// Takes the length from the string object, so a zero byte inside would show up in the comparison
// instead of ending it.
std::string Str(const THString &s) { return std::string(s.data, static_cast<size_t>(s.len)); }

Bytes Unbase64(const std::string &text) {
  ITEM out = {nullptr, 0};
  // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that returns
  // a value.
  EXPECT_EQ(UnBase64Alloc(&out, text.c_str(), static_cast<unsigned>(text.size())), 0);
  return reqtest::Take(&out);
}

// Lines of 64 characters, each ended by CR LF.
void ExpectBase64Lines(const std::string &text) {
  ASSERT_FALSE(text.empty());
  ASSERT_TRUE(text.ends_with("\r\n")) << text;
  // Each round starts at a line's first character and jumps past its CR LF. Fatal assertions leave
  // only this helper, not the calling test.
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find("\r\n", at);
    ASSERT_NE(end, std::string::npos);
    // Only lines with something after them must be full: 100 characters make a line of 64 and a
    // last one of 36.
    if (end + 2 < text.size()) {
      EXPECT_EQ(end - at, 64u) << "line at " << at;
    }
    EXPECT_LE(end - at, 64u);
    at = end + 2;
  }
}

// The literal a page script gets: each line end a `" & _` CR `"` group, the
// blanks the Base64 reader allows left out.
std::string Literal(const std::string &body) {
  // Builds what stands between the outer quotes, which are not added. AB, CR LF, CD becomes AB,
  // one group, CD.
  std::string out;
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '\r' || body[i] == '\n') {
      out += "\" & _\r\"";
      // Takes CR LF as one line end; otherwise it would give two groups.
      if (body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n') ++i;
    } else if (body[i] != ' ' && body[i] != '\t') {
      out.push_back(body[i]);
    }
  }
  return out;
}

// The text with a blank before every line end and a tab after it.
std::string WithBlanks(const std::string &body) {
  std::string out;
  // AB, LF, CD becomes AB, blank, LF, tab, CD, so blanks fall on both sides of each line end.
  for (char c : body) out += c == '\n' ? std::string(" \n\t") : std::string(1, c);
  return out;
}

// Feeds one bundle in four forms and expects the same certificate from each. The display text and
// serial are checked against the command line, the certificate bytes against the DER fixture.
TEST(CertDisplay, FirstCertificateOfABundle) {
  const std::string leaf = FixturePath("ee-valid.cert.pem"), ca = FixturePath("ca.cert.pem");
  const std::string body = Bundle({leaf, ca}, "pem");
  const Bytes leafDer = ReadBytes(FixturePath("ee-valid.cert.der"));
  struct Case {
    const char *name;
    std::string input;
    int base64;
  } cases[] = {
      {"Base64, LF line ends", body, 1},
      {"Base64, CR LF line ends", WithCRLF(body), 1},
      {"Base64, blanks around line ends", WithBlanks(body), 1},
      {"DER", Bundle({leaf, ca}, "der"), 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Vars v = Build(c.input, c.base64);
    ASSERT_EQ(v.status, 0);
    EXPECT_EQ(Str(v.html), HtmlFromCli(leaf));
    EXPECT_EQ(Str(v.serial), SerialFromCli(leaf));
    ExpectBase64Lines(Str(v.base64));
    // Compares decoded bytes with the leaf alone, which shows that the second certificate of the
    // bundle is not carried along.
    EXPECT_EQ(Unbase64(Str(v.base64)), leafDer);
    if (c.base64) {
      // The script comes from the input as it was given, not from a fresh encoding, so the
      // expectation is built from the same text.
      EXPECT_EQ(Str(v.script), Literal(c.input));
      // Line breaks inside the script are bare CRs, even when the input had only LFs.
      EXPECT_EQ(Str(v.script).find('\n'), std::string::npos);
      size_t groups = 0;
      // Moving on by one after each hit lets the search find the next group. The count is held
      // against the LFs of the plain body, so the CR LF and blank-padded forms must give just as
      // many groups.
      for (size_t at = 0; (at = Str(v.script).find("\" & _\r\"", at)) != std::string::npos; ++at)
        ++groups;
      EXPECT_EQ(groups, static_cast<size_t>(std::count(body.begin(), body.end(), '\n')));
    } else {
      // Binary input has no text to quote, so the script is set to empty rather than left at
      // "unset".
      EXPECT_EQ(Str(v.script), "");
    }
  }
  // The order of the bundle decides which certificate is shown.
  Vars v = Build(Bundle({ca, leaf}, "pem"), 1);
  ASSERT_EQ(v.status, 0);
  EXPECT_EQ(Str(v.html), HtmlFromCli(ca));
  // The serial is written in whole bytes, so the leading zero stays.
  EXPECT_EQ(Str(v.serial), "02");
}

TEST(CertDisplay, SubjectLinesOfOddNames) {
  struct Case {
    const char *name;
    std::vector<Ava> subject;
    const char *html;  // when the text is given as it stands; else the CLI's reading
  } cases[] = {
      {"country, organization, common name",
       {{"2.5.4.6", V_ASN1_PRINTABLESTRING, "US"},
        {"2.5.4.10", V_ASN1_UTF8STRING, "Example"},
        {"2.5.4.3", V_ASN1_UTF8STRING, "Alice"}},
       "Country = US<br>Organization = Example<br>Common Name = Alice<br>"},
      {"HTML specials in values",
       {{"2.5.4.10", V_ASN1_UTF8STRING, "A & B <x>"},
        {"2.5.4.11", V_ASN1_UTF8STRING, "\"q\" 'a'"},
        {"2.5.4.3", V_ASN1_UTF8STRING, "1<2>3&amp;"}},
       "Organization = A &#38; B &#60;x&#62;<br>Organizational Unit = &#34;q&#34; &#39;a&#39;<br>"
       "Common Name = 1&#60;2&#62;3&#38;amp;<br>"},
      {"a script tag is broken up as web forms are",
       {{"2.5.4.3", V_ASN1_UTF8STRING, "<script>x</script>"}},
       "Common Name = ^script&#62;x&#60;/script&#62;<br>"},
      {"BMPString", {{"2.5.4.3", V_ASN1_BMPSTRING, Utf16(U"\u03A9mega \u00FC\u20AC")}}, nullptr},
      {"UniversalString",
       {{"2.5.4.3", V_ASN1_UNIVERSALSTRING, Ucs4(U"\U0001D11E clef \u00E9<")}},
       nullptr},
      {"T61String read as Latin-1", {{"2.5.4.10", V_ASN1_T61STRING, "Caf\xE9 & Co"}}, nullptr},
      {"every labelled type",
       {{"2.5.4.6", V_ASN1_PRINTABLESTRING, "DE"},
        {"2.5.4.8", V_ASN1_UTF8STRING, "Bayern"},
        {"2.5.4.7", V_ASN1_UTF8STRING, "M\xC3\xBCnchen"},
        {"2.5.4.9", V_ASN1_UTF8STRING, "Hauptstr. 1"},
        {"2.5.4.17", V_ASN1_UTF8STRING, "80331"},
        {"2.5.4.10", V_ASN1_UTF8STRING, "Org"},
        {"2.5.4.11", V_ASN1_UTF8STRING, "Unit"},
        {"2.5.4.12", V_ASN1_UTF8STRING, "Dr."},
        {"2.5.4.3", V_ASN1_UTF8STRING, "Name"},
        {"1.2.840.113549.1.9.1", V_ASN1_IA5STRING, "a@b.test"},
        {"1.2.840.113549.1.9.8", V_ASN1_UTF8STRING, "1 Main St"}},
       nullptr},
      {"types without a label, a multi-valued RDN",
       {{"2.5.4.5", V_ASN1_PRINTABLESTRING, "12"},
        {"2.5.4.3", V_ASN1_UTF8STRING, "Multi", true},
        {"1.3.6.1.4.1.99999.1", V_ASN1_UTF8STRING, "custom"}},
       " = 12<br>Common Name = Multi<br> = custom<br>"},
  };
  TempDir dir;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    X509 *x = Mint(c.subject, "0A");
    // The same file is rewritten for each row, so the bundle and any command-line reading must
    // happen before the next round.
    const std::string pem = dir.file("cert.pem");
    thkq::test::WriteFile(pem, Pem(x));
    Vars v = Build(Bundle({pem}, "pem"), 1);
    ASSERT_EQ(v.status, 0);
    EXPECT_EQ(Str(v.html), c.html ? std::string(c.html) : HtmlFromCli(pem));
    // Rows without a fixed text are held against two independent readings, the command line's and
    // libcrypto's.
    if (!c.html) {
      EXPECT_EQ(Str(v.html), HtmlFromX509(x));
    }
    // Minted as 0A: the display uses lower case and keeps the leading zero.
    EXPECT_EQ(Str(v.serial), "0a");
    X509_free(x);
  }
}

// An empty subject is valid input, but the two entry points report it differently: BuildCertVars
// sets an empty string, GetRawCertDetailsHTML hands back a null pointer.
TEST(CertDisplay, NameWithoutAvas) {
  X509 *x = Mint({}, "01");
  TempDir dir;
  thkq::test::WriteFile(dir.file("empty.pem"), Pem(x));
  Vars v = Build(Bundle({dir.file("empty.pem")}, "pem"), 1);
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(Str(v.html), "");
  EXPECT_EQ(Str(v.serial), "01");

  Bytes der = Der(x);
  // html starts as a non-null dummy, so finding null afterwards proves that the call wrote it.
  char *serial = nullptr, *html = reinterpret_cast<char *>(1);
  EXPECT_EQ(GetRawCertDetailsHTML(der.data(), static_cast<unsigned>(der.size()), &serial, &html), 0);
  EXPECT_STREQ(serial, "01");
  EXPECT_EQ(html, nullptr);
  T_free(reinterpret_cast<POINTER>(serial));
  X509_free(x);
}

// Every certificate of the machine's store renders, as libcrypto reads it.
TEST(CertDisplay, EveryCertificateOfTheMachineBundle) {
  const auto files = thkq::test::SystemCertificateFiles();
  // On a machine without certificate files the test passes without checking anything.
  if (files.empty()) return;
  for (const auto &file : files) {
    SCOPED_TRACE(file);
    BIO *bio = BIO_new_file(file.c_str(), "r");
    // One call reads one certificate, the first PEM block of the file.
    X509 *x = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    ASSERT_NE(x, nullptr);
    Bytes der = Der(x);
    char *serial = nullptr, *html = nullptr;
    ASSERT_EQ(GetRawCertDetailsHTML(der.data(), static_cast<unsigned>(der.size()), &serial, &html),
              0);
    // A null result stands for a subject without attributes, so it compares as empty text.
    EXPECT_EQ(std::string(html ? html : ""), HtmlFromX509(x));
    // The serial as `openssl x509 -serial` prints it.
    BIO *text = BIO_new(BIO_s_mem());
    // Writes the serial as upper-case hexadecimal in whole bytes; it is lowered further down to
    // match the display.
    i2a_ASN1_INTEGER(text, X509_get0_serialNumber(x));
    char *data = nullptr;
    long n = BIO_get_mem_data(text, &data);
    // The data pointer belongs to the memory BIO, so the text is copied before the BIO is freed.
    std::string want(data, static_cast<size_t>(n));
    BIO_free(text);
    // The cast matters because tolower is undefined for negative char values.
    for (char &ch : want) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(std::string(serial ? serial : ""), want);
    T_free(reinterpret_cast<POINTER>(serial));
    T_free(reinterpret_cast<POINTER>(html));
    X509_free(x);
  }
}

// OBJ_get0_data gives the contents without a header, so the tag and length are added here:
// 1.2.840.113549.1.7.2 has nine content bytes and starts 06 09.
Bytes OidTlv(const char *dotted) {
  ASN1_OBJECT *obj = OBJ_txt2obj(dotted, 1);
  Bytes der(OBJ_get0_data(obj), OBJ_get0_data(obj) + OBJ_length(obj));
  ASN1_OBJECT_free(obj);
  return Tlv(0x06, der);
}

// signedData { version 1, digestAlgorithms {}, contentInfo { data },
// certificates [0] <certs>, signerInfos {} } in a ContentInfo of `type`.
Bytes SignedData(const char *type, const Bytes &certs) {
  // With no certificates the optional [0] field is left out altogether, not written as an empty
  // one, so a test can reach the case of a bundle without that field.
  Bytes inner = Cat({Tlv(0x02, {0x01}), Tlv(0x31, {}), Tlv(0x30, OidTlv("1.2.840.113549.1.7.1")),
                     certs.empty() ? Bytes{} : Tlv(0xA0, certs), Tlv(0x31, {})});
  // The type is free to choose, so a well-formed signedData body can be labelled as something else
  // and fail on its type alone.
  return Tlv(0x30, Cat({OidTlv(type), Tlv(0xA0, Tlv(0x30, inner))}));
}

// Turns bytes into the string form that Build takes, zero bytes included.
std::string Text(const Bytes &b) { return std::string(b.begin(), b.end()); }

// Each row breaks the input at a different stage, from the Base64 text through the outer encoding
// and content type down to the certificate itself, and expects the code of that stage. MIIBx, for
// instance, has five characters, one more than a full group of four. The last row holds a
// well-formed SEQUENCE where a certificate belongs, so it gets the certificate's code and not the
// bundle's.
TEST(CertDisplay, MalformedInputGivesItsCode) {
  const std::string leaf = FixturePath("ee-valid.cert.pem");
  const std::string der = Bundle({leaf}, "der");
  const Bytes cert = ReadBytes(FixturePath("ee-valid.cert.der"));
  // crl2pkcs7 without a certificate file puts just the CRL into the bundle, so the signedData is
  // valid but has no certificate to show.
  const std::string certsOnlyCrl = Openssl({"crl2pkcs7", "-in", FixturePath("current.crl.pem"),
                                            "-outform", "DER"});
  const char *kSigned = "1.2.840.113549.1.7.2";
  struct Case {
    const char *name;
    std::string input;
    int base64;
    int status;
  } cases[] = {
      {"not Base64", "MIIB%%%%\n", 1, TK_BAD_BASE64},
      {"Base64 cut inside a group", "MIIBx\n", 1, TK_BAD_BASE64},
      {"empty input", "", 0, TK_KIT_INPUT_SHORT},
      {"bundle cut short", der.substr(0, der.size() / 2), 0, TK_KIT_INPUT_SHORT},
      {"bytes after the bundle", der + std::string(1, '\0'), 0, TK_BAD_ENCODING},
      {"a certificate, not a bundle", Text(cert), 0, TK_BAD_ENCODING},
      {"text, not DER", "hello world", 0, TK_BAD_ENCODING},
      {"ContentInfo of data", Text(SignedData("1.2.840.113549.1.7.1", Tlv(0x30, {}))), 0,
       TK_NOT_SIGNED_DATA},
      {"signedData without certificates", Text(SignedData(kSigned, {})), 0, TK_NO_BUNDLE_CERT},
      {"signedData carrying only a CRL", certsOnlyCrl, 0, TK_NO_BUNDLE_CERT},
      {"certificates holding no certificate", Text(SignedData(kSigned, Tlv(0x30, Tlv(0x02, {1})))),
       0, TK_BAD_CERT_ENCODING},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Vars v = Build(c.input, c.base64);
    EXPECT_EQ(v.status, c.status);
    // Nothing is handed out on failure.
    for (const THString *s : {&v.html, &v.script, &v.serial, &v.base64}) EXPECT_EQ(Str(*s), "unset");
  }
  // A hand-made bundle of the fixture certificate reads like openssl's.
  Vars v = Build(Text(SignedData(kSigned, cert)), 0);
  // Serves as the control for the rows built by SignedData: the helper's structure is accepted
  // when its parts are right, so those rows fail for the defect they name.
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(Str(v.html), HtmlFromCli(leaf));
}

// Checks the pieces beneath the display: one subject line by index, the getters for single
// attributes on a certificate and on a bare name, and the comparison of attribute types.
TEST(CertDisplay, LinesTypesAndFirstValues) {
  const Bytes der = ReadBytes(FixturePath("ee-valid.cert.der"));
  CertObject cert = nullptr;
  ASSERT_EQ(CreateCertObject(&cert), 0);
  ITEM item = reqtest::Item(der);
  ASSERT_EQ(SetCertBER(cert, &item, nullptr), 0);
  CERT_FIELDS fields{};
  ASSERT_EQ(GetCertFields(&fields, cert, nullptr), 0);

  char *line = nullptr;
  ASSERT_EQ(GetPrintableStringLineAlloc(&line, fields.subject, 0), 0);
  EXPECT_STREQ(line, "Country = US");
  T_free(reinterpret_cast<POINTER>(line));
  unsigned int count = 0;
  ASSERT_EQ(GetNameAVACount(&count, fields.subject, nullptr), 0);
  // Indexes start at 0, so count is the first one out of range. line still holds the address freed
  // above, so the null found next must have been written by the failing call.
  EXPECT_EQ(GetPrintableStringLineAlloc(&line, fields.subject, count), TK_INDEX_RANGE);
  EXPECT_EQ(line, nullptr);

  struct Getter {
    const char *name;
    int (*get)(char **, CertObject);
    const char *want;  // null: the name has none
  } getters[] = {
      {"subject CN", GetCommonNameAlloc, "Valid User"},
      {"subject O", GetOrganizationAlloc, "Fixture Org"},
      {"subject OU", GetOrgUnitAlloc, "Users"},
      {"issuer CN", GetIssuerCommonNameAlloc, "Fixture CA"},
      {"issuer O", GetIssuerOrganizationAlloc, "Fixture Org"},
      {"issuer OU", GetIssuerOrgUnitAlloc, "Issuing"},
  };
  for (const auto &g : getters) {
    // The dummy start value makes a getter that returns 0 without writing its output fail the
    // comparison.
    char *text = reinterpret_cast<char *>(1);
    EXPECT_EQ(g.get(&text, cert), 0) << g.name;
    EXPECT_STREQ(text, g.want) << g.name;
    T_free(reinterpret_cast<POINTER>(text));
  }
  // Values are copied as they stand (no escaping: not for a page), and a
  // type the name lacks gives null.
  X509 *x = Mint({{"2.5.4.10", V_ASN1_UTF8STRING, "A & B"}, {"2.5.4.10", V_ASN1_UTF8STRING, "2nd"}},
                 "05");
  // The encoding is kept as bytes, so the X509 can be freed at once.
  Bytes minted = Der(x);
  X509_free(x);
  NameObject name = nullptr;
  ASSERT_EQ(CreateNameObject(&name), 0);
  // Goes from the certificate to its first child, the tbsCertificate, and takes that one's sixth:
  // version, serialNumber, signature, issuer, validity, subject. Index 5 relies on the version
  // field being present.
  const Bytes subject = reqtest::Children(reqtest::Children(minted)[0])[5];
  ASSERT_EQ(SetNameBER(name, subject.data(), static_cast<unsigned>(subject.size()), nullptr), 0);
  char *text = nullptr;
  // The name has two organizations, "A & B" and "2nd"; the first is returned, with its ampersand
  // unescaped.
  EXPECT_EQ(GetOrganizationAllocInternal(&text, name), 0);
  EXPECT_STREQ(text, "A & B");
  T_free(reinterpret_cast<POINTER>(text));
  // The minted name holds organizations only, so both getters must succeed and overwrite the dummy
  // with null.
  for (auto get : {GetCommonNameAllocInternal, GetOrgUnitAllocInternal}) {
    text = reinterpret_cast<char *>(1);
    EXPECT_EQ(get(&text, name), 0);
    EXPECT_EQ(text, nullptr);
  }
  DestroyNameObject(&name);
  DestroyCertObject(&cert);

  const unsigned char cn[] = {0x55, 0x04, 0x03}, o[] = {0x55, 0x04, 0x0A};
  EXPECT_EQ(TypesEqual(cn, 3, cn, 3), 1);
  EXPECT_EQ(TypesEqual(cn, 3, o, 3), 0);
  // The two bytes given are a prefix of the other three, so equal leading bytes are not enough and
  // the lengths must match too.
  EXPECT_EQ(TypesEqual(cn, 2, cn, 3), 0);
}

// Passes bare certificates, not bundles, through the three raw entry points. They must agree on
// the serial where it is compared, while the subject is read once as a plain name and once as
// display text.
TEST(CertDisplay, RawCertificateDetails) {
  for (const char *name : {"ee-valid", "ra", "root"}) {
    SCOPED_TRACE(name);
    const std::string pem = FixturePath(std::string(name) + ".cert.pem");
    const Bytes der = ReadBytes(FixturePath(std::string(name) + ".cert.der"));
    char *serial = nullptr, *subject = nullptr;
    ASSERT_EQ(GetRawCertDetails(der.data(), static_cast<unsigned>(der.size()), &serial, &subject), 0);
    EXPECT_EQ(std::string(serial), SerialFromCli(pem));
    X509 *x = FromDer(der);
    ExpectNameOf(subject, X509_get_subject_name(x));
    X509_free(x);
    T_free(reinterpret_cast<POINTER>(serial));
    T_free(reinterpret_cast<POINTER>(subject));
    // Both strings were just freed, and the same variables receive the next call's results.
    serial = subject = nullptr;

    ASSERT_EQ(GetRawCertDetailsHTML(der.data(), static_cast<unsigned>(der.size()), &serial,
                                    &subject),
              0);
    EXPECT_EQ(std::string(subject), HtmlFromCli(pem));
    T_free(reinterpret_cast<POINTER>(serial));
    T_free(reinterpret_cast<POINTER>(subject));

    THString serialText, base64;
    ASSERT_EQ(BuildRawCertVars(der.data(), static_cast<unsigned>(der.size()), &serialText, &base64),
              0);
    EXPECT_EQ(Str(serialText), SerialFromCli(pem));
    // The Base64 text must decode to the complete certificate, byte for byte.
    EXPECT_EQ(Unbase64(Str(base64)), der);
  }
  // A well-formed SEQUENCE holding the INTEGER 1: the encoding is valid, so the refusal comes from
  // its not being a certificate.
  const Bytes junk = {0x30, 0x03, 0x02, 0x01, 0x01};
  // On failure the pointer outputs are cleared to null, which the dummies make visible, while
  // BuildRawCertVars below leaves the serial's string object as it was.
  char *serial = reinterpret_cast<char *>(1), *subject = reinterpret_cast<char *>(1);
  EXPECT_NE(GetRawCertDetails(junk.data(), static_cast<unsigned>(junk.size()), &serial, &subject), 0);
  EXPECT_EQ(serial, nullptr);
  EXPECT_EQ(subject, nullptr);
  THString s{"unset"}, b{"unset"};
  EXPECT_NE(BuildRawCertVars(junk.data(), static_cast<unsigned>(junk.size()), &s, &b), 0);
  EXPECT_EQ(Str(s), "unset");
}

}  // namespace
