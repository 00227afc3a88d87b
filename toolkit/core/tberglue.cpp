// Engine calls with their codes converted to toolkit codes.
#include "toolkit/core/tberglue.h"

#include "toolkit/core/tkerrors.h"

namespace {
// Zero never reaches ConvertBSAFE2Error, so success does not depend on what that function makes of
// it. The five wrappers below hand their arguments on untouched and add only this step, which lets
// callers compare results with toolkit codes such as TK_NO_MEMORY.
int Convert(int rc) { return rc ? ConvertBSAFE2Error(rc) : 0; }
}  // namespace

int T_BERDecode(unsigned int *consumed, const ASN_TEMPLATE *t, void **slots,
                const unsigned char *data, unsigned int len) {
  return Convert(cryptoC_ASN_Decode(consumed, t, slots, data, len));
}

int T_BEREncodeAlloc(ITEM *out, const ASN_TEMPLATE *t, void **slots) {
  return Convert(cryptoC_ASN_EncodeAlloc(out, t, slots));
}

int T_BERRecodeAlloc(ITEM *out, const ASN_TEMPLATE *t, void **slots, const unsigned char *data,
                     unsigned int len) {
  return Convert(cryptoC_ASN_RecodeAlloc(out, t, slots, data, len));
}

int T_BERDecodeAny(ITEM *contents, unsigned int tag, const ITEM *element) {
  return Convert(cryptoC_ASN_DecodeAny(contents, tag, element));
}

int T_BEREncodeAnyAlloc(ITEM *out, const unsigned char *contents, unsigned int len,
                        unsigned int tag) {
  return Convert(cryptoC_ASN_EncodeAnyAlloc(out, contents, len, tag));
}
