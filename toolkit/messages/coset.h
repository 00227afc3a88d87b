// Co sets: the other recipients of an enveloped message, collected while it
// is read (by issuer and serial, or by subject key identifier), or handed to
// a log function instead of being stored. A co set is a memory object whose
// members are child objects.
#pragma once

#include "common/ttypes.h"
#include "toolkit/names/name.h"
#include "toolkit/objects/memobj.h"
#include "toolkit/objects/tkerrors.h"

typedef MemoryObject CoSetObject;

enum { TK_CO_SET = 271 };
enum { CO_BY_ISSUER_SERIAL = 0, CO_BY_SUBJECT_KEY_ID = 1 };

// Called instead of storing a member.
typedef int (*CO_LOG_FUNC)(NameObject issuer, const unsigned char *serial, unsigned int serialLen,
                           void *userData, ERROR_CTX *errorCtx);

void FinalizeCoSetObject(UINT4 *typeId, POINTER body);

int CreateCoSet(CoSetObject *set);
int DestroyCoSet(CoSetObject *set);
int GetCoMemberCount(unsigned int *count, CoSetObject set);
// The issuer (a name object of the member) and serial (pointing into it) of
// a member; 271 for an index past the end or a member known by key id.
int GetCoIssuerSerial(NameObject *issuer, unsigned char **serial, unsigned int *serialLen,
                      CoSetObject set, unsigned int index);
int SetCoLogFunction(CoSetObject set, CO_LOG_FUNC func, void *userData);
int GetCoLogFunction(CO_LOG_FUNC *func, void **userData, CoSetObject set);
// A null set does nothing. Issuer: Name DER.
int AddCoByID(CoSetObject set, const ITEM *issuer, const ITEM *serial, ERROR_CTX *errorCtx);
int AddCoBySubjectKeyID(CoSetObject set, const ITEM *keyId, ERROR_CTX *errorCtx);
