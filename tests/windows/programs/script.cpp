// Calls a control as a page's script does: created by ProgID, every call by
// name through IDispatch (GetIDsOfNames + Invoke).
//
//   script <progid> [--site HOST | --site-nodoc] [--unchanged | --canary] CALL...
//   CALL  Name          property get (or method without arguments)
//         Name=ARG      property put
//         Name(ARG,...) method or property get with arguments
//   ARG   s:TEXT  BSTR     @FILE  BSTR of the file's text   null  null BSTR
//         i:N     VT_I4    e      VT_EMPTY
//         &ARG    a VARIANT passed by reference; printed after the call
// Each call prints: CALL hr=0x... [scode=0x...] ret=VALUE [argN=VALUE]...
// --site hands the control a client site whose page is at HOST; --site-nodoc
// one whose container is not an HTML document. --unchanged compares the
// registry and files before the first call and after the last; --canary does
// the same and writes a registry value and a file in between.
#include <ocidl.h>
#include <oleauto.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "cfgprobe.h"
#include "driver.h"
#include "fakesite.h"
#include "sigattrctl.h"

namespace {

struct Variant {
  VARIANT v;
  Variant() { VariantInit(&v); }
  ~Variant() { VariantClear(&v); }
  Variant(const Variant &) = delete;
  Variant &operator=(const Variant &) = delete;
};

std::string Show(const VARIANT &v) {
  char text[64];
  switch (V_VT(&v)) {
    case VT_EMPTY:
      return "EMPTY";
    case VT_I4:
      std::snprintf(text, sizeof text, "I4:%ld", static_cast<long>(V_I4(&v)));
      return text;
    case VT_UI1:
      std::snprintf(text, sizeof text, "UI1:%u", V_UI1(&v));
      return text;
    case VT_BSTR:
      if (!V_BSTR(&v)) return "BSTR:null";
      return "BSTR:\"" + Narrow(std::wstring(V_BSTR(&v), SysStringLen(V_BSTR(&v)))) + "\"";
    default:
      std::snprintf(text, sizeof text, "VT:%u", V_VT(&v));
      return text;
  }
}

// Fills v from ARG text; false for text that is no ARG.
bool ParseValue(const std::string &arg, VARIANT *v) {
  if (arg == "e") return true;
  if (arg == "null") {
    V_VT(v) = VT_BSTR;
    V_BSTR(v) = nullptr;
    return true;
  }
  std::string text;
  if (arg.compare(0, 2, "s:") == 0) {
    text = arg.substr(2);
  } else if (arg.compare(0, 1, "@") == 0) {
    if (!ReadFileBytes(arg.substr(1), &text)) return false;
  } else if (arg.compare(0, 2, "i:") == 0) {
    V_VT(v) = VT_I4;
    V_I4(v) = std::stol(arg.substr(2));
    return true;
  } else {
    return false;
  }
  std::wstring wide = Widen(text);
  V_VT(v) = VT_BSTR;
  V_BSTR(v) = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  return true;
}

// One ARG of a call: its value, or a by-reference VARIANT pointing at it.
struct CallArg {
  Variant value;
  Variant passed;
  bool by_ref = false;
};

bool ParseArg(const std::string &text, CallArg *arg) {
  arg->by_ref = !text.empty() && text[0] == '&';
  if (!ParseValue(arg->by_ref ? text.substr(1) : text, &arg->value.v)) return false;
  if (arg->by_ref) {
    V_VT(&arg->passed.v) = VT_VARIANT | VT_BYREF;
    V_VARIANTREF(&arg->passed.v) = &arg->value.v;
  }
  return true;
}

void RunCall(IDispatch *control, const std::string &call) {
  std::string name = call;
  std::vector<std::string> texts;
  WORD flags = DISPATCH_PROPERTYGET | DISPATCH_METHOD;
  if (auto eq = call.find('='); eq != std::string::npos && call.find('(') == std::string::npos) {
    name = call.substr(0, eq);
    texts.push_back(call.substr(eq + 1));
    flags = DISPATCH_PROPERTYPUT;
  } else if (auto open = call.find('('); open != std::string::npos && call.back() == ')') {
    name = call.substr(0, open);
    std::string list = call.substr(open + 1, call.size() - open - 2);
    for (size_t start = 0; !list.empty();) {
      size_t comma = list.find(',', start);
      texts.push_back(list.substr(start, comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  std::wstring wide_name = Widen(name);
  LPOLESTR names[1] = {wide_name.data()};
  DISPID id = 0;
  HRESULT hr = control->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(hr)) {
    std::printf("%s names=%s\n", call.c_str(), HresultText(hr).c_str());
    return;
  }
  std::vector<std::unique_ptr<CallArg>> args;
  for (const std::string &text : texts) {
    args.push_back(std::make_unique<CallArg>());
    if (!ParseArg(text, args.back().get())) {
      std::printf("%s bad argument %s\n", call.c_str(), text.c_str());
      return;
    }
  }
  // DISPPARAMS holds the arguments last first.
  std::vector<VARIANT> passed;
  for (auto a = args.rbegin(); a != args.rend(); ++a) passed.push_back((*a)->by_ref ? (*a)->passed.v : (*a)->value.v);
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS params = {passed.data(), nullptr, static_cast<UINT>(passed.size()), 0};
  if (flags == DISPATCH_PROPERTYPUT) {
    params.rgdispidNamedArgs = &put;
    params.cNamedArgs = 1;
  }
  Variant result;
  EXCEPINFO exception = {};
  UINT arg_error = 0;
  hr = control->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, &result.v, &exception, &arg_error);
  std::string line = call + " hr=" + HresultText(hr);
  if (hr == DISP_E_EXCEPTION) line += " scode=" + HresultText(exception.scode);
  SysFreeString(exception.bstrSource);
  SysFreeString(exception.bstrDescription);
  SysFreeString(exception.bstrHelpFile);
  line += " ret=" + Show(result.v);
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i]->by_ref) line += " arg" + std::to_string(i + 1) + "=" + Show(args[i]->value.v);
  }
  std::printf("%s\n", line.c_str());
}

HRESULT CreateByProgId(const std::string &progid, REFIID iid, void **out) {
  CLSID clsid;
  HRESULT hr = CLSIDFromProgID(Widen(progid).c_str(), &clsid);
  if (FAILED(hr)) return hr;
  return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, out);
}

struct InterfaceName {
  const char *name;
  const IID *iid;
};

const InterfaceName kInterfaces[] = {
    {"ICfgProber", &IID_ICfgProber},
    {"ISignAttributes", &IID_ISignAttributes},
    {"IDispatch", &IID_IDispatch},
    {"ISupportErrorInfo", &IID_ISupportErrorInfo},
    {"IObjectWithSite", &IID_IObjectWithSite},
    {"IOleControl", &IID_IOleControl},
    {"IOleObject", &IID_IOleObject},
    {"IViewObjectEx", &IID_IViewObjectEx},
    {"IViewObject2", &IID_IViewObject2},
    {"IViewObject", &IID_IViewObject},
    {"IOleInPlaceObjectWindowless", &IID_IOleInPlaceObjectWindowless},
    {"IOleInPlaceObject", &IID_IOleInPlaceObject},
    {"IOleWindow", &IID_IOleWindow},
    {"IOleInPlaceActiveObject", &IID_IOleInPlaceActiveObject},
    {"IPersistStreamInit", &IID_IPersistStreamInit},
    {"IPersist", &IID_IPersist},
    {"ISpecifyPropertyPages", &IID_ISpecifyPropertyPages},
    {"IQuickActivate", &IID_IQuickActivate},
    {"IPersistStorage", &IID_IPersistStorage},
    {"IDataObject", &IID_IDataObject},
    {"IProvideClassInfo", &IID_IProvideClassInfo},
    {"IProvideClassInfo2", &IID_IProvideClassInfo2},
    {"IClassFactory", &IID_IClassFactory},
    {"IPersistPropertyBag", &IID_IPersistPropertyBag},
};

// --canary: one registry value and one file written between the snapshots,
// which the comparison must find.
void WriteCanary(bool write) {
  const wchar_t kKey[] = L"Software\\thkq-canary", kFile[] = L"C:\\thkq-canary.txt";
  if (!write) {
    RegDeleteKeyW(HKEY_CURRENT_USER, kKey);
    DeleteFileW(kFile);
    return;
  }
  HKEY key;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) == ERROR_SUCCESS) {
    DWORD one = 1;
    RegSetValueExW(key, L"canary", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&one), sizeof one);
    RegCloseKey(key);
  }
  HANDLE file = CreateFileW(kFile, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

// Hands the control a client site whose page is at the host (empty: a
// container that is not an HTML document).
HRESULT SetPageSite(IUnknown *control, const std::wstring &host) {
  auto *site = static_cast<IOleClientSite *>(CreateFakeClientSite(host.empty() ? nullptr : host.c_str()));
  IOleObject *ole = nullptr;
  HRESULT hr = control->QueryInterface(IID_IOleObject, reinterpret_cast<void **>(&ole));
  if (SUCCEEDED(hr)) {
    hr = ole->SetClientSite(site);
    ole->Release();
  }
  site->Release();
  return hr;
}

}  // namespace

int ScriptCommand(const Args &args) {
  if (args.empty()) return 2;
  IDispatch *control = nullptr;
  HRESULT hr = CreateByProgId(args[0], IID_IDispatch, reinterpret_cast<void **>(&control));
  std::printf("create hr=%s\n", HresultText(hr).c_str());
  if (FAILED(hr)) return 1;
  bool unchanged = false, canary = false;
  size_t i = 1;
  for (; i < args.size() && args[i].compare(0, 2, "--") == 0; ++i) {
    if (args[i] == "--unchanged" || args[i] == "--canary") {
      unchanged = true;
      canary = canary || args[i] == "--canary";
    } else if (args[i] == "--site" || args[i] == "--site-nodoc") {
      std::wstring host = args[i] == "--site" && i + 1 < args.size() ? Widen(args[++i]) : std::wstring();
      std::printf("site hr=%s\n", HresultText(SetPageSite(control, host)).c_str());
    }
  }
  Snapshot before;
  if (unchanged) before = TakeSnapshot();
  if (canary) WriteCanary(true);
  for (; i < args.size(); ++i) RunCall(control, args[i]);
  if (unchanged) {
    std::vector<std::wstring> changes = SnapshotChanges(before, TakeSnapshot());
    std::printf("changes %zu\n", changes.size());
    for (const std::wstring &change : changes) std::printf("  %s\n", Narrow(change).c_str());
  }
  if (canary) WriteCanary(false);
  std::printf("release refs=%lu\n", control->Release());
  return 0;
}

int InterfacesCommand(const Args &args) {
  if (args.empty()) return 2;
  IUnknown *control = nullptr;
  HRESULT hr = CreateByProgId(args[0], IID_IUnknown, reinterpret_cast<void **>(&control));
  if (FAILED(hr)) {
    std::printf("create hr=%s\n", HresultText(hr).c_str());
    return 1;
  }
  for (const InterfaceName &entry : kInterfaces) {
    IUnknown *answer = nullptr;
    hr = control->QueryInterface(*entry.iid, reinterpret_cast<void **>(&answer));
    // COM identity: IUnknown through any interface is the same pointer.
    bool same = false;
    if (SUCCEEDED(hr)) {
      IUnknown *identity = nullptr;
      answer->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&identity));
      same = identity == control;
      if (identity) identity->Release();
      answer->Release();
    }
    std::printf("%s %s\n", entry.name, SUCCEEDED(hr) ? (same ? "yes" : "yes-other-identity") : "no");
  }
  ISupportErrorInfo *errors = nullptr;
  if (SUCCEEDED(control->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void **>(&errors)))) {
    for (const InterfaceName &entry : {kInterfaces[1], kInterfaces[2]}) {
      std::printf("error info %s %s\n", entry.name,
                  HresultText(errors->InterfaceSupportsErrorInfo(*entry.iid)).c_str());
    }
    errors->Release();
  }
  control->Release();
  return 0;
}

int CapabilityBlobCommand(const Args &args) {
  if (args.size() != 2 && args.size() != 3) return 2;
  std::string bag;
  if (!ReadFileBytes(args[0], &bag)) return 1;
  ISignAttributes *control = nullptr;
  HRESULT hr = CreateByProgId("SigAttrCtl.SignAttributes", IID_ISignAttributes, reinterpret_cast<void **>(&control));
  if (FAILED(hr)) {
    std::printf("create hr=%s\n", HresultText(hr).c_str());
    return 1;
  }
  if (args.size() == 3 && FAILED(hr = SetPageSite(control, Widen(args[2])))) {
    std::printf("site hr=%s\n", HresultText(hr).c_str());
    control->Release();
    return 1;
  }
  std::wstring wide = Widen(bag);
  BSTR text = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  hr = control->put_userCertificate(text);
  SysFreeString(text);
  std::printf("put hr=%s\n", HresultText(hr).c_str());
  auto count = static_cast<unsigned short>(std::stoul(args[1]));
  std::vector<unsigned char> buffer(65536, 0xEE);
  hr = control->get_SMIMECapabilityBlob(&count, buffer.data());
  std::string hex;
  for (unsigned i = 0; i < count; ++i) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02x", buffer[i]);
    hex += digits;
  }
  // The byte after the copied ones shows nothing more was written.
  std::printf("blob hr=%s count=%u hex=%s next=%02x\n", HresultText(hr).c_str(), count, hex.c_str(), buffer[count]);
  control->Release();
  return 0;
}
