// Each control answers exactly the interfaces of its COM map, all with one
// identity; SigAttrCtl offers error information for its own interface only.
#include <gtest/gtest.h>

#include <set>

#include "tests/windows/controls.h"

namespace thkq::test {
namespace {

// The expected driver output for one control: the interfaces answered with "yes", and the error
// information lines word for word.
struct ComMapCase {
  const ControlInfo *control;
  std::set<std::string> answered;
  std::vector<std::string> error_info;  // lines after the interface lines
};

const std::set<std::string> kControlInterfaces = {"IDispatch",
                                                  "IOleControl",
                                                  "IOleObject",
                                                  "IViewObjectEx",
                                                  "IViewObject2",
                                                  "IViewObject",
                                                  "IOleInPlaceObjectWindowless",
                                                  "IOleInPlaceObject",
                                                  "IOleWindow",
                                                  "IOleInPlaceActiveObject"};

// The base set is taken by value, so the shared kControlInterfaces stays unchanged.
std::set<std::string> With(std::set<std::string> base, const std::set<std::string> &more) {
  base.insert(more.begin(), more.end());
  return base;
}

// Only the addresses of the controls are used here, since their strings, defined in another source
// file, may not be constructed yet.
const ComMapCase kCases[] = {
    {&kSigAttrCtl,
     With(kControlInterfaces, {"ISignAttributes", "ISupportErrorInfo", "IObjectWithSite"}),
     {"error info ISignAttributes 0x00000000", "error info IDispatch 0x00000001"}},
    {&kCfgProbe,
     With(kControlInterfaces,
          {"ICfgProber", "IPersistStreamInit", "IPersist", "ISpecifyPropertyPages", "IQuickActivate", "IPersistStorage",
           "IDataObject", "IProvideClassInfo", "IProvideClassInfo2"}),
     {}},
};

class ComMap : public WineTest, public ::testing::WithParamInterface<ComMapCase> {};

TEST_P(ComMap, AnswersTheInterfacesOfItsMap) {
  EnsureRegistered(wine());
  std::vector<std::string> lines = wine().Driver({"interfaces", GetParam().control->progid});
  std::vector<std::string> errors;
  size_t seen = 0;
  for (const std::string &line : lines) {
    // These lines do not follow the "name yes/no" form, so they are collected in order and
    // compared as a whole at the end.
    if (line.rfind("error info ", 0) == 0) {
      errors.push_back(line);
      continue;
    }
    std::string name = line.substr(0, line.find(' '));
    // Rebuilds the line the map calls for, so an interface outside the set must be answered with
    // "no", not merely be absent from the case.
    EXPECT_EQ(line, name + (GetParam().answered.count(name) ? " yes" : " no"));
    seen += GetParam().answered.count(name);
  }
  // Catches an interface of the set that the driver did not ask about, which the loop alone would
  // pass over.
  EXPECT_EQ(seen, GetParam().answered.size());
  EXPECT_EQ(errors, GetParam().error_info);
}

// Test names may not contain a dot, so "SigAttrCtl.dll" becomes SigAttrCtl.
INSTANTIATE_TEST_SUITE_P(Controls, ComMap, ::testing::ValuesIn(kCases), [](const auto &info) {
  return info.param.control->dll.substr(0, info.param.control->dll.find('.'));
});

}  // namespace
}  // namespace thkq::test
