// Dotted OID text of the web forms on outside text: no read past the NUL;
// every answer is 0, 0x1013 or 0x3049; a plain dotted text whose numbers fit
// an int gives exactly the bytes of the library's first-arc rule (first * 40
// + second in one byte, at most 127) and base-128 groups after it, up to 256
// bytes; and where X.690 allows the same first pair, libcrypto's encoding.
#include <openssl/objects.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/ormslog.h"
#include "common/tmem.h"
#include "common/webform.h"
#include "fuzz/fuzzcheck.h"

namespace {

using fuzzcheck::Check;

// The numbers of a text of digits and single dots only ("1.2.3"), each
// fitting an int; false for any other text.
bool PlainArcs(const std::string &text, std::vector<long long> *arcs) {
  arcs->clear();
  long long value = -1;
  for (char c : text) {
    if (c == '.') {
      if (value < 0) return false;
      arcs->push_back(value);
      value = -1;
    } else if (c >= '0' && c <= '9') {
      value = (value < 0 ? 0 : value * 10) + (c - '0');
      if (value > INT_MAX) return false;
    } else {
      return false;
    }
  }
  if (value < 0) return false;
  arcs->push_back(value);
  return arcs->size() >= 2;
}

std::vector<unsigned char> Base128(unsigned long long v) {
  std::vector<unsigned char> out;
  do {
    out.insert(out.begin(), static_cast<unsigned char>((v & 0x7F) | (out.empty() ? 0 : 0x80)));
    v >>= 7;
  } while (v);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  gORMSLogLevel = -1;  // refusals are logged: not here
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 4096) return 0;
  const std::string text(reinterpret_cast<const char *>(data),
                         strnlen(reinterpret_cast<const char *>(data), size));
  ITEM der{};
  const int status = OidStr2ItemAlloc(&der, text.c_str());
  Check(status == 0 || status == WF_E_NUMBER || status == WF_E_OID, "not an OID code");
  Check((status == 0) == (der.data != nullptr), "bytes exactly on success");
  const std::vector<unsigned char> got(der.data, der.data + der.len);
  T_free(der.data);

  std::vector<long long> arcs;
  if (!PlainArcs(text, &arcs)) return 0;
  std::vector<unsigned char> expected;
  const bool firstPair = arcs[0] <= 3 && arcs[0] * 40 + arcs[1] <= 127;
  if (firstPair) {
    expected.push_back(static_cast<unsigned char>(arcs[0] * 40 + arcs[1]));
    for (size_t i = 2; i < arcs.size(); ++i) {
      const auto groups = Base128(static_cast<unsigned long long>(arcs[i]));
      expected.insert(expected.end(), groups.begin(), groups.end());
    }
  }
  if (!firstPair || expected.size() > 256) {
    Check(status == WF_E_OID, "an OID outside the rule taken");
    return 0;
  }
  Check(status == 0 && got == expected, "OID bytes differ from the rule");
  // X.690's first pair (arc 0 or 1 with a second below 40, or arc 2), in
  // the text libcrypto reads: numbers without leading zeros.
  bool leadingZero = false;
  for (size_t i = 0; i + 1 < text.size(); ++i)
    leadingZero = leadingZero || (text[i] == '0' && (i == 0 || text[i - 1] == '.') &&
                                  text[i + 1] != '.');
  if (arcs[0] <= 2 && (arcs[0] == 2 || arcs[1] < 40) && !leadingZero) {
    ASN1_OBJECT *obj = OBJ_txt2obj(text.c_str(), 1);
    Check(obj != nullptr, "libcrypto refuses a plain OID");
    const std::vector<unsigned char> theirs(OBJ_get0_data(obj), OBJ_get0_data(obj) + OBJ_length(obj));
    ASN1_OBJECT_free(obj);
    Check(theirs == got, "OID bytes differ from libcrypto's");
  }
  return 0;
}
