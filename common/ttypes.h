// Basic types shared by the common runtime, the crypto layer and the toolkit.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned char *POINTER;
typedef const unsigned char *CPOINTER;
typedef uint32_t UINT4;
typedef uint16_t UINT2;

// A byte string: the currency of every toolkit call.
typedef struct {
  unsigned char *data;
  unsigned int len;
} ITEM;

#ifdef __cplusplus
}
#endif
