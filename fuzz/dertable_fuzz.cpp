// Typed DER objects on hostile input: the first byte selects a row of
// DER_TABLE, the rest is its DER. A value that decodes encodes, and that
// encoding decodes and encodes to the same bytes; recoding is idempotent; the
// same bytes go through a DERObject. Every path frees what it made (leaks are
// reported by the sanitizer).
// seeds: asn1parse
// genconf-seeds: tests/fixtures/genconf
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/tmem.h"
#include "fuzz/fuzzcheck.h"
#include "toolkit/set/derobject.h"

namespace {

using fuzzcheck::Check;
using fuzzcheck::ToolkitCode;

enum : UINT4 { kSignedData = 0x11 };  // its record cannot be encoded

std::string Take(ITEM *der) {
  std::string out(reinterpret_cast<char *>(der->data), der->len);
  T_free(der->data);
  *der = ITEM{};
  return out;
}

ITEM View(std::string &s) {
  return ITEM{reinterpret_cast<unsigned char *>(s.data()), static_cast<unsigned int>(s.size())};
}

void Codecs(const DER_TABLE_ROW &row, const ITEM &in) {
  void *record = nullptr;
  int status = row.decode(&record, &in);
  ToolkitCode(status);
  if (status) {
    row.release(&record);
    return;
  }
  ITEM der{};
  status = row.encode(&der, record);
  row.release(&record);
  Check(!record, "free left the record");
  if (row.type == kSignedData) {
    Check(status == TK_BAD_ARGUMENT, "a SignedData record encoded");
    return;
  }
  Check(status == 0, "a decoded record does not encode");
  std::string once = Take(&der);
  ITEM again = View(once);
  Check(row.decode(&record, &again) == 0, "our encoding does not decode");
  Check(row.encode(&der, record) == 0, "a decoded encoding does not encode");
  row.release(&record);
  Check(Take(&der) == once, "encoding is not stable");
}

void Recode(const DER_TABLE_ROW &row, const ITEM &in) {
  ITEM der{};
  int status = row.recode(&der, &in);
  ToolkitCode(status);
  if (status) return;
  std::string once = Take(&der);
  ITEM again = View(once);
  Check(row.recode(&der, &again) == 0, "recoded DER does not recode");
  Check(Take(&der) == once, "recoding is not idempotent");
}

void Object(const DER_TABLE_ROW &row, const ITEM &in) {
  DERObject from = nullptr, to = nullptr;
  Check(CreateDERObject(&from) == 0 && CreateDERObject(&to) == 0, "objects");
  Check(SetDERObjectType(from, row.type) == 0 && SetDERObjectType(to, row.type) == 0, "types");
  int status = SetDERObjectBERCopy(from, &in);
  Check(status == 0, "copy refused");
  std::vector<std::max_align_t> record(row.recordSize / sizeof(std::max_align_t) + 1);
  status = GetDERObjectFields(record.data(), from);
  ToolkitCode(status);
  if (!status && row.type != kSignedData) {
    Check(SetDERObjectFields(to, record.data()) == 0, "fields of a decoded object do not encode");
  }
  DestroyDERObject(&to);
  DestroyDERObject(&from);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > (1 << 16)) return 0;
  const DER_TABLE_ROW &row = DER_TABLE[data[0] % DER_TABLE_ROWS];
  std::string copy(reinterpret_cast<const char *>(data + 1), size - 1);
  const ITEM in = View(copy);
  Codecs(row, in);
  Recode(row, in);
  Object(row, in);
  return 0;
}
