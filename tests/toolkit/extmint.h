// The certificate and CRL the extension tests read: minted once per run by
// the OpenSSL command line from the fixture CA, carrying every extension
// OpenSSL can write (the rest as DER values), and libcrypto's reading of
// them (extoracle_test.cpp, apart because libcrypto's type names clash with
// the toolkit's).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/testsupport.h"
#include "tests/toolkit/extconfig.h"
#include "toolkit/x509/extlist.h"

namespace thkq::test {



// DER of the minted certificate (cached for the run).
const Bytes &MintedExtCert();
// The same with a second subjectAltName added, signed again by the CA.
Bytes CertWithTwoSubjectAltNames();

// libcrypto's view of one GeneralName: its type (the context tag number)
// and value bytes (string contents, address, OID contents, Name DER, or the
// otherName type-id).
struct OracleName {
  int type = -1;
  Bytes value;
};

struct OracleDistPoint {
  int nameType = -1;                 // -1 none, 0 fullName, 1 relative name
  std::vector<OracleName> fullName;
  Bytes relativeName;                // the RDN's AVA encodings, in order
  long reasons = -1;                 // -1 absent, else the first two bytes, first high
  std::vector<OracleName> crlIssuer;
};

struct OraclePolicy {
  Bytes oid;
  std::vector<std::pair<Bytes, Bytes>> qualifiers;  // {qualifier OID, CPS text or empty}
};

struct OracleCert {
  bool ok = false;
  Bytes spki, extensions;  // SubjectPublicKeyInfo DER, Extensions SEQUENCE DER
  Bytes ski, akiKeyId, akiSerial;
  int akiIssuers = 0;
  bool ca = false;
  long pathLen = -1;
  unsigned long keyUsage = 0;  // libcrypto's KU_ bits
  std::vector<OracleName> san, ian;
  std::vector<OraclePolicy> policies;
  std::vector<Bytes> eku;
  int nsCertType = -1;
  std::string pkupNotBefore, pkupNotAfter;
  std::vector<OracleDistPoint> cdp;
  std::vector<std::pair<Bytes, Bytes>> mappings;
  long requireExplicit = -1, inhibitMapping = -1;
  std::vector<OracleName> permitted, excluded;
};
OracleCert ReadOracleCert(const Bytes &der);

// A CRL minted by `openssl ca -gencrl` from the fixture CA: a critical
// issuingDistributionPoint built from idpSection (lines of the [idp]
// section), entries 71 (keyCompromise, invalidityDate 2022-12-15), 72
// (certificateHold, holdInstructionCallIssuer), 73 (superseded), 74
// (cACompromise, invalidityDate 2023-03-15 10:10:10).
Bytes MintCrl(const std::string &idpSection, bool idpCritical = true);

struct OracleCrlEntry {
  Bytes serial;
  Bytes extensions;           // the entry's Extensions SEQUENCE DER
  long reason = -1;
  std::string invalidityDate;  // GeneralizedTime text
  Bytes holdInstruction;       // OID contents
};

struct OracleCrl {
  bool ok = false;
  Bytes extensions;  // crlExtensions SEQUENCE DER
  bool idpCritical = false;
  int idpNameType = -1;  // -1 none, 0 fullName, 1 relative
  std::vector<OracleName> idpFullName;
  bool onlyUser = false, onlyCA = false, onlyAttr = false, indirect = false;
  long onlySomeReasons = -1;
  std::vector<OracleCrlEntry> entries;
};
OracleCrl ReadOracleCrl(const Bytes &der);

// libcrypto's reading of a basicConstraints and an authorityKeyIdentifier
// value (ok: it decodes, whole).
struct OracleConstraints {
  bool ok = false;
  bool ca = false;
  long pathLen = -1;  // -1 absent
};
OracleConstraints ReadOracleConstraints(const Bytes &der);
struct OracleAuthority {
  bool ok = false;
  Bytes keyId, serial;
  int issuers = 0;
};
OracleAuthority ReadOracleAuthority(const Bytes &der);

// Contents octets of an OID given as text, and back.
Bytes OidBytes(const std::string &text);
std::string OidText(const unsigned char *data, unsigned int len);

// The extensions of a certificate (or a CRL's crlExtensions), given as the
// plain Extensions SEQUENCE, as our own list object.
struct ExtList {
  ExtensionsListObject list = nullptr;
  explicit ExtList(const Bytes &extensionsDer) {
    ITEM i = {const_cast<unsigned char *>(extensionsDer.data()),
              static_cast<unsigned int>(extensionsDer.size())};
    EXPECT_EQ(CreateExtensionsListFromBER(&list, &i), 0);
  }
  ~ExtList() { DestroyExtensionsListObject(&list); }
  ExtList(const ExtList &) = delete;
  ExtList &operator=(const ExtList &) = delete;
  ExtensionObject Find(const std::string &oid) const {
    Bytes b = OidBytes(oid);
    ITEM o = {b.data(), static_cast<unsigned int>(b.size())};
    ExtensionObject ext = nullptr;
    EXPECT_EQ(FindExtensionByOID(&ext, list, &o), 0) << oid;
    return ext;
  }
};

inline Bytes ValueOf(ExtensionObject ext) {
  ITEM v{};
  UINT4 c = 0;
  if (GetExtensionParts(&v, nullptr, &c, ext)) return {};
  return Bytes(v.data, v.data + v.len);
}

// A fresh extension object for re-encoding.
struct NewExt {
  ExtensionObject h = nullptr;
  NewExt() { EXPECT_EQ(CreateExtensionObject(&h), 0); }
  ~NewExt() { DestroyExtensionObject(&h); }
  NewExt(const NewExt &) = delete;
  NewExt &operator=(const NewExt &) = delete;
  Bytes Value() const { return ValueOf(h); }
  UINT4 Critical() const {
    UINT4 c = 0;
    GetExtensionParts(nullptr, nullptr, &c, h);
    return c;
  }
};

inline Bytes V(const ITEM &i) { return i.data ? Bytes(i.data, i.data + i.len) : Bytes{}; }
inline ITEM I(const Bytes &b) {
  return {const_cast<unsigned char *>(b.data()), static_cast<unsigned>(b.size())};
}

}  // namespace thkq::test
