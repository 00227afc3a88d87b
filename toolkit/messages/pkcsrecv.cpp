// PKCS#7 reception: the decode template of a ContentInfo and its handlers,
// run over the stream decoder so that content streams through in pieces,
// and the reception calls.
#include "common/tmem.h"
#include "toolkit/algorithms/cryptoops.h"
#include "toolkit/messages/pkcscerts.h"
#include "toolkit/messages/recvstate.h"
#include "toolkit/messages/streamdecode.h"
#include "toolkit/objects/itemutil.h"
#include "toolkit/objects/sharedbytes.h"
#include "toolkit/objects/templateglue.h"
#include "toolkit/sets/meyouaccess.h"

namespace {

// Decodes a PKCS#7 message in one pass by running a table of elements over a BER decoder, whose
// handlers fill one shared RECEIVE_STATE and pass content on to be decrypted, digested and written
// out piece by piece. The handlers depend on element order: the outer type decides which later
// elements may appear, and the inner type decides the form of signed content. After decoding,
// detached content is read, the cipher is finished and a certificates-only message is dealt with.
// Public calls wrap this for streams, for a message decoded inside its own memory block, and for a
// certificate sequence with its own small table.
enum Slot {
  kType = 1, kVersion, kRecipientsOf, kRecipient, kDigestsOf, kDigest, kInnerType,
  kDekAlgorithm, kSignedContent, kOctetsOf, kOctetPiece, kInnerPiece, kEncryptedOf,
  kEncryptedPiece, kCertsOf, kCert, kCRLsOf, kCRL, kSignersOf, kSigner, kSlotCount
};

RECEIVE_STATE *St(void *v) { return static_cast<RECEIVE_STATE *>(v); }

// Overwrites the slot with the no-encoding marker, so the decoder expects nothing there. This
// works only while the element is still ahead, which is why the type handlers call it as soon as
// they know the type.
void Omit(RECEIVE_STATE *st, int slot) { st->slots[slot] = &cryptoC_ASN_NoEncoding; }

bool Signed(int type) { return type == PKCS_SIGNED_DATA || type == PKCS_SIGNED_AND_ENVELOPED_DATA; }
bool Enveloped(int type) {
  return type == PKCS_ENVELOPED_DATA || type == PKCS_SIGNED_AND_ENVELOPED_DATA;
}

// The outer type; the elements the type cannot have must then be absent.
int SelectOuterType(RECEIVE_STATE *st, int code) {
  // For signedData this marks recipients, content encryption algorithm and encrypted content as
  // absent. For envelopedData it marks plain content, digests, certificates, CRLs and signers. The
  // combined type is both Signed and Enveloped, so it loses just the plain content.
  if (!Signed(code) && !Enveloped(code)) return TK_BAD_ENCODING;
  st->m->outerType = code;
  if (!Enveloped(code)) {
    Omit(st, kRecipientsOf);
    Omit(st, kDekAlgorithm);
    Omit(st, kEncryptedOf);
  } else {
    Omit(st, kSignedContent);
  }
  if (!Signed(code)) {
    Omit(st, kDigestsOf);
    Omit(st, kCertsOf);
    Omit(st, kCRLsOf);
    Omit(st, kSignersOf);
  }
  return 0;
}

int BERGetContentType(ASN_DECODE_RECORD *record, void *v) {
  // The outer type has to be settled before anything else in the body is decoded, since the
  // version check and the omitted slots both rest on it.
  int code = 0;
  if (int s = GetContentTypeFromOID(&code, &record->contents, nullptr)) return s;
  return SelectOuterType(St(v), code);
}

// signedData and signedAndEnvelopedData: version 0 or 1; envelopedData: 0.
int BERGetAndCheckVersion(ASN_DECODE_RECORD *record, void *v) {
  RECEIVE_STATE *st = St(v);
  const ITEM &c = record->contents;
  const unsigned int highest = Signed(st->m->outerType) ? 1 : 0;
  // The length is tested first, so an empty INTEGER is refused before its first byte is read. A
  // version byte of 1 passes for signedData but fails for envelopedData, where highest is 0.
  if (c.len != 1 || c.data[0] > highest) return TK_BAD_ENCODING;
  st->m->version = c.data[0];
  return 0;
}

int BERGetRecipientInfoEntry(ASN_DECODE_RECORD *record, void *v) {
  return BERGetRecipientInfo(St(v), &record->element);
}

// Each digest algorithm replaces the one before.
int BERGetDigestAlgorithm(ASN_DECODE_RECORD *record, void *v) {
  RECEIVE_STATE *st = St(v);
  PKCS7Message *m = st->m;
  // A temporary algorithm object turns the encoded identifier into a digest number, and the
  // message's own digest is then built from that number. The probe is destroyed before its status
  // is looked at, so a failed lookup leaks nothing.
  B_ALGORITHM_OBJ probe = nullptr;
  if (B_CreateAlgorithmObject(&probe)) return TK_NO_MEMORY;
  int number = 0;
  int s = SetDigestAlgorithmFromID(probe, &record->element, st->errorCtx);
  if (!s) s = GetDigestAlgorithmType(&number, probe, st->errorCtx);
  B_DestroyAlgorithmObject(&probe);
  if (s) return PromoteError("decoding digest algorithm", s, TK_UNKNOWN_DIGEST, st->errorCtx);
  // The old digest goes only once the new identifier has been recognised. Content arrives later in
  // the message, so no bytes have been hashed into the one dropped here.
  DestroyDigestObject(&m->digestAlgorithm);
  if ((s = CreateDigestObject(&m->digestAlgorithm, number)))
    return PromoteError("initializing digest algorithm", s, TK_DIGEST_FAILED, st->errorCtx);
  return 0;
}

// The inner type; for signed content it selects the form of the content.
int BERConstrainContentType(ASN_DECODE_RECORD *record, void *v) {
  RECEIVE_STATE *st = St(v);
  int code = 0;
  if (int s = GetContentTypeFromOID(&code, &record->contents, nullptr)) return s;
  st->m->innerType = code;
  // Data arrives as OCTET STRINGs, so the single inner element is ruled out; any other inner type
  // rules out the OCTET STRING form instead. For enveloped types this changes nothing, because the
  // enclosing plain content is already omitted.
  Omit(st, code == PKCS_DATA ? kInnerPiece : kOctetsOf);
  return 0;
}

int BERGetDEKAlgorithmEntry(ASN_DECODE_RECORD *record, void *v) {
  return BERGetDEKAlgorithm(St(v), &record->element);
}

// Common end of the three content handlers. Seeing content at all means it is not detached. The
// in-place limit must be raised before the piece is passed on, because the output is written
// during that call and may go up to the end of the bytes just read.
int Arrived(RECEIVE_STATE *st, const ITEM &contents) {
  st->m->detached = 0;
  AllowInPlaceUpTo(st, contents.data + contents.len);
  return ReceiveContentPiece(st, contents.data, contents.len);
}

// Data: the octets of each OCTET STRING of the content.
int BERGetToStream(ASN_DECODE_RECORD *record, void *v) {
  // 0x04 is a primitive OCTET STRING. A constructed one (0x24) nested inside the content is
  // refused, as its contents would be further encodings and not octets.
  if (record->identifier != 0x04) return TK_BAD_ENCODING;
  return Arrived(St(v), record->contents);
}

// Other inner types: the contents of the inner element.
int BERGetToStreamInner(ASN_DECODE_RECORD *record, void *v) {
  return Arrived(St(v), record->contents);
}

// Encrypted content: one primitive [0], or OCTET STRINGs inside a
// constructed one.
int BERGetToStreamEnvContent(ASN_DECODE_RECORD *record, void *v) {
  // 0x80 is the primitive form of the [0] tag, holding the ciphertext directly; 0x04 is one
  // segment of the constructed form.
  if (record->identifier != 0x04 && record->identifier != 0x80) return TK_BAD_ENCODING;
  return Arrived(St(v), record->contents);
}

// A certificate or an attribute certificate; other choices are skipped.
int BERGetCert(ASN_DECODE_RECORD *record, void *v) {
  RECEIVE_STATE *st = St(v);
  // Attribute certificates are added from the contents inside their tag, while other entries are
  // passed with their own tag and length. A failure goes to WarningIgnoreError, whose result
  // decides whether decoding goes on.
  const bool ac =
      record->identifier == PKCS7_V1_AC_TAG || record->identifier == PKCS7_V2_AC_TAG;
  if (int s = ac ? AddMessageACCertContents(st->m, &record->contents, st->errorCtx)
                 : AddMessageCertBER(st->m, &record->element, st->errorCtx))
    return WarningIgnoreError("decoding certificate", s, st->errorCtx);
  return 0;
}

int BERGetCRL(ASN_DECODE_RECORD *record, void *v) {
  RECEIVE_STATE *st = St(v);
  if (int s = AddMessageCRL_BER(st->m, &record->element, st->errorCtx))
    return WarningIgnoreError("decoding CRL", s, st->errorCtx);
  return 0;
}

// The limit is set to the first byte of this SignerInfo. Content written meanwhile may fill the
// space before it, and what does not fit waits in the pending buffer.
int BERGetSignerInfoEntry(ASN_DECODE_RECORD *record, void *v) {
  // Its bytes are in use while it is checked (a digest-form message writes
  // its signed digest meanwhile).
  AllowInPlaceUpTo(St(v), record->element.data);
  return BERGetSignerInfo(St(v), &record->element);
}

// Elements are selected by filling their slots: the outer and the inner
// type omit those that do not belong.
const ASN_TEMPLATE CONTENT_INFO_DECODE_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "ContentInfo"},
    {ASN_TAG_OID, BERGetContentType, nullptr, kType, "contentType"},
    {ASN_EXPLICIT(0), nullptr, nullptr, 0, "content"},
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "body"},
    {ASN_TAG_INTEGER, BERGetAndCheckVersion, nullptr, kVersion, "version"},
    {ASN_TAG_SET | ASN_OF, nullptr, nullptr, kRecipientsOf, "recipientInfos"},
    {ASN_ANY | ASN_OPTIONAL, BERGetRecipientInfoEntry, nullptr, kRecipient, "RecipientInfo"},
    {ASN_TAG_SET | ASN_OF, nullptr, nullptr, kDigestsOf, "digestAlgorithms"},
    {ASN_ANY | ASN_OPTIONAL, BERGetDigestAlgorithm, nullptr, kDigest, "AlgorithmIdentifier"},
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "contentInfo"},
    {ASN_TAG_OID, BERConstrainContentType, nullptr, kInnerType, "contentType"},
    {ASN_ANY, BERGetDEKAlgorithmEntry, nullptr, kDekAlgorithm, "contentEncryptionAlgorithm"},
    {ASN_IMPLICIT_LIST(0) | ASN_OPTIONAL, nullptr, nullptr, kSignedContent, "content"},
    {ASN_TAG_OCTET_STRING | ASN_CONSTRUCTED | ASN_OF | ASN_OPTIONAL | ASN_STREAMABLE,
     nullptr, nullptr, kOctetsOf, "data"},
    {ASN_ANY | ASN_OPTIONAL | ASN_STREAMABLE, BERGetToStream, nullptr, kOctetPiece, nullptr},
    {ASN_ANY | ASN_OPTIONAL | ASN_STREAMABLE, BERGetToStreamInner, nullptr, kInnerPiece,
     "inner content"},
    {ASN_END, nullptr, nullptr, 0, nullptr},
    {ASN_IMPLICIT_OF(0) | ASN_OPTIONAL | ASN_STREAMABLE, nullptr, nullptr, kEncryptedOf,
     "encryptedContent"},
    {ASN_ANY | ASN_OPTIONAL | ASN_STREAMABLE, BERGetToStreamEnvContent, nullptr, kEncryptedPiece,
     nullptr},
    {ASN_END, nullptr, nullptr, 0, nullptr},
    {ASN_IMPLICIT_OF(0) | ASN_OPTIONAL, nullptr, nullptr, kCertsOf, "certificates"},
    {ASN_ANY | ASN_OPTIONAL, BERGetCert, nullptr, kCert, nullptr},
    {ASN_IMPLICIT_OF(1) | ASN_OPTIONAL, nullptr, nullptr, kCRLsOf, "crls"},
    {ASN_ANY | ASN_OPTIONAL, BERGetCRL, nullptr, kCRL, nullptr},
    {ASN_TAG_SET | ASN_OF, nullptr, nullptr, kSignersOf, "signerInfos"},
    {ASN_ANY | ASN_OPTIONAL, BERGetSignerInfoEntry, nullptr, kSigner, "SignerInfo"},
    {ASN_END, nullptr, nullptr, 0, nullptr},
    {ASN_END, nullptr, nullptr, 0, nullptr},
};

// The entry of the content's own SEQUENCE, at depth 2 of a ContentInfo.
constexpr unsigned kBodyEntry = 3;
// Both constants follow the table's layout: ContentInfo is entry 0, contentType 1, content 2 and
// body 3, and the body lies inside the outer SEQUENCE and the [0] wrapper. Adding or removing an
// entry ahead of the body means changing them too.
constexpr int kBodyDepth = 2;

// Being first in its table, this check stops a sequence of another type before any certificate in
// it is added.
int BERCheckNetscapeType(ASN_DECODE_RECORD *record, void *) {
  const ITEM &oid = record->contents;
  return SameBytes(oid, {NETSCAPE_CERT_SEQ, sizeof NETSCAPE_CERT_SEQ}) ? 0 : TK_NOT_SIGNED_DATA;
}

// SEQUENCE { OID 2.16.840.1.113730.2.5, [0] EXPLICIT SEQUENCE OF Certificate }
const ASN_TEMPLATE NS_CONTENT_INFO_DECODE_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, "NetscapeCertSequence"},
    {ASN_TAG_OID, BERCheckNetscapeType, nullptr, 1, "contentType"},
    {ASN_EXPLICIT(0), nullptr, nullptr, 0, "content"},
    {ASN_TAG_SEQUENCE | ASN_OF, nullptr, nullptr, 0, "certificates"},
    {ASN_ANY | ASN_OPTIONAL, BERGetCert, nullptr, 2, nullptr},
    {ASN_END, nullptr, nullptr, 0, nullptr},
};

// Gives failures of the cipher calls one route into the toolkit's error codes, with the context
// text naming the step that failed.
int ContentFailure(const char *context, int kit, RECEIVE_STATE *st) {
  return PromoteBSAFE2Error(context, kit, TK_BAD_ARGUMENT, st->errorCtx);
}

// The working buffer grows with the pieces, up to RECEIVE_WORK_BUFFER; what
// it held is wiped when it goes.
int GrowWork(RECEIVE_STATE *st, unsigned int need) {
  // The cap means the buffer can end up smaller than asked for, so callers hand st->workSize to
  // the cipher and not the size they requested.
  if (need > RECEIVE_WORK_BUFFER) need = RECEIVE_WORK_BUFFER;
  if (st->work && st->workSize >= need) return 0;
  // The new block is allocated before the old one is released, so running out of memory leaves the
  // state as it was. Old contents are not carried over; callers must have finished with earlier
  // output before growing.
  auto *grown = static_cast<unsigned char *>(T_malloc(need));
  if (!grown) return TK_NO_MEMORY;
  T_SafeFree(st->work, st->workTouched);
  st->work = grown;
  st->workSize = need;
  st->workTouched = 0;
  return 0;
}

// Keeps the high-water mark of bytes written to the work buffer, which is how much gets wiped on
// release. Outputs of 100 and then 40 bytes leave it at 100, as the tail of the first is still
// there.
void Touched(RECEIVE_STATE *st, unsigned int len) {
  if (len > st->workTouched) st->workTouched = len;
}

int Process(RECEIVE_STATE *st, const unsigned char *data, unsigned int len) {
  // Empty pieces never reach the writer, so a message with empty content leaves an in-place
  // reception with no start position.
  if (!len) return 0;
  // Digesting must come before writing: in an in-place reception the write can move bytes down
  // over the very region that data points to. For encrypted content the bytes here are already
  // decrypted, so the digest covers the plaintext.
  if (st->m->digestAlgorithm) {
    if (int s = DigestUpdate(st->m->digestAlgorithm, data, len, st->errorCtx)) return s;
  }
  if (st->contentOut && st->contentOut->Write(data, len, st->contentOut->handle))
    return TK_CONTENT_STREAM;
  return 0;
}

// Releases what a receive call holds, on every path.
struct Receive {
  // The state points at this object's own message and slot array, so a Receive must stay where it
  // was built and must not be copied.
  PKCS7Message m;
  RECEIVE_STATE st;
  void *slots[kSlotCount] = {};
  Receive() {
    PKCS7MessageConstructor(&m);
    st = RECEIVE_STATE{};
    st.m = &m;
    st.slots = slots;
    // -1 stands for no match yet, since 0 is a valid index.
    st.recipientIndex = -1;
    st.signerYouIndex = -1;
    // Slots of elements with handlers carry the state, which is what the handlers get back as
    // their void pointer. The container slots are null, meaning neither a handler argument nor an
    // omission.
    for (int i = 1; i < kSlotCount; ++i) slots[i] = &st;
    slots[kRecipientsOf] = slots[kDigestsOf] = slots[kSignedContent] = slots[kOctetsOf] =
        slots[kEncryptedOf] = slots[kCertsOf] = slots[kCRLsOf] = slots[kSignersOf] = nullptr;
  }
  ~Receive() {
    // Both the work buffer and the key block may hold secret bytes, so they are wiped as well as
    // released.
    T_SafeFree(st.work, st.workTouched);
    T_Clear(st.keyBlock, sizeof st.keyBlock);
    // Detaching the attributes first keeps the message destructor from destroying an object that
    // belongs to the caller, or from destroying ownAttributes a second time.
    m.authenticatedAttributes = nullptr;  // the caller's, or ownAttributes
    DestroyAttributesObject(&st.ownAttributes);
    PKCS7MessageDestructor(&m);
  }
};

// What follows the decoding: the detached content, the cipher's last block,
// the certificates of a certificates-only message.
int AfterDecoding(RECEIVE_STATE *st) {
  PKCS7Message *m = st->m;
  int s = 0;
  // The detached flag is tested after decoding, when it is known that no content piece turned up.
  // contentDone guards against reading the detached stream once the content has already been
  // finished.
  if (m->detached && st->detachedIn && !st->contentDone) {
    if ((s = GetDetachedToStream(st))) return s;
  }
  // Harmless after the detached read, which finishes the content itself: the second call sees
  // contentDone and returns 0.
  if ((s = FinishReceivedContent(st))) return s;
  // With no signers, the collected certificates and CRLs are the whole result, and trustedReceive
  // chooses which routine takes them. The digest object is then dropped, so Found has no digest
  // number to look up.
  if (m->outerType == PKCS_SIGNED_DATA && !st->signerCount) {
    // Certificates only.
    if ((s = st->trustedReceive ? ReceiveMessageAllCerts(st) : ReceiveMessageCertsAndCRLsPatch(st)))
      return s;
    DestroyDigestObject(&m->digestAlgorithm);
  }
  return 0;
}

// A read failure on the message stream is given the same code as a missing message stream, which
// keeps it apart from TK_CONTENT_STREAM, used for the content streams.
int ReceiveContentInfo(RECEIVE_STATE *st, IO_CTX *in) {
  int s = T_BERDecodeFromStream(CONTENT_INFO_DECODE_TEMPLATE, st->slots, in, RECEIVE_WINDOW);
  if (s == TK_IO_FAILURE) return TK_OUTPUT_STREAM;
  return s ? s : AfterDecoding(st);
}

// A message or a content's contents in memory, read where they lie.
int ReceiveInMemory(RECEIVE_STATE *st, const ITEM &message, int contentType) {
  int s = 0;
  // Type 0 means a full ContentInfo that names its own type. Otherwise the bytes begin at the
  // body, so the caller's type is selected here in place of the contentType handler, and decoding
  // enters the table at the body entry.
  if (!contentType) {
    s = T_BERDecodeFromMemory(CONTENT_INFO_DECODE_TEMPLATE, st->slots, &message, RECEIVE_WINDOW);
  } else if (!(s = SelectOuterType(st, contentType))) {
    s = T_BERDecodeContentsFromMemory(&CONTENT_INFO_DECODE_TEMPLATE[kBodyEntry], st->slots,
                                      &message, kBodyDepth, RECEIVE_WINDOW);
  }
  return s ? s : AfterDecoding(st);
}

// A reception's state from its record.
void SetUp(Receive *rc, const PKCS7_RECEIVE *r) {
  PKCS7Message *m = &rc->m;
  RECEIVE_STATE *st = &rc->st;
  // A hardware context takes precedence: when both are given, the software key set is ignored.
  if (r->hw) {
    m->hw = r->hw;
  } else {
    m->meSet = r->me;
  }
  m->peerYouSet = r->you;
  m->authenticatedAttributes = r->authenticated;
  m->unauthenticatedAttributes = r->unauthenticated;
  m->outerType = 0;
  m->version = 0;
  st->coSet = r->co;
  st->ctx = r->store;
  st->errorCtx = r->errorCtx;
  st->surrender = r->surrender;
  UINT4 skip = 0;
  // The setting is taken only when the lookup succeeds; if it fails, or there is no you set, the
  // state keeps its default.
  if (r->you && !GetYouSkipReceiveCertsCRLs(&skip, r->you)) st->skipReceiveCerts = skip ? 1 : 0;
  if (r->storeUnchecked) st->trustedReceive = 1;
}

int Finished(int s, const RECEIVE_STATE *st, const PKCS7_RECEIVE *r, PKCS7_RECEIVED *got);

// What the message was found to be, once it has been read.
int Found(PKCS7_RECEIVED *got, const RECEIVE_STATE *st, const PKCS7_RECEIVE *r) {
  const PKCS7Message *m = st->m;
  // Set before the signer requirement is tested, so a message that was read but refused for its
  // signer still reports what it was.
  got->read = 1;
  got->outerType = m->outerType;
  got->innerType = m->innerType;
  got->version = m->version;
  got->detached = m->detached;
  got->digestForm = m->digestForm;
  got->certsOnly = m->outerType == PKCS_SIGNED_DATA && !st->signerCount;
  // The lookup status is stored separately and does not fail the reception. The caller can then
  // decide whether a missing number matters.
  if (r->askDigestNumber && m->digestAlgorithm)
    got->digestStatus = GetDigestAlgorithmType(&got->digestNumber, m->digestAlgorithm, r->errorCtx);
  if (Enveloped(m->outerType)) {
    got->recipientIndex = st->recipientIndex;
    if (r->askDekType) {
      UINT4 word = 0;
      got->dekStatus = GetDEKAlgorithmType(&word, m->dekAlgorithm, r->errorCtx);
      got->dekType = static_cast<int>(word);
    }
  }
  // All three must hold: a type that carries signatures, signerVerified equal to 1, and not the
  // digest form. Messages with no signers are subject to the same test.
  if (r->requireSigner && (!Signed(m->outerType) || st->signerVerified != 1 || m->digestForm))
    return PromoteError("requiring a verified signer", 0, TK_SIGNATURE_NOT_VERIFIED, r->errorCtx);
  return 0;
}

// The positional outputs of a reception; each may be null but innerType.
struct Outputs {
  int *recipientIndex, *version, *flags, *dekType, *digestNumber, *innerType;
};

// The outputs of a message read, as the engine's record has them; a failed
// type lookup answers before what comes after it is set.
int HandOut(int status, const PKCS7_RECEIVED &got, const Outputs &o) {
  // When nothing was read, the caller's variables are left untouched and the reception's error is
  // returned as it is.
  if (!got.read) return status;
  *o.innerType = got.innerType;
  if (o.version) *o.version = got.version;
  if (o.flags) *o.flags = ReceivedFlags(&got);
  if (o.digestNumber) {
    *o.digestNumber = 0;
    if (got.digestStatus) return got.digestStatus;
    *o.digestNumber = got.digestNumber;
  }
  // For a signedData message recipientIndex and dekType are not written, so the caller's earlier
  // values remain.
  if (Enveloped(got.outerType)) {
    if (o.recipientIndex) *o.recipientIndex = got.recipientIndex;
    if (o.dekType) {
      if (got.dekStatus) return got.dekStatus;
      *o.dekType = got.dekType;
    }
  }
  return status;
}

int ReceivePositional(PKCS7_RECEIVE *r, const Outputs &o, IO_CTX *in, IO_CTX *detachedIn,
                      IO_CTX *contentOut) {
  // The type lookups are requested just for outputs the caller supplied, so a failing lookup
  // nobody asked for cannot turn into the call's result.
  if (!o.innerType) return TK_NULL_ARGUMENT;
  r->askDigestNumber = o.digestNumber != nullptr;
  r->askDekType = o.dekType != nullptr;
  PKCS7_RECEIVED got;
  // HandOut takes got by reference, and the reception, being an argument, finishes before
  // HandOut's body starts. It therefore sees the filled record.
  return HandOut(ReceivePKCSMessageStreams(r, in, detachedIn, contentOut, &got), got, o);
}

}  // namespace

int ReceivedFlags(const PKCS7_RECEIVED *got) {
  // One value per kind: the certificates-only and digest forms stand alone.
  if (got->certsOnly) return RECV_CERTS_ONLY;
  // These early returns drop the detached bit even when got->detached is set. For the other kinds
  // it is added: a signedData message without content gives RECV_SIGNED | RECV_DETACHED.
  if (got->digestForm) return RECV_DIGEST_FORM;
  int result = got->outerType == PKCS_ENVELOPED_DATA ? RECV_ENVELOPED
               : got->outerType == PKCS_SIGNED_DATA  ? RECV_SIGNED
                                                     : RECV_SIGNED_AND_ENVELOPED;
  if (got->detached) result |= RECV_DETACHED;
  return result;
}

// The record is reset before the input stream is checked, so a refused call cannot leave results
// of an earlier message in it. Finished runs while rc still exists, and rc's destructor then
// releases everything.
int ReceivePKCSMessageStreams(const PKCS7_RECEIVE *r, IO_CTX *in, IO_CTX *detachedIn,
                              IO_CTX *contentOut, PKCS7_RECEIVED *got) {
  if (!r || !got) return TK_NULL_ARGUMENT;
  *got = PKCS7_RECEIVED{};
  if (!in || !in->Read) return TK_OUTPUT_STREAM;
  Receive rc;
  SetUp(&rc, r);
  RECEIVE_STATE *st = &rc.st;
  st->contentOut = contentOut;
  st->detachedIn = detachedIn;
  return Finished(ReceiveContentInfo(st, in), st, r, got);
}

// Write position of a reception whose output goes into the block that holds the message. Nothing
// past limit may be overwritten, because the decoder has yet to read it. The limit starts at room,
// so no byte can be written until a handler raises it, and at stays null until the first content
// byte arrives.
struct RECEIVE_IN_PLACE {
  unsigned char *room;
  const unsigned char *end;    // the message's end
  const unsigned char *limit;  // writes stop here: what lies beyond is still to be read
  unsigned char *start;        // the content's first byte, once there is one
  unsigned char *at;           // where the next byte goes
  // A signed digest (the digest form's content) that came while its place
  // was still to be read: written once the message has been read.
  unsigned char pending[PKCS7_MAX_DIGEST];
  // While this is not zero, further writes are appended here too, so that the content keeps its
  // order.
  unsigned int pendingLen;
};

// Called on every reception; with streams inPlace is null and it does nothing.
void AllowInPlaceUpTo(RECEIVE_STATE *st, const unsigned char *end) {
  if (st->inPlace) st->inPlace->limit = end;
}

namespace {

// Content bytes into the block: the first piece stays where it lies when it
// is a part of the message; the rest follows it, or starts at room.
int WriteInPlace(const unsigned char *bytes, unsigned int len, void *handle) {
  auto *p = static_cast<RECEIVE_IN_PLACE *>(handle);
  if (!p->at) {
    // Plain content starts as a part of the message, so its first piece needs no copying.
    // Decrypted content comes from the work buffer, outside the block, so it starts at room.
    const bool inMessage = bytes >= p->room && bytes < p->end;
    p->start = p->at = inMessage ? const_cast<unsigned char *>(bytes) : p->room;
  }
  // at is compared with limit before the subtraction, as a negative difference would become a huge
  // size_t and let the write through. Bytes that do not fit are held back, up to the size of
  // pending; beyond that the write fails.
  if (p->pendingLen || p->at > p->limit || len > static_cast<size_t>(p->limit - p->at)) {
    if (len > sizeof p->pending - p->pendingLen) return IO_FAILURE;
    T_memcpy(p->pending + p->pendingLen, bytes, len);
    p->pendingLen += len;
    return 0;
  }
  // Say the first piece is 5 bytes at offset 10: at equals bytes, nothing moves, and at becomes
  // 15. A second piece of 3 bytes at offset 17 is moved to 15 and at becomes 18, closing the gap
  // left by its header. Source and target can overlap, hence memmove.
  if (p->at != bytes) {
    // Bytes others hold (certificates read from a shared block) are never
    // written over; a message that would is refused.
    if (SharedBytesHeldWithin(p->at, len)) return IO_FAILURE;
    T_memmove(p->at, bytes, len);
  }
  p->at += len;
  return 0;
}

// What waited, now that nothing is left to read.
int WritePending(RECEIVE_IN_PLACE *p) {
  if (!p->pendingLen) return 0;
  p->limit = p->end;
  const unsigned int len = p->pendingLen;
  // The count must be cleared before writing again, since WriteInPlace would otherwise append the
  // bytes to pending once more. The local copy keeps the source separate from that buffer.
  p->pendingLen = 0;
  unsigned char bytes[sizeof p->pending];
  T_memcpy(bytes, p->pending, len);
  return WriteInPlace(bytes, len, p) ? TK_CONTENT_STREAM : 0;
}

int Finished(int s, const RECEIVE_STATE *st, const PKCS7_RECEIVE *r, PKCS7_RECEIVED *got) {
  // This code comes from deep inside the decoding and is turned into a plain encoding error before
  // callers see it. On any failure Found is skipped and got stays as it was reset.
  if (s == TK_BAD_PROTECTED_DATA)
    s = PromoteError("decrypting signature with DEK", s, TK_BAD_ENCODING, r->errorCtx);
  return s ? s : Found(got, st, r);
}

}  // namespace

int ReceivePKCSMessageInPlace(const PKCS7_RECEIVE *r, PKCS7_IN_PLACE *io, PKCS7_RECEIVED *got) {
  if (!r || !io || !got) return TK_NULL_ARGUMENT;
  *got = PKCS7_RECEIVED{};
  const ITEM message = io->message;
  // room may equal the start of the message or lie before it, but never after: output that began
  // beyond the message's start could overtake bytes still to be read. A null message is accepted
  // when its length is 0.
  if ((!message.data && message.len) || !io->room || (message.data && io->room > message.data))
    return TK_BAD_ARGUMENT;
  // The limit is the third value and starts at room, so writing is closed until content has been
  // read.
  RECEIVE_IN_PLACE place = {io->room, message.data + message.len, io->room, nullptr, nullptr,
                            {}, 0};
  IO_CTX out = {};
  out.Write = WriteInPlace;
  out.handle = &place;
  Receive rc;
  SetUp(&rc, r);
  RECEIVE_STATE *st = &rc.st;
  st->contentOut = &out;
  st->inPlace = &place;
  int s = ReceiveInMemory(st, message, io->contentType);
  // Must wait until decoding has succeeded, because the pending bytes may land on parts of the
  // message that were being read until then.
  if (!s) s = WritePending(&place);
  s = Finished(s, st, r, got);
  // With no content, start and at are both null, which gives room with length 0. On failure
  // io->content is not changed, though the block may already have been partly overwritten.
  if (!s) io->content = {place.start ? place.start : io->room,
                         static_cast<unsigned int>(place.at - place.start)};
  return s;
}

int ReceiveContentPiece(RECEIVE_STATE *st, const unsigned char *data, unsigned int len) {
  PKCS7Message *m = st->m;
  // No content encryption algorithm means plain content, which passes straight on. If there is one
  // but the cipher was never started, no recipient entry supplied a key and the content cannot be
  // read.
  if (!m->dekAlgorithm) return Process(st, data, len);
  if (!st->cipherStarted) return TK_NO_OWN_RECIPIENT;
  while (len) {
    // Large input is cut up so that the work buffer stays small: two and a half times
    // RECEIVE_PIECE takes three rounds. The buffer is made larger than the piece because an update
    // can also release bytes the cipher kept from the previous one.
    const unsigned int n = len < unsigned{RECEIVE_PIECE} ? len : unsigned{RECEIVE_PIECE};
    if (int s = GrowWork(st, n + 24)) return s;
    unsigned int outLen = 0;
    int kit = B_DecryptUpdate(m->dekAlgorithm, st->work, &outLen, st->workSize, data, n, nullptr,
                              st->surrender);
    if (kit) return ContentFailure("processing enhanced text stream", kit, st);
    Touched(st, outLen);
    if (int s = Process(st, st->work, outLen)) return s;
    data += n;
    len -= n;
  }
  return 0;
}

int FinishReceivedContent(RECEIVE_STATE *st) {
  // The flag is set before the work is done, so the cipher is finalised at most once even if this
  // attempt fails.
  if (st->contentDone) return 0;
  st->contentDone = 1;
  PKCS7Message *m = st->m;
  // There is nothing to finalise without a started cipher, nor when the content is detached and
  // its stream has not been read.
  if (!m->dekAlgorithm || !st->cipherStarted || (m->detached && !st->fromDetached)) return 0;
  if (int s = GrowWork(st, 64)) return s;
  unsigned int outLen = 0;
  int kit = B_DecryptFinal(m->dekAlgorithm, st->work, &outLen, st->workSize, nullptr,
                           st->surrender);
  if (kit) return ContentFailure("finalizing enhanced text stream", kit, st);
  Touched(st, outLen);
  return Process(st, st->work, outLen);
}

int GetDetachedToStream(RECEIVE_STATE *st) {
  IO_CTX *in = st->detachedIn;
  if (!in || !in->Read) return TK_CONTENT_STREAM;
  // Must be set before the loop ends, since FinishReceivedContent skips the cipher's last block
  // for detached content without it.
  st->fromDetached = 1;
  for (;;) {
    unsigned char piece[8192];
    unsigned int got = 0;
    int s = in->Read(piece, &got, sizeof piece, in->handle);
    // Either an end-of-data code or a successful read of zero bytes ends the content. A reader
    // that fills each request delivers 20000 bytes as 8192, 8192 and 3616, then the end.
    if (s == TK_END_OF_DATA || (!s && !got)) break;
    if (s) return TK_CONTENT_STREAM;
    s = ReceiveContentPiece(st, piece, got);
    // The stack buffer is cleared before the status is tested, so it is wiped on the failing path
    // as well.
    T_Clear(piece, got);
    if (s) return s;
  }
  return FinishReceivedContent(st);
}

int ReceivePKCSNSCertsSeq(YouSetObject you, IO_CTX *in, DbaseContext *ctx, ERROR_CTX *errorCtx,
                          A_SURRENDER_CTX *surrender) {
  if (!in || !in->Read) return TK_OUTPUT_STREAM;
  if (!you) return TK_NOT_YOU_SET;
  if (!ctx) return TK_STORE_CALLBACK;
  // Used here for its state and its cleanup; the decoder is given the three-entry slot array
  // below, which matches the slot numbers of the certificate sequence table.
  Receive r;
  RECEIVE_STATE *st = &r.st;
  r.m.peerYouSet = you;
  st->ctx = ctx;
  st->errorCtx = errorCtx;
  st->surrender = surrender;
  void *slots[3] = {nullptr, st, st};
  int s = T_BERDecodeFromStream(NS_CONTENT_INFO_DECODE_TEMPLATE, slots, in, RECEIVE_WINDOW);
  if (s == TK_IO_FAILURE) return TK_OUTPUT_STREAM;
  if (s == TK_BAD_PROTECTED_DATA)
    return PromoteError("decrypting signature with DEK", s, TK_BAD_ENCODING, errorCtx);
  if (s) return s;
  // The handlers have merely collected certificates in the message; this last step processes them,
  // so a sequence that fails to decode never gets that far.
  return ReceiveMessageCertsAndCRLs(st);
}

int ReceivePKCSMessageSWOrHW(IO_CTX *contentOut, int *recipientIndex, YouSetObject you,
                             CoSetObject co, int *version, int *flags, int *dekType,
                             int *digestNumber, int *innerType, AttributesObject authenticated,
                             AttributesObject unauthenticated, IO_CTX *in, IO_CTX *detachedIn,
                             MeSetObject me, const HW_CTX *hw, DbaseContext *ctx,
                             ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender) {
  // Fields not named here are zero, so requireSigner is off: an unverified signer is not refused
  // by Found on this path.
  PKCS7_RECEIVE r = {.you = you, .co = co, .me = me, .hw = hw, .store = ctx,
                     .authenticated = authenticated, .unauthenticated = unauthenticated,
                     .errorCtx = errorCtx, .surrender = surrender};
  return ReceivePositional(&r, {recipientIndex, version, flags, dekType, digestNumber, innerType},
                           in, detachedIn, contentOut);
}

int ReceivePKCSMessageWithInnerType(IO_CTX *contentOut, int *recipientIndex, YouSetObject you,
                                    CoSetObject co, int *version, int *flags, int *dekType,
                                    int *digestNumber, int *innerType,
                                    AttributesObject authenticated,
                                    AttributesObject unauthenticated, IO_CTX *in,
                                    IO_CTX *detachedIn, MeSetObject me, DbaseContext *ctx,
                                    ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender) {
  // The null hardware context makes SetUp use the me set.
  return ReceivePKCSMessageSWOrHW(contentOut, recipientIndex, you, co, version, flags, dekType,
                                  digestNumber, innerType, authenticated, unauthenticated, in,
                                  detachedIn, me, nullptr, ctx, errorCtx, surrender);
}

int ReceivePKCSMessage(IO_CTX *contentOut, int *recipientIndex, YouSetObject you, CoSetObject co,
                       int *version, int *flags, int *dekType, int *digestNumber,
                       AttributesObject authenticated, AttributesObject unauthenticated,
                       IO_CTX *in, IO_CTX *detachedIn, MeSetObject me, DbaseContext *ctx,
                       ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender) {
  // The inner type is not reported to this caller, but ReceivePositional refuses a null pointer
  // for it, so a local takes the value.
  int innerType = 0;
  return ReceivePKCSMessageWithInnerType(contentOut, recipientIndex, you, co, version, flags,
                                         dekType, digestNumber, &innerType, authenticated,
                                         unauthenticated, in, detachedIn, me, ctx, errorCtx,
                                         surrender);
}

int ReceivePKCSMessageHWWithInnerType(IO_CTX *contentOut, int *recipientIndex, YouSetObject you,
                                      CoSetObject co, int *version, int *flags, int *dekType,
                                      int *digestNumber, int *innerType,
                                      AttributesObject authenticated,
                                      AttributesObject unauthenticated, IO_CTX *in,
                                      IO_CTX *detachedIn, const HW_CTX *hw, DbaseContext *ctx,
                                      ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender) {
  // Passes no me set, leaving the hardware context as the source of the private key operations.
  return ReceivePKCSMessageSWOrHW(contentOut, recipientIndex, you, co, version, flags, dekType,
                                  digestNumber, innerType, authenticated, unauthenticated, in,
                                  detachedIn, nullptr, hw, ctx, errorCtx, surrender);
}

int ReceivePKCSMessageHW(IO_CTX *contentOut, int *recipientIndex, YouSetObject you,
                         CoSetObject co, int *version, int *flags, int *dekType,
                         int *digestNumber, AttributesObject authenticated,
                         AttributesObject unauthenticated, IO_CTX *in, IO_CTX *detachedIn,
                         const HW_CTX *hw, DbaseContext *ctx, ERROR_CTX *errorCtx,
                         A_SURRENDER_CTX *surrender) {
  int innerType = 0;
  return ReceivePKCSMessageHWWithInnerType(contentOut, recipientIndex, you, co, version, flags,
                                           dekType, digestNumber, &innerType, authenticated,
                                           unauthenticated, in, detachedIn, hw, ctx, errorCtx,
                                           surrender);
}

int ReceiveTrustedPKCSMessage(IO_CTX *contentOut, int *recipientIndex, YouSetObject you,
                              CoSetObject co, int *version, int *flags, int *dekType,
                              int *digestNumber, AttributesObject authenticated,
                              AttributesObject unauthenticated, IO_CTX *in, IO_CTX *detachedIn,
                              MeSetObject me, DbaseContext *ctx, ERROR_CTX *errorCtx,
                              A_SURRENDER_CTX *surrender) {
  int innerType = 0;
  // storeUnchecked becomes trustedReceive in SetUp, which among other things sends a
  // certificates-only message to ReceiveMessageAllCerts. The record is built here because the
  // shared software and hardware call has no parameter for it.
  PKCS7_RECEIVE r = {.you = you, .co = co, .me = me, .store = ctx,
                     .authenticated = authenticated, .unauthenticated = unauthenticated,
                     .storeUnchecked = 1, .errorCtx = errorCtx, .surrender = surrender};
  return ReceivePositional(&r, {recipientIndex, version, flags, dekType, digestNumber, &innerType},
                           in, detachedIn, contentOut);
}
