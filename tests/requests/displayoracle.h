// Oracles of the certificate display: certificates minted by libcrypto with
// chosen subjects and serials, certificates-only bundles made by
// `openssl crl2pkcs7 -nocrl -certfile`, and the subject lines a page should
// show, built from the OpenSSL command line's or libcrypto's reading of the
// subject: label by attribute type, " = ", the value in UTF-8 with & < > " '
// as character references, "<br>".
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/testsupport.h"
#include "tests/toolkit/certhelp.h"
#include "toolkit/names/prtname.h"

namespace displaytest {

using thkq::test::Bytes;
using thkq::test::Openssl;
using thkq::test::TempDir;

// One AVA: dotted type, ASN.1 string type (V_ASN1_...) and the value's
// bytes as they go into the DER; joinPrevious makes a multi-valued RDN.
struct Ava {
  std::string oid;
  int type;
  std::string bytes;
  bool joinPrevious = false;
};

inline std::string Utf16(const std::u32string &s) {
  std::string out;
  for (char32_t c : s) {
    out.push_back(static_cast<char>(c >> 8));
    out.push_back(static_cast<char>(c & 0xFF));
  }
  return out;
}
inline std::string Ucs4(const std::u32string &s) {
  std::string out;
  for (char32_t c : s)
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(c >> shift));
  return out;
}

inline EVP_PKEY *SigningKey() {
  static EVP_PKEY *key = EVP_EC_gen("P-256");
  return key;
}

// A self-signed certificate with the subject and serial (hex), valid from
// notBefore for a day.
inline X509 *Mint(const std::vector<Ava> &subject, const std::string &serialHex,
                  time_t notBefore = 1700000000) {
  X509 *x = X509_new();
  X509_set_version(x, 2);
  BIGNUM *bn = nullptr;
  BN_hex2bn(&bn, serialHex.c_str());
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(x));
  BN_free(bn);
  X509_NAME *name = X509_NAME_new();
  for (const Ava &a : subject) {
    ASN1_OBJECT *obj = OBJ_txt2obj(a.oid.c_str(), 1);
    EXPECT_EQ(X509_NAME_add_entry_by_OBJ(name, obj, a.type,
                                         reinterpret_cast<const unsigned char *>(a.bytes.data()),
                                         static_cast<int>(a.bytes.size()), -1,
                                         a.joinPrevious ? -1 : 0),
              1)
        << a.oid;
    ASN1_OBJECT_free(obj);
  }
  X509_set_subject_name(x, name);
  X509_set_issuer_name(x, name);
  X509_NAME_free(name);
  ASN1_TIME_set(X509_getm_notBefore(x), notBefore);
  ASN1_TIME_set(X509_getm_notAfter(x), notBefore + 86400);
  X509_set_pubkey(x, SigningKey());
  EXPECT_GT(X509_sign(x, SigningKey(), EVP_sha256()), 0);
  return x;
}

inline Bytes Der(X509 *x) { return thkq::test::CertDer(x); }
inline std::string Pem(X509 *x) { return thkq::test::ToPem("CERTIFICATE", Der(x)); }
inline X509 *FromDer(const Bytes &der) { return thkq::test::ReadCert(der); }

// The Base64 body of a PEM text: 64-character lines, each ended by LF.
inline std::string PemBody(const std::string &pem) {
  std::istringstream in(pem);
  std::string line, body;
  while (std::getline(in, line))
    if (!line.starts_with("-----")) body += line + "\n";
  return body;
}

inline std::string WithCRLF(const std::string &lf) {
  std::string out;
  for (char c : lf) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

// `openssl crl2pkcs7 -nocrl -certfile ...` over the PEM files, in order: the
// Base64 body (form "pem") or the DER (form "der").
inline std::string Bundle(const std::vector<std::string> &pemFiles, const std::string &form) {
  std::vector<std::string> args = {"crl2pkcs7", "-nocrl", "-outform", form == "der" ? "DER" : "PEM"};
  for (const auto &f : pemFiles) {
    args.push_back("-certfile");
    args.push_back(f);
  }
  std::string out = Openssl(args);
  return form == "der" ? out : PemBody(out);
}

inline std::string Label(const std::string &oid) {
  static const std::map<std::string, std::string> labels = {
      {"2.5.4.6", "Country"},
      {"2.5.4.8", "State"},
      {"2.5.4.10", "Organization"},
      {"2.5.4.7", "Locality"},
      {"2.5.4.11", "Organizational Unit"},
      {"2.5.4.9", "Street Address"},
      {"2.5.4.17", "Postal Code"},
      {"2.5.4.12", "Title"},
      {"2.5.4.3", "Common Name"},
      {"1.2.840.113549.1.9.1", "Email Address"},
      {"1.2.840.113549.1.9.8", "Unstructured Address"},
  };
  auto it = labels.find(oid);
  return it == labels.end() ? "" : it->second;
}

inline std::string Escape(const std::string &value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '&': out += "&#38;"; break;
      case '<': out += "&#60;"; break;
      case '>': out += "&#62;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      case '\0': break;
      default: out.push_back(c);
    }
  }
  return out;
}

inline std::string Line(const std::string &oid, const std::string &utf8) {
  return Label(oid) + " = " + Escape(utf8) + "<br>";
}

// The lines from `openssl x509 -noout -subject` with one AVA a line (a
// multi-valued RDN's AVAs joined by " + "), types as dotted OIDs and values
// in UTF-8 without escapes. Values must hold no " + " and no line end.
inline std::string HtmlFromCli(const std::string &pemFile) {
  std::string out = Openssl({"x509", "-in", pemFile, "-noout", "-subject", "-nameopt",
                             "sep_multiline,utf8,-esc_msb,oid,space_eq"});
  std::istringstream in(out);
  std::string line, html;
  std::getline(in, line);  // "subject="
  while (std::getline(in, line)) {
    line = line.substr(line.find_first_not_of(' '));
    size_t at = 0;
    while (true) {
      size_t plus = line.find(" + ", at);
      std::string ava = line.substr(at, plus == std::string::npos ? std::string::npos : plus - at);
      size_t eq = ava.find(" = ");
      html += Line(ava.substr(0, eq), ava.substr(eq + 3));
      if (plus == std::string::npos) break;
      at = plus + 3;
    }
  }
  return html;
}

// The same from libcrypto's reading of each entry (string values only).
inline std::string HtmlFromX509(X509 *x) {
  const X509_NAME *name = X509_get_subject_name(x);
  std::string html;
  for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
    const X509_NAME_ENTRY *e = X509_NAME_get_entry(name, i);
    char oid[128];
    OBJ_obj2txt(oid, sizeof oid, X509_NAME_ENTRY_get_object(e), 1);
    unsigned char *utf8 = nullptr;
    int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(e));
    EXPECT_GE(n, 0) << oid;
    html += Line(oid, std::string(reinterpret_cast<char *>(utf8), n > 0 ? n : 0));
    OPENSSL_free(utf8);
  }
  return html;
}

// `openssl x509 -noout -serial` in lower case.
inline std::string SerialFromCli(const std::string &pemFile) {
  std::string out = Openssl({"x509", "-in", pemFile, "-noout", "-serial"});
  out = out.substr(out.find('=') + 1);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  for (char &c : out) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return out;
}

// The toolkit's printable name, read back, is the name libcrypto reads.
inline void ExpectNameOf(const std::string &printable, const X509_NAME *want) {
  NameObject back = nullptr;
  ASSERT_EQ(CreateNameObject(&back), 0);
  ASSERT_EQ(SetNamePrintableInfo(back, printable.c_str(), nullptr), 0) << printable;
  unsigned char *der = nullptr;
  unsigned int len = 0;
  ASSERT_EQ(GetNameDER(&der, &len, back, nullptr), 0);
  EXPECT_EQ(Bytes(der, der + len), thkq::test::NameDer(want)) << printable;
  DestroyNameObject(&back);
}

}  // namespace displaytest
