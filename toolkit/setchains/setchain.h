// SET chains: a SET CA signs certificates with one key and CRLs with
// another, each with its own certificate, and every SET certificate carries a
// critical certificate type. A certificate's issuer is the one stored
// certificate with the subject and serial its authorityKeyIdentifier names;
// the issuer's CRL signer is the certificate its CRL's authorityKeyIdentifier
// names; each certificate's status comes from that CRL, verified with the
// CRL-signing key. CA certificates must pass the SET rules on keyUsage,
// basicConstraints, privateKeyUsagePeriod and certificate type.
// Structural failures are 268 with a context text; a CA check that fails
// leaves its flag 0 with status 0 unless an extension cannot be read;
// revocation problems are warnings that leave status 5.
#pragma once

#include "toolkit/chains/chain.h"
#include "toolkit/chains/extcheck.h"
#include "toolkit/extensions/setext.h"

// Several stored certificates with the issuer's subject and serial.
enum { TK_AMBIGUOUS_ISSUER = 402 };

// What one step of a SET build seeks and what it found.
typedef struct SET_SEARCH_RECORD {
  B_KEY_OBJ issuerKey;     // the issuer's public key, once found
  B_KEY_OBJ crlKey;        // the key that signs the issuer's CRLs
  CRLObject crl;           // the issuer's CRL, when one applies
  ITEM subject;            // the issuer's subject DER (a T_malloc block)
  ITEM serial;             // the issuer's serial (a T_malloc block)
  UINT4 timeLimit;         // the child's notAfter
  UINT4 crlSignerMode;     // the child is a CRL signer
  UINT4 haveCRL;
  UINT4 crlFlags;          // the CRL's store flags
} SET_SEARCH_RECORD;

// Makes the two key objects and the CRL object (256 on failure); the ITEMs
// stay empty.
int SETNewSearchRecord(SET_SEARCH_RECORD *record);
void SETFreeSearchRecord(SET_SEARCH_RECORD *record);

// The positional functions of the walk below (SETNewSelectCertChainByCerts
// to SelectCRLSigningCert) each fill the walk's one call record, a ChainCall
// (time, chain info, store, reports, surrender), and ask its step
// (setwalk.h), where the work is done.

// The chain of a SET certificate into the tree, the certificate at the
// depth. flags: DBASE_FROM_STORE skips the signature check, DBASE_DO_NOT_STORE
// keeps it out of the store. crlSignerMode: the certificate is a CRL signer
// (its issuer must then vouch for it by authority key identifier, validity
// and type). crlSignerCert is kept for callers and not read.
int SETNewSelectCertChainByCerts(CertChainTreeObject tree, unsigned int depth, CertObject cert,
                                 UINT4 flags, UINT4 crlSignerMode, CertObject crlSignerCert,
                                 UINT4 now, CHAIN_INFO *chainInfo, DbaseContext *ctx,
                                 ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender);
// Finds the issuer the record seeks (a trusted root, else the one stored
// certificate of that subject and serial), its CRL signer, builds their
// chains and loads their keys into the record. *kind (optional) gets the
// issuer key's kind.
int SETSelectCertChainAndKeysBySubjectSerials(const PUBLIC_KEY_MAP **kind,
                                              CertChainTreeObject tree,
                                              SET_SEARCH_RECORD *record, unsigned int depth,
                                              UINT4 now, CHAIN_INFO *chainInfo,
                                              const CERT_INFO *child, int nameOnly,
                                              DbaseContext *ctx, ERROR_CTX *errorCtx,
                                              A_SURRENDER_CTX *surrender);
// Checks the issuer (and its CRL signer, when it has one) and builds their
// chains.
int SETNewSelectIssuerCertChainByCerts(CertChainTreeObject tree, unsigned int depth,
                                       CertObject issuerCert, CertObject crlSignerCert,
                                       UINT4 now, CHAIN_INFO *chainInfo,
                                       const CERT_INFO *child, DbaseContext *ctx,
                                       ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender);
// The record's subject among the trusted roots (by name alone with
// nameOnly); 298 when it is none.
int ScanForRoot(SET_SEARCH_RECORD *record, CertChainTreeObject tree,
                const PUBLIC_KEY_MAP **kind, CHAIN_INFO *chainInfo, int nameOnly, UINT4 now,
                DbaseContext *ctx, ERROR_CTX *errorCtx);
// kind is not read in these two.
int SETNewAddRootCert(SET_SEARCH_RECORD *record, int *crlKeyLoaded, CertChainTreeObject tree,
                      int requireCertType, const ITEM *rootKey, const PUBLIC_KEY_MAP **kind,
                      UINT4 now, UINT4 skipSelfSigned, DbaseContext *ctx, ERROR_CTX *errorCtx);
int AddCRLSigningRootCert(CertChainTreeObject tree, SET_SEARCH_RECORD *record,
                          const PUBLIC_KEY_MAP **kind, UINT4 skipSelfSigned, DbaseContext *ctx,
                          ERROR_CTX *errorCtx);

// A serial's status by a CRL verified with the CRL-signing key: 6 revoked
// (time: revocation), 4 out of date (time: thisUpdate), 1, or 5 (with a
// warning) when the CRL object is empty or does not verify. ctx is not read.
int SETGetRevocationStatusFromCRL(CertStatusCode *status, UINT4 *time, const ITEM *serial,
                                  B_KEY_OBJ crlKey, UINT4 when, CRLObject crl, UINT4 crlFlags,
                                  DbaseContext *ctx, ERROR_CTX *errorCtx,
                                  A_SURRENDER_CTX *surrender);
// The signer of the issuer's CRLs: the certificate the CRL's
// authorityKeyIdentifier names, or (no CRL) the certificate-signing
// certificate itself when it may sign CRLs, else the stored certificate of
// its subject that may. A CRL found is loaded into crl with *haveCRL set.
// *signer is a new object the caller destroys.
int SelectCRLSigningCert(CertObject *signer, CRLObject crl, UINT4 *crlFlags, const ITEM *issuer,
                         UINT4 now, UINT4 *haveCRL, CertObject certSigningCert,
                         DbaseContext *ctx, ERROR_CTX *errorCtx);
int GetCRLSignigCertByCertSigningCert(CertObject *signer, CertObject certSigningCert, UINT4 now,
                                      DbaseContext *ctx, ERROR_CTX *errorCtx);

// mode 1: the issuer of a chain certificate at the depth; mode 0: the
// issuer of a certificate about to be signed. child may be null.
int IsCertSigningCert(int *ok, CertObject issuerCert, unsigned int depth,
                      const CERT_INFO *child, UINT4 mode, ERROR_CTX *errorCtx);
// child and errorCtx are not read: the rules see only the certificate, as
// SETCRLSigningCertRules does.
int IsCRLSigningCert(int *ok, CertObject cert, const CERT_INFO *child, ERROR_CTX *errorCtx);
int SETCRLSigningCertRules(int *ok, CertObject cert);
// 270 duplicate extensions, 326 keyUsage not critical, 331 no critical
// hashed root key, 329 a bad certificate type (with requireCertType).
int CheckRootExtensions(int *ok, CertObject rootCert, int requireCertType);

int SETSelectChainStatusByCert(CertStatusCode *status, UINT4 *time, CertObject cert, UINT4 now,
                               CHAIN_INFO *chainInfo, DbaseContext *ctx, ERROR_CTX *errorCtx,
                               A_SURRENDER_CTX *surrender);
// 0 when the CRL verifies with its signer's key and the signer's chain
// status is good; 268 otherwise.
int SETCheckCRLChainStatus(CRLObject crl, UINT4 now, CHAIN_INFO *chainInfo, DbaseContext *ctx,
                           ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender);
// The same with the you set's chain info; then the signer and its chain
// join the certificate list (no duplicates).
int SETGetCRLCertChain(CertListObject list, CRLObject crl, YouSetObject youSet,
                       DbaseContext *ctx, ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender);
