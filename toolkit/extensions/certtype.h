// SET certificate-type flags and their BIT STRING codec.
#pragma once

#include "common/ttypes.h"
#include "platform/asn1/asn1.h"

// Flag i stands for bit i of the CertificateType BIT STRING.
typedef struct CERTIFICATE_TYPE_FLAGS {
  UINT4 card, mer, pgwy, cca, mca, pca, gca, bca, rca, acq;
} CERTIFICATE_TYPE_FLAGS;

// The caller's check, run on every decoded value; a non-zero answer ends the
// decoding with that answer.
typedef struct CERT_TYPE_CHECK {
  int (*check)(const CERTIFICATE_TYPE_FLAGS *flags, void *userData);
  void *userData;
} CERT_TYPE_CHECK;

// 1 for no flag, exactly one end-entity or single-role flag alone, or any
// non-empty mix of cca, mca and pca; else 0.
int IsValidCertType(const CERTIFICATE_TYPE_FLAGS *flags);
// Fills a caller buffer of at least 2 zeroed bytes: 393 invalid combination,
// 274 null buffer or length below 2.
int SetCertTypeBitString(ASN_BIT_STRING *bits, const CERTIFICATE_TYPE_FLAGS *flags);
// Sets the flags (the caller zeroes them) from the bits: 266 bad bit string,
// 393 invalid combination, else the check's answer.
int GetCertTypeBitString(CERTIFICATE_TYPE_FLAGS *flags, const ASN_BIT_STRING *bits,
                         const CERT_TYPE_CHECK *check);
