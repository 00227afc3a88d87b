/*
 * Holds the expected identities of the two controls, registers their DLLs once per test process,
 * and turns the driver's script output into pairs a test can look up by call text. Registration is
 * remembered in one flag, which a test that unregisters a control has to reset. The parsed results
 * keep the order of the lines, so repeated calls are told apart by position.
 */
#include "tests/windows/controls.h"

#include <gtest/gtest.h>

namespace thkq::test {

const ControlInfo kSigAttrCtl = {"SigAttrCtl.dll",
                                 "SigAttrCtl.SignAttributes",
                                 "SignAttributes Class",
                                 "{71C6919E-F9C0-11D2-8344-0060B0B32E16}",
                                 "{71C69191-F9C0-11D2-8344-0060B0B32E16}",
                                 "{71C6919D-F9C0-11D2-8344-0060B0B32E16}",
                                 "SigAttrCtl 1.0 Type Library",
                                 "ISignAttributes"};

const ControlInfo kCfgProbe = {"CfgProbe.dll",
                               "CfgProbe.CfgProber",
                               "CfgProber Class",
                               "{08F04139-8DFC-11D2-80E9-006008B066EE}",
                               "{08F0412C-8DFC-11D2-80E9-006008B066EE}",
                               "{08F04138-8DFC-11D2-80E9-006008B066EE}",
                               "CfgProbe 1.0 Type Library",
                               "ICfgProber"};

namespace {
bool g_registered = false;
}  // namespace

// A failed assertion leaves only this function, with the flag still false, so the next call tries
// both DLLs again.
void EnsureRegistered(WinePrefix &wine) {
  if (g_registered) return;
  for (const ControlInfo *control : {&kSigAttrCtl, &kCfgProbe}) {
    ASSERT_EQ(wine.Regsvr32(control->dll), 0) << "regsvr32 " << control->dll;
  }
  g_registered = true;
}

void ForgetRegistration() { g_registered = false; }

ScriptResults::ScriptResults(const std::vector<std::string> &lines) : lines_(lines) {
  for (const std::string &line : lines) {
    // Call text can contain spaces, as in a provider name, so " hr=" is looked for first. Only a
    // line without it, such as "changes 0", splits at its first space, into "changes" and "0".
    size_t hr = line.find(" hr=");
    size_t split = hr != std::string::npos ? hr : line.find(' ');
    if (split == std::string::npos || split == 0) continue;
    results_.emplace_back(line.substr(0, split), line.substr(split + 1));
  }
}

std::string ScriptResults::Nth(const std::string &call, int nth) const {
  // nth counts from 0 and goes down only on a matching call, because the text is compared first.
  for (const auto &[text, rest] : results_) {
    if (text == call && nth-- == 0) return rest;
  }
  return {};
}

std::string ScriptResults::Bstr(const std::string &call, int nth) const {
  std::string rest = Nth(call, nth);
  const std::string kStart = "ret=BSTR:\"";
  size_t start = rest.find(kStart);
  if (start == std::string::npos) return {};
  start += kStart.size();
  // Without a closing quote, substr takes the rest of the line.
  size_t end = rest.find('"', start);
  return rest.substr(start, end - start);
}

}  // namespace thkq::test
