// The algorithm maps, the chooser, the signature OID rewriting rules and the
// lookups over them.
#include "toolkit/algorithms/algid.h"

#include <cstddef>

#include "common/tmem.h"
#include "toolkit/objects/dermemo.h"
#include "toolkit/objects/templateglue.h"
#include "toolkit/objects/itemutil.h"

// ---- Maps --------------------------------------------------------------------

const ALGORITHM_MAP SIGNATURE_ALGORITHM_MAP[] = {
    {SIG_MD2_RSA, AI_MD2WithRSAEncryption, AI_MD2WithRSAEncryptionBER, AI_MD2},
    {SIG_MD5_RSA, AI_MD5WithRSAEncryption, AI_MD5WithRSAEncryptionBER, AI_MD5},
    {SIG_SHA1_RSA, AI_SHA1WithRSAEncryption, AI_SHA1WithRSAEncryptionBER, AI_SHA1},
    {SIG_SHA256_RSA, AI_SHA256WithRSAEncryption, AI_SHA256WithRSAEncryptionBER, AI_SHA256},
    {SIG_SHA384_RSA, AI_SHA384WithRSAEncryption, AI_SHA384WithRSAEncryptionBER, AI_SHA384},
    {SIG_SHA512_RSA, AI_SHA512WithRSAEncryption, AI_SHA512WithRSAEncryptionBER, AI_SHA512},
    {SIG_ECDSA_SHA1, AI_EC_DSAWithDigest, AI_EC_DSAWithDigest_BER, AI_SHA1},
    {SIG_ECDSA_SHA256, AI_EC_DSAWithDigestSHA256, AI_EC_DSAWithDigestSHA256_BER, AI_SHA256},
    {SIG_ECDSA_SHA384, AI_EC_DSAWithDigestSHA384, AI_EC_DSAWithDigestSHA384_BER, AI_SHA384},
    {SIG_PKIX_DSA_SHA1, AI_PKIX_DSAWithSHA1, AI_PKIX_DSAWithSHA1_BER, AI_SHA1},
    {SIG_DSA_SHA1, AI_DSAWithSHA1, AI_DSAWithSHA1_BER, AI_SHA1},
    {SIG_OIW_DSA_SHA1, AI_OIW_DSAWithSHA1, AI_OIW_DSAWithSHA1_BER, AI_SHA1},
    {0, nullptr, nullptr, nullptr},
};

// The entries stop after berAI, so digestAI and the three function pointers are null here. Lookups
// run until a null ai, which makes the closing row necessary in each of these maps.
const ALGORITHM_MAP DIGEST_ALGORITHM_MAP[] = {
    {DIGEST_MD2, AI_MD2, AI_MD2_BER},
    {DIGEST_MD5, AI_MD5, AI_MD5_BER},
    {DIGEST_SHA1, AI_SHA1, AI_SHA1_BER},
    {DIGEST_SHA256, AI_SHA256, AI_SHA256_BER},
    {DIGEST_SHA384, AI_SHA384, AI_SHA384_BER},
    {DIGEST_SHA512, AI_SHA512, AI_SHA512_BER},
    {0, nullptr, nullptr},
};

// The null in the fourth place is digestAI, which a cipher has no use for. It must stay, because
// the initialisers are positional and the two functions would otherwise land in the wrong fields.
const ALGORITHM_MAP DEK_ALGORITHM_MAP[] = {
    {DEK_DES_CBC, AI_DES_CBCPadIV8, AI_DES_CBCPadBER, nullptr, DES_CBCSetAlgorithmAndKey,
     DES_CBCGetAlgorithmType},
    {DEK_RC2_CBC, AI_RC2_CBCPad, AI_RC2_CBCPadBER, nullptr, RC2_CBCSetAlgorithmAndKey,
     RC2_CBCGetAlgorithmType},
    {DEK_DES_EDE3_CBC, AI_DES_EDE3_CBCPadIV8, AI_DES_EDE3_CBCPadBER, nullptr,
     DES_EDE3_CBCSetAlgorithmAndKey, DES_EDE3_CBCGetAlgorithmType},
    {DEK_AES128_CBC, AI_AES128_CBCPad, AI_AES128_CBCPadBER, nullptr, AES128_CBCPadSetAlgorithmAndKey,
     AES128_CBCPadGetAlgorithmType},
    {DEK_AES192_CBC, AI_AES192_CBCPad, AI_AES192_CBCPadBER, nullptr, AES192_CBCPadSetAlgorithmAndKey,
     AES192_CBCPadGetAlgorithmType},
    {DEK_AES256_CBC, AI_AES256_CBCPad, AI_AES256_CBCPadBER, nullptr, AES256_CBCPadSetAlgorithmAndKey,
     AES256_CBCPadGetAlgorithmType},
    {0, nullptr, nullptr},
};

// The two nulls skip the DEK functions so that the last entry lands in setFromSalt. The DES rows
// share one setter and the RC2 rows another; the setter receives the row itself, so it can tell
// the MD2 scheme from the MD5 one.
const ALGORITHM_MAP PBE_ALGORITHM_MAP[] = {
    {PBE_MD2_DES, AI_MD2WithDES_CBCPad, AI_MD2WithDES_CBCPadBER, AI_MD2, nullptr, nullptr,
     DES_PBESetAlgorithmFromSalt},
    {PBE_MD5_DES, AI_MD5WithDES_CBCPad, AI_MD5WithDES_CBCPadBER, AI_MD5, nullptr, nullptr,
     DES_PBESetAlgorithmFromSalt},
    {PBE_MD2_RC2, AI_MD2WithRC2_CBCPad, AI_MD2WithRC2_CBCPadBER, AI_MD2, nullptr, nullptr,
     RC2_PBESetAlgorithmFromSalt},
    {PBE_MD5_RC2, AI_MD5WithRC2_CBCPad, AI_MD5WithRC2_CBCPadBER, AI_MD5, nullptr, nullptr,
     RC2_PBESetAlgorithmFromSalt},
    {PBE_PKCS5_V2_SHA256_3DES, AI_PKCS5_V2_PBE, AI_PKCS5_V2_PBE_BER, AI_SHA256, nullptr, nullptr,
     SHA256_3DES_PBESetAlgorithmFromSalt},
    {0, nullptr, nullptr},
};

// Has its own row type with just a key type and an algorithm info, so the ALGORITHM_MAP lookups
// below cannot search it. There is no row for KEY_TYPE_EC.
const DIGEST_ENCRYPTION_ALGORITHM_MAP_ENTRY DIGEST_ENCRYPTION_ALGORITHM_MAP[] = {
    {KEY_TYPE_RSA, AI_PKCS_RSAPublic},
    {KEY_TYPE_PKIX_DSA, AI_PKIX_DSA},
    {KEY_TYPE_DSA, AI_DSA},
    {0, nullptr},
};

// MORLA_CHOOSER_COUNT must follow changes to this list. Its 48 leaves out the closing null but
// counts both entries of AM_SHA_RANDOM.
const B_ALGORITHM_METHOD *const MORLA_CHOOSER[] = {
    AM_RSA_ENCRYPT, AM_RSA_DECRYPT, AM_RSA_CRT_ENCRYPT, AM_RSA_CRT_DECRYPT,
    AM_MD2, AM_MD5, AM_SHA, AM_SHA256, AM_SHA384, AM_SHA512, AM_SHA_RANDOM,
    AM_DES_CBC_ENCRYPT, AM_DES_CBC_DECRYPT, AM_RC2_CBC_ENCRYPT, AM_RC2_CBC_DECRYPT,
    AM_MD5_RANDOM, AM_RSA_KEY_GEN, AM_EC_RANDOM, AM_DSA_SIGN, AM_PKIX_DSA_VERIFY,
    AM_DSA_VERIFY, AM_DSA_KEY_GEN, AM_DSA_PARAM_GEN, AM_DES_EDE3_CBC_DECRYPT,
    AM_DES_EDE3_CBC_ENCRYPT, AM_RSA_STRONG_KEY_GEN, AM_ECFP_PARAM_GEN, AM_ECF2POLY_PARAM_GEN,
    AM_ECFP_KEY_GEN, AM_ECF2POLY_KEY_GEN, AM_ECFP_DSA_SIGN, AM_ECFP_DSA_VERIFY,
    AM_ECF2POLY_DSA_SIGN, AM_ECF2POLY_DSA_VERIFY, AM_ECFP_ENCRYPT, AM_ECFP_DECRYPT,
    AM_ECF2POLY_ENCRYPT, AM_ECF2POLY_DECRYPT, AM_RC4_ENCRYPT, AM_RC4_DECRYPT,
    AM_SHA_RANDOM, AM_AES128_CBC_ENCRYPT, AM_AES128_CBC_DECRYPT, AM_AES192_CBC_ENCRYPT,
    AM_AES192_CBC_DECRYPT, AM_AES256_CBC_ENCRYPT, AM_AES256_CBC_DECRYPT, AM_ENTROPY,
    nullptr,
};

// ---- Signature OID rewriting ------------------------------------------------------

namespace {

// Whole DER encodings of the OIDs and parameters the rules compare.
unsigned char kAlternativeSha1[] = {0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1D};  // 1.3.14.3.2.29
// The second byte is the DER length of what follows: 9 here, for 11 bytes in all. In the content,
// 2A is 1*40+2 for the arcs 1.2, and 86 48 is 6*128+72 = 840.
unsigned char kStandardSha1[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7,
                                 0x0D, 0x01, 0x01, 0x05};  // 1.2.840.113549.1.1.5
unsigned char kEcdsaWithSha1[] = {0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x01};
// The next array starts with the same content bytes, but its length byte is 08 instead of 07.
// Since whole elements are compared, the two cannot be mistaken for each other.
unsigned char kEcdsaWithSpecified[] = {0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03};
unsigned char kEcdsaWithSha256[] = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02};
unsigned char kEcdsaWithSha384[] = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x03};
// SEQUENCE { sha1, NULL } and the SHA-2 ones with and without NULL.
unsigned char kDigestSha1[] = {0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1A, 0x05, 0x00};
// The outer length 0D is 13: the 11-byte OID element plus the 2-byte NULL (05 00). The form
// without NULL has 0B, which is 11. Both spellings need their own array because parameters are
// matched byte for byte.
unsigned char kDigestSha256[] = {0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65,
                                 0x03, 0x04, 0x02, 0x01, 0x05, 0x00};
unsigned char kDigestSha256NoParam[] = {0x30, 0x0B, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                        0x65, 0x03, 0x04, 0x02, 0x01};
unsigned char kDigestSha384[] = {0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65,
                                 0x03, 0x04, 0x02, 0x02, 0x05, 0x00};
unsigned char kDigestSha384NoParam[] = {0x30, 0x0B, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                        0x65, 0x03, 0x04, 0x02, 0x02};

// Taking the array by reference keeps its size, so len cannot drift from the bytes. The ITEM
// points into the array without copying it, so this suits only arrays that outlive the ITEM, as
// the static ones above do.
template <std::size_t N>
constexpr ITEM It(unsigned char (&a)[N]) {
  return {a, static_cast<unsigned int>(N)};
}

// Serves in two ways: its address as matchParameters demands that no parameters are present, and
// its value as replacementParameters makes the rewritten identifier leave them out.
const ITEM kNone = {nullptr, 0};
const ITEM kSha1Params = It(kDigestSha1);
const ITEM kSha256Params = It(kDigestSha256);
const ITEM kSha256NoParams = It(kDigestSha256NoParam);
const ITEM kSha384Params = It(kDigestSha384);
const ITEM kSha384NoParams = It(kDigestSha384NoParam);

// Indexes of SIGNATURE_ALGORITHM_MAP rows.
enum { kRowSha1Rsa = 2, kRowEcdsaSha1 = 6, kRowEcdsaSha256 = 7, kRowEcdsaSha384 = 8 };

}  // namespace

// Example: the kEcdsaWithSpecified OID with kDigestSha256 as parameters matches index 3, becomes
// kEcdsaWithSha256 without parameters and is read by signature row 7. The rows that replace an OID
// by itself still serve to lead straight to their signature row. The last column is a position in
// SIGNATURE_ALGORITHM_MAP, so inserting or moving rows there means updating the kRow constants
// too.
const SIGN_OID_REPLACEMENT_ROW SIGN_OID_REPLACEMENT[MAX_SIGN_OID_REPLACEMENT] = {
    {It(kAlternativeSha1), nullptr, It(kStandardSha1), kNone, 1, kRowSha1Rsa},
    {It(kEcdsaWithSha1), &kNone, It(kEcdsaWithSha1), kNone, 0, kRowEcdsaSha1},
    {It(kEcdsaWithSpecified), &kSha1Params, It(kEcdsaWithSha1), kNone, 0, kRowEcdsaSha1},
    {It(kEcdsaWithSpecified), &kSha256Params, It(kEcdsaWithSha256), kNone, 0, kRowEcdsaSha256},
    {It(kEcdsaWithSpecified), &kSha256NoParams, It(kEcdsaWithSha256), kNone, 0, kRowEcdsaSha256},
    {It(kEcdsaWithSpecified), &kSha384Params, It(kEcdsaWithSha384), kNone, 0, kRowEcdsaSha384},
    {It(kEcdsaWithSpecified), &kSha384NoParams, It(kEcdsaWithSha384), kNone, 0, kRowEcdsaSha384},
    {It(kEcdsaWithSha256), &kNone, It(kEcdsaWithSha256), kNone, 0, kRowEcdsaSha256},
    {It(kEcdsaWithSha384), &kNone, It(kEcdsaWithSha384), kNone, 0, kRowEcdsaSha384},
};

namespace {

// AlgorithmIdentifier ::= SEQUENCE { algorithm OBJECT IDENTIFIER,
//                                    parameters ANY OPTIONAL }
const ASN_TEMPLATE SIGNATURE_ALGORITHM_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, nullptr},
    {ASN_TAG_OID, nullptr, nullptr, 1, nullptr},             // algorithm (whole element)
    {ASN_ANY | ASN_OPTIONAL, nullptr, nullptr, 2, nullptr},  // parameters (whole element)
    {ASN_END, nullptr, nullptr, 0, nullptr},
};

// Absent parameters can appear as a null pointer or as a zero length, and both count as empty. An
// encoded NULL (05 00) has two bytes and is not empty.
bool Empty(const ITEM &i) { return !i.data || i.len == 0; }

// The first replacement row that matches the decoded identifier, or -1.
int MatchReplacement(const SIGNATURE_ALGORITHM_ID &id) {
  for (int r = 0; r < MAX_SIGN_OID_REPLACEMENT; ++r) {
    const SIGN_OID_REPLACEMENT_ROW &row = SIGN_OID_REPLACEMENT[r];
    // Compares the whole element, tag and length included, which is why the table holds complete
    // encodings and not just OID contents.
    if (!T_ItemEqual(&row.matchOID, &id.algorithm)) continue;
    if (!row.matchParameters) return r;
    // An empty rule is tested with Empty instead of a byte comparison, so either form of an absent
    // value satisfies it. A kEcdsaWithSha256 identifier that carries an explicit NULL therefore
    // matches no row and is left to the ordinary map walk.
    if (Empty(*row.matchParameters) ? Empty(id.parameters)
                                    : T_ItemEqual(row.matchParameters, &id.parameters)) {
      return r;
    }
  }
  return -1;
}

// The rewritten identifier of a matching row into a new block.
int EncodeReplacement(ITEM *out, const SIGN_OID_REPLACEMENT_ROW &row,
                      const SIGNATURE_ALGORITHM_ID &id) {
  // This only borrows pointers from the static table and from the decoded DER. The DER behind id
  // must therefore stay alive until the encoding below is done.
  SIGNATURE_ALGORITHM_ID replaced = {row.replacementOID,
                                     row.keepParameters ? id.parameters : row.replacementParameters};
  return SetSigAlgToDER(out, &replaced);
}

// These two codes mean that the row tried does not fit the identifier, so another may. Other
// failures end the search and are reported to the caller.
bool TryNext(int kitCode) { return kitCode == BE_WRONG_ENCODING || kitCode == BE_WRONG_ALGORITHM_INFO; }

}  // namespace

// Decodes without copying: the two ITEMs refer to bytes inside der, so the caller must keep der
// alive as long as out is used and must not free them.
int GetSigAlgFromDER(SIGNATURE_ALGORITHM_ID *out, const ITEM *der) {
  if (!out || !der || !der->data) return TK_NULL_ARGUMENT;
  *out = {};
  // The positions are the slot numbers of the template: 0 for the SEQUENCE, whose own encoding is
  // not wanted, 1 for the OID and 2 for the parameters.
  void *slots[3] = {nullptr, &out->algorithm, &out->parameters};
  int status = T_BERDecode(nullptr, SIGNATURE_ALGORITHM_TEMPLATE, slots, der->data, der->len);
  // A decode may fail after the OID was already stored, so the result is cleared to keep
  // half-filled values from the caller.
  if (status) *out = {};
  return status;
}

int SetSigAlgToDER(ITEM *der, const SIGNATURE_ALGORITHM_ID *in) {
  // Only the OID is required. Empty parameters are legal and lead to a SEQUENCE holding the OID
  // alone.
  if (!der || !in || Empty(in->algorithm)) return TK_NULL_ARGUMENT;
  *der = {};
  // The slots are plain void pointers while in is const, so local copies of the two ITEMs are
  // handed over. The bytes themselves are not duplicated here.
  ITEM oid = in->algorithm, params = in->parameters;
  // A null slot marks the OPTIONAL parameters as absent. No NULL element is written in their
  // place.
  void *slots[3] = {nullptr, &oid, Empty(params) ? nullptr : &params};
  return T_BEREncodeAlloc(der, SIGNATURE_ALGORITHM_TEMPLATE, slots);
}

int ReplaceSpecialSignOIDAlloc(ITEM *out, const ITEM *der) {
  if (!out || !der || !der->data) return TK_NULL_ARGUMENT;
  *out = {};
  SIGNATURE_ALGORITHM_ID id;
  // Whatever the decoder reported, the caller sees TK_BAD_ENCODING. An identifier that decodes but
  // matches no rule is not an error: it gives 0 with out left empty.
  if (GetSigAlgFromDER(&id, der)) return TK_BAD_ENCODING;
  int r = MatchReplacement(id);
  if (r < 0) return 0;
  return EncodeReplacement(out, SIGN_OID_REPLACEMENT[r], id);
}

// Has three outcomes: an error status; 0 with done set to 1 when obj has been loaded from the
// rewritten identifier; and 0 with done still 0 when no rule matched or the kit did not accept the
// rewritten form. In the last case the caller goes on with the original DER.
int FindSpecialSignOIDAlloc(B_ALGORITHM_OBJ obj, ITEM *scratch, const ITEM *der, int *done,
                            ERROR_CTX *errorCtx) {
  if (!scratch || !der || !der->data || !done) return TK_NULL_ARGUMENT;
  *done = 0;
  *scratch = {};
  SIGNATURE_ALGORITHM_ID id;
  if (GetSigAlgFromDER(&id, der)) return TK_BAD_ENCODING;
  int r = MatchReplacement(id);
  if (r < 0) return 0;
  const SIGN_OID_REPLACEMENT_ROW &row = SIGN_OID_REPLACEMENT[r];
  int status = EncodeReplacement(scratch, row, id);
  if (status == 0) {
    // The matching rule already names the signature row, so one kit call is enough and no map walk
    // is needed.
    int kit = B_SetAlgorithmInfo(obj, SIGNATURE_ALGORITHM_MAP[row.signatureRow].berAI,
                                 reinterpret_cast<POINTER>(scratch));
    if (kit == 0) {
      *done = 1;
    } else if (!TryNext(kit)) {
      status = PromoteBSAFE2Error("decoding algorithm ID", kit, TK_BAD_ENCODING, errorCtx);
    }
  }
  // Reached after success and failure alike, so the re-encoded block never outlives the call. The
  // kit call has to come before this point.
  T_free(scratch->data);
  *scratch = {};
  return status;
}

// ---- Lookups -------------------------------------------------------------------------

int FindAlgorithmEntryByToken(int *index, int token, const ALGORITHM_MAP *map) {
  if (!index || !map) return TK_NULL_ARGUMENT;
  // The end is recognised by the null ai, not by the token, so asking for token 0 gives
  // TK_NOT_FOUND instead of the closing row. On that result index is left unwritten.
  for (int i = 0; map[i].ai; ++i) {
    if (map[i].token == token) {
      *index = i;
      return 0;
    }
  }
  return TK_NOT_FOUND;
}

// The object is not asked for its type directly. Each row's info is requested in turn, and the
// first one the kit can deliver identifies the row.
int FindAlgorithmEntryByAlgObject(int *index, B_ALGORITHM_OBJ obj, const ALGORITHM_MAP *map,
                                  ERROR_CTX *errorCtx) {
  if (!index || !map) return TK_NULL_ARGUMENT;
  for (int i = 0; map[i].ai; ++i) {
    // The value returned here is dropped; only the kit's status matters. Callers that want the
    // data ask again with the row they found.
    POINTER info = nullptr;
    int kit = B_GetAlgorithmInfo(&info, obj, map[i].ai);
    if (kit == 0) {
      *index = i;
      return 0;
    }
    // Only a mismatch of type moves on to the next row. Another kit error says something about the
    // object itself, so it is passed up at once instead of ending as TK_NOT_FOUND.
    if (kit != BE_WRONG_ALGORITHM_INFO) {
      return PromoteBSAFE2Error("getting algorithm info by object", kit, TK_BAD_OBJECT, errorCtx);
    }
  }
  return TK_NOT_FOUND;
}

int GetAlgorithmBERInfoFromMap(ITEM *der, B_ALGORITHM_OBJ obj, const ALGORITHM_MAP *map,
                               ERROR_CTX *errorCtx) {
  if (!der) return TK_NULL_ARGUMENT;
  *der = {};
  int index = 0;
  // Works in two steps: the row is found through its ai, then that row's berAI is requested to get
  // the encoded form. der is already cleared, so it stays empty if either step fails.
  if (int status = FindAlgorithmEntryByAlgObject(&index, obj, map, errorCtx)) return status;
  POINTER info = nullptr;
  int kit = B_GetAlgorithmInfo(&info, obj, map[index].berAI);
  if (kit) return PromoteBSAFE2Error("encoding BER algorithm ID", kit, TK_BAD_OBJECT, errorCtx);
  *der = *reinterpret_cast<ITEM *>(info);
  return 0;
}

namespace {

// The rows this thread's AlgorithmIdentifiers were last read by: a message's
// and a request's repeat theirs, and each row tried before the one that
// reads them costs a parse. Which row reads given bytes never changes, so
// a remembered row is tried first; only its success is taken as the answer.
// Signature and digest identifiers repeat; a cipher's or PBE's carries this
// message's IV or salt and would only push them out.
thread_local DerMemo<> g_signatureRows, g_digestRows;

// The map is recognised by its address, so a copy of a table would work without a memo. The null
// answer for the DEK and PBE maps switches remembering off, and callers must test for it.
DerMemo<> *ReadingRows(const ALGORITHM_MAP *map) {
  if (map == SIGNATURE_ALGORITHM_MAP) return &g_signatureRows;
  if (map == DIGEST_ALGORITHM_MAP) return &g_digestRows;
  return nullptr;
}

}  // namespace

// The memos are thread_local, so a call affects the calling thread alone. A memo added to
// ReadingRows has to be cleared here as well.
void ClearAlgorithmMemos(void) {
  g_signatureRows.Clear();
  g_digestRows.Clear();
}

// Tries three ways in order: the row remembered for exactly these bytes, then for signatures the
// rewriting rules, then each row of the map until one accepts the DER.
int SetAlgorithmBERInfoFromMap(B_ALGORITHM_OBJ obj, const ITEM *der, const ALGORITHM_MAP *map,
                               ERROR_CTX *errorCtx) {
  if (!der || !der->data || !map) return TK_NULL_ARGUMENT;
  DerMemo<> *rows = ReadingRows(map);
  int known = 0;
  // A remembered row that fails now is not reported. Control falls through to the full search,
  // which then produces the proper status.
  if (rows && rows->FindNumber(*der, &known) &&
      B_SetAlgorithmInfo(obj, map[known].berAI,
                         reinterpret_cast<POINTER>(const_cast<ITEM *>(der))) == 0)
    return 0;
  if (map == SIGNATURE_ALGORITHM_MAP) {
    ITEM scratch;
    int done = 0;
    if (int status = FindSpecialSignOIDAlloc(obj, &scratch, der, &done, errorCtx)) return status;
    // Leaves without calling Keep on purpose of correctness: the row accepted the rewritten bytes,
    // while the memo would later offer it the original ones. Rewritten identifiers thus go through
    // the rules each time.
    if (done) return 0;
  }
  for (int i = 0; map[i].ai; ++i) {
    int kit = B_SetAlgorithmInfo(obj, map[i].berAI,
                                 reinterpret_cast<POINTER>(const_cast<ITEM *>(der)));
    if (kit == 0) {
      // The key is the complete DER, parameters included, and the value is the row index, which
      // the fast path above uses directly as map[known].
      if (rows) rows->Keep(*der, i);
      return 0;
    }
    if (!TryNext(kit)) {
      return PromoteBSAFE2Error("decoding algorithm ID", kit, TK_BAD_ENCODING, errorCtx);
    }
  }
  // Every row declined with one of the TryNext codes. The wrappers below look for this exact
  // status, so changing it here means changing them.
  return TK_NOT_SUPPORTED;
}

// ---- Signatures and digests ------------------------------------------------------------

namespace {

// A lookup's generic not-found codes turned into the caller's own.
int Own(int status, int from, int to) { return status == from ? to : status; }

}  // namespace

// Either output may be null when the caller needs just the other. Example: SIG_SHA1_RSA (13) is
// found at row 2 and gives AI_SHA1WithRSAEncryption and AI_SHA1.
int RecognizeSignatureAlgorithm(B_INFO_TYPE *ai, B_INFO_TYPE *digestAI, int number) {
  int i = 0;
  if (FindAlgorithmEntryByToken(&i, number, SIGNATURE_ALGORITHM_MAP)) return TK_UNKNOWN_SIGNATURE;
  if (ai) *ai = SIGNATURE_ALGORITHM_MAP[i].ai;
  if (digestAI) *digestAI = SIGNATURE_ALGORITHM_MAP[i].digestAI;
  return 0;
}

int GetSignatureAlgorithmType(int *number, B_ALGORITHM_OBJ obj, ERROR_CTX *errorCtx) {
  if (!number) return TK_NULL_ARGUMENT;
  int i = 0;
  int status = FindAlgorithmEntryByAlgObject(&i, obj, SIGNATURE_ALGORITHM_MAP, errorCtx);
  if (status) return Own(status, TK_NOT_FOUND, TK_UNKNOWN_SIGNATURE);
  *number = SIGNATURE_ALGORITHM_MAP[i].token;
  return 0;
}

int GetSignatureAlgorithmID(ITEM *der, B_ALGORITHM_OBJ obj, ERROR_CTX *errorCtx) {
  return Own(GetAlgorithmBERInfoFromMap(der, obj, SIGNATURE_ALGORITHM_MAP, errorCtx), TK_NOT_FOUND,
             TK_UNKNOWN_SIGNATURE);
}

int SetSignatureAlgorithmFromID(B_ALGORITHM_OBJ obj, const ITEM *der, ERROR_CTX *errorCtx) {
  return Own(SetAlgorithmBERInfoFromMap(obj, der, SIGNATURE_ALGORITHM_MAP, errorCtx),
             TK_NOT_SUPPORTED, TK_UNKNOWN_SIGNATURE);
}

int GetDigestAlgorithmType(int *number, B_ALGORITHM_OBJ obj, ERROR_CTX *errorCtx) {
  if (!number) return TK_NULL_ARGUMENT;
  int i = 0;
  int status = FindAlgorithmEntryByAlgObject(&i, obj, DIGEST_ALGORITHM_MAP, errorCtx);
  if (status) return Own(status, TK_NOT_FOUND, TK_UNKNOWN_DIGEST);
  *number = DIGEST_ALGORITHM_MAP[i].token;
  return 0;
}

// Hands back the info type, not encoded bytes: the caller can use it in its own kit calls for the
// digest that obj holds. GetDigestAlgorithmID is the one that returns the DER.
int GetDigestAlgorithmBERInfoType(B_INFO_TYPE *berAI, B_ALGORITHM_OBJ obj, ERROR_CTX *errorCtx) {
  if (!berAI) return TK_NULL_ARGUMENT;
  int i = 0;
  int status = FindAlgorithmEntryByAlgObject(&i, obj, DIGEST_ALGORITHM_MAP, errorCtx);
  if (status) return Own(status, TK_NOT_FOUND, TK_UNKNOWN_DIGEST);
  *berAI = DIGEST_ALGORITHM_MAP[i].berAI;
  return 0;
}

int GetDigestAlgorithmID(ITEM *der, B_ALGORITHM_OBJ obj, ERROR_CTX *errorCtx) {
  return Own(GetAlgorithmBERInfoFromMap(der, obj, DIGEST_ALGORITHM_MAP, errorCtx), TK_NOT_FOUND,
             TK_DIGEST_FAILED);
}

int SetDigestAlgorithmFromType(B_ALGORITHM_OBJ obj, int number) {
  int i = 0;
  if (FindAlgorithmEntryByToken(&i, number, DIGEST_ALGORITHM_MAP)) return TK_UNKNOWN_DIGEST;
  // The digest infos are set with a null argument, as there are no parameters to supply. A kit
  // failure at this point is reported as TK_NO_MEMORY whatever its code was.
  return B_SetAlgorithmInfo(obj, DIGEST_ALGORITHM_MAP[i].ai, nullptr) ? TK_NO_MEMORY : 0;
}

int SetDigestAlgorithmFromID(B_ALGORITHM_OBJ obj, const ITEM *der, ERROR_CTX *errorCtx) {
  return Own(SetAlgorithmBERInfoFromMap(obj, der, DIGEST_ALGORITHM_MAP, errorCtx), TK_NOT_SUPPORTED,
             TK_UNKNOWN_DIGEST);
}

// Sets up the cipher object alone, since the identifier carries parameters such as the IV but no
// key. The key has to reach the key object separately.
int SetDEKAlgorithmFromID(B_ALGORITHM_OBJ obj, const ITEM *der, ERROR_CTX *errorCtx) {
  return Own(SetAlgorithmBERInfoFromMap(obj, der, DEK_ALGORITHM_MAP, errorCtx), TK_NOT_SUPPORTED,
             TK_UNKNOWN_SIGNATURE);
}

// The setFromSalt functions of the map play no part here: the kit reads the scheme's parameters
// from the DER through berAI.
int SetPBEAlgorithmFromID(B_ALGORITHM_OBJ obj, const ITEM *der, ERROR_CTX *errorCtx) {
  return Own(SetAlgorithmBERInfoFromMap(obj, der, PBE_ALGORITHM_MAP, errorCtx), TK_NOT_SUPPORTED,
             TK_UNKNOWN_PBE);
}

int DefaultHardwareInit(void) { return TK_NOT_SUPPORTED; }

// Has nothing to release, because DefaultHardwareInit always declines.
void DefaultHardwareFinal(void) {}
