// The answer decoder. Order matters: the answer is received (signature and
// chain), its signer checked against the configured administrator
// certificate, its attributes read, its envelope opened and its body read
// and listed; only an answer that passed all of it renews the configured
// CA and administrator certificates, in the context, the store and the
// files.
#include "source/certrep.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "common/base64.h"
#include "common/tmem.h"
#include "platform/asn1/reader.h"
#include "source/answerattrs.h"
#include "source/answerlist.h"
#include "source/answersigner.h"
#include "source/certread.h"
#include "source/certrewrite.h"
#include "source/kqlog.h"
#include "source/names.h"
#include "source/signercycle.h"
#include "toolkit/messages/crsbody.h"
#include "toolkit/messages/pkcs7recv.h"
#include "toolkit/messages/pkcshead.h"
#include "toolkit/objects/sharedbytes.h"
#include "toolkit/sets/meyouaccess.h"

namespace {

constexpr const char *kRoutine = DECODE_CERTREP_ROUTINE;

// A reception that fails for another reason than a missing recipient or a
// bad encoding: the software build answers THKQ_E_CODING.
#if THKQ_SOFTWARE_KEY
constexpr int kReceiveFailure = THKQ_E_CODING;
#else
constexpr int kReceiveFailure = THKQ_E_ANSWER_SIGNER;
#endif

// A block no longer needed, released before the next stage makes its own:
// an answer's stages each hold a copy of about its size. A shared block
// goes with its last hold; what no reader holds is wiped now.
void Release(ITEM *item, SHARED_HOLD **shared) {
  if (*shared)
    ReleaseSharedHold(shared);
  else
    T_SafeFree(item->data, item->len);
  *item = {};
}

// Everything one decoding holds, released on every path.
struct Scratch {
  YouSetObject local = nullptr;
  AttributesObject authenticated = nullptr;
  AttributesObject unauthenticated = nullptr;
  // The decoded Base64. Each reception reads its message where it lies in
  // this block and writes its content over it: the content is never longer
  // than the bytes read before it.
  ITEM answer{};
  // A large answer's block is shared (sharedbytes.h): the certificates it
  // carries are held where they lie by the objects, the store and the chain
  // caches that keep them, not copied.
  SHARED_HOLD *answerShare = nullptr;
  ITEM content{};  // what the last reception gave: a view into answer
  ITEM regInfo{};  // a copy of the regInfo text, when the certOrCRL takes the answer's block
  char *transactionId = nullptr;
  char *nonce = nullptr;
  char *certOrCRL = nullptr;
  CertObject renewedCa = nullptr;  // copies: the set and the store may change
  CertObject renewedAdmin = nullptr;

  ~Scratch() {
    if (local) DestroyYouSet(&local);
    DestroyAttributesObject(&authenticated);
    DestroyAttributesObject(&unauthenticated);
    Release(&answer, &answerShare);
    T_SafeFree(regInfo.data, regInfo.len);
    for (char *text : {transactionId, nonce, certOrCRL}) T_free(reinterpret_cast<POINTER>(text));
    if (renewedCa) DestroyCertObject(&renewedCa);
    if (renewedAdmin) DestroyCertObject(&renewedAdmin);
  }
};

// Shares a large answer's block (its owner's hold in s->answerShare); a
// block that cannot be shared stays an ordinary one.
void ShareAnswer(Scratch *s) {
  ITEM block = s->answer;
  if (block.len >= SHARED_BYTES_MIN) ShareBlock(&s->answerShare, &block, 1);
}

// Whether the answer's block may be written over or handed on: not while
// certificates read from it are held by others. A block nobody else holds
// becomes an ordinary one again.
bool MayTakeAnswer(Scratch *s) {
  ITEM block{};
  return !s->answerShare || UnshareBlock(&block, &s->answerShare) == 0;
}

int Step(int status, const char *step, int code) {
  KQ_LOG_STEP(status, step, kRoutine);
  return code;
}

int AddRoot(YouSetObject set, const ITEM &subject, const CERT_FIELDS *fields) {
  ROOT_HANDLE key = nullptr;
  int status = AddYouRoot(&key, set, subject.data, subject.len, fields->subjectPublicKeyInfo.data,
                          fields->subjectPublicKeyInfo.len);
  return status ? Step(status, "AddYouRoot", THKQ_E_INTERNAL) : 0;
}

// An HTML error page or other text in place of the answer goes to the log
// stream, exactly as many bytes as it has.
void LogTextAnswer(const ITEM &answer) {
  if (!logFile || answer.len < 10) return;
  for (unsigned int i = 0; i < answer.len; ++i) {
    int c = answer.data[i];
    if (!isprint(c) && c != '\r' && c != '\n' && c != '\t') return;
  }
  KQ_LOG(TH_LOG_WARNING,
         "[Status: 0x%x] The following is the translated message of the encryptedText above:", 0);
  fwrite(answer.data, 1, answer.len, logFile);
  fputs("\n\n", logFile);
  fflush(logFile);
}

// Receives a message that lies in the answer's block, its content written
// there too (content replaced on success only): a ContentInfo, or with
// contentType the contents of a content of that type. `you` takes the
// signer; the RA key opens an envelope.
int Receive(THSignerContext *ctx, const ITEM &message, int contentType, YouSetObject you,
            bool needSigner, Scratch *s, int *innerType) {
  PKCS7_RECEIVE r = {.you = you, .store = &ctx->database, .errorCtx = &logCtx};
#if THKQ_SOFTWARE_KEY
  r.me = ctx->signerSet;
#else
  r.hw = &ctx->hwCtx;
#endif
  if (needSigner) {
    r.authenticated = s->authenticated;
    r.unauthenticated = s->unauthenticated;
    r.requireSigner = 1;
  }
  PKCS7_IN_PLACE io = {.room = s->answer.data, .message = message, .contentType = contentType};
  PKCS7_RECEIVED got;
  if (int status = ReceivePKCSMessageInPlace(&r, &io, &got)) return status;
  s->content = io.content;
  if (innerType) *innerType = got.innerType;
  return 0;
}

// A copy of a certificate, to outlive the set or list it came from.
int CopyCert(CertObject *copy, CertObject cert) {
  ITEM der{};
  int status = GetCertDER(&der, cert, &logCtx);
  if (status == 0) status = CreateCertObject(copy);
  if (status == 0) status = SetCertDER(*copy, &der, &logCtx);
  if (status != 0 && *copy) DestroyCertObject(copy);
  return status;
}

// The renewal of the CA certificate the signer's chain carries, copied into
// s->renewedCa; the claims passed over are logged.
int TakeCARenewal(THSignerContext *ctx, unsigned int signer, Scratch *s) {
  CertObject renewal = nullptr;
  int status = FindCARenewal(&renewal, ctx, s->local, signer);
  if (status == 0 && renewal) status = CopyCert(&s->renewedCa, renewal);
  return status ? Step(status, "GetYouCertDER", THKQ_E_ANSWER_SIGNER) : 0;
}

// Receives the answer and checks its signer; the renewals it carries are
// kept in s. A CA-renewal search that fails (out of memory) does not stop
// the decoding: its status goes to *searchStatus, and the answer is read
// and listed but renews nothing.
int ReceiveAnswer(THSignerContext *ctx, Scratch *s, int *innerType, int *searchStatus) {
  int status = Receive(ctx, s->answer, 0, s->local, true, s, innerType);
  if (status == TK_NOT_FOUND) return Step(status, "ReceivePKCSMessage", THKQ_E_NO_RECIPIENT);
  if (status == TK_BAD_ENCODING) {
    LogTextAnswer(s->answer);
    return Step(status, "ReceivePKCSMessage", THKQ_E_ANSWER_ENCODING);
  }
  if (status != 0) return Step(status, "ReceivePKCSMessage", kReceiveFailure);

  // The one verified signer is the set's only member.
  const unsigned int signer = 0;
  unsigned int members = 0;
  GetYouMemberCount(&members, s->local);
  if (members != 1) return Step(TK_SIGNATURE_NOT_VERIFIED, "GetYouCert", THKQ_E_ANSWER_SIGNER);
  CertObject signerCert = nullptr;
  status = GetYouCert(&signerCert, s->local, signer, 0);
  if (status != 0) return Step(status, "GetYouCert", THKQ_E_ANSWER_SIGNER);
  *searchStatus = TakeCARenewal(ctx, signer, s);
  // Only the renewal taken may vouch for an administrator renewal beside
  // the configured CA certificate.
  const CertObject issuers[] = {ctx->caCert, s->renewedCa};
  int kind = 0;
  if ((status = CheckAnswerSigner(&kind, signerCert, ctx, issuers, 2)) != 0) return status;
  if (kind == ANSWER_SIGNER_RENEWAL && (status = CopyCert(&s->renewedAdmin, signerCert)) != 0)
    return Step(status, "GetYouCertDER", THKQ_E_ANSWER_SIGNER);
  return 0;
}

// Opens the envelope inside the signed content, received from its contents
// as they lie (no ContentInfo made around them). Data that is a ContentInfo
// is received as a message; other data is the body itself.
int OpenContent(THSignerContext *ctx, Scratch *s, int innerType) {
  if (ctx->isPrivate) {
    if (int status = AddRoot(s->local, ctx->privRootSubject, ctx->privRootFields)) return status;
  }
  ITEM element{};
  int type = 0;
  const bool data = innerType == PKCS_DATA;
  if (data && GetContentAndTypeFromContentInfo(&element, &type, &s->content) != 0) return 0;
  const ITEM message = s->content;
  if (int status = Receive(ctx, message, data ? 0 : innerType, s->local, false, s, nullptr))
    return Step(status, "ReceivePKCSMessage", kReceiveFailure);
  return 0;
}

// The renewed certificate takes the place of *cert and *fields, in the
// store too; *der gets its bytes, a view into `renewed`, for the file.
int ReplaceInContext(CertObject renewed, CertObject *cert, CERT_FIELDS **fields,
                     THSignerContext *ctx, ITEM *der) {
  CertObject newCert = nullptr;
  CERT_FIELDS *newFields = nullptr;
  int status = GetCertDER(der, renewed, &logCtx);
  if (status == 0) status = ReadCertFields(der, &newCert, &newFields);
  if (status != 0) {
    KQ_LOG(TH_LOG_ERROR, "[Status: 0x%x] ReadCertFields failed to read senderCertDER",
           static_cast<unsigned>(status));
    return status;
  }
  if ((status = InsertCertEtc(newCert, 0, &ctx->database, &logCtx)) != 0) {
    DestroyCertObject(&newCert);
    T_free(reinterpret_cast<POINTER>(newFields));
    return Step(status, "InsertCertEtc", THKQ_E_INTERNAL);
  }
  DestroyCertObject(cert);
  T_free(reinterpret_cast<POINTER>(*fields));
  *cert = newCert;
  *fields = newFields;
  return 0;
}

// A new recipient set: the public root and the renewed administrator.
int RebuildRecipientSet(THSignerContext *ctx) {
  YouSetObject set = nullptr;
  int status = CreateNewYouSet(&set);
  if (status != 0) return Step(status, "CreateNewYouSet", THKQ_E_INTERNAL);
  if ((status = AddRoot(set, ctx->rootSubject, ctx->rootFields)) != 0) {
    DestroyYouSet(&set);
    return status;
  }
  unsigned int index = 0;
  if ((status = AddYouByCertObject(&index, set, ctx->adminCert, 0, &ctx->database, &logCtx,
                                   nullptr)) != 0) {
    DestroyYouSet(&set);
    return Step(status, "AddYouByCertObject", THKQ_E_INTERNAL);
  }
  if (ctx->recipientSet) DestroyYouSet(&ctx->recipientSet);
  ctx->recipientSet = set;
  ctx->adminIndex = static_cast<int>(index);
  return 0;
}

// The renewals of a checked answer: the context and store first, then the
// files (a file that cannot be replaced is logged; the answer stands).
int Renew(THSignerContext *ctx, Scratch *s) {
  // Each file gets the bytes its replacement was read from (checked there).
  std::vector<CERT_FILE_UPDATE> files;
  if (s->renewedCa) {
    files.push_back({ctx->caCertPath, {}});
    if (int status = ReplaceInContext(s->renewedCa, &ctx->caCert, &ctx->caFields, ctx,
                                      &files.back().der))
      return status;
  }
  if (s->renewedAdmin) {
    files.push_back({ctx->encCertPath, {}});
    if (int status = ReplaceInContext(s->renewedAdmin, &ctx->adminCert, &ctx->adminFields, ctx,
                                      &files.back().der))
      return status;
    if (int status = RebuildRecipientSet(ctx)) return status;
  }
  if (files.empty() || ReplaceCertFiles(files.data(), files.size()) != 0) return 0;
  if (s->renewedCa && logFile) {
    fprintf(logFile,
            "We have renewed your Key Quill CA cert.  Your old Key Quill CA cert is saved as "
            "%s.bak.\n",
            ctx->caCertPath);
    fflush(logFile);
  }
  if (s->renewedAdmin)
    KQ_LOG(TH_LOG_INFO, "We have renewed your Key Quill cert.  Your old Key Quill cert is saved "
                        "as KeyQuill.509.bak.");
  return 0;
}

int Hex(char **text, const ITEM &value) {
  int status = ExtractHasc(text, &value);
  if (status == THKQ_E_ANSWER_ATTRIBUTE)
    KQ_LOG(TH_LOG_ERROR, "[Status: 0x%x] invalid AttrVal in %s().", THKQ_E_ANSWER_ATTRIBUTE,
           kRoutine);
  else if (status != 0)
    KQ_LOG_STEP(status, "ExtractHasc", kRoutine);
  return status;
}

// The Base64 text of the body's certOrCRL into s->certOrCRL. When it is
// large and the regInfo text smaller, the text is written over the answer's
// block, which it takes (the regInfo text copied out of its way first):
// the answer's largest part is never held twice.
int CertOrCRLText(Scratch *s, const CRS_CERTREP &body, ITEM *regInfo) {
  const ITEM &der = body.certOrCRL;
  if (der.len < REGINFO_TAKES_BLOCK || der.len < regInfo->len || !MayTakeAnswer(s)) {
    if (Base64StringAlloc(&s->certOrCRL, der.data, der.len) != 0)
      return Step(THKQ_E_INTERNAL, "Base64Alloc", THKQ_E_INTERNAL);
    return 0;
  }
  if (regInfo->len) {
    s->regInfo.data = T_malloc(regInfo->len);
    if (!s->regInfo.data) {
      KQ_LOG_NO_MEMORY(regInfo->len);
      return THKQ_E_INTERNAL;
    }
    s->regInfo.len = regInfo->len;
    T_memcpy(s->regInfo.data, regInfo->data, regInfo->len);
    *regInfo = s->regInfo;
  }
  unsigned char *block = s->answer.data;
  const unsigned int size = s->answer.len;
  const auto at = static_cast<unsigned int>(der.data - block);
  s->answer = {};
  s->content = {};
  if (Base64StringOverBlock(&block, size, at, der.len) != 0)
    return Step(THKQ_E_INTERNAL, "Base64Alloc", THKQ_E_INTERNAL);
  s->certOrCRL = reinterpret_cast<char *>(block);
  return 0;
}

}  // namespace

int ReadCertRepBody(CRS_CERTREP *body, const ITEM &content,
                    int (*decode)(CRS_CERTREP *, const ITEM *)) {
  *body = {};
  if (content.len == 0) return 0;
  const int status = decode(body, &content);
  if (status == 0) return 0;
  *body = {};
  if (status == TK_NO_MEMORY) return Step(status, "GetCRSCertRep", THKQ_E_INTERNAL);
  asn1::Reader in(content.data, content.len), element;
  ASN_HEADER header{};
  if (asn1::ReadElement(&in, &element, &header, 0) != 0 || !in.empty()) {
    KQ_LOG_STEP(TK_BAD_ENCODING, "derRegInfo.SetDEREncoding", kRoutine);
    return THKQ_E_ANSWER_ATTRIBUTE;
  }
  asn1::Reader contents = asn1::ContentsOf(element, header);
  body->regInfo = {const_cast<unsigned char *>(contents.data()),
                   static_cast<unsigned int>(contents.size())};
  return 0;
}

int DecodeCertRep(THSignerContext *ctx, const char *answerText, THKQ_NAME **answer) {
  *answer = nullptr;
  Scratch s;
  int status = CreateNewYouSet(&s.local);
  if (status == 0) status = CreateAttributesObject(&s.authenticated);
  if (status == 0) status = CreateAttributesObject(&s.unauthenticated);
  if (status != 0) return Step(status, "CreateAttributesObject", THKQ_E_INTERNAL);
  status = UnBase64Alloc(&s.answer, answerText, static_cast<unsigned int>(strlen(answerText)));
  if (status != 0) return Step(status, "UnBase64Alloc", THKQ_E_INTERNAL);
  ShareAnswer(&s);
  if ((status = AddRoot(s.local, ctx->rootSubject, ctx->rootFields)) != 0) return status;

  int innerType = 0, searchStatus = 0;
  if ((status = ReceiveAnswer(ctx, &s, &innerType, &searchStatus)) != 0) return status;
  CERTREP_ATTRIBUTES attrs;
  if ((status = ReadCertRepAttributes(&attrs, s.authenticated, kRoutine)) != 0) return status;
  if ((status = Hex(&s.transactionId, attrs.transactionId)) != 0) return status;
  if ((status = Hex(&s.nonce, attrs.recipientNonce)) != 0) return status;
  if ((status = OpenContent(ctx, &s, innerType)) != 0) return status;

  CRS_CERTREP body{};
  status = ReadCertRepBody(&body, s.content);
  if (status == THKQ_E_INTERNAL) return status;
  ITEM regInfo = body.regInfo;
  if (status == 0 && body.certOrCRL.data && (status = CertOrCRLText(&s, body, &regInfo)) != 0)
    return status;
  // The list may take the answer's block for a large regInfo value.
  CERTREP_TEXTS texts{&attrs, s.transactionId, s.nonce, s.certOrCRL, regInfo,
                      s.answer.data && MayTakeAnswer(&s) ? &s.answer : nullptr};
  s.certOrCRL = nullptr;  // the list's now
  int listStatus = BuildCertRepList(answer, &texts);
  Release(&s.answer, &s.answerShare);
  s.content = {};
  if (status == 0) status = listStatus;
  if (status == 0) status = searchStatus;
  if (status != 0) return status;

  if ((status = Renew(ctx, &s)) != 0) THKQ_FreeName(answer);
  return status;
}

int THKQ_DecodeCertRep(const THKQ_NAME *request, THKQ_NAME **answer, void * /*reserved*/,
                       const char *configPath, THSignerContext *ctx) {
  // A caller without an answer pointer still has the answer checked and
  // its renewals stored; the list goes.
  THKQ_NAME *unwanted = nullptr;
  int status = RunSignerCycle(
      request, answer ? answer : &unwanted, configPath, ctx,
      [](THSignerContext *c, const THKQ_NAME *list, THKQ_NAME **out) {
        // The caller's text as it stands: it is as large as the answer.
        const char *text = FindValue(list, "encryptedText");
        if (!text) {
          KQ_LOG(TH_LOG_ERROR,
                 "[Status: 0x%x] cannot find name/value pair encryptedText from the pkcs7 "
                 "response",
                 THKQ_E_CODING);
          return THKQ_E_CODING;
        }
        int status = DecodeCertRep(c, text, out);
        if (status == 0) return 0;
        KQ_LOG(TH_LOG_ERROR, "[Status: 0x%x] Failed to decode the responze.[interal error: 0x%x].",
               THKQ_E_CODING, static_cast<unsigned>(status));
        return THKQ_E_CODING;
      },
      true);
  THKQ_FreeName(&unwanted);
  return status;
}
