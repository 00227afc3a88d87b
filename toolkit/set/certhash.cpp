// The certificate hash (an AlgorithmIdentifier and a digest of a
// certificate) and the OCSP archive cutoff (RFC 6960 4.4.4).
#include "common/tmem.h"
#include "toolkit/algorithms/algid.h"
#include "toolkit/algorithms/sharedoids.h"
#include "toolkit/objects/itemutil.h"
#include "toolkit/set/pkixsmall.h"

// Both lookups below stop at the first row whose OID data is null, so the empty row must stay last
// and new digests go above it. The last column is the digest length in bytes, and a hash has to
// match it exactly.
const DIGEST_OID_ROW DIGEST_OIDS_TABLE[] = {
    {{const_cast<unsigned char *>(ID_SHA1), sizeof ID_SHA1}, DIGEST_SHA1, 20},
    {{const_cast<unsigned char *>(ID_MD5), sizeof ID_MD5}, DIGEST_MD5, 16},
    {{const_cast<unsigned char *>(ID_MD2), sizeof ID_MD2}, DIGEST_MD2, 16},
    {{nullptr, 0}, 0, 0},
};

// A complete DER NULL, tag 05 and length 00. It is written whole because the parameters entry is
// an ANY.
const unsigned char NULL_PARAM[2] = {0x05, 0x00};

// CertHash ::= SEQUENCE { hashAlgorithm AlgorithmIdentifier, certificateHash OCTET STRING }
// The slots are the call's locals: 0 the OID, 1 the parameters, 2 the hash.
const ASN_TEMPLATE CERT_HASH_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "CertHash"},
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "hashAlgorithm"},
    {ASN_TAG_OID, cryptoC_ASN_GetContents, cryptoC_ASN_SetContents, 1, "algorithm"},
    {ASN_ANY | ASN_OPTIONAL, nullptr, nullptr, 2, "parameters"},
    {ASN_END, nullptr, nullptr, 0, nullptr},
    {ASN_TAG_OCTET_STRING, cryptoC_ASN_GetContents, cryptoC_ASN_SetContents, 3, "certificateHash"},
    {ASN_END, nullptr, nullptr, 0, nullptr},
};

// ArchiveCutoff ::= GeneralizedTime
const ASN_TEMPLATE ARCHIVE_CUT_OFF_TEMPLATE[] = {
    {ASN_TAG_GENERALIZED_TIME, BERGetGeneralizedTime, BERSetGeneralizedTime, 1, "ArchiveCutoff"},
};

namespace {

// Slots count from 1 and locals from 0, so slot 3, the hash, is locals[2].
const DER_BINDING kHashBindings[] = {DER_LOCAL(1, 0), DER_LOCAL(2, 1), DER_LOCAL(3, 2)};

int CompleteHash(void *record, ITEM *locals) {
  auto *h = static_cast<CERT_HASH *>(record);
  // The check comes before the copy, so an unknown OID or a wrong length leaves h->hash untouched.
  // It also sets h->digest.
  if (int rc = VerifyCertHashOID(h, &locals[0], &locals[2])) return rc;
  return T_ItemAllocAndCopy(&h->hash, &locals[2]);
}

int PrepareHash(const void *record, ITEM *locals) {
  const auto *h = static_cast<const CERT_HASH *>(record);
  // An empty hash is answered here as a bad argument, before the length check could give its own
  // code.
  if (!h->hash.data || !h->hash.len) return TK_BAD_ARGUMENT;
  if (int rc = VerifyCertHashValue(h, &locals[0])) return rc;
  // Encoding supplies the parameters every time, although the template lets a decoded hash come
  // without them.
  locals[1] = ITEM{const_cast<unsigned char *>(NULL_PARAM), sizeof NULL_PARAM};
  // Only the ITEM is copied, so the caller's hash bytes must stay in place until encoding ends.
  locals[2] = h->hash;
  return 0;
}

// Frees the copy CompleteHash made. After a decode that failed earlier the pointer is still null
// and nothing is freed.
void ReleaseHash(void *record) {
  ITEM &hash = static_cast<CERT_HASH *>(record)->hash;
  if (hash.data) T_SafeFree(hash.data, hash.len);
  hash = ITEM{};
}

const DER_BINDING kCutOffBindings[] = {DER_FIELD(1, ARCHIVE_CUT_OFF, time)};

}  // namespace

int VerifyCertHashValue(const CERT_HASH *hash, ITEM *oid) {
  if (!hash) return TK_BAD_ARGUMENT;
  for (const DIGEST_OID_ROW *row = DIGEST_OIDS_TABLE; row->oid.data; row++) {
    if (row->digest != hash->digest) continue;
    // Longer hashes get this code as well as shorter ones: for DIGEST_SHA1 both 16 and 32 bytes
    // fail.
    if (hash->hash.len != row->length) return TK_KIT_INPUT_SHORT;
    // A null oid asks for the check alone.
    if (oid) *oid = row->oid;
    return 0;
  }
  return TK_DIGEST_FAILED;
}

int VerifyCertHashOID(CERT_HASH *hash, const ITEM *oid, const ITEM *digest) {
  if (!oid || !digest) return TK_NULL_ARGUMENT;
  for (const DIGEST_OID_ROW *row = DIGEST_OIDS_TABLE; row->oid.data; row++) {
    if (!T_ItemEqual(&row->oid, oid)) continue;
    if (digest->len != row->length) return TK_BUFFER_TOO_SMALL;
    // The record is written only once both OID and length match; a null hash asks for the check
    // alone.
    if (hash) hash->digest = row->digest;
    return 0;
  }
  return TK_DIGEST_FAILED;
}

const DER_CODEC CERT_HASH_CODEC = {
    DER_CODEC_OF(CERT_HASH_TEMPLATE, CERT_HASH, kHashBindings),
    .complete = CompleteHash,
    .prepare = PrepareHash,
    .release = ReleaseHash,
};

// Whatever goes wrong while decoding, the caller sees TK_BAD_ENCODING; only a failed allocation of
// the record itself keeps its own code.
const DER_CODEC ARCHIVE_CUT_OFF_CODEC = {
    DER_CODEC_OF(ARCHIVE_CUT_OFF_TEMPLATE, ARCHIVE_CUT_OFF, kCutOffBindings),
    .decodeFailure = TK_BAD_ENCODING,
};

DEFINE_DER_CODEC(CertHash, FreeCertHash, CERT_HASH, CERT_HASH_CODEC)
DEFINE_DER_CODEC(ArchiveCutOff, FreeArchiveCutOff, ARCHIVE_CUT_OFF, ARCHIVE_CUT_OFF_CODEC)
