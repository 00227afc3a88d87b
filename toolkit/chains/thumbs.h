// SHA-1 thumbprints of certificates, CRLs and other blocks, as SET peers
// exchange them, and the pruning of what a peer already holds. Every block
// of a record comes from T_malloc and goes with its Free call.
#pragma once

#include "toolkit/x509/cert.h"
#include "toolkit/x509/crl.h"

typedef struct CERT_THUMBPRINT {
  ITEM digestAlgorithm;   // contents octets of the SHA-1 OID (1.3.14.3.2.26)
  ITEM digestParameters;  // the parameters' encoding: 05 00
  ITEM digest;            // SHA-1 of the certificate's to-be-signed DER
} CERT_THUMBPRINT;

typedef struct THUMBPRINT_SET {
  ITEM digestAlgorithm;
  ITEM digestParameters;
  ITEM *certThumbs;  // SHA-1 of each certificate's to-be-signed DER
  unsigned int certCount;
  ITEM *crlThumbs;  // of each CRL's to-be-signed DER
  unsigned int crlCount;
  ITEM *blockThumbs;  // of each block as given
  unsigned int blockCount;
} THUMBPRINT_SET;

// thumb is zeroed first; 256 out of memory.
int CreateCertThumbFromCertAlloc(CERT_THUMBPRINT *thumb, CertObject cert);
// Frees the three blocks and zeroes the record.
void FreeCertThumb(CERT_THUMBPRINT *thumb);
// set is zeroed first; either list may be null, blocks null when count is
// 0. On failure nothing stays allocated.
int GetThumbsFromCertsCRLsBCIsAlloc(THUMBPRINT_SET *set, CertListObject certs,
                                    CRLListObject crls, const ITEM *blocks,
                                    unsigned int blockCount);
void FreeThumbprintSet(THUMBPRINT_SET *set);
// Deletes every certificate and CRL whose thumbprint the set holds (among
// its certificate, resp. CRL, thumbprints); what stays is what the peer
// still needs. A null set or list leaves it alone. A failure stops the
// pass; what was deleted stays deleted.
int GetNeededCertsAndCRLSFromThumbs(CertListObject certs, CRLListObject crls,
                                    const THUMBPRINT_SET *set);
