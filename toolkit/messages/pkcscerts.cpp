// Certificates-only messages and the Netscape certificate sequence: the
// certificates' chains gathered through a you set, the message written by
// the preparation engine; reading through the reception engine.
#include "toolkit/messages/pkcscerts.h"

#include "common/tmem.h"
#include "toolkit/chains/chain.h"
#include "toolkit/messages/memioctx.h"
#include "toolkit/messages/pkcs7recv.h"
#include "toolkit/messages/prepstate.h"
#include "toolkit/objects/templateglue.h"
#include "toolkit/sets/meyouaccess.h"

namespace {

// A message without content, signers or digest algorithm.
struct CertsMessage {
  PKCS7Message m;
  // Holds a pointer to the m beside it, so the pair must stay at one address. That is why copying
  // is deleted below.
  PREPARE_STATE st;
  explicit CertsMessage(int outerType, ERROR_CTX *errorCtx) {
    // The status can be ignored: the constructor fails only on a null pointer.
    PKCS7MessageConstructor(&m);
    st = PREPARE_STATE{};
    st.m = &m;
    st.errorCtx = errorCtx;
    m.outerType = outerType;
    m.version = 1;
    m.innerType = PKCS_DATA;
    m.detached = 1;
  }
  // Frees the gathered lists on every return path of the functions that hold a CertsMessage,
  // including the early ones.
  ~CertsMessage() { PKCS7MessageDestructor(&m); }
  CertsMessage(const CertsMessage &) = delete;
  CertsMessage &operator=(const CertsMessage &) = delete;
};

// Adds the certificate alone, without issuers or CRLs. It is the fallback when no chain could be
// selected for it.
int CertDER(PKCS7Message *m, CertObject cert, ERROR_CTX *errorCtx) {
  ITEM der = {};
  if (int s = GetCertDER(&der, cert, errorCtx)) return s;
  return AddMessageUniqueCertDER(m, &der, errorCtx);
}

// The member's whole chain and its CRLs; the member leaves the set again.
int AddMemberChain(PKCS7Message *m, YouSetObject you, unsigned int index, ERROR_CTX *errorCtx) {
  YOU_OBJECT_BODY *body = nullptr;
  unsigned int count = 0;
  int s = GetYouSetYouStruct(&body, you, index);
  // The full chain count is passed as the included limit, so the member's own certsIncluded
  // setting does not shorten the chain here.
  if (!s) s = GetYouCertCount(&count, you, index);
  if (!s) s = AddMessageYouStructCertsAndCRLs(m, body, count, 1, errorCtx);
  // Also runs when a step above failed, so the you set serves only as a workplace for building the
  // chain. s keeps the outcome of those steps.
  DestroyYouSetMember(you, index);
  return s;
}

int AddMessageCertsAndCRLsByCert(PKCS7Message *m, CertObject cert, YouSetObject you,
                                 DbaseContext *ctx, ERROR_CTX *errorCtx,
                                 A_SURRENDER_CTX *surrender) {
  if (!cert) return TK_NOT_CERT_OBJECT;
  unsigned int index = 0;
  int s = AddYouByCertObjectAllowCerticomECC(&index, you, cert, 0, ctx, errorCtx, surrender);
  // A certificate without a selectable chain is not an outright failure. The status goes to
  // WarningIgnoreError: a nonzero answer ends the call, and 0 lets the certificate go in by
  // itself.
  if (s == TK_CERT_CHAIN) {
    if ((s = WarningIgnoreError("selecting issuer chain for certificate", s, errorCtx))) return s;
    return CertDER(m, cert, errorCtx);
  }
  if (s) return s;
  return AddMemberChain(m, you, index, errorCtx);
}

// Gathers the chains of all listed certificates into one message. Issuers shared by several of
// them are carried once, because each certificate is added through the unique form.
int AddMessageCertsAndCRLsByCertList(PKCS7Message *m, CertListObject list, YouSetObject you,
                                     DbaseContext *ctx, ERROR_CTX *errorCtx,
                                     A_SURRENDER_CTX *surrender) {
  unsigned int count = 0;
  // A null list, one whose count cannot be read and an empty one all give the same status.
  if (!list || GetCertListCount(&count, list) || !count) return TK_NOT_CERT_OBJECT;
  // Counts down from the last entry. The test comes before the decrement, so a count of 3 visits
  // 2, 1 and 0 and the unsigned index is not used after it wraps.
  for (unsigned int i = count; i-- > 0;) {
    CertObject cert = nullptr;
    UINT4 flags = 0;
    if (int s = GetCertListCert(&cert, &flags, list, i)) return s;
    unsigned int index = 0;
    int s = AddYouByCertObject(&index, you, cert, 0, ctx, errorCtx, surrender);
    // Unlike the single-certificate path, this falls back to the bare certificate without asking
    // WarningIgnoreError.
    if (s == TK_CERT_CHAIN) {
      s = CertDER(m, cert, errorCtx);
    } else if (!s) {
      s = AddMemberChain(m, you, index, errorCtx);
    }
    if (s) return s;
  }
  return 0;
}

// The DER of a signedData again with indefinite lengths around its body.
int WriteIndefinite(IO_CTX *out, const ITEM *der) {
  ITEM body = {}, contents = {}, wrapped = {};
  int code = 0;
  if (int s = GetContentAndTypeFromContentInfo(&body, &code, der)) return s;
  if (T_BERDecodeAny(&contents, 0x30, &body)) return TK_BAD_ENCODING;
  if (int s = PrepareIndefContentInfoFromContentAndTypeAlloc(&wrapped, code, &contents, nullptr))
    return s;
  // The status is kept until the wrapped block has been freed, so a failed write does not leak it.
  int s = out->Write(wrapped.data, wrapped.len, out->handle) ? TK_OUTPUT_STREAM : 0;
  T_free(wrapped.data);
  return s;
}

int PrepareCerts(IO_CTX *out, CertObject cert, YouSetObject you, DbaseContext *ctx,
                 ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender, bool indefinite) {
  // Tested before the chain is gathered, so an unusable output costs no work on the you set or the
  // store.
  if (!out || !out->Write) return TK_OUTPUT_STREAM;
  CertsMessage c(PKCS_SIGNED_DATA, errorCtx);
  if (int s = AddMessageCertsAndCRLsByCert(&c.m, cert, you, ctx, errorCtx, surrender)) return s;
  if (!indefinite) return PrepareContentInfo(&c.st, out);
  // The indefinite form is made from a finished definite one, so the message is first written to
  // memory. Nothing reaches out until that has succeeded.
  IO_CTX mem = {};
  if (int s = CreateMemIOContext(&mem, nullptr)) return s;
  int s = PrepareContentInfo(&c.st, &mem);
  if (!s) {
    auto *buffer = static_cast<MEM_IO_BUFFER *>(mem.handle);
    // Only a view of the memory stream's buffer, so WriteIndefinite must finish before the stream
    // is destroyed below.
    const ITEM der = {buffer->data, buffer->length};
    s = WriteIndefinite(out, &der);
  }
  DestroyMemIOContext(&mem, 1);
  return s;
}

// Both receive functions call this before they read anything. The first missing argument decides
// the status, in the order stream, you set, store.
int CheckReceivers(IO_CTX *in, YouSetObject you, DbaseContext *ctx) {
  if (!in || !in->Read) return TK_OUTPUT_STREAM;
  if (!you) return TK_NOT_YOU_SET;
  return ctx ? 0 : TK_STORE_CALLBACK;
}

}  // namespace

int PreparePKCSCertsMessage(IO_CTX *out, CertObject cert, YouSetObject you, DbaseContext *ctx,
                            ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender) {
  return PrepareCerts(out, cert, you, ctx, errorCtx, surrender, false);
}

int PrepareIndefiniteLenPKCSCertsMessage(IO_CTX *out, CertObject cert, YouSetObject you,
                                         DbaseContext *ctx, ERROR_CTX *errorCtx,
                                         A_SURRENDER_CTX *surrender) {
  return PrepareCerts(out, cert, you, ctx, errorCtx, surrender, true);
}

int PreparePKCSCertsListMessage(IO_CTX *out, CertListObject list, YouSetObject you,
                                DbaseContext *ctx, ERROR_CTX *errorCtx,
                                A_SURRENDER_CTX *surrender) {
  if (!out || !out->Write) return TK_OUTPUT_STREAM;
  CertsMessage c(PKCS_SIGNED_DATA, errorCtx);
  if (int s = AddMessageCertsAndCRLsByCertList(&c.m, list, you, ctx, errorCtx, surrender))
    return s;
  return PrepareContentInfo(&c.st, out);
}

int PreparePKCS_NSCertSeqMessage(IO_CTX *out, CertObject cert, YouSetObject you,
                                 DbaseContext *ctx, ERROR_CTX *errorCtx,
                                 A_SURRENDER_CTX *surrender) {
  if (!out || !out->Write) return TK_OUTPUT_STREAM;
  // Differs from PreparePKCSCertsMessage in the outer type and in the writer called at the end;
  // the certificates are gathered in the same way.
  CertsMessage c(PKCS_NETSCAPE_CERT_SEQUENCE, errorCtx);
  if (int s = AddMessageCertsAndCRLsByCert(&c.m, cert, you, ctx, errorCtx, surrender)) return s;
  return PrepareNSContentInfo(&c.st, out);
}

// Needs no you set or store, since a CRL is added by itself and no chain is built for it.
int PreparePKCS_CRLMessage(IO_CTX *out, int version, CRLObject crl, ERROR_CTX *errorCtx) {
  if (!out || !out->Write) return TK_OUTPUT_STREAM;
  // Only version 1 is accepted. The value is checked and not passed on, as CertsMessage sets the
  // version itself.
  if (version != 1) return TK_VERSION_MISMATCH;
  if (!crl) return TK_NOT_CRL_OBJECT;
  CertsMessage c(PKCS_SIGNED_DATA, errorCtx);
  ITEM der = {};
  if (int s = GetCRL_DER(&der, crl, errorCtx)) return s;
  if (int s = AddMessageUniqueCRL_DER(&c.m, &der, errorCtx)) return s;
  return PrepareContentInfo(&c.st, out);
}

int ReceivePKCSCertsAndCRLs(IO_CTX *in, YouSetObject you, DbaseContext *ctx, ERROR_CTX *errorCtx,
                            A_SURRENDER_CTX *surrender) {
  if (int s = CheckReceivers(in, you, ctx)) return s;
  // The fields not named are zero: there are no own identities, no verified signer is demanded,
  // and certificates are not stored unchecked.
  const PKCS7_RECEIVE r = {.you = you, .store = ctx, .errorCtx = errorCtx, .surrender = surrender};
  PKCS7_RECEIVED got;
  int s = ReceivePKCSMessageStreams(&r, in, nullptr, nullptr, &got);
  // Only a Netscape sequence is read again; anything else failed for good.
  if (s != TK_NETSCAPE_SEQUENCE) return s;
  // The first attempt has already consumed input, so the second reader must start again from the
  // beginning. Rewind is needed only here; a stream without it still works for messages that are
  // not a Netscape sequence.
  if (!in->Rewind || in->Rewind(in->handle)) return TK_OUTPUT_STREAM;
  return ReceivePKCSNSCertsSeq(you, in, ctx, errorCtx, surrender);
}

// Differs from ReceivePKCSCertsAndCRLs in two ways. storeUnchecked lets the certificates of a
// message without a verified signer be stored, and a Netscape sequence is not read again: its
// status goes straight back to the caller.
int ReceiveAllPKCSCerts(IO_CTX *in, YouSetObject you, DbaseContext *ctx, ERROR_CTX *errorCtx,
                        A_SURRENDER_CTX *surrender) {
  if (int s = CheckReceivers(in, you, ctx)) return s;
  const PKCS7_RECEIVE r = {.you = you, .store = ctx, .storeUnchecked = 1, .errorCtx = errorCtx,
                           .surrender = surrender};
  PKCS7_RECEIVED got;
  return ReceivePKCSMessageStreams(&r, in, nullptr, nullptr, &got);
}
