// The certificate store: the DbaseContext record of nine store operations
// and a handle, the in-memory store DbaseIM behind it, and the typed store
// calls the toolkit uses (objects in, objects out).
//
// The in-memory store keeps four lists (certificates, attribute
// certificates, CRLs, private keys), newest first, keyed by MD5 digests. It
// owns its records; selects hand out copies (the result list owns them). A
// store belongs to one thread at a time.
//
// Provenance: every record keeps the flags word it was inserted with, and a
// select hands each hit out with those flags. Only what the caller inserted
// as trusted (flag DBASE_FROM_STORE) comes back trusted; a trusted record is
// never replaced by other DER under the same identity.
#pragma once

#include <vector>

#include "common/ttypes.h"
#include "toolkit/extensions/cdp.h"
#include "toolkit/objects/listobj.h"
#include "toolkit/objects/tkerrors.h"
#include "toolkit/x509/acert.h"
#include "toolkit/x509/cert.h"
#include "toolkit/x509/crl.h"

// Flags of a list entry.
enum {
  DBASE_FROM_STORE = 1,  // trusted: chain building does not verify it again
  DBASE_DO_NOT_STORE = 2,
};

// Length of the SHA-256 digest the in-memory store keeps of each CRL.
enum { DB_DER_DIGEST_LEN = 32 };

// Largest private-key blob; SelectPrivateKey's buffer must hold this much.
enum { DBASE_KEY_BLOB_MAX = 2541 };

// Codes beyond the shared table.
enum { TK_NO_V3_TABLE = 401, TK_SERIAL_DIFFERS = 400 };

typedef int (*DBASE_INSERT_CERT)(const unsigned char *issuer, unsigned int issuerLen,
                                 const unsigned char *serial, unsigned int serialLen,
                                 const unsigned char *subject, unsigned int subjectLen,
                                 ListObject der, void *handle);
typedef int (*DBASE_INSERT_CRL)(const unsigned char *issuer, unsigned int issuerLen,
                                UINT4 thisUpdate, ListObject der, void *handle);
typedef int (*DBASE_INSERT_KEY)(const unsigned char *keyId, unsigned int keyIdLen,
                                const unsigned char *blob, unsigned int blobLen, void *handle);
typedef int (*DBASE_SELECT_CERT_IS)(ListObject result, const unsigned char *issuer,
                                    unsigned int issuerLen, const unsigned char *serial,
                                    unsigned int serialLen, void *handle);
typedef int (*DBASE_SELECT_CERTS_SUBJECT)(ListObject result, const unsigned char *subject,
                                          unsigned int subjectLen, void *handle);
typedef int (*DBASE_SELECT_CRL_IT)(ListObject result, const unsigned char *issuer,
                                   unsigned int issuerLen, UINT4 time, void *handle);
// blob must hold DBASE_KEY_BLOB_MAX bytes.
typedef int (*DBASE_SELECT_KEY)(unsigned char *blob, unsigned int *blobLen,
                                const unsigned char *keyId, unsigned int keyIdLen, void *handle);
typedef int (*DBASE_SELECT_CRL_ITCDP)(ListObject result, CDPMatch *match,
                                      const unsigned char *issuer, unsigned int issuerLen,
                                      UINT4 time, const CRL_DISTRIBUTION_POINTS *cdps,
                                      void *handle);
typedef int (*DBASE_INSERT_AC)(const unsigned char *issuer, unsigned int issuerLen,
                               const unsigned char *serial, unsigned int serialLen,
                               const unsigned char *holder, unsigned int holderLen,
                               ListObject der, void *handle);
typedef int (*DBASE_SELECT_CRL_IST)(ListObject result, const unsigned char *issuer,
                                    unsigned int issuerLen, UINT4 time,
                                    const unsigned char *serial, unsigned int serialLen,
                                    void *handle);

typedef struct V3DbaseTable {
  DBASE_SELECT_CRL_IST SelectCRLByIssuerSerialTime;
  UINT4 reserved;
} V3DbaseTable;

// Every operation answers 0 or a non-zero failure. Inserts take the DER as
// the last entry of the list (its flags word travels with it); selects
// append copies to the caller's list.
typedef struct DbaseContext {
  DBASE_INSERT_CERT InsertCert;
  DBASE_INSERT_CRL InsertCRL;
  DBASE_INSERT_KEY InsertPrivateKey;
  DBASE_SELECT_CERT_IS SelectCertByIssuerSerial;
  DBASE_SELECT_CERTS_SUBJECT SelectCertsBySubject;
  DBASE_SELECT_CRL_IT SelectCRLByIssuerTime;
  DBASE_SELECT_KEY SelectPrivateKey;
  DBASE_SELECT_CRL_ITCDP SelectCRLByIssuerTimeCDP;
  DBASE_INSERT_AC InsertAttribCert;
  void *handle;      // the store (DbaseIM: its root)
  V3DbaseTable *v3;  // optional, null when absent
} DbaseContext;

// ---- Context and store life ---------------------------------------------------------------
void InitDbaseContext(DbaseContext *ctx);
void InitV3DbaseContext(DbaseContext *ctx, V3DbaseTable *v3);
typedef int (*DBASE_INIT_FUNC)(void *root);
int InitFunctionNull(void *root);
// A new empty store; 256 with a null handle when it cannot be made; a failing
// callback frees the store again and answers its code.
int DbaseInitIM(void **handle, DBASE_INIT_FUNC init);
int DefaultDbaseInit(void **handle, ERROR_CTX *errorCtx);
// Frees every record (key records wiped) and the store; clears the handle.
// Freeing cannot fail: 0.
int DefaultDbaseFinal(void **handle);

// ---- The in-memory operations -----------------------------------------------------------
// 275 digest, allocation or fill failures, an oversized key blob, or a
// trusted record that other DER would replace; 289 an empty insert list.
// A failed insert leaves the store as it was.
int InsertCertIM(const unsigned char *issuer, unsigned int issuerLen, const unsigned char *serial,
                 unsigned int serialLen, const unsigned char *subject, unsigned int subjectLen,
                 ListObject der, void *handle);
int InsertAttribCertIM(const unsigned char *issuer, unsigned int issuerLen,
                       const unsigned char *serial, unsigned int serialLen,
                       const unsigned char *holder, unsigned int holderLen, ListObject der,
                       void *handle);
// Also the CRL decoding's failures and 300 for an issuing distribution point
// the store cannot key (several names, or a name of another form).
int InsertCRL_IM(const unsigned char *issuer, unsigned int issuerLen, UINT4 thisUpdate,
                 ListObject der, void *handle);
int InsertPrivateKeyIM(const unsigned char *keyId, unsigned int keyIdLen,
                       const unsigned char *blob, unsigned int blobLen, void *handle);
// Misses append nothing and answer 0 (SelectPrivateKeyIM: 298).
int SelectCertByIssuerSerialIM(ListObject result, const unsigned char *issuer,
                               unsigned int issuerLen, const unsigned char *serial,
                               unsigned int serialLen, void *handle);
int SelectCertsBySubjectIM(ListObject result, const unsigned char *subject,
                           unsigned int subjectLen, void *handle);
// The CRL in force at the time: the greatest thisUpdate not after it (on a
// tie the one inserted first).
int SelectCRLByIssuerTimeIM(ListObject result, const unsigned char *issuer,
                            unsigned int issuerLen, UINT4 time, void *handle);
int SelectPrivateKeyIM(unsigned char *blob, unsigned int *blobLen, const unsigned char *keyId,
                       unsigned int keyIdLen, void *handle);
int SelectCRLByIssuerTimeCDPIM(ListObject result, CDPMatch *match, const unsigned char *issuer,
                               unsigned int issuerLen, UINT4 time,
                               const CRL_DISTRIBUTION_POINTS *cdps, void *handle);
int SelectCRLByIssuerSerialTimeIM(ListObject result, const unsigned char *issuer,
                                  unsigned int issuerLen, UINT4 time,
                                  const unsigned char *serial, unsigned int serialLen,
                                  void *handle);

// The CRL SelectCRLByIssuerTimeIM would hand out, without a copy: der points
// into the store's record and stays valid until the next CRL insert;
// derDigest is the SHA-256 of the DER, taken when it was stored. 298 none.
typedef struct DbaseCRLView {
  ITEM der;
  UINT4 flags;
  unsigned char derDigest[DB_DER_DIGEST_LEN];
} DbaseCRLView;
int PeekCRLByIssuerTimeIM(DbaseCRLView *view, const unsigned char *issuer, unsigned int issuerLen,
                          UINT4 time, void *handle);
// The delta CRLs of the issuer with thisUpdate not after the time, newest
// first (among equal times the one stored first), as views valid until the
// next CRL insert. The issuer-and-time selects never hand out a delta.
int PeekDeltaCRLsByIssuerTimeIM(std::vector<DbaseCRLView> *views, const unsigned char *issuer,
                                unsigned int issuerLen, UINT4 time, void *handle);

// What names the in-memory store's certificates and CRLs as they are, their
// order included: two equal states hold the same records in the same
// order. False for a context whose operations are not all the in-memory
// ones: nothing can be known of such a store.
bool DbaseContentState(std::vector<unsigned long long> *state, const DbaseContext *ctx);
// Hands note the thisUpdate and the nextUpdate of every stored CRL.
void DbaseForEachCRLTime(void *handle, void (*note)(UINT4 moment, void *arg), void *arg);

// ---- Further in-memory operations (no context slot) -------------------------------------
// 298 none.
int SelectCRLNextUpdateByIssuerTimeIM(UINT4 *nextUpdate, const unsigned char *issuer,
                                      unsigned int issuerLen, UINT4 time, void *handle);
int SelectCRLByIssuerExactTimeIM(ListObject result, const unsigned char *issuer,
                                 unsigned int issuerLen, UINT4 time, void *handle);
int SelectCRLByIssuerCRLNumberIM(ListObject result, const unsigned char *issuer,
                                 unsigned int issuerLen, UINT4 crlNumber, void *handle);
int InsertV2CRL(const ITEM *issuer, UINT4 thisUpdate, const ITEM *der, UINT4 crlNumber,
                const ITEM *name, const ITEM *serial, int idFlag, void *handle);
int GetAllCerts(CertListObject list, void *handle);
int GetAllCRLs(CRLListObject list, void *handle);
// The issuer-serial digests (16 bytes each, a T_malloc array the caller
// frees) of every certificate whose common name equals the text folded like
// a PrintableString common name.
int GetISDigestsBySmartNameAlloc(unsigned char **digests, unsigned int *count,
                                 const unsigned char *text, unsigned int len, void *handle);
int SetNameByISDigest(NameObject name, const unsigned char *digest, void *handle);
// The distribution point of a certificate with exactly one (298 none, 300
// more): present flag, name kind, GeneralName form and the keyed bytes (a
// T_malloc block).
int GetDistributionPointFromCertAlloc(ITEM *bytes, UINT4 *present, UINT4 *kind, UINT4 *form,
                                      const unsigned char *der, unsigned int len);

// ---- Typed store calls ------------------------------------------------------------------
// A store failure is 275 (inserts: any; selects: 256 stays 256); an empty
// select 298.
int InsertCertEtc(CertObject cert, UINT4 flags, DbaseContext *ctx, ERROR_CTX *errorCtx);
int InsertCRLEtc(CRLObject crl, UINT4 flags, DbaseContext *ctx, ERROR_CTX *errorCtx);
int InsertAttribCertEtc(ACObject ac, UINT4 flags, DbaseContext *ctx, ERROR_CTX *errorCtx);
// Loads the hit into cert; flags (optional) gets its flags word.
int SelectCertEtcByIS(CertObject cert, UINT4 *flags, const ITEM *issuer,
                      const unsigned char *serial, unsigned int serialLen, DbaseContext *ctx,
                      ERROR_CTX *errorCtx);
// Adds every hit whose subject matches (with its flags); entries that fail
// are reported as warnings and skipped.
int SelectCertsEtcBySubject(CertListObject list, const ITEM *subject, DbaseContext *ctx,
                            ERROR_CTX *errorCtx);
int SelectCertsEtcBySubjectSerial(CertListObject list, const ITEM *subject, const ITEM *serial,
                                  DbaseContext *ctx, ERROR_CTX *errorCtx);
int SelectCertsBySubjectIssuerName(CertListObject list, const ITEM *subject, const ITEM *issuer,
                                   DbaseContext *ctx, ERROR_CTX *errorCtx);
// Only a full CRL of the issuer whose thisUpdate is not after the time.
int SelectCRLEtcByIT(CRLObject crl, UINT4 *flags, const ITEM *issuer, UINT4 time,
                     DbaseContext *ctx, ERROR_CTX *errorCtx);
int SelectCRLByITCDP(CRLObject crl, UINT4 *flags, const ITEM *issuer,
                     const CRL_DISTRIBUTION_POINTS *cdps, UINT4 time, DbaseContext *ctx,
                     ERROR_CTX *errorCtx);
int SelectCRLByIssuerSerialTime(CRLObject crl, UINT4 *flags, const ITEM *issuer, UINT4 time,
                                const ITEM *serial, DbaseContext *ctx, ERROR_CTX *errorCtx);
int SelectCRLEtcByICRLNumber(CRLObject crl, UINT4 *flags, const ITEM *issuer, UINT4 crlNumber,
                             DbaseContext *ctx, ERROR_CTX *errorCtx);
// 0 when a selected CRL may be handed out: full, in force at the time
// (thisUpdate not after it) and of the issuer; else 298.
int CheckSelectedCRL(const CRL_INFO *info, const ITEM *issuer, UINT4 time, ERROR_CTX *errorCtx);
// 1 for a full CRL: no issuingDistributionPoint, or one that is an empty
// SEQUENCE.
int IsFullCRL(int *full, const CRL_INFO *info);
