// Issuer-side tools: the issuer name for a subordinate subject, the stored
// certificates that overlap a certificate's validity (renewal and re-keying
// checks), keeping a CRL current (start it, drop entries of expired
// certificates, add an entry, move its times) and checking a certificate's
// or CRL's signature with a you member's key, plain and SET. Stored
// certificates are reached only through a DbaseContext; CRLs are left
// unsigned (swsign.h signs them). "Now" is T_time at the call.
#pragma once

#include "toolkit/sets/meyou.h"
#include "toolkit/x509/crlentries.h"
#include "toolkit/x509/fields.h"

enum {
  TK_MEMBER_MAY_NOT_SIGN = 340,  // the you member may not sign certificates
  TK_NEXT_UPDATE_PAST = 768,     // the nextUpdate asked for is already past
  TK_NO_SUPERIOR_NAME = 769,     // no name of the list is a superior of the subject
};

// Flags of PrepareCRLForAdd and its callers: the certificate's signature is
// not checked (the caller vouches for it).
enum { CRL_ADD_SKIP_SIGNATURE = 1 };

// ---- Names ---------------------------------------------------------------------------------
// *flag 1 when the candidate is a superior of the subject: its RDNs are a
// proper leading part of the subject's. *candidateLen: the candidate's DER
// length.
int CheckNameSubordinate(int *flag, unsigned int *candidateLen, NameObject subject,
                         NameObject candidate, ERROR_CTX *errorCtx);
// Sets target to the longest superior of the subject in the list (the
// earlier of equal ones); 769 when none is.
int SetIssuerNameBySubordinateSubj(NameObject target, NameObject subject, NameListObject names,
                                   ERROR_CTX *errorCtx);

// ---- Stored certificates ------------------------------------------------------------------
// The stored certificates of the certificate's subject and issuer whose
// validity overlaps its own (periods that only touch do not).
int SelectOverlappingCerts(CertListObject list, CertObject cert, DbaseContext *ctx,
                           ERROR_CTX *errorCtx);
// The same, also with a byte-identical keyUsage extension (both absent
// counts as equal).
int SelectOverlappingCertsUsingKeyUsage(CertListObject list, CertObject cert, DbaseContext *ctx,
                                        ERROR_CTX *errorCtx);
int SelectCRLObjectByIssuerTime(CRLObject crl, UINT4 *flags, NameObject issuer, UINT4 time,
                                DbaseContext *ctx, ERROR_CTX *errorCtx);
// Leading zero bytes of the serial are ignored.
int SelectCertObjectByIssuerSerial(CertObject cert, UINT4 *flags, NameObject issuer,
                                   const unsigned char *serial, unsigned int serialLen,
                                   DbaseContext *ctx, ERROR_CTX *errorCtx);

// ---- CRLs ----------------------------------------------------------------------------------
// An empty unsigned CRL of the issuer: version 1 (0), SHA-256 with RSA, both
// times 0, no entries, no extensions.
int PrepareUnsignedCRLForIssuer(CRLObject crl, NameObject issuer, ERROR_CTX *errorCtx);
int GetCRLNextUpdate(UINT4 *nextUpdate, CRLObject crl, ERROR_CTX *errorCtx);
// Drops the entries of certificates that have expired (each found in the
// store by the CRL's issuer and the entry's serial, its signature checked
// with the member's key unless the store vouches for it). An entry whose
// certificate cannot be found or checked stays. No entries: nothing
// changes. 267 cancelled, 454 an encryption-only member key.
int PruneCRL(CRLObject crl, YouSetObject set, unsigned int index, DbaseContext *ctx,
             ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender);
// *add 1 when the certificate needs an entry: not expired, and not listed
// with an earlier revocation time than entry's (a later one is removed).
int PrepareCRLForAdd(int *add, CRLObject crl, CertObject cert, CRL_ENTRY *entry,
                     YouSetObject set, unsigned int index, UINT4 flags, ERROR_CTX *errorCtx,
                     A_SURRENDER_CTX *surrender);
// Adds the entry (with the certificate's serial) when PrepareCRLForAdd says
// so; *entryIndex (optional) 1 when added, 0 when not.
int AddCRLEntryByCert(unsigned int *entryIndex, CRLObject crl, CertObject cert, CRL_ENTRY *entry,
                      YouSetObject set, unsigned int index, UINT4 flags, ERROR_CTX *errorCtx,
                      A_SURRENDER_CTX *surrender);
// Prunes the CRL with its issuer's key (from the store), adds an entry for
// the certificate (optional) revoked now, and sets thisUpdate to now and
// nextUpdate as given (768 when already past). The members added to the you
// set go again.
int PruneAndUpdateCRL(CRLObject crl, CertObject cert, UINT4 flags, UINT4 nextUpdate,
                      YouSetObject set, DbaseContext *ctx, ERROR_CTX *errorCtx,
                      A_SURRENDER_CTX *surrender);

// ---- Signatures ----------------------------------------------------------------------------
// 0, the verification failure, or 454 for an encryption-only member key.
int VerifyCertSignature(CertObject cert, YouSetObject set, unsigned int index,
                        ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender);
int VerifyCRLSignature(CRLObject crl, YouSetObject set, unsigned int index, ERROR_CTX *errorCtx,
                       A_SURRENDER_CTX *surrender);
// The member's chain must begin with a certificate-signing certificate that
// may sign this certificate (340 otherwise).
int SETVerifyCertSignature(CertObject cert, YouSetObject set, unsigned int index,
                           ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender);
// The member's chain must begin with a CRL-signing certificate that passes
// the SET CRL checks; verified with the member's second (CRL-signing) key.
int SETVerifyCRLSignature(CRLObject crl, YouSetObject set, unsigned int index,
                          ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender);
