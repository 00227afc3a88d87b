// Attributes objects: string rules and typed accessors.
#include "common/tmem.h"
#include "toolkit/names/attrlist.h"
#include "toolkit/objects/berhandlers.h"
#include "toolkit/names/strtype.h"
#include "toolkit/objects/templateglue.h"
#include "toolkit/objects/itemutil.h"

namespace {

// Checks attribute values against per-type string rules and converts them between stored DER and
// typed records. Typed reads find the value's entry, decode it on first use and keep the record in
// entry->cache, allocated in the list object, so a later read returns the same record. Writes
// check the value, remove the old one where a type holds a single value, encode, and pass the DER
// to AddAttributeValueBER. The check has to come before the removal, so that a value the check
// rejects leaves the stored one in place.
enum : UINT4 { kSingleValued = 0x8000, kExactCount = 0x4000, kAnyDirectoryString = 0x2000 };

// One row of the rule table; flags decide how limit and tag are read.
struct StringRule {
  const unsigned char *oid;
  unsigned int oidLen;
  // Compared with the count the string checker reports: the exact count under kExactCount,
  // otherwise a maximum with an implied minimum of one.
  unsigned int limit;
  UINT4 flags;
  // The one tag accepted; not read when kAnyDirectoryString is set, so those rows hold 0.
  int tag;
};

// Searched in this order; an OID not listed is not checked.
const StringRule VERIFY_STRING_ATTRIB_TABLE[] = {
    {AT_PLACE_OF_BIRTH, 8, 32768, kSingleValued | kAnyDirectoryString, 0},
    {AT_NAME_AT_BIRTH, 5, 32768, kSingleValued | kAnyDirectoryString, 0},
    {AT_GENDER, 8, 1, kSingleValued | kExactCount, 19},
    {AT_COUNTRY_OF_CITIZENSHIP, 8, 2, kExactCount, 19},
    {AT_COUNTRY_OF_RESIDENCE, 8, 2, kExactCount, 19},
    {AT_TITLE, 3, 64, kAnyDirectoryString, 0},
    {AT_FRIENDLY_NAME, 9, 225, kSingleValued, 30},
    {AT_LOCAL_KEY_ID, 9, 0, 0, 4},
};

// Header of a complete encoding: 263 when nothing decodes, 261 for a
// multi-octet identifier.
int ReadValueHeader(int *tag, ITEM *contents, const unsigned char *der, unsigned int len) {
  ASN_HEADER h;
  // The contents length is compared with the bytes left after the header, so no sum can wrap. With
  // len 5 and a 2-byte header, contentsLen 4 exceeds 3 and is refused. Bytes after the contents
  // are not refused.
  if (!der || cryptoC_ASN_ReadHeader(&h, der, len) || h.indefinite ||
      h.contentsLen > len - h.headerLen)
    return TK_BAD_STRING_CHARS;
  if (h.idLen != 1) return TK_NO_STRING_TYPE;
  *tag = static_cast<int>(h.identifier);
  // No copy is made: contents points into der and lasts only as long as der does.
  contents->data = const_cast<unsigned char *>(der) + h.headerLen;
  contents->len = h.contentsLen;
  return 0;
}

// Cached record of a value, allocated in the list that owns the entry.
int CacheBlock(void **block, unsigned int size, AttributesObject obj) {
  ATTRIBUTES_LIST_BODY *lb;
  MemoryObject list;
  if (int rc = GetAttributeList(&lb, &list, obj, 0, 0, nullptr)) return rc;
  return MemoryAlloc(reinterpret_cast<POINTER *>(block), size, list);
}

// Reads a type that must have exactly one value. Only the small record is allocated; its data
// pointer refers to the entry's own DER. allowIA5 widens the accepted tags from 19 and 20 to 22 as
// well.
int StringValue(STRING_VALUE **out, AttributesObject obj, const unsigned char *oid,
                unsigned int oidLen, bool allowIA5, ERROR_CTX *ctx) {
  ATTRIBUTE_VALUE_ENTRY *entry;
  if (int rc = GetSingleAttributeValueEntry(&entry, obj, oid, oidLen, ctx)) return rc;
  if (!entry->cache) {
    STRING_VALUE v{};
    ITEM c{};
    if (int rc = ReadValueHeader(&v.tag, &c, entry->der, entry->len)) return rc;
    // Characters are checked for tag 19 only; 20 and, where allowed, 22 are accepted on the tag
    // alone.
    if (v.tag == 19) {
      if (!T_IsPrintableString(nullptr, c.data, c.len)) return TK_BAD_STRING_CHARS;
    } else if (v.tag != 20 && !(allowIA5 && v.tag == 22)) {
      return TK_NO_STRING_TYPE;
    }
    v.data = c.data;
    v.len = c.len;
    void *block;
    if (int rc = CacheBlock(&block, sizeof v, obj)) return rc;
    *static_cast<STRING_VALUE *>(block) = v;
    // Set last, so a failure at any earlier step leaves the entry uncached and the next call
    // decodes again.
    entry->cache = block;
  }
  *out = static_cast<STRING_VALUE *>(entry->cache);
  return 0;
}

// Each output may be null. The contents pointer refers to bytes owned by obj, so callers must not
// free it.
int GetTypedString(int *tag, unsigned char **contents, unsigned int *len, AttributesObject obj,
                   const unsigned char *oid, unsigned int oidLen, bool allowIA5,
                   ERROR_CTX *ctx) {
  STRING_VALUE *v;
  if (int rc = StringValue(&v, obj, oid, oidLen, allowIA5, ctx)) return rc;
  if (tag) *tag = v->tag;
  if (contents) *contents = v->data;
  if (len) *len = v->len;
  return 0;
}

// Encodes through a template and adds the result as a value.
int AddEncoded(AttributesObject obj, const unsigned char *oid, unsigned int oidLen,
               const ASN_TEMPLATE *t, void *value, ERROR_CTX *ctx) {
  // The number in a template entry selects its slot. UTC_TIME_TEMPLATE and
  // DIRECTORY_STRING_TEMPLATE both name slot 1, so the value goes there and slot 0 stays null.
  void *slots[2] = {nullptr, value};
  ITEM der{};
  if (int rc = T_BEREncodeAlloc(&der, t, slots)) return rc;
  // The status is held back so that the temporary encoding is released whether or not the add
  // succeeded.
  int rc = AddAttributeValueBER(obj, oid, oidLen, der.data, der.len, ctx);
  T_SafeFree(der.data, der.len);
  return rc;
}

bool IsDirectoryStringTag(int tag) {
  return FindStringChecker(VALID_DIRECTORY_STRING_TABLE, VALID_DIRECTORY_STRING_COUNT, tag);
}

// Decode callback for one DirectoryString. The contents are copied, and the copy belongs to
// whoever owns the slot; GetDirectoryStringAttribute passes it on to the list. The count field is
// not set here, because the characters have not been checked yet.
int BERGetStandardDirectoryStringAlloc(ASN_DECODE_RECORD *record, void *slot) {
  auto *v = static_cast<DIRECTORY_STRING *>(slot);
  const int tag = static_cast<int>(record->identifier);
  if (!IsDirectoryStringTag(tag)) return TK_BAD_ENCODING;
  ITEM copy{};
  if (int rc = CopyITEM(&copy, &record->contents)) return rc;
  v->data = copy.data;
  v->len = copy.len;
  v->tag = tag;
  return 0;
}

int BERSetStandardDirectoryString(ASN_ENCODE_CTX *ctx, unsigned int, void *, void *slot) {
  const auto *v = static_cast<const DIRECTORY_STRING *>(slot);
  // An empty string adds no element and still reports success.
  if (!v->data || !v->len) return 0;
  if (!IsDirectoryStringTag(v->tag)) return TK_BAD_ARGUMENT;
  return cryptoC_ASN_AddElement(ctx, static_cast<unsigned int>(v->tag), v->data, v->len);
}

}  // namespace

// ASN_ANY admits any tag at the template level; the two callbacks are what limit it to the
// DirectoryString types.
const ASN_TEMPLATE DIRECTORY_STRING_TEMPLATE[] = {
    {ASN_ANY, BERGetStandardDirectoryStringAlloc, BERSetStandardDirectoryString, 1, nullptr},
};

const ASN_TEMPLATE UTC_TIME_TEMPLATE[] = {
    {ASN_TAG_UTC_TIME, OldBERGetUTCTime, OldBERSetUTCTime, 1, nullptr},  // UTCTime
};

int ValidateDirectoryAttribute(unsigned int *count, int tag, const unsigned char *contents,
                               unsigned int len) {
  STRING_CHECKER checker =
      FindStringChecker(VALID_DIRECTORY_STRING_TABLE, VALID_DIRECTORY_STRING_COUNT, tag);
  if (!checker) return TK_NO_STRING_TYPE;
  unsigned int n = 0;
  // Counting goes through a local, so the caller's count stays unchanged when the characters are
  // bad.
  if (!checker(&n, contents, len)) return TK_BAD_STRING_CHARS;
  if (count) *count = n;
  return 0;
}

// Looks up the rule, then checks tag, characters and count in that order. A title of 65 characters
// under tag 19 passes the character check, then fails because 65 exceeds 64, with
// TK_STRING_TOO_LONG.
int ValidateStringAttribute(const unsigned char *oid, unsigned int oidLen,
                            const unsigned char *contents, unsigned int len, int tag,
                            AttributesObject obj) {
  const StringRule *rule = nullptr;
  for (const StringRule &r : VERIFY_STRING_ATTRIB_TABLE) {
    if (SameBytes({r.oid, r.oidLen}, {oid, oidLen})) {
      rule = &r;
      break;
    }
  }
  // This return also skips the deletion at the end, so obj is left alone for an unlisted type. The
  // challenge password is one, which is why its setter calls DeleteAttributeType itself.
  if (!rule) return 0;
  ITEM c{const_cast<unsigned char *>(contents), len};
  // A nonzero tag means contents holds bare contents octets. With 0 the header supplies both the
  // tag and the contents, and c is narrowed to match.
  if (tag == 0) {
    if (int rc = ReadValueHeader(&tag, &c, contents, len)) return rc;
  }
  unsigned int count = 0;
  if (rule->flags & kAnyDirectoryString) {
    if (int rc = ValidateDirectoryAttribute(&count, tag, c.data, c.len)) return rc;
  } else {
    if (tag != rule->tag) return TK_NO_STRING_TYPE;
    // Leaves before the limit and the kSingleValued deletion, so neither would have any effect in
    // a row with tag 4.
    if (tag == 4) return 0;  // OCTET STRING: nothing to count
    STRING_CHECKER checker =
        FindStringChecker(TAG_STRING_VALIDATING_TABLE, TAG_STRING_VALIDATING_COUNT, tag);
    if (!checker) return TK_NO_STRING_TYPE;
    if (!checker(&count, c.data, c.len)) return TK_BAD_STRING_CHARS;
  }
  if (rule->flags & kExactCount) {
    // The same status covers strings that are too short: a country of one letter or of three fails
    // against 2 alike.
    if (count != rule->limit) return TK_STRING_TOO_LONG;
    // Compares pointers, not bytes: rule->oid is the table's own pointer, so this identifies the
    // row. The exact count of 1 just checked means there is a first character to read.
    if (rule->oid == AT_GENDER) {
      unsigned char g = c.data[0];
      // Case is folded in the local copy only: 'f' is 102 - 97 + 65 = 70, 'F'. The value itself
      // keeps its case.
      if (g >= 'a' && g <= 'z') g = static_cast<unsigned char>(g - 'a' + 'A');
      if (g != 'M' && g != 'F') return TK_BAD_STRING_CHARS;
    }
  } else if (count == 0 || count > rule->limit) {
    // Empty strings end here too: a friendly name of 0 characters fails just as one of 226 does
    // against 225.
    return TK_STRING_TOO_LONG;
  }
  // Comes last so that a value failing any check above leaves the existing one in place. Passing a
  // null obj makes the call a pure check.
  if ((rule->flags & kSingleValued) && obj) {
    if (int rc = DeleteAttributeType(obj, oid, oidLen, nullptr)) return rc;
  }
  return 0;
}

int GetSingleAttributeValueEntry(ATTRIBUTE_VALUE_ENTRY **entry, AttributesObject obj,
                                 const unsigned char *oid, unsigned int oidLen, ERROR_CTX *ctx) {
  unsigned int count = 0;
  if (int rc = GetAttributeValueCount(&count, obj, oid, oidLen, ctx)) return rc;
  // Several values are refused instead of quietly taking the first, so index 0 below is the only
  // value.
  if (count != 1) return TK_END_OF_LIST;
  return GetAttributeValueEntry(entry, obj, oid, oidLen, 0, 0, ctx);
}

int AddStringAttribute(AttributesObject obj, const unsigned char *oid, unsigned int oidLen,
                       int tag, const unsigned char *contents, unsigned int len,
                       ERROR_CTX *ctx) {
  // In BER, low identifier bits of 31 announce further identifier octets, so 30 is the highest tag
  // that fits in one.
  if (tag < 0 || tag >= 31) return TK_NO_STRING_TYPE;  // one identifier octet only
  // Besides checking, this removes the old value of a single-valued type, so it must run before
  // the add.
  if (int rc = ValidateStringAttribute(oid, oidLen, contents, len, tag, obj)) return rc;
  ITEM der{};
  if (int rc = T_BEREncodeAnyAlloc(&der, contents, len, static_cast<unsigned int>(tag)))
    return rc;
  int rc = AddAttributeValueBER(obj, oid, oidLen, der.data, der.len, ctx);
  T_SafeFree(der.data, der.len);
  return rc;
}

// The tag and contents of a string value.
static int StringOf(int *tag, unsigned char **contents, unsigned int *len,
                    const ATTRIBUTE_VALUE_ENTRY &entry) {
  int t;
  ITEM c{};
  if (int rc = ReadValueHeader(&t, &c, entry.der, entry.len)) return rc;
  if (tag) *tag = t;
  if (contents) *contents = c.data;
  if (len) *len = c.len;
  return 0;
}

// Parses the header on each call and caches nothing. The tag is not restricted to string types:
// whatever one-octet identifier the value carries is returned, and the caller has to test it.
int GetStringAttribute(int *tag, unsigned char **contents, unsigned int *len,
                       AttributesObject obj, const unsigned char *oid, unsigned int oidLen,
                       unsigned int index, ERROR_CTX *ctx) {
  ATTRIBUTE_VALUE_ENTRY *entry;
  if (int rc = GetAttributeValueEntry(&entry, obj, oid, oidLen, index, 0, ctx)) return rc;
  return StringOf(tag, contents, len, *entry);
}

int GetSETStringAttribute(int *tag, unsigned char **contents, unsigned int *len,
                          AttributesObject obj, const unsigned char *oid, unsigned int oidLen,
                          unsigned int index, ERROR_CTX *ctx) {
  ATTRIBUTE_VALUE_ENTRY *entry;
  // Passes 1 where GetStringAttribute passes 0; the rest is the same.
  if (int rc = GetAttributeValueEntry(&entry, obj, oid, oidLen, index, 1, ctx)) return rc;
  return StringOf(tag, contents, len, *entry);
}

int GetSigningTimeAttribute(UINT4 *seconds, AttributesObject obj, ERROR_CTX *ctx) {
  ATTRIBUTE_VALUE_ENTRY *entry;
  if (int rc = GetSingleAttributeValueEntry(&entry, obj, AT_SIGNING_TIME, 9, ctx)) return rc;
  // The cache for this type is a bare UINT4, so the UTCTime is parsed on the first read only.
  if (!entry->cache) {
    UINT4 t = 0;
    void *slots[2] = {nullptr, &t};
    if (int rc = T_BERDecode(nullptr, UTC_TIME_TEMPLATE, slots, entry->der, entry->len))
      return rc;
    void *block;
    if (int rc = CacheBlock(&block, sizeof t, obj)) return rc;
    *static_cast<UINT4 *>(block) = t;
    entry->cache = block;
  }
  *seconds = *static_cast<UINT4 *>(entry->cache);
  return 0;
}

int SetSigningTimeAttribute(AttributesObject obj, UINT4 seconds, ERROR_CTX *ctx) {
  // Removing the old value first keeps the type at one value, which GetSigningTimeAttribute
  // insists on.
  if (int rc = DeleteAttributeType(obj, AT_SIGNING_TIME, 9, ctx)) return rc;
  return AddEncoded(obj, AT_SIGNING_TIME, 9, UTC_TIME_TEMPLATE, &seconds, ctx);
}

int GetChallengePasswordAttribute(int *tag, unsigned char **contents, unsigned int *len,
                                  AttributesObject obj, ERROR_CTX *ctx) {
  return GetTypedString(tag, contents, len, obj, AT_CHALLENGE_PASSWORD, 9, false, ctx);
}

int SetChallengePasswordAttribute(AttributesObject obj, int tag, const unsigned char *contents,
                                  unsigned int len, ERROR_CTX *ctx) {
  // The same two tags that GetChallengePasswordAttribute accepts, so what is stored here can be
  // read back.
  if (tag != 19 && tag != 20) return TK_NO_STRING_TYPE;
  // The rule table has no row for this type, so its characters are checked here, ahead of the
  // deletion.
  if (tag == 19 && !T_IsPrintableString(nullptr, contents, len)) return TK_BAD_STRING_CHARS;
  if (int rc = DeleteAttributeType(obj, AT_CHALLENGE_PASSWORD, 9, ctx)) return rc;
  return AddStringAttribute(obj, AT_CHALLENGE_PASSWORD, 9, tag, contents, len, ctx);
}

int GetUnstructuredNameAttribute(int *tag, unsigned char **contents, unsigned int *len,
                                 AttributesObject obj, ERROR_CTX *ctx) {
  return GetTypedString(tag, contents, len, obj, AT_UNSTRUCTURED_NAME, 9, true, ctx);
}

int GetUnstructuredAddressAttribute(int *tag, unsigned char **contents, unsigned int *len,
                                    AttributesObject obj, ERROR_CTX *ctx) {
  return GetTypedString(tag, contents, len, obj, AT_UNSTRUCTURED_ADDRESS, 9, true, ctx);
}

int SetUnstructuredNameAttribute(AttributesObject obj, int tag, const unsigned char *contents,
                                 unsigned int len, ERROR_CTX *ctx) {
  // Writing is narrower than reading: the getter also accepts tags 19 and 20.
  if (tag != 22) return TK_NO_STRING_TYPE;
  if (int rc = DeleteAttributeType(obj, AT_UNSTRUCTURED_NAME, 9, ctx)) return rc;
  return AddStringAttribute(obj, AT_UNSTRUCTURED_NAME, 9, tag, contents, len, ctx);
}

// The result is a status, not a boolean: 0 means exactly one value is present, and an absent type
// gives a nonzero code.
int IncludedExtensionRequestAttribute(AttributesObject obj, ERROR_CTX *ctx) {
  if (!obj) return TK_BAD_ATTRIBUTES;
  ATTRIBUTE_VALUE_ENTRY *entry;
  return GetSingleAttributeValueEntry(&entry, obj, AT_EXTENSION_REQUEST_ATTRIBUTE, 9, ctx);
}

int AddDirectoryStringAttribute(AttributesObject obj, const unsigned char *oid,
                                unsigned int oidLen, const DIRECTORY_STRING *value,
                                ERROR_CTX *ctx) {
  if (!value) return TK_NULL_ARGUMENT;
  // The count member of value is not consulted; the characters are counted afresh from data and
  // tag.
  if (int rc = ValidateStringAttribute(oid, oidLen, value->data, value->len, value->tag, obj))
    return rc;
  // The cast only serves the untyped slot; the encode callback reads the string through a const
  // pointer.
  return AddEncoded(obj, oid, oidLen, DIRECTORY_STRING_TEMPLATE,
                    const_cast<DIRECTORY_STRING *>(value), ctx);
}

// Unlike StringValue, the cached record here has its own copy of the characters, handed over to
// the list. Decoding accepts any DirectoryString tag and applies no length limit from the rule
// table.
int GetDirectoryStringAttribute(unsigned int *count, DIRECTORY_STRING **value,
                                AttributesObject obj, const unsigned char *oid,
                                unsigned int oidLen, unsigned int index, ERROR_CTX *ctx) {
  ATTRIBUTE_VALUE_ENTRY *entry;
  if (int rc = GetAttributeValueEntry(&entry, obj, oid, oidLen, index, 0, ctx)) return rc;
  if (!entry->cache) {
    DIRECTORY_STRING v{};
    void *slots[2] = {nullptr, &v};
    int rc = T_BERDecode(nullptr, DIRECTORY_STRING_TEMPLATE, slots, entry->der, entry->len);
    if (!rc && !v.data) rc = TK_BAD_STRING_CHARS;
    if (!rc) rc = ValidateDirectoryAttribute(&v.count, v.tag, v.data, v.len);
    ATTRIBUTES_LIST_BODY *lb;
    MemoryObject list = nullptr;
    if (!rc) rc = GetAttributeList(&lb, &list, obj, 0, 0, ctx);
    POINTER data = v.data;
    // Adoption releases the copy itself on failure, so the explicit free belongs only to the path
    // where adoption was not reached; doing both would free it twice.
    if (!rc) {
      rc = MemoryAdoptData(&data, v.len, list);  // consumes the copy
    } else if (data) {
      T_SafeFree(data, v.len);
    }
    // The decode callback reports a tag outside the DirectoryString types as TK_BAD_ENCODING;
    // callers see it as TK_BAD_STRING_CHARS.
    if (rc) return rc == TK_BAD_ENCODING ? TK_BAD_STRING_CHARS : rc;
    v.data = data;
    void *block;
    // The characters already belong to the list, so a failure here needs no cleanup.
    if (int rc2 = MemoryAlloc(reinterpret_cast<POINTER *>(&block), sizeof v, list)) return rc2;
    *static_cast<DIRECTORY_STRING *>(block) = v;
    entry->cache = block;
  }
  *value = static_cast<DIRECTORY_STRING *>(entry->cache);
  // This is the number of characters in the string, not the number of values of the type.
  if (count) *count = (*value)->count;
  return 0;
}

int GetPostalAddressValueCount(unsigned int *count, AttributesObject obj, ERROR_CTX *ctx) {
  return GetAttributeValueCount(count, obj, AT_POSTAL_ADDRESS, 3, ctx);
}

int GetPostalAddressValue(POSTAL_ADDRESS **value, AttributesObject obj, unsigned int index,
                          ERROR_CTX *ctx) {
  ATTRIBUTE_VALUE_ENTRY *entry;
  if (int rc = GetAttributeValueEntry(&entry, obj, AT_POSTAL_ADDRESS, 3, index, 0, ctx))
    return rc;
  ATTRIBUTES_LIST_BODY *lb;
  MemoryObject list;
  if (int rc = GetAttributeList(&lb, &list, obj, 0, 0, ctx)) return rc;
  // The list is passed as owner because the decoded record is cached in the entry and must live
  // alongside it. The null chooser means no line is re-tagged.
  return DecodePostalAddress(value, entry, list, nullptr, nullptr);
}

int AddPostalAddressValue(AttributesObject obj, const POSTAL_ADDRESS *value, ERROR_CTX *ctx) {
  ITEM der{};
  // With no chooser, a line that is invalid under its tag is not given another one.
  if (int rc = EncodePostalAddress(&der, nullptr, value, nullptr)) return rc;
  int rc = AddAttributeValueBER(obj, AT_POSTAL_ADDRESS, 3, der.data, der.len, ctx);
  T_SafeFree(der.data, der.len);
  return rc;
}

int DeletePostalAddressAttribute(AttributesObject obj, ERROR_CTX *ctx) {
  return DeleteAttributeType(obj, AT_POSTAL_ADDRESS, 3, ctx);
}
