// What the software signers share. Internal to the issuing library.
#pragma once

#include "common/tmem.h"
#include "toolkit/issuing/swsign.h"
#include "toolkit/objects/owned.h"

// A signature buffer, wiped when it goes.
using SignatureBuffer = WipedBytes<SW_SIGNATURE_MAX>;

// The kit generator of an EC random object: missing gives `missing`,
// another kind 464.
int ECRandom(B_ALGORITHM_OBJ *kitRandom, RandomObject random, int missing);
// ECDSA with SHA-256 for 256-bit keys, SHA-384 for 384-bit ones, else 463.
int ECDSANumber(int *number, const UINT4 *size);
// SEQUENCE { block, AlgorithmIdentifier of number, BIT STRING signature }
// into a new T_malloc block.
int SignDERWithKey(ITEM *out, const ITEM *block, B_KEY_OBJ key, int number,
                   B_ALGORITHM_OBJ random, ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender);
