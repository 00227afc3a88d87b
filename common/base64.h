// The library's Base64 codec (RFC 4648 alphabet, 64-character lines ended by
// CR LF) and its allocating wrappers.
#pragma once

#include "common/rtcodes.h"
#include "common/ttypes.h"

#ifdef __cplusplus
extern "C" {
#endif

// out->len holds the capacity on entry and the characters written on return.
// Writes no NUL. 0 or RT_BUFFER_TOO_SMALL (nothing written then).
int EncodeBase64(ITEM *out, ITEM in);

// Decodes in.len characters (CR and LF anywhere are skipped; the text ends at
// a NUL). The text is only read. out->len: capacity in, bytes out.
// 0, RT_BUFFER_TOO_SMALL or RT_BAD_BASE64.
int DecodeBase64(ITEM *out, ITEM in);

// Allocating wrappers: the result comes from T_malloc and the caller frees it
// with T_free; on failure it is left empty (null).
int Base64Alloc(ITEM *result, const unsigned char *bytes, unsigned int count);
// The same as a NUL-terminated text.
int Base64StringAlloc(char **result, const unsigned char *bytes, unsigned int count);
int UnBase64Alloc(ITEM *result, const char *text, unsigned int length);

#ifdef __cplusplus
}
#endif
