// Test token library: SoftHSM2 behind the standard calls, a script behind
// the vendor's. See README.md.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "hsm/cryptoki.h"

namespace {

CK_FUNCTION_LIST *Target() {
  static CK_FUNCTION_LIST *list = [] {
    const char *path = std::getenv("LUNASTUB_TARGET");
    // Never unloaded, also when this module is: SoftHSM2 does not survive
    // being unloaded under OpenSSL 3.
    void *lib = dlopen(path && *path ? path : LUNASTUB_SOFTHSM, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!lib) return static_cast<CK_FUNCTION_LIST *>(nullptr);
    auto get = reinterpret_cast<CK_C_GetFunctionList>(dlsym(lib, "C_GetFunctionList"));
    CK_FUNCTION_LIST *fl = nullptr;
    if (!get || get(&fl) != CKR_OK) return static_cast<CK_FUNCTION_LIST *>(nullptr);
    return fl;
  }();
  return list;
}

std::mutex gTraceLock;

void Trace(const std::string &line) {
  const char *path = std::getenv("LUNASTUB_TRACE");
  if (!path || !*path) return;
  std::lock_guard<std::mutex> hold(gTraceLock);
  if (FILE *f = std::fopen(path, "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

// The script line for `key`: the words after it, or none.
bool ScriptLine(const std::string &key, std::string *rest) {
  const char *path = std::getenv("LUNASTUB_SCRIPT");
  if (!path || !*path) return false;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, key.size(), key) == 0 &&
        (line.size() == key.size() || line[key.size()] == ' ')) {
      *rest = line.size() > key.size() ? line.substr(key.size() + 1) : std::string();
      return true;
    }
  }
  return false;
}

// Hooks on the forwarded calls; only the two the tests steer do anything.
template <class... A>
void Before(const char *, A &...) {}
void Before(const char *, CK_SLOT_ID &, CK_FLAGS &flags, CK_VOID_PTR &, CK_NOTIFY &,
            CK_SESSION_HANDLE_PTR &) {
  char text[64];
  std::snprintf(text, sizeof text, "C_OpenSession flags=0x%lx", flags);
  Trace(text);
  flags &= ~0x8000UL;
}
template <class... A>
void After(CK_RV, A &...) {}
void After(CK_RV rv, CK_SLOT_ID &, CK_TOKEN_INFO_PTR &info) {
  std::string model;
  if (rv != CKR_OK || !info || !ScriptLine("model", &model)) return;
  model.resize(sizeof info->model, ' ');
  std::memcpy(info->model, model.data(), sizeof info->model);
}

template <class T>
void Fill(std::vector<CK_ULONG> &values, size_t &next, T arg) {
  if constexpr (std::is_same_v<T, CK_ULONG_PTR>) {
    if (arg) *arg = next < values.size() ? values[next] : 0;
    ++next;
  }
}

// A vendor call: the scripted result, the scripted words written out.
template <class... A>
CK_RV Answer(const char *name, A... args) {
  Trace(name);
  std::string rest;
  CK_RV rv = CKR_OK;
  std::vector<CK_ULONG> values;
  if (ScriptLine(name, &rest)) {
    std::istringstream words(rest);
    std::string word;
    if (words >> word) rv = std::strtoul(word.c_str(), nullptr, 0);
    while (words >> word) values.push_back(std::strtoul(word.c_str(), nullptr, 0));
  }
  size_t next = 0;
  (Fill(values, next, args), ...);
  return rv;
}

}  // namespace

extern "C" {

#define LUNASTUB_FORWARD(name, params, args)                                 \
  CK_RV name params {                                                        \
    if (std::strcmp(#name, "C_OpenSession") != 0) Trace(#name);              \
    CK_FUNCTION_LIST *fl = Target();                                         \
    if (!fl) return CKR_GENERAL_ERROR;                                       \
    Before(#name, THKQ_UNPAREN args);                                        \
    CK_RV rv = fl->name args;                                                \
    After(rv, THKQ_UNPAREN args);                                            \
    return rv;                                                               \
  }
THKQ_CRYPTOKI_C_CALLS(LUNASTUB_FORWARD)
#undef LUNASTUB_FORWARD

#define LUNASTUB_ANSWER(name, params, args) \
  CK_RV name params { return Answer(#name, THKQ_UNPAREN args); }
THKQ_CRYPTOKI_CA_CALLS(LUNASTUB_ANSWER)
#undef LUNASTUB_ANSWER

}  // extern "C"
