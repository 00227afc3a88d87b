// Helpers shared by every test suite: fixture paths, running peer programs
// (the OpenSSL command line above all), temporary folders, files and hex.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace thkq::test {

using Bytes = std::vector<std::uint8_t>;

// A DER element of the tag around the contents (definite length).
inline Bytes Tlv(unsigned char tag, const Bytes &contents) {
  Bytes out{tag};
  const std::size_t n = contents.size();
  if (n < 0x80) {
    out.push_back(static_cast<unsigned char>(n));
  } else {
    Bytes len;
    for (std::size_t v = n; v; v >>= 8) len.insert(len.begin(), static_cast<unsigned char>(v));
    out.push_back(static_cast<unsigned char>(0x80 | len.size()));
    out.insert(out.end(), len.begin(), len.end());
  }
  out.insert(out.end(), contents.begin(), contents.end());
  return out;
}

// Path of a file minted by tests/fixtures/mint.sh into the build folder.
std::string FixturePath(std::string_view name);

// Marks the current test as lacking something from outside the repository
// (test data, the machine's CA bundle): under CI=true, where everything must
// be there, a failure; for a developer without it, a skip. The caller
// returns afterwards.
void MissingPrerequisite(const std::string &what);

// Path of `relative` (a file or a folder) in the outside test data
// (../shared/testdata, or $THKQ_TESTDATA); empty, after MissingPrerequisite,
// when it is absent.
std::string RequireTestData(std::string_view relative);

// The regular files of a folder (those ending in one of `extensions`, when
// any are given), sorted by path: no test depends on directory order. With
// THKQ_SHUFFLE_SEED=n in the environment the sorted list is shuffled with
// seed n instead, to show that a test does not depend on the order at all.
std::vector<std::string> FilesIn(const std::string &folder,
                                 const std::vector<std::string> &extensions = {});

// The certificate files (*.pem, one certificate each) of the machine's CA
// bundle (/etc/ssl/certs), each once (links resolved), in FilesIn's order;
// empty, after MissingPrerequisite, when there is none. Tests run over all
// of them and never rely on which ones a machine has.
std::vector<std::string> SystemCertificateFiles();

// Top of the build folder.
std::string BuildDir();

// A host name no machine resolves and no resolver is asked about: its first
// label is longer than DNS allows (63 octets), so the C library refuses it
// before sending any query. Tests of unknown hosts need no DNS.
inline constexpr const char kUnresolvableHost[] =
    "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx.invalid";

// True with CI=true in the environment: there a suite whose tool or data is
// missing fails instead of skipping.
bool RunningInCI();

// MissingPrerequisite, then leaves the current test function.
#define THKQ_MISSING(what)                          \
  do {                                              \
    ::thkq::test::MissingPrerequisite(what);        \
    return;                                         \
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
// Everything written to the stream so far (flushed, read from its start).
std::string ReadStream(FILE *f);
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
