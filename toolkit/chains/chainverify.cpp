// Signatures of chain certificates and CRLs, checked over their
// to-be-signed bytes as received, and remembered once verified; issuer keys
// decoded only when a signature must really be checked.
#include "common/tmem.h"
#include "toolkit/algorithms/cryptoops.h"
#include "toolkit/chains/chainpath.h"
#include "toolkit/objects/itemutil.h"
#include "toolkit/objects/templateglue.h"

namespace {

// SubjectPublicKeyInfo ::= SEQUENCE {
const ASN_TEMPLATE SPKI_ALGORITHM_TEMPLATE[] = {
    {0x30, nullptr, nullptr, 0, "SubjectPublicKeyInfo"},
    {0x30, nullptr, nullptr, 0, "algorithm"},      //   algorithm AlgorithmIdentifier {
    {0x06, nullptr, nullptr, 1, "algorithm"},      //     algorithm OBJECT IDENTIFIER,
    {0x302, nullptr, nullptr, 0, "parameters"},    //     parameters ANY OPTIONAL }
    {0x103, nullptr, nullptr, 0, nullptr},
    {0x03, nullptr, nullptr, 0, "subjectPublicKey"},  // subjectPublicKey BIT STRING }
    {0x103, nullptr, nullptr, 0, nullptr},
};

// id-RSAES-OAEP 1.2.840.113549.1.1.7, whole element.
const unsigned char kOAEP[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x07};

// The pieces of a signed object that Verify works on, so certificates and CRLs share one path.
// Both callers fill all five before the call, and nothing here frees them.
struct Signed {
  ITEM der{};
  ITEM tbs{};
  ITEM outerAlgorithm{};
  ITEM innerAlgorithm{};
  SIGNATURE_BITS *signature = nullptr;
};

// Cheap checks come first: the two algorithms, then the memo of verified pairs, and the key is
// decoded only when both leave the question open. Returns 0 for a verified signature.
int Verify(const Signed &s, const DerDigest *known, IssuerKey &key, ERROR_CTX *errorCtx,
           A_SURRENDER_CTX *surrender) {
  // RFC 5280 4.1.1.2: the algorithm outside must be the one signed inside.
  if (!T_ItemEqual(&s.outerAlgorithm, &s.innerAlgorithm)) return TK_SIGNATURE_NOT_VERIFIED;
  // An empty SPKI turns the memo off: nothing is hashed, looked up or remembered, and the
  // signature is checked each time.
  const ITEM spki = key.Spki();
  DerDigest digest{};
  // A digest the caller already holds saves hashing the whole DER again. It serves as the memo key
  // and takes no part in the signature check itself.
  if (known) {
    digest = *known;
  } else if (spki.len) {
    if (int rc = DigestDER(&digest, s.der.data, s.der.len)) return rc;
  }
  // The memo is keyed by object digest and issuer key together, since the same object under
  // another key is a different question.
  if (spki.len && MemoVerified(digest, spki)) return 0;
  B_KEY_OBJ kit = nullptr;
  const PUBLIC_KEY_MAP *kind = nullptr;
  if (int rc = key.Decoded(&kit, &kind, errorCtx)) return rc;
  // kind is null for a borrowed key, hence the test before reading keyType.
  if (kind && kind->keyType == KEY_TYPE_RSA_OAEP) return TK_OAEP_KEY_SIGNING;
  int rc = VerifyASNSignature(&s.tbs, s.signature, &s.outerAlgorithm, kit, errorCtx, surrender);
  // Whatever keeps the key from verifying (wrong kind of key, unknown
  // algorithm) is a signature that does not verify.
  if (rc && rc != TK_NO_MEMORY && rc != TK_CANCELLED) rc = TK_SIGNATURE_NOT_VERIFIED;
  // Failures are not remembered, so a check cut short by memory or cancellation can be tried
  // again.
  if (!rc && spki.len) MemoRememberVerified(digest, spki);
  return rc;
}

}  // namespace

// Drops the decoded and the borrowed key along with the old SPKI. Decoded prefers borrowed_, then
// key_, so either one left behind would answer for the new issuer.
void IssuerKey::Set(const ITEM &spki) {
  B_DestroyKeyObject(&key_);
  kind_ = nullptr;
  borrowed_ = nullptr;
  spki_.assign(spki.data, spki.data + spki.len);
}

// A view into spki_, not a copy: it holds until the next Set or the end of the object.
ITEM IssuerKey::Spki() const {
  return ITEM{const_cast<unsigned char *>(spki_.data()), static_cast<unsigned int>(spki_.size())};
}

// Decodes on first use and keeps the result for later calls. The handle given out stays owned by
// this object or by the lender, so callers must not destroy it.
int IssuerKey::Decoded(B_KEY_OBJ *key, const PUBLIC_KEY_MAP **kind, ERROR_CTX *errorCtx) {
  if (borrowed_) {
    *key = borrowed_;
    *kind = nullptr;
    return 0;
  }
  if (!key_) {
    if (B_CreateKeyObject(&key_)) return TK_NO_MEMORY;
    const ITEM spki = Spki();
    // A key object that failed to take the SPKI is destroyed, or the next call would find key_ set
    // and hand it out as decoded.
    if (int rc = SetPublicKeyBER(key_, &kind_, &spki, errorCtx)) {
      B_DestroyKeyObject(&key_);
      return PromoteError("decoding chain public key", rc, TK_CERT_CHAIN, errorCtx);
    }
  }
  *key = key_;
  *kind = kind_;
  return 0;
}

// Reads just the algorithm OID, without building a key object. An SPKI that does not decode
// answers false rather than an error.
bool SpkiIsOAEP(const ITEM &spki) {
  ITEM algorithm{};
  // Slot 1 matches the 1 in the template's OBJECT IDENTIFIER row, which is where the decoder
  // stores the element.
  void *slots[2] = {nullptr, &algorithm};
  if (T_BERDecode(nullptr, SPKI_ALGORITHM_TEMPLATE, slots, spki.data, spki.len)) return false;
  const ITEM oaep{const_cast<unsigned char *>(kOAEP), sizeof kOAEP};
  return T_ItemEqual(&algorithm, &oaep) != 0;
}

int VerifyCertWithKey(CertObject cert, IssuerKey &key, ERROR_CTX *errorCtx,
                      A_SURRENDER_CTX *surrender) {
  Signed s;
  CERT_INFO *info = nullptr;
  if (int rc = GetCertDER(&s.der, cert, errorCtx)) return rc;
  if (int rc = GetCertInnerDER(&s.tbs, cert, errorCtx)) return rc;
  if (int rc = GetCertSignatureAlgorithmID(&s.outerAlgorithm, cert, errorCtx)) return rc;
  if (int rc = GetCertSignature(&s.signature, cert, errorCtx)) return rc;
  if (int rc = GetCertInfo(&info, cert, errorCtx)) return rc;
  // The copy of the algorithm inside the signed bytes, which Verify compares with the outer one.
  s.innerAlgorithm = info->signature;
  return Verify(s, nullptr, key, errorCtx, surrender);
}

// digest may be null; if given, it must be the digest of the CRL's whole DER, because Verify uses
// it as the memo key in place of hashing.
int VerifyCRLWithKey(CRLObject crl, const DerDigest *digest, IssuerKey &key, ERROR_CTX *errorCtx,
                     A_SURRENDER_CTX *surrender) {
  Signed s;
  CRL_INFO *info = nullptr;
  if (int rc = GetCRL_DER(&s.der, crl, errorCtx)) return rc;
  if (int rc = GetCRLInnerDER(&s.tbs, crl, errorCtx)) return rc;
  if (int rc = GetCRLSignatureAlgorithmID(&s.outerAlgorithm, crl, errorCtx)) return rc;
  if (int rc = GetCRLSignature(&s.signature, crl, errorCtx)) return rc;
  if (int rc = GetCRLInfo(&info, crl, errorCtx)) return rc;
  s.innerAlgorithm = info->signature;
  return Verify(s, digest, key, errorCtx, surrender);
}
