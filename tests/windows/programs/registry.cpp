// regdump and the registry walker.
#include <cstdio>
#include <vector>

#include "driver.h"

namespace {

// Renders one value as a type prefix followed by its content, the text that regdump prints after
// the equals sign. Strings are quoted, so an empty one still shows as SZ:"", and a type without a
// case of its own falls back to its number and a hex dump.
std::wstring ValueText(DWORD type, const BYTE *data, DWORD size) {
  const auto *text = reinterpret_cast<const wchar_t *>(data);
  size_t chars = size / sizeof(wchar_t);
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ: {
      // Stored strings may come with no terminator, one or several. All trailing nulls are
      // dropped, so "ab" prints the same however it was written.
      std::wstring s(text, chars);
      while (!s.empty() && s.back() == L'\0') s.pop_back();
      return (type == REG_SZ ? L"SZ:\"" : L"EXPAND_SZ:\"") + s + L"\"";
    }
    case REG_MULTI_SZ: {
      std::wstring out = L"MULTI_SZ:";
      // An empty entry ends the list. For a, null, b, null, null the index goes 0, 2, 4 and stops
      // there, giving "a";"b"; as output.
      for (size_t i = 0; i < chars && text[i];) {
        std::wstring entry(text + i);
        if (i + entry.size() > chars) break;
        out += L"\"" + entry + L"\";";
        i += entry.size() + 1;
      }
      return out;
    }
    case REG_DWORD: {
      DWORD v = 0;
      // Data shorter than four bytes is not copied, and the value prints as 0.
      if (size >= sizeof v) memcpy(&v, data, sizeof v);
      return L"DWORD:" + std::to_wstring(v);
    }
    default: {
      std::wstring out = L"TYPE" + std::to_wstring(type) + L":";
      for (DWORD i = 0; i < size; ++i) {
        wchar_t hex[3];
        swprintf(hex, 3, L"%02x", data[i]);
        out += hex;
      }
      return out;
    }
  }
}

// A root matches only as the whole text or when a backslash follows it, so HKLMX is refused. A
// bare root gives an empty path; on failure root and path are left unset.
bool SplitRoot(const std::string &text, HKEY *root, std::wstring *path) {
  static const struct {
    const char *name;
    HKEY key;
  } kRoots[] = {{"HKCR", HKEY_CLASSES_ROOT}, {"HKLM", HKEY_LOCAL_MACHINE}, {"HKCU", HKEY_CURRENT_USER}};
  for (const auto &r : kRoots) {
    std::string prefix = std::string(r.name) + "\\";
    if (text == r.name || text.compare(0, prefix.size(), prefix) == 0) {
      *root = r.key;
      *path = text == r.name ? std::wstring() : Widen(text.substr(prefix.size()));
      return true;
    }
  }
  return false;
}

}  // namespace

// Returns false only if the starting key cannot be opened; a subkey that fails to open is skipped
// silently. The path is used to open the key, while the label is what the visitor gets to see.
bool WalkRegistry(HKEY root, const std::wstring &path, const std::wstring &label, const RegistryVisitor &visit,
                  bool recurse) {
  HKEY key;
  if (RegOpenKeyExW(root, path.empty() ? nullptr : path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  if (visit.key) visit.key(label);
  DWORD max_name = 0, max_data = 0, max_subkey = 0;
  RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, &max_subkey, nullptr, nullptr, &max_name, &max_data,
                   nullptr, nullptr);
  // The reported maximum lengths leave out the terminator, so the buffers are made larger: a
  // longest name of 5 gives 7 characters.
  std::vector<wchar_t> name(max_name + 2);
  std::vector<BYTE> data(max_data + 2);
  for (DWORD i = 0;; ++i) {
    // The sizes are both input and output: each call overwrites them with the actual length, so
    // they must be set back to the full capacity for the next value.
    DWORD name_size = static_cast<DWORD>(name.size()), data_size = static_cast<DWORD>(data.size()), type = 0;
    if (RegEnumValueW(key, i, name.data(), &name_size, nullptr, &type, data.data(), &data_size) != ERROR_SUCCESS) break;
    if (visit.value) visit.value(label, std::wstring(name.data(), name_size), ValueText(type, data.data(), data_size));
  }
  std::vector<std::wstring> subkeys;
  std::vector<wchar_t> subkey(max_subkey + 2);
  for (DWORD i = 0;; ++i) {
    DWORD size = static_cast<DWORD>(subkey.size());
    if (RegEnumKeyExW(key, i, subkey.data(), &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    subkeys.emplace_back(subkey.data(), size);
  }
  // Names were collected first so that the handle can be closed before descending; a deep tree
  // then never holds more than one key open.
  RegCloseKey(key);
  if (!recurse) return true;
  for (const std::wstring &sub : subkeys) {
    WalkRegistry(root, path.empty() ? sub : path + L"\\" + sub, label + L"\\" + sub, visit);
  }
  return true;
}

int RegDumpCommand(const Args &args) {
  bool recurse = true;
  for (const std::string &text : args) {
    // Takes effect for the keys named after it; those before it have already been walked in full.
    if (text == "--shallow") {
      recurse = false;
      continue;
    }
    HKEY root;
    std::wstring path;
    if (!SplitRoot(text, &root, &path)) {
      std::fprintf(stderr, "regdump: unknown root in %s\n", text.c_str());
      return 2;
    }
    RegistryVisitor print{[](const std::wstring &key) { std::printf("%s\n", Narrow(key).c_str()); },
                          [](const std::wstring &key, const std::wstring &name, const std::wstring &value) {
                            std::printf("%s [%s]=%s\n", Narrow(key).c_str(), Narrow(name).c_str(),
                                        Narrow(value).c_str());
                          }};
    // A missing key is a line of output and not an error: the exit code stays 0, and the
    // registration test compares this text.
    if (!WalkRegistry(root, path, Widen(text), print, recurse)) std::printf("%s: absent\n", text.c_str());
  }
  return 0;
}
