/*
 * Provides a string hash, a user-name lookup that answers an empty name, and edits of the
 * process's PATH. The two PATH functions split the current value at colons, compare elements
 * through SameDir, and call setenv only when something has to change.
 */
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "common/pf.h"

unsigned int Hash(const char *text) {
  uint32_t h = 0;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
    h = h * 131u + *p;
  }
  // The reduction comes once, at the end; until then h wraps modulo 2^32, so reducing inside the
  // loop would change the hashes of longer texts. "ab" gives 97 * 131 + 98 = 12805.
  return h % 0x10101010u;
}

int GetUser(char *out) {
  out[0] = '\0';
  return 0;
}

namespace {

bool SameDir(std::string_view element, const char *dir) {
  size_t n = std::strlen(dir);
  // Letter case is ignored. The sizes are compared first because element is not null-terminated.
  return element.size() == n && strncasecmp(element.data(), dir, n) == 0;
}

// The view points into the environment itself, so callers build their new value in a string of
// their own before calling setenv.
std::string_view CurrentPath() {
  const char *p = std::getenv("PATH");
  return p ? p : "";
}

}  // namespace

int AddToPathEnv(const char *dir) {
  std::string_view path = CurrentPath();
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find(':', start);
    if (end == std::string_view::npos) end = path.size();
    if (SameDir(path.substr(start, end - start), dir)) return 0;
    start = end + 1;
  }
  // setenv copies the text: putenv would hand the environment a block that
  // leaks once PATH changes again. An empty PATH gets no leading ":", which
  // would put the current folder on the search path.
  std::string value(path);
  if (!path.empty() && path.back() != ':') value += ':';
  value += dir;
  return setenv("PATH", value.c_str(), 1);
}

int RemoveFromPathEnv(const char *dir) {
  std::string_view path = CurrentPath();
  std::string kept;
  bool removed = false, first = true;
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find(':', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view element = path.substr(start, end - start);
    if (!element.empty() && SameDir(element, dir)) {
      removed = true;
    } else {
      // Testing first rather than kept.empty() preserves a leading empty element: taking "/a" out
      // of "/a::/b" leaves ":/b".
      if (!first) kept += ':';
      kept += element;
      first = false;
    }
    start = end + 1;
  }
  if (!removed) return 0;
  return setenv("PATH", kept.c_str(), 1);
}
