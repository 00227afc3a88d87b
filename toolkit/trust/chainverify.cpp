// Signatures of chain certificates and CRLs, checked over their
// to-be-signed bytes as received, and remembered once verified.
#include "common/tmem.h"
#include "toolkit/algorithms/cryptoops.h"
#include "toolkit/objects/itemutil.h"
#include "toolkit/trust/chainpath.h"

namespace {

// Checks that a key signed a certificate or CRL, and skips the arithmetic for a pair of object and
// key that has verified before. The two entry points gather the encoded parts of their object into
// this struct, and Verify does the work for both. The parts are obtained from the object and used
// without being copied here, so the object must stay alive and unchanged during the call.
struct Signed {
  ITEM der{};
  ITEM tbs{};
  ITEM outerAlgorithm{};
  ITEM innerAlgorithm{};
  SIGNATURE_BITS *signature = nullptr;
};

// The memo is keyed by the digest of the whole DER and by spki, and a hit returns without touching
// key. Hence spki must be the encoding of the very key passed in, or a remembered result would
// speak for another key.
int Verify(const Signed &s, const DerDigest *known, B_KEY_OBJ key, const ITEM &spki,
           ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender) {
  // RFC 5280 4.1.1.2: the algorithm outside must be the one signed inside.
  if (!T_ItemEqual(&s.outerAlgorithm, &s.innerAlgorithm)) return TK_SIGNATURE_NOT_VERIFIED;
  DerDigest digest{};
  if (known) {
    // Spares hashing a CRL again; the digest must be that of this same DER, since the memo trusts
    // it.
    digest = *known;
  } else if (int rc = DigestDER(&digest, s.der.data, s.der.len)) {
    return rc;
  }
  if (MemoVerified(digest, spki)) return 0;
  int rc = VerifyASNSignature(&s.tbs, s.signature, &s.outerAlgorithm, key, errorCtx, surrender);
  // Whatever keeps the key from verifying (wrong kind of key, unknown
  // algorithm) is a signature that does not verify.
  if (rc && rc != TK_NO_MEMORY && rc != TK_CANCELLED) rc = TK_SIGNATURE_NOT_VERIFIED;
  // Only successes are remembered, so a failed signature is computed again the next time.
  if (!rc) MemoRememberVerified(digest, spki);
  return rc;
}

}  // namespace

// A part that cannot be read returns its own code; only failures of the verification itself are
// folded into TK_SIGNATURE_NOT_VERIFIED.
int VerifyCertWithKey(CertObject cert, B_KEY_OBJ key, const ITEM &spki, ERROR_CTX *errorCtx,
                      A_SURRENDER_CTX *surrender) {
  Signed s;
  CERT_INFO *info = nullptr;
  if (int rc = GetCertDER(&s.der, cert, errorCtx)) return rc;
  if (int rc = GetCertInnerDER(&s.tbs, cert, errorCtx)) return rc;
  if (int rc = GetCertSignatureAlgorithmID(&s.outerAlgorithm, cert, errorCtx)) return rc;
  if (int rc = GetCertSignature(&s.signature, cert, errorCtx)) return rc;
  if (int rc = GetCertInfo(&info, cert, errorCtx)) return rc;
  s.innerAlgorithm = info->signature;
  return Verify(s, nullptr, key, spki, errorCtx, surrender);
}

int VerifyCRLWithKey(CRLObject crl, const DerDigest *digest, B_KEY_OBJ key, const ITEM &spki,
                     ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender) {
  Signed s;
  CRL_INFO *info = nullptr;
  if (int rc = GetCRL_DER(&s.der, crl, errorCtx)) return rc;
  if (int rc = GetCRLInnerDER(&s.tbs, crl, errorCtx)) return rc;
  if (int rc = GetCRLSignatureAlgorithmID(&s.outerAlgorithm, crl, errorCtx)) return rc;
  if (int rc = GetCRLSignature(&s.signature, crl, errorCtx)) return rc;
  if (int rc = GetCRLInfo(&info, crl, errorCtx)) return rc;
  s.innerAlgorithm = info->signature;
  return Verify(s, digest, key, spki, errorCtx, surrender);
}

// Decodes spki into key. The row describing the kind of key is optional and is handed out only on
// success.
int LoadChainKey(B_KEY_OBJ key, const PUBLIC_KEY_MAP **kind, const ITEM &spki,
                 const char *context, ERROR_CTX *errorCtx) {
  const PUBLIC_KEY_MAP *row = nullptr;
  int rc = SetPublicKeyBER(key, &row, &spki, errorCtx);
  if (rc) return PromoteError(context, rc, TK_CERT_CHAIN, errorCtx);
  if (kind) *kind = row;
  return 0;
}
