// CCfgProber: the configuration probe control. Every method answers a fixed
// value with S_OK, reads none of its inputs and changes nothing on the
// machine, so a page's checks take the same branch on every client.
#pragma once

#include "cfgprobe.h"  // generated from cfgprobe.idl
#include "windows/common/categories.h"
#include "windows/common/comobject.h"
#include "windows/common/control.h"
#include "windows/common/dispatch.h"

class CCfgProber : public thkq::win::DispatchImpl<ICfgProber>, public thkq::win::ControlBase {
 public:
  CCfgProber();
  static const thkq::win::ComMapEntry kComMap[];

  // ICfgProber
  STDMETHODIMP GetVersion(VARIANT *i_pvarFile, VARIANT *o_pvarVersion, long *o_lResult) override;
  STDMETHODIMP VerCompare(VARIANT *i_pvarVer1, VARIANT *i_pvarVer2, long *o_plResult) override;
  STDMETHODIMP CheckMSEnhCSP(long *o_lRetVal) override;
  STDMETHODIMP FixEnhCSP(VARIANT *i_pvarEnhCSPVer, long *o_plRetVal) override;
  STDMETHODIMP ChkWindowsLogin(long *o_lResult) override;
  STDMETHODIMP CheckKeyGen(VARIANT *i_pvarProvName, VARIANT *i_pvarKeyFlags, VARIANT *o_pvarResult) override;
};
