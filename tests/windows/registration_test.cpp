// Registration of both control DLLs with wine's regsvr32: the registry
// script's keys, the type library, the threading model and the two safety
// component categories; twice gives one set; unregistration leaves nothing
// of the class and keeps HKCR\CLSID and the category definitions.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/windows/controls.h"

namespace thkq::test {
namespace {

// Both ids are used in two places: below a class's Implemented Categories key and as keys under
// HKCR\Component Categories.
const std::string kSafeForScripting = "{7DD95801-9882-11CF-9FA9-00AA006C42C4}";
const std::string kSafeForInitializing = "{7DD95802-9882-11CF-9FA9-00AA006C42C4}";

// Output lines of one driver run. Has compares whole lines, so a key line is not found by a value
// line that merely starts with it.
struct Dump {
  std::vector<std::string> lines;
  bool Has(const std::string &line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
};

// The keys the registry script writes and the registration adds (categories),
// as regdump prints them.
std::vector<std::string> ExpectedClassKeys(const ControlInfo &c, const std::string &path) {
  // p1 is the versioned ProgID, p the version-independent one and k the class key; CurVer and
  // ProgID below must both name the versioned form.
  std::string p1 = "HKCR\\" + c.progid + ".1", p = "HKCR\\" + c.progid, k = "HKCR\\CLSID\\" + c.clsid;
  // regdump prints a line for each key and another for each value, so a key with a default value
  // needs two entries. The default value has an empty name and shows as [].
  std::vector<std::string> lines = {p1,
                                    p1 + " []=SZ:\"" + c.description + "\"",
                                    p1 + "\\CLSID",
                                    p1 + "\\CLSID []=SZ:\"" + c.clsid + "\"",
                                    p,
                                    p + " []=SZ:\"" + c.description + "\"",
                                    p + "\\CLSID",
                                    p + "\\CLSID []=SZ:\"" + c.clsid + "\"",
                                    p + "\\CurVer",
                                    p + "\\CurVer []=SZ:\"" + c.progid + ".1\"",
                                    k,
                                    k + " []=SZ:\"" + c.description + "\"",
                                    k + "\\Implemented Categories",
                                    k + "\\Implemented Categories\\" + kSafeForScripting,
                                    k + "\\Implemented Categories\\" + kSafeForInitializing,
                                    k + "\\InprocServer32",
                                    k + "\\InprocServer32 []=SZ:\"" + path + "\"",
                                    k + "\\InprocServer32 [ThreadingModel]=SZ:\"Apartment\"",
                                    k + "\\ProgID",
                                    k + "\\ProgID []=SZ:\"" + c.progid + ".1\"",
                                    k + "\\Programmable",
                                    k + "\\TypeLib",
                                    k + "\\TypeLib []=SZ:\"" + c.libid + "\"",
                                    k + "\\VersionIndependentProgID",
                                    k + "\\VersionIndependentProgID []=SZ:\"" + c.progid + "\""};
  // Only this control registers the additional keys. The key lines come from the loop, their
  // values are added one by one after it.
  if (c.dll == kCfgProbe.dll) {
    for (std::string line :
         {"\\Control", "\\Insertable", "\\ToolboxBitmap32", "\\MiscStatus", "\\MiscStatus\\1", "\\Version"}) {
      lines.push_back(k + line);
    }
    lines.push_back(k + "\\ToolboxBitmap32 []=SZ:\"" + path + ", 101\"");
    lines.push_back(k + "\\MiscStatus []=SZ:\"0\"");
    lines.push_back(k + "\\MiscStatus\\1 []=SZ:\"132497\"");
    lines.push_back(k + "\\Version []=SZ:\"1.0\"");
  }
  // ClassKeys sorts as well, so the comparison does not depend on the order in which the registry
  // lists keys. Equality of the two lists also catches a surplus or repeated line.
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Each test runs once per control; the parameter is a pointer to that control's description.
class Registration : public WineTest, public ::testing::WithParamInterface<const ControlInfo *> {
 protected:
  const ControlInfo &control() const { return *GetParam(); }
  // The DLL's location in Windows form, which is how it must appear in InprocServer32,
  // ToolboxBitmap32 and the type library key.
  std::string Path() { return WinePrefix::WinPath(wine().Program(control().dll)); }

  // The class's own keys (ProgIDs and CLSID), sorted.
  std::vector<std::string> ClassKeys() {
    const ControlInfo &c = control();
    // The versioned ProgID is a sibling of the plain one and not a subkey, so it has to be asked
    // for separately. A missing key still yields one line, so an unregistered class gives three
    // lines and not an empty list.
    Dump d{wine().Driver({"regdump", "HKCR\\" + c.progid + ".1", "HKCR\\" + c.progid, "HKCR\\CLSID\\" + c.clsid})};
    std::sort(d.lines.begin(), d.lines.end());
    return d.lines;
  }

  // Keys outside the class's own. --shallow must stay just before HKCR\CLSID: the keys ahead of it
  // are dumped whole, while of CLSID only the key itself is wanted and not every class registered
  // below it.
  Dump Others() {
    const ControlInfo &c = control();
    return {wine().Driver({"regdump", "HKCR\\TypeLib\\" + c.libid, "HKCR\\Interface\\" + c.iid,
                           "HKCR\\Component Categories\\" + kSafeForScripting,
                           "HKCR\\Component Categories\\" + kSafeForInitializing, "--shallow", "HKCR\\CLSID"})};
  }
};

TEST_P(Registration, RegistersTwiceAsOneSetAndUnregistersCleanly) {
  const ControlInfo &c = control();
  ForgetRegistration();
  // Unregistering first gives a known starting point and must succeed as well. ASSERT is used for
  // the regsvr32 runs because the checks after a failed run would mean nothing.
  ASSERT_EQ(wine().Regsvr32(c.dll, true), 0);
  // The exact text regdump prints for a key it cannot open, one line for each of the three keys
  // ClassKeys asks for.
  std::vector<std::string> absent = {"HKCR\\" + c.progid + ".1: absent", "HKCR\\" + c.progid + ": absent",
                                     "HKCR\\CLSID\\" + c.clsid + ": absent"};
  std::sort(absent.begin(), absent.end());
  EXPECT_EQ(ClassKeys(), absent);

  ASSERT_EQ(wine().Regsvr32(c.dll), 0);
  EXPECT_EQ(ClassKeys(), ExpectedClassKeys(c, Path()));
  // These dumps contain more lines than the test cares about, so single lines are looked up
  // instead of comparing the whole list.
  Dump others = Others();
  std::string lib = "HKCR\\TypeLib\\" + c.libid + "\\1.0";
  EXPECT_TRUE(others.Has(lib + " []=SZ:\"" + c.typelib_help + "\""));
  // The library path is the control DLL itself, so the type library is expected to be served from
  // the DLL and not from a separate file.
  EXPECT_TRUE(others.Has(lib + "\\0\\win64 []=SZ:\"" + Path() + "\""));
  EXPECT_TRUE(others.Has("HKCR\\Interface\\" + c.iid + " []=SZ:\"" + c.interface_name + "\""));
  EXPECT_TRUE(others.Has("HKCR\\Interface\\" + c.iid + "\\TypeLib []=SZ:\"" + c.libid + "\""));
  EXPECT_TRUE(
      others.Has("HKCR\\Component Categories\\" + kSafeForScripting + " [409]=SZ:\"Controls safely scriptable!\""));
  EXPECT_TRUE(others.Has("HKCR\\Component Categories\\" + kSafeForInitializing +
                         " [409]=SZ:\"Controls safely initializable from persistent data!\""));

  // Again: the ForceRemove class key is rebuilt, nothing doubles.
  ASSERT_EQ(wine().Regsvr32(c.dll), 0);
  EXPECT_EQ(ClassKeys(), ExpectedClassKeys(c, Path()));

  ASSERT_EQ(wine().Regsvr32(c.dll, true), 0);
  EXPECT_EQ(ClassKeys(), absent);
  others = Others();
  EXPECT_TRUE(others.Has("HKCR\\TypeLib\\" + c.libid + ": absent"));
  EXPECT_TRUE(others.Has("HKCR\\Interface\\" + c.iid + ": absent"));
  // This is the bare key line; if unregistration had removed the shared parent key, the dump would
  // hold "HKCR\CLSID: absent" instead and the lookup would fail.
  EXPECT_TRUE(others.Has("HKCR\\CLSID"));
  EXPECT_TRUE(
      others.Has("HKCR\\Component Categories\\" + kSafeForScripting + " [409]=SZ:\"Controls safely scriptable!\""));
  EXPECT_TRUE(others.Has("HKCR\\Component Categories\\" + kSafeForInitializing +
                         " [409]=SZ:\"Controls safely initializable from persistent data!\""));
}

// The class object through the DLL's exports: only for its own CLSID; the
// unload answer follows live objects and server locks.
TEST_P(Registration, ServesItsClassObjectOnly) {
  const ControlInfo &c = control();
  // Comparing addresses works because the suite is instantiated with pointers to these same two
  // objects.
  const ControlInfo &other = &c == &kSigAttrCtl ? kCfgProbe : kSigAttrCtl;
  // The control's own CLSID must come first: the driver reuses the first one for its null-out
  // call, and the foreign one is there to be refused.
  std::vector<std::string> lines =
      wine().Driver({"classobjects", WinePrefix::WinPath(wine().Program(c.dll)), c.clsid, other.clsid});
  // The lines follow the driver's call order. In the unload answers 0 is S_OK, the DLL may go, and
  // 1 is S_FALSE, it is still in use: 1 with a live object or a lock, 0 once they are released.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       c.clsid + " hr=0x00000000 out=set",
                       other.clsid + " hr=0x80040111 out=null",  // CLASS_E_CLASSNOTAVAILABLE
                       "null-out hr=0x80004003",                 // E_POINTER
                       "unload idle=0x00000000",
                       "create hr=0x00000000 unload=0x00000001",
                       "aggregate-dispatch hr=0x80040110",  // CLASS_E_NOAGGREGATION
                       "aggregate hr=0x00000000",
                       "released unload=0x00000000",
                       "locked unload=0x00000001",
                       "unlocked unload=0x00000000",
                   }));
}

// Test names may not contain a dot, so the suffix is the DLL's file name up to the first one: a
// name like abc.dll would give abc.
INSTANTIATE_TEST_SUITE_P(Controls, Registration, ::testing::Values(&kSigAttrCtl, &kCfgProbe),
                         [](const auto &info) { return info.param->dll.substr(0, info.param->dll.find('.')); });

}  // namespace
}  // namespace thkq::test
