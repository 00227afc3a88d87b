// Me and you sets and their member objects: creation, finalizing, deleting
// members and the you set's add function.
#include "common/tmem.h"
#include "toolkit/sets/meyou.h"

namespace {

// Accepts a slot that holds no key, so a body whose creation stopped halfway can be released too.
void DestroyKey(B_KEY_OBJ *key) {
  if (*key) B_DestroyKeyObject(key);
}

// Both member finalizers share this, since a me body embeds a you body. The chain tree and the
// subject name are not released here because they are made children of the member object.
void ReleaseYouBody(YOU_OBJECT_BODY *b) {
  DestroyAttributesObject(&b->signedAttributes);
  DestroyAttributesObject(&b->unsignedAttributes);
  DestroyKey(&b->publicKey);
  DestroyKey(&b->secondPublicKey);
  T_free(reinterpret_cast<POINTER>(b->publicKeyInfo));
  b->publicKeyInfo = nullptr;
}

// The parts every member has: chain tree (a child) and two public keys.
int MakeMemberParts(MemoryObject member, YOU_OBJECT_BODY *b) {
  CertChainTreeObject tree = nullptr;
  if (int rc = CreateCertChainTreeObject(&tree)) return rc;
  // The tree is placed under the member before the body points at it, so it lives and dies with
  // the member.
  if (int rc = MemoryAdoptChild(&tree, member)) return rc;
  b->chainTree = tree;
  // On failure nothing is undone here: the caller destroys the whole member, which takes the tree
  // and a first key with it.
  if (B_CreateKeyObject(&b->publicKey) || B_CreateKeyObject(&b->secondPublicKey))
    return TK_NO_MEMORY;
  b->preferredDigest = DIGEST_SHA1;
  b->preferredDEK = DEK_DES_CBC;
  return 0;
}

// The finalizer passed here is also the set's type tag: later GetMemoryValue calls must name the
// same function to reach the body.
template <typename Body>
int CreateSet(MemoryObject *set, FINALIZE_FUNC typeFunc) {
  if (!set) return TK_NULL_ARGUMENT;
  POINTER body = nullptr;
  if (int rc = CreateMemoryObject(set, &body, sizeof(Body), typeFunc)) return rc;
  T_ChainInfoConstructor(&reinterpret_cast<Body *>(body)->chainInfo);
  return 0;
}

// Deletes from the end, so no index still to be used shifts: with 5 members and from = 2 it
// deletes 4, 3 and 2 and keeps 0 and 1. A from at or past the count deletes nothing.
void DestroyMembersFrom(MemoryObject set, unsigned int from, FINALIZE_FUNC typeFunc) {
  unsigned int count = 0;
  if (GetObjectListCount(&count, set, typeFunc)) return;
  while (count > from) DeleteObjectListEntry(set, --count, typeFunc);
}

}  // namespace

// Serves two calls: with a typeId it reports the type and leaves the body alone, without one it
// releases what the body holds. The early return keeps a mere type query from destroying a live
// set.
void FinalizeMeSetObject(UINT4 *typeId, POINTER body) {
  if (typeId) {
    *typeId = TYPE_ID_ME_SET;
    return;
  }
  auto *b = reinterpret_cast<ME_SET_BODY *>(body);
  T_ChainInfoDestroy(&b->chainInfo);
  b->list.count = 0;
}

void FinalizeYouSetObject(UINT4 *typeId, POINTER body) {
  if (typeId) {
    *typeId = TYPE_ID_YOU_SET;
    return;
  }
  auto *b = reinterpret_cast<YOU_SET_BODY *>(body);
  T_ChainInfoDestroy(&b->chainInfo);
  b->list.count = 0;
}

void FinalizeYouObject(UINT4 *typeId, POINTER body) {
  if (typeId) {
    *typeId = TYPE_ID_YOU_MEMBER;
    return;
  }
  ReleaseYouBody(reinterpret_cast<YOU_OBJECT_BODY *>(body));
}

void FinalizeMeObject(UINT4 *typeId, POINTER body) {
  if (typeId) {
    *typeId = TYPE_ID_ME_MEMBER;
    return;
  }
  auto *b = reinterpret_cast<ME_OBJECT_BODY *>(body);
  ReleaseYouBody(&b->you);
  DestroyKey(&b->privateKey);
  DestroyKey(&b->secondPrivateKey);
}

int CreateNewMeSet(MeSetObject *set) { return CreateSet<ME_SET_BODY>(set, FinalizeMeSetObject); }

int CreateNewYouSet(YouSetObject *set) {
  return CreateSet<YOU_SET_BODY>(set, FinalizeYouSetObject);
}

// A null *set skips the type check, while an object of another kind is refused before anything is
// destroyed.
int DestroyMeSet(MeSetObject *set) {
  if (!set) return TK_NULL_ARGUMENT;
  POINTER body = nullptr;
  if (*set && GetMemoryValue(&body, *set, FinalizeMeSetObject)) return TK_NOT_ME_SET;
  return DestroyMemoryObject(set);
}

int DestroyYouSet(YouSetObject *set) {
  if (!set) return TK_NULL_ARGUMENT;
  POINTER body = nullptr;
  if (*set && GetMemoryValue(&body, *set, FinalizeYouSetObject)) return TK_NOT_YOU_SET;
  return DestroyMemoryObject(set);
}

// Only the bad-object code is translated; other codes, such as one for the index, reach the caller
// unchanged.
int DestroyYouSetMember(YouSetObject set, unsigned int index) {
  int rc = DeleteObjectListEntry(set, index, FinalizeYouSetObject);
  return rc == TK_BAD_OBJECT ? TK_NOT_YOU_SET : rc;
}

void DestroyYouSetMembers(YouSetObject set, unsigned int from) {
  DestroyMembersFrom(set, from, FinalizeYouSetObject);
}

void DestroyMeSetMembers(MeSetObject set, unsigned int from) {
  DestroyMembersFrom(set, from, FinalizeMeSetObject);
}

int SetYouAddFunction(YouSetObject set, YOU_ADD_FUNC callback, void *userData) {
  POINTER body = nullptr;
  if (GetMemoryValue(&body, set, FinalizeYouSetObject)) return TK_NOT_YOU_SET;
  // Installing a callback first empties the set, so members added earlier do not stay beside it. A
  // null callback removes the function and keeps the members.
  if (callback) DestroyYouSetMembers(set, 0);
  auto *b = reinterpret_cast<YOU_SET_BODY *>(body);
  b->addFunction = callback;
  b->addUserData = userData;
  return 0;
}

int GetYouAddFunction(YOU_ADD_FUNC *callback, void **userData, YouSetObject set) {
  POINTER body = nullptr;
  if (GetMemoryValue(&body, set, FinalizeYouSetObject)) return TK_NOT_YOU_SET;
  auto *b = reinterpret_cast<YOU_SET_BODY *>(body);
  if (callback) *callback = b->addFunction;
  if (userData) *userData = b->addUserData;
  return 0;
}

// Unlike a you member, a me member starts without a subject name. On failure the half-built object
// is destroyed here, so the caller has nothing to release.
int CreateMeObject(MeObject *member, ME_OBJECT_BODY **body) {
  if (!member) return TK_NULL_ARGUMENT;
  POINTER raw = nullptr;
  if (int rc = CreateMemoryObject(member, &raw, sizeof(ME_OBJECT_BODY), FinalizeMeObject))
    return rc;
  auto *b = reinterpret_cast<ME_OBJECT_BODY *>(raw);
  int rc = MakeMemberParts(*member, &b->you);
  if (!rc && (B_CreateKeyObject(&b->privateKey) || B_CreateKeyObject(&b->secondPrivateKey)))
    rc = TK_NO_MEMORY;
  if (rc) {
    DestroyMemoryObject(member);
    return rc;
  }
  b->cryptoRecipient = 1;
  if (body) *body = b;
  return 0;
}

int CreateYouObject(YouObject *member, YOU_OBJECT_BODY **body, const ITEM *subject,
                    ERROR_CTX *errorCtx) {
  if (!member || !subject) return TK_NULL_ARGUMENT;
  POINTER raw = nullptr;
  if (int rc = CreateMemoryObject(member, &raw, sizeof(YOU_OBJECT_BODY), FinalizeYouObject))
    return rc;
  auto *b = reinterpret_cast<YOU_OBJECT_BODY *>(raw);
  int rc = MakeMemberParts(*member, b);
  // The name is created as a child of the member, so destroying the member on a later error covers
  // it as well.
  if (!rc) rc = CreateChildNameFromDER(&b->subjectName, subject, *member, errorCtx);
  if (rc) {
    DestroyMemoryObject(member);
    return rc;
  }
  if (body) *body = b;
  return 0;
}

// Turns the tree's state into a return code: 0 is success, 1 gives TK_CHAIN_CHANGED and 2 gives
// TK_CHAIN_INCOMPLETE. An unreadable tree and an unknown state both give TK_NULL_ARGUMENT.
int GetMemberChainState(CertChainTreeObject tree) {
  UINT4 state = 0;
  if (GetCertChainTreeChainState(&state, tree)) return TK_NULL_ARGUMENT;
  switch (state) {
    case 0: return 0;
    case 1: return TK_CHAIN_CHANGED;
    case 2: return TK_CHAIN_INCOMPLETE;
    default: return TK_NULL_ARGUMENT;
  }
}
