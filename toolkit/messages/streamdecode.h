// Template decoding straight from a stream, through a window that is refilled
// as decoding moves on: messages of any size in bounded memory.
//
// The template rules are the engine's (platform/asn1). What differs:
// - An element is held whole in the window only when it is delivered (its
//   slot value is set): a leaf, or a constructed element together with all
//   it contains. Everything else streams through; an element larger than the
//   window is held by enlarging the window.
// - An ANY entry flagged ASN_STREAMABLE with a decode handler, outside any
//   held element, gets an element that does not fit the window in pieces:
//   each piece flagged ASN_PARTIAL_PIECE, the last one without. A piece's
//   element ITEM is its run of the element's bytes; its contents ITEM is that
//   run less the element's header and (for an indefinite length) its closing
//   end-of-contents octets.
// - Record ITEMs point into the window: valid during the handler call, and
//   for elements inside a held element until that element's handler
//   returns. Handlers copy what they keep. The ITEM slot of an entry without
//   a handler serves the handlers of enclosing entries the same way; it is
//   cleared (null, 0) once its bytes leave the window, at the latest when
//   decoding ends.
// - Bytes after the element are an error (bad encoding).
#pragma once

#include "common/ioctx.h"
#include "platform/asn1/asn1.h"
#include "toolkit/messages/flushstream.h"

// One element from the stream; 0 or a toolkit code (a handler's own code, the
// stream's 288, 286 for input that ends inside an element, 266 malformed).
// windowSize: the initial window.
int T_BERDecodeFromStream(const ASN_TEMPLATE *t, void **slots, IO_CTX *io,
                          unsigned int windowSize = BER_FLUSH_WINDOW);

// The same over bytes held whole in memory, read where they lie (nothing is
// copied; record ITEMs point into them and stay valid as long as they do):
// the window moves and widens over them as over a stream of those bytes, so
// the rules, the handler calls and the codes are the stream's.
int T_BERDecodeFromMemory(const ASN_TEMPLATE *t, void **slots, const ITEM *data,
                          unsigned int windowSize = BER_FLUSH_WINDOW);
// The contents octets of the constructed element t[0] describes (a
// SEQUENCE, SET, OF or EXPLICIT entry; other entries are a bad argument),
// its header not there, decoded as if the element stood at the given depth
// of a larger one (its members then nest below it). The members must fill
// the bytes exactly. A handler on t[0] sees the contents as both contents
// and element.
int T_BERDecodeContentsFromMemory(const ASN_TEMPLATE *t, void **slots, const ITEM *contents,
                                  int depth, unsigned int windowSize = BER_FLUSH_WINDOW);

// The same over a BER stream object, answering kit codes (and the handlers'
// and the stream's own codes). windowSize: the initial window.
int PatchBERDecodeFromStream(const ASN_TEMPLATE *t, void **slots, BER_STREAM *stream,
                             unsigned int windowSize = BER_FLUSH_WINDOW);
