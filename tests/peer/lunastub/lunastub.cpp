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

#include "hsm/bridge/cryptoki.h"
#include "mechanisms.h"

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

// A script line for a standard call makes it fail with that code before
// SoftHSM2 sees it (a full token, a failing device).
bool Injected(const char *name, CK_RV *rv) {
  std::string rest;
  if (!ScriptLine(name, &rest)) return false;
  *rv = std::strtoul(rest.c_str(), nullptr, 0);
  return true;
}

bool EndsOperation(const char *name) {
  for (const char *call : {"C_Sign", "C_Verify", "C_Encrypt", "C_Decrypt", "C_Digest"})
    if (std::strcmp(name, call) == 0) return true;
  return false;
}

// Hooks on the forwarded calls: the two the tests steer, and the
// mechanisms made here (mechanisms.h).
template <class... A>
void Before(const char *, A &...) {}
// C_SignInit, C_VerifyInit (and the other inits, left alone).
void Before(const char *name, CK_SESSION_HANDLE &session, CK_MECHANISM_PTR &mech,
            CK_OBJECT_HANDLE &) {
  lunastub::SwitchHashedInit(name, session, mech);
}
// C_Sign (and C_Encrypt, C_Decrypt, C_Digest, left alone).
void Before(const char *name, CK_SESSION_HANDLE &session, CK_BYTE_PTR &data, CK_ULONG &len,
            CK_BYTE_PTR &, CK_ULONG_PTR &) {
  lunastub::HashData(name, session, data, len);
}
// C_Verify.
void Before(const char *name, CK_SESSION_HANDLE &session, CK_BYTE_PTR &data, CK_ULONG &len,
            CK_BYTE_PTR &, CK_ULONG &) {
  lunastub::HashData(name, session, data, len);
}
void Before(const char *, CK_SLOT_ID &, CK_FLAGS &flags, CK_VOID_PTR &, CK_NOTIFY &,
            CK_SESSION_HANDLE_PTR &) {
  char text[64];
  std::snprintf(text, sizeof text, "C_OpenSession flags=0x%lx", flags);
  Trace(text);
  flags &= ~0x8000UL;
}
// Calls answered here instead of by SoftHSM2: true when *rv is the answer.
template <class... A>
bool Replace(CK_FUNCTION_LIST *, CK_RV *, A &...) {
  return false;
}
bool Replace(CK_FUNCTION_LIST *fl, CK_RV *rv, CK_SESSION_HANDLE &session, CK_MECHANISM_PTR &mech,
             CK_OBJECT_HANDLE &wrapping, CK_OBJECT_HANDLE &key, CK_BYTE_PTR &out,
             CK_ULONG_PTR &outLen) {  // C_WrapKey
  return lunastub::WrapDes3(fl, rv, session, mech, wrapping, key, out, outLen);
}
bool Replace(CK_FUNCTION_LIST *fl, CK_RV *rv, CK_SESSION_HANDLE &session, CK_MECHANISM_PTR &mech,
             CK_OBJECT_HANDLE &unwrapping, CK_BYTE_PTR &in, CK_ULONG &inLen,
             CK_ATTRIBUTE_PTR &tmpl, CK_ULONG &count, CK_OBJECT_HANDLE_PTR &key) {  // C_UnwrapKey
  return lunastub::UnwrapDes3(fl, rv, session, mech, unwrapping, in, inLen, tmpl, count, key);
}

// Keys made on this token may leave it (cloning, wrapping) unless the
// template says otherwise, as on a partition that allows it; SoftHSM2's
// default is not extractable.
std::vector<CK_ATTRIBUTE> Extractable(CK_ATTRIBUTE_PTR tmpl, CK_ULONG count) {
  static CK_BBOOL yes = CK_TRUE;
  std::vector<CK_ATTRIBUTE> all(tmpl, tmpl + count);
  for (const auto &a : all)
    if (a.type == CKA_EXTRACTABLE) return all;
  all.push_back({CKA_EXTRACTABLE, &yes, 1});
  return all;
}
bool Replace(CK_FUNCTION_LIST *fl, CK_RV *rv, CK_SESSION_HANDLE &session, CK_MECHANISM_PTR &mech,
             CK_ATTRIBUTE_PTR &tmpl, CK_ULONG &count, CK_OBJECT_HANDLE_PTR &key) {  // C_GenerateKey
  if (lunastub::GeneratePbeKey(fl, rv, session, mech, tmpl, count, key)) return true;
  auto all = Extractable(tmpl, count);
  *rv = fl->C_GenerateKey(session, mech, all.data(), all.size(), key);
  return true;
}
bool Replace(CK_FUNCTION_LIST *fl, CK_RV *rv, CK_SESSION_HANDLE &session, CK_MECHANISM_PTR &mech,
             CK_ATTRIBUTE_PTR &pubTmpl, CK_ULONG &pubCount, CK_ATTRIBUTE_PTR &privTmpl,
             CK_ULONG &privCount, CK_OBJECT_HANDLE_PTR &pub,
             CK_OBJECT_HANDLE_PTR &priv) {  // C_GenerateKeyPair
  auto all = Extractable(privTmpl, privCount);
  *rv = fl->C_GenerateKeyPair(session, mech, pubTmpl, pubCount, all.data(), all.size(), pub, priv);
  return true;
}

// A line "corrupt n": the next n signatures C_Sign hands out come with
// their last bit flipped, a token's faulty signature; each one counts the
// line down in the script.
bool TakeCorruption() {
  std::string rest;
  if (!ScriptLine("corrupt", &rest) || std::strtoul(rest.c_str(), nullptr, 0) == 0) return false;
  static std::mutex lock;
  std::lock_guard<std::mutex> hold(lock);
  const char *path = std::getenv("LUNASTUB_SCRIPT");
  std::ifstream in(path);
  std::string text, line;
  bool taken = false;
  while (std::getline(in, line)) {
    if (!taken && line.compare(0, 8, "corrupt ") == 0) {
      unsigned long n = std::strtoul(line.c_str() + 8, nullptr, 0);
      taken = n > 0;
      if (taken) line = "corrupt " + std::to_string(n - 1);
    }
    text += line + "\n";
  }
  in.close();
  if (taken) std::ofstream(path, std::ios::trunc) << text;
  return taken;
}

template <class... A>
void After(const char *, CK_RV, A &...) {}
// C_Sign (and C_Encrypt, C_Decrypt, C_Digest, left alone).
void After(const char *name, CK_RV rv, CK_SESSION_HANDLE &, CK_BYTE_PTR &, CK_ULONG &,
           CK_BYTE_PTR &out, CK_ULONG_PTR &outLen) {
  if (rv != CKR_OK || !out || !outLen || *outLen == 0 || std::strcmp(name, "C_Sign") != 0) return;
  if (TakeCorruption()) out[*outLen - 1] ^= 0x01;
}
void After(const char *, CK_RV rv, CK_SLOT_ID &, CK_TOKEN_INFO_PTR &info) {
  std::string model;
  if (rv != CKR_OK || !info || !ScriptLine("model", &model)) return;
  model.resize(sizeof info->model, ' ');
  std::memcpy(info->model, model.data(), sizeof info->model);
}

std::string Hex(const void *data, CK_ULONG len) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  auto *p = static_cast<const unsigned char *>(data);
  for (CK_ULONG i = 0; p && i < len; ++i) out += {digits[p[i] >> 4], digits[p[i] & 15]};
  return out;
}

// How a vendor call's argument appears in the trace: numbers in decimal,
// pointers as null or "*" (the records below in full).
std::string Describe(CK_ULONG value) { return std::to_string(value); }
std::string Describe(CK_BBOOL value) { return std::to_string(value); }
template <class T>
std::string Describe(T *p) {
  return p ? "*" : "null";
}
// Templates: type=value in hex, each attribute.
std::string DescribeTemplate(CK_ATTRIBUTE_PTR tmpl, CK_ULONG count) {
  std::string out = "{";
  for (CK_ULONG i = 0; tmpl && i < count; ++i)
    out += (i ? " " : "") + std::to_string(tmpl[i].type) + "=" +
           Hex(tmpl[i].pValue, tmpl[i].ulValueLen);
  return out + "}";
}

// Arguments whose contents the tests check.
template <class... A>
std::string Details(A...) {
  return "";
}
// CA_SetCloningDomain
std::string Details(CK_BYTE_PTR domain, CK_ULONG len) { return " domain=" + Hex(domain, len); }
// CA_GenerateMofN, CA_GenerateCloneableMofN, CA_ModifyMofN
std::string Details(CK_SESSION_HANDLE, CK_ULONG, CA_MOFN_GENERATION *records, CK_ULONG n,
                    CK_ULONG, CK_VOID_PTR) {
  std::string out = " records=";
  for (CK_ULONG i = 0; records && i < n; ++i)
    out += (i ? "," : "") + std::to_string(records[i].weight) + "/" +
           (records[i].vector ? "*" : "null") + "/" + std::to_string(records[i].vectorLen);
  return out;
}
// CA_GenerateTokenKeys
std::string Details(CK_SESSION_HANDLE, CK_ATTRIBUTE_PTR tmpl, CK_ULONG count) {
  return " template=" + DescribeTemplate(tmpl, count);
}
// CA_SetTokenCertificateSignature
std::string Details(CK_SESSION_HANDLE, CK_ULONG, CK_ULONG, CK_ATTRIBUTE_PTR tmpl, CK_ULONG count,
                    CK_BYTE_PTR sig, CK_ULONG sigLen) {
  return " template=" + DescribeTemplate(tmpl, count) + " signature=" + Hex(sig, sigLen);
}

struct Script {
  CK_RV rv = CKR_OK;
  std::vector<CK_ULONG> words;  // written to the word out-parameters, in order
  std::vector<unsigned char> bytes;  // a "hex:" word: written to a byte out-parameter
};

void Fill(const Script &script, size_t &next, CK_ULONG_PTR arg) {
  if (arg) *arg = next < script.words.size() ? script.words[next] : 0;
  ++next;
}
void Fill(const Script &script, size_t &next, CA_M_OF_N_STATUS *status) {
  CK_ULONG *fields[] = {&status->id, &status->m, &status->n, &status->secretSize, &status->flags};
  for (CK_ULONG *f : fields) Fill(script, next, status ? f : nullptr);
}
template <class T>
void Fill(const Script &, size_t &, T) {}

// Calls that do more than answer from the script.
template <class... A>
bool Act(const Script &, CK_RV *, A...) {
  return false;
}
// CA_GetTokenCertificateInfo: the scripted bytes, their length first.
bool Act(const Script &script, CK_RV *rv, CK_SLOT_ID, CK_ULONG, CK_BYTE_PTR data, CK_ULONG_PTR len) {
  if (script.rv != CKR_OK || script.bytes.empty() || !len) return false;
  if (data && *len < script.bytes.size()) {
    *rv = CKR_BUFFER_TOO_SMALL;
  } else {
    if (data) std::memcpy(data, script.bytes.data(), script.bytes.size());
    *rv = CKR_OK;
  }
  *len = script.bytes.size();
  return true;
}

// CA_ClonePrivateKey without a script line clones for real (mechanisms.h).
template <class... A>
bool Clone(const char *, CK_RV *, A...) {
  return false;
}
bool Clone(const char *name, CK_RV *rv, CK_SESSION_HANDLE target, CK_SESSION_HANDLE source,
           CK_OBJECT_HANDLE key, CK_OBJECT_HANDLE_PTR newKey) {
  if (std::strcmp(name, "CA_ClonePrivateKey") != 0) return false;
  CK_FUNCTION_LIST *fl = Target();
  *rv = fl ? lunastub::ClonePrivateKey(fl, target, source, key, newKey) : CKR_GENERAL_ERROR;
  return true;
}

// A vendor call: the scripted result, the scripted words written out.
template <class... A>
CK_RV Answer(const char *name, A... args) {
  std::string line = name;
  ((line += " " + Describe(args)), ...);
  Trace(line + Details(args...));
  std::string rest;
  Script script;
  bool scripted = ScriptLine(name, &rest);
  if (scripted) {
    std::istringstream words(rest);
    std::string word;
    if (words >> word) script.rv = std::strtoul(word.c_str(), nullptr, 0);
    while (words >> word) {
      if (word.compare(0, 4, "hex:") == 0) {
        for (size_t i = 4; i + 1 < word.size(); i += 2)
          script.bytes.push_back(static_cast<unsigned char>(std::stoul(word.substr(i, 2), nullptr, 16)));
      } else {
        script.words.push_back(std::strtoul(word.c_str(), nullptr, 0));
      }
    }
  }
  CK_RV rv = script.rv;
  if (!scripted && Clone(name, &rv, args...)) return rv;
  if (Act(script, &rv, args...)) return rv;
  size_t next = 0;
  (Fill(script, next, args), ...);
  return rv;
}

}  // namespace

extern "C" {

#define LUNASTUB_FORWARD(name, params, args)                                 \
  CK_RV name params {                                                        \
    if (std::strcmp(#name, "C_OpenSession") != 0) Trace(#name);              \
    CK_RV injected = CKR_OK;                                                 \
    if (Injected(#name, &injected)) {                                        \
      /* a failed single-part call ends its operation, as on a token */      \
      if (EndsOperation(#name) && Target()) Target()->name args;             \
      return injected;                                                       \
    }                                                                        \
    CK_FUNCTION_LIST *fl = Target();                                         \
    if (!fl) return CKR_GENERAL_ERROR;                                       \
    Before(#name, THKQ_UNPAREN args);                                        \
    CK_RV rv = CKR_OK;                                                       \
    if (!Replace(fl, &rv, THKQ_UNPAREN args)) rv = fl->name args;            \
    After(#name, rv, THKQ_UNPAREN args);                                     \
    return rv;                                                               \
  }
THKQ_CRYPTOKI_C_CALLS(LUNASTUB_FORWARD)
#undef LUNASTUB_FORWARD

#define LUNASTUB_ANSWER(name, params, args) \
  CK_RV name params { return Answer(#name, THKQ_UNPAREN args); }
THKQ_CRYPTOKI_CA_CALLS(LUNASTUB_ANSWER)
#undef LUNASTUB_ANSWER

}  // extern "C"
