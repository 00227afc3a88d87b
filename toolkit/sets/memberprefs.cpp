// A member's sending preferences: certificates and CRLs to include, digest
// and content-encryption algorithms, key identifiers and attributes.
#include "toolkit/sets/meyouaccess.h"
#include "toolkit/sets/meyoukind.h"

namespace {

// Reads or writes one word of a member.
template <typename K, typename Field>
int GetWord(UINT4 *out, MemoryObject set, unsigned int index, Field field) {
  // The member is resolved before the output pointer is checked, so a bad set or index is reported
  // ahead of a null output. field is a callable that takes the member body and returns the address
  // of one UINT4 in it; sharing it with SetWord keeps a getter and its setter on the same word.
  typename K::MemberBody *b = nullptr;
  if (int rc = MemberOf<K>(&b, set, index)) return rc;
  if (!out) return TK_NULL_ARGUMENT;
  *out = *field(b);
  return 0;
}

// Stores the value exactly as given; a caller that needs a range or a 0/1 flag must apply it
// first, as SetMeCryptoRecipient does.
template <typename K, typename Field>
int SetWord(MemoryObject set, unsigned int index, UINT4 value, Field field) {
  typename K::MemberBody *b = nullptr;
  if (int rc = MemberOf<K>(&b, set, index)) return rc;
  *field(b) = value;
  return 0;
}

// The word is reached through K::CertsIncluded because ME_OBJECT_BODY has a certsIncluded of its
// own besides the one in its embedded you part.
template <typename K>
int SetCertsIncluded(MemoryObject set, unsigned int index, UINT4 count) {
  typename K::MemberBody *b = nullptr;
  if (int rc = MemberOf<K>(&b, set, index)) return rc;
  unsigned int chain = 0;
  if (int rc = GetCertChainTreeCount(&chain, K::Common(b)->chainTree)) return rc;
  // The limit is taken from the chain as it stands at this call. With a chain of 3 certificates
  // most is 4, so a count of 10 is stored as 4 and a count of 2 stays 2; with an empty chain at
  // most 1 is stored.
  const UINT4 most = chain + 1;
  *K::CertsIncluded(b) = count < most ? count : most;
  return 0;
}

// Works on the YOU_OBJECT_BODY part that both kinds of member have, so CommonOf is enough and no
// field accessor is needed. A null output gives TK_BAD_ARGUMENT here, where GetWord gives
// TK_NULL_ARGUMENT.
template <typename K>
int PreferredMIC(int *type, MemoryObject set, unsigned int index) {
  YOU_OBJECT_BODY *b = nullptr;
  if (int rc = CommonOf<K>(&b, set, index)) return rc;
  if (!type) return TK_BAD_ARGUMENT;
  *type = b->preferredDigest;
  return 0;
}

// Returns the address of the handle, not the handle, so that callers can create an object in the
// slot or replace the one there.
template <typename K>
AttributesObject *AttributesSlot(YOU_OBJECT_BODY *b, bool signedAttributes) {
  return signedAttributes ? &b->signedAttributes : &b->unsignedAttributes;
}

// Hands out the member's own handle without copying, null when the slot is empty. A later
// AdoptAttributes on the same slot can destroy the object behind it.
template <typename K>
int GetAttributes(AttributesObject *out, MemoryObject set, unsigned int index,
                  bool signedAttributes) {
  YOU_OBJECT_BODY *b = nullptr;
  if (int rc = CommonOf<K>(&b, set, index)) return rc;
  if (!out) return TK_NULL_ARGUMENT;
  *out = *AttributesSlot<K>(b, signedAttributes);
  return 0;
}

// The member's own object reset (or made) and filled from the DER of the
// caller's.
template <typename K>
int SetAttributes(MemoryObject set, AttributesObject attributes, unsigned int index,
                  bool signedAttributes, ERROR_CTX *errorCtx) {
  // Null is a successful no-op decided before the lookup, so a bad set or index goes unreported in
  // that case. It cannot be used to clear the slot.
  if (!attributes) return 0;
  YOU_OBJECT_BODY *b = nullptr;
  if (int rc = CommonOf<K>(&b, set, index)) return rc;
  unsigned char *der = nullptr;
  unsigned int len = 0;
  // The DER is obtained before the slot is touched, so a failure here leaves the member's
  // attributes as they were.
  if (int rc = GetAttributesDER(&der, &len, attributes, errorCtx)) return rc;
  AttributesObject *slot = AttributesSlot<K>(b, signedAttributes);
  // An existing object is refilled in place, which keeps the handle in the slot the same. A new
  // one is created directly in the slot, so the member owns it even if the decoding below fails.
  if (*slot) {
    if (int rc = ResetAttributesObject(*slot)) return rc;
  } else if (int rc = CreateAttributesObject(slot)) {
    return rc;
  }
  const ITEM item{der, len};
  return SetAttributesDER(*slot, &item, errorCtx);
}

// Ownership moves only when a non-null object is passed and 0 is returned; after a failed lookup
// the caller still owns it. One object must not be adopted into both slots, since replacing one
// would destroy what the other still points to.
template <typename K>
int AdoptAttributes(MemoryObject set, AttributesObject attributes, unsigned int index,
                    int signedFlag) {
  if (!attributes) return 0;
  YOU_OBJECT_BODY *b = nullptr;
  if (int rc = CommonOf<K>(&b, set, index)) return rc;
  AttributesObject *slot = AttributesSlot<K>(b, signedFlag != 0);
  // Adopting the object already in the slot must not destroy it, or the slot would be left with a
  // dead handle.
  if (*slot != attributes) DestroyAttributesObject(slot);
  *slot = attributes;
  return 0;
}

}  // namespace

int GetMeCertsIncluded(UINT4 *count, MeSetObject set, unsigned int index) {
  return GetWord<MeKind>(count, set, index, MeKind::CertsIncluded);
}
int GetYouCertsIncluded(UINT4 *count, YouSetObject set, unsigned int index) {
  return GetWord<YouKind>(count, set, index, YouKind::CertsIncluded);
}
int SetMeCertsIncluded(MeSetObject set, unsigned int index, UINT4 count) {
  return SetCertsIncluded<MeKind>(set, index, count);
}
int SetYouCertsIncluded(YouSetObject set, unsigned int index, UINT4 count) {
  return SetCertsIncluded<YouKind>(set, index, count);
}
int GetMeIncludeCRLs(UINT4 *flag, MeSetObject set, unsigned int index) {
  return GetWord<MeKind>(flag, set, index, MeKind::IncludeCRLs);
}
int SetMeIncludeCRLs(MeSetObject set, unsigned int index, UINT4 flag) {
  return SetWord<MeKind>(set, index, flag, MeKind::IncludeCRLs);
}
int GetYouIncludeCRLs(UINT4 *flag, YouSetObject set, unsigned int index) {
  return GetWord<YouKind>(flag, set, index, YouKind::IncludeCRLs);
}
int SetYouIncludeCRLs(YouSetObject set, unsigned int index, UINT4 flag) {
  return SetWord<YouKind>(set, index, flag, YouKind::IncludeCRLs);
}

int GetMeCryptoRecipient(UINT4 *flag, MeSetObject set, unsigned int index) {
  return GetWord<MeKind>(flag, set, index, [](ME_OBJECT_BODY *b) { return &b->cryptoRecipient; });
}
// Any non-zero flag is stored as 1, so 5 reads back as 1. The CRL and SKI flags are stored
// unchanged.
int SetMeCryptoRecipient(MeSetObject set, unsigned int index, UINT4 flag) {
  return SetWord<MeKind>(set, index, flag ? 1 : 0,
                         [](ME_OBJECT_BODY *b) { return &b->cryptoRecipient; });
}

int GetMePreferredMIC(int *type, MeSetObject set, unsigned int index) {
  return PreferredMIC<MeKind>(type, set, index);
}
int GetYouPreferredMIC(int *type, YouSetObject set, unsigned int index) {
  return PreferredMIC<YouKind>(type, set, index);
}
int SetMePreferredMIC(MeSetObject set, unsigned int index, int type) {
  YOU_OBJECT_BODY *b = nullptr;
  if (int rc = CommonOf<MeKind>(&b, set, index)) return rc;
  // Only these digests are stored; any other type leaves the previous preference in place.
  switch (type) {
    case DIGEST_MD5:
    case DIGEST_SHA1:
    case DIGEST_SHA256:
    case DIGEST_SHA384:
    case DIGEST_SHA512:
      b->preferredDigest = type;
      return 0;
    default:
      return TK_UNKNOWN_DIGEST;
  }
}
int SetYouPreferredMIC(YouSetObject set, unsigned int index, int type) {
  YOU_OBJECT_BODY *b = nullptr;
  if (int rc = CommonOf<YouKind>(&b, set, index)) return rc;
  b->preferredDigest = type;
  return 0;
}

int GetYouPreferredDEK(UINT4 *type, YouSetObject set, unsigned int index) {
  YOU_OBJECT_BODY *b = nullptr;
  if (int rc = CommonOf<YouKind>(&b, set, index)) return rc;
  if (!type) return TK_BAD_ARGUMENT;
  *type = b->preferredDEK;
  return 0;
}
int SetYouPreferredDEK(YouSetObject set, unsigned int index, UINT4 type) {
  YOU_OBJECT_BODY *b = nullptr;
  if (int rc = CommonOf<YouKind>(&b, set, index)) return rc;
  // Zero is singled out to give TK_BAD_ARGUMENT instead of the unknown-type code.
  if (!type) return TK_BAD_ARGUMENT;
  // An RC2 type word carries its effective key bits in bits 4-11.
  const bool rc2 = (type & 0x0F) == DEK_RC2_CBC && type <= 0xFFF;
  // For example 0x802 is accepted: its low four bits are 2 and the bits above give 0x80, 128 key
  // bits. 0x1002 also ends in 2 but exceeds 0xFFF and is refused. Triple DES must match exactly.
  // The initial value 1 is refused too, so a changed preference cannot be set back to it here.
  if (!rc2 && type != DEK_DES_EDE3_CBC) return TK_UNKNOWN_DEK_TYPE;
  b->preferredDEK = type;
  return 0;
}

// Unlike the certificate and CRL words, this one has no separate me field and lives in the
// embedded you part.
int GetMeUseSKI(UINT4 *flag, MeSetObject set, unsigned int index) {
  return GetWord<MeKind>(flag, set, index, [](ME_OBJECT_BODY *b) { return &b->you.useSKI; });
}
int SetMeUseSKI(MeSetObject set, unsigned int index, UINT4 flag) {
  return SetWord<MeKind>(set, index, flag, [](ME_OBJECT_BODY *b) { return &b->you.useSKI; });
}
int GetYouUseSKI(UINT4 *flag, YouSetObject set, unsigned int index) {
  return GetWord<YouKind>(flag, set, index, [](YOU_OBJECT_BODY *b) { return &b->useSKI; });
}
int SetYouUseSKI(YouSetObject set, unsigned int index, UINT4 flag) {
  return SetWord<YouKind>(set, index, flag, [](YOU_OBJECT_BODY *b) { return &b->useSKI; });
}

int GetMePreferredSignedAttributes(AttributesObject *attributes, MeSetObject set,
                                   unsigned int index) {
  // Returns before the lookup, so a null output hides a bad set or index as well.
  if (!attributes) return 0;
  return GetAttributes<MeKind>(attributes, set, index, true);
}
int GetMePreferredUnsignedAttributes(AttributesObject *attributes, MeSetObject set,
                                     unsigned int index) {
  if (!attributes) return 0;
  return GetAttributes<MeKind>(attributes, set, index, false);
}
// A null output is not accepted here as in the me getters: it reaches GetAttributes, which gives
// TK_NULL_ARGUMENT once the member is found.
int GetYouPreferredSignedAttributes(AttributesObject *attributes, YouSetObject set,
                                    unsigned int index) {
  return GetAttributes<YouKind>(attributes, set, index, true);
}
int GetYouPreferredUnsignedAttributes(AttributesObject *attributes, YouSetObject set,
                                      unsigned int index) {
  return GetAttributes<YouKind>(attributes, set, index, false);
}
int SetMePreferredSignedAttributes(MeSetObject set, AttributesObject attributes,
                                   unsigned int index, ERROR_CTX *errorCtx) {
  return SetAttributes<MeKind>(set, attributes, index, true, errorCtx);
}
int SetMePreferredUnsignedAttributes(MeSetObject set, AttributesObject attributes,
                                     unsigned int index, ERROR_CTX *errorCtx) {
  return SetAttributes<MeKind>(set, attributes, index, false, errorCtx);
}
int SetYouPreferredSignedAttributes(YouSetObject set, AttributesObject attributes,
                                    unsigned int index, ERROR_CTX *errorCtx) {
  return SetAttributes<YouKind>(set, attributes, index, true, errorCtx);
}
int SetYouPreferredUnsignedAttributes(YouSetObject set, AttributesObject attributes,
                                      unsigned int index, ERROR_CTX *errorCtx) {
  return SetAttributes<YouKind>(set, attributes, index, false, errorCtx);
}
int AdoptMePreferredAttributes(MeSetObject set, AttributesObject attributes, unsigned int index,
                               int signedFlag) {
  return AdoptAttributes<MeKind>(set, attributes, index, signedFlag);
}
int AdoptYouPreferredAttributes(YouSetObject set, AttributesObject attributes,
                                unsigned int index, int signedFlag) {
  return AdoptAttributes<YouKind>(set, attributes, index, signedFlag);
}
