// Chain info and trusted roots: adding, finding by name and serial,
// walking, copying; the refusal of a second key under a trusted name.
#include <gtest/gtest.h>

#include <openssl/objects.h>
#include <openssl/x509.h>

#include <algorithm>

#include "tests/trust/trusthelp.h"

namespace thkq::test {
namespace {

// Checks how a chain info keeps its trusted roots, through the T_ calls on a CHAIN_INFO. The
// wrapper here constructs and destroys one CHAIN_INFO per object and shortens adding and finding;
// SubjectOf supplies names and keys from fixture certificates, and OaepSpki a key that must be
// refused. Adding a new root gives a handle, which the tests then use to read the root or set its
// flags. Refused adds are followed by a count, to show that the list did not change.
struct ChainInfo {
  CHAIN_INFO ci{};
  ChainInfo() { T_ChainInfoConstructor(&ci); }
  ~ChainInfo() { T_ChainInfoDestroy(&ci); }
  // A member-wise copy would share rootList, and two destructors would then destroy the same list.
  ChainInfo(const ChainInfo &) = delete;
  ChainInfo &operator=(const ChainInfo &) = delete;
  int Add(ROOT_HANDLE *h, const Bytes &name, const Bytes &key, const Bytes &serial = {}) {
    // An empty serial is passed as null with length 0, which adds the root without a serial.
    return T_ChainInfoAddRoot(h, &ci, name.data(), static_cast<unsigned int>(name.size()),
                              key.data(), static_cast<unsigned int>(key.size()),
                              serial.empty() ? nullptr : serial.data(),
                              static_cast<unsigned int>(serial.size()));
  }
  int Find(RootEntry **entry, const Bytes &name, const Bytes *serial) {
    const ITEM n = Item(name);
    ITEM s{};
    if (serial) s = Item(*serial);
    return T_FindRootEntryByNameSerialNumber(nullptr, entry, &n, serial ? &s : nullptr,
                                             ci.rootList);
  }
};

// Subject DER and SubjectPublicKeyInfo DER of a fixture certificate.
struct Subject {
  Bytes name, key;
};

Subject SubjectOf(const std::string &cert) {
  X509 *x = LoadCert(FixturePath(cert + ".cert.der"));
  Subject s;
  if (!x) return s;
  s.name = NameDer(X509_get_subject_name(x));
  unsigned char *der = nullptr;
  // With der null, i2d allocates the buffer itself; on failure it returns a negative length, and
  // the guard below then yields an empty key.
  int len = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(x), &der);
  s.key.assign(der, der + (len > 0 ? len : 0));
  OPENSSL_free(der);
  X509_free(x);
  return s;
}

// The fixture RSA key as an RSAES-OAEP SubjectPublicKeyInfo, by libcrypto.
Bytes OaepSpki() {
  const Bytes spki = ReadBytes(FixturePath("spki.der"));
  const unsigned char *p = spki.data();
  X509_PUBKEY *in = d2i_X509_PUBKEY(nullptr, &p, static_cast<long>(spki.size()));
  const unsigned char *bits = nullptr;
  int bitsLen = 0;
  X509_PUBKEY_get0_param(nullptr, &bits, &bitsLen, nullptr, in);
  X509_PUBKEY *out = X509_PUBKEY_new();
  // X509_PUBKEY_set0_param takes ownership of the buffer it is given. bits still belongs to in, so
  // passing it directly would have both out and in free the same memory.
  auto *copy = static_cast<unsigned char *>(OPENSSL_memdup(bits, static_cast<size_t>(bitsLen)));
  X509_PUBKEY_set0_param(out, OBJ_nid2obj(NID_rsaesOaep), V_ASN1_NULL, nullptr, copy, bitsLen);
  unsigned char *der = nullptr;
  int len = i2d_X509_PUBKEY(out, &der);
  Bytes result(der, der + (len > 0 ? len : 0));
  OPENSSL_free(der);
  X509_PUBKEY_free(out);
  X509_PUBKEY_free(in);
  return result;
}

TEST(Roots, FreshChainInfo) {
  ChainInfo info;
  EXPECT_EQ(info.ci.maxChainCertCount, 8u);
  EXPECT_EQ(info.ci.skipReceiveCertsAndCRLs, 0u);
  // No roots means a null rootList, and a walk over it ends at once with TK_NOT_FOUND.
  EXPECT_EQ(info.ci.rootList, nullptr);
  EXPECT_EQ(info.ci.constraint, nullptr);
  EXPECT_EQ(T_GetRootTreeCount(&info.ci), 0u);
  RootEntry e{};
  ROOT_HANDLE h = nullptr;
  EXPECT_EQ(T_ChainInfoGetFirstRoot(&e, &h, &info.ci), TK_NOT_FOUND);
}

TEST(Roots, AddFindAndCompareByNameKeyAndSerial) {
  const Subject root = SubjectOf("root"), ca = SubjectOf("ca"), proot = SubjectOf("proot");
  const Bytes caSerial = FromHex("02");
  ChainInfo info;
  ROOT_HANDLE rootHandle = nullptr, caHandle = nullptr;
  // One root goes in without a serial and one with, because the lookups below differ between the
  // two.
  ASSERT_EQ(info.Add(&rootHandle, root.name, root.key), 0);
  ASSERT_EQ(info.Add(&caHandle, ca.name, ca.key, caSerial), 0);
  ASSERT_NE(rootHandle, nullptr);
  EXPECT_EQ(T_GetRootTreeCount(&info.ci), 2u);

  RootEntry got{};
  ASSERT_EQ(T_ChainInfoGetRoot(&got, rootHandle, &info.ci), 0);
  EXPECT_EQ(Bytes(got.name, got.name + got.nameLen), root.name);
  EXPECT_EQ(Bytes(got.publicKey, got.publicKey + got.publicKeyLen), root.key);
  EXPECT_EQ(got.serial, nullptr);
  EXPECT_EQ(got.skipSelfSigned, 0u);
  // Adding without a serial sets skipSerial and leaves the stored serial null.
  EXPECT_EQ(got.skipSerial, 1u);

  // The same name and key again: nothing changes, no handle.
  ROOT_HANDLE again = reinterpret_cast<ROOT_HANDLE>(&info);
  EXPECT_EQ(info.Add(&again, root.name, root.key), 0);
  // The variable started as an address that is no handle; a null start could not tell untouched
  // from cleared.
  EXPECT_EQ(again, reinterpret_cast<ROOT_HANDLE>(&info));
  // The same name with another key: a distinct error, the first root stays.
  EXPECT_EQ(info.Add(&again, root.name, proot.key), TK_ROOT_KEY_MISMATCH);
  EXPECT_EQ(info.Add(&again, ca.name, proot.key, caSerial), TK_ROOT_KEY_MISMATCH);
  EXPECT_EQ(T_GetRootTreeCount(&info.ci), 2u);
  RootEntry *held = nullptr;
  ASSERT_EQ(info.Find(&held, root.name, nullptr), 0);
  EXPECT_EQ(Bytes(held->publicKey, held->publicKey + held->publicKeyLen), root.key);

  // A root added with a serial is found by name and serial only.
  const struct {
    const char *what;
    const Bytes *name;
    const Bytes *serial;
    int rc;
    const Bytes *key;
  } cases[] = {
      {"root by name", &root.name, nullptr, 0, &root.key},
      {"root by name and a serial", &root.name, &caSerial, TK_NOT_FOUND, nullptr},
      {"CA by name alone", &ca.name, nullptr, TK_NOT_FOUND, nullptr},
      {"CA by name and serial", &ca.name, &caSerial, 0, &ca.key},
      {"unknown name", &proot.name, nullptr, TK_NOT_FOUND, nullptr},
  };
  for (const auto &c : cases) {
    RootEntry *entry = nullptr;
    EXPECT_EQ(info.Find(&entry, *c.name, c.serial), c.rc) << c.what;
    if (!c.rc) {
      EXPECT_EQ(Bytes(entry->publicKey, entry->publicKey + entry->publicKeyLen), *c.key);
    }
  }

  // The key: 46 blanks, then SHA-1 of the name and serial.
  TempDir dir;
  Bytes input = ca.name;
  input.insert(input.end(), caSerial.begin(), caSerial.end());
  WriteBytes(dir.file("in"), input);
  // With -r the digest comes first on the line: 40 hex digits, which are 20 bytes. The expected
  // key is thus 46 + 20 = 66 bytes.
  const std::string dgst = Openssl({"dgst", "-sha1", "-r", dir.file("in")});
  Bytes expected(ROOT_KEY_BLANKS, 0x20);
  const Bytes sha1 = FromHex(dgst.substr(0, 40));
  expected.insert(expected.end(), sha1.begin(), sha1.end());
  EXPECT_EQ(Bytes(caHandle, caHandle + ROOT_KEY_LEN), expected);
}

TEST(Roots, KeysThatCannotBeTrustAnchors) {
  const Subject root = SubjectOf("root");
  ChainInfo info;
  ROOT_HANDLE h = nullptr;
  EXPECT_EQ(info.Add(&h, root.name, OaepSpki()), TK_OAEP_KEY_SIGNING);
  // A well-formed DER SEQUENCE holding just the INTEGER 1: valid encoding, but not a
  // SubjectPublicKeyInfo.
  EXPECT_EQ(info.Add(&h, root.name, FromHex("3003020101")), TK_BAD_PUBLIC_KEY);
  EXPECT_EQ(T_GetRootTreeCount(&info.ci), 0u);
  for (const char *key : {"ec-p256.pub.der", "dsa1024.pub.der"}) {
    // A fresh list for each key, since both go in under the same name and the second would
    // otherwise give TK_ROOT_KEY_MISMATCH.
    ChainInfo other;
    EXPECT_EQ(other.Add(&h, root.name, ReadBytes(FixturePath(key))), 0) << key;
  }
}

TEST(Roots, WalkIndexFlagsAndCopy) {
  const std::vector<std::string> names = {"proot", "root", "ca", "pca"};
  ChainInfo info;
  std::vector<ROOT_HANDLE> handles;
  for (const auto &n : names) {
    const Subject s = SubjectOf(n);
    ROOT_HANDLE h = nullptr;
    ASSERT_EQ(info.Add(&h, s.name, s.key), 0) << n;
    // Kept parallel to names, so handles[1] below is the one for "root".
    handles.push_back(h);
  }
  // In key order, every root once.
  std::vector<Bytes> walked;
  RootEntry e{};
  ROOT_HANDLE h = nullptr;
  // h is the cursor: the next call starts from it and replaces it. Any nonzero code ends the loop,
  // so the size check below is what catches a walk cut short.
  for (int rc = T_ChainInfoGetFirstRoot(&e, &h, &info.ci); !rc;
       rc = T_ChainInfoGetNextRoot(&e, &h, &info.ci))
    walked.emplace_back(h, h + ROOT_KEY_LEN);
  ASSERT_EQ(walked.size(), names.size());
  // The keys start with the same blanks, so this is the order of their SHA-1 values, not the order
  // of adding.
  EXPECT_TRUE(std::is_sorted(walked.begin(), walked.end()));
  // By index in the order they were added.
  for (unsigned int i = 0; i < names.size(); i++) {
    unsigned char *name = nullptr, *key = nullptr;
    unsigned int nameLen = 0, keyLen = 0;
    ASSERT_EQ(T_ChainInfoGetRootUsingIndex(&info.ci, &name, &nameLen, &key, &keyLen, nullptr,
                                           nullptr, i),
              0);
    EXPECT_EQ(Bytes(name, name + nameLen), SubjectOf(names[i]).name) << i;
  }
  unsigned char *name = nullptr, *key = nullptr;
  unsigned int nameLen = 0, keyLen = 0;
  EXPECT_EQ(T_ChainInfoGetRootUsingIndex(&info.ci, &name, &nameLen, &key, &keyLen, nullptr,
                                         nullptr, 4),
            TK_INDEX_RANGE);

  // Both flags get the opposite of what a root added without a serial starts with, so reading them
  // back proves the change.
  ASSERT_EQ(T_ChainInfoSetSkipSelfSignedRoot(&info.ci, handles[1], 1), 0);
  ASSERT_EQ(T_ChainInfoSetSkipSerialNumber(&info.ci, handles[1], 0), 0);
  EXPECT_EQ(T_ChainInfoSetSkipSelfSignedRoot(&info.ci, nullptr, 1), TK_NOT_FOUND);
  ASSERT_EQ(T_ChainInfoGetRoot(&e, handles[1], &info.ci), 0);
  EXPECT_EQ(e.skipSelfSigned, 1u);
  EXPECT_EQ(e.skipSerial, 0u);

  // Copies are deep and keep the flags; a source without roots changes
  // nothing.
  ChainInfo copy, empty;
  ASSERT_EQ(T_ChainInfoCopyRoot(&copy.ci, &info.ci), 0);
  // Copying from an empty source second shows that it does not clear the roots already copied.
  ASSERT_EQ(T_ChainInfoCopyRoot(&copy.ci, &empty.ci), 0);
  // The source is destroyed before the copy is read, so the checks below cannot lean on shared
  // memory. The wrapper's destructor destroys info again at the end of the test, so
  // T_ChainInfoDestroy has to accept a chain info it already emptied.
  T_ChainInfoDestroy(&info.ci);
  EXPECT_EQ(T_GetRootTreeCount(&info.ci), 0u);
  EXPECT_EQ(T_GetRootTreeCount(&copy.ci), names.size());
  RootEntry *entry = nullptr;
  ASSERT_EQ(copy.Find(&entry, SubjectOf("root").name, nullptr), 0);
  EXPECT_EQ(entry->skipSelfSigned, 1u);
  EXPECT_EQ(Bytes(entry->publicKey, entry->publicKey + entry->publicKeyLen), SubjectOf("root").key);
}

}  // namespace
}  // namespace thkq::test
