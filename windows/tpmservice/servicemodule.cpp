// The stand-in's COM server: the class TpmContext, registered with its
// in-process server ("Both" threading, created in the caller's apartment).
#include "objects.h"

namespace thkq::win {
const ObjectMapEntry kObjectMap = {&CLSID_TpmContext, 101, CreateInstance<tpm::ContextObject>, nullptr, 0};
}  // namespace thkq::win
