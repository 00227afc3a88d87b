// The content a PKCS#7 message is prepared from, read from its stream in
// pieces and never held whole: either the raw bytes of the stream, or the
// content of a ContentInfo the stream holds (its inner element's header as
// it came, then the element's contents in pieces), or, for data given as a
// constructed OCTET STRING (BER, X.690 8.7.3), the octets of its segments
// as raw content. The working buffer is wiped when the source ends.
#pragma once

#include "common/ioctx.h"
#include "common/ttypes.h"

enum {
  CONTENT_PIECE_SIZE = 100000,  // bytes of content per piece
  CONTENT_SLACK = 24,           // room a cipher adds to a piece
  CONTENT_STRING_NEST = 8,      // constructed strings inside each other, at most
};

// An open constructed OCTET STRING: where its contents end (counted as
// CONTENT_SOURCE.at counts), or, for an indefinite length, where the
// strings around it end at the latest.
typedef struct CONTENT_STRING_LEVEL {
  int indefinite;
  unsigned long long end;
} CONTENT_STRING_LEVEL;

typedef struct CONTENT_SOURCE {
  IO_CTX *io;
  // Content held in memory instead of a stream: the buffer is a window
  // into it (from memoryAt), advanced where a stream's buffer is refilled,
  // so that the pieces are those the same bytes give as a stream.
  unsigned char *memory;
  unsigned int memoryLen;
  unsigned int memoryAt;
  unsigned char *buffer;  // CONTENT_PIECE_SIZE + CONTENT_SLACK bytes
  unsigned int held;      // bytes read ahead, from the buffer's start
  unsigned int touched;   // the most bytes the buffer ever held (wiped at the end)
  int ended;              // the stream answered end of data
  int wrapped;            // the content is a ContentInfo's inner element, copied as it came
  // Of a wrapped content: its element's header, whether its length is
  // indefinite, and the contents bytes still to come (definite lengths).
  unsigned char header[16];
  unsigned int headerLen;
  int indefinite;
  int leftKnown;
  unsigned long long left;
  unsigned int trailer;  // end-of-contents octets the stream ends with
  unsigned int start;    // first byte of the buffer not handed out
  int done;
  unsigned long long delivered;  // contents bytes handed out so far
  // Data as a constructed OCTET STRING: the strings open (outermost first),
  // the bytes of the outermost one's contents read, and what is left of
  // the segment being handed out.
  int segmented;
  unsigned int openCount;
  CONTENT_STRING_LEVEL open[CONTENT_STRING_NEST];
  unsigned long long at;
  unsigned long long segmentLeft;
} CONTENT_SOURCE;

// Opens the source over the stream. raw: the stream is the content. Else a
// stream that holds a ContentInfo gives its content, which must be of the
// type code given (398 otherwise); a stream that holds none is the content
// itself for data, and refused (266) for other types. Stream failures: 319;
// a malformed constructed OCTET STRING: 266.
// A source that fails to open is closed again.
int OpenContentSource(CONTENT_SOURCE *src, IO_CTX *io, int raw, int code);
// The same over bytes in memory, which must outlive the source; pieces
// point into them, nothing is copied.
int OpenContentSourceMemory(CONTENT_SOURCE *src, const ITEM *bytes, int raw, int code);
// The total length of the contents still to come (every piece walked over
// a copy of the source; memory sources only, else 274). A malformed
// content answers as NextContentPiece would.
int MeasureContent(const CONTENT_SOURCE *src, unsigned long long *total);
// The next piece of contents: *piece points into the source's buffer, valid
// until the next call; *len 0 with *done set at the end. A stream that does
// not end where its ContentInfo does gives 266.
int NextContentPiece(CONTENT_SOURCE *src, unsigned char **piece, unsigned int *len, int *done);
// Whether the whole content is in the buffer already (the stream ended
// within the first piece); then *total is its length.
int ContentKnownWhole(const CONTENT_SOURCE *src, unsigned int *total);
void CloseContentSource(CONTENT_SOURCE *src);
