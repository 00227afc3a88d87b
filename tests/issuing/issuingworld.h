// What the issuing tests share: names built as DER, fixture keys as PKCS #8
// DER (by the OpenSSL command line), me and you sets trusting a root, and a
// private-key callback that hands out one key.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/trust/chainworld.h"
#include "toolkit/issuing/issuetools.h"
#include "toolkit/issuing/swsign.h"
#include "toolkit/sets/meyouaccess.h"

namespace thkq::test {

// A Name of "C=..", "O=..", "CN=.." parts in order (PrintableString values).
inline Bytes NameDer(const std::vector<std::string> &parts) {
  Bytes rdns;
  for (const std::string &p : parts) {
    const std::string type = p.substr(0, p.find('='));
    const std::string value = p.substr(p.find('=') + 1);
    const unsigned char last = type == "C" ? 6 : type == "O" ? 10 : 3;
    Bytes ava = Tlv(0x06, Bytes{0x55, 0x04, last});
    const Bytes v = Tlv(0x13, ToBytes(value));
    ava.insert(ava.end(), v.begin(), v.end());
    const Bytes rdn = Tlv(0x31, Tlv(0x30, ava));
    rdns.insert(rdns.end(), rdn.begin(), rdn.end());
  }
  return Tlv(0x30, rdns);
}

// PKCS #8 DER of a PEM key file, by the OpenSSL command line.
inline Bytes Pkcs8(const std::string &pemPath) {
  TempDir dir;
  Openssl({"pkcs8", "-topk8", "-nocrypt", "-in", pemPath, "-outform", "DER", "-out",
           dir.file("k.der")});
  return ReadBytes(dir.file("k.der"));
}

// SubjectPublicKeyInfo DER of a PEM key file.
inline Bytes PublicOf(const std::string &pemPath) {
  TempDir dir;
  Openssl({"pkey", "-in", pemPath, "-pubout", "-outform", "DER", "-out", dir.file("p.der")});
  return ReadBytes(dir.file("p.der"));
}

inline void StoreKey(Store &store, const Bytes &spki, const Bytes &key) {
  EXPECT_EQ(InsertPrivateKeyIM(spki.data(), static_cast<unsigned int>(spki.size()), key.data(),
                               static_cast<unsigned int>(key.size()), store.ctx.handle),
            0);
}

// A callback record answering with one key blob (or a code).
struct KeySource {
  Bytes blob;
  int answer = 0;
  ME_KEY_CALLBACK record{&Give, this};
  static int Give(unsigned char *buffer, unsigned int *len, const unsigned char *,
                  unsigned int, void *self) {
    auto *s = static_cast<KeySource *>(self);
    if (s->answer) return s->answer;
    std::copy(s->blob.begin(), s->blob.end(), buffer);
    *len = static_cast<unsigned int>(s->blob.size());
    return 0;
  }
};

template <typename SetT, int (*Create)(SetT *), int (*Destroy)(SetT *)>
struct SetOwner {
  SetT h = nullptr;
  SetOwner() { EXPECT_EQ(Create(&h), 0); }
  ~SetOwner() { Destroy(&h); }
  SetOwner(const SetOwner &) = delete;
  SetOwner &operator=(const SetOwner &) = delete;
};
using MeSet = SetOwner<MeSetObject, CreateNewMeSet, DestroyMeSet>;
using YouSet = SetOwner<YouSetObject, CreateNewYouSet, DestroyYouSet>;

// A me member from a PEM key file (its public key and the key itself).
inline unsigned int AddMeKey(MeSetObject set, const Bytes &subject, const std::string &pemPath) {
  KeySource source;
  source.blob = Pkcs8(pemPath);
  const Bytes spki = PublicOf(pemPath);
  unsigned int index = 99;
  EXPECT_EQ(AddMeByPublicKey(&index, set, subject.data(), static_cast<unsigned int>(subject.size()),
                             spki.data(), static_cast<unsigned int>(spki.size()), nullptr, 0,
                             &source.record, nullptr, nullptr),
            0);
  return index;
}

}  // namespace thkq::test
