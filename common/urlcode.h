// Form-style URL encodings of bytes and their decoders. Results come from
// T_malloc (zero-filled) and the caller frees them with T_free.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Letters and digits pass; a space becomes "+"; any other byte "%XX".
// A null input or a count of 0 gives an empty text; null when memory runs out.
char *URLEncodeAlloc(const unsigned char *bytes, unsigned int count);
// The same with "#XX" escapes (a space too).
char *URLEncodeAlloc2(const unsigned char *bytes, unsigned int count);
// The same as URLEncodeAlloc but a space is "%20".
char *URLEncodeAlloc3(const unsigned char *bytes, unsigned int count);

// Decodes "%XX", "%%" and "+" up to and including the text's NUL. Returns the
// characters consumed (NUL included) and sets the bytes and their count (NUL
// included), or URL_DECODE_BAD_ESCAPE (-1) for an escape that is not
// followed by exactly two hex digits, URL_DECODE_NO_MEMORY (-2) when memory
// runs out (outputs untouched then), so that a caller never takes the one
// for the other.
enum { URL_DECODE_BAD_ESCAPE = -1, URL_DECODE_NO_MEMORY = -2 };
int URLDecodeAlloc(const char *text, unsigned char **bytes, unsigned int *count);
// URLDecodeAlloc's decoding written over the text itself (never longer):
// the same answer and count, and no memory needed. After a bad escape the
// text is partly decoded.
int URLDecodeInPlace(char *text, unsigned int *count);
// The same with "#" as the escape character.
int URLDecodeAlloc2(const char *text, unsigned char **bytes, unsigned int *count);

#ifdef __cplusplus
}
#endif
