// Random objects over the kit's generators.
#include "toolkit/algorithms/randobj.h"

#include <algorithm>

#include "common/tmem.h"
#include "toolkit/algorithms/algid.h"

namespace {

// The body of a random object, held inside the memory object. CreateRandomObject never writes
// isEC, so the ordinary kind depends on the block arriving zeroed.
struct RandomBody {
  unsigned int needed;       // seed bytes still needed (ordinary kind)
  B_ALGORITHM_OBJ generator;
  int isEC;
  // ecParams.seed points into the seed array of this same body, so a body must not be moved or
  // copied bytewise.
  A_EC_RANDOM_PARAMS ecParams;  // EC kind only
  unsigned char seed[RANDOM_SEED_BYTES];
  unsigned int seedCapacity;
};

// *body is written only on success; a failed lookup is reported through PromoteError with
// TK_RANDOM_FAILURE.
int Body(RandomBody **body, RandomObject handle, ERROR_CTX *errorCtx) {
  POINTER p = nullptr;
  if (int s = GetMemoryValue(&p, handle, FinalizeRandomObject)) {
    return PromoteError("reading random object", s, TK_RANDOM_FAILURE, errorCtx);
  }
  *body = reinterpret_cast<RandomBody *>(p);
  return 0;
}

// The body of an object of the wanted kind; the other kind is refused with
// the code given.
int KindBody(RandomBody **body, RandomObject handle, int wantEC, int wrongCode,
             ERROR_CTX *errorCtx) {
  if (int s = Body(body, handle, errorCtx)) return s;
  // The flags are compared as numbers, so wantEC must be exactly 0 or 1.
  if ((*body)->isEC != wantEC) return PromoteError("wrong random object", 0, wrongCode, errorCtx);
  return 0;
}

// Meant for nonzero kit codes only: a 0 passed here would come out as TK_KIT_INIT.
int InitFailure(int kit) { return kit == BE_ALLOC ? TK_NO_MEMORY : TK_KIT_INIT; }

// Keeps at most the first 256 bytes: a 300-byte seed is cut to 256, a 16-byte one is followed by
// 240 zeros. The seed must not lie in b->seed, which is cleared before the copy.
void StoreSeed(RandomBody *b, const unsigned char *seed, unsigned int len) {
  unsigned int n = std::min<unsigned int>(len, RANDOM_SEED_BYTES);
  T_memset(b->seed, 0, sizeof b->seed);
  if (n) T_memcpy(b->seed, seed, n);
  b->ecParams.seed = {b->seed, n};
}

}  // namespace

// Serves two calls: with typeId it just reports the type, without it it tears the body down. The
// early return keeps a type query from destroying the generator.
void FinalizeRandomObject(UINT4 *typeId, POINTER body) {
  if (typeId) {
    *typeId = TYPE_ID_RANDOM;
    return;
  }
  if (auto *b = reinterpret_cast<RandomBody *>(body)) B_DestroyAlgorithmObject(&b->generator);
}

int CreateRandomObject(RandomObject *handle) {
  if (!handle) return TK_NULL_ARGUMENT;
  POINTER p = nullptr;
  if (int s = CreateMemoryObject(handle, &p, sizeof(RandomBody), FinalizeRandomObject)) return s;
  auto *b = reinterpret_cast<RandomBody *>(p);
  b->needed = RANDOM_SEED_BYTES;
  b->seedCapacity = RANDOM_SEED_BYTES;
  // Each kit step runs only while kit is still 0, so the first failure is the one reported.
  int kit = B_CreateAlgorithmObject(&b->generator);
  if (!kit) kit = B_SetAlgorithmInfo(b->generator, AI_X962Random_V0, nullptr);
  if (!kit) kit = B_RandomInit(b->generator, MORLA_CHOOSER, nullptr);
  if (kit) {
    // The generator goes with the memory object, through FinalizeRandomObject; destroying it here
    // too would release it twice.
    DestroyMemoryObject(handle);
    return InitFailure(kit);
  }
  return 0;
}

// A missing or empty seed is accepted here, while ReseedECRandomObject refuses it.
int CreateECRandomObject(RandomObject *handle, const unsigned char *seed, unsigned int seedLen) {
  if (!handle) return TK_NULL_ARGUMENT;
  POINTER p = nullptr;
  if (int s = CreateMemoryObject(handle, &p, sizeof(RandomBody), FinalizeRandomObject)) return s;
  auto *b = reinterpret_cast<RandomBody *>(p);
  b->isEC = 1;
  b->seedCapacity = RANDOM_SEED_BYTES;
  b->ecParams = {192, 1, {b->seed, 0}, 0, AI_SHA384, nullptr, nullptr};
  // Must follow the ecParams assignment, which sets the seed length to 0, and come before
  // B_SetAlgorithmInfo is given the parameters.
  if (seed && seedLen) StoreSeed(b, seed, seedLen);
  int kit = B_CreateAlgorithmObject(&b->generator);
  if (!kit) kit = B_SetAlgorithmInfo(b->generator, AI_ECRandom, reinterpret_cast<POINTER>(&b->ecParams));
  if (!kit) kit = B_RandomInit(b->generator, MORLA_CHOOSER, nullptr);
  if (kit) {
    DestroyMemoryObject(handle);
    return InitFailure(kit);
  }
  return 0;
}

int UpdateRandomObject(RandomObject handle, const unsigned char *seed, unsigned int len,
                       ERROR_CTX *errorCtx) {
  RandomBody *b = nullptr;
  if (int s = KindBody(&b, handle, 0, TK_RANDOM_FAILURE, errorCtx)) return s;
  if (!seed && len) return TK_NULL_ARGUMENT;
  // Compared before subtracting, so the unsigned count can't wrap: from 256, feeding 100 leaves
  // 156, and feeding 200 more leaves 0.
  b->needed = len >= b->needed ? 0 : b->needed - len;
  return B_RandomUpdate(b->generator, seed, len, nullptr) ? TK_KIT_INIT : 0;
}

int GenerateBytes(unsigned char *buffer, unsigned int len, RandomObject handle,
                  ERROR_CTX *errorCtx) {
  RandomBody *b = nullptr;
  if (int s = KindBody(&b, handle, 0, TK_RANDOM_FAILURE, errorCtx)) return s;
  // Tested before the buffer, so an underfed object answers TK_RANDOM_NOT_SEEDED even for a null
  // buffer.
  if (b->needed) return TK_RANDOM_NOT_SEEDED;
  if (!buffer && len) return TK_NULL_ARGUMENT;
  return B_GenerateRandomBytes(b->generator, buffer, len, nullptr) ? TK_KIT_INIT : 0;
}

int GetRandomBytesNeeded(unsigned int *count, RandomObject handle, ERROR_CTX *errorCtx) {
  RandomBody *b = nullptr;
  if (int s = KindBody(&b, handle, 0, TK_RANDOM_FAILURE, errorCtx)) return s;
  if (!count) return TK_NULL_ARGUMENT;
  *count = b->needed;
  return 0;
}

// Takes both kinds. The caller must not destroy the generator it gets, nor use it after the random
// object is gone.
int GetRandomAlgorithmObject(B_ALGORITHM_OBJ *obj, RandomObject handle) {
  if (!obj) return TK_NULL_ARGUMENT;
  *obj = nullptr;
  POINTER p = nullptr;
  if (GetMemoryValue(&p, handle, FinalizeRandomObject)) return TK_RANDOM_FAILURE;
  auto *b = reinterpret_cast<RandomBody *>(p);
  // Only the ordinary kind is held to the seed count; needed has no meaning in an EC object.
  if (!b->isEC && b->needed) return TK_RANDOM_NOT_SEEDED;
  *obj = b->generator;
  return 0;
}

int IsECRandomObject(RandomObject handle, int *isEC, ERROR_CTX *errorCtx) {
  if (!handle || !isEC) return TK_NULL_ARGUMENT;
  RandomBody *b = nullptr;
  if (int s = Body(&b, handle, errorCtx)) return s;
  *isEC = b->isEC;
  return 0;
}

int UpdateECRandomObject(RandomObject handle, const unsigned char *bytes, unsigned int len,
                         ERROR_CTX *errorCtx) {
  RandomBody *b = nullptr;
  if (int s = KindBody(&b, handle, 1, RANDOM_E_NOT_EC, errorCtx)) return s;
  if (!bytes && len) return TK_NULL_ARGUMENT;
  return B_RandomUpdate(b->generator, bytes, len, nullptr) ? TK_KIT_INIT : 0;
}

int ReseedECRandomObject(RandomObject handle, const unsigned char *seed, unsigned int seedLen,
                         ERROR_CTX *errorCtx) {
  RandomBody *b = nullptr;
  if (int s = KindBody(&b, handle, 1, RANDOM_E_NOT_EC, errorCtx)) return s;
  if (!seed || !seedLen) return TK_NULL_ARGUMENT;
  // The kit is then fed from this stored copy, so seed bytes past the 256th have no effect.
  StoreSeed(b, seed, seedLen);
  // The kit mixes the new seed in; it never replaces the generator's entropy.
  return B_RandomUpdate(b->generator, b->seed, b->ecParams.seed.len, nullptr) ? TK_KIT_INIT : 0;
}

int DestroyRandomObject(RandomObject *handle) { return DestroyMemoryObject(handle); }

// Same as DestroyRandomObject, since both kinds are created with one type function.
int DestroyECRandomObject(RandomObject *handle) { return DestroyMemoryObject(handle); }
