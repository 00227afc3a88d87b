#include "tests/windows/wine.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <utility>

extern char **environ;

namespace thkq::test {

std::string WindowsBinDir(const std::string &arch) {
  std::string dir = arch == "x86_64" ? THKQ_WINDOWS_BIN_X86_64 : arch == "i686" ? THKQ_WINDOWS_BIN_I686 : "";
  return dir;
}

namespace {

// Runs a wine program with its output in files rather than pipes: wine starts
// services (and the server) that inherit the standard streams and outlive
// the program, so a pipe would never reach its end.
CommandResult RunWine(const std::vector<std::string> &argv, const std::string &scratch) {
  static int serial = 0;
  std::string base = scratch + "/run" + std::to_string(++serial);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, (base + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, (base + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char *> args;
  for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  CommandResult result;
  pid_t pid = 0;
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    result.status = 127;
    result.err = "cannot start " + argv[0];
    return result;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  for (auto [suffix, text] : {std::pair{".out", &result.out}, std::pair{".err", &result.err}}) {
    std::error_code ec;
    if (std::filesystem::exists(base + suffix)) *text = ReadFile(base + suffix);
    std::filesystem::remove(base + suffix, ec);
  }
  return result;
}

}  // namespace

// Made once per program: the prefix, or why there is none.
struct WineState {
  WinePrefix prefix;
  std::string missing, error;

  WineState() {
    prefix.wine_ = THKQ_WINE;
    prefix.bin_ = WindowsBinDir("x86_64");
    if (prefix.wine_.empty() || access(prefix.wine_.c_str(), X_OK) != 0) {
      missing = "wine64 not found (package wine64)";
      return;
    }
    prefix.server_ = (std::filesystem::path(prefix.wine_).parent_path() / "wineserver").string();
    if (prefix.bin_.empty() || !std::filesystem::exists(prefix.Program("windriver.exe"))) {
      missing = "the Windows components were not cross-built (packages mingw-w64, mingw-w64-tools, libwine-dev)";
      return;
    }
    std::string program = std::filesystem::read_symlink("/proc/self/exe").filename().string();
    prefix.folder_ = BuildDir() + "/tests/windows/" + program + ".wine";
    setenv("WINEPREFIX", (prefix.folder_ + "/prefix").c_str(), 1);
    setenv("WINEDEBUG", "-all", 1);
    std::error_code ec;
    // A run that crashed left its prefix, and maybe its server: both go.
    if (std::filesystem::exists(prefix.folder_ + "/prefix")) Scratched({prefix.server_, "-k"});
    std::filesystem::remove_all(prefix.folder_, ec);
    std::filesystem::create_directories(prefix.folder_ + "/scratch", ec);
    // No Mono or Gecko installer dialogs at prefix creation; nothing here
    // loads them.
    setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
    unsetenv("DISPLAY");
    CommandResult boot = prefix.Wine({"wineboot", "--init"});
    if (boot.status != 0) {
      error = "wineboot failed (" + std::to_string(boot.status) + "): " + boot.err;
      return;
    }
    // One server for all tests of the program, so that wine processes start
    // in well under a second: the one wineboot started goes first. It stays
    // two minutes after the last wine process, so a crashed run leaves none.
    Scratched({prefix.server_, "-w"});
    if (Scratched({prefix.server_, "-p120"}).status != 0) error = "wineserver -p120 failed";
  }

  CommandResult Scratched(const std::vector<std::string> &argv) { return RunWine(argv, prefix.folder_ + "/scratch"); }

  ~WineState() {
    if (prefix.folder_.empty()) return;
    Scratched({prefix.server_, "-k"});
    std::error_code ec;
    std::filesystem::remove_all(prefix.folder_, ec);
  }
};

namespace {

WineState &State() {
  static WineState state;
  return state;
}

}  // namespace

CommandResult WinePrefix::Wine(const std::vector<std::string> &args) {
  std::vector<std::string> argv{wine_};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunWine(argv, folder_ + "/scratch");
}

int WinePrefix::Regsvr32(const std::string &dll, bool unregister) {
  std::vector<std::string> args{"regsvr32", "/s"};
  if (unregister) args.push_back("/u");
  args.push_back(WinPath(Program(dll)));
  CommandResult r = Wine(args);
  if (r.status == 0) return 0;
  // Registering a type library can start wine's RPC service; on a loaded
  // machine that start may time out once while the prefix is young. The
  // registration is idempotent, so one more try tells a flake from a fault.
  std::fprintf(stderr, "regsvr32 %s answered %d, trying once more: %s\n", dll.c_str(), r.status, r.err.c_str());
  return Wine(args).status;
}

std::vector<std::string> WinePrefix::Driver(const std::vector<std::string> &args) {
  std::vector<std::string> argv{Program("windriver.exe")};
  argv.insert(argv.end(), args.begin(), args.end());
  CommandResult r = Wine(argv);
  std::string command;
  for (const auto &a : args) command += " " + a;
  if (r.status != 0 && r.out.empty() && r.err.empty()) {
    // Not a word from the driver or from wine: the process never got to
    // run (seen once on a loaded machine); one more run tells a flake from
    // a fault.
    std::fprintf(stderr, "windriver%s answered %d without output, running it once more\n",
                 command.c_str(), r.status);
    r = Wine(argv);
  }
  EXPECT_EQ(r.status, 0) << "windriver" << command << "\n" << r.out << r.err;
  std::vector<std::string> lines;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::string WinePrefix::Scratch(const std::string &name) const { return folder_ + "/scratch/" + name; }

std::string WinePrefix::Program(const std::string &name) const { return bin_ + "/" + name; }

std::string WinePrefix::WinPath(const std::string &unix_path) {
  std::string path = "Z:" + unix_path;
  for (char &c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

void WineTest::SetUp() {
  WineState &state = State();
  if (!state.missing.empty()) THKQ_MISSING(state.missing);
  if (!state.error.empty()) FAIL() << state.error;
  wine_ = &state.prefix;
}

}  // namespace thkq::test
