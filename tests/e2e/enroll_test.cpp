// The example RA program (examples/enroll, libswkqsign) against the test
// CA: the new private key it writes is its owner's alone (0600) whatever
// the umask, and a second run never writes over an existing key file.
#include <sys/stat.h>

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

}  // namespace
}  // namespace thkq::test
