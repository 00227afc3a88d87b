// ITEM helpers of the toolkit.
#pragma once

#include "common/ttypes.h"

// 1 when both hold the same bytes, else 0.
int T_ItemEqual(const ITEM *a, const ITEM *b);
// out gets a new T_malloc copy the caller frees; 256 on no memory.
int T_ItemAllocAndCopy(ITEM *out, const ITEM *in);
