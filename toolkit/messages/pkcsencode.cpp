// CONTENT_INFO_TEMPLATE and its encode handlers: the message is streamed by
// the engine while the handlers pull the content from its stream, digest it,
// encrypt it and, at the end, sign it. Which alternative elements a message
// holds is chosen by filling their slots.
#include "common/tmem.h"
#include "platform/asn1/derwrite.h"
#include "toolkit/messages/prepstate.h"
#include "toolkit/objects/owned.h"
#include "toolkit/objects/templateglue.h"
#include "toolkit/x509/crl.h"

namespace {

// Slot numbers tie CONTENT_INFO_TEMPLATE to the array ContentInfoSlots fills, so a new template
// element needs its number here, before kSlotCount. They start at 1 because template entries
// without a slot carry 0. kSlotCount comes to 14 and sizes the arrays, index 0 included.
enum Slot {
  kType = 1, kVersion, kRecipients, kDigestAlgorithms, kInnerType, kDekAlgorithm, kContent,
  kEncryptedChunks, kEncryptedWhole, kCertificates, kCRLs, kSigners, kSignersIndefinite,
  kSlotCount
};

// What a message usually holds besides its content.
constexpr unsigned long long kMessageRoomAround = 4096;

PREPARE_STATE *St(void *v) { return static_cast<PREPARE_STATE *>(v); }

// Turns the ASN.1 engine's out-of-memory code into the toolkit's; 0 and other codes pass
// unchanged.
int Kit(int code) { return code == ASN_E_NO_MEMORY ? TK_NO_MEMORY : code; }

// Looks the code up in the standard table and adds the OID's contents under tag 06. The Netscape
// sequence type has no row there, so that message supplies its OID through a slot of
// NS_CONTENT_INFO_TEMPLATE.
int AddOid(ASN_ENCODE_CTX *ctx, int code) {
  const PKCS_CONTENT_TYPE *row = nullptr;
  if (int s = FindContentTypeEntry(&row, code, nullptr)) return s;
  return Kit(cryptoC_ASN_AddElement(ctx, 0x06, row->oid, row->oidLen));
}

int BERSetContentType(ASN_ENCODE_CTX *ctx, unsigned int, void *, void *v) {
  return AddOid(ctx, St(v)->m->outerType);
}

int BERSetInnerContentType(ASN_ENCODE_CTX *ctx, unsigned int, void *, void *v) {
  return AddOid(ctx, St(v)->m->innerType);
}

// Having no detached stream, or no bytes to write, counts as success, so callers need not test for
// either. A failed Write gets a code of its own, apart from that of the output stream.
int WriteDetached(PREPARE_STATE *st, const unsigned char *data, unsigned int len) {
  if (!st->detachedOut || !len) return 0;
  return st->detachedOut->Write(data, len, st->detachedOut->handle) ? TK_DETACHED_STREAM : 0;
}

int Digest(PREPARE_STATE *st, const unsigned char *data, unsigned int len) {
  if (!len || !st->m->digestAlgorithm) return 0;
  return DigestUpdate(st->m->digestAlgorithm, data, len, st->errorCtx);
}

// Signed content: the inner element (data as one OCTET STRING when it fits
// a piece, else as a constructed one; a ContentInfo's inner element as it
// came), digested over its contents as they pass.
int BERSetToStream(ASN_ENCODE_CTX *ctx, unsigned int, void *, void *v) {
  PREPARE_STATE *st = St(v);
  CONTENT_SOURCE *src = &st->source;
  static const unsigned char kConstructedOctets[2] = {0x24, 0x80};
  static const unsigned char kEnd[2] = {0, 0};
  // contentStep is 0 before anything is written, 1 while pieces follow and 2 once the content has
  // ended.
  if (st->contentStep == 2) return ASN_NO_MORE_MEMBERS;
  if (st->contentStep == 0 && st->derOutput) {
    // The element's header with the length of all its pieces, which follow.
    st->contentStep = 1;
    // A wrapped source keeps its own tag, other content becomes an OCTET STRING. The header goes
    // out before the pieces, so contentTotal must already be the exact number of bytes they will
    // bring: 300 bytes of plain data get the header 04 82 01 2C.
    asn1::Bytes head{static_cast<uint8_t>(src->wrapped ? src->header[0] : 0x04)};
    asn1::AppendLength(&head, st->contentTotal);
    return Kit(cryptoC_ASN_AddElement(ctx, ASN_ANY, head.data(),
                                      static_cast<unsigned int>(head.size())));
  }
  if (st->contentStep == 0) {
    st->contentStep = 1;
    unsigned int whole = 0;
    // Content known to fit one piece is digested, copied and closed in this call as a primitive
    // OCTET STRING: 5 bytes become 04 05 and the bytes. Step 2 makes the next call end the list
    // without reading the source again.
    if (!src->wrapped && ContentKnownWhole(src, &whole)) {
      unsigned char *piece = nullptr;
      unsigned int len = 0;
      int done = 0;
      if (int s = NextContentPiece(src, &piece, &len, &done)) return s;
      if (int s = Digest(st, piece, len)) return s;
      if (int s = WriteDetached(st, piece, len)) return s;
      st->contentWhole = 1;
      st->contentStep = 2;
      st->contentDigested = 1;
      return Kit(cryptoC_ASN_AddElement(ctx, 0x04, piece, len));
    }
    // This header is passed on but not digested: PKCS#7 takes the digest over the contents octets,
    // without tag and length.
    if (src->wrapped) return Kit(cryptoC_ASN_AddElement(ctx, ASN_ANY, src->header, src->headerLen));
    return Kit(cryptoC_ASN_AddElement(ctx, ASN_ANY, kConstructedOctets, 2));
  }
  unsigned char *piece = nullptr;
  unsigned int len = 0;
  int done = 0;
  if (int s = NextContentPiece(src, &piece, &len, &done)) return s;
  if (done) {
    st->contentStep = 2;
    st->contentDigested = 1;
    // An element opened with an indefinite length needs two closing zero octets: the constructed
    // OCTET STRING begun above, or a wrapped element that came that way. After a definite one they
    // would be read as further data. They are added in the same call that ends the list.
    if (!st->derOutput && (!src->wrapped || src->indefinite)) {
      if (int s = Kit(cryptoC_ASN_AddElement(ctx, ASN_ANY, kEnd, 2))) return s;
    }
    return ASN_NO_MORE_MEMBERS;
  }
  if (int s = Digest(st, piece, len)) return s;
  if (int s = WriteDetached(st, piece, len)) return s;
  // Where the header already written takes the contents directly, pieces go out bare. The
  // constructed OCTET STRING needs each piece as an element of its own.
  const bool bare = src->wrapped || st->derOutput;
  return Kit(cryptoC_ASN_AddElement(ctx, bare ? ASN_ANY : 0x04, piece, len));
}

int EncryptFailure(int kit, PREPARE_STATE *st) {
  return PromoteBSAFE2Error("processing input text stream", kit, TK_BAD_ARGUMENT, st->errorCtx);
}

// The next piece of content encrypted into the cipher buffer (the final
// block once the content ends), digested first for signedAndEnvelopedData,
// and copied to the detached stream.
int EncryptNextPiece(PREPARE_STATE *st, unsigned int *outLen, int *done) {
  unsigned char *piece = nullptr;
  unsigned int len = 0;
  if (int s = NextContentPiece(&st->source, &piece, &len, done)) return s;
  int kit = 0;
  // The final call may still give output, such as the padded last block of a block cipher, so
  // callers must look at outLen even when done is set.
  if (*done) {
    st->contentDigested = 1;
    kit = B_EncryptFinal(st->m->dekAlgorithm, st->cipherOut, outLen, PREPARE_CIPHER_OUT,
                         st->random, st->surrender);
  } else {
    // The signature covers the plaintext, so the piece is digested before it is encrypted.
    if (st->m->outerType == PKCS_SIGNED_AND_ENVELOPED_DATA) {
      if (int s = Digest(st, piece, len)) return s;
    }
    kit = B_EncryptUpdate(st->m->dekAlgorithm, st->cipherOut, outLen, PREPARE_CIPHER_OUT, piece,
                          len, st->random, st->surrender);
  }
  if (kit) return EncryptFailure(kit, st);
  // Keeps the largest output so far: 512, 520 and 8 bytes leave 520. Each call fills cipherOut
  // from its start, so the last outLen alone would not tell how far the buffer has been used.
  if (*outLen > st->cipherTouched) st->cipherTouched = *outLen;
  return WriteDetached(st, st->cipherOut, *outLen);
}

// Encrypted content in chunks: one OCTET STRING per piece read.
int BERIsNewEncryptFromStream(ASN_ENCODE_CTX *ctx, unsigned int, void *, void *v) {
  PREPARE_STATE *st = St(v);
  if (st->contentStep == 2) return ASN_NO_MORE_MEMBERS;
  st->contentStep = 1;
  unsigned int outLen = 0;
  int done = 0;
  if (int s = EncryptNextPiece(st, &outLen, &done)) return s;
  if (done) st->contentStep = 2;
  // A short piece can leave a block cipher without a full block and so without output; no empty
  // element is added then, and 0 asks for another call.
  if (outLen) {
    if (int s = Kit(cryptoC_ASN_AddElement(ctx, 0x04, st->cipherOut, outLen))) return s;
  }
  return done ? ASN_NO_MORE_MEMBERS : 0;
}

// A detached envelope's content: encrypted piece by piece to the detached
// stream only.
int PrepareDetachedText(PREPARE_STATE *st) {
  // Runs the cipher to its end before the message itself is encoded. For signedAndEnvelopedData
  // this also completes the digest that the signer info needs later.
  for (int done = 0; !done;) {
    unsigned int outLen = 0;
    if (int s = EncryptNextPiece(st, &outLen, &done)) return s;
  }
  return 0;
}

// Encrypted content in one primitive [0]: the whole content is read first.
int BERSetToStreamEnvContent(ASN_ENCODE_CTX *ctx, unsigned int, void *, void *v) {
  PREPARE_STATE *st = St(v);
  WipedBlock plain, cipher;
  unsigned int held = 0;
  for (;;) {
    unsigned char *piece = nullptr;
    unsigned int len = 0;
    int done = 0;
    if (int s = NextContentPiece(&st->source, &piece, &len, &done)) return s;
    if (done) break;
    // Keeps the sum from wrapping in 32 bits and leaves room for the 128 bytes added below: held
    // can reach 0xFFFFFF00, and 128 more gives 0xFFFFFF80, which still fits.
    if (len > 0xFFFFFF00u - held) return TK_CONTENT_STREAM;
    auto *grown = static_cast<unsigned char *>(T_malloc(held + len));
    if (!grown) return TK_NO_MEMORY;
    if (held) T_memcpy(grown, plain.item.data, held);
    T_memcpy(grown + held, piece, len);
    // The old block is given up only after its bytes are in the new one, and plain takes over the
    // new one before anything else can return.
    T_SafeFree(plain.item.data, plain.item.len);
    plain.item = {grown, held + len};
    held += len;
  }
  st->contentStep = 2;
  // Padding can make the ciphertext longer than the plaintext; 1000 bytes of content get a buffer
  // of 1128.
  cipher.item.len = held + 128;
  cipher.item.data = static_cast<unsigned char *>(T_malloc(cipher.item.len));
  if (!cipher.item.data) return TK_NO_MEMORY;
  unsigned int outLen = 0;
  if (int s = T_EncryptUpdateFinal(st->m->dekAlgorithm, cipher.item.data, &outLen, cipher.item.len,
                                   plain.item.data, held, st->random, st->errorCtx,
                                   st->surrender)) {
    return s;
  }
  if (st->detachedOut) return WriteDetached(st, cipher.item.data, outLen);
  return Kit(cryptoC_ASN_AddElement(ctx, 0x80, cipher.item.data, outLen));
}

// Adds one RecipientInfo per call. With 2 peer members, an add function that brings 1 more and
// then none, and meRecipient set, the calls give members 0 and 1, the new member 0, the me member,
// then ASN_NO_MORE_MEMBERS.
int BERIsNewRecipientInfo(ASN_ENCODE_CTX *ctx, unsigned int, void *, void *v) {
  PREPARE_STATE *st = St(v);
  PKCS7Message *m = st->m;
  if (st->recipientsDone) return ASN_NO_MORE_MEMBERS;
  for (;;) {
    unsigned int count = 0;
    if (m->peerYouSet) {
      if (int s = GetYouMemberCount(&count, m->peerYouSet)) return s;
    }
    if (st->recipientCursor < count) break;
    YOU_ADD_FUNC add = nullptr;
    void *user = nullptr;
    // Asked only when the present batch is used up. The set is emptied first, so a count of 0
    // afterwards means the function had nothing more; as long as it adds members, the loop goes
    // on.
    if (m->peerYouSet && !GetYouAddFunction(&add, &user, m->peerYouSet) && add) {
      // The next batch of recipients replaces the last one.
      DestroyYouSetMembers(m->peerYouSet, 0);
      st->recipientCursor = 0;
      if (int s = add(m->peerYouSet, user, st->errorCtx, st->surrender)) {
        return PromoteError("calling you set add function", s, 268, st->errorCtx);
      }
      if (!GetYouMemberCount(&count, m->peerYouSet) && count) continue;
    }
    // The me member last, when it is a recipient of its own envelope.
    st->recipientsDone = 1;
    // recipientsDone is already set, so the me member is written once and the next call ends the
    // SET.
    if (!m->meRecipient) return ASN_NO_MORE_MEMBERS;
    WipedBlock ri;
    if (int s = EncodeRecipientInfoAlloc(&ri.item, st, m->meSet, m->meIndex, 1)) return s;
    return Kit(cryptoC_ASN_AddElement(ctx, ASN_ANY, ri.item.data, ri.item.len));
  }
  WipedBlock ri;
  if (int s = EncodeRecipientInfoAlloc(&ri.item, st, m->peerYouSet, st->recipientCursor++, 0))
    return s;
  return Kit(cryptoC_ASN_AddElement(ctx, ASN_ANY, ri.item.data, ri.item.len));
}

int BERIsNewDigestAlgorithm(ASN_ENCODE_CTX *ctx, unsigned int, void *, void *v) {
  PREPARE_STATE *st = St(v);
  if (st->digestAlgorithmsDone || !st->m->digestAlgorithm) return ASN_NO_MORE_MEMBERS;
  st->digestAlgorithmsDone = 1;
  ITEM id = {};
  if (int kit = GetAlgorithmInfoFromList(&id, st->m->digestAlgorithm, DIGEST_BER_AI_LIST)) {
    return PromoteBSAFE2Error("getting digest algorithm ID", kit, TK_BAD_ARGUMENT, st->errorCtx);
  }
  return Kit(cryptoC_ASN_AddElement(ctx, ASN_ANY, id.data, id.len));
}

// Serves both templates. certCursor in the state marks the next certificate between calls, so
// encoding the same state again would start where the last run stopped. Each certificate goes out
// as its own DER, since a changed encoding would break the signature on it.
int BERIsNewCert(ASN_ENCODE_CTX *ctx, unsigned int, void *, void *v) {
  PREPARE_STATE *st = St(v);
  unsigned int count = 0;
  if (!st->m->certList || GetCertListCount(&count, st->m->certList) || st->certCursor >= count)
    return ASN_NO_MORE_MEMBERS;
  CertObject cert = nullptr;
  UINT4 flags = 0;
  ITEM der = {};
  if (int s = GetCertListCert(&cert, &flags, st->m->certList, st->certCursor++)) return s;
  if (int s = GetCertDER(&der, cert, st->errorCtx)) return s;
  return Kit(cryptoC_ASN_AddElement(ctx, ASN_ANY, der.data, der.len));
}

int BERIsNewCRL(ASN_ENCODE_CTX *ctx, unsigned int, void *, void *v) {
  PREPARE_STATE *st = St(v);
  unsigned int count = 0;
  if (!st->m->crlList || GetCRLListCount(&count, st->m->crlList) || st->crlCursor >= count)
    return ASN_NO_MORE_MEMBERS;
  CRLObject crl = nullptr;
  UINT4 flags = 0;
  ITEM der = {};
  if (int s = GetCRLListCRL(&crl, &flags, st->m->crlList, st->crlCursor++)) return s;
  if (int s = GetCRL_DER(&der, crl, st->errorCtx)) return s;
  return Kit(cryptoC_ASN_AddElement(ctx, ASN_ANY, der.data, der.len));
}

// The signer info needs the digest of the whole content, which is why signerInfos stands after the
// content in the template. Two slots lead here, but ContentInfoSlots opens at most one, and
// signerDone limits the SET to a single signer.
int BERIsNewSignerInfo(ASN_ENCODE_CTX *ctx, unsigned int, void *, void *v) {
  PREPARE_STATE *st = St(v);
  if (st->signerDone || !st->m->digestAlgorithm) return ASN_NO_MORE_MEMBERS;
  st->signerDone = 1;
  WipedBlock si;
  if (int s = EncodeSignerInfoAlloc(&si.item, st)) return s;
  return Kit(cryptoC_ASN_AddElement(ctx, ASN_ANY, si.item.data, si.item.len));
}

}  // namespace

// The order is that of the message and also that in which the handlers run. The signed and
// enveloped types share the template: the three [0] content entries are alternatives, as are the
// two signerInfos entries, and at most one of each group may have its slot filled, or the message
// would hold the element twice. The optional ASN_ANY after an ASN_OF entry stands for its members.
const ASN_TEMPLATE CONTENT_INFO_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "ContentInfo"},
    {ASN_TAG_OID, nullptr, BERSetContentType, kType, "contentType"},
    {ASN_EXPLICIT(0), nullptr, nullptr, 0, "content"},
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "body"},
    {ASN_TAG_INTEGER, nullptr, cryptoC_ASN_SetUINT2, kVersion, "version"},
    {ASN_TAG_SET | ASN_OF, nullptr, BERIsNewRecipientInfo, kRecipients, "recipientInfos"},
    {ASN_ANY | ASN_OPTIONAL, nullptr, nullptr, 0, "RecipientInfo"},
    {ASN_TAG_SET | ASN_OF, nullptr, BERIsNewDigestAlgorithm, kDigestAlgorithms, "digestAlgorithms"},
    {ASN_ANY | ASN_OPTIONAL, nullptr, nullptr, 0, "AlgorithmIdentifier"},
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "contentInfo"},
    {ASN_TAG_OID, nullptr, BERSetInnerContentType, kInnerType, "contentType"},
    {ASN_ANY | ASN_OPTIONAL, nullptr, nullptr, kDekAlgorithm, "contentEncryptionAlgorithm"},
    {ASN_IMPLICIT_OF(0) | ASN_OPTIONAL | ASN_STREAMABLE, nullptr, BERSetToStream, kContent,
     "content"},
    {ASN_ANY | ASN_OPTIONAL, nullptr, nullptr, 0, nullptr},
    {ASN_IMPLICIT_OF(0) | ASN_OPTIONAL | ASN_STREAMABLE, nullptr, BERIsNewEncryptFromStream,
     kEncryptedChunks, "encryptedContent"},
    {ASN_ANY | ASN_OPTIONAL, nullptr, nullptr, 0, nullptr},
    {ASN_IMPLICIT(0) | ASN_OPTIONAL, nullptr, BERSetToStreamEnvContent, kEncryptedWhole,
     "encryptedContent"},
    {ASN_END, nullptr, nullptr, 0, nullptr},
    {ASN_IMPLICIT_OF(0) | ASN_OPTIONAL, nullptr, BERIsNewCert, kCertificates, "certificates"},
    {ASN_ANY | ASN_OPTIONAL, nullptr, nullptr, 0, nullptr},
    {ASN_IMPLICIT_OF(1) | ASN_OPTIONAL, nullptr, BERIsNewCRL, kCRLs, "crls"},
    {ASN_ANY | ASN_OPTIONAL, nullptr, nullptr, 0, nullptr},
    {ASN_TAG_SET | ASN_OF, nullptr, BERIsNewSignerInfo, kSigners, "signerInfos"},
    {ASN_ANY | ASN_OPTIONAL, nullptr, nullptr, 0, "SignerInfo"},
    {ASN_TAG_SET | ASN_OF | ASN_STREAMABLE, nullptr, BERIsNewSignerInfo, kSignersIndefinite,
     "signerInfos"},
    {ASN_ANY | ASN_OPTIONAL, nullptr, nullptr, 0, "SignerInfo"},
    {ASN_END, nullptr, nullptr, 0, nullptr},
    {ASN_END, nullptr, nullptr, 0, nullptr},
};

// SEQUENCE { OID 2.16.840.1.113730.2.5, [0] EXPLICIT SEQUENCE OF Certificate }
const ASN_TEMPLATE NS_CONTENT_INFO_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "NetscapeCertSequence"},
    {ASN_TAG_OID, nullptr, cryptoC_ASN_SetContents, 1, "contentType"},
    {ASN_EXPLICIT(0), nullptr, nullptr, 0, "content"},
    {ASN_TAG_SEQUENCE | ASN_OF, nullptr, BERIsNewCert, 2, "certificates"},
    {ASN_ANY | ASN_OPTIONAL, nullptr, nullptr, 0, nullptr},
    {ASN_END, nullptr, nullptr, 0, nullptr},
};

namespace {

// The slots of CONTENT_INFO_TEMPLATE for the message; a detached envelope's
// content goes to the detached stream first.
int ContentInfoSlots(PREPARE_STATE *st, void **slots) {
  PKCS7Message *m = st->m;
  const bool signedType =
      m->outerType == PKCS_SIGNED_DATA || m->outerType == PKCS_SIGNED_AND_ENVELOPED_DATA;
  const bool envelopedType =
      m->outerType == PKCS_ENVELOPED_DATA || m->outerType == PKCS_SIGNED_AND_ENVELOPED_DATA;
  // Version 1 goes with the two signed types and 0 with the rest; a mismatch is refused before
  // anything is written.
  if (m->version != (signedType ? 1 : 0)) return TK_VERSION_MISMATCH;
  st->version = static_cast<UINT2>(m->version);
  // A null slot is enough to leave out an optional element. The SETs are not marked optional, so
  // those foreign to the type need cryptoC_ASN_NoEncoding: envelopedData gets it for
  // digestAlgorithms and both signerInfos entries.
  void *none = &cryptoC_ASN_NoEncoding;
  slots[kType] = st;
  slots[kVersion] = &st->version;
  slots[kInnerType] = st;
  slots[kRecipients] = envelopedType ? st : none;
  slots[kDigestAlgorithms] = signedType ? st : none;
  // The signerInfos SET, and so every element around it, with indefinite
  // lengths when asked (content that streams gives its [0] and the
  // elements around it indefinite lengths in any case).
  slots[kSigners] = signedType && !m->indefinite ? st : none;
  slots[kSignersIndefinite] = signedType && m->indefinite ? st : none;
  if (envelopedType) {
    slots[kDekAlgorithm] = &st->dekAlgorithmId;
    if (!m->detached) {
      slots[m->onePiece ? kEncryptedWhole : kEncryptedChunks] = st;
    } else if (st->detachedOut) {
      if (int s = PrepareDetachedText(st)) return s;
    }
  } else if (!m->detached && m->digestAlgorithm) {
    // Without a digest algorithm the slot stays null, so a certificates-only message names its
    // inner type but carries no content.
    slots[kContent] = st;
  }
  if (signedType) {
    slots[kCertificates] = st;
    slots[kCRLs] = st;
  }
  return 0;
}

}  // namespace

// Only the engine's output failure is renamed here. Errors of the content and detached streams
// keep the codes the handlers gave them, so a caller can tell which stream failed.
int PrepareContentInfo(PREPARE_STATE *st, IO_CTX *out) {
  void *slots[kSlotCount] = {};
  if (int s = ContentInfoSlots(st, slots)) return s;
  int s = T_BEREncodeToStream(out, CONTENT_INFO_TEMPLATE, slots);
  return s == TK_IO_FAILURE ? TK_OUTPUT_STREAM : s;
}

// Does not set derOutput itself: the state must arrive with it and contentTotal set if
// BERSetToStream is to write the content with a definite length.
int PrepareContentInfoDER(PREPARE_STATE *st, ITEM *der) {
  void *slots[kSlotCount] = {};
  if (int s = ContentInfoSlots(st, slots)) return s;
  // Room for the content and, around it, the usual certificates and signer
  // or recipient infos: the message is written without growing its buffer.
  // A guess, not a limit: past it the buffer grows as it would anyway.
  constexpr unsigned long long kMostRoom = 0x1000000;
  // Summed in unsigned long long so that a large total does not wrap before the cap applies:
  // 10,000 bytes of content ask for 14,096, while 100 MB gets the cap of 16 MB.
  const unsigned long long room = st->contentTotal + kMessageRoomAround;
  const auto guess = static_cast<unsigned int>(room < kMostRoom ? room : kMostRoom);
  return T_BEREncodeAllocRoom(der, CONTENT_INFO_TEMPLATE, slots, guess);
}

namespace {

// Points at static constant bytes; the cast is there because ITEM holds a non-const pointer, so
// the result must be neither written to nor freed.
ITEM NetscapeOid() {
  return {const_cast<unsigned char *>(NETSCAPE_CERT_SEQ), sizeof NETSCAPE_CERT_SEQ};
}

}  // namespace

// Slot 1 supplies the OID and slot 2 the state, from which BERIsNewCert takes the certificates.
// The type is checked first because this template has no place for signers, CRLs or content.
int PrepareNSContentInfo(PREPARE_STATE *st, IO_CTX *out) {
  if (st->m->outerType != PKCS_NETSCAPE_CERT_SEQUENCE) return TK_NOT_SIGNED_DATA;
  ITEM oid = NetscapeOid();
  void *slots[3] = {nullptr, &oid, st};
  int s = T_BEREncodeToStream(out, NS_CONTENT_INFO_TEMPLATE, slots);
  return s == TK_IO_FAILURE ? TK_OUTPUT_STREAM : s;
}

int PrepareNSContentInfoDER(PREPARE_STATE *st, ITEM *der) {
  if (st->m->outerType != PKCS_NETSCAPE_CERT_SEQUENCE) return TK_NOT_SIGNED_DATA;
  ITEM oid = NetscapeOid();
  void *slots[3] = {nullptr, &oid, st};
  return T_BEREncodeAlloc(der, NS_CONTENT_INFO_TEMPLATE, slots);
}
