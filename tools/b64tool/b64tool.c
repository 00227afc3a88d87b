/* b64tool: decodes Base64 text from standard input to standard output.
   Exit status 0, or the decoder's -1 (output too small) / -2 (a character
   that is not Base64), which the shell sees as 255 / 254. */
#include <stdio.h>
#include <stdlib.h>

#include "b64decode.h"

enum { INITIAL_INPUT = 20000 };

int main(void) {
  size_t cap = INITIAL_INPUT, len = 0, outLen;
  unsigned char *in = calloc(cap, 1), *out;
  int rc;
  if (!in) return 1;
  /* Input longer than the first buffer grows it rather than overrunning. */
  for (;;) {
    size_t got;
    if (len == cap) {
      unsigned char *bigger = realloc(in, cap * 2);
      if (!bigger) {
        free(in);
        fprintf(stderr, "Error %d\n", -1);
        return -1;
      }
      in = bigger;
      cap *= 2;
    }
    got = fread(in + len, 1, cap - len, stdin);
    if (got == 0) break;
    len += got;
  }
  outLen = (len / 4) * 3 + 9;
  out = malloc(outLen);
  if (!out) {
    free(in);
    fprintf(stderr, "Error %d\n", -1);
    return -1;
  }
  rc = DecodeBase64Text(out, &outLen, in, len, stdout);
  if (rc == 0 && outLen && fwrite(out, 1, outLen, stdout) != outLen) rc = 1;
  free(out);
  free(in);
  if (fflush(stdout) != 0 && rc == 0) rc = 1;
  if (rc < 0) fprintf(stderr, "Error %d\n", rc);
  return rc;
}
