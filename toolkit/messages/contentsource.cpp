// Content read from a stream in pieces: raw, or out of a ContentInfo whose
// headers are read with the engine's header parser and whose end (definite
// lengths, or the end-of-contents octets the stream ends with) is checked.
#include "toolkit/messages/contentsource.h"

#include "common/tmem.h"
#include "platform/asn1/asn1.h"
#include "platform/asn1/reader.h"
#include "toolkit/messages/pkcshead.h"

namespace {

constexpr unsigned int kCapacity = CONTENT_PIECE_SIZE + CONTENT_SLACK;

// The memory form of Fill: the window moves instead of the bytes, and
// grows as a stream's reads would fill the buffer.
int FillFromMemory(CONTENT_SOURCE *src, unsigned int limit) {
  if (src->start) {
    src->memoryAt += src->start;
    src->held -= src->start;
    src->start = 0;
    src->buffer = src->memory + src->memoryAt;
  }
  if (!src->ended && src->held < limit) {
    const unsigned int left = src->memoryLen - src->memoryAt - src->held;
    const unsigned int got = left < limit - src->held ? left : limit - src->held;
    src->held += got;
    // A stream answers end of data at the next read once it is drained.
    if (src->held < limit) src->ended = 1;
  }
  return 0;
}

// Moves what is not handed out yet to the buffer's start and reads until
// the buffer is full or the stream ends.
int Fill(CONTENT_SOURCE *src, unsigned int limit = CONTENT_PIECE_SIZE) {
  if (src->memory) return FillFromMemory(src, limit);
  if (src->start) {
    const unsigned int keep = src->held - src->start;
    if (keep) T_memmove(src->buffer, src->buffer + src->start, keep);
    src->held = keep;
    src->start = 0;
  }
  while (!src->ended && src->held < limit) {
    unsigned int got = 0;
    int rc = src->io->Read(src->buffer + src->held, &got, limit - src->held, src->io->handle);
    if (rc == IO_END_OF_DATA || (rc == 0 && got == 0)) {
      src->ended = 1;
      break;
    }
    if (rc || got > limit - src->held) return TK_CONTENT_STREAM;
    src->held += got;
    if (src->held > src->touched) src->touched = src->held;
  }
  return 0;
}

struct Prefix {
  ASN_HEADER info, oid, wrapper, inner;
  unsigned int end = 0;  // bytes of the buffer the headers take
};

bool ReadAt(ASN_HEADER *h, const CONTENT_SOURCE *src, unsigned int at) {
  return at < src->held && !cryptoC_ASN_ReadHeader(h, src->buffer + at, src->held - at);
}

// The headers of a ContentInfo at the buffer's start; false when the bytes
// are not one.
bool ReadPrefix(Prefix *p, int *found, const CONTENT_SOURCE *src) {
  unsigned int at = 0;
  if (!ReadAt(&p->info, src, at) || p->info.identifier != 0x30) return false;
  at += p->info.headerLen;
  if (!ReadAt(&p->oid, src, at) || p->oid.identifier != 0x06 || p->oid.indefinite ||
      p->oid.contentsLen > src->held - at - p->oid.headerLen) {
    return false;
  }
  const ITEM oid = {src->buffer + at + p->oid.headerLen, p->oid.contentsLen};
  if (GetContentTypeFromOID(found, &oid, nullptr)) return false;
  at += p->oid.headerLen + p->oid.contentsLen;
  if (!ReadAt(&p->wrapper, src, at) || p->wrapper.identifier != 0xA0) return false;
  at += p->wrapper.headerLen;
  if (!ReadAt(&p->inner, src, at) || p->inner.headerLen > sizeof src->header) return false;
  p->end = at + p->inner.headerLen;
  return true;
}

// Where the inner contents end, from the definite lengths around them.
void SetExtent(CONTENT_SOURCE *src, const Prefix &p) {
  src->trailer = 2 * ((p.info.indefinite ? 1 : 0) + (p.wrapper.indefinite ? 1 : 0) +
                      (p.inner.indefinite ? 1 : 0));
  const unsigned long long innerHead = p.inner.headerLen + (p.inner.indefinite ? 2 : 0);
  const unsigned long long oidLen = p.oid.headerLen + p.oid.contentsLen;
  src->leftKnown = 1;
  if (!p.inner.indefinite) {
    src->left = p.inner.contentsLen;
  } else if (!p.wrapper.indefinite && p.wrapper.contentsLen >= innerHead) {
    src->left = p.wrapper.contentsLen - innerHead;
  } else if (!p.info.indefinite && p.wrapper.indefinite &&
             p.info.contentsLen >= oidLen + p.wrapper.headerLen + innerHead + 2) {
    src->left = p.info.contentsLen - oidLen - p.wrapper.headerLen - innerHead - 2;
  } else {
    src->leftKnown = 0;
  }
}

// The stream's last bytes: exactly the end-of-contents octets.
int CheckTrailer(CONTENT_SOURCE *src) {
  if (int s = Fill(src, src->trailer + 1)) return s;
  if (!src->ended || src->held != src->trailer) return TK_BAD_ENCODING;
  for (unsigned int i = 0; i < src->held; ++i) {
    if (src->buffer[i]) return TK_BAD_ENCODING;
  }
  src->start = src->held;
  return 0;
}

// The next piece of a constructed OCTET STRING's segments: headers are read
// until a segment has octets left, each within the string around it.
int NextSegmentPiece(CONTENT_SOURCE *src, unsigned char **piece, unsigned int *len, int *done) {
  for (;;) {
    if (src->segmentLeft) {
      if (src->held == src->start) {
        if (int s = Fill(src)) return s;
      }
      const unsigned int avail = src->held - src->start;
      if (!avail) return TK_BAD_ENCODING;  // cut short
      const unsigned int n =
          avail < src->segmentLeft ? avail : static_cast<unsigned int>(src->segmentLeft);
      *piece = src->buffer + src->start;
      *len = n;
      src->start += n;
      src->at += n;
      src->segmentLeft -= n;
      src->delivered += n;
      return 0;
    }
    if (!src->openCount) {
      // The string has ended; the stream ends with the outer end-of-contents.
      if (int s = CheckTrailer(src)) return s;
      src->done = *done = 1;
      return 0;
    }
    const CONTENT_STRING_LEVEL top = src->open[src->openCount - 1];
    if (!top.indefinite && src->at == top.end) {
      --src->openCount;
      continue;
    }
    if (src->held - src->start < ASN_MAX_HEADER_LEN && !src->ended) {
      if (int s = Fill(src)) return s;
    }
    const asn1::Reader in(src->buffer + src->start, src->held - src->start);
    if (in.AtEndOfContents()) {
      if (!top.indefinite || src->at + 2 > top.end) return TK_BAD_ENCODING;
      src->start += 2;
      src->at += 2;
      --src->openCount;
      // Where the outer definite lengths put the string's end.
      if (!src->openCount && src->leftKnown && src->at - 2 != src->left) return TK_BAD_ENCODING;
      continue;
    }
    ASN_HEADER h;
    if (asn1::PeekHeader(in, &h)) return TK_BAD_ENCODING;
    const unsigned long long next = src->at + h.headerLen + h.contentsLen;
    if (next > top.end) return TK_BAD_ENCODING;
    src->start += h.headerLen;
    src->at += h.headerLen;
    if (h.identifier == 0x04) {
      src->segmentLeft = h.contentsLen;
    } else if (h.identifier == 0x24 && src->openCount < CONTENT_STRING_NEST) {
      src->open[src->openCount++] =
          CONTENT_STRING_LEVEL{static_cast<int>(h.indefinite), h.indefinite ? top.end : next};
    } else {
      return TK_BAD_ENCODING;
    }
  }
}

}  // namespace

namespace {

int Open(CONTENT_SOURCE *src, int raw, int code) {
  if (int s = Fill(src)) return s;
  if (raw) return 0;
  Prefix p;
  int found = 0;
  if (!ReadPrefix(&p, &found, src)) {
    return (code == PKCS_DATA || code == 6) ? 0 : TK_BAD_ENCODING;
  }
  if (found != code) return TK_OTHER_CONTENT_TYPE;
  const bool data = code == PKCS_DATA || code == 6;
  SetExtent(src, p);
  src->start = p.end;
  if (data && p.inner.identifier == 0x24) {
    // Data in segments: their octets are the content, handed on as raw
    // content; the string's own end-of-contents is read with its segments.
    src->segmented = 1;
    if (p.inner.indefinite) src->trailer -= 2;
    src->open[0] = CONTENT_STRING_LEVEL{static_cast<int>(p.inner.indefinite),
                                        p.inner.indefinite ? ~0ULL : p.inner.contentsLen};
    src->openCount = 1;
    return 0;
  }
  // Data is otherwise an OCTET STRING in one piece; other types a SEQUENCE.
  if (p.inner.identifier != (data ? 0x04u : 0x30u)) return TK_BAD_ARGUMENT;
  src->wrapped = 1;
  src->indefinite = static_cast<int>(p.inner.indefinite);
  src->headerLen = p.inner.headerLen;
  T_memcpy(src->header, src->buffer + p.end - p.inner.headerLen, p.inner.headerLen);
  return 0;
}

}  // namespace

int OpenContentSource(CONTENT_SOURCE *src, IO_CTX *io, int raw, int code) {
  if (!src || !io || !io->Read) return TK_NULL_ARGUMENT;
  *src = CONTENT_SOURCE{};
  src->io = io;
  src->buffer = static_cast<unsigned char *>(T_malloc(kCapacity));
  if (!src->buffer) return TK_NO_MEMORY;
  int s = Open(src, raw, code);
  if (s) CloseContentSource(src);
  return s;
}

int OpenContentSourceMemory(CONTENT_SOURCE *src, const ITEM *bytes, int raw, int code) {
  if (!src || !bytes || (!bytes->data && bytes->len)) return TK_NULL_ARGUMENT;
  *src = CONTENT_SOURCE{};
  static unsigned char none[1];
  src->memory = bytes->data ? bytes->data : none;
  src->memoryLen = bytes->len;
  src->buffer = src->memory;
  int s = Open(src, raw, code);
  if (s) CloseContentSource(src);
  return s;
}

int MeasureContent(const CONTENT_SOURCE *src, unsigned long long *total) {
  if (!src || !total || !src->memory) return TK_BAD_ARGUMENT;
  CONTENT_SOURCE walk = *src;
  *total = 0;
  for (;;) {
    unsigned char *piece = nullptr;
    unsigned int len = 0;
    int done = 0;
    if (int s = NextContentPiece(&walk, &piece, &len, &done)) return s;
    if (done) return 0;
    *total += len;
  }
}

int NextContentPiece(CONTENT_SOURCE *src, unsigned char **piece, unsigned int *len, int *done) {
  if (!src || !src->buffer || !piece || !len || !done) return TK_NULL_ARGUMENT;
  *piece = nullptr;
  *len = 0;
  *done = 0;
  if (src->done) {
    *done = 1;
    return 0;
  }
  if (src->segmented) return NextSegmentPiece(src, piece, len, done);
  if (src->wrapped && src->leftKnown && src->left == 0) {
    if (int s = CheckTrailer(src)) return s;
    src->done = *done = 1;
    return 0;
  }
  // Held back at the end: the end-of-contents octets when the length of
  // the contents is not known.
  const unsigned int keep = (src->wrapped && !src->leftKnown) ? src->trailer : 0;
  if (src->held - src->start <= keep || (src->start && !src->ended)) {
    if (int s = Fill(src)) return s;
  }
  unsigned int avail = src->held - src->start;
  if (src->ended && avail <= keep) {
    if (src->wrapped && src->leftKnown) return TK_BAD_ENCODING;  // cut short
    if (keep && (avail != keep || CheckTrailer(src))) return TK_BAD_ENCODING;
    src->start = src->held;
    src->done = *done = 1;
    return 0;
  }
  unsigned int n = avail - keep;
  if (src->wrapped && src->leftKnown && n > src->left) n = static_cast<unsigned int>(src->left);
  if (src->leftKnown) src->left -= n;
  *piece = src->buffer + src->start;
  *len = n;
  src->start += n;
  src->delivered += n;
  return 0;
}

int ContentKnownWhole(const CONTENT_SOURCE *src, unsigned int *total) {
  if (!src || !total || !src->ended || src->wrapped || src->segmented || src->start) return 0;
  *total = src->held;
  return 1;
}

void CloseContentSource(CONTENT_SOURCE *src) {
  if (!src) return;
  if (!src->memory) T_SafeFree(src->buffer, src->touched);
  *src = CONTENT_SOURCE{};
}
