// The in-memory store's records and the helpers its operations share.
// Internal to the store. Records are T_malloc blocks: a fixed head followed
// by the bytes it counts. Lists are newest first. A certificate's large DER
// that lies in a shared block (sharedbytes.h: the answer it came in, the
// certificate object's own) is held where it lies instead of copied.
#pragma once

#include "common/tmem.h"
#include "toolkit/objects/sharedbytes.h"
#include "toolkit/store/dbase.h"

enum { DB_DIGEST_LEN = 16, DB_COMMON_NAME_LEN = 64, DB_KEY_AREA = 2544 };

struct DbaseIMCertRecord {
  unsigned char subjectDigest[DB_DIGEST_LEN];  // MD5 of the subject Name DER
  unsigned char isDigest[DB_DIGEST_LEN];       // MD5 of issuer DER then serial
  unsigned char commonName[DB_COMMON_NAME_LEN];
  UINT4 derLen;
  UINT4 subjectLen;
  UINT4 flags;  // as inserted
  unsigned long long id;  // see DbNewRecordId
  DbaseIMCertRecord *next;
  unsigned char *der;       // the certificate DER: after the head, or held
  SHARED_HOLD *heldDER;     // the hold on it when it is held, else null
  // then the certificate DER (unless held), then the subject DER
};

struct DbaseIMACRecord {
  unsigned char holderDigest[DB_DIGEST_LEN];
  unsigned char isDigest[DB_DIGEST_LEN];
  UINT4 derLen;
  UINT4 holderLen;
  UINT4 flags;
  DbaseIMACRecord *next;
  unsigned char *der;    // as in a certificate record
  SHARED_HOLD *heldDER;
  // then the attribute-certificate DER (unless held), then the holder DER
};

// How a CRL's issuing distribution point keys it.
struct DbaseDistPoint {
  UINT4 has;      // the CRL has an issuingDistributionPoint
  UINT4 present;  // with a distributionPoint
  UINT4 kind;     // 1 fullName, 2 nameRelativeToCRLIssuer
  UINT4 form;     // kind 1: 4 directoryName, 6 URI
  ITEM bytes;     // name DER, URI characters or relative name DER
  // What else the store tells CRLs apart by: a delta CRL, one whose
  // issuingDistributionPoint narrows it (not a full CRL), and the digest of
  // that extension's value with the delta mark (the CRL's scope).
  UINT4 delta;
  UINT4 partial;
  unsigned char scope[DB_DIGEST_LEN];
};

struct DbaseIMCRLRecord {
  unsigned char issuerDigest[DB_DIGEST_LEN];
  UINT4 thisUpdate;
  UINT4 nextUpdate;  // 0 when unknown
  UINT4 crlNumber;   // records of InsertV2CRL only
  unsigned char idDigest[DB_DIGEST_LEN];
  UINT4 v2;
  UINT4 idPresent;
  UINT4 derLen;
  UINT4 dpLen;
  UINT4 hasDP;
  UINT4 dpPresent;
  UINT4 dpKind;
  UINT4 dpForm;
  UINT4 delta;    // deltaCRLIndicator present
  UINT4 partial;  // an issuingDistributionPoint that narrows the CRL
  unsigned char scope[DB_DIGEST_LEN];
  UINT4 flags;
  unsigned char derDigest[DB_DER_DIGEST_LEN];  // SHA-256 of the CRL DER
  unsigned long long id;  // see DbNewRecordId
  DbaseIMCRLRecord *next;
  // then the CRL DER, then the distribution-point bytes
};

struct DbaseIMKeyRecord {
  unsigned char keyIdDigest[DB_DIGEST_LEN];
  unsigned char blob[DB_KEY_AREA];
  UINT4 blobLen;
  DbaseIMKeyRecord *next;
};

struct DbaseIMRoot {
  DbaseIMCertRecord *certs;
  DbaseIMACRecord *acs;
  DbaseIMCRLRecord *crls;
  DbaseIMKeyRecord *keys;
};

inline unsigned char *CertRecordDER(DbaseIMCertRecord *r) { return r->der; }
inline unsigned char *CertRecordSubject(DbaseIMCertRecord *r) {
  return reinterpret_cast<unsigned char *>(r + 1) + (r->heldDER ? 0 : r->derLen);
}
inline unsigned char *ACRecordDER(DbaseIMACRecord *r) { return r->der; }
inline unsigned char *CRLRecordDER(DbaseIMCRLRecord *r) {
  return reinterpret_cast<unsigned char *>(r + 1);
}
inline unsigned char *CRLRecordDP(DbaseIMCRLRecord *r) { return CRLRecordDER(r) + r->derLen; }

// A number no other record of any store had or will have: the ids of a
// list, in order, name its content.
unsigned long long DbNewRecordId();

// MD5 of a followed by b (b may be empty); 275 when the digest fails.
int DbDigest(unsigned char out[DB_DIGEST_LEN], const unsigned char *a, unsigned int aLen,
             const unsigned char *b, unsigned int bLen);
bool DbSameDigest(const unsigned char *a, const unsigned char *b);

// The last entry of an insert list: 289 for an empty or bad list.
int DbInsertEntry(ITEM *der, UINT4 *flags, ListObject list);

// Whether an insert may put a new record with newFlags and DER in place of
// `old`: 0 replace; 1 keep the old record and answer success (the same DER
// arrived untrusted); 275 refuse (other DER would replace a trusted record).
int DbReplaceRule(UINT4 oldFlags, const unsigned char *oldDER, UINT4 oldLen, UINT4 newFlags,
                  const ITEM &newDER);

// The 64-byte common-name field of a subject (see dbinit.cpp).
int DbCommonName(unsigned char out[DB_COMMON_NAME_LEN], const unsigned char *subject,
                 unsigned int subjectLen);
// The same folding applied to a caller's text.
void DbFoldCommonName(unsigned char out[DB_COMMON_NAME_LEN], const unsigned char *text,
                      unsigned int len, bool printable);

// Frees a record, and lets go of the DER it holds.
template <typename Record>
void DbFreeRecord(Record *r) {
  if (!r) return;
  if constexpr (requires { r->heldDER; }) ReleaseSharedHold(&r->heldDER);
  T_free(reinterpret_cast<POINTER>(r));
}

// A list entry of a record's DER for a select: a copy, or for a held DER a
// view the list holds too.
int DbAddRecordDER(ListObject result, unsigned char *der, UINT4 len, UINT4 flags);

// Unlinks `record` (found behind `prev`, null for the head) from a list.
template <typename Record>
void DbUnlink(Record **head, Record *prev, Record *record) {
  if (prev) {
    prev->next = record->next;
  } else {
    *head = record->next;
  }
  record->next = nullptr;
}
