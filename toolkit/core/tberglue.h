// Wrappers through which the toolkit calls the ASN.1 template engine. Every
// wrapper answers 0 or a toolkit code (engine codes converted).
#pragma once

#include "common/ttypes.h"
#include "platform/asn1/asn1.h"

int T_BERDecode(unsigned int *consumed, const ASN_TEMPLATE *t, void **slots,
                const unsigned char *data, unsigned int len);
int T_BEREncodeAlloc(ITEM *out, const ASN_TEMPLATE *t, void **slots);
int T_BERRecodeAlloc(ITEM *out, const ASN_TEMPLATE *t, void **slots, const unsigned char *data,
                     unsigned int len);
int T_BERDecodeAny(ITEM *contents, unsigned int tag, const ITEM *element);
int T_BEREncodeAnyAlloc(ITEM *out, const unsigned char *contents, unsigned int len,
                        unsigned int tag);
