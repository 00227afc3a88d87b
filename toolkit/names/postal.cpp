// postalAddress ::= SEQUENCE SIZE (1..6) OF DirectoryString (SIZE (1..30)).
#include "common/tmem.h"
#include "toolkit/names/attrs.h"
#include "toolkit/objects/templateglue.h"

namespace {

// Converts a postal address between its DER and a POSTAL_ADDRESS through one template shared by
// both directions. Decoding passes a LineState to the template callbacks, encoding an EncodeState,
// and both directions run their lines through CheckLine. The decoded form is cached in the
// attribute entry, so later calls skip the template.
struct LineState {
  POSTAL_ADDRESS *address;
  NAME_PROMOTE_FUNC chooser;
  int promoted;
};

struct EncodeState {
  const POSTAL_ADDRESS *address;
  unsigned int index;
};

// A line under its tag, or the first tag of the chooser's list under which it
// is valid when its own tag does not allow its characters.
int CheckLine(POSTAL_LINE *line, NAME_PROMOTE_FUNC chooser, int *promoted) {
  if (!line->data) return TK_BAD_STRING_CHARS;
  if (!line->len) return TK_STRING_TOO_LONG;
  // Holds the count reported by the last validation that succeeded; the limit at the end is tested
  // against this, not against the byte length.
  unsigned int count = 0;
  int rc = ValidateDirectoryAttribute(&count, line->tag, line->data, line->len);
  if (rc == TK_BAD_STRING_CHARS && chooser) {
    int *tags = nullptr;
    unsigned int n = 0;
    if (int crc = chooser(&tags, &n, AT_POSTAL_ADDRESS, 3, line->tag)) return crc;
    rc = TK_NO_STRING_TYPE;
    for (unsigned int i = 0; i < n; i++) {
      if (ValidateDirectoryAttribute(&count, tags[i], line->data, line->len) == 0) {
        line->tag = tags[i];
        // Set but never cleared here, so one flag gathers the result over several lines; callers
        // start it at 0.
        if (promoted) *promoted = 1;
        rc = 0;
        break;
      }
    }
    // The loop leaves by break, not return, so the chooser's tag list is freed on a match too.
    T_free(reinterpret_cast<POINTER>(tags));
  }
  if (rc) return rc;
  return count > POSTAL_LINE_MAX_CHARS ? TK_STRING_TOO_LONG : 0;
}

int BERGetAddressLine(ASN_DECODE_RECORD *record, void *slot) {
  auto *s = static_cast<LineState *>(slot);
  // Tested before the store, because lines[] has fixed room and the element count comes from the
  // encoding.
  if (s->address->count >= POSTAL_ADDRESS_MAX_LINES) return TK_BAD_STRING_CHARS;
  // Takes over the record's pointer without copying the bytes, so they must outlive the address.
  POSTAL_LINE line{static_cast<int>(record->identifier), record->contents.data,
                   record->contents.len};
  if (int rc = CheckLine(&line, s->chooser, &s->promoted)) return rc;
  s->address->lines[s->address->count++] = line;
  return 0;
}

int BERIsNewAddressLine(ASN_ENCODE_CTX *, unsigned int, void *, void *slot) {
  auto *s = static_cast<EncodeState *>(slot);
  return s->index < s->address->count ? 0 : TK_END_OF_LIST;
}

int BERSetAddressLine(ASN_ENCODE_CTX *ctx, unsigned int, void *, void *slot) {
  auto *s = static_cast<EncodeState *>(slot);
  // This increment is what ends the encoding: with two lines, index goes 0, 1, 2, and
  // BERIsNewAddressLine then reports the end of the list.
  const POSTAL_LINE &line = s->address->lines[s->index++];
  return cryptoC_ASN_AddElement(ctx, static_cast<unsigned int>(line.tag), line.data, line.len);
}

}  // namespace

// The numbers 1 and 2 are positions in the callers' slots arrays, so both arrays must change along
// with this table.
const ASN_TEMPLATE POSTAL_ADDRESS_TEMPLATE[] = {
    {ASN_TAG_SEQUENCE | ASN_OF, nullptr, BERIsNewAddressLine, 1, nullptr},  // SEQUENCE OF
    {ASN_ANY, BERGetAddressLine, BERSetAddressLine, 2, nullptr},            //   DirectoryString
};

int EncodePostalAddress(ITEM *out, int *promoted, const POSTAL_ADDRESS *value,
                        NAME_PROMOTE_FUNC chooser) {
  if (!out || !value) return TK_NULL_ARGUMENT;
  *out = ITEM{};
  if (value->count < 1 || value->count > POSTAL_ADDRESS_MAX_LINES) return TK_BAD_STRING_CHARS;
  // Works on a copy because CheckLine may change a line's tag; the caller's address keeps its own
  // tags, while the line bytes stay shared.
  POSTAL_ADDRESS checked = *value;
  int anyPromoted = 0;
  for (unsigned int i = 0; i < checked.count; i++) {
    if (int rc = CheckLine(&checked.lines[i], chooser, &anyPromoted)) return rc;
  }
  EncodeState state{&checked, 0};
  void *slots[3] = {nullptr, &state, &state};
  if (int rc = T_BEREncodeAlloc(out, POSTAL_ADDRESS_TEMPLATE, slots)) return rc;
  if (promoted) *promoted = anyPromoted;
  return 0;
}

int DecodePostalAddress(POSTAL_ADDRESS **value, ATTRIBUTE_VALUE_ENTRY *entry,
                        MemoryObject owner, NAME_PROMOTE_FUNC chooser, int *promoted) {
  if (!value || !entry) return TK_NULL_ARGUMENT;
  // On a cached entry the chooser is not consulted and *promoted is not written, so a caller that
  // reads the flag must set it beforehand.
  if (!entry->cache) {
    POSTAL_ADDRESS address{};
    LineState state{&address, chooser, 0};
    void *slots[3] = {nullptr, nullptr, &state};
    if (int rc = T_BERDecode(nullptr, POSTAL_ADDRESS_TEMPLATE, slots, entry->der, entry->len))
      return rc;
    if (address.count == 0) return TK_BAD_ENCODING;
    POINTER block;
    // Copies the structure alone: the cached lines still point at the bytes the decoder delivered.
    if (int rc = MemoryAllocAndCopy(&block, &address, sizeof address, owner)) return rc;
    entry->cache = block;
    if (promoted) *promoted = state.promoted;
  }
  *value = static_cast<POSTAL_ADDRESS *>(entry->cache);
  return 0;
}
