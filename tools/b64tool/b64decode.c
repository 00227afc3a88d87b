/* The filter's Base64 decoder: a look-up table in place of searching the
   alphabet for every character, and a short road for the common group. */
#include "b64decode.h"

#include <string.h>

static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";

enum { MAX_SKIPPED_LINE_ENDS = 4, PAD = 64, NOT_BASE64 = 0xFF };

/* value[c]: the alphabet position of byte c in table ("=" is PAD), or
   NOT_BASE64 for every byte not in it, NUL included. Filled from table
   itself, so a look-up answers what a search of table answers. */
static void FillValues(unsigned char value[256]) {
  int i;
  memset(value, NOT_BASE64, 256);
  for (i = 0; table[i] != '\0'; ++i) value[(unsigned char)table[i]] = (unsigned char)i;
}

static int IsLineEnd(unsigned char c) { return c == '\r' || c == '\n'; }

/* The common group: four characters of the 64, none "=", all inside the
   input, with room for their three bytes. Decodes it and answers 1, or
   answers 0 and leaves the group to DecodeGroup. For such a group
   DecodeGroup takes the same steps: count 3, every look-up found, and
   values below 64, so that adding them is or-ing them. */
static int DecodePlainGroup(const unsigned char value[256], unsigned char *out, size_t outLen,
                            size_t *produced, const unsigned char *in, size_t len, size_t start) {
  unsigned a, b, c, d;
  unsigned long v;
  if (len - start < 4 || outLen < 3 || *produced > outLen - 3) return 0;
  a = value[in[start]];
  b = value[in[start + 1]];
  c = value[in[start + 2]];
  d = value[in[start + 3]];
  if ((a | b | c | d) >= PAD) return 0; /* "=", or not Base64 */
  v = (unsigned long)a << 18 | (unsigned long)b << 12 | (unsigned long)c << 6 | d;
  out[*produced] = (unsigned char)(v >> 16);
  out[*produced + 1] = (unsigned char)(v >> 8);
  out[*produced + 2] = (unsigned char)v;
  *produced += 3;
  return 1;
}

/* Any group, starting at start. Places past the end of the input count as
   NUL, so a group cut short fails. The count is 1 when the third character
   is "=", else 2 when the fourth is, else 3, and count + 1 characters are
   looked up ("=" among them counts 64). Bytes beyond outLen are counted,
   not stored. Answers the count, or -2 after printing which character is
   not Base64. */
static int DecodeGroup(const unsigned char value[256], unsigned char *out, size_t outLen,
                       size_t *produced, const unsigned char *in, size_t len, size_t start,
                       FILE *messages) {
  unsigned char g[4];
  int count, j;
  unsigned long v = 0;
  for (j = 0; j < 4; ++j) g[j] = (start + j < len) ? in[start + j] : 0;
  count = g[2] == '=' ? 1 : (g[3] == '=' ? 2 : 3);
  for (j = 0; j <= count; ++j) {
    if (value[g[j]] == NOT_BASE64) {
      fprintf(messages, "DecodeBase64: %dth character 0x%x is not a valid base64 encoded character.\n",
              (int)(start + j), (int)(signed char)g[j]);
      return -2;
    }
    v += (unsigned long)value[g[j]] << (18 - 6 * j);
  }
  for (j = 0; j < count; ++j, ++*produced)
    if (*produced < outLen) out[*produced] = (unsigned char)(v >> (16 - 8 * j));
  return count;
}

int DecodeBase64Text(unsigned char *out, size_t *outLen, const unsigned char *in, size_t len,
                     FILE *messages) {
  unsigned char value[256];
  size_t i = 0, produced = 0;
  FillValues(value);
  while (i < len) {
    size_t start;
    int count, skipped;
    for (skipped = 0; skipped < MAX_SKIPPED_LINE_ENDS && i < len && IsLineEnd(in[i]); ++skipped) ++i;
    if (i >= len) break;
    start = i;
    i = start + 4;
    if (DecodePlainGroup(value, out, *outLen, &produced, in, len, start)) continue;
    count = DecodeGroup(value, out, *outLen, &produced, in, len, start, messages);
    if (count < 0) return count;
    if (count < 3) break; /* padded: the text ends here */
  }
  if (produced > *outLen) {
    fprintf(messages, "DecodeBase64: size of decoded data (%d) is larger than buffer allocated (%d)\n",
            (int)produced, (int)*outLen);
    return -1;
  }
  *outLen = produced;
  return 0;
}
