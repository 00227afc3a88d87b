// Test driver for the Windows components. Usage: windriver <command> args...
#include <objbase.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "driver.h"

// The text takes 10 characters and a terminator, within the 16 of the buffer.
std::string HresultText(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
  return text;
}

std::wstring Widen(const std::string &text) {
  // MultiByteToWideChar treats a length of 0 as an error, so empty text is answered here.
  if (text.empty()) return {};
  // The first call measures, the second converts. As the length is passed explicitly, no
  // terminator is counted in n.
  int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

std::string Narrow(const std::wstring &text) {
  std::string out;
  for (wchar_t c : text) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(c));
      out += escaped;
    }
  }
  return out;
}

bool ReadFileBytes(const std::string &path, std::string *bytes) {
  // Binary mode keeps CR LF pairs and 0x1A bytes in keys and certificates as they are.
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *bytes = s.str();
  return true;
}

int main(int argc, char **argv) {
  struct Command {
    const char *name;
    int (*run)(const Args &);
  };
  static const Command kCommands[] = {
      {"script", ScriptCommand},
      {"interfaces", InterfacesCommand},
      {"capblob", CapabilityBlobCommand},
      {"regdump", RegDumpCommand},
      {"installkey", InstallKeyCommand},
      {"provalgs", ProviderAlgorithmsCommand},
      {"classobjects", ClassObjectsCommand},
      {"keyobj", KeyObjectsCommand},
  };
  if (argc < 2) {
    std::fprintf(stderr, "usage: windriver <command> args...\n");
    return 2;
  }
  // Skips the program and command names, so args[0] is the command's own first argument.
  Args args(argv + 2, argv + argc);
  for (const Command &command : kCommands) {
    if (std::strcmp(command.name, argv[1]) != 0) continue;
    // COM is open just for the command's run, so a command has to release its objects before it
    // returns.
    CoInitialize(nullptr);
    int status = command.run(args);
    CoUninitialize();
    std::fflush(stdout);
    return status;
  }
  std::fprintf(stderr, "windriver: unknown command %s\n", argv[1]);
  return 2;
}
