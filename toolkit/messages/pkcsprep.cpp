// PKCS#7 message preparation: checks and set-up of one prepare call, the
// signer info (software key or the hardware-signing block) and the
// recipient infos.
#include "common/tmem.h"
#include "toolkit/algorithms/sharedoids.h"
#include "toolkit/messages/prepstate.h"
#include "toolkit/objects/itemutil.h"
#include "toolkit/objects/owned.h"
#include "toolkit/objects/templateglue.h"
#include "toolkit/sets/meyouaccess.h"

namespace {

// A count that fails reads as zero, so the two MatchOrAdd functions treat it like an attribute
// that is not there.
unsigned int ValueCount(AttributesObject a, const unsigned char *oid, unsigned int oidLen,
                        ERROR_CTX *errorCtx) {
  unsigned int count = 0;
  if (GetAttributeValueCount(&count, a, oid, oidLen, errorCtx)) return 0;
  return count;
}

// The messageDigest attribute: a value present must equal the digest;
// none present gets it (when add is set). More than one value: 258.
int MatchOrAddMessageDigest(AttributesObject a, const unsigned char *digest, unsigned int len,
                            int add, ERROR_CTX *errorCtx) {
  // The stored value is a whole OCTET STRING element while the digest is bare bytes, so the header
  // has to come off before the comparison. A 20-byte digest is held as 04 14 followed by the 20
  // bytes, and only those 20 are compared. A value that does not decode as tag 0x04 is refused
  // with the same status as a wrong digest.
  const unsigned int n = ValueCount(a, AT_MESSAGE_DIGEST, sizeof AT_MESSAGE_DIGEST, errorCtx);
  if (n > 1) return TK_BAD_ATTRIBUTES;
  if (n == 1) {
    unsigned char *value = nullptr;
    unsigned int valueLen = 0;
    if (int s = GetAttributeValueDER(&value, &valueLen, a, AT_MESSAGE_DIGEST,
                                     sizeof AT_MESSAGE_DIGEST, 0, errorCtx)) {
      return s;
    }
    const ITEM element = {value, valueLen};
    ITEM octets = {};
    if (T_BERDecodeAny(&octets, 0x04, &element) || !SameBytes(octets, {digest, len})) {
      return TK_BAD_ATTRIBUTES;
    }
    return 0;
  }
  // With add clear, an absent attribute is accepted and the set is left as it was.
  if (!add) return 0;
  WipedBlock value;
  if (int s = T_BEREncodeAnyAlloc(&value.item, digest, len, 0x04)) return s;
  return AddAttributeValueBER(a, AT_MESSAGE_DIGEST, sizeof AT_MESSAGE_DIGEST, value.item.data,
                              value.item.len, errorCtx);
}

// The contentType attribute: at most one value; for the PKCS#7 types it
// must name the inner type; added when absent (and add is set).
int MatchOrAddContentType(AttributesObject a, int innerType, int add, ERROR_CTX *errorCtx) {
  // For an inner type outside the four known ones nothing is compared or added; only a second
  // value is refused.
  const unsigned int n = ValueCount(a, AT_CONTENT_TYPE, sizeof AT_CONTENT_TYPE, errorCtx);
  if (n > 1) return TK_BAD_ATTRIBUTES;
  const bool known = innerType == PKCS_DATA || innerType == PKCS_SIGNED_DATA ||
                     innerType == PKCS_ENVELOPED_DATA || innerType == PKCS_DIGESTED_DATA;
  if (n == 1) {
    int code = 0;
    if (known && (GetContentTypeAttribute(&code, a, errorCtx) || code != innerType))
      return TK_BAD_ATTRIBUTES;
    return 0;
  }
  return known && add ? SetContentTypeAttribute(a, innerType, errorCtx) : 0;
}

// A null object and a failed count both answer false, so callers can pass an optional attributes
// object without testing it first.
bool HasAttributes(AttributesObject a, ERROR_CTX *errorCtx) {
  unsigned int count = 0;
  return a && !GetAttributeTypeCount(&count, a, errorCtx) && count;
}

// The signer's common body, its private key (software) and certificate.
struct Signer {
  // The pointers are borrowed from the signer's set: Signer has no destructor and releases
  // nothing, so the set must outlive it. With hardware signing privateKey stays null, since the
  // key is reached through m->hw instead.
  YOU_OBJECT_BODY *you = nullptr;
  B_KEY_OBJ privateKey = nullptr;
  CertObject cert = nullptr;
};

// m->hw decides which set holds the signer: signerYouSet for hardware, meSet for software. A me
// entry embeds a you body, so both paths give Sign the same view of the key kind. An error from
// the certificate lookup ends the call before anything is signed.
int FindSigner(Signer *signer, PKCS7Message *m) {
  if (m->hw) {
    if (int s = GetYouSetYouStruct(&signer->you, m->signerYouSet, m->signerIndex)) return s;
    return GetYouCert(&signer->cert, m->signerYouSet, m->signerIndex, 0);
  }
  ME_OBJECT_BODY *me = nullptr;
  if (int s = GetMeSetMeStruct(&me, m->meSet, m->meIndex)) return s;
  signer->you = &me->you;
  signer->privateKey = me->privateKey;
  return GetMeCert(&signer->cert, m->meSet, m->meIndex, 0);
}

// The me flag must match the kind of set passed, because it selects which accessor reads it.
// Issuer and serial come back as pointers that the callers here use but do not free.
int IssuerSerial(ITEM *issuer, ITEM *serial, MemoryObject set, unsigned int index, int me,
                 ERROR_CTX *errorCtx) {
  NameObject name = nullptr;
  int s = me ? GetMeCertIssuerSerial(&name, &serial->data, &serial->len, set, index, 0, errorCtx)
             : GetYouCertIssuerSerial(&name, &serial->data, &serial->len, set, index, 0,
                                      errorCtx);
  if (s) return s;
  return GetNameDER(&issuer->data, &issuer->len, name, errorCtx);
}

// The signature value and the digestEncryptionAlgorithm. RSA signs the
// digest (a DigestInfo); DSA and ECDSA sign what was digested (toSign) in
// software, the digest through the hardware block.
int Sign(PKCS7_SENDER_INFO *info, PREPARE_STATE *st, const Signer &signer,
         const unsigned char *digest, unsigned int digestLen, const ITEM *toSign) {
  PKCS7Message *m = st->m;
  ERROR_CTX *errorCtx = st->errorCtx;
  const int keyType = signer.you->keyKind ? signer.you->keyKind->keyType : 0;
  if (keyType == KEY_TYPE_RSA_OAEP) return TK_OAEP_KEY_SIGNING;
  // The digest number is read back from the algorithm object, so the signature algorithm chosen
  // below follows the digest really in use. DSA goes with SHA-1 alone and EC with SHA-256, SHA-384
  // or SHA-1; another pairing ends with TK_UNKNOWN_DIGEST.
  int digestNumber = 0;
  if (int s = GetDigestAlgorithmType(&digestNumber, m->digestAlgorithm, errorCtx)) return s;
  AlgorithmOwner alg;
  if (B_CreateAlgorithmObject(&alg.h)) return TK_NO_MEMORY;
  B_INFO_TYPE ai = nullptr;
  B_DIGEST_SPECIFIER spec = {nullptr, nullptr};
  POINTER params = nullptr;
  if (keyType == KEY_TYPE_RSA) {
    ai = AI_PKCS_RSAPrivate;
  } else if (keyType == KEY_TYPE_DSA) {
    if (digestNumber != DIGEST_SHA1) return TK_UNKNOWN_DIGEST;
    ai = AI_PKIX_DSAWithSHA1;
  } else if (keyType == KEY_TYPE_EC) {
    if (digestNumber == DIGEST_SHA256) {
      ai = AI_EC_DSAWithDigestSHA256;
    } else if (digestNumber == DIGEST_SHA384) {
      ai = AI_EC_DSAWithDigestSHA384;
    } else if (digestNumber == DIGEST_SHA1) {
      // The SHA-1 case of EC uses the general algorithm info, which takes its digest from a
      // specifier. That is why spec is declared at function level: params points to it and must
      // still be valid when B_SetAlgorithmInfo runs below.
      ai = AI_EC_DSAWithDigest;
      spec.digestInfoType = AI_SHA1;
      params = reinterpret_cast<POINTER>(&spec);
    } else {
      return TK_UNKNOWN_DIGEST;
    }
  } else {
    return TK_OAEP_KEY_SIGNING;
  }
  ITEM id = {};
  // One status variable carries both calls: the identifier is looked up only if setting the info
  // succeeded, and either failure is promoted below. The object is set up for hardware signing
  // too, because the message needs the algorithm identifier whoever computes the signature.
  int kit = B_SetAlgorithmInfo(alg.h, ai, params);
  if (!kit) kit = GetAlgorithmInfoFromList(&id, alg.h, PRIVATE_ENCRYPTION_BER_AI_LIST);
  if (kit) return PromoteBSAFE2Error("setting private algorithm", kit, TK_BAD_ARGUMENT, errorCtx);
  // The identifier is copied into a block of its own because alg is released when this function
  // returns, while info lives on until the SignerInfo is encoded. ClearSenderInfo frees the block,
  // also when a later step here fails.
  info->algorithmId.data = static_cast<unsigned char *>(T_malloc(id.len));
  if (!info->algorithmId.data) return TK_NO_MEMORY;
  info->algorithmId.len = id.len;
  T_memcpy(info->algorithmId.data, id.data, id.len);

  if (m->hw) {
    // Both sides must agree on being RSA or not: an RSA certificate key with a non-RSA hardware
    // block, or the reverse, is refused before the hardware is called.
    if ((keyType == KEY_TYPE_RSA) != (m->hw->keyAlgorithm == HW_KEY_RSA)) return TK_NOT_SUPPORTED;
    return HWComputeMessageSignature(info->signature, &info->signatureLen,
                                     PKCS7_SIGNATURE_BUFFER, digest, digestLen,
                                     m->digestAlgorithm, m->keyName, m->hw, errorCtx);
  }
  if (keyType == KEY_TYPE_RSA) {
    return ComputeMessageSignature(alg.h, info->signature, &info->signatureLen,
                                   PKCS7_SIGNATURE_BUFFER, digest, digestLen, m->digestAlgorithm,
                                   signer.privateKey, errorCtx, st->surrender);
  }
  // DSA and ECDSA software keys sign data, not a digest.
  if (!toSign) return TK_NOT_SUPPORTED;
  // toSign is set only when there are authenticated attributes. A software DSA or ECDSA key with
  // nothing but a content digest to sign, as in a signedAndEnvelopedData, has therefore already
  // returned TK_NOT_SUPPORTED.
  return ComputeASNSignatureWithRandomObject(alg.h, info->signature, &info->signatureLen,
                                             PKCS7_SIGNATURE_BUFFER, toSign, signer.privateKey,
                                             st->random, errorCtx, st->surrender);
}

}  // namespace

// Only algorithmId is owned by the structure; issuer and serial are borrowed and are merely
// dropped. The final reset leaves no pointer to the freed block behind.
void ClearSenderInfo(PKCS7_SENDER_INFO *info) {
  if (!info) return;
  T_SafeFree(info->algorithmId.data, info->algorithmId.len);
  T_Clear(info->signature, sizeof info->signature);
  *info = PKCS7_SENDER_INFO{};
}

// Fills info in three steps: find the signer, sign, then look up issuer and serial. signedDer may
// be null, which means that no attributes are signed. After a failure info can already hold an
// allocated algorithmId, so the caller must run ClearSenderInfo on every path, as the Owned
// wrapper in EncodeSignerInfoAlloc does.
int GetMessageSenderInfo(PKCS7_SENDER_INFO *info, PREPARE_STATE *st, const unsigned char *digest,
                         unsigned int digestLen, const ITEM *signedDer) {
  if (!info || !st || !st->m || !digest) return TK_NULL_ARGUMENT;
  PKCS7Message *m = st->m;
  ERROR_CTX *errorCtx = st->errorCtx;
  Signer signer;
  if (int s = FindSigner(&signer, m)) return s;
  if (int s = Sign(info, st, signer, digest, digestLen, signedDer))
    return PromoteError("encoding signer info", s, TK_BAD_ARGUMENT, errorCtx);
  // In a signedAndEnvelopedData the signature travels encrypted under the message's content key.
  // This relies on SetMessageDEKAlgorithm having initialized dekAlgorithm earlier in the prepare
  // call.
  if (m->outerType == PKCS_SIGNED_AND_ENVELOPED_DATA) {
    // The scratch buffer has 32 bytes more than the signature buffer because encryption with
    // padding can lengthen the data. The result must still fit the field in info, so its length is
    // checked before it is copied over the plain signature.
    WipedBytes<PKCS7_SIGNATURE_BUFFER + 32> encrypted;
    if (int s = T_EncryptUpdateFinal(m->dekAlgorithm, encrypted.bytes, &encrypted.len,
                                     sizeof encrypted.bytes, info->signature, info->signatureLen,
                                     st->random, errorCtx, st->surrender)) {
      return s;
    }
    if (encrypted.len > PKCS7_SIGNATURE_BUFFER) return TK_BUFFER_TOO_SMALL;
    T_memcpy(info->signature, encrypted.bytes, encrypted.len);
    info->signatureLen = encrypted.len;
  }
  return m->hw ? IssuerSerial(&info->issuer, &info->serial, m->signerYouSet, m->signerIndex, 0,
                              errorCtx)
               : IssuerSerial(&info->issuer, &info->serial, m->meSet, m->meIndex, 1, errorCtx);
}

// Reads the rest of the content through the digest without finishing it; EncodeSignerInfoAlloc
// does the DigestFinal. The contentDigested flag makes a second call do nothing, so content
// already consumed is not read or digested again. It is set only after the end is reached, not
// after an error.
int DrainContentForDigest(PREPARE_STATE *st) {
  if (st->contentDigested) return 0;
  for (;;) {
    unsigned char *piece = nullptr;
    unsigned int len = 0;
    int done = 0;
    if (int s = NextContentPiece(&st->source, &piece, &len, &done)) return s;
    if (done) break;
    if (int s = DigestUpdate(st->m->digestAlgorithm, piece, len, st->errorCtx)) return s;
    // The detached stream receives the same pieces that were digested, in the same order. Empty
    // pieces are not written, and a nonzero return from Write stops the message.
    if (st->detachedOut && len && st->detachedOut->Write(piece, len, st->detachedOut->handle))
      return TK_DETACHED_STREAM;
  }
  st->contentDigested = 1;
  return 0;
}

// Builds one SignerInfo: get the content digest, bind it into the authenticated attributes if
// there are any, sign, then encode all fields through the template. The order is fixed, since the
// messageDigest attribute needs the finished content digest and the signature needs the finished
// attributes.
int EncodeSignerInfoAlloc(ITEM *out, PREPARE_STATE *st) {
  PKCS7Message *m = st->m;
  ERROR_CTX *errorCtx = st->errorCtx;
  WipedBytes<PKCS7_MAX_DIGEST> digest;
  // In digest form the caller supplied the digest and PrepareMessage has already read it into st,
  // so no content is drained. Otherwise this is the point where the content digest becomes final.
  if (m->digestForm) {
    T_memcpy(digest.bytes, st->digest, st->digestLen);
    digest.len = st->digestLen;
  } else {
    if (int s = DrainContentForDigest(st)) return s;
    if (int s = DigestFinal(digest.bytes, &digest.len, m->digestAlgorithm, errorCtx)) return s;
  }
  AttributesObject attrs = m->authenticatedAttributes;
  WipedBlock attributesDer;
  ITEM toSign = {};
  // A plain signed message takes this path whenever the attributes object exists, because
  // messageDigest is added to it just below. In digest form the set may have stayed empty; then
  // there is nothing to encode and the supplied digest itself is signed.
  const bool withAttributes = attrs && m->outerType == PKCS_SIGNED_DATA &&
                              (!m->digestForm || HasAttributes(attrs, errorCtx));
  if (withAttributes) {
    if (!m->digestForm) {
      // The attribute can only be matched or added now, when the digest is known. In digest form
      // PrepareMessage did this earlier.
      if (int s = MatchOrAddMessageDigest(attrs, digest.bytes, digest.len, 1, errorCtx)) return s;
    }
    unsigned char *der = nullptr;
    unsigned int len = 0;
    if (int s = GetAttributesDER(&der, &len, attrs, errorCtx)) return s;
    const ITEM attributesSet = {der, len};
    if (T_BERIdentifier(&attributesSet) != 0x31) return TK_BAD_ATTRIBUTES;
    // Two versions of the same bytes are needed, so the DER is copied: toSign keeps pointing at
    // the original with its SET tag, and the copy is retagged for the message. Changing the
    // original in place would alter what gets signed.
    attributesDer.item.data = static_cast<unsigned char *>(T_malloc(len));
    if (!attributesDer.item.data) return TK_NO_MEMORY;
    attributesDer.item.len = len;
    T_memcpy(attributesDer.item.data, der, len);
    toSign = {der, len};
    // The signature covers the attributes' DER (a SET OF); the message
    // carries them under [0] IMPLICIT.
    if (int s = DigestUpdate(m->digestAlgorithm, der, len, errorCtx)) return s;
    // The digest object is used a second time, now over the attributes alone, and its result
    // replaces the content digest. The content stays bound to the signature through the
    // messageDigest attribute inside those attributes.
    if (int s = DigestFinal(digest.bytes, &digest.len, m->digestAlgorithm, errorCtx)) return s;
    // Only the first byte differs between the two forms: a set that starts 31 4B is sent as A0 4B,
    // with length and contents unchanged. The check for 0x31 above guarantees that the byte
    // replaced is the SET tag.
    attributesDer.item.data[0] = 0xA0;
  } else if (HasAttributes(attrs, errorCtx) && m->outerType == PKCS_SIGNED_AND_ENVELOPED_DATA) {
    return TK_BAD_ATTRIBUTES;
  }
  // The wrapper runs ClearSenderInfo on every exit below. It must stay alive until the encoding at
  // the end, because the signature and algorithm slots point into it.
  Owned<PKCS7_SENDER_INFO, ClearSenderInfo> sender;
  // The call goes through the message's operations table and not straight to the function of that
  // name in this file. The last argument is null when no attributes are signed.
  if (int s = m->operations->GetMessageSenderInfo(&sender.h, st, digest.bytes, digest.len,
                                                  toSign.data ? &toSign : nullptr)) {
    return s;
  }
  ITEM digestId = {};
  if (int kit = GetAlgorithmInfoFromList(&digestId, m->digestAlgorithm, DIGEST_BER_AI_LIST))
    return PromoteBSAFE2Error("encoding signer info", kit, TK_BAD_ARGUMENT, errorCtx);
  ITEM unauthenticated = {};
  WipedBlock unauthenticatedDer;
  if (HasAttributes(m->unauthenticatedAttributes, errorCtx)) {
    if (m->outerType == PKCS_SIGNED_AND_ENVELOPED_DATA) return TK_BAD_ATTRIBUTES;
    unsigned char *der = nullptr;
    unsigned int len = 0;
    if (int s = GetAttributesDER(&der, &len, m->unauthenticatedAttributes, errorCtx)) return s;
    unauthenticatedDer.item.data = static_cast<unsigned char *>(T_malloc(len));
    if (!unauthenticatedDer.item.data) return TK_NO_MEMORY;
    unauthenticatedDer.item.len = len;
    T_memcpy(unauthenticatedDer.item.data, der, len);
    // The same one-byte retagging as above, here from SET to [1] IMPLICIT, again on a copy so that
    // the caller's attributes object keeps its own encoding. These attributes are not covered by
    // the signature.
    unauthenticatedDer.item.data[0] = 0xA1;
    unauthenticated = unauthenticatedDer.item;
  }
  UINT2 version = SIGNER_INFO_VERSION;
  ITEM signature = {sender.h.signature, sender.h.signatureLen};
  // The positions must follow the slot numbers of SIGNER_INFO_TEMPLATE; index 0 is not used. Slots
  // 5 and 8 are empty ITEMs when there are no such attributes. Everything pointed to is local or
  // borrowed, so the encoding has to finish before this function returns.
  void *slots[9] = {nullptr,          &version,           &sender.h.issuer,
                    &sender.h.serial, &digestId,       &attributesDer.item,
                    &sender.h.algorithmId, &signature, &unauthenticated};
  return T_BEREncodeAlloc(out, SIGNER_INFO_TEMPLATE, slots);
}

// Encrypts the message's content key for one recipient and encodes the RecipientInfo. The me flag
// tells whether set is a me set or a you set, and both lead to a common you body holding the
// public key. A recipient without a key kind or public key, or whose key is not plain RSA, is
// refused.
int EncodeRecipientInfoAlloc(ITEM *out, PREPARE_STATE *st, MemoryObject set, unsigned int index,
                             int me) {
  ERROR_CTX *errorCtx = st->errorCtx;
  YOU_OBJECT_BODY *you = nullptr;
  if (me) {
    ME_OBJECT_BODY *body = nullptr;
    if (int s = GetMeSetMeStruct(&body, set, index)) return s;
    you = &body->you;
  } else if (int s = GetYouSetYouStruct(&you, set, index)) {
    return s;
  }
  if (!you->keyKind || !you->publicKey || you->keyKind->keyType != KEY_TYPE_RSA)
    return PromoteError("computing recipient info", TK_BAD_PUBLIC_KEY, TK_BAD_ARGUMENT, errorCtx);
  POINTER keyInfo = nullptr;
  // The content key must already have been generated by SetMessageDEKAlgorithm. KI_Item yields its
  // raw bytes through a pointer that belongs to the key object, so dek is not freed here.
  int kit = B_GetKeyInfo(&keyInfo, st->m->dekKey, KI_Item);
  if (kit) return PromoteBSAFE2Error("computing recipient info", kit, TK_BAD_ARGUMENT, errorCtx);
  const ITEM *dek = reinterpret_cast<const ITEM *>(keyInfo);
  AlgorithmOwner alg;
  if (B_CreateAlgorithmObject(&alg.h)) return TK_NO_MEMORY;
  ITEM algorithmId = {};
  kit = B_SetAlgorithmInfo(alg.h, you->keyKind->publicAI, nullptr);
  if (!kit) kit = GetAlgorithmInfoFromList(&algorithmId, alg.h, PUBLIC_ENCRYPTION_BER_AI_LIST);
  if (kit) return PromoteBSAFE2Error("computing recipient info", kit, TK_BAD_ARGUMENT, errorCtx);
  WipedBytes<PKCS7_RECIPIENT_KEY_BUFFER> encrypted;
  if (int s = T_EncryptData(alg.h, you->publicKey, encrypted.bytes, &encrypted.len,
                            PKCS7_RECIPIENT_KEY_BUFFER, dek->data, dek->len, st->random, errorCtx,
                            st->surrender)) {
    return PromoteError("computing recipient info", s, TK_BAD_ARGUMENT, errorCtx);
  }
  ITEM issuer = {}, serial = {};
  if (!me && you->trusted) {
    // A member added by a trusted public key has no certificate: its name
    // and trusted data stand for the issuer and serial.
    if (int s = GetNameDER(&issuer.data, &issuer.len, you->subjectName, errorCtx)) return s;
    serial = you->trustedData;
  } else if (int s = IssuerSerial(&issuer, &serial, set, index, me, errorCtx)) {
    return s;
  }
  UINT2 version = RECIPIENT_INFO_VERSION;
  ITEM key = {encrypted.bytes, encrypted.len};
  // Positions follow RECIPIENT_INFO_TEMPLATE. algorithmId was obtained from alg and key points
  // into the wiped buffer, so both owners have to stay in scope until the encoding is done.
  void *slots[6] = {nullptr, &version, &issuer, &serial, &algorithmId, &key};
  return T_BEREncodeAlloc(out, RECIPIENT_INFO_TEMPLATE, slots);
}

namespace {

// Releases what a prepare call holds, on every path.
struct Prepare {
  PKCS7Message m;
  PREPARE_STATE st;
  // st.m points at the m in the same object, so a Prepare must not be copied or moved: the copy's
  // state would still refer to the first message.
  Prepare() {
    PKCS7MessageConstructor(&m);
    st = PREPARE_STATE{};
    st.m = &m;
  }
  // PrepareMessage can return at any point, so each release depends on what was reached: the
  // source is closed only if it was opened. For the cipher buffer, cipherTouched is passed as the
  // length instead of the full allocation size. The message goes last because st refers to it.
  ~Prepare() {
    if (st.sourceOpen) CloseContentSource(&st.source);
    T_SafeFree(st.dekAlgorithmId.data, st.dekAlgorithmId.len);
    T_SafeFree(st.cipherOut, st.cipherTouched);
    T_Clear(st.digest, sizeof st.digest);
    PKCS7MessageDestructor(&m);
  }
};

// Signed, digest-form and certificates-only messages all share the signedData type.
// PREP_KIND_NONE, which DecodePrepareFlags stores for flags it does not recognize, ends here as
// TK_PREPARE_FLAGS.
int OuterType(int *outer, PKCS7_PREPARE_KIND kind) {
  switch (kind) {
    case PREP_KIND_ENVELOPED: *outer = PKCS_ENVELOPED_DATA; return 0;
    case PREP_KIND_SIGNED:
    case PREP_KIND_SIGNED_DIGEST:
    case PREP_KIND_CERTS_ONLY: *outer = PKCS_SIGNED_DATA; return 0;
    case PREP_KIND_SIGNED_AND_ENVELOPED: *outer = PKCS_SIGNED_AND_ENVELOPED_DATA; return 0;
    case PREP_KIND_NETSCAPE: *outer = PKCS_NETSCAPE_CERT_SEQUENCE; return 0;
    default: return TK_PREPARE_FLAGS;
  }
}

// Creates the content key and cipher, saves the cipher's algorithm identifier and starts
// encryption. It has to run before any recipient info, which needs dekKey, and before a signature
// is encrypted, which needs the started cipher. The objects and blocks are stored in the message
// and the state, so nothing is released here on failure.
int SetMessageDEKAlgorithm(PREPARE_STATE *st, UINT4 dekType, RandomObject random) {
  PKCS7Message *m = st->m;
  if (B_CreateAlgorithmObject(&m->dekAlgorithm) || B_CreateKeyObject(&m->dekKey))
    return TK_NO_MEMORY;
  if (int s = SetDEKAlgorithmAndKeyFromType(m->dekAlgorithm, m->dekKey, dekType, random,
                                            st->errorCtx, st->surrender)) {
    return s;
  }
  ITEM id = {};
  if (int kit = GetAlgorithmInfoFromList(&id, m->dekAlgorithm, DEK_BER_AI_LIST))
    return PromoteBSAFE2Error("getting DEK algorithm ID", kit, TK_BAD_ARGUMENT, st->errorCtx);
  st->dekAlgorithmId.data = static_cast<unsigned char *>(T_malloc(id.len));
  if (!st->dekAlgorithmId.data) return TK_NO_MEMORY;
  st->dekAlgorithmId.len = id.len;
  T_memcpy(st->dekAlgorithmId.data, id.data, id.len);
  int kit = B_EncryptInit(m->dekAlgorithm, m->dekKey, MORLA_CHOOSER, st->surrender);
  if (kit) return PromoteBSAFE2Error("initializing DEK algorithm", kit, TK_UNKNOWN_DEK_TYPE,
                                     st->errorCtx);
  // The output buffer is allocated here because only enveloping kinds call this function; for the
  // others cipherOut stays null.
  st->cipherOut = static_cast<unsigned char *>(T_malloc(PREPARE_CIPHER_OUT));
  return st->cipherOut ? 0 : TK_NO_MEMORY;
}

// The digest form's input: at most 64 bytes.
int ReadInputDigest(PREPARE_STATE *st) {
  for (;;) {
    unsigned char *piece = nullptr;
    unsigned int len = 0;
    int done = 0;
    if (int s = NextContentPiece(&st->source, &piece, &len, &done)) return s;
    if (done) return 0;
    // Comparing with the room left avoids adding two lengths that could overflow, and digestLen
    // never passes the limit, so the subtraction cannot wrap. With a limit of 64 and 40 bytes
    // held, a piece of 24 fits and one of 25 is refused.
    if (len > PKCS7_MAX_DIGEST - st->digestLen) return TK_CONTENT_STREAM;
    T_memcpy(st->digest + st->digestLen, piece, len);
    st->digestLen += len;
  }
}

// Chooses the name under which the hardware looks for the signing key and stores it in m->keyName,
// which Sign later passes to the hardware call.
int SetHardwareKeyName(PKCS7Message *m, ERROR_CTX *errorCtx) {
  CertObject cert = nullptr;
  if (int s = GetYouCert(&cert, m->signerYouSet, m->signerIndex, 0)) return s;
  if (CreateNameObject(&m->keyName)) return TK_NO_MEMORY;
  if (!m->hw->keyNamingFlag) {
    int s = GetKeyNameFromCert(m->keyName, cert, errorCtx);
    // Only TK_NOT_FOUND falls through to the subject name; success and every other error return at
    // once. A nonzero keyNamingFlag skips the certificate's own key name and goes straight to the
    // subject.
    if (s != TK_NOT_FOUND) return s;
  }
  CERT_INFO *info = nullptr;
  if (int s = GetCertInfo(&info, cert, errorCtx)) return s;
  return SetNameDER(m->keyName, &info->subject, errorCtx);
}

}  // namespace

void DecodePrepareFlags(PKCS7_PREPARE *p, int flags) {
  p->detached = (flags & PREP_DETACHED) ? 1 : 0;
  p->onePiece = (flags & PREP_ONE_PIECE) ? 1 : 0;
  p->rawContent = (flags & PREP_RAW_CONTENT) ? 1 : 0;
  p->indefinite = (flags & PREP_INDEFINITE) ? 1 : 0;
  // The four modifier bits are removed first, so they combine with every kind. What remains must
  // equal one case exactly: envelope with sign is the one pair accepted, and anything else gives
  // PREP_KIND_NONE, which is reported later by PrepareMessage.
  switch (flags & ~(PREP_DETACHED | PREP_ONE_PIECE | PREP_RAW_CONTENT | PREP_INDEFINITE)) {
    case PREP_ENVELOPE: p->kind = PREP_KIND_ENVELOPED; break;
    case PREP_SIGN: p->kind = PREP_KIND_SIGNED; break;
    case PREP_ENVELOPE | PREP_SIGN: p->kind = PREP_KIND_SIGNED_AND_ENVELOPED; break;
    case PREP_DIGEST_FORM: p->kind = PREP_KIND_SIGNED_DIGEST; break;
    case PREP_CERTS_ONLY: p->kind = PREP_KIND_CERTS_ONLY; break;
    case PREP_NETSCAPE: p->kind = PREP_KIND_NETSCAPE; break;
    default: p->kind = PREP_KIND_NONE; break;
  }
}

namespace {

// Where a prepare call's content comes from and where its message goes:
// streams, or memory and one DER block.
struct Ends {
  // A non-null der selects the memory form, which uses content and der; otherwise the streams are
  // used. The two public entry points fill one group each and leave the other null.
  IO_CTX *in = nullptr;
  IO_CTX *out = nullptr;
  IO_CTX *detachedOut = nullptr;
  const ITEM *content = nullptr;
  ITEM *der = nullptr;
};

// sourceOpen is set right after a successful open, so the destructor closes the source even if
// measuring fails, and does not close one that never opened.
int OpenContent(PREPARE_STATE *st, const Ends &e, int raw, int innerType) {
  if (!e.der) {
    if (!e.in) return TK_CONTENT_STREAM;
    if (int s = OpenContentSource(&st->source, e.in, raw, innerType)) return s;
    st->sourceOpen = 1;
    return 0;
  }
  if (!e.content) return TK_CONTENT_STREAM;
  if (int s = OpenContentSourceMemory(&st->source, e.content, raw, innerType)) return s;
  st->sourceOpen = 1;
  // A single DER block needs definite lengths, and these precede the content, so the total is
  // measured before anything is encoded. In the stream form contentTotal keeps its initial value.
  return MeasureContent(&st->source, &st->contentTotal);
}

// Common body of all prepare calls. It checks the request and fills the message, then opens the
// content, settles the attributes, sets up the cipher, collects certificates and creates the
// digest, and only then hands over to the routine that writes the message. Faulty requests are
// thus refused before any output, and prep releases everything on each return.
int PrepareMessage(const PKCS7_PREPARE *p, const Ends &e) {
  if (!p) return TK_NULL_ARGUMENT;
  Prepare prep;
  PKCS7Message *m = &prep.m;
  PREPARE_STATE *st = &prep.st;
  ERROR_CTX *errorCtx = p->errorCtx;
  st->detachedOut = e.detachedOut;
  st->derOutput = e.der ? 1 : 0;
  st->errorCtx = errorCtx;
  st->surrender = p->surrender;
  const int innerType = p->innerType;
  if ((p->onePiece || p->rawContent) && innerType != PKCS_DATA) return TK_NOT_SUPPORTED;
  m->onePiece = p->onePiece ? 1 : 0;
  m->rawContent = p->rawContent ? 1 : 0;
  m->indefinite = p->indefinite ? 1 : 0;
  m->detached = p->detached ? 1 : 0;
  const PKCS7_PREPARE_KIND kind = p->kind;
  if (int s = OuterType(&m->outerType, kind)) return s;
  const bool digestForm = kind == PREP_KIND_SIGNED_DIGEST;
  m->digestForm = digestForm ? 1 : 0;
  // A digest-form message has no content to carry, so it is detached whatever the caller asked
  // for.
  if (digestForm) m->detached = 1;
  m->innerType = innerType;
  m->version = p->version;
  const bool enveloping =
      kind == PREP_KIND_ENVELOPED || kind == PREP_KIND_SIGNED_AND_ENVELOPED;
  const bool signing = kind == PREP_KIND_SIGNED || kind == PREP_KIND_SIGNED_AND_ENVELOPED ||
                       kind == PREP_KIND_SIGNED_DIGEST;
  AttributesObject authenticated = p->authenticated;
  if (enveloping && (authenticated || p->unauthenticated)) return TK_BAD_ATTRIBUTES;

  if (p->hw) {
    m->hw = p->hw;
    m->signerYouSet = p->signerSet;
    m->signerIndex = p->signerIndex;
  } else {
    m->meSet = p->meSet;
    m->meIndex = p->meIndex;
  }
  m->peerYouSet = p->recipients;
  // A random object is optional at this point; the enveloping branch below insists on one, because
  // it has to generate a content key.
  if (p->random && GetRandomAlgorithmObject(&st->random, p->random)) return TK_BAD_ARGUMENT;

  // Certificates-only messages and Netscape sequences have no content, so their callers may leave
  // the input stream or content ITEM null.
  const bool needsContent = kind != PREP_KIND_CERTS_ONLY && kind != PREP_KIND_NETSCAPE;
  if (needsContent) {
    // Digest form reads its input raw regardless of the caller's flag, since that input is a
    // digest and not an encoded content.
    if (int s = OpenContent(st, e, m->rawContent || digestForm, innerType)) return s;
  }
  if (digestForm) {
    // The digest is read before the attributes are handled, because a messageDigest attribute from
    // the caller is compared with it just below.
    if (int s = ReadInputDigest(st)) return s;
  }
  // An envelope carries no attributes: a signedAndEnvelopedData's signature
  // covers the content digest alone, whatever its inner type.
  if (signing && !enveloping) {
    // The message gets its own copy, so attributes added here or in EncodeSignerInfoAlloc do not
    // appear in the caller's object.
    if (int s = CreateAttributesObject(&m->authenticatedAttributes)) return s;
    // What it holds is written into the message as it stands.
    MarkMemoryObjectPublic(m->authenticatedAttributes);
    if (int s = CopyAttributesObject(m->authenticatedAttributes, authenticated, errorCtx)) return s;
    AttributesObject a = m->authenticatedAttributes;
    if (digestForm) {
      // For plain data in digest form a missing messageDigest is not added, so a caller who gives
      // no attributes gets a signature directly over the digest. For another inner type it is
      // added here.
      if (int s = MatchOrAddMessageDigest(a, st->digest, st->digestLen, innerType != PKCS_DATA,
                                          errorCtx)) {
        return s;
      }
    } else if (ValueCount(a, AT_MESSAGE_DIGEST, sizeof AT_MESSAGE_DIGEST, errorCtx) > 1) {
      // Without digest form the value cannot be compared yet, but a duplicate can be refused now,
      // before any output is written.
      return TK_BAD_ATTRIBUTES;
    }
    // Plain data in digest form is again the exception: adding a contentType would turn an empty
    // set into a signed one and change what the signature covers.
    const bool addType = !(innerType == PKCS_DATA && digestForm);
    if (int s = MatchOrAddContentType(a, innerType, addType, errorCtx)) return s;
    // The caller's object is used directly here, not copied, so it must last for the whole call.
    // It is left out for plain data in digest form when the caller gave no authenticated
    // attributes.
    if (!digestForm || innerType != PKCS_DATA || HasAttributes(authenticated, errorCtx))
      m->unauthenticatedAttributes = p->unauthenticated;
  }
  if (enveloping) {
    if (!p->random) return TK_NULL_ARGUMENT;
    if (int s = SetMessageDEKAlgorithm(st, p->dekType, p->random)) return s;
    UINT4 recipient = 0;
    // The caller also becomes a recipient when its me entry is marked for that. A failed lookup
    // counts as not marked and does not stop the message.
    if (p->meSet && !GetMeCryptoRecipient(&recipient, p->meSet, p->meIndex) && recipient)
      m->meRecipient = 1;
  }
  if (signing || kind == PREP_KIND_CERTS_ONLY || kind == PREP_KIND_NETSCAPE) {
    if (int s = AddMessageMeCertsAndCRLs(m, errorCtx)) return s;
    if (p->hw && signing) {
      // The name is needed only for a hardware signature, so a certificates-only message prepared
      // with a hardware context skips this step.
      if (int s = SetHardwareKeyName(m, errorCtx)) return s;
    }
  }
  if (signing) {
    // Digest form needs this object too, although its content is never digested: Sign reads the
    // digest type from it, and EncodeSignerInfoAlloc uses it for the attributes.
    if (int s = CreateDigestObject(&m->digestAlgorithm, p->digestNumber)) {
      return PromoteError("initializing digest algorithm", s, TK_DIGEST_FAILED, errorCtx);
    }
  }
  if (kind == PREP_KIND_NETSCAPE)
    return e.der ? PrepareNSContentInfoDER(st, e.der) : PrepareNSContentInfo(st, e.out);
  return e.der ? PrepareContentInfoDER(st, e.der) : PrepareContentInfo(st, e.out);
}

}  // namespace

// The output stream is checked before any work starts. The input stream is checked only when the
// message kind has content.
int PreparePKCSMessageStreams(const PKCS7_PREPARE *p, IO_CTX *out, IO_CTX *detachedOut,
                              IO_CTX *in) {
  if (!out || !out->Write) return TK_OUTPUT_STREAM;
  Ends e;
  e.in = in;
  e.out = out;
  e.detachedOut = detachedOut;
  return PrepareMessage(p, e);
}

// The output is emptied first, so a caller who fails on a later check does not see a stale
// pointer. Indefinite lengths are refused because DER does not allow them.
int PreparePKCSMessageDER(const PKCS7_PREPARE *p, const ITEM *content, ITEM *der) {
  if (!der) return TK_NULL_ARGUMENT;
  *der = ITEM{nullptr, 0};
  if (p && p->indefinite) return TK_NOT_SUPPORTED;
  Ends e;
  e.content = content;
  e.der = der;
  return PrepareMessage(p, e);
}

// Packs a long argument list into PKCS7_PREPARE for the stream form. A non-null hw selects the
// hardware signer from signerSet; otherwise meSet and meIndex name the software signer.
int PreparePKCSMessageSWOrHW(IO_CTX *out, IO_CTX *detachedOut, IO_CTX *in, MeSetObject meSet,
                             unsigned int meIndex, YouSetObject signerSet,
                             unsigned int signerIndex, const HW_CTX *hw, YouSetObject recipients,
                             int version, int flags, UINT4 dekType, int digestNumber,
                             int innerType, AttributesObject authenticated,
                             AttributesObject unauthenticated, RandomObject random,
                             ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender) {
  PKCS7_PREPARE p = {.innerType = innerType, .version = version, .dekType = dekType,
                     .digestNumber = digestNumber, .meSet = meSet, .meIndex = meIndex,
                     .signerSet = signerSet, .signerIndex = signerIndex, .hw = hw,
                     .recipients = recipients, .authenticated = authenticated,
                     .unauthenticated = unauthenticated, .random = random,
                     .errorCtx = errorCtx, .surrender = surrender};
  DecodePrepareFlags(&p, flags);
  return PreparePKCSMessageStreams(&p, out, detachedOut, in);
}

// The null signer set and null hardware context select the software path.
int PreparePKCSMessageAnyInnerContent(IO_CTX *out, IO_CTX *detachedOut, IO_CTX *in,
                                      MeSetObject meSet, unsigned int meIndex,
                                      YouSetObject recipients, int version, int flags,
                                      UINT4 dekType, int digestNumber, int innerType,
                                      AttributesObject authenticated,
                                      AttributesObject unauthenticated, RandomObject random,
                                      ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender) {
  return PreparePKCSMessageSWOrHW(out, detachedOut, in, meSet, meIndex, nullptr, 0, nullptr,
                                  recipients, version, flags, dekType, digestNumber, innerType,
                                  authenticated, unauthenticated, random, errorCtx, surrender);
}

int PreparePKCSMessage(IO_CTX *out, IO_CTX *detachedOut, IO_CTX *in, MeSetObject meSet,
                       unsigned int meIndex, YouSetObject recipients, int version, int flags,
                       UINT4 dekType, int digestNumber, AttributesObject authenticated,
                       AttributesObject unauthenticated, RandomObject random,
                       ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender) {
  // Raw content is forced on together with PKCS_DATA, the one inner type for which PrepareMessage
  // accepts that flag.
  return PreparePKCSMessageAnyInnerContent(out, detachedOut, in, meSet, meIndex, recipients,
                                           version, flags | PREP_RAW_CONTENT, dekType,
                                           digestNumber, PKCS_DATA, authenticated,
                                           unauthenticated, random, errorCtx, surrender);
}

int PreparePKCSMessageHWAnyInnerContentType(IO_CTX *out, IO_CTX *detachedOut, IO_CTX *in,
                                            YouSetObject signerSet, unsigned int signerIndex,
                                            const HW_CTX *hw, YouSetObject recipients,
                                            int version, int flags, UINT4 dekType,
                                            int digestNumber, int innerType,
                                            AttributesObject authenticated,
                                            AttributesObject unauthenticated,
                                            RandomObject random, ERROR_CTX *errorCtx,
                                            A_SURRENDER_CTX *surrender) {
  // With a null me set there is no software key, and no me entry that could be added as a
  // recipient.
  return PreparePKCSMessageSWOrHW(out, detachedOut, in, nullptr, 0, signerSet, signerIndex, hw,
                                  recipients, version, flags, dekType, digestNumber, innerType,
                                  authenticated, unauthenticated, random, errorCtx, surrender);
}

int PreparePKCSMessageHW(IO_CTX *out, IO_CTX *detachedOut, IO_CTX *in, YouSetObject signerSet,
                         unsigned int signerIndex, const HW_CTX *hw, YouSetObject recipients,
                         int version, int flags, UINT4 dekType, int digestNumber,
                         AttributesObject authenticated, AttributesObject unauthenticated,
                         RandomObject random, ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender) {
  // As in PreparePKCSMessage, the content is taken as raw plain data, so callers with another
  // inner type must use the AnyInnerContentType form.
  return PreparePKCSMessageHWAnyInnerContentType(out, detachedOut, in, signerSet, signerIndex, hw,
                                                 recipients, version, flags | PREP_RAW_CONTENT,
                                                 dekType, digestNumber, PKCS_DATA, authenticated,
                                                 unauthenticated, random, errorCtx, surrender);
}
