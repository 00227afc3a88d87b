// Helpers shared by every test suite: fixture paths, running peer programs
// (the OpenSSL command line above all), temporary folders, files and hex.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace thkq::test {

using Bytes = std::vector<std::uint8_t>;

// Path of a file minted by tests/fixtures/mint.sh into the build folder.
std::string FixturePath(std::string_view name);

// Folder of outside test data (../shared/testdata); empty when absent.
std::string TestDataDir();

// Top of the build folder.
std::string BuildDir();

// True with CI=true in the environment: there a suite whose tool or data is
// missing fails instead of skipping.
bool RunningInCI();

// Ends the current test for a missing tool or data set: a skip, or a failure
// under CI=true. Use in a TEST body or SetUp.
#define THKQ_MISSING(what)                                                  \
  do {                                                                      \
    if (::thkq::test::RunningInCI()) FAIL() << (what) << " (CI=true)";     \
    GTEST_SKIP() << (what);                                                 \
  } while (0)

struct CommandResult {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
};

// Runs argv[0] (searched in PATH) with the given standard input, without a
// shell, and collects its output.
CommandResult Run(const std::vector<std::string> &argv, std::string_view input = {});

// Runs `openssl` with the arguments; fails the current test when it exits
// non-zero, and returns its standard output.
std::string Openssl(const std::vector<std::string> &args, std::string_view input = {});

// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::filesystem::path &path() const { return path_; }
  std::string file(std::string_view name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

std::string ReadFile(const std::string &path);
Bytes ReadBytes(const std::string &path);
void WriteFile(const std::string &path, std::string_view data);
void WriteBytes(const std::string &path, const Bytes &data);

Bytes FromHex(std::string_view hex);  // spaces ignored
std::string ToHex(const std::uint8_t *data, std::size_t len);
inline std::string ToHex(const Bytes &b) { return ToHex(b.data(), b.size()); }
inline Bytes ToBytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// DER of a PEM file, through `openssl`'s own decoder (kind: x509, crl, req,
// pkey...).
Bytes PemToDer(const std::string &kind, const std::string &pem_path);

}  // namespace thkq::test
