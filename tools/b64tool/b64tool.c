/* b64tool: decodes Base64 text from standard input to standard output.
   Exit status 0, or the decoder's -1 (output too small) / -2 (a character
   that is not Base64), which the shell sees as 255 / 254; 1 when standard
   input cannot be read or standard output not written. */
#define _GNU_SOURCE /* mremap */
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "b64decode.h"

/* The input lives in an anonymous mapping marked for 2 MB pages. Every
   fresh 4 KB page costs a page fault when the kernel first fills it (and,
   on virtual machines with shadow page tables, another when this program
   first reads it); for 100 MB of text those faults cost several times the
   decoding itself. The marking is a wish: where the kernel has no large
   pages it changes nothing. */
enum { INITIAL_INPUT = 20000, LARGE_PAGE = 2 << 20 };

static void PreferLargePages(void *p, size_t size) {
#ifdef MADV_HUGEPAGE
  (void)madvise(p, size, MADV_HUGEPAGE);
#else
  (void)p;
  (void)size;
#endif
}

/* Sizes from 2 MB on in whole 2 MB: the kernel places such a mapping on a
   2 MB boundary, where large pages can back it. */
static size_t RoundedSize(size_t size) {
  if (size < LARGE_PAGE || size > (size_t)-1 - LARGE_PAGE) return size;
  return (size + LARGE_PAGE - 1) / LARGE_PAGE * LARGE_PAGE;
}

static unsigned char *MapBytes(size_t size) {
  void *p = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return NULL;
  PreferLargePages(p, size);
  return p;
}

/* The mapping grown in place or moved with its pages (no copy); NULL, the
   old mapping intact, when there is no room. */
static unsigned char *GrowBytes(unsigned char *p, size_t size, size_t newSize) {
  void *q = mremap(p, size, newSize, MREMAP_MAYMOVE);
  if (q == MAP_FAILED) return NULL;
  PreferLargePages(q, newSize);
  return q;
}

/* Room for all of standard input: for a regular file the size left to
   read and one byte more, so that the read which meets the end needs no
   growth; else 20,000 bytes, doubled as the input comes. */
static size_t FirstRoom(void) {
  struct stat st;
  off_t at;
  size_t left;
  if (fstat(STDIN_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) return INITIAL_INPUT;
  at = lseek(STDIN_FILENO, 0, SEEK_CUR);
  if (at < 0 || st.st_size <= at || (uintmax_t)(st.st_size - at) >= (size_t)-1 / 2) return INITIAL_INPUT;
  left = (size_t)(st.st_size - at) + 1;
  return RoundedSize(left > INITIAL_INPUT ? left : INITIAL_INPUT);
}

/* All of standard input into *in (a mapping of *cap bytes), in reads as
   large as the room left. Answers 0, -1 when memory runs out, or 1 on a
   read error (errno set). */
static int ReadAll(unsigned char **in, size_t *cap, size_t *len) {
  *cap = FirstRoom();
  *len = 0;
  *in = MapBytes(*cap);
  if (!*in) return -1;
  for (;;) {
    ssize_t got;
    if (*len == *cap) {
      size_t more = *cap <= (size_t)-1 / 2 ? RoundedSize(*cap * 2) : 0;
      unsigned char *bigger = more ? GrowBytes(*in, *cap, more) : NULL;
      if (!bigger) return -1;
      *in = bigger;
      *cap = more;
    }
    got = read(STDIN_FILENO, *in + *len, *cap - *len);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return 1;
    if (got == 0) return 0;
    *len += (size_t)got;
  }
}

int main(void) {
  size_t cap, len, outLen;
  unsigned char *in;
  int rc = ReadAll(&in, &cap, &len);
  /* Decoded in place (no second block of fresh memory), with the room a
     separate output block had: (len / 4) * 3 + 9 bytes. The mapping has
     at least that, being no smaller than 20,000 bytes nor than the input. */
  outLen = (len / 4) * 3 + 9;
  if (rc == 0 && outLen > cap) rc = -1;
  if (rc != 0) {
    if (rc > 0) fprintf(stderr, "b64tool: cannot read standard input: %s\n", strerror(errno));
    else fprintf(stderr, "Error %d\n", rc);
    if (in) munmap(in, cap);
    return rc;
  }
  rc = DecodeBase64Text(in, &outLen, in, len, stdout);
  /* One call: the C library writes a block this large straight through. */
  if (rc == 0 && outLen && fwrite(in, 1, outLen, stdout) != outLen) rc = 1;
  munmap(in, cap);
  if (fflush(stdout) != 0 && rc == 0) rc = 1;
  if (rc < 0) fprintf(stderr, "Error %d\n", rc);
  return rc;
}
