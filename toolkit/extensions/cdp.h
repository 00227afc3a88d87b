// cRLDistributionPoints (certificates) and issuingDistributionPoint (CRLs)
// of RFC 5280, the RDN form of a distribution point name, and the matching of
// a certificate's distribution point against a CRL's.
#pragma once

#include "toolkit/objects/owned.h"
#include "toolkit/x509/crl.h"
#include "toolkit/extensions/stdext.h"

// Decoded records own their name arrays and name objects (free with the
// matching Free function).
typedef struct DISTRIBUTION_POINT {
  GENERAL_NAME *fullName;      // kind 1
  NameObject relativeName;     // kind 2: one AVA per RDN
  unsigned int fullNameCount;
  UINT4 nameKind;              // 1 fullName, 2 nameRelativeToCRLIssuer
  UINT2 reasons;               // first BIT STRING byte high (0x8000 >> i = flag i)
  GENERAL_NAME *cRLIssuer;
  unsigned int cRLIssuerCount;
  UINT4 distributionPointPresent;
  UINT4 reasonsPresent;
  UINT4 cRLIssuerPresent;
} DISTRIBUTION_POINT;

typedef struct CRL_DISTRIBUTION_POINTS {
  DISTRIBUTION_POINT *points;
  unsigned int count;
} CRL_DISTRIBUTION_POINTS;

typedef struct ISSUING_DISTRIBUTION_POINT {
  GENERAL_NAME *fullName;
  NameObject relativeName;
  unsigned int fullNameCount;
  UINT4 nameKind;
  UINT2 onlyContainsUserCerts;
  UINT2 onlyContainsCACerts;
  UINT2 onlyContainsAttributeCerts;
  UINT2 onlySomeReasons;
  UINT2 indirectCRL;
  UINT4 distributionPointPresent;
  UINT4 onlySomeReasonsPresent;
} ISSUING_DISTRIBUTION_POINT;

// Which distribution point of a certificate to match, and how.
typedef struct CDPMatch {
  unsigned int index;
  UINT4 nameKind;       // 1 full name, 2 name relative to the CRL issuer
  UINT4 generalNameChoice;
} CDPMatch;

extern const ASN_TEMPLATE CDP_TEMPLATE[];
extern const ASN_TEMPLATE IDP_TEMPLATE[];

int GetCDPDERFromStructAlloc(ITEM *der, const CRL_DISTRIBUTION_POINTS *cdps);
int GetCDPStructFromDER(CRL_DISTRIBUTION_POINTS *cdps, const ITEM *der);
int SetCRLDistributionPointsExtension(ExtensionObject ext, const CRL_DISTRIBUTION_POINTS *cdps,
                                      UINT4 critical, const EXTENSION_CHECK *check);
int GetCRLDistributionPointsExtension(CRL_DISTRIBUTION_POINTS *cdps, UINT4 *critical,
                                      ExtensionObject ext, const EXTENSION_CHECK *check);
void FreeCRLDistributionPoints(CRL_DISTRIBUTION_POINTS *cdps);
using CRLDistributionPointsOwner = Owned<CRL_DISTRIBUTION_POINTS, FreeCRLDistributionPoints>;

// A null record encodes nothing (0, empty output).
int GetIDPDERFromStructAlloc(ITEM *der, const ISSUING_DISTRIBUTION_POINT *idp);
int GetIDPStructFromDER(ISSUING_DISTRIBUTION_POINT *idp, const ITEM *der, MemoryObject owner);
// Refuses a non-critical extension (414).
int SetIssuingDistPointExtension(ExtensionObject ext, const ISSUING_DISTRIBUTION_POINT *idp,
                                 UINT4 critical, const EXTENSION_CHECK *check);
// A null record does nothing; the critical flag goes to *critical (required).
int GetIssuingDistPointExtension(ISSUING_DISTRIBUTION_POINT *idp, UINT4 *critical,
                                 ExtensionObject ext, const EXTENSION_CHECK *check);
void FreeIssuingDistPoints(ISSUING_DISTRIBUTION_POINT *idp);

// All AVAs of the name as one RDN SET (the caller frees); none: 304.
int DNToRDNAlloc(ITEM *rdn, NameObject name);
// Sets the name to one RDN per AVA of the RDN SET, in order.
int RDNToDN(NameObject name, const ITEM *rdn);

// 0 when the certificate's distribution point matches the CRL's issuing
// distribution point; 298 no issuingDistributionPoint or no match; 414 not
// critical; 274 bad selector or names.
int CheckCDPsAndIDP(const CRL_DISTRIBUTION_POINTS *cdps, const CDPMatch *selector,
                    const CRL_INFO *crl, ERROR_CTX *errorCtx);
int CheckCDPAndIDP(const DISTRIBUTION_POINT *dp, const ISSUING_DISTRIBUTION_POINT *idp,
                   const CDPMatch *selector, ERROR_CTX *errorCtx);
int CompareFullNames(const GENERAL_NAME *a, unsigned int aCount, const GENERAL_NAME *b,
                     unsigned int bCount, UINT4 choice, ERROR_CTX *errorCtx);
