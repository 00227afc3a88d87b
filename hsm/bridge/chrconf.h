// Where the token library lives, according to Chrystoki.conf.
#pragma once

#include <string>

namespace thkq::hsm {

// Chrystoki.conf in $ChrystokiConfigurationPath, else in /etc/.
std::string ChrystokiConfPath();

// Value of `key` in section `section` of the file's text, or `def`. Sections
// open with "[Name]" or "Name = {" and close with "}" or the next section;
// entries read "Key = value", a trailing ";" dropped. Names match exactly.
std::string ChrystokiConfValue(const std::string &text, const std::string &section,
                               const std::string &key, const std::string &def);

// LibUNIX of section Chrystoki2 of the configuration file, else the
// library's usual place.
std::string ChrystokiLibraryPath();

}  // namespace thkq::hsm
