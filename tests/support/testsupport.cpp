/*
 * Locates test data, runs peer programs and moves bytes between files, strings and hex for the
 * test suites. Run is the base for programs: it spawns a child, feeds and drains it through three
 * pipes and returns its status and output; Openssl adds a test failure for a non-zero status, and
 * PemToDer builds on that. Folder listings all pass through Order, so one environment variable
 * governs their sequence. Failed file access and bad hex throw, while missing outside data goes
 * through MissingPrerequisite.
 */
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>

extern char **environ;

namespace thkq::test {

std::string FixturePath(std::string_view name) {
  // A variable that is set but empty counts as unset, and the path compiled in is used.
  const char *env = std::getenv("THKQ_FIXTURES");
  std::string dir = env && *env ? env : THKQ_FIXTURE_DIR;
  return dir + "/" + std::string(name);
}

void MissingPrerequisite(const std::string &what) {
  if (RunningInCI()) {
    // FAIL and GTEST_SKIP return only from the function they stand in, here the lambda. The test
    // itself runs on until its own code returns.
    [&] { FAIL() << what << " (CI=true: it must be there)"; }();
  } else {
    [&] { GTEST_SKIP() << what; }();
  }
}

std::string RequireTestData(std::string_view relative) {
  const char *env = std::getenv("THKQ_TESTDATA");
  const std::filesystem::path root = env && *env ? env : THKQ_TESTDATA_DIR;
  const std::filesystem::path path = root / relative;
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    MissingPrerequisite("outside test data not found: " + path.string());
    return {};
  }
  return path.string();
}

namespace {

// The order FilesIn gives a sorted list.
void Order(std::vector<std::string> *files) {
  // Sorted even when a shuffle follows: directory order is unspecified, so a seed repeats its
  // sequence only from a fixed start.
  std::sort(files->begin(), files->end());
  const char *seed = std::getenv("THKQ_SHUFFLE_SEED");
  if (seed && *seed) {
    std::mt19937 random(static_cast<std::mt19937::result_type>(std::strtoul(seed, nullptr, 10)));
    std::shuffle(files->begin(), files->end(), random);
  }
}

bool HasExtension(const std::filesystem::path &p, const std::vector<std::string> &extensions) {
  if (extensions.empty()) return true;
  return std::find(extensions.begin(), extensions.end(), p.extension().string()) !=
         extensions.end();
}

}  // namespace

std::vector<std::string> FilesIn(const std::string &folder,
                                 const std::vector<std::string> &extensions) {
  std::vector<std::string> files;
  std::error_code ec;
  // With the error code a folder that cannot be opened gives an empty list instead of an
  // exception.
  for (const auto &entry : std::filesystem::directory_iterator(folder, ec)) {
    if (entry.is_regular_file(ec) && HasExtension(entry.path(), extensions))
      files.push_back(entry.path().string());
  }
  Order(&files);
  return files;
}

std::vector<std::string> SystemCertificateFiles() {
  // Several links to one certificate resolve to the same path and collapse into one entry here.
  std::set<std::string> unique;
  for (const auto &f : FilesIn("/etc/ssl/certs", {".pem"})) {
    std::error_code ec;
    const auto real = std::filesystem::canonical(f, ec);
    if (!ec) unique.insert(real.string());
  }
  std::vector<std::string> files(unique.begin(), unique.end());
  if (files.empty()) {
    MissingPrerequisite("no certificates in /etc/ssl/certs (package ca-certificates)");
    return files;
  }
  // The set has put the resolved paths in sorted order, so a shuffle asked for by the seed must be
  // applied anew.
  Order(&files);
  return files;
}

std::string BuildDir() { return THKQ_BUILD_DIR; }

bool RunningInCI() {
  const char *ci = std::getenv("CI");
  return ci && std::string_view(ci) == "true";
}

// The child is spawned first, then fed and drained in one poll loop, and reaped only after both
// outputs have ended; waiting earlier could hang on a child blocked by a full pipe.
CommandResult Run(const std::vector<std::string> &argv, std::string_view input) {
  CommandResult result;
  int in[2], out[2], err[2];
  // O_CLOEXEC keeps these descriptors out of the child, where only the copies made by adddup2
  // survive. A child that inherited in[1] would hold its own standard input open and never see its
  // end.
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<char *> args;
  for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // posix_spawnp returns the error number itself, hence strerror(rc) and not errno. 127 is the
  // status a shell gives for a command it cannot find.
  if (rc != 0) {
    close(in[1]);
    close(out[0]);
    close(err[0]);
    result.status = 127;
    result.err = std::string("cannot start ") + argv[0] + ": " + std::strerror(rc);
    return result;
  }
  // Feed input and drain both outputs together so no side blocks.
  size_t written = 0;
  int infd = in[1];
  if (input.empty()) {
    close(infd);
    infd = -1;
  } else {
    // A blocking write of a large input would wait for the child while the
    // child waits for us to read its output.
    fcntl(infd, F_SETFL, fcntl(infd, F_GETFL) | O_NONBLOCK);
  }
  // A child that ends without reading its input makes write fail with EPIPE instead of killing the
  // test process. The setting covers the whole process and is put back after the loop; the child,
  // spawned earlier, does not inherit it.
  auto old = signal(SIGPIPE, SIG_IGN);
  bool out_open = true, err_open = true;
  char buf[65536];
  while (out_open || err_open || infd >= 0) {
    pollfd fds[3];
    int n = 0;
    // Slots in fds shift as descriptors close: once the input is done, standard output sits at 0
    // and standard error at 1. An index of -1 means not polled this round.
    int io = -1, oo = -1, eo = -1;
    if (infd >= 0) { io = n; fds[n++] = {infd, POLLOUT, 0}; }
    if (out_open) { oo = n; fds[n++] = {out[0], POLLIN, 0}; }
    if (err_open) { eo = n; fds[n++] = {err[0], POLLIN, 0}; }
    if (poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Tests for any event, since a closed pipe may report only POLLERR or POLLHUP. Waiting for
    // POLLOUT alone would then spin, as poll returns at once each time.
    if (io >= 0 && fds[io].revents) {
      ssize_t w = write(infd, input.data() + written, input.size() - written);
      if (w > 0) written += static_cast<size_t>(w);
      // EAGAIN and EINTR keep the descriptor for another round, which goes on from written.
      // Closing it after the last byte is what tells the child that its input has ended.
      if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) {
        close(infd);
        infd = -1;
      }
    }
    if (oo >= 0 && fds[oo].revents) {
      ssize_t r = read(out[0], buf, sizeof buf);
      if (r > 0) result.out.append(buf, static_cast<size_t>(r));
      else out_open = false;
    }
    if (eo >= 0 && fds[eo].revents) {
      ssize_t r = read(err[0], buf, sizeof buf);
      if (r > 0) result.err.append(buf, static_cast<size_t>(r));
      else err_open = false;
    }
  }
  signal(SIGPIPE, old);
  if (infd >= 0) close(infd);
  close(out[0]);
  close(err[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by SIGKILL (9) gives 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

std::string Openssl(const std::vector<std::string> &args, std::string_view input) {
  std::vector<std::string> argv{"openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  CommandResult r = Run(argv, input);
  // The failure is recorded without leaving the function, so callers still get the output, which
  // may be empty.
  if (r.status != 0) {
    std::string cmd;
    for (const auto &a : argv) cmd += a + " ";
    ADD_FAILURE() << "openssl failed (" << r.status << "): " << cmd << "\n" << r.err;
  }
  return r.out;
}

TempDir::TempDir() {
  // mkdtemp replaces the six X in place, so templ holds the real name afterwards.
  std::string templ = (std::filesystem::temp_directory_path() / "thkqtest.XXXXXX").string();
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

TempDir::~TempDir() {
  // The error code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string ReadFile(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

Bytes ReadBytes(const std::string &path) { return ToBytes(ReadFile(path)); }

std::string ReadStream(FILE *f) {
  // Flushing comes first so that buffered writes are part of what is read back.
  std::fflush(f);
  std::rewind(f);
  std::string s;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  return s;
}

void WriteFile(const std::string &path, std::string_view data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(data.data(), static_cast<std::streamsize>(data.size()));
  if (!f) throw std::runtime_error("cannot write " + path);
}

void WriteBytes(const std::string &path, const Bytes &data) {
  WriteFile(path, std::string_view(reinterpret_cast<const char *>(data.data()), data.size()));
}

Bytes FromHex(std::string_view hex) {
  Bytes out;
  // The high digit waiting for its partner, or -1. For "1F" it becomes 1, then 1 << 4 | 15 gives
  // 31. Separators leave it alone, so they may even split a pair; a digit left at the end, as in
  // "ABC", throws.
  int hi = -1;
  for (char c : hex) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else if (c == ' ' || c == '\n' || c == ':') continue;
    else throw std::invalid_argument("bad hex");
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(hi << 4 | v));
      hi = -1;
    }
  }
  if (hi >= 0) throw std::invalid_argument("odd hex");
  return out;
}

std::string ToHex(const std::uint8_t *data, std::size_t len) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  s.reserve(len * 2);
  for (std::size_t i = 0; i < len; ++i) {
    // High digit first: 0x1F becomes "1F", which FromHex reads back to the same byte.
    s += digits[data[i] >> 4];
    s += digits[data[i] & 15];
  }
  return s;
}

Bytes PemToDer(const std::string &kind, const std::string &pem_path) {
  return ToBytes(Openssl({kind, "-in", pem_path, "-outform", "DER"}));
}

}  // namespace thkq::test
