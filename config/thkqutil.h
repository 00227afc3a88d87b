// Configuration-value cipher: values of the signer configuration file that
// should not stand in the clear (passwords) are kept as one line of Base64
// over a triple-DES (EDE3-CBC, PKCS #5 padding) cipher text.
//
// This is obfuscation, not protection: the key comes from build-time key
// material (key block A, default seed B, fill byte; see cmake/thkq.cmake)
// and an optional seed file "thkqseed.txt" in the working folder. Anyone
// holding the library can decipher a value, so the configuration file and
// the seed file must still be protected by their file permissions.
//
// Results: 0; -1 (with a message on standard error); or a crypto kit
// status from the key derivation.
#pragma once

#include "common/ttypes.h"

#ifdef __cplusplus
extern "C" {
#endif

// Enciphers the NUL-terminated text (length L as strlen gives it) into
// `out` as NUL-terminated Base64.
int thkqutil_encrypt(const char *plain, int plainLen, char *out, int outSize);
// Deciphers a value made by thkqutil_encrypt. *outSize: room in, plain
// length out; the plain text is not NUL-terminated (the buffer is zeroed).
int thkqutil_decrypt(const char *text, int textLen, unsigned char *out, int *outSize);
// The older key form (second half MD5 of the seed). Tried first by the
// configuration reader and silent on failure; a result that is not
// printable text counts as a failure, so that the reader goes on to
// thkqutil_decrypt.
int thkqutil_decrypt_72(const char *text, int textLen, unsigned char *out, int *outSize);

// Digest of the bytes: type 1 SHA-1 (20 bytes); digest_function_72 also
// type 2 MD5 (16 bytes).
int digest_function(const unsigned char *bytes, int length, unsigned char *out, int type);
int digest_function_72(const unsigned char *bytes, int length, unsigned char *out, int type);

// Triple DES with the 24-byte key and 8-byte IV of keyAndIv (32 bytes);
// output of at most 2048 bytes.
int tripleDES_Encrypt(const unsigned char *keyAndIv, const unsigned char *input, int length,
                      unsigned char *output, int *outLength);
int tripleDES_Decrypt(const unsigned char *keyAndIv, const unsigned char *input, int length,
                      unsigned char *output, int *outLength);

// Single-line Base64. `out` holds the buffer and its capacity; on success
// its length is set to what was written.
int crypto_EncodeBase64(ITEM *out, ITEM in);
int crypto_DecodeBase64(ITEM *out, ITEM in);

#ifdef __cplusplus
}
#endif
