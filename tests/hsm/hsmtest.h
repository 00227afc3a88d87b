// A SoftHSM2 token per test process, reached through the stand-in token
// library: the configuration files, the RA key imported with its
// certificate's subject, and small PKCS#11 helpers over the bridge.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "hsm/bridge/cryptoki.h"
#include "hsm/session/lunahandle.h"
#include "hsmoracle.h"
#include "tests/support/testsupport.h"

namespace thkq::test {

inline constexpr const char *kUserPin = "4711-user";
inline constexpr const char *kSoPin = "4711-so-pin";
inline constexpr const char *kKeyLabel = "ra";
// The RA key once more, named by the directory name of the RA certificate's
// subjectAltName, and a DSA key named by kDsaKeyName.
inline constexpr const char *kSanKeyLabel = "ra-san";
inline constexpr const char *kDsaKeyLabel = "dsa";
inline constexpr const char *kDsaKeyName = "/C=US/O=Fixture Org/CN=Fixture DSA Key";

// Writes Chrystoki.conf into dir naming the library, and points the
// bridge at dir.
inline void WriteChrystokiConf(const std::string &dir, const std::string &body) {
  WriteFile(dir + "/Chrystoki.conf", body);
  setenv("ChrystokiConfigurationPath", dir.c_str(), 1);
}

inline std::string BraceConf(const std::string &lib) {
  return "Chrystoki2 = {\n  LibUNIX = " + lib + ";\n}\n";
}

// SHA-256 DigestInfo of the message (RFC 8017, 9.2 note 1).
inline Bytes Sha256DigestInfo(const Bytes &message) {
  Bytes info = FromHex("3031300d060960864801650304020105000420");
  unsigned char md[32];
  unsigned int n = 0;
  EVP_Digest(message.data(), message.size(), md, &n, EVP_sha256(), nullptr);
  info.insert(info.end(), md, md + n);
  return info;
}

class Token {
 public:
  // The process's token, made on first use. Each test starts from the
  // token as it was made: what one test leaves on it (keys, tokens beside
  // it) never meets the next when the suite runs as one process.
  static Token &Get() {
    static Token *token = new Token();
    static std::string lastTest;
    const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string now = test ? std::string(test->test_suite_name()) + "." + test->name() : "";
    if (now != lastTest) {
      if (!lastTest.empty()) token->Restore();
      lastTest = now;
    }
    return *token;
  }

  std::string dir() const { return dir_.path().string(); }
  std::string script() const { return dir_.file("script"); }
  std::string trace() const { return dir_.file("trace"); }
  const Bytes &subject() const { return subject_; }
  const Bytes &sanName() const { return sanName_; }
  const Bytes &dsaName() const { return dsaName_; }
  bool ready() const { return ready_; }
  // Counts the restores: what a test made on the token lives as long as
  // the generation it was made in.
  unsigned generation() const { return generation_; }

  // Points the bridge at the stand-in library and clears script and trace.
  void UseStub() {
    WriteChrystokiConf(dir_.path().string(), BraceConf(THKQ_LUNASTUB));
    WriteFile(script(), "");
    std::filesystem::remove(trace());
  }
  void Script(const std::string &text) { WriteFile(script(), text); }
  // A new script and an empty trace.
  void Restart(const std::string &text) {
    Script(text);
    std::filesystem::remove(trace());
  }
  // The vendor calls of the trace, in order, with their arguments.
  std::string VendorCalls() const {
    std::string out, line;
    std::istringstream in(TraceText());
    while (std::getline(in, line))
      if (line.rfind("CA_", 0) == 0) out += line + "\n";
    return out;
  }
  std::string TraceText() const {
    return std::filesystem::exists(trace()) ? ReadFile(trace()) : std::string();
  }

  // The slot holding the token; the library must be started.
  CK_SLOT_ID Slot() const { return SlotOf(kLabel); }

  // The slot of the token with the label; ~0 when none.
  static CK_SLOT_ID SlotOf(const std::string &label) {
    CK_SLOT_ID slots[16];
    CK_ULONG count = 16;
    if (C_GetSlotList(CK_TRUE, slots, &count, 0) != CKR_OK) return ~0UL;
    std::string padded = label;
    padded.resize(32, ' ');
    for (CK_ULONG i = 0; i < count; ++i) {
      CK_TOKEN_INFO info;
      if (C_GetTokenInfo(slots[i], &info, 0) == CKR_OK &&
          memcmp(info.label, padded.data(), 32) == 0)
        return slots[i];
    }
    return ~0UL;
  }

  // Another initialised token beside this one (user and SO PINs as this
  // one's), made before the library starts; false when it cannot be made.
  bool AddToken(const std::string &label) {
    auto init = Run({"softhsm2-util", "--init-token", "--free", "--label", label, "--so-pin",
                     kSoPin, "--pin", kUserPin});
    EXPECT_EQ(init.status, 0) << init.err;
    return init.status == 0;
  }

 private:
  Token() {
    std::string conf = dir_.file("softhsm2.conf");
    std::filesystem::create_directory(dir_.path() / "tokens");
    WriteFile(conf, "directories.tokendir = " + dir_.file("tokens") +
                        "\nobjectstore.backend = file\nlog.level = ERROR\n");
    setenv("SOFTHSM2_CONF", conf.c_str(), 1);
    setenv("LUNASTUB_SCRIPT", script().c_str(), 1);
    setenv("LUNASTUB_TRACE", trace().c_str(), 1);
    auto init = Run({"softhsm2-util", "--init-token", "--free", "--label", kLabel, "--so-pin",
                     kSoPin, "--pin", kUserPin});
    EXPECT_EQ(init.status, 0) << init.err;
    bool imported = init.status == 0;
    const struct {
      const char *file, *label, *id;
    } keys[] = {{"ra.key.pem", kKeyLabel, "01"},
                {"ra.key.pem", kSanKeyLabel, "02"},
                {"dsa1024.key.pem", kDsaKeyLabel, "03"}};
    for (const auto &k : keys) {
      auto import = Run({"softhsm2-util", "--import", FixturePath(k.file), "--token", kLabel,
                         "--label", k.label, "--id", k.id, "--pin", kUserPin});
      EXPECT_EQ(import.status, 0) << import.err;
      imported = imported && import.status == 0;
    }
    subject_ = CertSubjectDer(FixturePath("ra.cert.pem"));
    sanName_ = CertSanDirNameDer(FixturePath("ra.cert.pem"));
    dsaName_ = NameDer(kDsaKeyName);
    ready_ = imported && !subject_.empty() && !sanName_.empty() && !dsaName_.empty() &&
             LabelSubjects();
    // What Restore brings back.
    std::error_code ec;
    std::filesystem::copy(dir_.path() / "tokens", dir_.path() / "made",
                          std::filesystem::copy_options::recursive, ec);
    ready_ = ready_ && !ec;
  }

  // The token files as they were made (the library must be stopped: it
  // reads them when it starts).
  void Restore() {
    ++generation_;
    std::error_code ec;
    std::filesystem::remove_all(dir_.path() / "tokens", ec);
    std::filesystem::copy(dir_.path() / "made", dir_.path() / "tokens",
                          std::filesystem::copy_options::recursive, ec);
    if (ec) ready_ = false;
  }

  // Imported keys carry no subject; give each key pair the name it is
  // found by, as the signing code looks keys up.
  bool LabelSubjects() {
    UseStub();
    if (CrystokiConnect() != 1) return false;
    bool ok = false;
    if (C_Initialize(nullptr, 0) == CKR_OK) {
      CK_SESSION_HANDLE s = 0;
      CK_SLOT_ID slot = Slot();
      if (C_OpenSession(slot, CKF_RW_SESSION | CKF_SERIAL_SESSION, nullptr, nullptr, &s, 0) ==
              CKR_OK &&
          C_Login(s, CKU_USER, (CK_UTF8CHAR_PTR)kUserPin, strlen(kUserPin), 0) == CKR_OK) {
        ok = SetSubject(s, kKeyLabel, subject_) && SetSubject(s, kSanKeyLabel, sanName_) &&
             SetSubject(s, kDsaKeyLabel, dsaName_);
        C_Logout(s, 0);
      }
      C_CloseAllSessions(slot, 0);
      C_Finalize(nullptr, 0);
    }
    CrystokiDisconnect();
    return ok;
  }

  // Both keys of the pair with the label.
  static bool SetSubject(CK_SESSION_HANDLE s, const char *label, const Bytes &subject) {
    CK_ATTRIBUTE find[] = {{CKA_LABEL, (void *)label, strlen(label)}};
    CK_OBJECT_HANDLE keys[4];
    CK_ULONG n = 0;
    C_FindObjectsInit(s, find, 1, 0);
    C_FindObjects(s, keys, 4, &n, 0);
    C_FindObjectsFinal(s, 0);
    CK_ATTRIBUTE set[] = {{CKA_SUBJECT, (void *)subject.data(), subject.size()}};
    bool ok = n == 2;
    for (CK_ULONG i = 0; i < n; ++i) ok = ok && C_SetAttributeValue(s, keys[i], set, 1, 0) == CKR_OK;
    return ok;
  }

  static constexpr const char *kLabel = "thkq";

  TempDir dir_;
  Bytes subject_, sanName_, dsaName_;
  bool ready_ = false;
  unsigned generation_ = 0;
};

// The token's slot as the configuration names it, read once with the
// library started and stopped again; -1 when it cannot be read.
inline int TokenSlotNumber() {
  static int slot = [] {
    if (CrystokiConnect() != 1) return -1;
    C_Initialize(nullptr, 0);
    CK_SLOT_ID id = Token::Get().Slot();
    C_Finalize(nullptr, 0);
    CrystokiDisconnect();
    return id <= 0x7FFFFFFF ? static_cast<int>(id) : -1;
  }();
  return slot;
}

// Private keys of the session with the subject, gathered in batches of 10.
inline std::vector<CK_OBJECT_HANDLE> FindKeysBySubject(CK_SESSION_HANDLE s, const Bytes &subject,
                                                       CK_RV *rv) {
  CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
  CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &cls, sizeof cls},
                         {CKA_SUBJECT, (void *)subject.data(), subject.size()}};
  std::vector<CK_OBJECT_HANDLE> keys;
  if ((*rv = C_FindObjectsInit(s, tmpl, 2, 0)) != CKR_OK) return keys;
  for (;;) {
    CK_OBJECT_HANDLE batch[10];
    CK_ULONG n = 0;
    if ((*rv = C_FindObjects(s, batch, 10, &n, 0)) != CKR_OK) break;
    keys.insert(keys.end(), batch, batch + n);
    if (n < 10) break;
  }
  CK_RV fin = C_FindObjectsFinal(s, 0);
  if (*rv == CKR_OK) *rv = fin;
  return keys;
}

// CKM_RSA_PKCS signature of the bytes with the key.
inline Bytes SignPkcs1(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE key, const Bytes &data, CK_RV *rv) {
  CK_MECHANISM mech = {CKM_RSA_PKCS, nullptr, 0};
  if ((*rv = C_SignInit(s, &mech, key, 0)) != CKR_OK) return {};
  Bytes sig(512);
  CK_ULONG len = sig.size();
  *rv = C_Sign(s, const_cast<CK_BYTE_PTR>(data.data()), data.size(), sig.data(), &len, 0);
  sig.resize(*rv == CKR_OK ? len : 0);
  return sig;
}

inline ITEM PinItem(const char *pin) {
  return ITEM{reinterpret_cast<unsigned char *>(const_cast<char *>(pin)),
              static_cast<unsigned int>(strlen(pin))};
}

// A test on one session of the token, logged in as the user.
class LoggedInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(token_.ready());
    token_.UseStub();
    ASSERT_EQ(LunaInitialize(), CKR_OK);
    ASSERT_EQ(LunaDefaultCSUInitAlloc(&h_, token_.Slot(), nullptr, nullptr, 0, 1), CKR_OK);
    ITEM pin = PinItem(kUserPin);
    ASSERT_EQ(LunaLogin(CKU_USER, &pin, h_), CKR_OK);
  }
  void TearDown() override {
    if (h_) LunaLogout(h_);
    LunaCloseASessionFree(&h_);
    LunaFinalize();
  }
  CK_SESSION_HANDLE session() { return LunaRecord(h_)->session; }

  Token &token_ = Token::Get();
  unsigned char *h_ = nullptr;
};

}  // namespace thkq::test
