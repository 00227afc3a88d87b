/*
 * Signs DER with private keys held in the token and wraps the result into signed certificates,
 * CRLs and attribute certificates. The object functions choose a key name, take the object's inner
 * DER and go through SignAndStore to LunaSignDERAlloc, which finds the key, hashes in software,
 * has the token sign and checks the signature before wrapping it. The key found is cached in the
 * session record, so the lookup, the signature check and ForgetSigningKey all depend on the same
 * device handle. The SET functions run their checks before any of this.
 */
#include "hsm/signing/lunasign.h"

#include <string.h>

#include <vector>

#include "common/ormslog.h"
#include "common/tmem.h"
#include "hsm/hwsign/lunaerrors.h"
#include "hsm/session/lunahandle.h"
#include "hsm/signing/lunasignkey.h"
#include "toolkit/algorithms/algid.h"
#include "toolkit/algorithms/cryptoops.h"
#include "toolkit/algorithms/sharedoids.h"
#include "toolkit/chains/extcheck.h"
#include "toolkit/extensions/stdext.h"
#include "toolkit/issuing/signder.h"
#include "toolkit/messages/pkcs7msg.h"
#include "toolkit/objects/itemutil.h"
#include "toolkit/objects/owned.h"
#include "toolkit/objects/tkerrors.h"
#include "toolkit/setchains/setsigncheck.h"
#include "toolkit/setchains/setcheck.h"
#include "toolkit/x509/acert.h"
#include "toolkit/x509/acname.h"
#include "toolkit/x509/fields.h"

namespace {

// Room for a DigestInfo of the longest digest.
constexpr unsigned int kDigestInfoRoom = 256;
// No key we sign with gives a longer signature (a 16384-bit modulus).
constexpr CK_ULONG kMaxSignatureLen = 2048;

// Ties a signature number to the digest made here, the key type to look up and the token
// mechanism.
struct SignatureRow {
  int number;
  int digest;
  CK_KEY_TYPE keyType;
  CK_MECHANISM_TYPE mechanism;
};

// These mechanisms do not hash, so the digest is always computed before the token is called. The
// three DSA rows ask the token for the same thing; they differ only in the number, which Wrap
// passes on for the encoding. A number without a row is refused before any key lookup.
const SignatureRow kSignatureRows[] = {
    {SIG_MD2_RSA, DIGEST_MD2, CKK_RSA, CKM_RSA_PKCS},
    {SIG_MD5_RSA, DIGEST_MD5, CKK_RSA, CKM_RSA_PKCS},
    {SIG_SHA1_RSA, DIGEST_SHA1, CKK_RSA, CKM_RSA_PKCS},
    {SIG_SHA256_RSA, DIGEST_SHA256, CKK_RSA, CKM_RSA_PKCS},
    {SIG_SHA384_RSA, DIGEST_SHA384, CKK_RSA, CKM_RSA_PKCS},
    {SIG_SHA512_RSA, DIGEST_SHA512, CKK_RSA, CKM_RSA_PKCS},
    {SIG_DSA_SHA1, DIGEST_SHA1, CKK_DSA, CKM_DSA},
    {SIG_PKIX_DSA_SHA1, DIGEST_SHA1, CKK_DSA, CKM_DSA},
    {SIG_OIW_DSA_SHA1, DIGEST_SHA1, CKK_DSA, CKM_DSA},
    {SIG_ECDSA_SHA1, DIGEST_SHA1, CKK_EC, CKM_ECDSA},
    {SIG_ECDSA_SHA256, DIGEST_SHA256, CKK_EC, CKM_ECDSA},
    {SIG_ECDSA_SHA384, DIGEST_SHA384, CKK_EC, CKM_ECDSA},
};

const SignatureRow *FindSignatureRow(int number) {
  for (const SignatureRow &row : kSignatureRows)
    if (row.number == number) return &row;
  return nullptr;
}

// What the token signs: the DigestInfo (RSA) or the bare digest, wiped with
// the buffer.
using SignInput = WipedBytes<kDigestInfoRoom>;

int DigestForToken(SignInput *input, const SignatureRow &row, const ITEM *toBeSigned) {
  DigestOwner digest;
  if (int s = CreateDigestObject(&digest.h, row.digest)) return s;
  if (int s = DigestUpdate(digest.h, toBeSigned->data, toBeSigned->len, nullptr)) return s;
  // 64 bytes hold the longest digest in the table, SHA-512.
  unsigned char value[64];
  unsigned int valueLen = 0;
  if (int s = DigestFinal(value, &valueLen, digest.h, nullptr)) return s;
  // DSA and ECDSA sign the digest itself: with SIG_ECDSA_SHA256 the input is 32 bytes long.
  if (row.keyType != CKK_RSA) {
    T_memcpy(input->bytes, value, valueLen);
    input->len = valueLen;
    return 0;
  }
  // CKM_RSA_PKCS adds the padding but not the DigestInfo, so the digest's algorithm identifier has
  // to be put in front of the value here. Without it verifiers would reject the signature.
  ITEM algId = {};
  if (int s = GetDigestAlgorithmID(&algId, digest.h, nullptr)) return s;
  int kit = B_EncodeDigestInfo(input->bytes, &input->len, sizeof input->bytes, &algId, value,
                               valueLen);
  return kit ? PromoteBSAFE2Error("encoding the digest for the token", kit, TK_BAD_ARGUMENT, nullptr)
             : 0;
}

// The token returns DSA and EC signatures as r and s side by side, while an RSA signature is a
// single block, so each key type has its own encoder. The default case means CKK_EC, the only
// other type in the table.
int Wrap(ITEM *out, const ITEM *toBeSigned, const ITEM *signature, const SignatureRow &row) {
  switch (row.keyType) {
    case CKK_RSA: return AddDERSignatureAlloc(out, toBeSigned, signature, row.number);
    case CKK_DSA: return AddDSADERSignatureAlloc(out, toBeSigned, signature, row.number);
    default: return AddECDERSignatureAlloc(out, toBeSigned, signature, row.number);
  }
}

// The token's signature of the input by the key, into *signature, made
// room for the expected length and cut to the length the token gives. A
// token asking for more room gets it, which ends its signing operation.
CK_RV TokenSign(std::vector<unsigned char> *signature, unsigned int expectedLen,
                CK_OBJECT_HANDLE key, const SignatureRow &row, const SignInput &input,
                unsigned char *device) {
  LUNA_HANDLE *rec = LunaRecord(device);
  CK_MECHANISM mech = {row.mechanism, nullptr, 0};
  LogFunction("C_SignInit", device);
  // Starts the operation that C_Sign finishes. Both use the record's session, so no other
  // signature may be started on it in between.
  if (CK_RV rv = C_SignInit(rec->session, &mech, key, rec->device)) return rv;
  signature->assign(expectedLen, 0);
  CK_ULONG produced = expectedLen;
  CK_BYTE_PTR data = const_cast<CK_BYTE_PTR>(input.bytes);
  LogFunction("C_Sign", device);
  CK_RV rv = C_Sign(rec->session, data, input.len, signature->data(), &produced, rec->device);
  // CKR_BUFFER_TOO_SMALL keeps the operation active and puts the needed length in produced, so
  // C_Sign is repeated without a new C_SignInit. The retry happens only if the token asks for more
  // than it was given and no more than the limit. With 128 expected and 256 asked for, the second
  // call succeeds, and SignChecked then rejects the 256 bytes as not the key's length.
  if (rv == CKR_BUFFER_TOO_SMALL && produced > expectedLen && produced <= kMaxSignatureLen) {
    signature->assign(produced, 0);
    LogFunction("C_Sign", device);
    rv = C_Sign(rec->session, data, input.len, signature->data(), &produced, rec->device);
  }
  if (rv != CKR_OK) return rv;
  if (produced > signature->size()) return CKR_GENERAL_ERROR;  // wrote past what it was given
  signature->resize(produced);
  return CKR_OK;
}

// The token's signature by the key, of the key's length and, for RSA,
// opening to the input (CheckSigningKeySignature): faulty signatures and
// signatures by whatever key a reused handle now names never leave.
CK_RV SignChecked(std::vector<unsigned char> *signature, unsigned int signatureLen,
                  CK_OBJECT_HANDLE key, const SignatureRow &row, const SignInput &input,
                  unsigned char *device) {
  if (CK_RV rv = TokenSign(signature, signatureLen, key, row, input, device)) return rv;
  // Compared before the ITEM below is built, because that ITEM takes signatureLen as the size of
  // the buffer.
  if (signature->size() != signatureLen) return TK_BUFFER_TOO_SMALL;  // not the key's length
  const ITEM in = {const_cast<unsigned char *>(input.bytes), input.len};
  const ITEM raw = {signature->data(), signatureLen};
  // Uses the public half cached by the latest FindSigningKey on this device, so that lookup must
  // have been for this key. Without a cached public half, as for DSA and EC keys or an RSA object
  // with no exponent, the call returns CKR_OK and the length is the only check made.
  return CheckSigningKeySignature(&in, &raw, device);
}

// Signs the inner DER with the key name and the number, then stores the
// signed DER; the object is untouched when anything before the store fails.
template <typename Store>
CK_RV SignAndStore(ITEM *inner, NameObject keyName, int number, unsigned char *device, Store store) {
  ITEM signedDer = {nullptr, 0};
  CK_RV rv = LunaSignDERAlloc(&signedDer, inner, keyName, number, device);
  // The store runs only on a complete signed DER. Its toolkit code is returned as the result, and
  // the block is freed on either outcome.
  if (rv == CKR_OK) rv = static_cast<CK_RV>(store(&signedDer));
  T_free(signedDer.data);
  return rv;
}

}  // namespace

CK_RV GetPrivateKeyModulusBitsLen(unsigned int *signatureLen, NameObject keyName,
                                  CK_KEY_TYPE keyType, unsigned char *device) {
  if (!signatureLen) return TK_NULL_ARGUMENT;
  if (keyType != CKK_RSA && keyType != CKK_DSA && keyType != CKK_EC) return TK_UNKNOWN_SIGNATURE;
  CK_OBJECT_HANDLE key = 0;
  bool remembered = false;
  // No signature follows to prove a remembered handle, so false makes FindSigningKey reread its
  // attributes before trusting the cached length. A key found here stays cached for a later
  // signature.
  return FindSigningKey(&key, signatureLen, &remembered, keyName, keyType, false, device);
}

CK_RV LunaSignDERAlloc(ITEM *signedDer, ITEM *toBeSigned, NameObject keyName, int signatureNumber,
                       unsigned char *device) {
  if (!device) return TK_KIT_INIT;
  if (!signedDer || !toBeSigned || !toBeSigned->data) return TK_NULL_ARGUMENT;
  const SignatureRow *row = FindSignatureRow(signatureNumber);
  if (!row) return TK_NOT_SUPPORTED;
  // One lookup serves both the length and the signature.
  CK_OBJECT_HANDLE key = 0;
  unsigned int signatureLen = 0;
  bool remembered = false;
  // Passing true lets a remembered RSA key be used without a token read, since SignChecked will
  // expose a handle that now names another key.
  if (CK_RV rv = FindSigningKey(&key, &signatureLen, &remembered, keyName, row->keyType, true,
                                device))
    return rv;
  SignInput input;
  if (int s = DigestForToken(&input, *row, toBeSigned)) return static_cast<CK_RV>(s);

  std::vector<unsigned char> signature;
  CK_RV rv = SignChecked(&signature, signatureLen, key, *row, input, device);
  // Only a remembered key earns a second try; a key just looked up would give the same answer.
  // Running out of memory says nothing about the key, so it is returned as it is. Example: a
  // cached length of 256 while the handle now names a 1024-bit RSA key gives 128 bytes, fails the
  // length check and leads to a new lookup.
  if (remembered && rv != CKR_OK && rv != TK_NO_MEMORY) {
    // A remembered key the token refuses, signs with at another length or
    // whose signature does not verify is looked up afresh, once: the
    // answer is then a first signature's.
    if (rv == TK_SIGNATURE_NOT_VERIFIED)
      ORMSLog(ORMS_LOG_WARNING, 0, 0, __LINE__, __FILE__,
              "LunaSignDERAlloc: the token's signature by key handle %lu does not verify; "
              "looking the key up again", static_cast<unsigned long>(key));
    // The entry has to be cleared first, or FindSigningKey would match the same name again and
    // return the same handle.
    ForgetSigningKey(device);
    if ((rv = FindSigningKey(&key, &signatureLen, &remembered, keyName, row->keyType, true,
                             device)))
      return rv;
    // The input is reused: it depends on the row and the data to be signed, not on the key handle.
    rv = SignChecked(&signature, signatureLen, key, *row, input, device);
  }
  if (rv == TK_SIGNATURE_NOT_VERIFIED) {
    ORMSLog(ORMS_LOG_ERROR, 0, 0, __LINE__, __FILE__,
            "LunaSignDERAlloc: the token's signature by key handle %lu does not verify with "
            "the key's public half; no signature returned", static_cast<unsigned long>(key));
    // Reached with a freshly found key, so the entry is dropped to make the next signature start
    // with a lookup.
    ForgetSigningKey(device);
  }
  if (rv != CKR_OK) return rv;
  // SignChecked succeeded, so signatureLen is also the size of the vector.
  ITEM raw = {signature.data(), signatureLen};
  return static_cast<CK_RV>(Wrap(signedDer, toBeSigned, &raw, *row));
}

// keyName only selects the signing key. The issuer inside the certificate is signed as it stands,
// so a different key name does not change what the certificate says. Null selects the key by the
// certificate's issuer, and the signature number comes from the certificate's own fields.
CK_RV LunaSignCertWithDifferentIssuer(CertObject cert, NameObject keyName, unsigned char *device) {
  CERT_FIELDS fields;
  if (int s = GetCertFields(&fields, cert, nullptr)) return static_cast<CK_RV>(s);
  ITEM inner = {nullptr, 0};
  if (int s = GetCertInnerDER(&inner, cert, nullptr)) return static_cast<CK_RV>(s);
  return SignAndStore(&inner, keyName ? keyName : fields.issuer, fields.signatureType, device,
                      [&](ITEM *der) { return SetCertBER(cert, der, nullptr); });
}

CK_RV LunaSignCert(CertObject cert, unsigned char *device) {
  return LunaSignCertWithDifferentIssuer(cert, nullptr, device);
}

// Follows the certificate version: null selects the key by the CRL's issuer, and the issuer field
// itself is never altered.
CK_RV LunaSignCRLWithDifferentIssuer(CRLObject crl, NameObject keyName, unsigned char *device) {
  CRL_FIELDS fields;
  if (int s = GetCRLFields(&fields, crl, nullptr)) return static_cast<CK_RV>(s);
  ITEM inner = {nullptr, 0};
  if (int s = GetCRLInnerDER(&inner, crl, nullptr)) return static_cast<CK_RV>(s);
  return SignAndStore(&inner, keyName ? keyName : fields.issuer, fields.signatureType, device,
                      [&](ITEM *der) { return SetCRL_BER(crl, der, nullptr); });
}

CK_RV LunaSignCRL(CRLObject crl, unsigned char *device) {
  return LunaSignCRLWithDifferentIssuer(crl, nullptr, device);
}

CK_RV LunaSignAttributesCertWithDifferentIssuer(ACObject ac, NameObject keyName,
                                                unsigned char *device) {
  AC_FIELDS fields;
  if (int s = GetACFields(&fields, ac, nullptr)) return static_cast<CK_RV>(s);
  // An attribute certificate's issuer is not a plain name, so a directory name has to be taken out
  // of it. If that fails, the code is returned and nothing is signed. A caller's keyName skips
  // this step.
  if (!keyName) {
    if (int s = GetDirectoryNameInACIssuer(&keyName, fields.issuer, nullptr))
      return static_cast<CK_RV>(s);
  }
  ITEM inner = {nullptr, 0};
  if (int s = GetACInnerDER(&inner, ac, nullptr)) return static_cast<CK_RV>(s);
  return SignAndStore(&inner, keyName, fields.signatureType, device,
                      [&](ITEM *der) { return SetACBER(ac, der, nullptr); });
}

CK_RV LunaSignAttributesCert(ACObject ac, unsigned char *device) {
  return LunaSignAttributesCertWithDifferentIssuer(ac, nullptr, device);
}

CK_RV LunaSignACWithIssuerCert(ACObject ac, CertObject issuerCert, unsigned char *device,
                               ERROR_CTX *errorCtx) {
  AC_FIELDS acFields;
  if (int s = GetACFields(&acFields, ac, errorCtx)) return static_cast<CK_RV>(s);
  ITEM acIssuer = {nullptr, 0};
  if (int s = GetACIssuerDNDER(&acIssuer, acFields.issuer, errorCtx)) return static_cast<CK_RV>(s);
  CERT_FIELDS certFields;
  if (int s = GetCertFields(&certFields, issuerCert, errorCtx)) return static_cast<CK_RV>(s);
  unsigned char *subject = nullptr;
  unsigned int subjectLen = 0;
  if (int s = GetNameDER(&subject, &subjectLen, certFields.subject, errorCtx))
    return static_cast<CK_RV>(s);
  // The names are compared as DER bytes, not by meaning: the same text encoded as PrintableString
  // in one and UTF8String in the other is a mismatch.
  if (!SameBytes({acIssuer.data, acIssuer.len}, {subject, subjectLen})) return LUNA_AC_ISSUER_MISMATCH;

  NameOwner keyName;
  if (int s = CreateNameObject(&keyName.h)) return static_cast<CK_RV>(s);
  int s = GetKeyNameFromCert(keyName.h, issuerCert, errorCtx);
  if (s != 0 && s != TK_NOT_FOUND) return static_cast<CK_RV>(s);
  // Here s is either 0 or TK_NOT_FOUND, so nonzero means the certificate has no key name and its
  // subject is used. Other errors returned above rather than falling back to another key.
  return LunaSignAttributesCertWithDifferentIssuer(ac, s ? certFields.subject : keyName.h,
                                                   device);
}

CK_RV FindSubjectAltName(ExtensionObject *ext, NameObject name, CertObject cert) {
  // Cleared first, so *ext is null after every failure.
  if (ext) *ext = nullptr;
  if (!cert) return TK_NULL_ARGUMENT;
  const ITEM oid = {const_cast<unsigned char *>(SUBJECT_ALT_NAME_OID), sizeof SUBJECT_ALT_NAME_OID};
  ExtensionObject found = nullptr;
  if (int s = GetExtensionByType(&found, cert, &oid)) return static_cast<CK_RV>(s);
  GeneralNamesOwner names;
  UINT4 critical = 0;
  if (int s = GetSubjectAltNameAlloc(&names.h.array, &names.h.count, &critical, found, nullptr))
    return static_cast<CK_RV>(s);
  // An empty list must be turned away before count - 1 is used as an index.
  if (names.h.count == 0) return TK_NOT_FOUND;
  const GENERAL_NAME &last = names.h.array[names.h.count - 1];
  // Choice 4 is directoryName, and only the last entry counts: a DNS name followed by a directory
  // name is accepted, the reverse order gives TK_NOT_FOUND.
  if (last.choice != 4 || !last.directoryName) return TK_NOT_FOUND;
  if (name) {
    unsigned char *der = nullptr;
    unsigned int len = 0;
    if (int s = GetNameDER(&der, &len, last.directoryName, nullptr)) return static_cast<CK_RV>(s);
    const ITEM item = {der, len};
    // The name is set into the caller's object while names still holds the decoded list.
    if (int s = SetNameDER(name, &item, nullptr)) return static_cast<CK_RV>(s);
  }
  if (ext) *ext = found;
  return CKR_OK;
}

CK_RV SETLunaSignCRL(CRLObject crl, CertObject issuerCert, unsigned char *device) {
  if (!crl || !issuerCert) return TK_NULL_ARGUMENT;
  CRL_INFO *info = nullptr;
  if (int s = GetCRLInfo(&info, crl, nullptr)) return static_cast<CK_RV>(s);
  // Runs before any key is chosen, so a CRL that fails the SET checks never reaches the token.
  if (int s = SETValidateCRLInfo(info, issuerCert)) return static_cast<CK_RV>(s);
  NameOwner keyName;
  if (int s = CreateNameObject(&keyName.h)) return static_cast<CK_RV>(s);
  CK_RV rv = FindSubjectAltName(nullptr, keyName.h, issuerCert);
  if (rv == CKR_OK) return LunaSignCRLWithDifferentIssuer(crl, keyName.h, device);
  // Only a missing directory name allows the fallback to the CRL's issuer. Another failure stops
  // here, since signing on would use a key the issuing certificate may not name.
  if (rv != TK_NOT_FOUND) return rv;
  return LunaSignCRL(crl, device);
}

CK_RV SETLunaSignCert(CertObject subject, CertObject issuerCert, unsigned char *device) {
  if (!subject || !issuerCert) return TK_NULL_ARGUMENT;
  int ok = 0;
  if (int s = SETValidCertToBeSigned(&ok, issuerCert, subject)) return static_cast<CK_RV>(s);
  // The check answers in two ways: a nonzero code means it failed to run through or reported an
  // error, while ok at 0 means the subject was not accepted.
  if (!ok) return TK_BAD_CRL_EXTENSIONS;
  NameOwner keyName;
  if (int s = CreateNameObject(&keyName.h)) return static_cast<CK_RV>(s);
  int s = GetKeyNameFromCert(keyName.h, issuerCert, nullptr);
  if (s == 0) return LunaSignCertWithDifferentIssuer(subject, keyName.h, device);
  if (s != TK_NOT_FOUND) return static_cast<CK_RV>(s);
  // Without a key name in the issuing certificate, the null name passed on by LunaSignCert selects
  // the key by the subject certificate's issuer.
  return LunaSignCert(subject, device);
}
