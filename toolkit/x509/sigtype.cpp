// Small conversions the field records need: signature numbers to and from
// AlgorithmIdentifiers, child names, and the public-key bits.
#include "common/tmem.h"
#include "toolkit/algorithms/algid.h"
#include "toolkit/objects/templateglue.h"
#include "toolkit/x509/fields.h"
#include "toolkit/objects/dermemo.h"
#include "toolkit/objects/itemutil.h"
#include "toolkit/objects/owned.h"
#include "toolkit/x509/certmemo.h"

namespace {

// The AlgorithmIdentifiers this thread recognised last, with their numbers:
// the certificates and CRLs of one issuer repeat theirs, and the kit's way
// through an algorithm object is slow.
thread_local DerMemo<> g_recognised;

}  // namespace

void ClearRecognisedSignatureMemo(void) { g_recognised.Clear(); }

// SubjectPublicKeyInfo ::= SEQUENCE { algorithm AlgorithmIdentifier,
//                                     subjectPublicKey BIT STRING }
const ASN_TEMPLATE PUBLIC_KEY_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "SubjectPublicKeyInfo"},
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "algorithm"},
    {ASN_TAG_OID, nullptr, nullptr, 0, nullptr},
    {ASN_ANY | ASN_OPTIONAL, nullptr, nullptr, 0, nullptr},
    {ASN_END, nullptr, nullptr, 0, nullptr},
    {ASN_TAG_BIT_STRING, cryptoC_ASN_GetBitString, cryptoC_ASN_SetBitString, 1, "subjectPublicKey"},
    {ASN_END, nullptr, nullptr, 0, nullptr},
};

int CreateChildNameFromDER(NameObject *name, const ITEM *der, MemoryObject parent,
                           ERROR_CTX *errorCtx) {
  if (!name) return TK_NULL_ARGUMENT;
  *name = nullptr;
  int status = CreateNameFromDER(name, der, errorCtx);
  if (status) {
    *name = nullptr;
    return status;
  }
  if ((status = MemoryAdoptChild(name, parent))) *name = nullptr;
  return status;
}

int CopyNameByDER(NameObject to, NameObject from, ERROR_CTX *errorCtx) {
  unsigned char *der = nullptr;
  unsigned int len = 0;
  int status = GetNameDER(&der, &len, from, errorCtx);
  if (status) return status;
  // SetNameDER copies the bytes before it lets the target's old ones go, so
  // the source's own DER serves even when the two are one object.
  const ITEM source = {der, len};
  return SetNameDER(to, &source, errorCtx);
}

int GetSignatureTypeFromID(int *number, const ITEM *algId, ERROR_CTX *errorCtx) {
  if (!number || !algId) return TK_NULL_ARGUMENT;
  if (algId->data && g_recognised.FindNumber(*algId, number)) return 0;
  AlgorithmOwner alg;
  if (B_CreateAlgorithmObject(&alg.h)) return TK_NO_MEMORY;
  int status = SetSignatureAlgorithmFromID(alg.h, algId, errorCtx);
  if (!status) status = GetSignatureAlgorithmType(number, alg.h, errorCtx);
  if (!status) g_recognised.Keep(*algId, *number);
  return status;
}

int GetSignatureAlgorithmIDFromType(ITEM *algId, int number, B_ALGORITHM_OBJ obj,
                                    ERROR_CTX *errorCtx) {
  if (!algId) return TK_NULL_ARGUMENT;
  B_INFO_TYPE ai = nullptr, digestAI = nullptr;
  int status = RecognizeSignatureAlgorithm(&ai, &digestAI, number);
  if (status) return status;
  B_DIGEST_SPECIFIER digest = {nullptr, nullptr};
  POINTER param = nullptr;
  switch (number) {
    case SIG_ECDSA_SHA1: digest.digestInfoType = AI_SHA1; break;
    case SIG_ECDSA_SHA256: digest.digestInfoType = AI_SHA256; break;
    case SIG_ECDSA_SHA384: digest.digestInfoType = AI_SHA384; break;
    default: break;
  }
  if (digest.digestInfoType) param = reinterpret_cast<POINTER>(&digest);
  if ((status = B_SetAlgorithmInfo(obj, ai, param)))
    return PromoteBSAFE2Error("setting signature algorithm", status, TK_BAD_ARGUMENT, errorCtx);
  return GetSignatureAlgorithmID(algId, obj, errorCtx);
}

int GetPublicKeyBits(ITEM *bits, const ITEM *spki) {
  if (!bits || !spki || !spki->data || !spki->len) return TK_BAD_ARGUMENT;
  ASN_BIT_STRING key = {nullptr, 0, 0};
  void *slots[2] = {nullptr, &key};
  int status = T_BERDecode(nullptr, PUBLIC_KEY_TEMPLATE, slots, spki->data, spki->len);
  if (status) return status;
  bits->data = key.data;
  bits->len = key.len;
  return 0;
}

int HasDuplicateExtensions(int *duplicate, CertObject cert, ERROR_CTX *errorCtx) {
  if (!duplicate) return TK_NULL_ARGUMENT;
  *duplicate = 0;
  CERT_FIELDS fields;
  if (int status = GetCertFields(&fields, cert, errorCtx)) return status;
  return HasRepeatedExtensionOID(duplicate, fields.extensions);
}
