// The example RA program (examples/enroll, libswkqsign) against the test
// CA: the new private key it writes is its owner's alone (0600) whatever
// the umask, and a second run never writes over an existing key file. A
// failed call is reported with the meaning of its status and where the
// library's log went.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include "tests/e2e/road.h"

namespace thkq::test {
namespace {

TEST(EnrollExample, WritesTheKeyForItsOwnerOnlyAndNeverOverAnother) {
  SignerFiles files;
  const std::string conf = files.WriteConfig("enroll.conf", files.SoftwareLines());
  TestCa ca({"--max-requests", "2"});
  ASSERT_NE(ca.port(), 0);
  const std::string prefix = files.file("enrolled"), key = prefix + ".key.pem";

  mode_t old = umask(0);  // the most open umask a caller may have
  CommandResult first = thkq::test::Run({THKQ_ENROLL_PATH, conf, ca.url(), "Example User", prefix});
  umask(old);
  ASSERT_EQ(first.status, 0) << first.out << first.err << ca.Log();
  struct stat st {};
  ASSERT_EQ(stat(key.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // The file holds the key of the certificate issued.
  EXPECT_EQ(Openssl({"pkey", "-in", key, "-pubout"}),
            Openssl({"x509", "-inform", "DER", "-in", prefix + ".cert.der", "-noout", "-pubkey"}));

  const std::string before = ReadFile(key);
  CommandResult second = thkq::test::Run({THKQ_ENROLL_PATH, conf, ca.url(), "Example User", prefix});
  EXPECT_NE(second.status, 0);
  EXPECT_NE(second.err.find("enroll: cannot create " + key + ": File exists"), std::string::npos)
      << second.err;
  EXPECT_EQ(ReadFile(key), before);
  EXPECT_EQ(ca.Wait(10), 0) << ca.Log();
}

// A port on 127.0.0.1 that refuses connections for as long as the object
// lives: bound, never listening.
class RefusingPort {
 public:
  RefusingPort() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
      port_ = ntohs(addr.sin_port);
  }
  ~RefusingPort() {
    if (fd_ >= 0) close(fd_);
  }
  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/cgi-bin/crs"; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(EnrollExample, NamesWhatAFailedStatusMeansAndWhereTheLogWent) {
  SignerFiles files;
  const std::string good = files.WriteConfig("good.conf", files.SoftwareLines());
  const std::string wrongPassword =
      files.WriteConfig("wrong.conf", files.SoftwareLines(), {{"password", "not-the-password"}});
  RefusingPort refusing;
  ASSERT_NE(refusing.port(), 0);
  const std::string log = files.file("enroll.log");
  const struct {
    const char *name;
    std::string conf;
    bool keepLog;
    std::vector<std::string> err;
    const char *logged;  // a line of the log file, or null
  } cases[] = {
      {"wrong password, log kept", wrongPassword, true,
       {"enroll: THKQ_EncodePKCSReq failed with 0xA005 (memory, toolkit object, digest)\n",
        "enroll: the library's log lines are in " + log + "\n"},
       "ERROR: 010A while decrypting data\n"},
      {"CA not listening, no log", good, false,
       {"enroll: THKQ_ExchangeMsg failed with 0xA010 (connect, send or receive failed)\n",
        "enroll: the library's log was not kept: set ENROLL_LOG to a file to keep it\n"},
       nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(log);
    // The environment is stated either way: the caller's ENROLL_LOG must not count.
    std::vector<std::string> argv = {"env"};
    if (c.keepLog)
      argv.push_back("ENROLL_LOG=" + log);
    else
      argv.insert(argv.end(), {"-u", "ENROLL_LOG"});
    argv.insert(argv.end(), {THKQ_ENROLL_PATH, c.conf, refusing.url(), "Example User"});
    CommandResult run = thkq::test::Run(argv);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    for (const std::string &line : c.err) EXPECT_NE(run.err.find(line), std::string::npos) << run.err;
    if (c.logged) {
      EXPECT_EQ(run.out.rfind("log        " + log + "\n", 0), 0u) << run.out;
      EXPECT_NE(ReadFile(log).find(c.logged), std::string::npos) << ReadFile(log);
    } else {
      EXPECT_EQ(run.out.find("log "), std::string::npos) << run.out;
      EXPECT_FALSE(std::filesystem::exists(log));
    }
  }
}

// Every status code of the public header has its text in enroll.c's table,
// word for word as the header's comment gives it.
TEST(EnrollExample, KnowsTheTextOfEveryStatusCodeOfThePublicHeader) {
  const std::string header = ReadFile(THKQ_PUBLIC_HEADER);
  const std::string source = ReadFile(THKQ_ENROLL_SOURCE);
  const std::regex define(R"(#define (THKQ_E_\w+) +0x[0-9A-F]+ +/\* (.*?) \*/)");
  int codes = 0;
  for (std::sregex_iterator it(header.begin(), header.end(), define), end; it != end; ++it) {
    ++codes;
    std::string text = (*it)[2];
    std::string quoted;
    for (char ch : text) {
      if (ch == '"') quoted += '\\';
      quoted += ch;
    }
    const std::string entry = "{" + (*it)[1].str() + ", \"" + quoted + "\"}";
    EXPECT_NE(source.find(entry), std::string::npos) << entry;
  }
  EXPECT_GE(codes, 30);
}

}  // namespace
}  // namespace thkq::test
