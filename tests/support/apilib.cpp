/*
 * Loads a library build at run time and resolves its exports by name into typed function pointers.
 * The constructor does all the binding, and the two accessors each build one shared instance on
 * first use.
 */
#include "tests/support/apilib.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

namespace thkq::test {
namespace {

// F is deduced from the member passed in, so the cast follows its declaration; a name dlsym cannot
// find leaves the pointer null.
template <typename F>
void Bind(void *handle, const char *name, F &fn) {
  fn = reinterpret_cast<F>(dlsym(handle, name));
}

}  // namespace

ApiLibrary::ApiLibrary(const std::string &path) : path_(path) {
  // RTLD_LOCAL keeps the THKQ_ names both builds export from clashing; RTLD_NOW makes unresolved
  // functions fail here, not at a later call.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!handle_) {
    ADD_FAILURE() << "dlopen " << path << ": " << dlerror();
    // The failure recorded is non-fatal and every pointer stays null, so check loaded() before
    // calling through one.
    return;
  }
  // The path text alone decides this: a renamed software library would make SetPassword answer -1.
  software_ = path.find("libswkqsign") != std::string::npos;
  Bind(handle_, "THKQ_SetDebugLog", SetDebugLog);
  Bind(handle_, "THKQ_InitSigner", InitSigner);
  Bind(handle_, "THKQ_CleanupSigner", CleanupSigner);
  Bind(handle_, "THKQ_FreeName", FreeName);
  Bind(handle_, "THKQ_ExchangeMsg", ExchangeMsg);
  Bind(handle_, "THKQ_ExtractCert", ExtractCert);
  Bind(handle_, "THKQ_DecodeCert", DecodeCert);
  Bind(handle_, "THKQ_EncodePKCSReq", EncodePKCSReq);
  Bind(handle_, "THKQ_EncodeGetCRL", EncodeGetCRL);
  Bind(handle_, "THKQ_EncodeGetCert", EncodeGetCert);
  Bind(handle_, "THKQ_EncodeRevReq", EncodeRevReq);
  Bind(handle_, "THKQ_EncodePassThru", EncodePassThru);
  Bind(handle_, "THKQ_DecodeCertRep", DecodeCertRep);
  setPassword_ = dlsym(handle_, "THKQ_SetPassword");
}

int ApiLibrary::SetPassword(const char *text) const {
  if (!software_ || !setPassword_) return -1;
  return reinterpret_cast<int (*)(const char *)>(setPassword_)(text);
}

ApiLibrary &SoftwareLibrary() {
  // Never deleted, so it stays usable during static destruction; a failed load is kept too, not
  // retried.
  static ApiLibrary *lib = new ApiLibrary(THKQ_LIB_SW_PATH);
  return *lib;
}

ApiLibrary &HsmLibrary() {
  static ApiLibrary *lib = new ApiLibrary(THKQ_LIB_HW_PATH);
  return *lib;
}

}  // namespace thkq::test
