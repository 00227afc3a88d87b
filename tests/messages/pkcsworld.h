// The signers and recipients of the PKCS#7 tests: the fixture hierarchy in a
// store (root and CA trusted), me sets holding a signer's key, you sets of
// recipients, DSA and ECDSA end entities minted under the fixture CA, and
// memory and file streams.
#pragma once

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/tmem.h"
#include "tests/support/testsupport.h"
#include "toolkit/messages/memioctx.h"
#include "toolkit/messages/pkcs7msg.h"
#include "toolkit/sets/meyouaccess.h"
#include "toolkit/store/dbase.h"
#include "toolkit/x509/cert.h"

namespace thkq::test {

// A certificate file of the fixtures or of the minted folder.
inline Bytes CertDer(const std::string &pemPath) { return PemToDer("x509", pemPath); }

// A part of a certificate encoded by libcrypto.
template <typename Encode>
Bytes PartOf(const Bytes &certDer, Encode encode) {
  // The parser advances the pointer it is given, so it works on a local copy.
  const unsigned char *p = certDer.data();
  X509 *x = d2i_X509(nullptr, &p, static_cast<long>(certDer.size()));
  unsigned char *der = nullptr;
  // With der null, the i2d encoders allocate the buffer themselves and return its length. A
  // certificate that does not parse gives length 0, and a failed encoding a negative one; both end
  // as an empty result, not as a test failure here.
  int len = x ? encode(x, &der) : 0;
  Bytes out(der, der + (len > 0 ? len : 0));
  OPENSSL_free(der);
  X509_free(x);
  return out;
}

// The whole SubjectPublicKeyInfo, algorithm identifier included. Store::AddKey files private keys
// under these bytes and TrustRoot names the root's key by them.
inline Bytes SpkiOf(const Bytes &certDer) {
  return PartOf(certDer, [](X509 *x, unsigned char **d) {
    // The get0-style accessor returns a pointer into the certificate, which PartOf frees after
    // encoding, so nothing is released here.
    return i2d_X509_PUBKEY(X509_get_X509_PUBKEY(x), d);
  });
}

inline Bytes SubjectOf(const Bytes &certDer) {
  return PartOf(certDer,
                [](X509 *x, unsigned char **d) { return i2d_X509_NAME(X509_get_subject_name(x), d); });
}

inline Bytes IssuerOf(const Bytes &certDer) {
  return PartOf(certDer,
                [](X509 *x, unsigned char **d) { return i2d_X509_NAME(X509_get_issuer_name(x), d); });
}

// The serial number's magnitude.
inline Bytes SerialOf(const Bytes &certDer) {
  const unsigned char *p = certDer.data();
  X509 *x = d2i_X509(nullptr, &p, static_cast<long>(certDer.size()));
  Bytes out;
  if (x) {
    BIGNUM *bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(x), nullptr);
    // Only the magnitude's octets are kept: serial 4001 gives 0F A1, and 128, which DER writes as
    // 00 80, gives 80. A zero serial has no octets and gives an empty result, the same as a
    // certificate that does not parse.
    out.resize(static_cast<std::size_t>(BN_num_bytes(bn)));
    BN_bn2bin(bn, out.data());
    BN_free(bn);
  }
  X509_free(x);
  return out;
}

// A private key file as PKCS #8 DER, by the OpenSSL command line.
inline Bytes Pkcs8Der(const std::string &keyPem) {
  TempDir dir;
  const std::string out = dir.file("key.der");
  Openssl({"pkcs8", "-topk8", "-nocrypt", "-in", keyPem, "-outform", "DER", "-out", out});
  return ReadBytes(out);
}

// DSA and ECDSA end entities issued by the fixture CA, minted once.
struct MintedSigners {
  // Holds the minted certificates, so the paths Cert() returns are for use while this object
  // lives.
  TempDir dir;
  MintedSigners() {
    const std::string ext = dir.file("ext.cnf");
    WriteFile(ext,
              "basicConstraints = CA:FALSE\n"
              "keyUsage = critical, digitalSignature\n");
    for (const char *key : {"dsa1024", "ec-p256"}) {
      const std::string name(key);
      const std::string csr = dir.file(name + ".csr");
      Openssl({"req", "-new", "-key", FixturePath(name + ".key.pem"), "-subj",
               "/C=US/O=Fixture Org/OU=Users/CN=Signer " + name, "-out", csr});
      // Both certificates have the same issuer, and PKCS#7 names a signer by issuer and serial
      // number, so the two serials must differ.
      Openssl({"x509", "-req", "-in", csr, "-CA", FixturePath("ca.cert.pem"), "-CAkey",
               FixturePath("ca.key.pem"), "-set_serial", name == "dsa1024" ? "4001" : "4002",
               "-days", "3650", "-sha256", "-extfile", ext, "-out", Cert(name)});
    }
  }
  std::string Cert(const std::string &name) const { return dir.file(name + ".cert.pem"); }
};

// A certificate and key database for one test, opened by the constructor and closed by the
// destructor. It cannot be copied, because two copies would close the same handle.
struct Store {
  DbaseContext ctx{};
  Store() {
    InitDbaseContext(&ctx);
    EXPECT_EQ(DefaultDbaseInit(&ctx.handle, nullptr), 0);
    for (const char *n : {"root", "ca"}) AddCert(CertDer(FixturePath(std::string(n) + ".cert.pem")),
                                                  DBASE_FROM_STORE);
  }
  ~Store() { DefaultDbaseFinal(&ctx.handle); }
  Store(const Store &) = delete;
  Store &operator=(const Store &) = delete;
  // The fatal assertion leaves only this function; the calling test runs on. The ITEM borrows the
  // caller's bytes without copying them.
  void AddCert(const Bytes &der, UINT4 flags = 0) {
    CertObject c = nullptr;
    ASSERT_EQ(CreateCertObject(&c), 0);
    ITEM i = {const_cast<unsigned char *>(der.data()), static_cast<unsigned int>(der.size())};
    EXPECT_EQ(SetCertBER(c, &i, nullptr), 0);
    EXPECT_EQ(InsertCertEtc(c, flags, &ctx, nullptr), 0);
    DestroyCertObject(&c);
  }
  // The key is filed under the public key taken from the certificate, so the two arguments must
  // belong to the same pair.
  void AddKey(const Bytes &certDer, const std::string &keyPem) {
    const Bytes spki = SpkiOf(certDer);
    const Bytes key = Pkcs8Der(keyPem);
    EXPECT_EQ(InsertPrivateKeyIM(spki.data(), static_cast<unsigned int>(spki.size()), key.data(),
                                 static_cast<unsigned int>(key.size()), ctx.handle),
              0);
  }
};

// The root is registered by its subject name and public key, not as a certificate. The flag must
// match the kind of set passed, since it alone picks the me or the you call.
inline void TrustRoot(MemoryObject set, bool me) {
  const Bytes root = CertDer(FixturePath("root.cert.pem"));
  const Bytes name = SubjectOf(root), spki = SpkiOf(root);
  const auto nl = static_cast<unsigned int>(name.size());
  const auto kl = static_cast<unsigned int>(spki.size());
  EXPECT_EQ(me ? AddMeRoot(nullptr, set, name.data(), nl, spki.data(), kl)
               : AddYouRoot(nullptr, set, name.data(), nl, spki.data(), kl),
            0);
}

struct YouSet {
  YouSetObject h = nullptr;
  YouSet() {
    EXPECT_EQ(CreateNewYouSet(&h), 0);
    TrustRoot(h, false);
  }
  ~YouSet() { DestroyYouSet(&h); }
  YouSet(const YouSet &) = delete;
  YouSet &operator=(const YouSet &) = delete;
  // Returns the new member's index. The checks are EXPECT because the fatal ASSERT forms work only
  // in functions returning void; after a failed add the index may still be 0, so the recorded
  // failure is what tells.
  unsigned int Add(const Bytes &certDer, Store *store) {
    CertObject c = nullptr;
    EXPECT_EQ(CreateCertObject(&c), 0);
    ITEM i = {const_cast<unsigned char *>(certDer.data()),
              static_cast<unsigned int>(certDer.size())};
    EXPECT_EQ(SetCertBER(c, &i, nullptr), 0);
    unsigned int index = 0;
    EXPECT_EQ(AddYouByCertObject(&index, h, c, 0, &store->ctx, nullptr, nullptr), 0);
    DestroyCertObject(&c);
    return index;
  }
};

struct MeSet {
  MeSetObject h = nullptr;
  MeSet() {
    EXPECT_EQ(CreateNewMeSet(&h), 0);
    TrustRoot(h, true);
  }
  ~MeSet() { DestroyMeSet(&h); }
  MeSet(const MeSet &) = delete;
  MeSet &operator=(const MeSet &) = delete;
  // The signer: its certificate with the key from the store.
  unsigned int Add(const Bytes &certDer, const std::string &keyPem, Store *store) {
    // The key goes into the store first, because the add below is given only the certificate and
    // the store to find it with.
    store->AddKey(certDer, keyPem);
    CertObject c = nullptr;
    EXPECT_EQ(CreateCertObject(&c), 0);
    ITEM i = {const_cast<unsigned char *>(certDer.data()),
              static_cast<unsigned int>(certDer.size())};
    EXPECT_EQ(SetCertBER(c, &i, nullptr), 0);
    unsigned int index = 0;
    EXPECT_EQ(AddMeByCertObject(&index, h, c, 0, nullptr, 0, &store->ctx, nullptr, nullptr), 0);
    DestroyCertObject(&c);
    return index;
  }
};

// A random object seeded with fixed bytes 3, 10, 17 and so on, modulo 256, so each instance starts
// from the same seed.
struct Random {
  RandomObject h = nullptr;
  Random() {
    EXPECT_EQ(CreateRandomObject(&h), 0);
    unsigned char seed[RANDOM_SEED_BYTES] = {};
    for (unsigned i = 0; i < sizeof seed; ++i) seed[i] = static_cast<unsigned char>(i * 7 + 3);
    EXPECT_EQ(UpdateRandomObject(h, seed, sizeof seed, nullptr), 0);
  }
  ~Random() { DestroyRandomObject(&h); }
  Random(const Random &) = delete;
  Random &operator=(const Random &) = delete;
};

// A memory stream over a copy of the bytes (or empty, to be written to).
struct MemStream {
  IO_CTX io{};
  // The bytes are copied into a T_malloc block handed to the stream, so a temporary may be passed.
  // Empty data leaves the item null with length 0.
  explicit MemStream(const Bytes &data = {}) {
    ITEM initial = {nullptr, 0};
    if (!data.empty()) {
      initial.data = static_cast<unsigned char *>(T_malloc(static_cast<unsigned int>(data.size())));
      std::copy(data.begin(), data.end(), initial.data);
      initial.len = static_cast<unsigned int>(data.size());
    }
    EXPECT_EQ(CreateMemIOContext(&io, &initial), 0);
  }
  ~MemStream() { DestroyMemIOContext(&io, 1); }
  MemStream(const MemStream &) = delete;
  MemStream &operator=(const MemStream &) = delete;
  // A snapshot of the whole buffer from its start up to its length, whatever has been read so far.
  Bytes Data() const {
    auto *b = static_cast<MEM_IO_BUFFER *>(io.handle);
    return Bytes(b->data, b->data + b->length);
  }
};

// A file stream (binary) over a path opened for reading or writing.
struct FileStream {
  IO_CTX io{};
  FILE *f = nullptr;
  FileStream(const std::string &path, const char *mode) : f(std::fopen(path.c_str(), mode)) {
    EXPECT_NE(f, nullptr);
    InitSimpleIOContext(&io, 1);
    // Set after the initialisation so that the call cannot overwrite it.
    io.handle = f;
  }
  ~FileStream() {
    // A failed open leaves f null, which fclose does not accept. Closing also flushes, so a
    // written file should be read back only after this object is gone.
    if (f) std::fclose(f);
  }
  FileStream(const FileStream &) = delete;
  FileStream &operator=(const FileStream &) = delete;
};

// Repeatable test bytes: the same seed gives the same sequence, and a shorter result is a prefix
// of a longer one.
inline Bytes Pseudo(std::size_t n, unsigned seed) {
  Bytes b(n);
  unsigned x = seed * 2654435761u + 1;
  for (auto &c : b) {
    x = x * 1103515245u + 12345u;
    // Bits 16 to 23 are taken because the low bits of a generator modulo 2^32 repeat quickly. With
    // seed 0, x starts at 1, becomes 0x41C67EA6 and gives the byte C6.
    c = static_cast<std::uint8_t>(x >> 16);
  }
  return b;
}

}  // namespace thkq::test
