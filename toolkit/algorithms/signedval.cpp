// Signed-value objects.
#include "toolkit/algorithms/signedval.h"

#include "common/tmem.h"
#include "toolkit/objects/templateglue.h"
#include "toolkit/objects/itemutil.h"

// SIGNED ::= SEQUENCE { toBeSigned SEQUENCE { ... },
//                       algorithm AlgorithmIdentifier,
//                       signature BIT STRING }
// The toBeSigned is taken whole here (its kind's decoder reads it) and must
// be a SEQUENCE.
const ASN_TEMPLATE SIGNED_VALUE_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, nullptr},
    {ASN_ANY, nullptr, nullptr, 1, nullptr},           // toBeSigned (whole)
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 2, nullptr},  // algorithm (whole)
    {ASN_TAG_OID, nullptr, nullptr, 0, nullptr},
    {ASN_ANY | ASN_OPTIONAL, nullptr, nullptr, 0, nullptr},
    {ASN_END, nullptr, nullptr, 0, nullptr},
    {ASN_TAG_BIT_STRING, cryptoC_ASN_GetBitString, cryptoC_ASN_SetBitString, 3,
     nullptr},                                                               // signature
    {ASN_END, nullptr, nullptr, 0, nullptr},
};

namespace {

// Decodes SIGNED_VALUE_TEMPLATE into slots {-, toBeSigned, algorithm,
// signature}.
int SplitSigned(void **slots, const ITEM &der) {
  // slots[1] must point to an ITEM: it is read back below to check the type.
  if (int s = T_BERDecode(nullptr, SIGNED_VALUE_TEMPLATE, slots, der.data, der.len)) return s;
  const ITEM *inner = static_cast<const ITEM *>(slots[1]);
  // The template's ASN_ANY lets a toBeSigned of any type through, so the SEQUENCE identifier, 30
  // hex, is checked here.
  return T_BERIdentifier(inner) == 0x30 ? 0 : TK_BAD_ENCODING;
}

int Body(SIGNED_VALUE **body, MemoryObject handle, const HANDLER_INFO *handler) {
  if (!handler) return TK_NULL_ARGUMENT;
  POINTER p = nullptr;
  if (int s = GetMemoryValue(&p, handle, handler->typeFunc)) return s;
  *body = reinterpret_cast<SIGNED_VALUE *>(p);
  return 0;
}

// Frees the block and clears the caller's ITEM, so that it keeps no pointer to freed memory.
void Consume(ITEM *block) {
  T_SafeFree(block->data, block->len);
  *block = {};
}

// Hands the caller's block to the object as its only held form.
int Adopt(SIGNED_VALUE **body, MemoryObject handle, ITEM *block, const HANDLER_INFO *handler) {
  if (!block) return TK_NULL_ARGUMENT;
  if (int s = Body(body, handle, handler)) {
    // The block counts as handed over even when the handle is refused, so it is freed here instead
    // of leaking.
    Consume(block);
    return s;
  }
  if (!block->data) return TK_NULL_ARGUMENT;
  // The pointer moves to a local and the caller's ITEM is cleared first, so that the block never
  // has two owners.
  POINTER data = block->data;
  unsigned int len = block->len;
  *block = {};
  if (int s = MemoryAdoptData(&data, len, handle)) return s;
  // Drops the forms held before but spares the block just adopted. The body is then read afresh
  // from the handle, not through the pointer taken before the reset.
  ResetMemoryExceptData(handle, data);
  *body = reinterpret_cast<SIGNED_VALUE *>(handle->body);
  return 0;
}

// Forgets what a failed split left behind (the blocks stay with the object).
void DropSplit(SIGNED_VALUE *b) {
  // A rejected innerDER left in place would be returned by the next GetSignedValueInnerDER as if
  // it had passed. signedDER stays, so that call splits and checks it again.
  b->innerDER = {};
  b->signature = {};
  b->innerInfo = nullptr;
}

}  // namespace

int CreateSignedValueObject(MemoryObject *handle, const HANDLER_INFO *handler) {
  if (!handle || !handler) return TK_NULL_ARGUMENT;
  return CreateMemoryObject(handle, nullptr, sizeof(SIGNED_VALUE), handler->typeFunc);
}

// Takes over the block and decodes at once, so malformed input fails here and not in a later
// getter.
int AdoptAndSetSignedValueDER(MemoryObject handle, ITEM *signedDER, const HANDLER_INFO *handler,
                              ERROR_CTX *errorCtx) {
  SIGNED_VALUE *b = nullptr;
  // Copied before Adopt, which clears the caller's ITEM.
  ITEM held = signedDER ? *signedDER : ITEM{};
  if (int s = Adopt(&b, handle, signedDER, handler)) return s;
  b->signedDER = held;
  POINTER record = nullptr;
  // The record itself isn't needed here; the call is made for its checks and leaves the result in
  // innerInfo.
  return GetSignedValueInnerInfo(&record, handle, handler, errorCtx);
}

int HoldAndSetSignedValueDER(MemoryObject handle, SHARED_HOLD **hold, const ITEM *signedDER,
                             const HANDLER_INFO *handler, ERROR_CTX *errorCtx) {
  SIGNED_VALUE *b = nullptr;
  int s = signedDER && signedDER->data ? Body(&b, handle, handler) : TK_NULL_ARGUMENT;
  if (s) {
    // The caller gives up its hold even when the arguments are refused.
    ReleaseSharedHold(hold);
    return s;
  }
  // The new hold is taken before the reset lets the old forms go: the bytes
  // may be those the object held.
  ResetMemoryObject(handle);
  if ((s = MemoryKeepHold(hold, handle))) return s;
  // Read again because the reset came after Body fetched the pointer.
  b = reinterpret_cast<SIGNED_VALUE *>(handle->body);
  b->signedDER = *signedDER;
  POINTER record = nullptr;
  return GetSignedValueInnerInfo(&record, handle, handler, errorCtx);
}

// Stores the signed form without decoding it: errors in the encoding, or differing algorithms,
// show only when a getter first splits it.
int AdoptSignedValueDERAsRead(SIGNED_VALUE **body, MemoryObject handle, ITEM *signedDER,
                              const HANDLER_INFO *handler) {
  if (!body) return TK_NULL_ARGUMENT;
  ITEM held = signedDER ? *signedDER : ITEM{};
  if (int s = Adopt(body, handle, signedDER, handler)) return s;
  (*body)->signedDER = held;
  return 0;
}

// Starts an unsigned value from its toBeSigned; AddSignedValueSignature can then supply the
// signature.
int AdoptAndSetSignedValueInnerDER(MemoryObject handle, ITEM *innerDER,
                                   const HANDLER_INFO *handler, ERROR_CTX *errorCtx) {
  SIGNED_VALUE *b = nullptr;
  ITEM held = innerDER ? *innerDER : ITEM{};
  if (int s = Adopt(&b, handle, innerDER, handler)) return s;
  b->innerDER = held;
  POINTER record = nullptr;
  return GetSignedValueInnerInfo(&record, handle, handler, errorCtx);
}

int AddSignedValueSignature(MemoryObject handle, const unsigned char *signature, unsigned int len,
                            const HANDLER_INFO *handler) {
  SIGNED_VALUE *b = nullptr;
  if (int s = Body(&b, handle, handler)) return s;
  // Never signed twice, nor a value that came signed.
  if (b->signature.data || b->signedDER.data) return TK_BAD_OBJECT;
  if (!signature || !len) return TK_NULL_ARGUMENT;
  POINTER copy = nullptr;
  // The object keeps its own copy, so the caller may reuse its buffer afterwards.
  if (int s = MemoryAllocAndCopy(&copy, signature, len, handle)) return s;
  b->signature = {copy, len, 0};
  return 0;
}

// Tries three sources in turn: the inner DER already held, a split of the signed DER, and an
// encoding of the fields. What it finds is stored, so later calls return the same bytes that were
// signed or checked.
int GetSignedValueInnerDER(ITEM *out, MemoryObject handle, const HANDLER_INFO *handler,
                           ERROR_CTX *errorCtx) {
  if (!out) return TK_NULL_ARGUMENT;
  *out = {};
  SIGNED_VALUE *b = nullptr;
  if (int s = Body(&b, handle, handler)) return s;
  if (b->innerDER.data) {
    *out = b->innerDER;
    return 0;
  }
  if (b->signedDER.data) {
    ITEM inner = {}, outerAlg = {};
    ASN_BIT_STRING signature = {};
    void *slots[4] = {nullptr, &inner, &outerAlg, &signature};
    if (int s = SplitSigned(slots, b->signedDER)) {
      return PromoteError("decoding signed value", s, TK_BAD_ENCODING, errorCtx);
    }
    // Stored before the handler is called: if the handler asks this function for the inner DER, it
    // gets the early return and not another split, which would recurse without end.
    b->innerDER = inner;
    b->signature = signature;
    ITEM innerAlg = {};
    int s = handler->getSignatureAlgorithmID(&innerAlg, handle, errorCtx);
    // The handler had the handle and may have changed the object, so the body is read again.
    b = reinterpret_cast<SIGNED_VALUE *>(handle->body);
    // The algorithm is named twice, inside and outside the signed part, and only the inner copy is
    // covered by the signature. Inner SHA-256 with RSA beside outer SHA-1 with RSA, for instance,
    // is refused.
    if (!s && !T_ItemEqual(&innerAlg, &outerAlg)) {
      s = PromoteError("signature algorithms differ", 0, TK_BAD_ENCODING, errorCtx);
    }
    if (s) {
      DropSplit(b);
      return s;
    }
    *out = b->innerDER;
    return 0;
  }
  if (b->fields) {
    ITEM built = {};
    if (int s = handler->encodeInnerDER(&built, b->fields, errorCtx)) return s;
    POINTER data = built.data;
    // The object takes over the encoding, so the ITEM returned is borrowed and the caller must not
    // free it. While it is held, later changes to the fields don't show in it.
    if (int s = MemoryAdoptData(&data, built.len, handle)) return s;
    b->innerDER = {data, built.len};
    *out = b->innerDER;
    return 0;
  }
  // An object with no inner DER, signed DER or fields has nothing to build from.
  return TK_BAD_OBJECT;
}

int GetSignedValueInnerInfo(POINTER *record, MemoryObject handle, const HANDLER_INFO *handler,
                            ERROR_CTX *errorCtx) {
  if (!record) return TK_NULL_ARGUMENT;
  *record = nullptr;
  SIGNED_VALUE *b = nullptr;
  if (int s = Body(&b, handle, handler)) return s;
  if (!b->innerInfo) {
    ITEM inner = {};
    if (int s = GetSignedValueInnerDER(&inner, handle, handler, errorCtx)) return s;
    // Checked a second time because getting the inner DER can run the handler, which may already
    // have decoded the record through this function.
    if (!b->innerInfo) {
      POINTER decoded = nullptr;
      if (int s = handler->allocAndDecodeInner(&decoded, &inner, handle, errorCtx)) return s;
      b->innerInfo = decoded;
    }
  }
  *record = b->innerInfo;
  return 0;
}

// The pointer returned leads into the object's body, so it must not outlive the object or a reset
// of it.
int GetSignedValueSignature(ASN_BIT_STRING **signature, MemoryObject handle,
                            const HANDLER_INFO *handler) {
  if (!signature) return TK_NULL_ARGUMENT;
  *signature = nullptr;
  SIGNED_VALUE *b = nullptr;
  if (int s = Body(&b, handle, handler)) return s;
  // For a value that came signed, the signature appears only after GetSignedValueInnerDER has
  // split it.
  if (!b->signature.data) return TK_BAD_OBJECT;
  *signature = &b->signature;
  return 0;
}

int GetSignedValueDER(ITEM *out, MemoryObject handle, const HANDLER_INFO *handler,
                      ERROR_CTX *errorCtx) {
  if (!out) return TK_NULL_ARGUMENT;
  *out = {};
  SIGNED_VALUE *b = nullptr;
  if (int s = Body(&b, handle, handler)) return s;
  // A value that came signed is returned in its original bytes, never encoded again.
  if (b->signedDER.data) {
    *out = b->signedDER;
    return 0;
  }
  ITEM inner = {}, alg = {};
  ASN_BIT_STRING *signature = nullptr;
  if (int s = GetSignedValueInnerDER(&inner, handle, handler, errorCtx)) return s;
  if (int s = handler->getSignatureAlgorithmID(&alg, handle, errorCtx)) return s;
  // Fetched before encoding, so a value not yet signed ends here with TK_BAD_OBJECT.
  if (int s = GetSignedValueSignature(&signature, handle, handler)) return s;
  ITEM encoded = {};
  // Positions must match the slot numbers in SIGNED_VALUE_TEMPLATE: 1 toBeSigned, 2 algorithm, 3
  // signature.
  void *slots[4] = {nullptr, &inner, &alg, signature};
  if (int s = T_BEREncodeAlloc(&encoded, SIGNED_VALUE_TEMPLATE, slots)) return s;
  POINTER data = encoded.data;
  if (int s = MemoryAdoptData(&data, encoded.len, handle)) return s;
  b->signedDER = {data, encoded.len};
  *out = b->signedDER;
  return 0;
}

// Gives the address of the fields member, not its value, so the caller can set a fields object
// through it. That object may still be null.
int GetSignedValueFieldsObject(MemoryObject **slot, MemoryObject handle,
                               const HANDLER_INFO *handler) {
  if (!slot) return TK_NULL_ARGUMENT;
  *slot = nullptr;
  SIGNED_VALUE *b = nullptr;
  if (int s = Body(&b, handle, handler)) return s;
  *slot = &b->fields;
  return 0;
}

int DestroySignedValueObject(MemoryObject *handle) { return DestroyMemoryObject(handle); }

// Works on plain bytes without an object, and so without a handler: the inner and outer algorithms
// are not compared here.
int GetSignedInnerDER(ITEM *inner, const ITEM *signedDER) {
  if (!inner || !signedDER || !signedDER->data) return TK_NULL_ARGUMENT;
  *inner = {};
  ITEM alg = {};
  ASN_BIT_STRING signature = {};
  void *slots[4] = {nullptr, inner, &alg, &signature};
  int s = SplitSigned(slots, *signedDER);
  // A split can fail after inner was filled, as when toBeSigned is not a SEQUENCE.
  if (s) *inner = {};
  return s;
}
