// GeneralName ::= CHOICE {
//   otherName [0] OtherName, rfc822Name [1] IA5String, dNSName [2] IA5String,
//   x400Address [3] ORAddress (kept as its DER), directoryName [4] Name,
//   ediPartyName [5] EDIPartyName, uniformResourceIdentifier [6] IA5String,
//   iPAddress [7] OCTET STRING, registeredID [8] OBJECT IDENTIFIER }
#include "toolkit/names/gname.h"

#include "common/tmem.h"
#include "toolkit/objects/templateglue.h"

namespace {

// OtherName ::= SEQUENCE { type-id OBJECT IDENTIFIER, value [0] EXPLICIT ANY }
const ASN_TEMPLATE OTHER_NAME_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, nullptr},                             // SEQUENCE {
    {ASN_TAG_OID, cryptoC_ASN_GetContents, cryptoC_ASN_SetContents, 1, nullptr},  //   type-id,
    {ASN_EXPLICIT(0), nullptr, nullptr, 0, nullptr},                              //   [0] EXPLICIT
    {ASN_ANY, nullptr, nullptr, 2, nullptr},                                      //     ANY
    {ASN_END, nullptr, nullptr, 0, nullptr},                                      // }
};

// A null pointer and a zero length both count as empty; the encoders use this to leave out a field
// or to refuse the name.
bool Empty(const ITEM &item) { return !item.data || !item.len; }

// Clearing the item matters because a decoder that fails frees its fields, and
// FreeGeneralNameFields may later visit the same entry; it then finds empty items instead of stale
// pointers.
void FreeItem(ITEM *item) {
  T_free(item->data);
  *item = ITEM{};
}

void FreeString(TAGGED_STRING *s) {
  FreeItem(&s->contents);
  s->tag = 0;
}

// A SEQUENCE through t: the whole element, or, for an implicitly tagged
// one, its contents in place.
int DecodeSequence(const ASN_TEMPLATE *t, void **slots, const ITEM &in, bool implicit) {
  return implicit ? T_BERDecodeContents(t, slots, &in)
                  : T_BERDecode(nullptr, t, slots, in.data, in.len);
}

// Adds a SEQUENCE encoding's contents under a constructed context tag.
int AddAsImplicit(ASN_ENCODE_CTX *ctx, unsigned int tag, ITEM *der) {
  // Swaps the outer tag: the 0x30 header is stripped and the same contents are added under tag, so
  // an otherName that starts 30 goes out starting A0, and an ediPartyName A5.
  ITEM contents{};
  int rc = T_BERDecodeAny(&contents, 0x30, der);
  if (!rc) rc = cryptoC_ASN_AddElement(ctx, tag, contents.data, contents.len);
  // Takes over der and frees it on failure too. It has to follow the add, because contents points
  // into this block.
  T_free(der->data);
  return rc;
}

// Gives the field of a choice whose value is a plain item, or null for the others. The default
// branches of the decoder and encoder use the result untested: their own cases take 0, 3, 4 and 5,
// and choices above 8 are refused beforehand.
ITEM *PrimitiveField(GENERAL_NAME *n) {
  switch (n->choice) {
    case GN_RFC822_NAME: return &n->rfc822Name;
    case GN_DNS_NAME: return &n->dNSName;
    case GN_URI: return &n->uniformResourceIdentifier;
    case GN_IP_ADDRESS: return &n->iPAddress;
    case GN_REGISTERED_ID: return &n->registeredID;
    default: return nullptr;
  }
}

bool IsConstructedChoice(UINT4 choice) {
  return choice == GN_OTHER_NAME || choice == GN_X400_ADDRESS || choice == GN_DIRECTORY_NAME ||
         choice == GN_EDI_PARTY_NAME;
}

}  // namespace

// EDIPartyName ::= SEQUENCE {
//   nameAssigner [0] DirectoryString OPTIONAL, partyName [1] DirectoryString }
const ASN_TEMPLATE EDI_PARTY_NAME_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE, nullptr, nullptr, 0, nullptr},                          // SEQUENCE {
    {ASN_EXPLICIT(0) | ASN_OPTIONAL, nullptr, nullptr, 0, nullptr},            //   [0] OPTIONAL
    {ASN_ANY, BERGetDirectoryStringAlloc, BERSetDirectoryString, 1, nullptr},  //     nameAssigner
    {ASN_EXPLICIT(1), nullptr, nullptr, 0, nullptr},                           //   [1]
    {ASN_ANY, BERGetDirectoryStringAlloc, BERSetDirectoryString, 2, nullptr},  //     partyName
    {ASN_END, nullptr, nullptr, 0, nullptr},                                   // }
};

// GeneralNames ::= SEQUENCE SIZE (1..MAX) OF GeneralName
const ASN_TEMPLATE GENERAL_NAMES_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE | ASN_OF, nullptr, BERSetNextName, 1, nullptr},  // SEQUENCE OF
    {ASN_ANY, BERGetGeneralName, BERSetGeneralName, 2, nullptr},       //   GeneralName
};

int GetTypeIdentifierDERAlloc(ITEM *out, const TYPE_IDENTIFIER *pair) {
  if (!out || !pair) return TK_NULL_ARGUMENT;
  // Shallow copies supply the non-const pointers that slots need; the bytes still belong to pair.
  ITEM type = pair->type, value = pair->value;
  void *slots[3] = {nullptr, &type, Empty(value) ? nullptr : &value};
  return T_BEREncodeAlloc(out, OTHER_NAME_TEMPLATE, slots);
}

namespace {

// Overwrites pair without freeing what it held, so it must not own anything on entry. On success
// it owns fresh copies of both fields.
int DecodeTypeIdentifier(TYPE_IDENTIFIER *pair, const ITEM &in, bool implicit) {
  *pair = TYPE_IDENTIFIER{};
  // These borrow from the input, which is why they are copied below and not freed.
  ITEM type{}, value{};
  void *slots[3] = {nullptr, &type, &value};
  if (int rc = DecodeSequence(OTHER_NAME_TEMPLATE, slots, in, implicit)) return rc;
  if (int rc = CopyITEM(&pair->type, &type)) return rc;
  if (int rc = CopyITEM(&pair->value, &value)) {
    // The first copy is dropped when the second fails, so the caller gets back a pair that owns
    // nothing.
    FreeItem(&pair->type);
    return rc;
  }
  return 0;
}

int DecodeEDIName(EDI_PARTY_NAME *edi, const ITEM &in, bool implicit) {
  *edi = EDI_PARTY_NAME{};
  void *slots[3] = {nullptr, &edi->nameAssigner, &edi->partyName};
  int rc = DecodeSequence(EDI_PARTY_NAME_TEMPLATE, slots, in, implicit);
  // The template callbacks allocate straight into edi, so a failure at partyName can leave
  // nameAssigner already filled; both are released.
  if (rc) {
    FreeString(&edi->nameAssigner);
    FreeString(&edi->partyName);
  }
  return rc;
}

}  // namespace

int GetTypeIdentifierStruct(TYPE_IDENTIFIER *pair, const ITEM *der) {
  if (!pair || !der) return TK_NULL_ARGUMENT;
  return DecodeTypeIdentifier(pair, *der, false);
}

int GetEDINameDERAlloc(ITEM *out, const EDI_PARTY_NAME *edi) {
  if (!out || !edi) return TK_NULL_ARGUMENT;
  TAGGED_STRING assigner = edi->nameAssigner, party = edi->partyName;
  // nameAssigner is OPTIONAL in the template, and a null slot leaves it out.
  void *slots[3] = {nullptr, Empty(assigner.contents) ? nullptr : &assigner,
                    party.contents.len ? &party : nullptr};
  return T_BEREncodeAlloc(out, EDI_PARTY_NAME_TEMPLATE, slots);
}

int GetEDINameStruct(EDI_PARTY_NAME *edi, const ITEM *der) {
  if (!edi || !der) return TK_NULL_ARGUMENT;
  return DecodeEDIName(edi, *der, false);
}

// Decodes one element into the slot, which is cleared first without being freed. The two top bits
// of the identifier must mark a context-specific tag, and the low five give the choice.
int BERGetAGeneralName(ASN_DECODE_RECORD *record, void *slot) {
  auto *n = static_cast<GENERAL_NAME *>(slot);
  *n = GENERAL_NAME{};
  const unsigned int id = record->identifier;
  // The choice is the tag number of a context-specific tag only.
  if ((id & 0xC0) != 0x80 || (id & 0x1F) > 8) return TK_BAD_ENCODING;
  n->choice = id & 0x1F;
  // Bit 0x20 must agree with the choice. 0x82 is a primitive dNSName and 0xA4 a constructed
  // directoryName; 0xA2 is refused because choice 2 is primitive.
  if (((id & 0x20) != 0) != IsConstructedChoice(n->choice)) return TK_BAD_ENCODING;
  const ITEM &contents = record->contents;
  switch (n->choice) {
    case GN_X400_ADDRESS:
      // Not taken apart: the whole element is kept.
      return CopyITEM(&n->x400Address.value, &record->element);
    case GN_OTHER_NAME:
    case GN_EDI_PARTY_NAME:
      // [0] and [5] are IMPLICIT SEQUENCEs: decoded in place.
      if (n->choice == GN_EDI_PARTY_NAME) return DecodeEDIName(&n->ediPartyName, contents, true);
      return DecodeTypeIdentifier(&n->otherName, contents, true);
    // Name is itself a CHOICE, so its [4] tag wraps the whole encoding: contents starts with the
    // Name's own header and can go to SetNameBER unchanged.
    case GN_DIRECTORY_NAME: {
      if (int rc = CreateNameObject(&n->directoryName)) return rc;
      int rc = SetNameBER(n->directoryName, contents.data, contents.len, nullptr);
      // A name that did not decode is destroyed at once, so the failed entry does not keep the
      // object.
      if (rc) DestroyNameObject(&n->directoryName);
      return rc;
    }
    default:
      return CopyITEM(PrimitiveField(n), &contents);
  }
}

int BERSetAGeneralName(ASN_ENCODE_CTX *ctx, unsigned int, void *, void *slot) {
  auto *n = static_cast<GENERAL_NAME *>(slot);
  // Also guarantees that PrimitiveField finds a field in the default case below.
  if (n->choice > 8) return TK_BAD_ENCODING;
  // 0xA0 is the context-specific class plus the constructed bit, so choice 4 gives 0xA4. Primitive
  // choices use 0x80 instead: a URI, choice 6, gives 0x86.
  const unsigned int constructed = 0xA0 | n->choice;
  switch (n->choice) {
    case GN_X400_ADDRESS: {
      // The element as kept: one definite-length [3] element.
      if (Empty(n->x400Address.value)) return TK_EMPTY_GENERAL_NAME;
      ITEM contents{};
      // The stored element must carry the [3] tag, 0xA3. Its header is removed here and written
      // anew by the add, and any decoding failure is reported as TK_BAD_ARGUMENT.
      if (T_BERDecodeAny(&contents, constructed, &n->x400Address.value)) return TK_BAD_ARGUMENT;
      return cryptoC_ASN_AddElement(ctx, constructed, contents.data, contents.len);
    }
    case GN_OTHER_NAME: {
      if (Empty(n->otherName.type)) return TK_EMPTY_GENERAL_NAME;
      ITEM der{};
      if (int rc = GetTypeIdentifierDERAlloc(&der, &n->otherName)) return rc;
      // AddAsImplicit frees der, so there must be no free here.
      return AddAsImplicit(ctx, constructed, &der);
    }
    case GN_EDI_PARTY_NAME: {
      if (Empty(n->ediPartyName.partyName.contents)) return TK_EMPTY_GENERAL_NAME;
      ITEM der{};
      if (int rc = GetEDINameDERAlloc(&der, &n->ediPartyName)) return rc;
      return AddAsImplicit(ctx, constructed, &der);
    }
    case GN_DIRECTORY_NAME: {
      if (!n->directoryName) return TK_EMPTY_GENERAL_NAME;
      ITEM der{};
      if (int rc = GetNameDER(&der.data, &der.len, n->directoryName, nullptr)) return rc;
      // The Name keeps its own header inside the [4] element, the mirror of what the decoder
      // expects; the SEQUENCE choices above lose theirs.
      return cryptoC_ASN_AddElement(ctx, constructed, der.data, der.len);
    }
    default: {
      const ITEM *field = PrimitiveField(n);
      if (Empty(*field)) return TK_EMPTY_GENERAL_NAME;
      return cryptoC_ASN_AddElement(ctx, 0x80 | n->choice, field->data, field->len);
    }
  }
}

// Called for each element of the SEQUENCE OF. The array grows by exactly one entry per call,
// through a new block, and the caller's pointer and count are updated each time.
int BERGetGeneralName(ASN_DECODE_RECORD *record, void *slot) {
  auto *out = static_cast<GENERAL_NAMES_OUT *>(slot);
  const unsigned int count = *out->count;
  auto *grown = reinterpret_cast<GENERAL_NAME *>(T_malloc((count + 1) * sizeof(GENERAL_NAME)));
  // The old array and count are still in place here, so the caller can release the entries decoded
  // so far.
  if (!grown) return TK_NO_MEMORY;
  if (count) T_memcpy(reinterpret_cast<POINTER>(grown), reinterpret_cast<CPOINTER>(*out->array),
                      count * sizeof(GENERAL_NAME));
  // Only the old block goes. The entries were copied bytewise, so the items and name objects they
  // own now belong to the new array, and freeing the fields here would break them.
  T_free(reinterpret_cast<POINTER>(*out->array));
  *out->array = grown;
  *out->count = count + 1;
  // The count already includes this entry, so cleanup by the caller covers it even if decoding
  // fails; the entry is cleared before anything else is done with it.
  return BERGetAGeneralName(record, &grown[count]);
}

// Asked before each element: 0 means another follows, TK_END_OF_LIST ends the sequence. It does
// not move the cursor; BERSetGeneralName does.
int BERSetNextName(ASN_ENCODE_CTX *, unsigned int, void *, void *slot) {
  auto *c = static_cast<GENERAL_NAMES_CURSOR *>(slot);
  return c->index < c->count ? 0 : TK_END_OF_LIST;
}

int BERSetGeneralName(ASN_ENCODE_CTX *ctx, unsigned int tag, void *unused, void *slot) {
  auto *c = static_cast<GENERAL_NAMES_CURSOR *>(slot);
  // Takes the current entry and advances the cursor. The copy is shallow and only provides a
  // non-const object for the slot, so its fields must not be freed.
  GENERAL_NAME n = c->array[c->index++];
  return BERSetAGeneralName(ctx, tag, unused, &n);
}

int GetGeneralNamesDERAlloc(ITEM *out, const GENERAL_NAME *array, unsigned int count) {
  if (!out) return TK_NULL_ARGUMENT;
  *out = ITEM{};
  if (!count || !array) return TK_EMPTY_GENERAL_NAME;
  GENERAL_NAMES_CURSOR cursor{array, count, 0};
  // Both template entries share one cursor, the first testing it and the second advancing it. With
  // count 2, elements 0 and 1 are written and the test at index 2 stops the loop.
  void *slots[3] = {nullptr, &cursor, &cursor};
  return T_BEREncodeAlloc(out, GENERAL_NAMES_TEMPLATE, slots);
}

namespace {

int DecodeGeneralNames(GENERAL_NAME **array, unsigned int *count, const ITEM *in, bool implicit) {
  if (!array || !count || !in) return TK_NULL_ARGUMENT;
  *array = nullptr;
  *count = 0;
  GENERAL_NAMES_OUT out{array, count};
  void *slots[3] = {nullptr, nullptr, &out};
  // On failure the entries built so far remain in *array and *count, and the caller has to release
  // them with FreeGeneralNameStruct.
  if (int rc = DecodeSequence(GENERAL_NAMES_TEMPLATE, slots, *in, implicit)) return rc;
  // An empty SEQUENCE decodes without error, but GeneralNames requires at least one name.
  return *count ? 0 : TK_EMPTY_GENERAL_NAME;
}

}  // namespace

// Expects the complete encoding with its SEQUENCE header.
int GetGeneralNamesStructAlloc(GENERAL_NAME **array, unsigned int *count, const ITEM *der) {
  return DecodeGeneralNames(array, count, der, false);
}

// Expects only the contents octets, as found under an implicit tag that replaced the SEQUENCE one.
int GetTaggedGeneralNamesAlloc(GENERAL_NAME **array, unsigned int *count, const ITEM *contents) {
  return DecodeGeneralNames(array, count, contents, true);
}

// Releases only the fields that belong to the current choice, so choice must not be changed while
// they are filled. The structure itself is not freed; an unknown choice frees nothing.
void FreeGeneralNameFields(GENERAL_NAME *n) {
  if (!n) return;
  switch (n->choice) {
    case GN_OTHER_NAME:
      FreeItem(&n->otherName.type);
      FreeItem(&n->otherName.value);
      break;
    case GN_X400_ADDRESS:
      // The decoder fills only value for this choice; type is released for entries filled some
      // other way.
      FreeItem(&n->x400Address.type);
      FreeItem(&n->x400Address.value);
      break;
    case GN_DIRECTORY_NAME:
      DestroyNameObject(&n->directoryName);
      break;
    case GN_EDI_PARTY_NAME:
      FreeString(&n->ediPartyName.nameAssigner);
      FreeString(&n->ediPartyName.partyName);
      break;
    default:
      if (ITEM *field = PrimitiveField(n)) FreeItem(field);
  }
}

// count must be the number of entries in the array, since the fields of each are visited before
// the block goes. The pointer is then nulled, so a repeated call returns at once.
void FreeGeneralNameStruct(GENERAL_NAME **array, unsigned int count) {
  if (!array || !*array) return;
  for (unsigned int i = 0; i < count; i++) FreeGeneralNameFields(&(*array)[i]);
  T_free(reinterpret_cast<POINTER>(*array));
  *array = nullptr;
}

void FreeGeneralNameArray(GeneralNameArray *names) {
  FreeGeneralNameStruct(&names->array, names->count);
  // Reset together with the array pointer so that the pair describes an empty list and can be
  // filled again.
  names->count = 0;
}
