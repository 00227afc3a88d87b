// The commands of the test driver; each prints its findings on standard
// output, one line a finding, and answers the process exit status.
#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

using Args = std::vector<std::string>;

int ScriptCommand(const Args &args);              // script <progid> [options] <call>...
int InterfacesCommand(const Args &args);          // interfaces <progid> <interface>...
int CapabilityBlobCommand(const Args &args);      // capblob <bag file> <count> [page host]
int RegDumpCommand(const Args &args);             // regdump [--shallow] <key>...
int InstallKeyCommand(const Args &args);          // installkey <cert.der> <key blob> <container>
int ProviderAlgorithmsCommand(const Args &args);  // provalgs <container>
int ClassObjectsCommand(const Args &args);        // classobjects <dll> <clsid>...
int KeyObjectsCommand(const Args &args);          // keyobj [--service <dll>] <op>...

// Shared helpers.
std::string HresultText(HRESULT hr);           // 0x8007000E
std::wstring Widen(const std::string &text);   // ANSI code page
std::string Narrow(const std::wstring &text);  // printable ASCII; the rest as \uXXXX
bool ReadFileBytes(const std::string &path, std::string *bytes);

// Registry walking, shared by regdump and the snapshot: visit(key) for every
// key below and including path, visit(key, name, value text) for each value.
struct RegistryVisitor {
  std::function<void(const std::wstring &key)> key;
  std::function<void(const std::wstring &key, const std::wstring &name, const std::wstring &value)> value;
};
// False when the key does not exist. label names the key in the output.
bool WalkRegistry(HKEY root, const std::wstring &path, const std::wstring &label, const RegistryVisitor &visit,
                  bool recurse = true);

// Registry (HKLM, HKU) and files of C: as path -> state texts.
using Snapshot = std::map<std::wstring, std::wstring>;
Snapshot TakeSnapshot();
// The entries added, removed or changed.
std::vector<std::wstring> SnapshotChanges(const Snapshot &before, const Snapshot &after);
