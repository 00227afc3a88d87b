#include "toolkit/objects/templateglue.h"
#include "toolkit/objects/tkerrors.h"

namespace {
// The normalised form of an all-zero serial; never written through.
unsigned char g_zeroSerial = 0;
}  // namespace

int ProcessSerialNumber(unsigned char **data, unsigned int *len) {
  if (!data || !len || !*data || *len == 0) return TK_BAD_ARGUMENT;
  unsigned int skip = 0;
  while (skip < *len && (*data)[skip] == 0) ++skip;
  if (skip == *len) {
    *data = &g_zeroSerial;
    *len = 1;
    return 0;
  }
  *data += skip;
  *len -= skip;
  return 0;
}

int T_BERGetSerialNumber(ASN_DECODE_RECORD *record, void *item) {
  if (!record || !item) return TK_BAD_ARGUMENT;
  ITEM serial = record->contents;
  int status = ProcessSerialNumber(&serial.data, &serial.len);
  if (status) return status;
  *static_cast<ITEM *>(item) = serial;
  return 0;
}

int T_BERGetCanonicalInteger(ASN_DECODE_RECORD *record, void *item) {
  return T_BERGetSerialNumber(record, item);
}
