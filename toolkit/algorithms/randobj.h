// Random objects: the toolkit's wrapper of the kit's random generators. An
// ordinary object refuses to produce bytes until 256 seed bytes have been fed
// to it; the EC generator counts nothing. Every key, IV and signature that
// needs randomness takes it from one of these.
#pragma once

#include "common/ttypes.h"
#include "platform/cryptokit/cryptokit.h"
#include "toolkit/objects/memobj.h"
#include "toolkit/objects/tkerrors.h"

typedef MemoryObject RandomObject;

enum { RANDOM_SEED_BYTES = 256 };
// An ordinary random object given where an EC one is required.
enum { RANDOM_E_NOT_EC = 464 };

// Type function of random objects (type id 0x8765342C).
void FinalizeRandomObject(UINT4 *typeId, POINTER body);

int CreateRandomObject(RandomObject *handle);
int UpdateRandomObject(RandomObject handle, const unsigned char *seed, unsigned int len,
                       ERROR_CTX *errorCtx);
int GenerateBytes(unsigned char *buffer, unsigned int len, RandomObject handle,
                  ERROR_CTX *errorCtx);
int GetRandomBytesNeeded(unsigned int *count, RandomObject handle, ERROR_CTX *errorCtx);
// The kit object for kit calls that need randomness; it belongs to the
// random object.
int GetRandomAlgorithmObject(B_ALGORITHM_OBJ *obj, RandomObject handle);
int IsECRandomObject(RandomObject handle, int *isEC, ERROR_CTX *errorCtx);
int DestroyRandomObject(RandomObject *handle);
using RandomOwner = Owned<RandomObject, DestroyRandomObject>;

int CreateECRandomObject(RandomObject *handle, const unsigned char *seed, unsigned int seedLen);
int UpdateECRandomObject(RandomObject handle, const unsigned char *bytes, unsigned int len,
                         ERROR_CTX *errorCtx);
int ReseedECRandomObject(RandomObject handle, const unsigned char *seed, unsigned int seedLen,
                         ERROR_CTX *errorCtx);
int DestroyECRandomObject(RandomObject *handle);
