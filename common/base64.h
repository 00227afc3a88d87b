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
// The text Base64StringAlloc makes of the count bytes at offset at of the
// T_malloc block *block (size bytes), written over the block itself: it
// grows to hold the text (T_realloc), the text is encoded from the last
// group back over the bytes it is made of, moved to the block's start and
// the block cut to it. A large value made text without a second copy of
// itself. *block becomes the NUL-terminated text (freed with T_free); on
// failure RT_NO_MEMORY and *block is freed and null.
int Base64StringOverBlock(unsigned char **block, unsigned int size, unsigned int at,
                          unsigned int count);

#ifdef __cplusplus
}

#include <cstddef>
#include <cstdint>

// The text Base64StringAlloc makes of some bytes, written as the bytes come
// in pieces, so that they need not all be held at once: whole lines are
// encoded at once, the few bytes of a line not yet complete wait. The text
// grows in a T_malloc block.
class Base64Writer {
 public:
  Base64Writer() = default;
  ~Base64Writer();  // frees a text not taken by Finish
  Base64Writer(const Base64Writer &) = delete;
  Base64Writer &operator=(const Base64Writer &) = delete;

  // Makes room for the text of count more bytes, so that they cause no
  // regrowth. false when memory runs out (the text so far is lost then).
  bool Reserve(uint64_t count);
  // false when memory runs out or the text would reach 4 GiB (the text so
  // far is lost then, and every later call fails).
  bool Append(const unsigned char *bytes, size_t count);
  // The whole text, NUL-terminated, for the caller to free with T_free, and
  // its length without the NUL; null when memory ran out at any point.
  char *Finish(unsigned int *length = nullptr);

 private:
  static constexpr size_t kLineBytes = 48;  // bytes of one 64-character line
  bool Room(uint64_t more);
  bool EncodeLines(const unsigned char *bytes, size_t count);
  unsigned char *text_ = nullptr;
  size_t used_ = 0, capacity_ = 0;
  uint64_t total_ = 0;  // bytes appended
  bool failed_ = false;
  unsigned char pending_[kLineBytes];
  size_t pendingCount_ = 0;
};
#endif
