// Small standard structures the typed DER objects handle besides the SET
// messages: the X.509 certificate pair, the certificate-policies user notice
// (RFC 5280), a certificate hash (an AlgorithmIdentifier and a digest) and
// the OCSP archive cutoff (RFC 6960). Each record owns its copies and
// objects; its free function releases them.
#pragma once

#include "toolkit/names/gtime.h"
#include "toolkit/set/dercodec.h"
#include "toolkit/set/setcodes.h"
#include "toolkit/x509/cert.h"

typedef struct CERT_PAIR {
  CertObject issuedTo;  // owned, or null
  CertObject issuedBy;  // owned, or null
} CERT_PAIR;

// UTF8String (12), IA5String (22), VisibleString (26) or BMPString (30).
typedef struct DISPLAY_TEXT {
  unsigned char *data;  // a T_malloc copy the record owns
  UINT4 len;
  UINT4 tag;
} DISPLAY_TEXT;

typedef struct USER_NOTICE {
  DISPLAY_TEXT organization;
  UINT4 *noticeNumbers;  // owned; grown ten entries at a time
  UINT4 noticeCount;
  DISPLAY_TEXT explicitText;
  UINT4 noticeRefPresent;
  UINT4 explicitTextPresent;
} USER_NOTICE;

typedef struct CERT_HASH {
  UINT4 digest;  // the toolkit's digest number (DIGEST_SHA1, DIGEST_MD5, DIGEST_MD2)
  ITEM hash;     // a T_malloc copy the record owns
} CERT_HASH;

typedef struct ARCHIVE_CUT_OFF {
  GTIME time;
} ARCHIVE_CUT_OFF;

// {OID contents, digest number, digest length}, ended by an empty row.
typedef struct DIGEST_OID_ROW {
  ITEM oid;
  UINT4 digest;
  UINT4 length;
} DIGEST_OID_ROW;
extern const DIGEST_OID_ROW DIGEST_OIDS_TABLE[];
// The AlgorithmIdentifier's parameters: an ASN.1 NULL.
extern const unsigned char NULL_PARAM[2];

// 263 null or empty text; 261 a tag other than 12, 22, 26, 30; 263 text that
// fails its type's check; 264 not 1..200 characters.
int VerifyStringTag(const DISPLAY_TEXT *text);
// The row of the record's digest number (293 when none; oid may be null) and
// a hash of that row's length (286).
int VerifyCertHashValue(const CERT_HASH *hash, ITEM *oid);
// The row of the OID (293 when none), a hash of its length (301); sets the
// record's digest number when a record is given.
int VerifyCertHashOID(CERT_HASH *hash, const ITEM *oid, const ITEM *digest);

DECLARE_DER_CODEC(CertPair, FreeCertPair, CERT_PAIR);
DECLARE_DER_CODEC(UserNotice, FreeUserNotice, USER_NOTICE);
DECLARE_DER_CODEC(CertHash, FreeCertHash, CERT_HASH);
DECLARE_DER_CODEC(ArchiveCutOff, FreeArchiveCutOff, ARCHIVE_CUT_OFF);

extern const DER_CODEC CERT_PAIR_CODEC, USER_NOTICE_CODEC, CERT_HASH_CODEC, ARCHIVE_CUT_OFF_CODEC;
extern const ASN_TEMPLATE CERT_PAIR_TEMPLATE[], USER_NOTICE_TEMPLATE[], CERT_HASH_TEMPLATE[],
    ARCHIVE_CUT_OFF_TEMPLATE[];
