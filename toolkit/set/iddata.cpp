// Merchant and acquirer identification (IDData).
#include "common/tmem.h"
#include "toolkit/objects/templateglue.h"
#include "toolkit/set/setelems.h"

// MerchantAcquirerID ::= SEQUENCE { merBIN NumericString, merID SETString }
#define MERCHANT_ID_ENTRIES(tag)                                                           \
  {tag, nullptr, nullptr, 0, "MerchantAcquirerID"},                                        \
  {ASN_TAG_NUMERIC_STRING, cryptoC_ASN_GetContents, cryptoC_ASN_SetContents, 1, "merBIN"}, \
  SET_STRING_ENTRY(2, "merID"),                                                            \
  {ASN_END, nullptr, nullptr, 0, nullptr}
// AcquirerID ::= SEQUENCE { acqBIN NumericString, acqBusinessID NumericString OPTIONAL }
#define ACQUIRER_ID_ENTRIES(tag)                                                               \
  {tag, nullptr, nullptr, 0, "AcquirerID"},                                                    \
  {ASN_TAG_NUMERIC_STRING, cryptoC_ASN_GetContents, cryptoC_ASN_SetContents, 1, "acqBIN"},     \
  {ASN_TAG_NUMERIC_STRING | ASN_OPTIONAL, cryptoC_ASN_GetContents, cryptoC_ASN_SetContents, 2, \
   "acqBusinessID"},                                                                           \
  {ASN_END, nullptr, nullptr, 0, nullptr}

// The number before each name is a slot: 0 for the sequence itself, 1 for the BIN, 2 for the
// merchant or business ID. The slots arrays below must keep that order.
const ASN_TEMPLATE MERCHANT_ID_TEMPLATE[] = {MERCHANT_ID_ENTRIES(ASN_TAG_SEQUENCE)};
const ASN_TEMPLATE ACQUIRER_ID_TEMPLATE[] = {ACQUIRER_ID_ENTRIES(ASN_TAG_SEQUENCE)};
// IDData ::= CHOICE { merchantAcquirer [0] ..., acquirer [1] ... }
const ASN_TEMPLATE MERCHANT_ID_TEMPLATE_CONTEXT_SPECIFIC[] = {
    MERCHANT_ID_ENTRIES(ASN_IMPLICIT_LIST(0))};
// The implicit tag replaces the SEQUENCE identifier, so the element starts with 0xA1 instead of
// 0x30, and BERGetIDData can tell the alternatives apart by that octet.
const ASN_TEMPLATE ACQUIRER_ID_TEMPLATE_CONTEXT_SPECIFIC[] = {
    ACQUIRER_ID_ENTRIES(ASN_IMPLICIT_LIST(1))};

#undef MERCHANT_ID_ENTRIES
#undef ACQUIRER_ID_ENTRIES

namespace {

bool IsBIN(const ITEM &bin) {
  // Exactly six ASCII digits: 412345 passes, 41234 and 41234A do not.
  if (!bin.data || bin.len != 6) return false;
  for (unsigned int i = 0; i < bin.len; i++)
    if (bin.data[i] < '0' || bin.data[i] > '9') return false;
  return true;
}

// The slots of the chosen alternative.
const ASN_TEMPLATE *Alternative(void **slots, ID_DATA *id, bool merchant) {
  slots[0] = nullptr;
  if (merchant) {
    slots[1] = &id->merchantBIN;
    slots[2] = &id->merchantID;
    return MERCHANT_ID_TEMPLATE_CONTEXT_SPECIFIC;
  }
  slots[1] = &id->acquirerBIN;
  slots[2] = &id->acquirerBusinessID;
  return ACQUIRER_ID_TEMPLATE_CONTEXT_SPECIFIC;
}

}  // namespace

int ValidateIDData(const ID_DATA *id) {
  if (!id) return TK_BAD_ARGUMENT;
  // Only the fields of the chosen alternative are checked; whatever the other one holds is
  // ignored.
  if (id->merchantAcquirer) {
    if (!IsBIN(id->merchantBIN)) return TK_BAD_BIN;
    if (!id->merchantID.data) return TK_NO_MERCHANT_ID;
    const UINT4 chars = SETStringChars(&id->merchantID);
    if (chars < 1 || chars > 30) return TK_BAD_MERCHANT_ID;
    return 0;
  }
  if (!IsBIN(id->acquirerBIN)) return TK_BAD_BIN;
  // The business ID is optional, so null data passes; a present one needs a length of 1 to 32.
  if (id->acquirerBusinessID.data && !ItemLenIn(id->acquirerBusinessID, 1, 32))
    return TK_BAD_BUSINESS_ID;
  return 0;
}

int BERGetIDData(ASN_DECODE_RECORD *record, void *value) {
  auto *id = static_cast<ID_DATA *>(value);
  // 0xA0 is the context class 0x80 with the constructed bit 0x20 and number 0; 0xA1 is the same
  // with number 1.
  const bool merchant = record->identifier == 0xA0;
  if (!merchant && record->identifier != 0xA1) return TK_BAD_ENCODING;
  void *slots[3];
  const ASN_TEMPLATE *t = Alternative(slots, id, merchant);
  id->merchantAcquirer = merchant ? 1 : 0;
  // The whole element is passed, not its contents alone, because the template's first entry
  // matches the tag.
  return T_BERDecode(nullptr, t, slots, record->element.data, record->element.len);
}

int BERSetIDDataEncoding(ASN_ENCODE_CTX *ctx, unsigned int, void *, void *value) {
  auto *id = static_cast<ID_DATA *>(value);
  const bool merchant = id->merchantAcquirer != 0;
  // An alternative without a BIN counts as unset: nothing is written and the call succeeds.
  if (!(merchant ? id->merchantBIN.data : id->acquirerBIN.data)) return 0;
  void *slots[3];
  ID_DATA copy = *id;
  const ASN_TEMPLATE *t = Alternative(slots, &copy, merchant);
  ITEM der{};
  if (int rc = T_BEREncodeAlloc(&der, t, slots)) return rc;
  // The DER already starts with its own identifier, so it goes in as ASN_ANY. The temporary block
  // is freed whether or not this succeeds.
  int rc = cryptoC_ASN_AddElement(ctx, ASN_ANY, der.data, der.len);
  T_free(der.data);
  return rc;
}

int EncodeMerchantIDAlloc(ITEM *out, const ID_DATA *id) {
  if (!out) return TK_NULL_ARGUMENT;
  *out = ITEM{};
  if (!id) return TK_BAD_ARGUMENT;
  // The slots take non-const pointers, which a shallow copy supplies without casting away const.
  // The merchant fields are written as a plain SEQUENCE whatever merchantAcquirer says, and
  // without validation.
  ID_DATA copy = *id;
  void *slots[3] = {nullptr, &copy.merchantBIN, &copy.merchantID};
  return T_BEREncodeAlloc(out, MERCHANT_ID_TEMPLATE, slots);
}
