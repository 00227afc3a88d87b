// Key pairs generated on the token under a subject name: RSA (signing,
// wrapping, and the login pair of high availability), DSA and EC. Each new
// pair gets its common CKA_ID; the self test runs when asked.
#include <initializer_list>

#include "hsm/bridge/lunatemplate.h"
#include "hsm/hwsign/lunaerrors.h"
#include "hsm/keys/lunacurves.h"
#include "hsm/keys/lunakeys.h"
#include "hsm/session/lunahandle.h"

using namespace thkq::hsm;

namespace {

// The public exponent of a FERMAT_VALUES value; false for another value.
bool Exponent(int fermat, const unsigned char **bytes, CK_ULONG *len) {
  // Static, because the templates keep pointing at these bytes after the function returns. The
  // numbers are big-endian, as PKCS#11 wants them: FERMAT_F4 is 65537 in three bytes, FERMAT_F0 is
  // 3 in one.
  static const unsigned char f0[] = {0x03}, f2[] = {0x11}, f4[] = {0x01, 0x00, 0x01};
  switch (fermat) {
    case FERMAT_F0: *bytes = f0, *len = sizeof f0; return true;
    case FERMAT_F2: *bytes = f2, *len = sizeof f2; return true;
    case FERMAT_F4: *bytes = f4, *len = sizeof f4; return true;
    default: return false;
  }
}

CK_RV SubjectDer(ITEM *der, NameObject subject) {
  // The toolkit's int status is cast so that callers can return toolkit and token codes the same
  // way.
  return static_cast<CK_RV>(GetNameDER(&der->data, &der->len, subject, nullptr));
}

// What every RSA pair needs: the exponent's bytes and the subject's DER.
CK_RV RsaInputs(const unsigned char **exponent, CK_ULONG *exponentLen, ITEM *der, int fermat,
                NameObject subject, unsigned char *device) {
  if (!device) return TK_KIT_INIT;
  // An unsupported exponent choice ends here, before any key is generated.
  if (!Exponent(fermat, exponent, exponentLen)) return TK_BAD_ARGUMENT;
  return SubjectDer(der, subject);
}

// C_GenerateKeyPair with the templates; null handle outs are allowed.
template <size_t P, size_t Q>
CK_RV Generate(CK_MECHANISM_TYPE mechanism, CK_ATTRIBUTE (&pub)[P], CK_ATTRIBUTE (&priv)[Q],
               CK_OBJECT_HANDLE *publicKey, CK_OBJECT_HANDLE *privateKey,
               unsigned char *device) {
  // C_GenerateKeyPair needs somewhere to write both handles, so locals stand in for outs the
  // caller left null. The attribute counts P and Q come from the array types, so a template can
  // gain an entry without a count to keep in step.
  CK_OBJECT_HANDLE pubLocal = 0, privLocal = 0;
  if (!publicKey) publicKey = &pubLocal;
  if (!privateKey) privateKey = &privLocal;
  *publicKey = *privateKey = 0;
  LUNA_HANDLE *rec = LunaRecord(device);
  CK_MECHANISM mech = {mechanism, nullptr, 0};
  LogFunction("C_GenerateKeyPair", device);
  return C_GenerateKeyPair(rec->session, &mech, pub, P, priv, Q, publicKey, privateKey,
                           rec->device);
}

// Ids of the new pair, then the self test when asked.
CK_RV Finish(CK_OBJECT_HANDLE pub, CK_OBJECT_HANDLE priv, int idKind, ITEM *idBytes,
             NameObject subject, unsigned char *device, int verify,
             CK_RV (*selfTest)(NameObject, unsigned char *)) {
  // The id comes first, and a failure there skips the self test. The self test receives the
  // subject rather than the handles, so it must find the pair on the token by name.
  if (CK_RV rv = SetIDFromHandles(priv, pub, idKind, idBytes, device)) return rv;
  return verify ? selfTest(subject, device) : CKR_OK;
}

// An RSA pair of the given labels and roles.
CK_RV GenerateRSA(CK_OBJECT_HANDLE *publicKey, CK_OBJECT_HANDLE *privateKey, NameObject subject,
                  unsigned short bits, int fermat, unsigned char *device, int verify,
                  bool wrapping) {
  const unsigned char *exponent = nullptr;
  CK_ULONG exponentLen = 0;
  ITEM der;
  if (CK_RV rv = RsaInputs(&exponent, &exponentLen, &der, fermat, subject, device)) return rv;
  // CKA_MODULUS_BITS is a CK_ULONG attribute, so the unsigned short is widened into a variable of
  // the right size; pointing at bits itself would give the wrong length.
  CK_ULONG modulusBits = bits;
  CK_OBJECT_HANDLE pubLocal = 0, privLocal = 0;
  // Generate could replace null outs itself, but its locals would be gone when Finish needs the
  // handles.
  if (!publicKey) publicKey = &pubLocal;
  if (!privateKey) privateKey = &privLocal;
  CK_RV rv;
  // The two roles have templates of different sizes, 8 entries a side for wrapping and 7
  // otherwise. Generate takes arrays by reference, so each branch makes its own call while its
  // arrays are in scope.
  if (wrapping) {
    // The wrapping pair differs by CKA_WRAP on this half and CKA_UNWRAP on the private one; it can
    // still verify, sign, encrypt and decrypt.
    CK_ATTRIBUTE pub[] = {Text(CKA_LABEL, "RSA Wrapping Public Key"), Flag(CKA_TOKEN, true),
                          Flag(CKA_VERIFY, true), Value(CKA_MODULUS_BITS, &modulusBits),
                          Bytes(CKA_PUBLIC_EXPONENT, exponent, exponentLen),
                          Bytes(CKA_SUBJECT, der.data, der.len), Flag(CKA_WRAP, true),
                          Flag(CKA_ENCRYPT, true)};
    CK_ATTRIBUTE priv[] = {Text(CKA_LABEL, "RSA Wrapping  Private Key"), Flag(CKA_TOKEN, true),
                           Bytes(CKA_SUBJECT, der.data, der.len), Flag(CKA_PRIVATE, true),
                           Flag(CKA_SENSITIVE, true), Flag(CKA_SIGN, true),
                           Flag(CKA_UNWRAP, true), Flag(CKA_DECRYPT, true)};
    rv = Generate(CKM_RSA_PKCS_KEY_PAIR_GEN, pub, priv, publicKey, privateKey, device);
  } else {
    CK_ATTRIBUTE pub[] = {Text(CKA_LABEL, "RSA Public Key"), Flag(CKA_TOKEN, true),
                          Flag(CKA_VERIFY, true), Value(CKA_MODULUS_BITS, &modulusBits),
                          Bytes(CKA_PUBLIC_EXPONENT, exponent, exponentLen),
                          Bytes(CKA_SUBJECT, der.data, der.len), Flag(CKA_ENCRYPT, true)};
    CK_ATTRIBUTE priv[] = {Text(CKA_LABEL, "RSA Private Key"), Flag(CKA_TOKEN, true),
                           Bytes(CKA_SUBJECT, der.data, der.len), Flag(CKA_PRIVATE, true),
                           Flag(CKA_SENSITIVE, true), Flag(CKA_SIGN, true),
                           Flag(CKA_DECRYPT, true)};
    rv = Generate(CKM_RSA_PKCS_KEY_PAIR_GEN, pub, priv, publicKey, privateKey, device);
  }
  if (rv != CKR_OK) return rv;
  // KEY_ID_RSA takes the id from the new modulus, so no extra bytes are passed.
  return Finish(*publicKey, *privateKey, KEY_ID_RSA, nullptr, subject, device, verify,
                LunaVerifyRSAKeyPair);
}

}  // namespace

// CKR_OK means the subject is free, and LUNA_KEY_EXISTS that a private key was found. RSA and EC
// are the types looked up; a DSA key under the same subject does not count. The null handle asks
// for the lookup's status alone.
CK_RV DoesKeyExists(NameObject subject, unsigned char *device) {
  for (CK_KEY_TYPE type : {CKK_RSA, CKK_EC}) {
    CK_RV rv = GetPrivateKeyHandleFromSubjectName(nullptr, subject, device, type);
    if (rv == CKR_OK) return LUNA_KEY_EXISTS;
    // Just TK_NOT_FOUND lets the search go on. Another error must stop it, or a failed lookup
    // would pass for a free subject.
    if (rv != TK_NOT_FOUND) return rv;
  }
  return CKR_OK;
}

// Does not look for an existing key under the subject, unlike the wrapping variant; a caller who
// needs a unique subject has to call DoesKeyExists first.
CK_RV GenerateRSAKeyPair(CK_OBJECT_HANDLE *publicKey, CK_OBJECT_HANDLE *privateKey,
                         NameObject subject, unsigned short bits, int fermat,
                         unsigned char *device, int verify) {
  return GenerateRSA(publicKey, privateKey, subject, bits, fermat, device, verify, false);
}

CK_RV LunaGenerateRSAWrappingKeyPairAlloc(CK_OBJECT_HANDLE *publicKey,
                                          CK_OBJECT_HANDLE *privateKey, NameObject subject,
                                          unsigned short bits, int f4, unsigned char *device,
                                          int verify) {
  // Refuses a subject that already has an RSA or EC private key, before anything is generated.
  if (CK_RV rv = DoesKeyExists(subject, device)) return rv;
  // Here f4 is a yes-or-no flag, not a FERMAT_VALUES number: nonzero picks 65537 and zero picks 3.
  return GenerateRSA(publicKey, privateKey, subject, bits, f4 ? FERMAT_F4 : FERMAT_F0, device,
                     verify, true);
}

// Generates a DSA pair in the domain the caller supplies. No bit length is passed, since the size
// follows from the prime.
CK_RV GenerateDSAKeyPair(CK_OBJECT_HANDLE *publicKey, CK_OBJECT_HANDLE *privateKey,
                         NameObject subject, ITEM *prime, ITEM *subPrime, ITEM *base,
                         unsigned char *device, int verify) {
  if (!device) return TK_KIT_INIT;
  // The templates below dereference all three numbers, so each must be present and non-empty
  // first.
  for (const ITEM *number : {prime, subPrime, base})
    if (!number || !number->data || !number->len) return TK_NULL_ARGUMENT;
  ITEM der;
  if (CK_RV rv = SubjectDer(&der, subject)) return rv;
  CK_OBJECT_HANDLE pubLocal = 0, privLocal = 0;
  if (!publicKey) publicKey = &pubLocal;
  if (!privateKey) privateKey = &privLocal;
  // The domain numbers go into this template alone; PKCS#11 has the private key take them from the
  // public side.
  CK_ATTRIBUTE pub[] = {Flag(CKA_TOKEN, true), Flag(CKA_VERIFY, true),
                        Bytes(CKA_PRIME, prime->data, prime->len),
                        Bytes(CKA_SUBPRIME, subPrime->data, subPrime->len),
                        Bytes(CKA_BASE, base->data, base->len), Text(CKA_LABEL, "DSA Public Key"),
                        Bytes(CKA_SUBJECT, der.data, der.len)};
  CK_ATTRIBUTE priv[] = {Flag(CKA_TOKEN, true), Flag(CKA_PRIVATE, true),
                         Flag(CKA_SENSITIVE, true), Flag(CKA_SIGN, true),
                         Text(CKA_LABEL, "DSA Private Key"), Bytes(CKA_SUBJECT, der.data, der.len)};
  if (CK_RV rv = Generate(CKM_DSA_KEY_PAIR_GEN, pub, priv, publicKey, privateKey, device))
    return rv;
  // KEY_ID_RANDOM digests fresh random bytes with the prime. Pairs in one domain share that prime,
  // so the random part is what sets their ids apart.
  return Finish(*publicKey, *privateKey, KEY_ID_RANDOM, prime, subject, device, verify,
                LunaVerifyDSAKeyPair);
}

CK_RV GenerateECKeyPair(CK_OBJECT_HANDLE *publicKey, CK_OBJECT_HANDLE *privateKey,
                        NameObject subject, int curve, unsigned char *device, int verify) {
  // The curve is looked up before the device is checked, so an unknown curve with a null device
  // gives LUNA_UNKNOWN_CURVE.
  const EC_CURVE_ROW *row = FindECCurve(curve);
  if (!row) return LUNA_UNKNOWN_CURVE;
  if (!device) return TK_KIT_INIT;
  ITEM der;
  if (CK_RV rv = SubjectDer(&der, subject)) return rv;
  CK_OBJECT_HANDLE pubLocal = 0, privLocal = 0;
  if (!publicKey) publicKey = &pubLocal;
  if (!privateKey) privateKey = &privLocal;
  // CKA_EC_PARAMS takes the whole OBJECT IDENTIFIER element, tag and length included, which is how
  // the row stores it. CKA_DERIVE is false on both halves, so the pair signs and verifies but
  // takes no part in key agreement.
  CK_ATTRIBUTE pub[] = {Text(CKA_LABEL, "EC Public Key"), Flag(CKA_TOKEN, true),
                        Flag(CKA_VERIFY, true), Bytes(CKA_EC_PARAMS, row->oidDer, row->oidLen),
                        Flag(CKA_DERIVE, false), Bytes(CKA_SUBJECT, der.data, der.len)};
  // CKA_EXTRACTABLE false means this key cannot be wrapped out. The ordinary RSA templates leave
  // that attribute unset, so the token's default applies to them.
  CK_ATTRIBUTE priv[] = {Text(CKA_LABEL, "EC Private Key"), Flag(CKA_TOKEN, true),
                         Bytes(CKA_SUBJECT, der.data, der.len), Flag(CKA_PRIVATE, true),
                         Flag(CKA_SENSITIVE, true), Flag(CKA_SIGN, true),
                         Flag(CKA_DERIVE, false), Flag(CKA_EXTRACTABLE, false)};
  if (CK_RV rv = Generate(CKM_EC_KEY_PAIR_GEN, pub, priv, publicKey, privateKey, device))
    return rv;
  return Finish(*publicKey, *privateKey, KEY_ID_EC, nullptr, subject, device, verify,
                LunaVerifyECCKeyPair);
}

// Makes the login pair without Finish: the id goes into the templates, no handles are returned and
// no self test runs.
CK_RV GenerateRSALoginKeyWithFermat(NameObject subject, unsigned short bits, int fermat,
                                    unsigned char *device) {
  const unsigned char *exponent = nullptr;
  CK_ULONG exponentLen = 0;
  ITEM der;
  if (CK_RV rv = RsaInputs(&exponent, &exponentLen, &der, fermat, subject, device)) return rv;
  unsigned char id[LUNA_KEY_ID_LEN];
  ITEM idItem = {id, sizeof id};
  // The id must exist before generation, because the private half is made with CKA_MODIFIABLE
  // false and would refuse a later C_SetAttributeValue. The modulus is not known yet, so random
  // bytes and the subject are digested instead.
  if (CK_RV rv = GetKeyID(&idItem, &der, device)) return rv;
  CK_ULONG modulusBits = bits;
  CK_OBJECT_CLASS publicClass = CKO_PUBLIC_KEY, privateClass = CKO_PRIVATE_KEY;
  CK_KEY_TYPE rsa = CKK_RSA;
  // Both templates carry the same id and subject, which is what ties the halves together. The
  // verify, wrap and encrypt roles are switched off explicitly rather than left to token defaults.
  CK_ATTRIBUTE pub[] = {Bytes(CKA_SUBJECT, der.data, der.len),
                        Value(CKA_MODULUS_BITS, &modulusBits),
                        Bytes(CKA_PUBLIC_EXPONENT, exponent, exponentLen),
                        Bytes(CKA_ID, id, sizeof id), Value(CKA_CLASS, &publicClass),
                        Text(CKA_LABEL, HA_PUBLIC_KEY_LABEL), Value(CKA_KEY_TYPE, &rsa),
                        Flag(CKA_TOKEN, true), Flag(CKA_VERIFY, false),
                        Flag(CKA_VERIFY_RECOVER, false), Flag(CKA_WRAP, false),
                        Flag(CKA_ENCRYPT, false)};
  // Signing, decrypting, unwrapping and deriving are all refused, and the key can be neither
  // changed nor extracted.
  CK_ATTRIBUTE priv[] = {Bytes(CKA_SUBJECT, der.data, der.len), Bytes(CKA_ID, id, sizeof id),
                         Value(CKA_CLASS, &privateClass), Text(CKA_LABEL, "RSA Private Log In Key"),
                         Value(CKA_KEY_TYPE, &rsa), Flag(CKA_TOKEN, true),
                         Flag(CKA_PRIVATE, true), Flag(CKA_DERIVE, false),
                         Flag(CKA_SENSITIVE, true), Flag(CKA_SIGN, false),
                         Flag(CKA_SIGN_RECOVER, false), Flag(CKA_UNWRAP, false),
                         Flag(CKA_DECRYPT, false), Flag(CKA_MODIFIABLE, false),
                         Flag(CKA_EXTRACTABLE, false)};
  return Generate(CKM_RSA_PKCS_KEY_PAIR_GEN, pub, priv, nullptr, nullptr, device);
}

CK_RV GenerateRSALoginKey(NameObject subject, unsigned short bits, int f4,
                          unsigned char *device) {
  // The same flag mapping as in the wrapping variant: nonzero f4 gives 65537, zero gives 3.
  return GenerateRSALoginKeyWithFermat(subject, bits, f4 ? FERMAT_F4 : FERMAT_F0, device);
}
