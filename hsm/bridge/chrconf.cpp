/*
 * Finds which token library to load by reading one entry of a configuration text.
 * ChrystokiLibraryPath opens the file ChrystokiConfPath names, reads it whole and passes the text
 * to ChrystokiConfValue, which scans it line by line and returns the first match. An unreadable
 * file or a missing entry gives the built-in path, while an entry with an empty value gives an
 * empty string.
 */
#include "hsm/bridge/chrconf.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>

namespace thkq::hsm {
namespace {

constexpr const char *kDefaultConfDir = "/etc/";
constexpr const char *kDefaultLibrary = "/usr/lib/libcrystoki2.so";

std::string_view Trim(std::string_view s) {
  const char *blank = " \t\r\n";
  size_t b = s.find_first_not_of(blank);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(blank);
  return s.substr(b, e - b + 1);
}

}  // namespace

std::string ChrystokiConfPath() {
  const char *dir = std::getenv("ChrystokiConfigurationPath");
  std::string path = (dir && *dir) ? dir : kDefaultConfDir;
  // back() needs a non-empty string, which the line above ensures by treating an empty variable as
  // unset.
  if (path.back() != '/') path += '/';
  return path + "Chrystoki.conf";
}

std::string ChrystokiConfValue(const std::string &text, const std::string &section,
                               const std::string &key, const std::string &def) {
  std::istringstream in(text);
  std::string raw;
  bool inside = false;
  while (std::getline(in, raw)) {
    std::string_view line = Trim(raw);
    if (line.empty() || line[0] == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      inside = Trim(line.substr(1, line.size() - 2)) == section;
      continue;
    }
    if (line == "}" || line == "};") {
      inside = false;
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view name = Trim(line.substr(0, eq));
    std::string_view value = Trim(line.substr(eq + 1));
    if (value == "{") {
      inside = name == section;
      continue;
    }
    if (!inside || name != key) continue;
    // Trimmed again after the cut, so "/opt/a.so ;" gives "/opt/a.so" without the blank.
    if (!value.empty() && value.back() == ';') value = Trim(value.substr(0, value.size() - 1));
    return std::string(value);
  }
  return def;
}

std::string ChrystokiLibraryPath() {
  std::ifstream file(ChrystokiConfPath(), std::ios::binary);
  if (!file) return kDefaultLibrary;
  std::ostringstream text;
  text << file.rdbuf();
  return ChrystokiConfValue(text.str(), "Chrystoki2", "LibUNIX", kDefaultLibrary);
}

}  // namespace thkq::hsm
