// Signatures of certificates and CRLs checked with a you member's key, plain
// and by the SET rules.
#include "toolkit/algorithms/cryptoops.h"
#include "toolkit/issuing/issuetools.h"
#include "toolkit/issuing/sigcheck.h"
#include "toolkit/setchains/setchain.h"
#include "toolkit/setchains/setcheck.h"
#include "toolkit/setchains/setmembers.h"
#include "toolkit/sets/meyouaccess.h"

// Checks the signature on a certificate or CRL with a key taken from one member of a you set. The
// plain calls pick the member's key by index, then hand the object's inner DER, signature and
// algorithm identifier to VerifyASNSignature. The SET calls come before the same steps: the
// member's chain tree must yield a signer certificate for the usage, and that certificate must fit
// the object's info. The first nonzero code ends a call and is its answer.
int SigningKeyOfYou(B_KEY_OBJ *key, YouSetObject set, unsigned int index, bool second) {
  YOU_OBJECT_BODY *b = nullptr;
  if (int rc = GetYouSetYouStruct(&b, set, index)) return rc;
  // Tested before second is looked at, so an OAEP keyKind refuses the member's second key as well.
  if (b->keyKind && b->keyKind->keyType == KEY_TYPE_RSA_OAEP) return TK_OAEP_KEY_SIGNING;
  // A missing keyKind is refused only when the first key is asked for.
  if (!second && !b->keyKind) return TK_BAD_PUBLIC_KEY;
  *key = second ? b->secondPublicKey : b->publicKey;
  return 0;
}

// The signature covers the inner DER, so those bytes are verified, not the whole certificate.
int VerifyCertWithMemberKey(CertObject cert, B_KEY_OBJ key, ERROR_CTX *errorCtx,
                            A_SURRENDER_CTX *surrender) {
  ITEM inner{}, algId{};
  ASN_BIT_STRING *signature = nullptr;
  if (int rc = GetCertInnerDER(&inner, cert, errorCtx)) return rc;
  if (int rc = GetCertSignature(&signature, cert, errorCtx)) return rc;
  if (int rc = GetCertSignatureAlgorithmID(&algId, cert, errorCtx)) return rc;
  return VerifyASNSignature(&inner, signature, &algId, key, errorCtx, surrender);
}

int VerifyCRLWithMemberKey(CRLObject crl, B_KEY_OBJ key, ERROR_CTX *errorCtx,
                           A_SURRENDER_CTX *surrender) {
  ITEM inner{}, algId{};
  ASN_BIT_STRING *signature = nullptr;
  if (int rc = GetCRLInnerDER(&inner, crl, errorCtx)) return rc;
  if (int rc = GetCRLSignature(&signature, crl, errorCtx)) return rc;
  if (int rc = GetCRLSignatureAlgorithmID(&algId, crl, errorCtx)) return rc;
  return VerifyASNSignature(&inner, signature, &algId, key, errorCtx, surrender);
}

int VerifyCertSignature(CertObject cert, YouSetObject set, unsigned int index,
                        ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender) {
  B_KEY_OBJ key = nullptr;
  if (int rc = SigningKeyOfYou(&key, set, index, false)) return rc;
  return VerifyCertWithMemberKey(cert, key, errorCtx, surrender);
}

// Uses the member's first key, where SETVerifyCRLSignature uses the second.
int VerifyCRLSignature(CRLObject crl, YouSetObject set, unsigned int index, ERROR_CTX *errorCtx,
                       A_SURRENDER_CTX *surrender) {
  B_KEY_OBJ key = nullptr;
  if (int rc = SigningKeyOfYou(&key, set, index, false)) return rc;
  return VerifyCRLWithMemberKey(crl, key, errorCtx, surrender);
}

int SETVerifyCertSignature(CertObject cert, YouSetObject set, unsigned int index,
                           ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender) {
  YOU_OBJECT_BODY *b = nullptr;
  if (int rc = GetYouSetYouStruct(&b, set, index)) return rc;
  CertObject signer = nullptr;
  if (int rc = SETGetCertChainTreeCertByUsage(&signer, b->chainTree, &SET_CERT_SIGNING_USAGE, 0))
    return rc;
  // The lookup can answer 0 and still find no signer, so null needs its own test.
  if (!signer) return TK_MEMBER_MAY_NOT_SIGN;
  CERT_INFO *info = nullptr;
  if (int rc = GetCertInfo(&info, cert, errorCtx)) return rc;
  int ok = 0;
  if (int rc = IsCertSigningCert(&ok, signer, 0, info, 0, errorCtx)) return rc;
  // rc tells that the check itself failed, ok holds its verdict; both must be looked at.
  if (!ok) return TK_MEMBER_MAY_NOT_SIGN;
  // The keyCertSign bit counts only when the usage is known; an unknown usage refuses nothing
  // here.
  if (b->keyUsageKnown && !b->keyUsage.keyCertSign) return TK_MEMBER_MAY_NOT_SIGN;
  return VerifyCertSignature(cert, set, index, errorCtx, surrender);
}

int SETVerifyCRLSignature(CRLObject crl, YouSetObject set, unsigned int index,
                          ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender) {
  YOU_OBJECT_BODY *b = nullptr;
  if (int rc = GetYouSetYouStruct(&b, set, index)) return rc;
  CertObject signer = nullptr;
  if (int rc = SETGetCertChainTreeCertByUsage(&signer, b->chainTree, &SET_CRL_SIGNING_USAGE, 0))
    return rc;
  if (!signer) return TK_MEMBER_MAY_NOT_SIGN;
  CRL_INFO *info = nullptr;
  if (int rc = GetCRLInfo(&info, crl, errorCtx)) return rc;
  // A refusal goes back with its own code, not turned into TK_MEMBER_MAY_NOT_SIGN as for
  // certificates.
  if (int rc = SETValidateCRLInfo(info, signer)) return rc;
  B_KEY_OBJ key = nullptr;
  if (int rc = SigningKeyOfYou(&key, set, index, true)) return rc;
  return VerifyCRLWithMemberKey(crl, key, errorCtx, surrender);
}
