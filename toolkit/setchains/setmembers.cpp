// The keys of SET members, filled by key usage.
#include "toolkit/setchains/setmembers.h"

#include "toolkit/chains/extcheckutil.h"
#include "toolkit/sets/mekey.h"

const KeyUsagePattern SET_CERT_SIGNING_USAGE = {0, 0, 0, 0, 0, 1, 2, 0, 0};
// This is the pattern with 1 in its cRLSign place, which SETSetPrivateKeyByUsage tests to choose
// the second key pair.
const KeyUsagePattern SET_CRL_SIGNING_USAGE = {0, 0, 0, 0, 0, 2, 1, 0, 0};

namespace {

// The chain's first certificate when it fits the pattern, else null.
CertObject FirstByUsage(CertChainTreeObject tree, const KeyUsagePattern &pattern) {
  CertObject cert = nullptr;
  // Any error from the lookup also gives null, so callers see a failed search and a certificate
  // that does not fit as the same thing.
  if (SETGetCertChainTreeCertByUsage(&cert, tree, &pattern, 0)) return nullptr;
  return cert;
}

// Fills an existing key object from the certificate's public key and reports either failing step
// under the caller's context text.
int LoadPublic(B_KEY_OBJ key, const PUBLIC_KEY_MAP **kind, CertObject cert, const char *context,
               ERROR_CTX *errorCtx) {
  CERT_INFO *info = nullptr;
  int rc = GetCertInfo(&info, cert, errorCtx);
  if (!rc) rc = SetPublicKeyBER(key, kind, &info->subjectPublicKeyInfo, errorCtx);
  return rc ? PromoteError(context, rc, TK_CERT_CHAIN, errorCtx) : 0;
}

}  // namespace

// Keeps one rule in both branches: keyUsage and keyKind describe publicKey, the
// certificate-signing or plain key, and not secondPublicKey. The kind of the second key is read
// into a local and dropped.
int SETSetPublicKeysAndUsage(YOU_OBJECT_BODY *member, CertObject cert, ERROR_CTX *errorCtx) {
  if (!member || !cert) return TK_NULL_ARGUMENT;
  KEY_USAGE_FLAGS usage{};
  UINT4 critical = 0;
  if (int rc = CertKeyUsage(&usage, &critical, cert)) return rc;
  const PUBLIC_KEY_MAP *secondKind = nullptr;
  // cRLSign is tested alone, so a certificate that has keyCertSign as well also takes this branch.
  if (usage.cRLSign) {
    if (int rc = LoadPublic(member->secondPublicKey, &secondKind, cert,
                            "decoding crl signing public key", errorCtx))
      return rc;
    CertObject signer = FirstByUsage(member->chainTree, SET_CERT_SIGNING_USAGE);
    // A CRL signer without a fitting chain certificate is still a success; publicKey, keyUsage and
    // keyUsageKnown are then left as they were.
    if (!signer) return 0;
    if (int rc = CertKeyUsage(&member->keyUsage, &critical, signer)) return rc;
    member->keyUsageKnown = 1;
    return LoadPublic(member->publicKey, &member->keyKind, signer, "decoding public key",
                      errorCtx);
  }
  if (int rc = LoadPublic(member->publicKey, &member->keyKind, cert, "decoding public key",
                          errorCtx))
    return rc;
  member->keyUsage = usage;
  member->keyUsageKnown = 1;
  CertObject crlSigner = FirstByUsage(member->chainTree, SET_CRL_SIGNING_USAGE);
  // A CA chain without a separate CRL signer is complete with just its first key.
  if (!crlSigner) return 0;
  return LoadPublic(member->secondPublicKey, &secondKind, crlSigner,
                    "decoding crl signing public key", errorCtx);
}

int SETSetPrivateKeyByUsage(ME_OBJECT_BODY *member, const unsigned char *password,
                            unsigned int passwordLen, const KeyUsagePattern *pattern,
                            DbaseContext *ctx, ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender) {
  if (!member || !pattern) return TK_NULL_ARGUMENT;
  CertObject cert = FirstByUsage(member->you.chainTree, *pattern);
  if (!cert) return TK_NOT_FOUND;
  CERT_INFO *info = nullptr;
  if (int rc = GetCertInfo(&info, cert, errorCtx)) return rc;
  // The pattern, not the certificate, decides which pair is filled, so the public and private key
  // objects are chosen by the same test and cannot be mixed.
  const bool second = pattern->cRLSign == 1;
  B_KEY_OBJ publicKey = second ? member->you.secondPublicKey : member->you.publicKey;
  B_KEY_OBJ privateKey = second ? member->secondPrivateKey : member->privateKey;
  // The kind of the key this certificate holds (the second key's kind is
  // not kept by the member), read through a scratch key.
  const PUBLIC_KEY_MAP *kind = nullptr;
  B_KEY_OBJ scratch = nullptr;
  if (B_CreateKeyObject(&scratch)) return TK_NO_MEMORY;
  int rc = SetPublicKeyBER(scratch, &kind, &info->subjectPublicKeyInfo, errorCtx);
  // The scratch key is destroyed before rc is tested, so success and failure both release it; only
  // kind is used afterwards.
  B_DestroyKeyObject(&scratch);
  if (rc) return PromoteError("decoding public key", rc, TK_CERT_CHAIN, errorCtx);
  return LoadStoredKeyPair(privateKey, publicKey, kind, info->subjectPublicKeyInfo, password,
                           passwordLen, ctx, errorCtx, surrender);
}

int SETSetMeObjectFromCertChain(MeObject member, const unsigned char *password,
                                unsigned int passwordLen, DbaseContext *ctx, ERROR_CTX *errorCtx,
                                A_SURRENDER_CTX *surrender) {
  POINTER raw = nullptr;
  // Passing FinalizeMeObject makes the lookup check the kind of object, so a handle of another
  // kind gives TK_NOT_ME_SET before its memory is read as a me member.
  if (GetMemoryValue(&raw, member, FinalizeMeObject)) return TK_NOT_ME_SET;
  auto *b = reinterpret_cast<ME_OBJECT_BODY *>(raw);
  if (!ctx) return TK_NULL_ARGUMENT;
  CertObject primary = FirstByUsage(b->you.chainTree, SET_CERT_SIGNING_USAGE);
  // The certificate signer is preferred; a CRL signer is taken as primary just when there is none.
  // The primary also supplies the member's subject at the end.
  if (!primary) primary = FirstByUsage(b->you.chainTree, SET_CRL_SIGNING_USAGE);
  // End entities hold one key: the plain way.
  if (!primary) return SetMeObjectFromCertChain(member, password, passwordLen, ctx, errorCtx,
                                                surrender);
  unsigned int chainLength = 0;
  if (int rc = GetCertChainTreeCount(&chainLength, b->you.chainTree)) return rc;
  // The count is one more than the chain's length: a chain of 3 gives 4.
  b->certsIncluded = chainLength + 1;
  b->includeCRLs = 1;
  // The public keys come first; the loop below then loads the private keys into the pairs that the
  // same usage rules select.
  if (int rc = SETSetPublicKeysAndUsage(&b->you, primary, errorCtx)) return rc;
  for (const KeyUsagePattern *pattern : {&SET_CERT_SIGNING_USAGE, &SET_CRL_SIGNING_USAGE}) {
    int rc = SETSetPrivateKeyByUsage(b, password, passwordLen, pattern, ctx, errorCtx, surrender);
    // TK_NOT_FOUND for either pattern is passed over, since the chain need not have a certificate
    // for both; other errors stop the load.
    if (rc && rc != TK_NOT_FOUND) return rc;
  }
  CERT_INFO *info = nullptr;
  if (int rc = GetCertInfo(&info, primary, errorCtx)) return rc;
  return SetMeSubjectFromCert(member, info, errorCtx);
}
