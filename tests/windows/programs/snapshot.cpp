// What a call may change on the machine: every registry key (HKLM, HKU)
// and every file of C: with its size and time of last write.
#include <cstdio>
#include <utility>

#include "driver.h"

namespace {

void AddFiles(const std::wstring &folder, Snapshot *snapshot) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileExW((folder + L"*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    std::wstring path = folder + name;
    // Links lead out of the prefix (wine links the user's folders to $HOME).
    if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      (*snapshot)[L"file:" + path] = L"link";
    } else if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      (*snapshot)[L"file:" + path + L"\\"] = L"folder";
      AddFiles(path + L"\\", snapshot);
    } else {
      ULONGLONG size = (ULONGLONG)found.nFileSizeHigh << 32 | found.nFileSizeLow;
      ULONGLONG written = (ULONGLONG)found.ftLastWriteTime.dwHighDateTime << 32 | found.ftLastWriteTime.dwLowDateTime;
      (*snapshot)[L"file:" + path] = std::to_wstring(size) + L" " + std::to_wstring(written);
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

// The saved branch in wine's text form: "[key] time" headers, "#time=" lines
// and values. Each key's values are one entry; the times are left out.
void AddRegistryText(const wchar_t *label, const std::string &text, Snapshot *snapshot) {
  std::wstring *section = nullptr;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line[0] == '[') {
      std::string key = line.substr(1, line.rfind(']') - 1);
      section = &(*snapshot)[std::wstring(L"reg:") + label + L"\\" + std::wstring(key.begin(), key.end())];
    } else if (section && line.compare(0, 6, "#time=") != 0) {
      section->append(line.begin(), line.end());
      section->push_back(L'\n');
    }
  }
}

// RegSaveKey saves a whole branch in one call (walking it key by key through
// the wine server takes half a minute); it needs the backup privilege.
void EnableBackupPrivilege() {
  HANDLE token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token)) return;
  TOKEN_PRIVILEGES privileges = {};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  if (LookupPrivilegeValueW(nullptr, L"SeBackupPrivilege", &privileges.Privileges[0].Luid)) {
    AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
  }
  CloseHandle(token);
}

}  // namespace

Snapshot TakeSnapshot() {
  EnableBackupPrivilege();
  Snapshot snapshot;
  for (auto [root, label] : {std::pair{HKEY_LOCAL_MACHINE, L"HKLM"}, std::pair{HKEY_USERS, L"HKU"}}) {
    wchar_t folder[MAX_PATH], file[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    GetTempFileNameW(folder, L"reg", 0, file);
    DeleteFileW(file);
    std::string text;
    LONG rc = RegSaveKeyW(root, file, nullptr);
    if (rc != ERROR_SUCCESS || !ReadFileBytes(Narrow(file), &text)) {
      snapshot[std::wstring(L"reg:") + label] = L"unreadable " + std::to_wstring(rc);
    }
    DeleteFileW(file);
    AddRegistryText(label, text, &snapshot);
  }
  AddFiles(L"C:\\", &snapshot);
  return snapshot;
}

std::vector<std::wstring> SnapshotChanges(const Snapshot &before, const Snapshot &after) {
  std::vector<std::wstring> changes;
  for (const auto &[what, state] : before) {
    auto now = after.find(what);
    if (now == after.end())
      changes.push_back(L"removed " + what);
    else if (now->second != state)
      changes.push_back(L"changed " + what + L": " + state + L" -> " + now->second);
  }
  for (const auto &[what, state] : after) {
    if (!before.count(what)) changes.push_back(L"added " + what + L": " + state);
  }
  return changes;
}
