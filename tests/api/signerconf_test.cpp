// The signer configuration reader: a table of files against the values
// read, values enciphered by `openssl enc` (key and IV derived with
// `openssl dgst` from the build-time key material) and by the cipher itself,
// 254-character pieces, the errors and their log lines, and that a value
// that does not decipher never reaches the log.
#include "source/signerconf.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <new>
#include <string>

#include "config/thkqutil.h"
#include "source/kqlog.h"
#include "tests/api/logcapture.h"
#include "tests/support/cfgcipher.h"
#include "tests/support/testsupport.h"

namespace thkq::test {
namespace {

constexpr const char *kMarker = "# DECRYPT VALUE ON THE FOLLOWING LINE";

// The destinations in ReadConfigFileNew's order.
constexpr const char *kKeys[] = {"lock",     "certfile",     "encCert", "caCert",  "rootCert",
                                 "privcaCert", "privRootCert", "keyfile", "password"};

// The values the destinations hold before a read. A key that the file does not set must still show
// its value from here afterwards, which is how the tests notice a destination written by mistake.
std::map<std::string, std::string> Defaults() {
  return {{"lock", "lock.luna"},    {"certfile", "cert.509"},  {"encCert", "racert.509"},
          {"caCert", "cacert.509"}, {"rootCert", "none"},      {"privcaCert", "none"},
          {"privRootCert", "none"}, {"keyfile", ""},           {"password", ""}};
}

// Enciphers with the cipher the reader itself relies on. The result depends on the seed file in
// the working folder at the moment of the call, so a test that writes thkqseed.txt must choose
// whether to do so before or after calling this.
std::string OurEncipher(const std::string &plain) {
  char out[1024];
  EXPECT_EQ(thkqutil_encrypt(plain.c_str(), static_cast<int>(plain.size()), out, sizeof out), 0);
  return out;
}

// Every test runs in a fresh folder: the cipher reads its seed file from the
// working folder, and the default configuration name is relative.
class SignerConf : public ::testing::Test {
 protected:
  // The old folder is saved before the change, since TearDown needs it to get back. The log
  // function and card_slot are shared by the whole process, so both are set to a known state here.
  void SetUp() override {
    ASSERT_NE(getcwd(old_, sizeof old_), nullptr);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    CapturedLog().clear();
    THKQ_SetDebugLog(nullptr, CaptureLog);
    card_slot = 0;
  }
  // Puts the process-wide log function, slot and working folder back for the next test. The folder
  // is left here because dir_ is destroyed only after TearDown.
  void TearDown() override {
    THKQ_SetDebugLog(nullptr, LOCAL_LOG);
    card_slot = 0;
    ASSERT_EQ(chdir(old_), 0);
  }

  // What one read gave: the status and the nine text values by key. The slot is not among them, as
  // the reader stores it in the global card_slot.
  struct Result {
    int status;
    std::map<std::string, std::string> values;
  };

  // Reads the text with the new reader into buffers holding the defaults.
  Result Read(const std::string &text, bool withKeyAndPassword = true) {
    WriteFile(dir_.file("signer.conf"), text);
    return ReadPath(dir_.file("signer.conf").c_str(), withKeyAndPassword);
  }
  // Calls one of the two readers with nine buffers. The position of a name in kKeys is also its
  // buffer number and its place in the argument list, so the three orders must stay equal.
  Result ReadPath(const char *path, bool withKeyAndPassword = true) {
    char buffers[9][SIGNER_CONF_VALUE_SIZE];
    auto defaults = Defaults();
    for (int i = 0; i < 9; ++i) {
      // Non-zero filler behind each default: a value stored without its terminating zero would run
      // on into 0x5A bytes and fail the comparison.
      memset(buffers[i], 0x5A, SIGNER_CONF_VALUE_SIZE);
      strcpy(buffers[i], defaults[kKeys[i]].c_str());
    }
    Result r;
    // The older reader takes only the first seven destinations, so buffers 7 and 8, keyfile and
    // password, keep their empty defaults.
    r.status = withKeyAndPassword
                   ? ReadConfigFileNew(path, buffers[0], buffers[1], buffers[2], buffers[3],
                                       buffers[4], buffers[5], buffers[6], buffers[7], buffers[8])
                   : ReadConfigFile(path, buffers[0], buffers[1], buffers[2], buffers[3],
                                    buffers[4], buffers[5], buffers[6]);
    for (int i = 0; i < 9; ++i) r.values[kKeys[i]] = buffers[i];
    return r;
  }
  std::string LogText() {
    std::string all;
    for (const auto &l : CapturedLog()) all += l.text + "\n";
    return all;
  }

  TempDir dir_;
  char old_[4096];
};

TEST_F(SignerConf, TableOfFiles) {
  // "certfile " has 9 characters, and 9 + 245 = 254, so this value exactly fills one piece.
  const std::string longValue(245, 'a');
  // In the long-line case the first piece ends after the 245 letters, and the second, "tail of the
  // line", matches no key. This comment then fills a piece by itself with no newline after it, so
  // the rootCert text that follows on the same line starts a new piece and is read as a key.
  const std::string fill254 = "#" + std::string(253, '-');  // a comment of 254 characters
  struct Case {
    const char *name;
    std::string text;
    std::map<std::string, std::string> expect;  // keys that differ from the defaults
    // The card_slot expected after the read; 0 where the text has no slot line, because the loop
    // resets it before each case.
    int slot;
  } cases[] = {
      {"every key",
       "slot 3\nlock my.lock\ncertfile ra.der\nencCert admin.der\ncaCert ca.der\n"
       "privcaCert pca.der\nrootCert root.der\nprivRootCert proot.der\nkeyfile ra.p8\n"
       "password pin-1234\n",
       {{"lock", "my.lock"}, {"certfile", "ra.der"}, {"encCert", "admin.der"},
        {"caCert", "ca.der"}, {"privcaCert", "pca.der"}, {"rootCert", "root.der"},
        {"privRootCert", "proot.der"}, {"keyfile", "ra.p8"}, {"password", "pin-1234"}},
       3},
      {"white space around and inside values",
       "  \tcertfile \t /etc/ra certs/ra cert.der \t\r\n\trootCert\troot.der\n",
       {{"certfile", "/etc/ra certs/ra cert.der"}, {"rootCert", "root.der"}}, 0},
      {"comments and empty lines", "# certfile x.der\n\n   \n\t# rootCert y.der\n", {}, 0},
      {"unknown and miscased keys", "unknown value\nCertfile x.der\nROOTCERT y.der\n", {}, 0},
      {"a key given twice keeps the last value", "password longer-first\npassword short\n",
       {{"password", "short"}}, 0},
      {"keys are prefixes: caCertificate is caCert", "caCertificate x.der\n",
       {{"caCert", "ificate x.der"}}, 0},
      {"a marker applies to the next key line only",
       std::string(kMarker) + "\n\n# another comment\nrootCert " + OurEncipher("/secure/root.der") +
           "\ncertfile plain.der\n",
       {{"rootCert", "/secure/root.der"}, {"certfile", "plain.der"}}, 0},
      {"enciphered by openssl, both key forms",
       std::string(kMarker) + "\npassword " + CfgOpensslEncipher("pin made by openssl", false) +
           "\n  " + kMarker + " (older form)\nkeyfile " + CfgOpensslEncipher("/keys/ra.p8", true) + "\n",
       {{"password", "pin made by openssl"}, {"keyfile", "/keys/ra.p8"}}, 0},
      {"enciphered value with spaces",
       std::string(kMarker) + "\ncertfile " + OurEncipher("/a path/with spaces.der") + "\n",
       {{"certfile", "/a path/with spaces.der"}}, 0},
      {"a line of 254 characters is one line",
       "certfile " + longValue + "\nrootCert r.der\n",
       {{"certfile", longValue}, {"rootCert", "r.der"}}, 0},
      {"a longer line is read in pieces of 254",
       "certfile " + longValue + "tail of the line\n" + fill254 + "rootCert second-piece.der\n",
       {{"certfile", longValue}, {"rootCert", "second-piece.der"}}, 0},
      {"the last line needs no newline", "rootCert last.der", {{"rootCert", "last.der"}}, 0},
      {"slot with spaces", "slot \t 2147483647  \n", {}, 2147483647},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    CapturedLog().clear();
    card_slot = 0;
    Result r = Read(c.text);
    EXPECT_EQ(r.status, 0) << LogText();
    auto want = Defaults();
    // Only the differences are listed in a case. Laying them over the defaults makes the
    // comparison cover all nine keys, so an unexpected change to another one fails too.
    for (const auto &[k, v] : c.expect) want[k] = v;
    EXPECT_EQ(r.values, want);
    EXPECT_EQ(card_slot.load(), c.slot);
    // A successful read must be silent, also for unknown keys and overlong lines.
    EXPECT_TRUE(CapturedLog().empty()) << LogText();
  }
}

TEST_F(SignerConf, ErrorsGiveTheCodeAndOneLine) {
  // Keys match as prefixes, so "slots 5" is taken as a slot line with the bad value "s 5" rather
  // than as an unknown key. The number 2147483648 is one above the largest slot accepted in the
  // table of files.
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"password\n", "[Status: 0x304b] could not read private key password correctly."},
      {"password   \t\n", "[Status: 0x304b] could not read private key password correctly."},
      {"keyfile\n", "[Status: 0x304b] could not read private key filename correctly."},
      {"lock\n", "[Status: 0x304b] could not read the lock line correctly."},
      {"certfile\n", "[Status: 0x304b] could not read certificate filename correctly."},
      {"privRootCert \n", "[Status: 0x304b] could not read certificate filename correctly."},
      {"slots 5\n", "[Status: 0x304b] could not read the slot line correctly."},
      {"slot\n", "[Status: 0x304b] could not read the slot line correctly."},
      {"slot -1\n", "[Status: 0x304b] could not read the slot line correctly."},
      {"slot 12x\n", "[Status: 0x304b] could not read the slot line correctly."},
      {"slot 2147483648\n", "[Status: 0x304b] could not read the slot line correctly."},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    CapturedLog().clear();
    // A good line comes first, so each case shows that an error further down still fails the whole
    // read.
    EXPECT_EQ(Read("rootCert root.der\n" + c.text).status, SIGNER_CONF_ERROR);
    ASSERT_EQ(CapturedLog().size(), 1u);
    EXPECT_EQ(CapturedLog()[0].text, c.message);
    EXPECT_EQ(CapturedLog()[0].level, TH_LOG_ERROR);
  }
}

TEST_F(SignerConf, NullDestinationsIgnoreTheirKeys) {
  // The older reader takes neither keyfile nor password, so even their
  // empty lines pass; the other keys are read as by the new one.
  Result r = Read("keyfile\npassword\nrootCert root.der\ncertfile ra.der\n", false);
  EXPECT_EQ(r.status, 0) << LogText();
  auto want = Defaults();
  want["rootCert"] = "root.der";
  want["certfile"] = "ra.der";
  EXPECT_EQ(r.values, want);
  // With destinations for both keys, the same bare lines are an error again.
  EXPECT_EQ(Read("keyfile\npassword\nrootCert root.der\n", true).status, SIGNER_CONF_ERROR);

  // The older reader still deciphers marked values.
  r = Read(std::string(kMarker) + "\nrootCert " + OurEncipher("deep/root.der") + "\n", false);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.values["rootCert"], "deep/root.der");
}

TEST_F(SignerConf, UndecipherableValueIsLoggedByKeyAndLineOnly) {
  MemStream stream;
  struct Case {
    std::string text;
    std::string secret;   // must appear nowhere in the log
    std::string message;  // the one line logged
  } cases[] = {
      {"# first\nrootCert r.der\n" + std::string(kMarker) + "\npassword Zm9vYmFyYmF6cXV4\n",
       "Zm9vYmFyYmF6cXV4",
       "[Status: 0x304b] Unable to decrypt the value of \"password\" on line 4."},
      // A value enciphered under another seed.
      {std::string(kMarker) + "\n\npasswordX " + OurEncipher("other-seed") + "\n", "",
       "[Status: 0x304b] Unable to decrypt the value of \"password\" on line 3."},
      // One word alone may be the secret itself: no key is quoted.
      {std::string(kMarker) + "\nhunter2-the-password\n", "hunter2-the-password",
       "[Status: 0x304b] Unable to decrypt the value on line 2."},
      // A key without a value does not decipher either.
      {std::string(kMarker) + "\nkeyfile\n", "", 
       "[Status: 0x304b] Unable to decrypt the value of \"keyfile\" on line 2."},
  };
  // The second case's value is made before the seed file changes.
  WriteFile(dir_.file("thkqseed.txt"), "a seed that differs from the default one");
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    CapturedLog().clear();
    // The stream gathers the output of all cases, so its earlier text is remembered and cut off
    // below, leaving only what this case wrote.
    std::string before = stream.Text();
    // Through the default log function as well, into a stream.
    THKQ_SetDebugLog(stream.get(), LOCAL_LOG);
    // Standard error is caught as well, so a value printed there instead of to the stream is also
    // found.
    testing::internal::CaptureStderr();
    Result defaultLog = Read(c.text);
    std::string err = testing::internal::GetCapturedStderr();
    // The file is read a second time through the capturing function, which gives exact text and a
    // count. The first read went to the stream, so a single captured line is expected.
    THKQ_SetDebugLog(nullptr, CaptureLog);
    Result captured = Read(c.text);
    EXPECT_EQ(defaultLog.status, SIGNER_CONF_ERROR);
    EXPECT_EQ(captured.status, SIGNER_CONF_ERROR);
    // A failed deciphering must leave the destination at its empty default, with neither the
    // enciphered text nor a partial result in it.
    EXPECT_EQ(captured.values["password"], "");
    ASSERT_EQ(CapturedLog().size(), 1u);
    EXPECT_EQ(CapturedLog()[0].text, c.message);
    std::string written = stream.Text().substr(before.size());
    EXPECT_NE(written.find(c.message), std::string::npos) << written;
    // Cases without a secret are skipped, since searching for an empty string succeeds at position
    // 0 and would fail the check.
    if (!c.secret.empty()) {
      EXPECT_EQ(written.find(c.secret), std::string::npos) << written;
      EXPECT_EQ(err.find(c.secret), std::string::npos) << err;
    }
  }
}

TEST_F(SignerConf, CipherValueFromTheSeedFileInTheWorkingFolder) {
  // The seed is written before the value is enciphered, so enciphering and reading use the same
  // one. The test above does the reverse to get a value that cannot be read.
  WriteFile(dir_.file("thkqseed.txt"), "seed of this installation.....");
  std::string value = OurEncipher("seeded pin");
  Result r = Read(std::string(kMarker) + "\npassword " + value + "\n");
  EXPECT_EQ(r.status, 0) << LogText();
  EXPECT_EQ(r.values["password"], "seeded pin");
}

TEST_F(SignerConf, MissingFileAndDefaultName) {
  Result r = ReadPath(dir_.file("absent.conf").c_str());
  EXPECT_EQ(r.status, SIGNER_CONF_ERROR);
  // A file that cannot be opened must leave every destination untouched.
  EXPECT_EQ(r.values, Defaults());
  ASSERT_EQ(CapturedLog().size(), 1u);
  EXPECT_EQ(CapturedLog()[0].text, "[Status: 0x304b] could not open file " +
                                       dir_.file("absent.conf") +
                                       ", system error No such file or directory.");

  // A null path reads vivazevedi.conf in the working folder.
  CapturedLog().clear();
  EXPECT_EQ(ReadPath(nullptr).status, SIGNER_CONF_ERROR);
  EXPECT_NE(CapturedLog().at(0).text.find("could not open file vivazevedi.conf"),
            std::string::npos);
  // The fixture made dir_ the working folder, so the relative default name now finds this file.
  WriteFile(dir_.file(SIGNER_CONF_DEFAULT_PATH), "rootCert default-name.der\n");
  r = ReadPath(nullptr);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.values["rootCert"], "default-name.der");
}

TEST_F(SignerConf, ValuesLeaveNoTailOfEarlierValues) {
  char password[SIGNER_CONF_VALUE_SIZE];
  // Fills the buffer with a long earlier value, terminated on the next line so that it is a valid
  // string.
  memset(password, 'x', sizeof password);
  password[sizeof password - 1] = '\0';
  WriteFile(dir_.file("c.conf"), "password pin\n");
  ASSERT_EQ(ReadConfigFileNew(dir_.file("c.conf").c_str(), nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr, nullptr, nullptr, password),
            0);
  EXPECT_STREQ(password, "pin");
  // A string comparison stops at the first zero and would miss leftovers. Index 3 is the
  // terminator of "pin", and from there to the end each byte must be zero, so no part of a longer
  // old password survives.
  for (size_t i = 3; i < sizeof password; ++i) ASSERT_EQ(password[i], 0) << i;
}

TEST_F(SignerConf, SignerConfigRecordReadsAndWipes) {
  WriteFile(dir_.file("c.conf"), "keyfile ra.p8\npassword pin\nrootCert root.der\n");
  // The record is built in storage owned by the test, so its bytes can still be looked at once the
  // destructor has run. alignas is needed because a plain byte array may not be aligned for a
  // SignerConfig.
  alignas(SignerConfig) unsigned char storage[sizeof(SignerConfig)];
  auto *config = new (storage) SignerConfig;
  EXPECT_STREQ(config->certfile, "cert.509");
  EXPECT_STREQ(config->rootCert, "none");
  ASSERT_EQ(ReadSignerConfig(dir_.file("c.conf").c_str(), config), 0);
  EXPECT_STREQ(config->rootCert, "root.der");
  EXPECT_STREQ(config->password, "pin");
  EXPECT_STREQ(config->keyfile, "ra.p8");  // this suite links the software-key build
  // Called by hand because placement new has no matching automatic destruction.
  config->~SignerConfig();
  // The check spans the whole record, so the file names and unused buffer space must be zero as
  // well as the password.
  for (unsigned char byte : storage) ASSERT_EQ(byte, 0);
}

}  // namespace
}  // namespace thkq::test
