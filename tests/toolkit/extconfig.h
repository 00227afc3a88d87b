// The OpenSSL configuration of the extension tests' minted certificate:
// section [ext] carries every extension OpenSSL can write (the rest as DER
// values). Plain text, so that code built against libcrypto alone (the
// extension benchmark) can use it too.
#pragma once

namespace thkq::test {

// Drives OpenSSL's extension writer from a single string: each line of [ext] becomes one
// extension, and values such as @pol, dirName:san_dn or cdp_full lead to the sections below, so a
// section and its references must be renamed together. Extensions given by number carry their
// value as DER in hex, which OpenSSL copies without checking it against the extension's type, so
// inner lengths have to be adjusted by hand after a change. The word ia5org makes the notice's
// organization an IA5String. In [cdp_rdn] the plus sign puts O into the same relative name as CN.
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

}  // namespace thkq::test
