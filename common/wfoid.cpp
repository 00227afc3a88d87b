// Dotted object identifier text to the DER contents octets of an OBJECT
// IDENTIFIER (X.690 8.19, without tag and length).
//
// The first two components follow this library's long-standing rule rather
// than X.690: any pair whose first * 40 + second fits one byte (at most 127)
// is taken, so "1.45" gives 55 and "3.7" gives 7F, which X.690 forbids (first
// arc 0..2, second below 40 unless the first is 2); and "2.48" and up, which
// X.690 writes in several bytes, are refused.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/ormslog.h"
#include "common/tmem.h"
#include "common/webform.h"

namespace {

constexpr size_t kMaxOidBytes = 256;

int Fail(int code) {
  ORMSLog(ORMS_LOG_DEBUG, 0, 0, __LINE__, __FILE__, "%s returns 0x%x - %s", "OidStr2ItemAlloc",
          code, ORMSStrError(code));
  return code;
}

}  // namespace

int ConvertBigOidComponent(unsigned value, unsigned char *out) {
  unsigned char groups[5];
  int n = 0;
  do {
    groups[n++] = static_cast<unsigned char>(value & 0x7F);
    value >>= 7;
  } while (value);
  for (int i = 0; i < n; ++i) {
    out[i] = static_cast<unsigned char>(groups[n - 1 - i] | (i < n - 1 ? 0x80 : 0));
  }
  return n;
}

int OidStr2ItemAlloc(ITEM *der, const char *text) {
  // A token buffer as long as the text: a cut component would read as
  // another number.
  std::vector<char> buffer(text ? std::strlen(text) + 1 : 1);
  char *token = buffer.data();
  const size_t size = buffer.size();
  int first = 0;
  int second = 0;
  const char *p = GetToken(text, token, size, ".");
  if (!p) {
    ORMSLog(ORMS_LOG_ERROR, 0, 0, __LINE__, __FILE__, "Missing first component of OID");
    return Fail(WF_E_OID);
  }
  if (int rc = GetValidNumber(token, &first)) return Fail(rc);
  p = GetToken(p, token, size, ".");
  if (!p) {
    ORMSLog(ORMS_LOG_ERROR, 0, 0, __LINE__, __FILE__, "Missing second component of OID");
    return Fail(WF_E_OID);
  }
  if (int rc = GetValidNumber(token, &second)) return Fail(rc);
  // Negative arcs have no encoding; first * 40 cannot overflow once it is
  // known to be small.
  if (first < 0 || second < 0 || first > 3 || first * 40 + second > 127) {
    ORMSLog(ORMS_LOG_ERROR, 0, 0, __LINE__, __FILE__, "First 2 component of oid not valid (%d.%d)",
            first, second);
    return Fail(WF_E_OID);
  }
  unsigned char out[kMaxOidBytes];
  size_t n = 0;
  out[n++] = static_cast<unsigned char>(first * 40 + second);
  while ((p = GetToken(p, token, size, ".")) != nullptr) {
    int value = 0;
    if (int rc = GetValidNumber(token, &value)) return Fail(rc);
    if (value < 0) return Fail(WF_E_OID);
    unsigned char groups[5];
    int len = ConvertBigOidComponent(static_cast<unsigned>(value), groups);
    if (n + static_cast<size_t>(len) > kMaxOidBytes) return Fail(WF_E_OID);
    std::memcpy(out + n, groups, static_cast<size_t>(len));
    n += static_cast<size_t>(len);
  }
  unsigned char *data = T_malloc(static_cast<unsigned int>(n));
  if (!data) return Fail(WF_E_TK_MEMORY);
  std::memcpy(data, out, n);
  der->data = data;
  der->len = static_cast<unsigned>(n);
  return 0;
}
