// Key identifiers, basic constraints, key usage, Netscape certificate type,
// alternative names, CRL number and private key usage period.
#include "toolkit/extensions/stdext.h"

#include "common/tmem.h"
#include "toolkit/objects/templateglue.h"
#include "toolkit/algorithms/cryptoops.h"
#include "toolkit/algorithms/algid.h"
#include "toolkit/x509/fields.h"
#include "toolkit/algorithms/sharedoids.h"

namespace {

// Converts the common certificate and CRL extensions between C structs and DER, and stores them in
// or reads them from an extension object. Setters build the DER first, then run the optional
// check, free the DER if the check refuses, and otherwise pass it to StoreExtensionValue. Getters
// fetch the stored value, decode it and run the check last, so a refused value may already be in
// the caller's output. Structured values go through ASN templates whose row numbers index a slot
// array; single strings and bit strings are encoded directly. Types that allocate, such as general
// names, need their free function afterwards.
const ITEM kNone = {nullptr, 0};

// A null pointer or a zero length alone makes an item absent, so callers may read the data once
// this returns false.
bool Empty(const ITEM &i) { return !i.data || !i.len; }

// Appends the bytes of one BIT STRING value: unused-bits octet then data.
int BitStringDERAlloc(ITEM *der, const unsigned char *bytes, unsigned int len,
                      unsigned int unused) {
  // One octet for the unused-bits count and up to two of data.
  unsigned char buf[3] = {static_cast<unsigned char>(unused), 0, 0};
  // Keeps the copy below inside the three-byte buffer.
  if (len > 2) return TK_BAD_ARGUMENT;
  T_memcpy(buf + 1, bytes, len);
  return T_BEREncodeAnyAlloc(der, buf, len + 1, 0x03);
}

// Gives the unused-bits count of a final byte: 0x84 gives 2 and 0x80 gives 7. Zero would give 8,
// which is not a valid count, so both callers refuse a zero byte first.
unsigned int TrailingZeroBits(unsigned char b) {
  unsigned int n = 0;
  while (n < 8 && !(b & (1u << n))) n++;
  return n;
}

// Common body of the three alternative-name getters. No OID is passed in, so they behave alike.
int GetNamesExtension(GENERAL_NAME **names, unsigned int *count, UINT4 *critical,
                      ExtensionObject ext, const EXTENSION_CHECK *check) {
  if (!names || !count) return TK_NULL_ARGUMENT;
  *names = nullptr;
  *count = 0;
  ITEM value{};
  if (int rc = ReadExtensionValue(&value, critical, ext)) return rc;
  int rc = GetGeneralNamesStructAlloc(names, count, &value);
  if (rc) {
    // Releases a partly built array; this has to come before the count is reset, because the free
    // function needs it.
    FreeGeneralNameStruct(names, *count);
    *names = nullptr;
    *count = 0;
    return rc;
  }
  GENERAL_NAMES_PAIR pair = {*names, *count};
  // A refusal leaves the decoded array in *names, so the caller has to free it in that case too.
  return RunExtensionCheck(check, &pair);
}

}  // namespace

// ---- Subject key identifier -------------------------------------------------------

int SetSubjectKeyIDExtension(ExtensionObject ext, const ITEM *keyId, UINT4 critical,
                             const EXTENSION_CHECK *check) {
  // An empty identifier is refused, so the value stored is an OCTET STRING with at least one byte.
  if (!keyId || Empty(*keyId)) return TK_BAD_ARGUMENT;
  ITEM der{};
  if (int rc = T_BEREncodeAnyAlloc(&der, keyId->data, keyId->len, 0x04)) return rc;
  // The check runs on the caller's item after encoding, so a change it makes there does not reach
  // the stored value.
  if (int rc = RunExtensionCheck(check, const_cast<ITEM *>(keyId))) {
    FreeItemData(&der);
    return rc;
  }
  return StoreExtensionValue(ext, &der, SUBJECT_KEY_ID_OID, sizeof SUBJECT_KEY_ID_OID, critical);
}

// The output is emptied before reading, so a missing or unreadable extension does not leave an old
// identifier behind.
int GetSubjectKeyIDExtension(ITEM *keyId, UINT4 *critical, ExtensionObject ext,
                             const EXTENSION_CHECK *check) {
  if (!keyId) return TK_NULL_ARGUMENT;
  *keyId = kNone;
  ITEM value{};
  if (int rc = ReadExtensionValue(&value, critical, ext)) return rc;
  if (int rc = T_BERDecodeAny(keyId, 0x04, &value)) return rc;
  return RunExtensionCheck(check, keyId);
}

// Derives the key identifier from a public key. The key is loaded into a key object, exported
// again in the form named by its table row, and the SHA-1 digest of its key bits is taken. Method
// 1 uses all 20 bytes, method 2 a shortened 8-byte form; SetSubjectKeyIDExtension then encodes and
// stores the result.
int SetSKIExtensionWithPublicKeyInfo(ExtensionObject ext, const ITEM *spki, int method,
                                     UINT4 critical, const EXTENSION_CHECK *check) {
  if (method != 1 && method != 2) return TK_BAD_SKI_METHOD;
  if (!spki || Empty(*spki)) return TK_NULL_ARGUMENT;
  B_KEY_OBJ key = nullptr;
  if (B_CreateKeyObject(&key)) return TK_NO_MEMORY;
  const PUBLIC_KEY_MAP *row = nullptr;
  unsigned char digest[20];
  unsigned int digestLen = 0;
  // Whatever keeps the kit from taking the key makes it unusable here.
  int rc = SetPublicKeyBER(key, &row, spki, nullptr);
  // Running out of memory keeps its own code, so callers can tell it from a key that cannot be
  // used.
  if (rc && rc != TK_NO_MEMORY) rc = TK_BAD_PUBLIC_KEY;
  ITEM *info = nullptr;
  // A null row would be dereferenced by the export, so it is tested first.
  if (!rc && (!row || B_GetKeyInfo(reinterpret_cast<POINTER *>(&info), key, row->publicBER) ||
              !info))
    rc = TK_BAD_PUBLIC_KEY;
  ITEM bits{};
  if (!rc && GetPublicKeyBits(&bits, info)) rc = TK_BAD_PUBLIC_KEY;
  if (!rc)
    rc = T_DigestData(AI_SHA1, digest, &digestLen, sizeof digest, bits.data, bits.len, nullptr,
                      nullptr);
  // Destroyed only after hashing, because info and the bits taken from it come from the key
  // object. The error test follows, so failed runs release the key as well.
  B_DestroyKeyObject(&key);
  if (rc) return rc;
  ITEM keyId = {digest, digestLen};
  if (method == 2) {
    // Takes the last 8 digest bytes, from offset 12 of 20, then replaces the top four bits of the
    // first with 0100: B7 becomes 47. The remaining 60 bits come from the digest.
    keyId.data = digest + digestLen - 8;
    keyId.len = 8;
    keyId.data[0] = static_cast<unsigned char>(0x40 | (keyId.data[0] & 0x0F));
  }
  // keyId points into the local digest, which is fine because the DER is built before this
  // function returns.
  return SetSubjectKeyIDExtension(ext, &keyId, critical, check);
}

// ---- Authority key identifier -------------------------------------------------------

int BERSetAuthCertSerialNumber(ASN_ENCODE_CTX *ctx, unsigned int tag, void *unused, void *serial) {
  const ITEM *s = static_cast<const ITEM *>(serial);
  // Writing nothing and returning 0 omits the optional element, so the normal serial encoder is
  // not called with a null or empty serial.
  if (!s || Empty(*s)) return 0;
  return T_BERSetSerialNumber(ctx, tag, unused, serial);
}

// AuthorityKeyIdentifier ::= SEQUENCE {
//   keyIdentifier             [0] IMPLICIT KeyIdentifier OPTIONAL,
//   authorityCertIssuer       [1] IMPLICIT GeneralNames OPTIONAL,
//   authorityCertSerialNumber [2] IMPLICIT CertificateSerialNumber OPTIONAL }
const ASN_TEMPLATE AUTHORITY_KEY_IDENTIFIER_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, nullptr},                        // SEQUENCE {
    {ASN_IMPLICIT(0) | ASN_OPTIONAL, cryptoC_ASN_GetContents, cryptoC_ASN_SetContents, 1,
     nullptr},                                                               //   [0] keyIdentifier
    {ASN_IMPLICIT_OF(1) | ASN_OPTIONAL, nullptr, BERSetNextName, 2, nullptr},  //   [1] GeneralNames
    {ASN_ANY, BERGetGeneralName, BERSetGeneralName, 3, nullptr},               //     GeneralName
    {ASN_IMPLICIT(2) | ASN_OPTIONAL, T_BERGetSerialNumber, BERSetAuthCertSerialNumber, 4,
     nullptr},                                                                 //   [2] serial
    {ASN_END, nullptr, nullptr, 0, nullptr},                                   // }
};

namespace {

// keyIdentifier alone, all three, or issuer and serial without it.
bool AuthorityKeyIDShapeOk(bool keyId, bool issuer, bool serial) {
  if (issuer != serial) return false;
  // Issuer and serial are equal here, so testing one covers both; only a record with nothing in it
  // fails at this point.
  return keyId || issuer;
}

}  // namespace

// Derives the presence of each part from its contents, since the struct has no presence flags, and
// refuses a combination that AuthorityKeyIDShapeOk rejects before encoding anything.
int GetAuthorityID_DERFromStructAlloc(ITEM *der, const AUTHORITY_KEY_ID *aki) {
  if (!der || !aki) return TK_NULL_ARGUMENT;
  *der = kNone;
  bool keyId = !Empty(aki->keyIdentifier);
  // A count without an array, or an array with count 0, is treated as no issuer.
  bool issuer = aki->issuerCount && aki->authorityCertIssuer;
  bool serial = !Empty(aki->authorityCertSerialNumber);
  if (!AuthorityKeyIDShapeOk(keyId, issuer, serial)) return TK_BAD_AUTHORITY_KEY_ID;
  ITEM id = aki->keyIdentifier, sn = aki->authorityCertSerialNumber;
  // Slots 2 and 3 share this cursor: the [1] row and the GeneralName row walk the same array
  // together.
  GENERAL_NAMES_CURSOR cursor{aki->authorityCertIssuer, aki->issuerCount, 0};
  // A null slot marks its optional element as absent.
  void *slots[5] = {nullptr, keyId ? &id : nullptr, issuer ? &cursor : nullptr,
                    issuer ? &cursor : nullptr, serial ? &sn : nullptr};
  return T_BEREncodeAlloc(der, AUTHORITY_KEY_IDENTIFIER_TEMPLATE, slots);
}

// Decodes straight into the struct and then applies the shape rule, but less strictly than the
// encoder: a value with none of the three parts is accepted, while the encoder refuses to write
// one.
int GetAuthorityIDStructFromDER(AUTHORITY_KEY_ID *aki, const ITEM *der) {
  if (!aki || !der) return TK_NULL_ARGUMENT;
  T_memset(reinterpret_cast<POINTER>(aki), 0, sizeof *aki);
  // Lets the GeneralName row fill the struct's own array and count. Slot 2 is null because the
  // enclosing [1] row stores nothing when decoding.
  GENERAL_NAMES_OUT names{&aki->authorityCertIssuer, &aki->issuerCount};
  void *slots[5] = {nullptr, &aki->keyIdentifier, nullptr, &names, &aki->authorityCertSerialNumber};
  int rc = T_BERDecode(nullptr, AUTHORITY_KEY_IDENTIFIER_TEMPLATE, slots, der->data, der->len);
  const bool keyId = !Empty(aki->keyIdentifier), issuer = aki->issuerCount != 0,
             serial = !Empty(aki->authorityCertSerialNumber);
  // An empty SEQUENCE names no authority: RFC 5280 4.2.1.1 wants a
  // keyIdentifier, but the value is well-formed and some CAs write it (as
  // libcrypto, we read it and leave the judgement to the chain checks).
  // Issuer without serial stays refused: 4.2.1.1's ASN.1 comment ties them.
  if (!rc && (keyId || issuer || serial) && !AuthorityKeyIDShapeOk(keyId, issuer, serial))
    rc = TK_BAD_AUTHORITY_KEY_ID;
  // Names decoded before the failure are already allocated, so they are released and the struct is
  // cleared.
  if (rc) FreeAuthorityKeyID(aki);
  return rc;
}

// Only the names array is freed; the identifier and serial are just cleared. issuerCount must
// still be right when this is called, so it may not be reset beforehand.
void FreeAuthorityKeyID(AUTHORITY_KEY_ID *aki) {
  if (!aki) return;
  FreeGeneralNameStruct(&aki->authorityCertIssuer, aki->issuerCount);
  T_memset(reinterpret_cast<POINTER>(aki), 0, sizeof *aki);
}

int SetAuthorityIDExtension(ExtensionObject ext, const AUTHORITY_KEY_ID *aki, UINT4 critical,
                            const EXTENSION_CHECK *check) {
  ITEM der{};
  // Also catches a null aki, so the check never sees one.
  if (int rc = GetAuthorityID_DERFromStructAlloc(&der, aki)) return rc;
  if (int rc = RunExtensionCheck(check, const_cast<AUTHORITY_KEY_ID *>(aki))) {
    FreeItemData(&der);
    return rc;
  }
  return StoreExtensionValue(ext, &der, AUTHORITY_ID_OID, sizeof AUTHORITY_ID_OID, critical);
}

int GetAuthorityIDExtension(AUTHORITY_KEY_ID *aki, UINT4 *critical, ExtensionObject ext,
                            const EXTENSION_CHECK *check) {
  if (!aki) return TK_NULL_ARGUMENT;
  T_memset(reinterpret_cast<POINTER>(aki), 0, sizeof *aki);
  ITEM value{};
  if (int rc = ReadExtensionValue(&value, critical, ext)) return rc;
  if (int rc = GetAuthorityIDStructFromDER(aki, &value)) return rc;
  // A refusal by the check does not free the names; the caller still has to call
  // FreeAuthorityKeyID.
  return RunExtensionCheck(check, aki);
}

// ---- Basic constraints ----------------------------------------------------------------

// BasicConstraints ::= SEQUENCE {
//   cA                BOOLEAN DEFAULT FALSE,
//   pathLenConstraint INTEGER (0..MAX) OPTIONAL }
const ASN_TEMPLATE BASIC_CONSTRAINTS_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, nullptr},                                  // SEQUENCE {
    {ASN_TAG_BOOLEAN | ASN_OPTIONAL, BERGetBool, BERSetBoolDefaultFalse, 1, nullptr},  //   cA
    {ASN_TAG_INTEGER | ASN_OPTIONAL, BERGetOptionalInteger, cryptoC_ASN_SetUINT4, 2,
     nullptr},                                                          //   pathLenConstraint
    {ASN_END, nullptr, nullptr, 0, nullptr},                            // }
};

// Encodes the struct that both the basic constraints and the attribute constraints extensions use.
// With cA set and a path length of 0 the result is 30 06 01 01 FF 02 01 00.
int GetBasicConstraintDERAlloc(ITEM *der, const BASIC_CONSTRAINTS *bc) {
  if (!der || !bc) return TK_NULL_ARGUMENT;
  *der = kNone;
  // Stricter than decoding, which accepts a path length without cA.
  if (bc->pathLenPresent && !bc->cA) return TK_BAD_ARGUMENT;
  UINT2 cA = bc->cA;
  UINT4 pathLen = bc->pathLenConstraint;
  // Presence is decided by the flag and not by the value, because 0 is a meaningful path length.
  void *slots[3] = {nullptr, &cA, bc->pathLenPresent ? &pathLen : nullptr};
  return T_BEREncodeAlloc(der, BASIC_CONSTRAINTS_TEMPLATE, slots);
}

int GetBasicConstraintStruct(BASIC_CONSTRAINTS *bc, const ITEM *der) {
  if (!bc || !der) return TK_NULL_ARGUMENT;
  T_memset(reinterpret_cast<POINTER>(bc), 0, sizeof *bc);
  // Collects value and presence together, so an absent constraint can be told from one that is 0.
  OPTIONAL_INTEGER pathLen{0, 0};
  void *slots[3] = {nullptr, &bc->cA, &pathLen};
  if (int rc = T_BERDecode(nullptr, BASIC_CONSTRAINTS_TEMPLATE, slots, der->data, der->len))
    return rc;
  // A pathLenConstraint without cA breaks RFC 5280 4.2.1.9's rule for CAs
  // that issue it, not the syntax: it is read (as libcrypto reads it), and a
  // certificate that is not a CA issues nothing whatever its pathLen says.
  bc->pathLenConstraint = pathLen.value;
  bc->pathLenPresent = pathLen.present ? 1 : 0;
  return 0;
}

namespace {

// Common setter for the two constraint extensions, which differ in OID and error code. A non-zero
// encodeFailure replaces whatever error the encoding gives; zero lets the original code through.
int SetConstraints(ExtensionObject ext, const BASIC_CONSTRAINTS *bc, UINT4 critical,
                   const EXTENSION_CHECK *check, const unsigned char *oid, unsigned int oidLen,
                   int encodeFailure) {
  ITEM der{};
  if (int rc = GetBasicConstraintDERAlloc(&der, bc)) return encodeFailure ? encodeFailure : rc;
  // The check gets the address of a pointer to the struct here, while GetConstraints passes the
  // struct itself. A callback shared by both directions must allow for that.
  const BASIC_CONSTRAINTS *given = bc;
  if (int rc = RunExtensionCheck(check, &given)) {
    FreeItemData(&der);
    return rc;
  }
  return StoreExtensionValue(ext, &der, oid, oidLen, critical);
}

int GetConstraints(BASIC_CONSTRAINTS *bc, UINT4 *critical, ExtensionObject ext,
                   const EXTENSION_CHECK *check, const unsigned char *oid, unsigned int oidLen,
                   int wrongOid) {
  if (!bc) return TK_NULL_ARGUMENT;
  T_memset(reinterpret_cast<POINTER>(bc), 0, sizeof *bc);
  ITEM value{};
  // Both extensions have the same syntax, so the decoder could not tell them apart; the expected
  // OID goes along with the code to report for another type.
  if (int rc = ReadExtensionValueOfType(&value, critical, ext, oid, oidLen, wrongOid)) return rc;
  if (int rc = GetBasicConstraintStruct(bc, &value)) return rc;
  return RunExtensionCheck(check, bc);
}

}  // namespace

int SetBasicConstraintExtension(ExtensionObject ext, const BASIC_CONSTRAINTS *bc, UINT4 critical,
                                const EXTENSION_CHECK *check) {
  return SetConstraints(ext, bc, critical, check, BASIC_CONSTRAINT_OID,
                        sizeof BASIC_CONSTRAINT_OID, 0);
}

int GetBasicConstraintExtension(BASIC_CONSTRAINTS *bc, UINT4 *critical, ExtensionObject ext,
                                const EXTENSION_CHECK *check) {
  return GetConstraints(bc, critical, ext, check, BASIC_CONSTRAINT_OID,
                        sizeof BASIC_CONSTRAINT_OID, TK_NOT_BASIC_CONSTRAINTS);
}

int SetBasicAttrConstraintExtension(ExtensionObject ext, const BASIC_CONSTRAINTS *bc,
                                    UINT4 critical, const EXTENSION_CHECK *check) {
  // The last argument turns encoding errors into one code, including a null struct or a path
  // length without cA.
  return SetConstraints(ext, bc, critical, check, BASIC_ATTR_CONSTRAINTS_OID,
                        sizeof BASIC_ATTR_CONSTRAINTS_OID, TK_BAD_BASIC_ATTR_CONSTRAINTS);
}

int GetBasicAttrConstraintExtension(BASIC_CONSTRAINTS *bc, UINT4 *critical, ExtensionObject ext,
                                    const EXTENSION_CHECK *check) {
  return GetConstraints(bc, critical, ext, check, BASIC_ATTR_CONSTRAINTS_OID,
                        sizeof BASIC_ATTR_CONSTRAINTS_OID, TK_BAD_BASIC_ATTR_CONSTRAINTS);
}

// ---- Key usage ---------------------------------------------------------------------------

int GetKeyUsageDERFromStructAlloc(ITEM *der, const KEY_USAGE_FLAGS *flags) {
  if (!der) return TK_NULL_ARGUMENT;
  *der = kNone;
  if (!flags) return TK_BAD_ARGUMENT;
  // Reads the first eight flags as an array, so they must stay consecutive UINT4 members in bit
  // order. Reordering the struct would change the encoding without any compile error.
  const UINT4 *f = &flags->digitalSignature;
  unsigned char bytes[2] = {0, 0};
  // Flag 0 becomes 0x80 and flag 7 becomes 0x01, as BIT STRING bits count from the top of the
  // byte.
  for (unsigned i = 0; i < 8; i++)
    if (f[i]) bytes[0] |= static_cast<unsigned char>(0x80 >> i);
  // The ninth flag is the first bit of a second byte.
  if (flags->decipherOnly) bytes[1] = 0x80;
  // The second byte is written only when it is needed, because DER drops trailing zero bits from a
  // named bit list.
  unsigned int len = bytes[1] ? 2 : 1;
  // The last byte is zero only when no flag is set at all, and such a usage is refused.
  if (!bytes[len - 1]) return TK_BAD_KEY_USAGE;
  // Flags 0 and 5 give the byte 84 with 2 unused bits, so the DER is 03 02 02 84. Flag 0 with
  // decipherOnly gives 03 03 07 80 80.
  return BitStringDERAlloc(der, bytes, len, TrailingZeroBits(bytes[len - 1]));
}

int GetKeyUsageStructFromDER(KEY_USAGE_FLAGS *flags, const ITEM *der) {
  if (!flags || !der) return TK_NULL_ARGUMENT;
  T_memset(reinterpret_cast<POINTER>(flags), 0, sizeof *flags);
  ITEM contents{};
  if (int rc = T_BERDecodeAny(&contents, 0x03, der)) return rc;
  // The contents start with the unused-bits octet, which must be there and can be at most 7.
  if (!contents.len || contents.data[0] > 7) return TK_BAD_ENCODING;
  unsigned int n = contents.len - 1;
  const unsigned char *bytes = contents.data + 1;
  // Nine flags fit in two bytes, so a longer string is refused.
  if (n > 2) return TK_BAD_KEY_USAGE;
  // Only the top bit of the second byte has a flag, so seven bits must be declared unused.
  if (n == 2 && contents.data[0] < 7) return TK_BAD_ENCODING;
  UINT4 *f = &flags->digitalSignature;
  // A bit string without data bytes is accepted and leaves the flags at zero, although the encoder
  // would not write one.
  if (n >= 1)
    for (unsigned i = 0; i < 8; i++) f[i] = (bytes[0] & (0x80 >> i)) ? 1 : 0;
  if (n == 2) flags->decipherOnly = (bytes[1] & 0x80) ? 1 : 0;
  return 0;
}

int SetKeyUsageExtension(ExtensionObject ext, const KEY_USAGE_FLAGS *flags, UINT4 critical,
                         const EXTENSION_CHECK *check) {
  if (!flags) return TK_BAD_ARGUMENT;
  ITEM der{};
  if (int rc = GetKeyUsageDERFromStructAlloc(&der, flags)) return rc;
  if (int rc = RunExtensionCheck(check, const_cast<KEY_USAGE_FLAGS *>(flags))) {
    FreeItemData(&der);
    return rc;
  }
  return StoreExtensionValue(ext, &der, KEY_USAGE_OID, sizeof KEY_USAGE_OID, critical);
}

int GetKeyUsageExtension(KEY_USAGE_FLAGS *flags, UINT4 *critical, ExtensionObject ext,
                         const EXTENSION_CHECK *check) {
  if (!flags) return TK_BAD_ARGUMENT;
  ITEM value{};
  // The flags are cleared by GetKeyUsageStructFromDER only, so a failed read here leaves the
  // caller's struct as it was.
  if (int rc = ReadExtensionValue(&value, critical, ext)) return rc;
  if (int rc = GetKeyUsageStructFromDER(flags, &value)) return rc;
  return RunExtensionCheck(check, flags);
}

// ---- Netscape certificate type --------------------------------------------------------

int GetNetscapeCertTypeDERAlloc(ITEM *der, UINT2 value) {
  if (!der) return TK_NULL_ARGUMENT;
  *der = kNone;
  // The type byte sits in the upper half of value, so the lower half must be zero and the upper
  // half must have a bit set: 0x8000 is stored as 03 02 07 80.
  if ((value & 0xFF) || !(value >> 8)) return TK_BAD_NETSCAPE_CERT_TYPE;
  unsigned char byte = static_cast<unsigned char>(value >> 8);
  return BitStringDERAlloc(der, &byte, 1, TrailingZeroBits(byte));
}

int GetNetscapeCertTypeFromDER(UINT2 *value, const ITEM *der) {
  if (!value || !der) return TK_NULL_ARGUMENT;
  *value = 0;
  ITEM contents{};
  if (int rc = T_BERDecodeAny(&contents, 0x03, der)) return rc;
  if (!contents.len) return TK_BAD_ENCODING;
  // Allows the unused-bits octet and at most one data byte.
  if (contents.len > 2 || contents.data[0] > 7) return TK_BAD_NETSCAPE_CERT_TYPE;
  // Puts the data byte back in the upper half: 03 02 05 A0 gives 0xA000. An empty bit string
  // leaves the value at 0, which the encoder would refuse.
  if (contents.len == 2) *value = static_cast<UINT2>(contents.data[1] << 8);
  return 0;
}

int SetNetscapeCertTypeExtension(ExtensionObject ext, UINT2 value, UINT4 critical,
                                 const EXTENSION_CHECK *check) {
  ITEM der{};
  if (int rc = GetNetscapeCertTypeDERAlloc(&der, value)) return rc;
  // The check gets the value itself, carried in the pointer.
  if (int rc = RunExtensionCheck(check, reinterpret_cast<void *>(static_cast<uintptr_t>(value)))) {
    FreeItemData(&der);
    return rc;
  }
  return StoreExtensionValue(ext, &der, NETSCAPE_CERT_TYPE_OID, sizeof NETSCAPE_CERT_TYPE_OID,
                             critical);
}

int GetNetscapeCertTypeExtension(UINT2 *value, UINT4 *critical, ExtensionObject ext,
                                 const EXTENSION_CHECK *check) {
  if (!value) return TK_NULL_ARGUMENT;
  *value = 0;
  ITEM der{};
  if (int rc = ReadExtensionValue(&der, critical, ext)) return rc;
  if (int rc = GetNetscapeCertTypeFromDER(value, &der)) return rc;
  // The check gets the address of the value here, whereas the setter passes the value itself in
  // the pointer.
  return RunExtensionCheck(check, value);
}

// ---- Alternative names ------------------------------------------------------------------

int SetGeneralNames(ExtensionObject ext, const unsigned char *oid, unsigned int oidLen,
                    const GENERAL_NAME *names, unsigned int count, UINT4 critical,
                    const EXTENSION_CHECK *check) {
  // Null and empty lists are refused before encoding, so an extension without names is not
  // written.
  if (!names || !count) return TK_EMPTY_GENERAL_NAME;
  ITEM der{};
  if (int rc = GetGeneralNamesDERAlloc(&der, names, count)) return rc;
  // The pair gives the check the array and its length in one argument, in the same form
  // GetNamesExtension uses.
  GENERAL_NAMES_PAIR pair = {const_cast<GENERAL_NAME *>(names), count};
  if (int rc = RunExtensionCheck(check, &pair)) {
    FreeItemData(&der);
    return rc;
  }
  return StoreExtensionValue(ext, &der, oid, oidLen, critical);
}

// The three setters from here on differ only in the OID they pass.
int SetSubjectAltName(ExtensionObject ext, const GENERAL_NAME *names, unsigned int count,
                      UINT4 critical, const EXTENSION_CHECK *check) {
  return SetGeneralNames(ext, SUBJECT_ALT_NAME_OID, sizeof SUBJECT_ALT_NAME_OID, names, count,
                         critical, check);
}

int SetIssuerAltName(ExtensionObject ext, const GENERAL_NAME *names, unsigned int count,
                     UINT4 critical, const EXTENSION_CHECK *check) {
  return SetGeneralNames(ext, ISSUER_ALT_NAME_OID, sizeof ISSUER_ALT_NAME_OID, names, count,
                         critical, check);
}

int SetCertificateIssuer(ExtensionObject ext, const GENERAL_NAME *names, unsigned int count,
                         UINT4 critical, const EXTENSION_CHECK *check) {
  return SetGeneralNames(ext, CERTIFICATE_ISSUER_OID, sizeof CERTIFICATE_ISSUER_OID, names, count,
                         critical, check);
}

int GetSubjectAltNameAlloc(GENERAL_NAME **names, unsigned int *count, UINT4 *critical,
                           ExtensionObject ext, const EXTENSION_CHECK *check) {
  return GetNamesExtension(names, count, critical, ext, check);
}

int GetIssuerAltNameAlloc(GENERAL_NAME **names, unsigned int *count, UINT4 *critical,
                          ExtensionObject ext, const EXTENSION_CHECK *check) {
  return GetNamesExtension(names, count, critical, ext, check);
}

int GetCertificateIssuerAlloc(GENERAL_NAME **names, unsigned int *count, UINT4 *critical,
                              ExtensionObject ext, const EXTENSION_CHECK *check) {
  return GetNamesExtension(names, count, critical, ext, check);
}

// ---- CRL number -------------------------------------------------------------------------

namespace {

// A CRL number is held in 32 bits: a longer one (RFC 5280 5.2.3 allows 20
// octets) is well formed but does not fit (265); a negative one is bad (266).
int BERGetCRLNumber(ASN_DECODE_RECORD *record, void *number) {
  const unsigned char *p = record->contents.data;
  unsigned int len = record->contents.len;
  // The sign is tested before zeros are stripped: 00 80 is 128, but its remaining byte 80 would
  // look negative.
  if (!len || (p[0] & 0x80)) return TK_BAD_ENCODING;
  while (len > 1 && p[0] == 0) ++p, --len;
  // Counts significant octets only, so 00 FF FF FF FF still fits although it is five octets long.
  // The stripping keeps the last octet, so zero is read as 0.
  if (len > 4) return TK_NUMBER_TOO_LARGE;
  UINT4 value = 0;
  // Big-endian: 01 00 gives 256.
  for (unsigned int i = 0; i < len; ++i) value = value << 8 | p[i];
  *static_cast<UINT4 *>(number) = value;
  return 0;
}

}  // namespace

// CRLNumber ::= INTEGER (0..MAX), held in 32 bits
const ASN_TEMPLATE CRL_NUMBER_TEMPLATE[] = {
    {ASN_TAG_INTEGER, BERGetCRLNumber, cryptoC_ASN_SetUINT4, 1, nullptr},
};

int SetCRLNumberExtension(ExtensionObject ext, UINT4 number, UINT4 critical,
                          const EXTENSION_CHECK *check) {
  ITEM der{};
  void *slots[2] = {nullptr, &number};
  if (int rc = T_BEREncodeAlloc(&der, CRL_NUMBER_TEMPLATE, slots)) return rc;
  // The number is a local copy that is already encoded, so a check that changes it affects neither
  // the caller nor the stored value.
  if (int rc = RunExtensionCheck(check, &number)) {
    FreeItemData(&der);
    return rc;
  }
  return StoreExtensionValue(ext, &der, CRL_NUMBER_OID, sizeof CRL_NUMBER_OID, critical);
}

int GetCRLNumberExtension(UINT4 *number, UINT4 *critical, ExtensionObject ext,
                          const EXTENSION_CHECK *check) {
  if (!number) return TK_NULL_ARGUMENT;
  *number = 0;
  ITEM value{};
  if (int rc = ReadExtensionValue(&value, critical, ext)) return rc;
  void *slots[2] = {nullptr, number};
  // BERGetCRLNumber writes its result only after its tests have passed, so a number it refuses
  // leaves *number at 0.
  if (int rc = T_BERDecode(nullptr, CRL_NUMBER_TEMPLATE, slots, value.data, value.len)) return rc;
  return RunExtensionCheck(check, number);
}

// ---- Private key usage period -------------------------------------------------------------

// PrivateKeyUsagePeriod ::= SEQUENCE {
//   notBefore [0] IMPLICIT GeneralizedTime OPTIONAL,
//   notAfter  [1] IMPLICIT GeneralizedTime OPTIONAL }
const ASN_TEMPLATE PRIVATE_KEY_USAGE_PERIOD_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, nullptr},                    // SEQUENCE {
    {ASN_IMPLICIT(0) | ASN_OPTIONAL, BERGetGeneralizedTime, BERSetGeneralizedTime, 1,
     nullptr},                                                           //   [0] notBefore
    {ASN_IMPLICIT(1) | ASN_OPTIONAL, BERGetGeneralizedTime, BERSetGeneralizedTime, 2,
     nullptr},                                                           //   [1] notAfter
    {ASN_END, nullptr, nullptr, 0, nullptr},                             // }
};

// Stricter than the syntax: both times are optional in the template but required here, and
// notAfter must be later than notBefore, so equal times are refused.
int ValidatePrivatekeyUsagePeriod(const PRIVATE_KEY_USAGE_PERIOD *period) {
  if (!period || IsEmptyGTime(&period->notBefore) || IsEmptyGTime(&period->notAfter) ||
      CompareGeneralizedTimes(&period->notAfter, &period->notBefore) != 1)
    return TK_BAD_PRIVATE_KEY_USAGE_PERIOD;
  return 0;
}

int SetPrivateKeyUsagePeriodExtension(ExtensionObject ext, const PRIVATE_KEY_USAGE_PERIOD *period,
                                      UINT4 critical, const EXTENSION_CHECK *check) {
  // Also rejects a null period, so it has to come before the copies below.
  if (int rc = ValidatePrivatekeyUsagePeriod(period)) return rc;
  // The slots take non-const pointers, so the encoder works on copies of the two times.
  GTIME notBefore = period->notBefore, notAfter = period->notAfter;
  void *slots[3] = {nullptr, &notBefore, &notAfter};
  ITEM der{};
  if (int rc = T_BEREncodeAlloc(&der, PRIVATE_KEY_USAGE_PERIOD_TEMPLATE, slots)) return rc;
  if (int rc = RunExtensionCheck(check, const_cast<PRIVATE_KEY_USAGE_PERIOD *>(period))) {
    FreeItemData(&der);
    return rc;
  }
  return StoreExtensionValue(ext, &der, PRIVATE_KEY_USAGE_PERIOD_OID,
                             sizeof PRIVATE_KEY_USAGE_PERIOD_OID, critical);
}

int GetPrivateKeyUsagePeriodExtension(PRIVATE_KEY_USAGE_PERIOD *period, UINT4 *critical,
                                      ExtensionObject ext, const EXTENSION_CHECK *check) {
  if (!period) return TK_NULL_ARGUMENT;
  // Cleared first, so an optional time that is absent does not keep a value from an earlier use.
  T_memset(reinterpret_cast<POINTER>(period), 0, sizeof *period);
  ITEM value{};
  if (int rc = ReadExtensionValue(&value, critical, ext)) return rc;
  void *slots[3] = {nullptr, &period->notBefore, &period->notAfter};
  if (int rc = T_BERDecode(nullptr, PRIVATE_KEY_USAGE_PERIOD_TEMPLATE, slots, value.data,
                           value.len))
    return rc;
  // The check runs before the validation, so it can be given a period that the last line then
  // refuses. In both cases the decoded times stay in the struct.
  if (int rc = RunExtensionCheck(check, period)) return rc;
  return ValidatePrivatekeyUsagePeriod(period);
}
