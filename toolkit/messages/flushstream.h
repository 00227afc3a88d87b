// The stream decoder's window over a BER stream object: refilled from the
// stream as decoding moves on, enlarged for an element that must be held
// whole. Answers are 0, the stream's code, or kit codes (518 no memory).
#pragma once

#include "platform/asn1/asn1.h"

inline constexpr unsigned int BER_FLUSH_WINDOW = 100000;  // initial window
inline constexpr unsigned int BER_FLUSH_SLACK = 4;  // an enlarged window holds this beyond its element

typedef struct PATCH_BER_FLUSH_STREAM PATCH_BER_FLUSH_STREAM;

typedef struct PATCH_FLUSH_V_TABLE {
  int (*Flush)(PATCH_BER_FLUSH_STREAM *fs, unsigned char **data, unsigned int *avail);
  int (*Over32KFlush)(PATCH_BER_FLUSH_STREAM *fs, unsigned char **data, unsigned int *avail,
                      unsigned char **elementStart, unsigned int elementLen);
} PATCH_FLUSH_V_TABLE;

struct PATCH_BER_FLUSH_STREAM {
  const PATCH_FLUSH_V_TABLE *vtable;
  unsigned char *window;  // null until the first refill
  int ended;              // the stream gave fewer bytes than asked
  unsigned int capacity;  // window size (the size to allocate while there is none)
  unsigned int held;      // bytes in the window, from its start
  unsigned int reserved;
  BER_STREAM *stream;
  unsigned int touched;   // most bytes the window has held: what must be zeroed
  // A stream held whole in memory: the window is a view into it, moved and
  // grown as a window over a stream would be (the same sizes, so decoding
  // decides alike), with nothing copied, zeroed or freed.
  const unsigned char *memory;
  unsigned int memoryLen;
};

// windowSize 0 means BER_FLUSH_WINDOW.
void PatchBERFlushStreamConstructor(PATCH_BER_FLUSH_STREAM *fs, BER_STREAM *stream,
                                    unsigned int windowSize = BER_FLUSH_WINDOW);
// A window over bytes the caller holds whole, which must outlive it: its
// reads and refills are the window's moves over them.
void PatchBERFlushStreamOverMemory(PATCH_BER_FLUSH_STREAM *fs, const ITEM *bytes,
                                   unsigned int windowSize = BER_FLUSH_WINDOW);
// Zeroes the bytes the window has held and frees it (a window over memory
// is left alone).
void PatchBERFlushStreamDestructor(PATCH_BER_FLUSH_STREAM *fs);

// Refill: *data is the first byte still needed (null before the first call).
// The bytes from there on move to the window's start, the free space behind
// them is filled by one stream read (a short read marks the stream ended);
// *data then is the window's start and *avail the bytes held.
int PatchBERFlushStreamFlush(PATCH_BER_FLUSH_STREAM *fs, unsigned char **data,
                             unsigned int *avail);

// Enlargement: makes the window hold elementLen bytes from *elementStart,
// keeping every byte it holds. The window doubles as the bytes arrive (never
// far ahead of them, so a length claimed by the input costs nothing until the
// data is there, and elements held one after another cost few copies); a
// short read marks the stream ended and leaves the element
// incomplete. *data and *elementStart move with the bytes. No window: 286;
// the stream already ended: 274.
int PatchBERFlushStreamOver32KFlush(PATCH_BER_FLUSH_STREAM *fs, unsigned char **data,
                                    unsigned int *avail, unsigned char **elementStart,
                                    unsigned int elementLen);
