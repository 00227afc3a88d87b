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
#include "toolkit/x509/extlist.h"

namespace thkq::test {

inline const char kExtConfig[] = R"([ext]
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always, issuer:always
basicConstraints = critical, CA:TRUE, pathlen:3
keyUsage = digitalSignature, nonRepudiation, keyEncipherment, dataEncipherment, keyAgreement, keyCertSign, cRLSign, encipherOnly, decipherOnly
subjectAltName = email:a@example.test, DNS:www.example.test, URI:http://example.test/x, IP:192.0.2.1, IP:2001:db8::1, RID:1.2.3.4, dirName:san_dn, otherName:1.3.6.1.4.1.311.20.2.3;UTF8:upn@example.test
issuerAltName = email:ca@example.test, URI:http://ca.example.test/
certificatePolicies = ia5org, 1.2.3.5, @pol
extendedKeyUsage = serverAuth, clientAuth, codeSigning, emailProtection, timeStamping, OCSPSigning, 1.2.3.6
nsCertType = client, server, email, objsign, sslCA, emailCA, objCA
crlDistributionPoints = cdp_full, cdp_rel, cdp_uri
policyMappings = 1.2.3.5:1.2.3.7, 1.3.6.1.4.1.99999.1:1.2.3.8
policyConstraints = requireExplicitPolicy:0, inhibitPolicyMapping:2
nameConstraints = critical, permitted;DNS:.example.test, permitted;email:example.test, permitted;IP:192.168.0.0/255.255.0.0, excluded;DNS:bad.example.test, excluded;dirName:nc_dn
2.5.29.16 = DER:3022800F32303234303130313030303030305A810F32303334313233313233353935395A
2.23.42.7.0 = critical, DER:302F302D020100300906052B0E03021A050030070605672A030000041400112233445566778899AABBCCDDEEFF00112233
2.23.42.7.1 = critical, DER:03020318
2.23.42.7.3 = DER:0101FF
2.23.42.7.4 = DER:300C010100300706052B0E030207
2.23.42.7.5 = DER:300C0604672A07010604672A0703

[san_dn]
C = US
O = SAN Org
CN = SAN Name

[nc_dn]
O = Excluded Org

[pol]
policyIdentifier = 1.3.6.1.4.1.99999.1
CPS.1 = "http://cps.example.test/"
userNotice.1 = @notice

[notice]
explicitText = "Explicit text"
organization = "Ext Org"
noticeNumbers = 1, 2, 3

[cdp_full]
fullname = URI:http://crl.example.test/ca.crl, URI:ldap://ldap.example.test/cn=ca
reasons = keyCompromise, CACompromise, AACompromise
CRLissuer = dirName:cdp_issuer

[cdp_issuer]
C = US
CN = CRL Issuer

[cdp_rel]
relativename = cdp_rdn
reasons = superseded

[cdp_rdn]
CN = Partition 7
+O = Part Org

[cdp_uri]
fullname = URI:http://crl.example.test/only.crl
)";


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
