// Web-form field checks and file names.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "common/webform.h"

namespace {

bool IsAsciiAlnum(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

// The scan ends at n characters or at the NUL, whichever comes first; a null text or n <= 0 skips
// the loop and gives 0.
int ContainsAlpha(const char *text, int n) {
  for (int i = 0; text && i < n && text[i]; ++i) {
    // isalpha takes only unsigned char values and EOF, so a negative char has to be cast first.
    if (std::isalpha(static_cast<unsigned char>(text[i]))) return 1;
  }
  return 0;
}

int ContainsDigit(const char *text, int n) {
  for (int i = 0; text && i < n && text[i]; ++i) {
    if (std::isdigit(static_cast<unsigned char>(text[i]))) return 1;
  }
  return 0;
}

int IsValidPassword(const char *password) {
  if (!password) return 0;
  size_t n = std::strlen(password);
  // The upper bound keeps the cast to int below from changing the length.
  if (n < 8 || n > INT_MAX) return 0;
  int len = static_cast<int>(n);
  return ContainsAlpha(password, len) && ContainsDigit(password, len) ? 1 : 0;
}

int GetValidNumber(const char *text, int *value) {
  if (!text) return WF_E_NUMBER;
  char *end = nullptr;
  // strtol sets errno on overflow but never clears it; an old ERANGE would reject a good number.
  errno = 0;
  long v = std::strtol(text, &end, 10);
  // end stays at text when no digit was read. Text after the digits is accepted: "12abc" gives 12.
  if (end == text) return WF_E_NUMBER;
  // A value that does not fit would come back wrapped.
  if (errno == ERANGE || v < INT_MIN || v > INT_MAX) return WF_E_NUMBER;
  *value = static_cast<int>(v);
  return 0;
}

int GetValidUnsignedNumber(const char *text, unsigned *value) {
  if (!text) return WF_E_NUMBER;
  const char *p = text;
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  // strtoul takes "-1" as the largest value; a sign is no unsigned number.
  if (*p == '-') return WF_E_NUMBER;
  char *end = nullptr;
  errno = 0;
  unsigned long v = std::strtoul(text, &end, 10);
  if (end == text) return WF_E_NUMBER;
  if (errno == ERANGE || v > UINT_MAX) return WF_E_NUMBER;
  *value = static_cast<unsigned>(v);
  return 0;
}

int IsValidCountryAttr(const char *text) {
  return text && std::strlen(text) == 2 ? 0 : WF_E_COUNTRY;
}

int IsDOSFileNameChar(const char *c) {
  return c && IsAsciiAlnum(static_cast<unsigned char>(*c)) ? 1 : 0;
}

char *MakeFileNameFromStringAndExtension(char *name, const char *text, const char *extension) {
  size_t n = 0;
  // Other characters are dropped, not replaced: "my file-2004" gives "myfile20".
  for (const char *p = text; p && *p && n < 8; ++p) {
    if (IsDOSFileNameChar(p)) name[n++] = *p;
  }
  if (n == 0) {
    std::strcpy(name, "default");
    // Length of "default"; with four bytes of extension and the NUL that makes 12 of the 13 bytes.
    n = 7;
  }
  // At most four bytes of the extension, never past its end.
  for (size_t i = 0; extension && i < 4 && extension[i]; ++i) name[n++] = extension[i];
  name[n] = '\0';
  return name;
}

int GetFileExtension(char **extension, char *name) {
  // The last dot counts: "a.tar.gz" returns 5 and points extension at "gz" inside name, without a
  // copy.
  char *dot = std::strrchr(name, '.');
  if (!dot) {
    *extension = name;
    return -1;
  }
  *extension = dot + 1;
  return static_cast<int>(dot - name);
}
