/* The filter's Base64 decoder, apart from its input and output so that it
   can be tried on many texts in one process. */
#ifndef B64TOOL_B64DECODE_H
#define B64TOOL_B64DECODE_H

#include <stddef.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Decodes in[0..len) into out, which has room for *outLen bytes, and sets
   *outLen to the number of bytes decoded. Groups of four characters;
   before each group at most four CR or LF are skipped (a line end inside a
   group is an invalid character); a group padded with "=" ends the text.
   Answers 0; -2 for a character that is not Base64 (cut short, the text
   counts as ending in NUL) or -1 when the bytes need more room, after
   printing why to messages. out may be in itself: a group's bytes are
   stored after its characters are read, and never past them. */
int DecodeBase64Text(unsigned char *out, size_t *outLen, const unsigned char *in, size_t len,
                     FILE *messages);

#ifdef __cplusplus
}
#endif

#endif
