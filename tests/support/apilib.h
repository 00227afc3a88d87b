// One build of the request-signing library (libswkqsign.so or
// libhwkqsign.so) loaded with dlopen, as an RA application sees it: only
// its exports. Both builds can be loaded into one process, since each keeps
// everything but the THKQ_ names to itself.
#pragma once

#include <string>

#include "include/thkq.h"

namespace thkq::test {

class ApiLibrary {
 public:
  // The library stays loaded for the life of the process: the HSM build's
  // token library must not be unloaded.
  explicit ApiLibrary(const std::string &path);
  bool loaded() const { return handle_ != nullptr; }
  bool software() const { return software_; }
  const std::string &path() const { return path_; }

  using Cycle = int (*)(const THKQ_NAME *, THKQ_NAME **, void *, const char *, THSignerContext *);
  void (*SetDebugLog)(FILE *, TH_KQ_LOG_FN) = nullptr;
  int (*InitSigner)(const char *, THSignerContext *) = nullptr;
  int (*CleanupSigner)(THSignerContext *) = nullptr;
  void (*FreeName)(THKQ_NAME **) = nullptr;
  int (*ExchangeMsg)(const char *, const char *, unsigned int, const THKQ_NAME *,
                     THKQ_NAME **) = nullptr;
  int (*ExtractCert)(const THKQ_NAME *, THKQ_NAME **) = nullptr;
  int (*DecodeCert)(const THKQ_NAME *, THKQ_NAME **) = nullptr;
  Cycle EncodePKCSReq = nullptr, EncodeGetCRL = nullptr, EncodeGetCert = nullptr,
        EncodeRevReq = nullptr, EncodePassThru = nullptr, DecodeCertRep = nullptr;
  // The software build's THKQ_SetPassword(text); -1 in the HSM build.
  int SetPassword(const char *text) const;

 private:
  std::string path_;
  void *handle_ = nullptr;
  void *setPassword_ = nullptr;
  bool software_ = false;
};

// The build's library, loaded once per process: software or HSM.
ApiLibrary &SoftwareLibrary();
ApiLibrary &HsmLibrary();

}  // namespace thkq::test
