// TH_KEYOBJ over the trusted-platform service stand-in, called as a Windows
// caller calls it (the driver's keyobj command). Modulus, exponent and
// signatures are checked on Linux with the OpenSSL command line; every run
// ends with no stand-in object alive.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "tests/windows/wine.h"

namespace thkq::test {
namespace {

// HRESULTs of the service stand-in and of the objects.
const std::string kOk = "hr=0x00000000";
// These are compared as text with the start of an output line, so each needs all eight digits,
// with letters in capitals.
const std::string kAuthFail = "hr=0x80280001";
const std::string kKeyNotRegistered = "hr=0x80043009";
const std::string kWrongParent = "hr=0x8004300A";
const std::string kKeyRegistered = "hr=0x80043008";
const std::string kInvalidArg = "hr=0x80070057";
const std::string kNotImpl = "hr=0x80004001";
const std::string kPointer = "hr=0x80004003";
const std::string kBadAlgId = "hr=0x80090008";
const std::string kBadSignature = "hr=0x80090006";
const std::string kClassNotRegistered = "hr=0x80040154";

// The output of one driver run: "op NAME hr=... fields" lines.
class Outcome {
 public:
  explicit Outcome(std::vector<std::string> lines) : lines_(std::move(lines)) {}
  // What follows "op name " on the first such line.
  std::string operator()(const std::string &op, const std::string &name) const {
    // The space at the end keeps the name "k" from matching a longer name that starts with k. Only
    // the first match is returned, so operations of one kind in a run need different names if each
    // is to be checked.
    std::string prefix = op + " " + name + " ";
    for (const std::string &line : lines_) {
      if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
    }
    // A missing line gives a text that equals no expected outcome, so the failed check shows which
    // line was absent.
    return "(no " + prefix + "line)";
  }
  // The outcome only ("hr=0x...").
  std::string Hr(const std::string &op, const std::string &name) const { return (*this)(op, name).substr(0, 13); }
  // A field of the line ("modulus=..." gives the text after "=").
  std::string Field(const std::string &op, const std::string &name, const std::string &field) const {
    // Fields are separated by white space, so a value ends at the first space. An absent field, or
    // an absent line, gives an empty string.
    std::istringstream words((*this)(op, name));
    for (std::string word; words >> word;) {
      if (word.rfind(field + "=", 0) == 0) return word.substr(field.size() + 1);
    }
    return {};
  }
  const std::vector<std::string> &lines() const { return lines_; }

 private:
  std::vector<std::string> lines_;
};

class KeyObjects : public WineTest {
 protected:
  // The assertion leaves SetUp before the flag is set, so after a failed registration the next
  // test tries again.
  void SetUp() override {
    WineTest::SetUp();
    if (IsSkipped() || HasFailure()) return;
    if (!registered_) {
      ASSERT_EQ(wine().Regsvr32("tpmservice.dll"), 0);
    }
    registered_ = true;
  }

  // A driver run with the stand-in's hooks; it must end with no object alive.
  Outcome Ops(const std::vector<std::string> &ops) {
    std::vector<std::string> args{"keyobj", "--service", WinePrefix::WinPath(wine().Program("tpmservice.dll"))};
    args.insert(args.end(), ops.begin(), ops.end());
    Outcome run(wine().Driver(args));
    // back() needs at least one line, so a run without output is compared as an empty string and
    // fails here too. The check does not stop the test: the outcome is returned either way.
    EXPECT_EQ(run.lines().empty() ? std::string() : run.lines().back(), "end live 0")
        << ::testing::PrintToString(run.lines());
    return run;
  }

  // Public key from a modulus and exponent (hex), through `openssl asn1parse
  // -genconf` and `openssl rsa`, as PEM in the scratch folder.
  std::string PublicKeyPem(const std::string &modulus, const std::string &exponent, const std::string &name) {
    std::string conf = wine().Scratch(name + ".cnf"), der = wine().Scratch(name + ".der"),
                pem = wine().Scratch(name + ".pem");
    // The config describes a SEQUENCE of two INTEGERs, which is the PKCS#1 public key form.
    // asn1parse turns it into DER, and the rsa command turns that into the PEM public key pkeyutl
    // reads. The name keeps the three scratch files of one key apart from those of another.
    WriteFile(conf, "asn1=SEQUENCE:key\n[key]\nn=INTEGER:0x" + modulus + "\ne=INTEGER:0x" + exponent + "\n");
    Openssl({"asn1parse", "-genconf", conf, "-out", der, "-noout"});
    Openssl({"rsa", "-RSAPublicKey_in", "-inform", "DER", "-in", der, "-pubout", "-out", pem});
    return pem;
  }

  // Static, because GoogleTest makes a new fixture object for each test.
  static inline bool registered_ = false;
};

// Each test registers keys under GUIDs of its own.
std::string Guid(int test, int n) {
  // The braced GUID takes 38 characters and the final null. The test number fills the first group
  // and n the last, both in hex: Guid(4, 99) is {7E570004-0000-4000-8000-000000000063}.
  char text[40];
  std::snprintf(text, sizeof text, "{7E57%04X-0000-4000-8000-%012X}", test, n);
  return text;
}

// The first run registers a storage key and a legacy key below it and binds data. The second has
// only the GUIDs and secrets to find the keys by, and must unbind that data.
TEST_F(KeyObjects, RegisteredKeysLoadAgainInASecondProcess) {
  const std::string storage = Guid(1, 1), legacy = Guid(1, 2);
  const std::string data = "48656c6c6f2c20626f756e642064617461";  // "Hello, bound data"
  // urk takes the context, the key's GUID and its secret. ulk takes the context, size, caller
  // value, GUID and secret, then the parent's GUID and secret. The caller value 7 is read back
  // below.
  Outcome first = Ops({"context", "c",    "urk",  "s",    "c",          storage, "storage-secret", "ulk",  "k",
                       "c",       "2048", "7",    legacy, "key-secret", storage, "storage-secret", "info", "s",
                       "info",    "k",    "data", "d",    "c",          "k",     "encrypt",        "d",    data});
  // Everything below needs both keys, so a failure here stops the test.
  ASSERT_EQ(first.Hr("urk", "s"), kOk) << first("urk", "s");
  ASSERT_EQ(first.Hr("ulk", "k"), kOk) << first("ulk", "k");
  EXPECT_EQ(first.Field("info", "s", "bits"), "2048");
  // The length is in bytes: 2048 / 8 = 256.
  EXPECT_EQ(first.Field("info", "s", "length"), "256");
  EXPECT_EQ(first.Field("info", "s", "caller"), "0");
  EXPECT_EQ(first.Field("info", "k", "caller"), "7");
  EXPECT_EQ(first.Field("info", "k", "bits"), "2048");
  std::string modulus = first.Field("info", "k", "modulus");
  std::string exponent = first.Field("info", "k", "exponent");
  // The field is a status of ten characters, a colon and the hex value. Asserting the first eleven
  // also makes sure substr(11) has a string long enough to cut.
  ASSERT_EQ(exponent.substr(0, 11), "0x00000000:");
  exponent = exponent.substr(11);

  // The modulus and exponent the key object reports are the service key's
  // (its public-key blob, read by OpenSSL).
  std::string blob = first.Field("info", "k", "pubkey");
  // The blob has the same status prefix, removed before the hex is decoded.
  ASSERT_EQ(blob.substr(0, 11), "0x00000000:");
  std::string blob_file = wine().Scratch("pubkey.der");
  WriteBytes(blob_file, FromHex(blob.substr(11)));
  std::string text = Openssl({"rsa", "-RSAPublicKey_in", "-inform", "DER", "-in", blob_file, "-noout", "-modulus"});
  // Going through bytes gives the modulus a single letter case, so only its value is compared.
  EXPECT_EQ(text, "Modulus=" + ToHex(FromHex(modulus)) + "\n");
  EXPECT_EQ(exponent, "010001");

  // Bound here, unbound there; also what OpenSSL binds with the public key.
  ASSERT_EQ(first.Hr("encrypt", "d"), kOk) << first("encrypt", "d");
  std::string bound = first.Field("encrypt", "d", "out");
  std::string pem = PublicKeyPem(modulus, exponent, "legacy");
  std::string plain = wine().Scratch("plain.bin"), sealed = wine().Scratch("sealed.bin");
  WriteBytes(plain, FromHex(data));
  // Encrypts outside the service with PKCS#1 v1.5 padding, so that unbinding is also tested on
  // data the key object did not produce.
  Openssl({"pkeyutl", "-encrypt", "-pubin", "-inkey", pem, "-pkeyopt", "rsa_padding_mode:pkcs1", "-in", plain, "-out",
           sealed});
  std::string damaged = bound;
  // Changes one hex digit, the upper half of the sixth byte. The new digit always differs from the
  // old one, and the length stays the same.
  damaged[10] = damaged[10] == '0' ? '1' : '0';
  // Loads the key once and decrypts three inputs under three names: d bound by the first run, e
  // sealed by OpenSSL, f the damaged copy.
  Outcome second = Ops({"context",
                        "c",
                        "loaduk",
                        "k",
                        "c",
                        legacy,
                        "key-secret",
                        storage,
                        "storage-secret",
                        "info",
                        "k",
                        "data",
                        "d",
                        "c",
                        "k",
                        "decrypt",
                        "d",
                        bound,
                        "data",
                        "e",
                        "c",
                        "k",
                        "decrypt",
                        "e",
                        ToHex(ReadBytes(sealed)),
                        "data",
                        "f",
                        "c",
                        "k",
                        "decrypt",
                        "f",
                        damaged});
  ASSERT_EQ(second.Hr("loaduk", "k"), kOk) << second("loaduk", "k");
  EXPECT_EQ(second.Field("info", "k", "modulus"), modulus);
  // The 7 given at creation is not kept with the registered key: a loaded key object reports 0.
  EXPECT_EQ(second.Field("info", "k", "caller"), "0");
  // The whole rest of the line is compared, so the outcome and the data must both match.
  EXPECT_EQ(second("decrypt", "d"), kOk + " out=" + data);
  EXPECT_EQ(second("decrypt", "e"), kOk + " out=" + data);
  // A damaged blob: the service's failure and no data.
  EXPECT_EQ(second("decrypt", "f"), "hr=0x80090005 out=null");  // NTE_BAD_DATA
}

// The first run signs and OpenSSL checks the signature. The second run loads the key again and
// verifies the same signature against the right hash and a changed one.
TEST_F(KeyObjects, SignaturesVerifyWithOpensslAndAChangedHashIsRefused) {
  const std::string storage = Guid(2, 1), legacy = Guid(2, 2);
  std::string message = wine().Scratch("message.txt");
  WriteFile(message, "signed by a key the service holds");
  // With -r the digest comes first on the line, and SHA-1 in hex is 40 characters long.
  std::string hash = Openssl({"dgst", "-sha1", "-r", message}).substr(0, 40);  // lowercase hex
  Bytes digest = FromHex(hash);
  Outcome first =
      Ops({"context", "c",      "urk",     "s",        "c",     storage,    "s-secret", "ulk",  "k",    "c",
           "1024",    "0",      legacy,    "k-secret", storage, "s-secret", "info",     "k",    "hash", "h",
           "c",       "0x8004", "sethash", "h",        hash,    "gethash",  "h",        "sign", "h",    "k"});
  ASSERT_EQ(first.Hr("sign", "h"), kOk) << first("sign", "h");
  EXPECT_EQ(first("gethash", "h"), kOk + " value=" + hash);
  EXPECT_EQ(first.Field("info", "k", "bits"), "1024");
  std::string signature = first.Field("sign", "h", "signature");
  std::string modulus = first.Field("info", "k", "modulus"), exponent = first.Field("info", "k", "exponent").substr(11);

  std::string pem = PublicKeyPem(modulus, exponent, "signer");
  std::string digest_file = wine().Scratch("digest.bin"), signature_file = wine().Scratch("signature.bin");
  // pkeyutl expects the 20 raw digest bytes here, not the message or the hex text. With
  // digest:sha1 it treats them as a finished SHA-1 hash.
  WriteBytes(digest_file, digest);
  WriteBytes(signature_file, FromHex(signature));
  EXPECT_EQ(Openssl({"pkeyutl", "-verify", "-pubin", "-inkey", pem, "-pkeyopt", "digest:sha1", "-in", digest_file,
                     "-sigfile", signature_file}),
            "Signature Verified Successfully\n");

  std::string changed = hash;
  // Swaps the first digit for f, or for e if it was f already, so the hash always differs and
  // keeps its length.
  changed[0] = changed[0] == 'f' ? 'e' : 'f';
  // h holds the right hash and g the changed one, both verified with k. The last two operations
  // load the key as w with a wrong secret and sign h with it.
  Outcome second = Ops(
      {"context", "c",      "loaduk",  "k",     "c",        legacy,   "k-secret", storage, "s-secret", "hash",   "h",
       "c",       "0x8004", "sethash", "h",     hash,       "verify", "h",        "k",     signature,  "hash",   "g",
       "c",       "0x8004", "sethash", "g",     changed,    "verify", "g",        "k",     signature,  "loaduk", "w",
       "c",       legacy,   "wrong",   storage, "s-secret", "sign",   "h",        "w"});
  EXPECT_EQ(second("verify", "h"), kOk);
  EXPECT_EQ(second.Hr("verify", "g"), kBadSignature);
  // The key object loads with a wrong secret; the service refuses to sign.
  EXPECT_EQ(second.Hr("loaduk", "w"), kOk);
  // This run has a single sign operation, the one using w, so looking it up by the hash name h is
  // enough.
  EXPECT_EQ(second.Hr("sign", "h"), kAuthFail);
}

// Sizes 512 and 1024 are accepted and 4096 is refused. Each key carries its own caller value, so
// the refused one can be recognized by its 3.
TEST_F(KeyObjects, LegacyKeySizes) {
  const std::string storage = Guid(3, 1);
  Outcome run = Ops({"context",  "c",        "urk",      "s",     "c",     storage, "-",    "ulk", "a",    "c",
                     "512",      "1",        Guid(3, 2), "-",     storage, "-",     "ulk",  "b",   "c",    "1024",
                     "2",        Guid(3, 3), "-",        storage, "-",     "ulk",   "x",    "c",   "4096", "3",
                     Guid(3, 4), "-",        storage,    "-",     "info",  "a",     "info", "b",   "info", "x"});
  EXPECT_EQ(run.Field("info", "a", "bits"), "512");
  EXPECT_EQ(run.Field("info", "a", "length"), "64");
  EXPECT_EQ(run.Field("info", "b", "length"), "128");
  // The refused key still has an object that can be asked: it keeps the caller value, but has
  // length 0 and no modulus.
  EXPECT_EQ(run.Hr("ulk", "x"), kInvalidArg);
  EXPECT_EQ(run.Field("info", "x", "length"), "0");
  EXPECT_EQ(run.Field("info", "x", "caller"), "3");
  EXPECT_EQ(run.Field("info", "x", "modulus"), "null");
}

// The failures of the factories: each returns its object with the failure
// in *result, and the object goes without leaving a service object behind.
TEST_F(KeyObjects, FactoryFailures) {
  const std::string p1 = Guid(4, 1), p2 = Guid(4, 2), key = Guid(4, 3);
  // Prepares two storage keys and one legacy key registered under p1, so that p2 is a real key but
  // the wrong parent.
  Outcome made = Ops({"context",   "c",   "urk", "p1", "c",   p1,  "p1-secret", "urk",      "p2", "c",        p2,
                      "p2-secret", "ulk", "k",   "c",  "512", "0", key,         "k-secret", p1,   "p1-secret"});
  ASSERT_EQ(made.Hr("ulk", "k"), kOk) << made("ulk", "k");
  // Each loaduk case changes one thing in an otherwise right call: a GUID that was never
  // registered (99 for the key, 98 for the parent), the other parent, or a wrong parent secret.
  // The names of the operations say which case is meant.
  Outcome run = Ops({"context",
                     "c",
                     "loaduk",
                     "unknown-key",
                     "c",
                     Guid(4, 99),
                     "k-secret",
                     p1,
                     "p1-secret",
                     "loaduk",
                     "unknown-parent",
                     "c",
                     key,
                     "k-secret",
                     Guid(4, 98),
                     "p1-secret",
                     "loaduk",
                     "wrong-parent",
                     "c",
                     key,
                     "k-secret",
                     p2,
                     "p2-secret",
                     "loaduk",
                     "wrong-parent-secret",
                     "c",
                     key,
                     "k-secret",
                     p1,
                     "wrong",
                     "ulk",
                     "wrong-secret",
                     "c",
                     "1024",
                     "0",
                     Guid(4, 4),
                     "k-secret",
                     p1,
                     "wrong",
                     "urk",
                     "taken-guid",
                     "c",
                     p1,
                     "p1-secret",
                     "import",
                     "imported",
                     "info",
                     "imported",
                     "hash",
                     "md5",
                     "c",
                     "0x8003",
                     "destroy",
                     "md5",
                     "loaduk",
                     "good",
                     "c",
                     key,
                     "k-secret",
                     p1,
                     "p1-secret"});
  EXPECT_EQ(run.Hr("loaduk", "unknown-key"), kKeyNotRegistered);
  EXPECT_EQ(run.Hr("loaduk", "unknown-parent"), kKeyNotRegistered);
  EXPECT_EQ(run.Hr("loaduk", "wrong-parent"), kWrongParent);
  EXPECT_EQ(run.Hr("loaduk", "wrong-parent-secret"), kAuthFail);
  EXPECT_EQ(run.Hr("ulk", "wrong-secret"), kAuthFail);
  // p1 was registered by the run above, so asking for its GUID again must fail even though the
  // secret is the same.
  EXPECT_EQ(run.Hr("urk", "taken-guid"), kKeyRegistered);
  EXPECT_EQ(run.Hr("import", "imported"), kNotImpl);
  EXPECT_EQ(run.Field("info", "imported", "length"), "0");
  EXPECT_EQ(run.Field("info", "imported", "caller"), "0");
  EXPECT_EQ(run.Hr("hash", "md5"), kBadAlgId);
  EXPECT_EQ(run("destroy", "md5"), "done");
  // The same key with the right arguments, loaded last, shows that the failures before it came
  // from what was changed and did not harm the registered key.
  EXPECT_EQ(run.Hr("loaduk", "good"), kOk);
}

// Takes the service out of the registry, so that creating the context finds no class.
TEST_F(KeyObjects, NoServiceNoContext) {
  ASSERT_EQ(wine().Regsvr32("tpmservice.dll", true), 0);
  // Makes the next SetUp register the service again, so the other tests do not depend on the order
  // they run in.
  registered_ = false;
  // Calls the driver directly because Ops passes the service DLL and insists on a closing "end
  // live 0" line, while this run is expected to print exactly two lines.
  std::vector<std::string> lines = wine().Driver({"keyobj", "context", "c", "destroy", "c"});
  EXPECT_EQ(lines, (std::vector<std::string>{"context c " + kClassNotRegistered, "destroy c done"}));
}

// The error mapping: a failing service call gives its HRESULT, its COM error
// information released; a missing interface gives E_POINTER; any success
// code gives S_OK.
TEST_F(KeyObjects, ErrorMapping) {
  // ops is the run; op and name pick the line of it that must show the expected outcome.
  struct Row {
    std::vector<std::string> ops;
    std::string op, name, expected;
  };
  const std::string storage = Guid(5, 1);
  // An inject stands before the operation it is meant to hit, after any setup that must succeed.
  // The codes differ from row to row, so a result shows which call it came from. The row with
  // 0x00000002 is a success code and must come out as S_OK. Guid(5, 3) is never registered, yet
  // the injected code is expected, not kKeyNotRegistered.
  const Row kRows[] = {
      {{"inject", "Connect", "0x80041001", "context", "c"}, "context", "c", "hr=0x80041001"},
      {{"inject", "CreateObject", "0x80041002", "context", "c"}, "context", "c", "hr=0x80041002"},
      {{"inject", "GetPolicyObject", "0x80041003", "context", "c"}, "context", "c", "hr=0x80041003"},
      {{"inject", "SetSecret", "0x80041004", "context", "c"}, "context", "c", "hr=0x80041004"},
      {{"hide", "ITpmContext", "context", "c"}, "context", "c", kPointer},
      {{"context", "c", "inject", "GetAttribData", "0x00000002", "urk", "s", "c", storage, "-"}, "urk", "s", kOk},
      {{"context", "c", "inject", "RegisterKey", "0x80041005", "urk", "s", "c", Guid(5, 2), "-"},
       "urk",
       "s",
       "hr=0x80041005"},
      {{"context", "c", "hash", "h", "c", "0x8004", "inject", "SetHashValue", "0x80041006", "sethash", "h", "00"},
       "sethash",
       "h",
       "hr=0x80041006"},
      {{"context", "c", "inject", "LoadKeyByUUID", "0x80041007", "loaduk", "k", "c", Guid(5, 3), "-", storage, "-"},
       "loaduk",
       "k",
       "hr=0x80041007"},
  };
  for (const Row &row : kRows) {
    // Adds the row's operations to each failure message, as all rows share the same checks.
    SCOPED_TRACE(::testing::PrintToString(row.ops));
    std::vector<std::string> ops = row.ops;
    // Asked last, once the operations of the row are done. 0x00000001 is S_FALSE, the answer of
    // GetErrorInfo when no error object is set.
    ops.push_back("errorinfo");
    Outcome run = Ops(ops);
    EXPECT_EQ(run.Hr(row.op, row.name), row.expected) << run(row.op, row.name);
    // No error information is left for the caller.
    EXPECT_NE(std::find(run.lines().begin(), run.lines().end(), "errorinfo 0x00000001"), run.lines().end());
  }
}

// same=yes says the second call gave the same context. The check in Ops covers the count: a
// reference left over would keep an object alive at the end of the run.
TEST_F(KeyObjects, GetContextTwiceKeepsOneReference) {
  Outcome run = Ops({"context", "c", "getcontext", "c"});
  EXPECT_EQ(run("getcontext", "c"), kOk + " same=yes");
}

}  // namespace
}  // namespace thkq::test
