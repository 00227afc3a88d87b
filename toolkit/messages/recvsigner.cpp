// Reception of the one signer info: the content digest completed, the
// authenticated attributes checked against it, the signer found in the
// store with its chain to a trusted root, and the signature verified over
// the digest of the authenticated attributes, or of the content when there
// are none (RSA by the recovered DigestInfo; DSA and ECDSA by the kit).
#include "common/tmem.h"
#include "toolkit/algorithms/algid.h"
#include "toolkit/algorithms/cryptoops.h"
#include "toolkit/algorithms/sharedoids.h"
#include "toolkit/messages/recvstate.h"
#include "toolkit/objects/itemutil.h"
#include "toolkit/objects/owned.h"
#include "toolkit/objects/templateglue.h"
#include "toolkit/sets/meyouaccess.h"

namespace {

enum { kDSAHalf = 20 };

typedef WipedBytes<PKCS7_MAX_DIGEST> Digest;

typedef PKCS7_SIGNER_FIELDS SignerFields;

int Write(IO_CTX *out, const unsigned char *data, unsigned int len) {
  if (!out || !out->Write) return TK_CONTENT_STREAM;
  return len && out->Write(data, len, out->handle) ? TK_CONTENT_STREAM : 0;
}

// The signer's digest algorithm must be the one the content was digested with.
int CheckDigestAlgorithm(RECEIVE_STATE *st, const ITEM *id) {
  if (!st->m->digestAlgorithm) return TK_BAD_ENCODING;
  AlgorithmOwner probe;
  if (B_CreateAlgorithmObject(&probe.h)) return TK_NO_MEMORY;
  int mine = 0, theirs = 0;
  int s = SetDigestAlgorithmFromID(probe.h, id, st->errorCtx);
  if (!s) s = GetDigestAlgorithmType(&theirs, probe.h, st->errorCtx);
  if (s) return PromoteError("decoding digest algorithm", s, TK_UNKNOWN_DIGEST, st->errorCtx);
  if ((s = GetDigestAlgorithmType(&mine, st->m->digestAlgorithm, st->errorCtx))) return s;
  return mine == theirs ? 0 : TK_DIGEST_MISMATCH;
}

// messageDigest against the content digest (in digest form: written to the
// content output), contentType against the inner type; then the digest of
// the attributes' DER, the value the signature covers.
int CheckAuthenticatedAttributes(RECEIVE_STATE *st, const SignerFields &f, const Digest &content,
                                 Digest *toVerify) {
  PKCS7Message *m = st->m;
  ERROR_CTX *errorCtx = st->errorCtx;
  ITEM contents = {};
  if (T_BERDecodeAny(&contents, 0xA0, &f.authenticated)) return TK_BAD_ENCODING;
  if (!m->authenticatedAttributes) {
    if (int s = CreateAttributesObject(&st->ownAttributes)) return s;
    m->authenticatedAttributes = st->ownAttributes;
  }
  AttributesObject a = m->authenticatedAttributes;
  if (int s = SetAttributesContentsBER(a, &contents, errorCtx)) return s;
  unsigned char *value = nullptr;
  unsigned int valueLen = 0;
  int s = GetAttributeValueDER(&value, &valueLen, a, AT_MESSAGE_DIGEST, sizeof AT_MESSAGE_DIGEST,
                               0, errorCtx);
  if (s == TK_UNKNOWN_ATTRIBUTE && m->innerType != PKCS_DATA) s = TK_BAD_ENCODING;
  if (s) return s;
  const ITEM element = {value, valueLen};
  ITEM given = {};
  if (T_BERDecodeAny(&given, 0x04, &element)) return TK_BAD_ENCODING;
  if (m->digestForm) {
    if ((s = Write(st->contentOut, given.data, given.len))) return s;
  } else if (!SameBytes(given, {content.bytes, content.len})) {
    return TK_DIGEST_MISMATCH;
  }
  int type = 0;
  if ((s = GetContentTypeAttribute(&type, a, errorCtx)))
    return PromoteError("getting content type attribute", s, TK_BAD_ENCODING, errorCtx);
  if (type != m->innerType) return TK_DIGEST_MISMATCH;
  // The signature covers the attributes as a SET OF: the [0] tag becomes
  // the SET's.
  static const unsigned char kSetTag = 0x31;
  DigestOwner digest;
  int number = 0;
  if ((s = GetDigestAlgorithmType(&number, m->digestAlgorithm, errorCtx))) return s;
  if ((s = CreateDigestObject(&digest.h, number))) return s;
  if ((s = DigestUpdate(digest.h, &kSetTag, 1, errorCtx))) return s;
  if ((s = DigestUpdate(digest.h, f.authenticated.data + 1, f.authenticated.len - 1, errorCtx)))
    return s;
  return DigestFinal(toVerify->bytes, &toVerify->len, digest.h, errorCtx);
}

bool IsRSASignature(int number) {
  switch (number) {
    case SIG_MD2_RSA:
    case SIG_MD5_RSA:
    case SIG_SHA1_RSA:
    case SIG_SHA256_RSA:
    case SIG_SHA384_RSA:
    case SIG_SHA512_RSA: return true;
    default: return false;
  }
}

// The digestEncryptionAlgorithm: one of the list, or a signature algorithm
// the kit knows; rsa tells which slot checks the signature.
int SignatureKind(RECEIVE_STATE *st, const ITEM *id, bool *rsa) {
  AlgorithmOwner probe;
  if (B_CreateAlgorithmObject(&probe.h)) return TK_NO_MEMORY;
  if (!SetAlgorithmInfoFromList(probe.h, id, PUBLIC_ENCRYPTION_BER_AI_LIST)) {
    POINTER info = nullptr;
    *rsa = !B_GetAlgorithmInfo(&info, probe.h, AI_PKCS_RSAPublicBER);
    return 0;
  }
  AlgorithmOwner signature;
  if (B_CreateAlgorithmObject(&signature.h)) return TK_NO_MEMORY;
  int number = 0;
  if (!SetSignatureAlgorithmFromID(signature.h, id, st->errorCtx) &&
      !GetSignatureAlgorithmType(&number, signature.h, st->errorCtx)) {
    *rsa = IsRSASignature(number);
    return 0;
  }
  return PromoteError("reading digest encryption algorithm", 0, TK_BAD_ENCODING, st->errorCtx);
}

// RSA: the digest recovered from the signature (first decrypted with the
// content key for signedAndEnvelopedData).
int VerifyRSA(RECEIVE_STATE *st, const YOU_OBJECT_BODY *you, const SignerFields &f,
              const unsigned char *expected, unsigned int expectedLen, bool writeRecovered) {
  PKCS7Message *m = st->m;
  ERROR_CTX *errorCtx = st->errorCtx;
  WipedBytes<PKCS7_RECIPIENT_KEY_BUFFER + 32> signature;
  if (m->outerType == PKCS_SIGNED_AND_ENVELOPED_DATA) {
    if (f.signature.len > PKCS7_RECIPIENT_KEY_BUFFER) return TK_BAD_ENCODING;
    if (int s = T_DecryptUpdateFinal(m->dekAlgorithm, signature.bytes, &signature.len,
                                     PKCS7_RECIPIENT_KEY_BUFFER, f.signature.data,
                                     f.signature.len, errorCtx, st->surrender)) {
      return s == TK_BAD_PROTECTED_DATA ? s : PromoteError("decrypting signature with DEK", s,
                                                           TK_BAD_ENCODING, errorCtx);
    }
  } else {
    if (f.signature.len > sizeof signature.bytes) return TK_BAD_ENCODING;
    T_memcpy(signature.bytes, f.signature.data, f.signature.len);
    signature.len = f.signature.len;
  }
  AlgorithmOwner rsa;
  if (B_CreateAlgorithmObject(&rsa.h)) return TK_NO_MEMORY;
  if (int kit = B_SetAlgorithmInfo(rsa.h, AI_PKCS_RSAPublic, nullptr))
    return PromoteBSAFE2Error("decoding signer info", kit, TK_BAD_ARGUMENT, errorCtx);
  Digest recovered;
  if (int s = DecryptMessageSignature(recovered.bytes, &recovered.len, PKCS7_MAX_DIGEST, rsa.h,
                                      you->publicKey, signature.bytes, signature.len,
                                      m->digestAlgorithm, errorCtx, st->surrender)) {
    return s;
  }
  if (writeRecovered) return Write(st->contentOut, recovered.bytes, recovered.len);
  if (!SameBytes({recovered.bytes, recovered.len}, {expected, expectedLen}))
    return TK_DIGEST_MISMATCH;
  return 0;
}

// DSA and ECDSA over the digest; none (the digest form without
// attributes) gives 300. A DSA r or s is at most 20 bytes once leading
// zeros are stripped; it is verified from the 40-byte block.
int VerifyOverDigest(RECEIVE_STATE *st, const YOU_OBJECT_BODY *you, const SignerFields &f,
                     const unsigned char *digest, unsigned int digestLen) {
  ERROR_CTX *errorCtx = st->errorCtx;
  if (!digest || !digestLen) return TK_NOT_SUPPORTED;
  int number = 0;
  if (int s = GetDigestAlgorithmType(&number, st->m->digestAlgorithm, errorCtx)) return s;
  AlgorithmOwner alg;
  if (B_CreateAlgorithmObject(&alg.h)) return TK_NO_MEMORY;
  WipedBlock der;
  const ITEM *signature = &f.signature;
  const bool dsa =
      you->keyKind->keyType == KEY_TYPE_DSA || you->keyKind->keyType == KEY_TYPE_PKIX_DSA;
  if (dsa) {
    if (number != DIGEST_SHA1) return TK_UNKNOWN_DIGEST;
    WipedBlock raw;
    if (int s = DecodeECCSignatureAlloc(&raw.item, &f.signature, 0)) return s;
    const unsigned int half = raw.item.len / 2;
    unsigned char block[2 * kDSAHalf] = {};
    for (unsigned int part = 0; part < 2; ++part) {
      const unsigned char *v = raw.item.data + part * half;
      unsigned int n = half;
      while (n && !*v) {
        ++v;
        --n;
      }
      if (n > kDSAHalf) return TK_BAD_ENCODING;
      T_memcpy(block + part * kDSAHalf + kDSAHalf - n, v, n);
    }
    const ITEM joined = {block, sizeof block};
    if (int s = EncodeECCSignatureAlloc(&der.item, &joined)) return s;
    signature = &der.item;
  } else if (number != DIGEST_SHA1 && number != DIGEST_SHA256 && number != DIGEST_SHA384) {
    return TK_UNKNOWN_DIGEST;
  }
  // The bare algorithms take the digest as their input.
  if (int kit = B_SetAlgorithmInfo(alg.h, dsa ? AI_PKIX_DSA : AI_EC_DSA, nullptr))
    return PromoteBSAFE2Error("decoding signer info", kit, TK_BAD_ARGUMENT, errorCtx);
  const ITEM digestItem = {const_cast<unsigned char *>(digest), digestLen};
  return VerifySignature(alg.h, &digestItem, signature->data, signature->len, you->publicKey,
                         st->surrender, errorCtx);
}

// The signer from the store by issuer and serial, added to the peer you
// set with its chain checked; its key must be one the slot handles (an
// encryption-only RSA key never signs: 454).
int AddSigner(unsigned int *index, YOU_OBJECT_BODY **you, RECEIVE_STATE *st,
              const SignerFields &f, bool rsa) {
  PKCS7Message *m = st->m;
  if (!m->peerYouSet) return TK_NOT_YOU_SET;
  if (!st->ctx) return TK_NOT_FOUND;
  if (int s = AddYouByIssuerSerial(index, m->peerYouSet, &f.issuer, &f.serial, st->ctx,
                                   st->errorCtx, st->surrender)) {
    return s;
  }
  int s = GetYouSetYouStruct(you, m->peerYouSet, *index);
  if (!s && (!(*you)->keyKind || !(*you)->publicKey)) s = TK_BAD_PUBLIC_KEY;
  if (!s) {
    const int type = (*you)->keyKind->keyType;
    if (type == KEY_TYPE_RSA_OAEP) {
      s = TK_OAEP_KEY_SIGNING;
    } else if (rsa ? type != KEY_TYPE_RSA
                   : type != KEY_TYPE_DSA && type != KEY_TYPE_PKIX_DSA && type != KEY_TYPE_EC) {
      s = TK_BAD_PUBLIC_KEY;  // the signature algorithm is not the key's
    }
  }
  if (s) DestroyYouSetMember(m->peerYouSet, *index);
  return s;
}

// The member stays when its signature checked out, else it leaves again.
int KeepSigner(RECEIVE_STATE *st, unsigned int index, int status) {
  if (status) {
    DestroyYouSetMember(st->m->peerYouSet, index);
    return status;
  }
  st->signerYouIndex = static_cast<int>(index);
  return 0;
}

}  // namespace

int AddMessageYouAndGetDigest(RECEIVE_STATE *st, const PKCS7_SIGNER_FIELDS *fields,
                              const unsigned char *digest, unsigned int digestLen,
                              int haveDigest) {
  if (!st || !st->m || !fields || (haveDigest && !digest)) return TK_NULL_ARGUMENT;
  unsigned int index = 0;
  YOU_OBJECT_BODY *you = nullptr;
  if (int s = AddSigner(&index, &you, st, *fields, true)) return s;
  return KeepSigner(st, index, VerifyRSA(st, you, *fields, digest, digestLen, !haveDigest));
}

int AddMessageYouAndVerifySignature(RECEIVE_STATE *st, const PKCS7_SIGNER_FIELDS *fields,
                                    const unsigned char *digest, unsigned int digestLen) {
  if (!st || !st->m || !fields || (digestLen && !digest)) return TK_NULL_ARGUMENT;
  unsigned int index = 0;
  YOU_OBJECT_BODY *you = nullptr;
  if (int s = AddSigner(&index, &you, st, *fields, false)) return s;
  return KeepSigner(st, index, VerifyOverDigest(st, you, *fields, digest, digestLen));
}

int BERGetSignerInfo(RECEIVE_STATE *st, const ITEM *element) {
  PKCS7Message *m = st->m;
  ERROR_CTX *errorCtx = st->errorCtx;
  if (st->signerCount) return TK_BAD_ENCODING;
  SignerFields f = {};
  void *slots[9] = {nullptr,  &f.version,   &f.issuer,           &f.serial,
                    &f.digestAlgorithm, &f.authenticated, &f.signatureAlgorithm,
                    &f.signature, &f.unauthenticated};
  if (int s = T_BERDecode(nullptr, SIGNER_INFO_TEMPLATE, slots, element->data, element->len))
    return s;
  if (f.version > SIGNER_INFO_VERSION) return TK_BAD_ENCODING;

  if (m->detached && st->detachedIn && !st->contentDone) {
    if (int s = GetDetachedToStream(st)) return s;
  }
  if (int s = FinishReceivedContent(st)) return s;
  if (m->detached && !st->fromDetached) m->digestForm = 1;
  if (st->ctx && !st->skipReceiveCerts) {
    if (int s = ReceiveMessageCertsAndCRLs(st)) return s;
  }
  if (int s = CheckDigestAlgorithm(st, &f.digestAlgorithm)) return s;

  Digest content, toVerify;
  if (!m->digestForm) {
    if (int s = DigestFinal(content.bytes, &content.len, m->digestAlgorithm, errorCtx)) return s;
  }
  bool haveDigest = !m->digestForm;
  if (f.authenticated.len) {
    if (m->outerType == PKCS_SIGNED_AND_ENVELOPED_DATA) return TK_BAD_ENCODING;
    if (int s = CheckAuthenticatedAttributes(st, f, content, &toVerify)) return s;
    haveDigest = true;
  } else if (!m->digestForm) {
    T_memcpy(toVerify.bytes, content.bytes, content.len);
    toVerify.len = content.len;
  }
  bool rsa = false;
  if (int s = SignatureKind(st, &f.signatureAlgorithm, &rsa)) return s;
  if (int s = rsa ? m->operations->AddMessageYouAndGetDigest(st, &f, toVerify.bytes,
                                                             toVerify.len, haveDigest)
                  : m->operations->AddMessageYouAndVerifySignature(st, &f, toVerify.bytes,
                                                                   toVerify.len))
    return s;
  if (f.unauthenticated.len && m->unauthenticatedAttributes) {
    ITEM contents = {};
    if (T_BERDecodeAny(&contents, 0xA1, &f.unauthenticated)) return TK_BAD_ENCODING;
    if (int s = SetAttributesContentsBER(m->unauthenticatedAttributes, &contents, errorCtx))
      return s;
  }
  ++st->signerCount;
  st->signerVerified = 1;
  return 0;
}
