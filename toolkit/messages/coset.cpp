// Co sets: a memory object with a list of co members and an optional log
// function that takes the members instead.
#include "toolkit/messages/coset.h"

#include "common/tmem.h"
#include "toolkit/objects/objlist.h"

namespace {

// AddCo looks at log to choose its path: null stores a member, anything else hands the values on.
// The list calls receive the whole set and not the address of list, so list has to stay the first
// field.
typedef struct CO_SET_BODY {
  OBJECT_LIST_BODY list;
  CO_LOG_FUNC log;
  void *logData;
} CO_SET_BODY;

// kind tells which half is filled: issuer and serial, or keyId. CreateCoMember leaves the other
// half as it was created, so test kind before reading a pointer.
typedef struct CO_MEMBER_BODY {
  NameObject issuer;  // child of the member, or null
  unsigned char *serial;
  unsigned int serialLen;
  unsigned char *keyId;
  unsigned int keyIdLen;
  int kind;
} CO_MEMBER_BODY;

// Frees nothing: the serial and key id blocks are allocated with the member as their owner. The
// function's address also serves as the type check in GetMemoryValue.
void FinalizeCoMember(UINT4 *typeId, POINTER) {
  if (typeId) *typeId = TYPE_ID_CO_SET + 0x100;
}

// Gives nullptr both for a null set and for an object that is not a co set, so callers need one
// test before they answer TK_CO_SET.
CO_SET_BODY *BodyOf(CoSetObject set) {
  POINTER body = nullptr;
  if (!set || GetMemoryValue(&body, set, FinalizeCoSetObject)) return nullptr;
  return reinterpret_cast<CO_SET_BODY *>(body);
}

// A null item, null data and zero length all count as missing; a serial of length 0 therefore
// sends CreateCoMember on to the key id.
bool Present(const ITEM *i) { return i && i->data && i->len; }

// A member from the issuer and serial (kind 0) or, without them, the key
// identifier (kind 1).
int CreateCoMember(MemoryObject *member, const ITEM *issuer, const ITEM *serial,
                   const ITEM *keyId, ERROR_CTX *errorCtx) {
  POINTER raw = nullptr;
  if (CreateMemoryObject(member, &raw, sizeof(CO_MEMBER_BODY), FinalizeCoMember)) {
    return TK_NO_MEMORY;
  }
  auto *b = reinterpret_cast<CO_MEMBER_BODY *>(raw);
  int s = 0;
  // Both parts are needed, and they win over a key id given as well. An issuer without a serial is
  // ignored if a key id is there.
  if (Present(issuer) && Present(serial)) {
    b->kind = CO_BY_ISSUER_SERIAL;
    NameObject name = nullptr;
    s = CreateNameFromDER(&name, issuer, errorCtx);
    if (!s) s = MemoryAdoptChild(&name, *member);
    if (!s) b->issuer = name;
    if (!s) s = MemoryAllocAndCopy(reinterpret_cast<POINTER *>(&b->serial), serial->data,
                                   serial->len, *member);
    // The length is set after the copy has succeeded, so it does not describe a block that was not
    // made.
    if (!s) b->serialLen = serial->len;
  } else if (Present(keyId)) {
    b->kind = CO_BY_SUBJECT_KEY_ID;
    s = MemoryAllocAndCopy(reinterpret_cast<POINTER *>(&b->keyId), keyId->data, keyId->len,
                           *member);
    if (!s) b->keyIdLen = keyId->len;
  } else {
    s = TK_NULL_ARGUMENT;
  }
  // Common exit for failures after creation: the half-filled member is destroyed and the caller
  // gets the first error.
  if (s) DestroyMemoryObject(member);
  return s;
}

int AddCo(CoSetObject set, const ITEM *issuer, const ITEM *serial, const ITEM *keyId,
          ERROR_CTX *errorCtx) {
  if (!set) return 0;
  CO_SET_BODY *body = BodyOf(set);
  if (!body) return TK_CO_SET;
  if (body->log) {
    // CO_LOG_FUNC has no parameter for a key id, so a member known by key id alone is refused
    // while a log function is set.
    if (!Present(issuer) || !Present(serial)) return TK_NULL_ARGUMENT;
    NameObject name = nullptr;
    if (int s = CreateNameFromDER(&name, issuer, errorCtx)) return s;
    int s = body->log(name, serial->data, serial->len, body->logData, errorCtx);
    // The name lives just for the call, whatever the log function answers, and serial points into
    // the caller's item; a log function that wants to keep them must copy them.
    DestroyNameObject(&name);
    return s ? PromoteError("calling co set log function", s, TK_CO_SET, errorCtx) : 0;
  }
  MemoryObject member = nullptr;
  if (int s = CreateCoMember(&member, issuer, serial, keyId, errorCtx)) return s;
  int s = AdoptObjectIntoObjectList(nullptr, &member, 0, set, FinalizeCoSetObject);
  return s == TK_BAD_OBJECT ? TK_CO_SET : s;
}

}  // namespace

void FinalizeCoSetObject(UINT4 *typeId, POINTER) {
  if (typeId) *typeId = TYPE_ID_CO_SET;
}

// Sets no field itself: the empty list and the null log depend on the state in which
// CreateMemoryObject delivers the body.
int CreateCoSet(CoSetObject *set) {
  if (!set) return TK_NULL_ARGUMENT;
  POINTER raw = nullptr;
  return CreateMemoryObject(set, &raw, sizeof(CO_SET_BODY), FinalizeCoSetObject) ? TK_NO_MEMORY
                                                                                   : 0;
}

int DestroyCoSet(CoSetObject *set) {
  if (!set) return TK_NULL_ARGUMENT;
  // An object of another type is refused before anything is destroyed, and the caller's handle
  // stays as it was.
  if (*set && !BodyOf(*set)) return TK_CO_SET;
  return DestroyMemoryObject(set);
}

int GetCoMemberCount(unsigned int *count, CoSetObject set) {
  if (!count) return TK_NULL_ARGUMENT;
  return GetObjectListCount(count, set, FinalizeCoSetObject) ? TK_CO_SET : 0;
}

int GetCoIssuerSerial(NameObject *issuer, unsigned char **serial, unsigned int *serialLen,
                      CoSetObject set, unsigned int index) {
  if (!issuer || !serial || !serialLen) return TK_NULL_ARGUMENT;
  MemoryObject member = nullptr;
  POINTER raw = nullptr;
  if (GetObjectListEntry(&member, nullptr, set, index, FinalizeCoSetObject) ||
      GetMemoryValue(&raw, member, FinalizeCoMember)) {
    return TK_CO_SET;
  }
  auto *b = reinterpret_cast<CO_MEMBER_BODY *>(raw);
  if (b->kind != CO_BY_ISSUER_SERIAL) return TK_CO_SET;
  *issuer = b->issuer;
  *serial = b->serial;
  *serialLen = b->serialLen;
  return 0;
}

// A null func switches back to storing. Members already in the list stay there in either case.
int SetCoLogFunction(CoSetObject set, CO_LOG_FUNC func, void *userData) {
  CO_SET_BODY *body = BodyOf(set);
  if (!body) return TK_CO_SET;
  body->log = func;
  body->logData = userData;
  return 0;
}

int GetCoLogFunction(CO_LOG_FUNC *func, void **userData, CoSetObject set) {
  CO_SET_BODY *body = BodyOf(set);
  if (!body) return TK_CO_SET;
  if (func) *func = body->log;
  if (userData) *userData = body->logData;
  return 0;
}

int AddCoByID(CoSetObject set, const ITEM *issuer, const ITEM *serial, ERROR_CTX *errorCtx) {
  return AddCo(set, issuer, serial, nullptr, errorCtx);
}

int AddCoBySubjectKeyID(CoSetObject set, const ITEM *keyId, ERROR_CTX *errorCtx) {
  return AddCo(set, nullptr, nullptr, keyId, errorCtx);
}
