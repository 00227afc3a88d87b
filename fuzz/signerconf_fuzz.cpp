// The signer configuration reader over arbitrary file contents: every value
// stays a NUL-terminated text inside its 256-byte buffer.
#include <string.h>

#include <cstddef>
#include <cstdint>

#include "fuzz/fuzzcheck.h"
#include "source/kqlog.h"
#include "source/signerconf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool quiet = [] {
    THKQ_SetDebugLog(nullptr, nullptr);  // no log stream: messages are dropped
    return true;
  }();
  (void)quiet;
  const char *path = fuzzcheck::ScratchFile(data, size);
  if (!path) return 0;
  SignerConfig config;
  int status = ReadConfigFileNew(path, config.lock, config.certfile, config.encCert, config.caCert,
                                 config.rootCert, config.privcaCert, config.privRootCert,
                                 config.keyfile, config.password);
  fuzzcheck::Check(status == 0 || status == SIGNER_CONF_ERROR, "unexpected status");
  for (const char *value : {config.lock, config.certfile, config.encCert, config.caCert,
                            config.rootCert, config.privcaCert, config.privRootCert,
                            config.keyfile, config.password})
    fuzzcheck::Check(memchr(value, 0, SIGNER_CONF_VALUE_SIZE) != nullptr, "value without NUL");
  return 0;
}
