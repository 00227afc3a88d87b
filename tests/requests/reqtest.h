// Helpers of the request tests: owning wrappers for toolkit objects, names
// and keys made by libcrypto, DER pieces for hand-made edge cases, and the
// OpenSSL command line.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "common/tmem.h"
#include "tests/support/testsupport.h"
#include "tests/toolkit/certhelp.h"
#include "toolkit/algorithms/randobj.h"
#include "toolkit/messages/memioctx.h"
#include "toolkit/names/attrs.h"
#include "toolkit/names/name.h"
#include "toolkit/x509/cert.h"

namespace reqtest {

using thkq::test::Bytes;
using thkq::test::FixturePath;
using thkq::test::ToHex;

// The ITEM only points into b, so b must outlive it and must not be resized meanwhile. The
// const_cast is there because ITEM has no const form, not to permit writing.
inline ITEM Item(const Bytes &b) {
  return ITEM{const_cast<unsigned char *>(b.data()), static_cast<unsigned int>(b.size())};
}
inline Bytes ItemBytes(const ITEM &i) { return i.data ? Bytes(i.data, i.data + i.len) : Bytes{}; }
// Takes a block the toolkit allocated.
inline Bytes Take(ITEM *i) {
  // The copy has to come before the free. Clearing the ITEM afterwards lets the caller use it
  // again for the next output.
  Bytes b = ItemBytes(*i);
  T_free(i->data);
  *i = ITEM{nullptr, 0};
  return b;
}
inline Bytes Fixture(const std::string &name) { return thkq::test::ReadBytes(FixturePath(name)); }

// ---- DER pieces (test-side only: for building inputs) -------------------------
inline Bytes Tlv(unsigned char tag, const Bytes &contents) {
  Bytes out{tag};
  size_t n = contents.size();
  // Lengths up to 127 fit in one byte. Longer ones get a count byte and then the length in
  // big-endian order: 300 becomes 82 01 2C.
  if (n < 0x80) {
    out.push_back(static_cast<unsigned char>(n));
  } else {
    Bytes len;
    for (; n; n >>= 8) len.insert(len.begin(), static_cast<unsigned char>(n & 0xFF));
    out.push_back(static_cast<unsigned char>(0x80 | len.size()));
    out.insert(out.end(), len.begin(), len.end());
  }
  out.insert(out.end(), contents.begin(), contents.end());
  return out;
}
inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// The elements inside a DER element (definite lengths), whole.
inline std::vector<Bytes> Children(const Bytes &element) {
  std::vector<Bytes> out;
  // Reads one header at the given offset and reports header and contents lengths. It fails on
  // anything that would run past the end. Tags are taken to be one byte long.
  auto header = [](const Bytes &b, size_t at, size_t *hl, size_t *cl) {
    if (at + 2 > b.size()) return false;
    size_t len = b[at + 1], h = 2;
    if (len & 0x80) {
      size_t k = len & 0x7F;
      // k == 0 is the indefinite form, which is not handled. More than four length bytes are
      // refused as well.
      if (k == 0 || k > 4 || at + 2 + k > b.size()) return false;
      len = 0;
      for (size_t i = 0; i < k; i++) len = len << 8 | b[at + 2 + i];
      h += k;
    }
    if (at + h + len > b.size()) return false;
    *hl = h;
    *cl = len;
    return true;
  };
  size_t hl = 0, cl = 0;
  if (!header(element, 0, &hl, &cl)) return out;
  // A child that does not parse ends the walk, and the children found before it are still
  // returned. Tests therefore assert the count before indexing.
  for (size_t at = hl; at < hl + cl;) {
    size_t h = 0, c = 0;
    if (!header(element, at, &h, &c)) break;
    out.emplace_back(element.begin() + at, element.begin() + at + h + c);
    at += h + c;
  }
  return out;
}
// The contents octets of one DER element (definite length).
inline Bytes Value(const Bytes &element) {
  if (element.size() < 2) return {};
  size_t h = 2, len = element[1];
  if (len & 0x80) {
    size_t k = len & 0x7F;
    len = 0;
    // Stops at the end of the element when the length bytes are cut short. An element shorter than
    // its stated length gives an empty result: 03 03 00 AA yields nothing, while 03 02 00 AA
    // yields 00 AA.
    for (size_t i = 0; i < k && 2 + i < element.size(); i++) len = len << 8 | element[2 + i];
    h += k;
  }
  if (h + len > element.size()) return {};
  return Bytes(element.begin() + h, element.begin() + h + len);
}
// Joins the child elements with their headers, so the outer tag and length drop out and two
// elements with different outer tags can be compared.
inline Bytes ContentsOf(const Bytes &element) {
  Bytes all;
  for (const Bytes &c : Children(element)) all.insert(all.end(), c.begin(), c.end());
  return all;
}

// ---- libcrypto --------------------------------------------------------------------
using thkq::test::FixtureKey;  // "rsa2048" -> the key of rsa2048.key.pem
inline Bytes PublicDer(EVP_PKEY *key) {
  unsigned char *der = nullptr;
  int n = i2d_PUBKEY(key, &der);
  Bytes out(der, der + (n > 0 ? n : 0));
  OPENSSL_free(der);
  return out;
}
// Signature of data by libcrypto (digest sha256 unless given).
inline Bytes Sign(EVP_PKEY *key, const Bytes &data, const EVP_MD *md = EVP_sha256()) {
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  size_t len = 0;
  Bytes sig;
  // The first EVP_DigestSign call has no buffer and only reports the largest possible size. The
  // second signs and sets the real length, which can be smaller for ECDSA, so the buffer is cut to
  // it. Any failure returns empty bytes.
  if (EVP_DigestSignInit(ctx, nullptr, md, nullptr, key) > 0 &&
      EVP_DigestSign(ctx, nullptr, &len, data.data(), data.size()) > 0) {
    sig.resize(len);
    if (EVP_DigestSign(ctx, sig.data(), &len, data.data(), data.size()) > 0) sig.resize(len);
    else sig.clear();
  }
  EVP_MD_CTX_free(ctx);
  return sig;
}
inline bool VerifyWith(EVP_PKEY *key, const Bytes &data, const Bytes &sig,
                       const EVP_MD *md = EVP_sha256()) {
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  // Only 1 means a valid signature. A mismatch gives 0 and an error can be negative, so a plain
  // truth test would accept errors.
  bool ok = EVP_DigestVerifyInit(ctx, nullptr, md, nullptr, key) > 0 &&
            EVP_DigestVerify(ctx, sig.data(), sig.size(), data.data(), data.size()) == 1;
  EVP_MD_CTX_free(ctx);
  return ok;
}
inline Bytes Digest(const EVP_MD *md, const Bytes &data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out, &len, md, nullptr);
  return Bytes(out, out + len);
}
inline Bytes NameDer(const X509_NAME *name) {
  unsigned char *der = nullptr;
  int n = i2d_X509_NAME(name, &der);
  Bytes out(der, der + (n > 0 ? n : 0));
  OPENSSL_free(der);
  return out;
}
// "/C=US/O=x/CN=y" with UTF8Strings (or PrintableStrings).
inline Bytes MakeNameDer(const std::string &text, int type = MBSTRING_UTF8) {
  X509_NAME *name = X509_NAME_new();
  // Skips the leading slash. Values cannot contain a slash or a plus sign, because both end a
  // part.
  size_t at = 1;
  int set = 0;
  while (at < text.size()) {
    size_t end = text.find_first_of("/+", at);
    if (end == std::string::npos) end = text.size();
    std::string part = text.substr(at, end - at);
    size_t eq = part.find('=');
    X509_NAME_add_entry_by_txt(name, part.substr(0, eq).c_str(), type,
                               reinterpret_cast<const unsigned char *>(part.c_str() + eq + 1), -1,
                               -1, set);
    // A plus sign puts the next entry into the same RDN (-1), a slash starts a new one (0). In
    // "/CN=a+OU=b/O=c", OU joins CN and O stands alone.
    set = end < text.size() && text[end] == '+' ? -1 : 0;
    at = end + 1;
  }
  Bytes der = NameDer(name);
  X509_NAME_free(name);
  return der;
}
inline std::string NameOneline(const Bytes &der) {
  const unsigned char *p = der.data();
  X509_NAME *name = d2i_X509_NAME(nullptr, &p, static_cast<long>(der.size()));
  if (!name) return "";
  // With a null buffer the string is allocated by libcrypto and must be released with
  // OPENSSL_free.
  char *s = X509_NAME_oneline(name, nullptr, 0);
  std::string out = s ? s : "";
  OPENSSL_free(s);
  X509_NAME_free(name);
  return out;
}

// A request as libcrypto reads it, and its CertificationRequestInfo.
struct ReqPtr {
  // Stays null when the bytes do not parse, so tests assert it before use. Freeing null in the
  // destructor does nothing.
  X509_REQ *req = nullptr;
  explicit ReqPtr(const Bytes &der) {
    const unsigned char *p = der.data();
    req = d2i_X509_REQ(nullptr, &p, static_cast<long>(der.size()));
  }
  ~ReqPtr() { X509_REQ_free(req); }
  ReqPtr(const ReqPtr &) = delete;
  ReqPtr &operator=(const ReqPtr &) = delete;
};
inline Bytes InfoDer(X509_REQ *req) {
  unsigned char *der = nullptr;
  // Encodes the info afresh from the parsed fields instead of returning the bytes it was read
  // from, so a match also shows that the input used libcrypto's encoding.
  int n = i2d_re_X509_REQ_tbs(req, &der);
  Bytes out(der, der + (n > 0 ? n : 0));
  OPENSSL_free(der);
  return out;
}
inline Bytes Pkcs8(EVP_PKEY *key) {
  // Gives the unencrypted PKCS#8 form, through an intermediate structure that is freed here. The
  // key itself stays with the caller.
  PKCS8_PRIV_KEY_INFO *p8 = EVP_PKEY2PKCS8(key);
  unsigned char *der = nullptr;
  int n = i2d_PKCS8_PRIV_KEY_INFO(p8, &der);
  Bytes out(der, der + (n > 0 ? n : 0));
  OPENSSL_free(der);
  PKCS8_PRIV_KEY_INFO_free(p8);
  return out;
}

// ---- Toolkit objects ------------------------------------------------------------
struct Name {
  NameObject obj = nullptr;
  explicit Name(const Bytes &der) {
    // EXPECT is used because ASSERT cannot return from a constructor. A failure is recorded and
    // the test runs on.
    EXPECT_EQ(CreateNameObject(&obj), 0);
    ITEM i = Item(der);
    EXPECT_EQ(SetNameDER(obj, &i, nullptr), 0);
  }
  ~Name() { DestroyNameObject(&obj); }
  Name(const Name &) = delete;
  Name &operator=(const Name &) = delete;
};

struct Attributes {
  AttributesObject obj = nullptr;
  Attributes() { EXPECT_EQ(CreateAttributesObject(&obj), 0); }
  ~Attributes() { DestroyAttributesObject(&obj); }
  Attributes(const Attributes &) = delete;
  Attributes &operator=(const Attributes &) = delete;
};

struct Cert {
  CertObject obj = nullptr;
  Cert() { EXPECT_EQ(CreateCertObject(&obj), 0); }
  ~Cert() { DestroyCertObject(&obj); }
  Cert(const Cert &) = delete;
  Cert &operator=(const Cert &) = delete;
};

struct Random {
  RandomObject obj = nullptr;
  explicit Random(bool ec = false) {
    unsigned char seed[RANDOM_SEED_BYTES];
    // The seed is a fixed pattern, 5, 18, 31 and so on modulo 256, so each object starts from the
    // same seed bytes.
    for (unsigned i = 0; i < sizeof seed; ++i) seed[i] = static_cast<unsigned char>(i * 13 + 5);
    // An EC object takes its seed when it is created, while an ordinary one is created first and
    // seeded by a separate update.
    if (ec) {
      EXPECT_EQ(CreateECRandomObject(&obj, seed, sizeof seed), 0);
    } else {
      EXPECT_EQ(CreateRandomObject(&obj), 0);
      EXPECT_EQ(UpdateRandomObject(obj, seed, sizeof seed, nullptr), 0);
    }
  }
  ~Random() { DestroyRandomObject(&obj); }
  Random(const Random &) = delete;
  Random &operator=(const Random &) = delete;
};

// A memory stream over bytes the caller keeps.
struct Stream {
  // Zeroed first, so the destructor has a defined state to work on even if creation failed.
  IO_CTX io{};
  explicit Stream(const Bytes &b) {
    ITEM i = Item(b);
    EXPECT_EQ(CreateMemIOContext(&io, &i), 0);
  }
  ~Stream() { DestroyMemIOContext(&io, 0); }
  Stream(const Stream &) = delete;
  Stream &operator=(const Stream &) = delete;
};

}  // namespace reqtest
