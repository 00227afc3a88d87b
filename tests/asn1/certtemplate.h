// An X.509 Certificate template (RFC 5280 section 4.1) over the engine, shared
// by the asn1 tests, the fuzz harness and the benchmark. The decoded view
// points into the certificate's DER.
#pragma once

#include "platform/asn1/asn1.h"

namespace certtmpl {

enum Slot : unsigned {
  kCert = 1,
  kTbs,
  kVersionWrapper,
  kVersion,
  kSerial,
  kTbsSignature,
  kIssuer,
  kNotBefore,
  kNotAfter,
  kSubject,
  kSpki,
  kIssuerUID,
  kSubjectUID,
  kExtensions,
  kExtension,
  kSignatureAlgorithm,
  kSignatureValue,
  kSlotCount
};

struct CertView {
  ITEM cert, tbs, versionWrapper;
  UINT2 version;  // 0 (v1) when the wrapper is absent
  ITEM serial, tbsSignature, issuer, notBefore, notAfter, subject, spki;
  ITEM issuerUID, subjectUID, extensions, signatureAlgorithm;
  ASN_BIT_STRING signatureValue;
  unsigned extensionCount;
};

// Runs once per Extension, after its members.
inline int CountExtension(ASN_DECODE_RECORD *, void *view) {
  static_cast<CertView *>(view)->extensionCount++;
  return 0;
}

// Time ::= CHOICE { utcTime UTCTime, generalTime GeneralizedTime }
inline int CheckTime(ASN_DECODE_RECORD *rec, void *item) {
  if (rec->identifier != 0x17 && rec->identifier != 0x18) return ASN_E_BAD_ENCODING;
  *static_cast<ITEM *>(item) = rec->element;
  return 0;
}

// clang-format off
inline const ASN_TEMPLATE kCertificate[] = {
  {0x30, nullptr, nullptr, kCert, nullptr},                  // Certificate ::= SEQUENCE {
  {0x30, nullptr, nullptr, kTbs, nullptr},                   //  tbsCertificate TBSCertificate ::= SEQUENCE {
  {0x2A0, nullptr, nullptr, kVersionWrapper, nullptr},       //   version [0] EXPLICIT Version DEFAULT v1,
  {0x02, cryptoC_ASN_GetUINT2, cryptoC_ASN_SetUINT2, kVersion, nullptr},  // Version ::= INTEGER
  {0x02, nullptr, nullptr, kSerial, nullptr},                //   serialNumber CertificateSerialNumber (INTEGER),
  {0x30, nullptr, nullptr, kTbsSignature, nullptr},          //   signature AlgorithmIdentifier ::= SEQUENCE {
  {0x06, nullptr, nullptr, 0, nullptr},                      //    algorithm OBJECT IDENTIFIER,
  {0x302, nullptr, nullptr, 0, nullptr},                     //    parameters ANY DEFINED BY algorithm OPTIONAL
  {0x103, nullptr, nullptr, 0, nullptr},                     //   },
  {0x430, nullptr, nullptr, kIssuer, nullptr},               //   issuer Name ::= SEQUENCE OF
  {0x431, nullptr, nullptr, 0, nullptr},                     //    RelativeDistinguishedName ::= SET OF
  {0x30, nullptr, nullptr, 0, nullptr},                      //     AttributeTypeAndValue ::= SEQUENCE {
  {0x06, nullptr, nullptr, 0, nullptr},                      //      type OBJECT IDENTIFIER,
  {0x102, nullptr, nullptr, 0, nullptr},                     //      value ANY DEFINED BY type
  {0x103, nullptr, nullptr, 0, nullptr},                     //     },
  {0x30, nullptr, nullptr, 0, nullptr},                      //   validity Validity ::= SEQUENCE {
  {0x102, CheckTime, nullptr, kNotBefore, nullptr},          //    notBefore Time,
  {0x102, CheckTime, nullptr, kNotAfter, nullptr},           //    notAfter Time
  {0x103, nullptr, nullptr, 0, nullptr},                     //   },
  {0x430, nullptr, nullptr, kSubject, nullptr},              //   subject Name ::= SEQUENCE OF
  {0x431, nullptr, nullptr, 0, nullptr},                     //    RelativeDistinguishedName ::= SET OF
  {0x30, nullptr, nullptr, 0, nullptr},                      //     AttributeTypeAndValue ::= SEQUENCE {
  {0x06, nullptr, nullptr, 0, nullptr},                      //      type OBJECT IDENTIFIER,
  {0x102, nullptr, nullptr, 0, nullptr},                     //      value ANY DEFINED BY type
  {0x103, nullptr, nullptr, 0, nullptr},                     //     },
  {0x30, nullptr, nullptr, kSpki, nullptr},                  //   subjectPublicKeyInfo SubjectPublicKeyInfo ::= SEQUENCE {
  {0x30, nullptr, nullptr, 0, nullptr},                      //    algorithm AlgorithmIdentifier ::= SEQUENCE {
  {0x06, nullptr, nullptr, 0, nullptr},                      //     algorithm OBJECT IDENTIFIER,
  {0x302, nullptr, nullptr, 0, nullptr},                     //     parameters ANY OPTIONAL
  {0x103, nullptr, nullptr, 0, nullptr},                     //    },
  {0x03, nullptr, nullptr, 0, nullptr},                      //    subjectPublicKey BIT STRING
  {0x103, nullptr, nullptr, 0, nullptr},                     //   },
  {0x281, nullptr, nullptr, kIssuerUID, nullptr},            //   issuerUniqueID [1] IMPLICIT UniqueIdentifier OPTIONAL,
  {0x282, nullptr, nullptr, kSubjectUID, nullptr},           //   subjectUniqueID [2] IMPLICIT UniqueIdentifier OPTIONAL,
  {0x2A3, nullptr, nullptr, kExtensions, nullptr},           //   extensions [3] EXPLICIT Extensions OPTIONAL
  {0x430, nullptr, nullptr, 0, nullptr},                     //    Extensions ::= SEQUENCE SIZE (1..MAX) OF
  {0x30, CountExtension, nullptr, kExtension, nullptr},      //     Extension ::= SEQUENCE {
  {0x06, nullptr, nullptr, 0, nullptr},                      //      extnID OBJECT IDENTIFIER,
  {0x201, nullptr, nullptr, 0, nullptr},                     //      critical BOOLEAN DEFAULT FALSE,
  {0x04, nullptr, nullptr, 0, nullptr},                      //      extnValue OCTET STRING
  {0x103, nullptr, nullptr, 0, nullptr},                     //     }
  {0x103, nullptr, nullptr, 0, nullptr},                     //  },
  {0x30, nullptr, nullptr, kSignatureAlgorithm, nullptr},    //  signatureAlgorithm AlgorithmIdentifier ::= SEQUENCE {
  {0x06, nullptr, nullptr, 0, nullptr},                      //   algorithm OBJECT IDENTIFIER,
  {0x302, nullptr, nullptr, 0, nullptr},                     //   parameters ANY OPTIONAL
  {0x103, nullptr, nullptr, 0, nullptr},                     //  },
  {0x03, cryptoC_ASN_GetBitString, cryptoC_ASN_SetBitString, kSignatureValue, nullptr},  // signatureValue BIT STRING
  {0x103, nullptr, nullptr, 0, nullptr},                     // }
};
// clang-format on

// Index of TBSCertificate in kCertificate (for ASN_GetSubTemplate).
constexpr unsigned kTbsIndex = 1;

// Slots that fill every field of view.
inline void BindDecode(CertView *v, void **slots) {
  for (unsigned i = 0; i < kSlotCount; i++) slots[i] = nullptr;
  slots[kCert] = &v->cert;
  slots[kTbs] = &v->tbs;
  slots[kVersionWrapper] = &v->versionWrapper;
  slots[kVersion] = &v->version;
  slots[kSerial] = &v->serial;
  slots[kTbsSignature] = &v->tbsSignature;
  slots[kIssuer] = &v->issuer;
  slots[kNotBefore] = &v->notBefore;
  slots[kNotAfter] = &v->notAfter;
  slots[kSubject] = &v->subject;
  slots[kSpki] = &v->spki;
  slots[kIssuerUID] = &v->issuerUID;
  slots[kSubjectUID] = &v->subjectUID;
  slots[kExtensions] = &v->extensions;
  slots[kExtension] = v;
  slots[kSignatureAlgorithm] = &v->signatureAlgorithm;
  slots[kSignatureValue] = &v->signatureValue;
}

// The version wrapper A0 00 is the default the recode drops.
inline const unsigned char kEmptyVersion[] = {0xA0, 0x00};

inline void BindRecode(ITEM *versionDefault, void **slots) {
  for (unsigned i = 0; i < kSlotCount; i++) slots[i] = nullptr;
  versionDefault->data = const_cast<unsigned char *>(kEmptyVersion);
  versionDefault->len = sizeof kEmptyVersion;
  slots[kVersionWrapper] = versionDefault;
}

}  // namespace certtmpl
