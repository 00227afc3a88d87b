/* b64tool: decodes Base64 text from standard input to standard output.
   Exit status 0, or the decoder's -1 (output too small) / -2 (a character
   that is not Base64), which the shell sees as 255 / 254. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";

enum { INITIAL_INPUT = 20000, MAX_SKIPPED_LINE_ENDS = 4 };

/* Alphabet position of c ("=" is 64), or -1. A NUL is never Base64. */
static int Lookup(int c) {
  const char *p;
  if (c == 0) return -1;
  p = strchr(table, c);
  return p ? (int)(p - table) : -1;
}

static int IsLineEnd(unsigned char c) { return c == '\r' || c == '\n'; }

/* Line ends are skipped only between groups, at most four in a row. Places
   past the end of the input count as NUL, so a group cut short fails. */
static int DecodeBase64(unsigned char *out, size_t *outLen, const unsigned char *in, size_t len) {
  size_t i = 0, produced = 0;
  while (i < len) {
    unsigned char g[4];
    size_t start;
    int count, j, skipped;
    unsigned long v = 0;
    for (skipped = 0; skipped < MAX_SKIPPED_LINE_ENDS && i < len && IsLineEnd(in[i]); ++skipped) ++i;
    if (i >= len) break;
    start = i;
    for (j = 0; j < 4; ++j) g[j] = (start + j < len) ? in[start + j] : 0;
    count = g[2] == '=' ? 1 : (g[3] == '=' ? 2 : 3);
    for (j = 0; j <= count; ++j) {
      int d = Lookup(g[j]);
      if (d < 0) {
        printf("DecodeBase64: %dth character 0x%x is not a valid base64 encoded character.\n",
               (int)(start + j), (int)(signed char)g[j]);
        return -2;
      }
      v += (unsigned long)d << (18 - 6 * j);
    }
    for (j = 0; j < count; ++j, ++produced)
      if (produced < *outLen) out[produced] = (unsigned char)(v >> (16 - 8 * j));
    i = start + 4;
    if (count < 3) break;
  }
  if (produced > *outLen) {
    printf("DecodeBase64: size of decoded data (%d) is larger than buffer allocated (%d)\n",
           (int)produced, (int)*outLen);
    return -1;
  }
  *outLen = produced;
  return 0;
}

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
  rc = DecodeBase64(out, &outLen, in, len);
  if (rc == 0 && outLen && fwrite(out, 1, outLen, stdout) != outLen) rc = 1;
  free(out);
  free(in);
  if (fflush(stdout) != 0 && rc == 0) rc = 1;
  if (rc < 0) fprintf(stderr, "Error %d\n", rc);
  return rc;
}
