// ORMSStrError: status texts from the X/Open catalogue
// $ORMSINSTALL/locale/errmsg.cat, or without ORMSINSTALL the one installed
// with the library (THKQ_CATALOGUE_PATH, fixed when it is built).
#include <nl_types.h>

#include <cstdio>
#include <cstdlib>

#include "common/ormslog.h"
#include "common/pf.h"

namespace {

const nl_catd kNoCatalog = reinterpret_cast<nl_catd>(-1);
const char kNoCatalogText[] = "No error message catalog";

nl_catd catd = kNoCatalog;
bool catOpened = false;
pfMutex initLock;
pfMutex sLock;
char s[80];

// $ORMSINSTALL/locale/errmsg.cat must fit this buffer; a longer path
// leaves the catalogue unavailable.
constexpr size_t kPathSize = 92;

void OpenCatalog() {
  const char *install = std::getenv("ORMSINSTALL");
  if (!install) {
    catd = catopen(THKQ_CATALOGUE_PATH, 0);
    return;
  }
  char path[kPathSize];
  int n = std::snprintf(path, sizeof path, "%s/locale/errmsg.cat", install);
  if (n < 0 || static_cast<size_t>(n) >= sizeof path) return;
  catd = catopen(path, 0);
}

}  // namespace

extern "C" const char *ORMSStrError(int code) {
  initLock.Lock();
  if (!catOpened) {
    catOpened = true;
    OpenCatalog();
  }
  nl_catd cat = catd;
  initLock.Unlock();
  if (cat == kNoCatalog) return kNoCatalogText;

  sLock.Lock();
  std::snprintf(s, sizeof s, "Unknown error code (0x%x)", static_cast<unsigned>(code));
  const char *text = catgets(cat, code / 4096 + 1, code % 4096 + 1, s);
  sLock.Unlock();
  return text;
}
