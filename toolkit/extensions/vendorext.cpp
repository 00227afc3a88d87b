// The certificate template and the encrypted secret.
#include "toolkit/extensions/vendorext.h"

#include "common/tmem.h"
#include "toolkit/objects/templateglue.h"
#include "toolkit/algorithms/sharedoids.h"
#include "toolkit/objects/itemutil.h"

// ---- Certificate template ---------------------------------------------------------------------------

// CertificateTemplate ::= SEQUENCE {
//   templateID OBJECT IDENTIFIER, templateMajorVersion INTEGER,
//   templateMinorVersion INTEGER OPTIONAL }
const ASN_TEMPLATE MSFT_CERT_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, nullptr},
    {ASN_TAG_OID, cryptoC_ASN_GetContents, cryptoC_ASN_SetContents, 1, nullptr},
    {ASN_TAG_INTEGER, cryptoC_ASN_GetUINT4, cryptoC_ASN_SetUINT4, 2, nullptr},
    {ASN_TAG_INTEGER | ASN_OPTIONAL, BERGetOptionalInteger, cryptoC_ASN_SetUINT4, 3, nullptr},
    {ASN_END, nullptr, nullptr, 0, nullptr},
};

// The fourth column of the templates numbers the slot that a row reads or fills: here 1 is the
// OID, 2 the major version and 3 the minor one, while slot 0 belongs to the SEQUENCE and stays
// null. A null slot 3 leaves the OPTIONAL integer out, so minorVersionPresent, not the value of
// minorVersion, decides whether it is written.
int GetCertTemplateDERAlloc(ITEM *der, const CERT_TEMPLATE *t) {
  if (!der) return TK_NULL_ARGUMENT;
  *der = ITEM{};
  // The output was emptied before this test, so a caller refused here holds an empty item and no
  // stale bytes.
  if (!t || EmptyItem(t->templateID)) return TK_BAD_ARGUMENT;
  // The slots are non-const pointers while t is const, hence the copy. It is shallow: templateID
  // still refers to the caller's OID bytes.
  CERT_TEMPLATE copy = *t;
  void *slots[4] = {nullptr, &copy.templateID, &copy.majorVersion,
                    copy.minorVersionPresent ? &copy.minorVersion : nullptr};
  return T_BEREncodeAlloc(der, MSFT_CERT_TEMPLATE, slots);
}

// templateID is left pointing into der's buffer, so that buffer must outlive t, and t has nothing
// to free. Once the arguments pass, a failure leaves t zeroed.
int GetCertTemplateStruct(CERT_TEMPLATE *t, const ITEM *der) {
  if (!t || !der) return TK_BAD_ARGUMENT;
  T_memset(reinterpret_cast<POINTER>(t), 0, sizeof *t);
  // The optional row decodes into a value with a presence flag, not a bare UINT4: an encoded minor
  // version of 0 gives value 0 and present set, a missing one leaves both at 0.
  OPTIONAL_INTEGER minor{0, 0};
  void *slots[4] = {nullptr, &t->templateID, &t->majorVersion, &minor};
  int rc = T_BERDecode(nullptr, MSFT_CERT_TEMPLATE, slots, der->data, der->len);
  // An OID without contents is malformed here even if the decoder accepts it: 30 05 06 00 02 01 64
  // carries major version 100 but names no template.
  if (!rc && EmptyItem(t->templateID)) rc = TK_BAD_ENCODING;
  if (rc) {
    T_memset(reinterpret_cast<POINTER>(t), 0, sizeof *t);
    return rc;
  }
  t->minorVersion = minor.value;
  t->minorVersionPresent = minor.present ? 1 : 0;
  return 0;
}

int SetCertTemplateExtension(ExtensionObject ext, const CERT_TEMPLATE *t, UINT4 critical,
                             const EXTENSION_CHECK *check) {
  if (!t) return TK_BAD_ARGUMENT;
  ITEM der{};
  if (int rc = GetCertTemplateDERAlloc(&der, t)) return rc;
  // CheckAndStoreExtension takes the address of a pointer to the struct, hence this local; on the
  // reading side RunExtensionCheck gets the struct pointer itself.
  const CERT_TEMPLATE *given = t;
  return CheckAndStoreExtension(ext, &der, check, &given, MS_CERT_TEMPLATE_OID, sizeof MS_CERT_TEMPLATE_OID,
                       critical);
}

// A failed read or decode leaves t zeroed. A failing check leaves the decoded fields in place,
// since this struct owns no memory that would need releasing.
int GetCertTemplateExtension(CERT_TEMPLATE *t, UINT4 *critical, ExtensionObject ext,
                             const EXTENSION_CHECK *check) {
  if (!t) return TK_BAD_ARGUMENT;
  T_memset(reinterpret_cast<POINTER>(t), 0, sizeof *t);
  ITEM value{};
  if (int rc = ReadExtensionValue(&value, critical, ext)) return rc;
  if (int rc = GetCertTemplateStruct(t, &value)) return rc;
  return RunExtensionCheck(check, t);
}

// ---- Encrypted secret ------------------------------------------------------------------------------

// EncryptedSecret ::= SEQUENCE { version INTEGER, secrets SEQUENCE OF SEQUENCE {
//   number INTEGER, algorithm AlgorithmIdentifier, encryptedValue OCTET STRING } }
// (TH_ENCRYPTED_SECRET_TEMPLATE: the outer SEQUENCE, then one member)
const ASN_TEMPLATE TH_ENCRYPTED_SECRET_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, nullptr},
    {ASN_TAG_INTEGER, cryptoC_ASN_GetUINT4, cryptoC_ASN_SetUINT4, 1, nullptr},
    {ASN_ANY, nullptr, nullptr, 2, nullptr},
    {ASN_END, nullptr, nullptr, 0, nullptr},
};
// One element of the list that fills slot 2 of the outer template. ASN_ANY takes the algorithm
// with its tag and length, while the OCTET STRING row takes the contents alone, so the two items
// of an ENCRYPTED_SECRET are not in the same form.
const ASN_TEMPLATE ENCRYPTED_SECRET_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, nullptr},
    {ASN_TAG_INTEGER, cryptoC_ASN_GetUINT4, cryptoC_ASN_SetUINT4, 1, nullptr},
    {ASN_ANY, nullptr, nullptr, 2, nullptr},
    {ASN_TAG_OCTET_STRING, cryptoC_ASN_GetContents, cryptoC_ASN_SetContents, 3, nullptr},
    {ASN_END, nullptr, nullptr, 0, nullptr},
};

namespace {

// The whole encoding of an empty SEQUENCE, compared as it stands.
const unsigned char kEmptySequence[] = {0x30, 0x00};

// The decoder uses this to refuse members that parse but say nothing: an algorithm of 30 00 has a
// valid tag and length yet names no algorithm.
bool EmptyOrNullSequence(const ITEM &i) {
  return EmptyItem(i) || SameBytes(i, {kEmptySequence, sizeof kEmptySequence});
}

}  // namespace

// Encodes from the inside out: the members are built into one SEQUENCE OF, which then goes as a
// finished piece into slot 2 of the outer template.
int GetEncryptedSecretDERAlloc(ITEM *der, const TH_ENCRYPTED_SECRET *s) {
  if (!der) return TK_NULL_ARGUMENT;
  *der = ITEM{};
  if (!s) return TK_NULL_ARGUMENT;
  if (s->version != 1) return TK_VERSION_MISMATCH;
  if (!s->count || !s->secrets) return TK_BAD_ARGUMENT;
  ITEM list{};
  int rc = EncodeMembers(&list, s->count, 0x30, [&](ITEM *out, unsigned int i) {
    ENCRYPTED_SECRET e = s->secrets[i];
    // The cast makes both returns of the lambda an int; with differing types its return type could
    // not be deduced.
    if (EmptyItem(e.algorithm) || EmptyItem(e.encryptedValue)) return int(TK_BAD_ARGUMENT);
    void *slots[4] = {nullptr, &e.number, &e.algorithm, &e.encryptedValue};
    return T_BEREncodeAlloc(out, ENCRYPTED_SECRET_TEMPLATE, slots);
  });
  if (rc) return rc;
  UINT4 version = s->version;
  void *slots[3] = {nullptr, &version, &list};
  rc = T_BEREncodeAlloc(der, TH_ENCRYPTED_SECRET_TEMPLATE, slots);
  // The intermediate list is released whether or not the outer encoding succeeded; der holds its
  // own result.
  FreeItemData(&list);
  return rc;
}

// The structure gets copies of the member bytes, so der may go away afterwards and the caller must
// release s with FreeTHEncryptedSecret. Old contents of s are overwritten without being freed, so
// a filled structure has to be released before it is passed in.
int GetEncryptedSecretStruct(TH_ENCRYPTED_SECRET *s, const ITEM *der) {
  if (!s || !der) return TK_NULL_ARGUMENT;
  T_memset(reinterpret_cast<POINTER>(s), 0, sizeof *s);
  if (!der->len) return TK_BAD_ENCODING;
  UINT4 version = 0;
  ITEM list{};
  void *slots[3] = {nullptr, &version, &list};
  if (T_BERDecode(nullptr, TH_ENCRYPTED_SECRET_TEMPLATE, slots, der->data, der->len))
    return TK_BAD_ENCODING;
  if (version != 1) return TK_VERSION_MISMATCH;
  std::vector<ITEM> members;
  if (SplitMembers(&members, list, 0x30) || members.empty()) return TK_BAD_ENCODING;
  s->secrets = NewZeroedArray<ENCRYPTED_SECRET>(static_cast<unsigned>(members.size()));
  if (!s->secrets) return TK_NO_MEMORY;
  s->version = version;
  int rc = 0;
  for (const ITEM &m : members) {
    UINT4 number = 0;
    ITEM algorithm{}, value{};
    void *ms[4] = {nullptr, &number, &algorithm, &value};
    if (T_BERDecode(nullptr, ENCRYPTED_SECRET_TEMPLATE, ms, m.data, m.len) ||
        EmptyOrNullSequence(algorithm) || EmptyOrNullSequence(value)) {
      rc = TK_BAD_ENCODING;
      break;
    }
    // The count goes up before the copies are made, so the cleanup below also reaches a
    // half-filled entry. If the second of three members fails to copy, count is 2 and entries 0
    // and 1 are released.
    ENCRYPTED_SECRET &out = s->secrets[s->count++];
    out.number = number;
    if ((rc = CopyITEM(&out.algorithm, &algorithm)) || (rc = CopyITEM(&out.encryptedValue, &value)))
      break;
  }
  if (rc) FreeTHEncryptedSecret(s);
  return rc;
}

// Needs a structure that is zeroed or was filled by the decoder, as it frees whatever the pointers
// hold. The final clearing leaves no entries, so a second call finds none to release.
void FreeTHEncryptedSecret(TH_ENCRYPTED_SECRET *s) {
  if (!s) return;
  for (unsigned int i = 0; s->secrets && i < s->count; i++) {
    FreeItemData(&s->secrets[i].algorithm);
    // The encrypted value is still a secret: wipe before freeing.
    ITEM &v = s->secrets[i].encryptedValue;
    if (v.data) T_SafeFree(v.data, v.len);
    v = ITEM{};
  }
  T_free(reinterpret_cast<POINTER>(s->secrets));
  T_memset(reinterpret_cast<POINTER>(s), 0, sizeof *s);
}

int SetTHEncryptedSecretExtension(ExtensionObject ext, const TH_ENCRYPTED_SECRET *s,
                                  UINT4 critical, const EXTENSION_CHECK *check) {
  ITEM der{};
  if (int rc = GetEncryptedSecretDERAlloc(&der, s)) return rc;
  const TH_ENCRYPTED_SECRET *given = s;
  return CheckAndStoreExtension(ext, &der, check, &given, TH_ENCRYPT_SECRET_OID,
                       sizeof TH_ENCRYPT_SECRET_OID, critical);
}

int GetTHEncryptedSecretExtensionAlloc(TH_ENCRYPTED_SECRET *s, UINT4 *critical,
                                       ExtensionObject ext, const EXTENSION_CHECK *check) {
  if (!s) return TK_NULL_ARGUMENT;
  T_memset(reinterpret_cast<POINTER>(s), 0, sizeof *s);
  ITEM value{};
  if (int rc = ReadExtensionValue(&value, critical, ext)) return rc;
  if (int rc = GetEncryptedSecretStruct(s, &value)) return rc;
  // By now s owns memory, so a refusal by the check has to free it; the caller then gets a zeroed
  // structure along with the code.
  if (int rc = RunExtensionCheck(check, s)) {
    FreeTHEncryptedSecret(s);
    return rc;
  }
  return 0;
}
