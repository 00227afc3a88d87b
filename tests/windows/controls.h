// The two controls as the windows suites see them: their identities, their
// registration in the suite's prefix, and the output of the driver's script
// command.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tests/windows/wine.h"

namespace thkq::test {

struct ControlInfo {
  std::string dll;          // file name
  std::string progid;       // version-independent ProgID
  std::string description;  // class description
  std::string clsid, libid, iid;
  std::string typelib_help;
  std::string interface_name;
};

extern const ControlInfo kSigAttrCtl;
extern const ControlInfo kCfgProbe;

// Both controls registered in the prefix (done once; again after a test
// unregistered them and called ForgetRegistration).
void EnsureRegistered(WinePrefix &wine);
void ForgetRegistration();

// The lines of a script run as (call text, "hr=0x... ret=...": the rest of
// the call's line), in order. Other lines ("create ...", "changes N") give
// their first word and the rest.
class ScriptResults {
 public:
  explicit ScriptResults(const std::vector<std::string> &lines);
  // The rest of the line of the nth call with this text (empty when absent).
  std::string operator[](const std::string &call) const { return Nth(call, 0); }
  std::string Nth(const std::string &call, int nth) const;
  // The BSTR of that line's result ("ret=BSTR:\"...\""); empty for another.
  std::string Bstr(const std::string &call, int nth = 0) const;
  const std::vector<std::string> &lines() const { return lines_; }

 private:
  std::vector<std::string> lines_;
  std::vector<std::pair<std::string, std::string>> results_;
};

}  // namespace thkq::test
