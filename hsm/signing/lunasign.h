// Issuing with a key held in the token: the to-be-signed DER of a
// certificate, CRL, attribute certificate or certification request signed
// by the private key that carries a name, wrapped into the signed DER.
//
// "device" is the LUNA_HANDLE of a logged-in session, last as everywhere in
// this layer. Results are 0, a token code passed up unchanged, a toolkit
// code, or a code of lunaerrors.h. An object keeps its old contents when
// signing fails.
#pragma once

#include "hsm/hwsign/lunahw.h"
#include "toolkit/x509/cert.h"
#include "toolkit/x509/crl.h"
#include "toolkit/x509/extlist.h"

// As toolkit/x509/acert.h has it; that header's GeneralName types would
// clash with libcrypto's in callers that use both.
typedef MemoryObject ACObject;

// *signedDer: SIGNED { toBeSigned, AlgorithmIdentifier, BIT STRING }, a new
// T_malloc block. keyName names the private key; its type follows the
// signature number (RSA 7, 8, 13, 23-25; DSA 14-16; EC 17, 26, 27; another
// number gives 300). 298 when no key of that name and type exists, 301
// when the token's signature has an unexpected length.
CK_RV LunaSignDERAlloc(ITEM *signedDer, ITEM *toBeSigned, NameObject keyName, int signatureNumber,
                       unsigned char *device);
// The signature length of the named private key of the type (CKK_RSA: the
// modulus bytes; CKK_DSA: 40; CKK_EC: by the curve's row of
// EC_SUPORTED_CURVES, 463 for another curve). 304 null out, 317 another
// key type.
CK_RV GetPrivateKeyModulusBitsLen(unsigned int *signatureLen, NameObject keyName,
                                  CK_KEY_TYPE keyType, unsigned char *device);

// The attribute certificate signed with the signature number of its
// fields, by the key named by the first directory name of its issuer, or
// by the given key name.
CK_RV LunaSignAttributesCert(ACObject ac, unsigned char *device);
CK_RV LunaSignAttributesCertWithDifferentIssuer(ACObject ac, NameObject keyName,
                                                unsigned char *device);
// The same for an AC whose issuer directory name (DER) is the issuing
// certificate's subject (else LUNA_AC_ISSUER_MISMATCH): the key is named by
// the certificate's key name (its subjectAltName's directory name), or,
// without one, by its subject.
CK_RV LunaSignACWithIssuerCert(ACObject ac, CertObject issuerCert, unsigned char *device,
                               ERROR_CTX *errorCtx);

// The certificate or CRL signed with its own signature number by the key
// named by its issuer, or by the given key name; the signed DER replaces
// the object's contents.
CK_RV LunaSignCert(CertObject cert, unsigned char *device);
CK_RV LunaSignCertWithDifferentIssuer(CertObject cert, NameObject keyName, unsigned char *device);
CK_RV LunaSignCRL(CRLObject crl, unsigned char *device);
CK_RV LunaSignCRLWithDifferentIssuer(CRLObject crl, NameObject keyName, unsigned char *device);

// A SET certificate: the SET checks before the issuer signs the subject
// must pass (their code, or TK_BAD_CRL_EXTENSIONS when they do not accept
// the subject; nothing signed); then the key named by the issuing
// certificate's key name (its subjectAltName's directory name), or, without
// one, by the subject certificate's issuer.
CK_RV SETLunaSignCert(CertObject subject, CertObject issuerCert, unsigned char *device);
// A SET CRL: the SET checks of a CRL before signing must pass (their code
// otherwise, nothing signed); then the key named by the directory name the
// issuing certificate's subjectAltName ends with, or, when the extension is
// absent or ends with another kind of name, the CRL's issuer.
CK_RV SETLunaSignCRL(CRLObject crl, CertObject issuerCert, unsigned char *device);
// The certificate's subjectAltName when its last GeneralName is a
// directory name (298 without the extension or with another last entry):
// *ext (the certificate's own object) and that name set into name, each
// when not null.
CK_RV FindSubjectAltName(ExtensionObject *ext, NameObject name, CertObject cert);
