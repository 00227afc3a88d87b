// What the PKCS#7 benchmarks share: DER from libcrypto, certificate objects,
// memory and file streams, and the 50 MB content file of the streaming runs.
#pragma once

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "common/ioctx.h"
#include "common/tmem.h"
#include "toolkit/messages/memioctx.h"
#include "toolkit/sets/meyouaccess.h"
#include "toolkit/store/dbase.h"
#include "toolkit/x509/cert.h"

namespace bench {

using Bytes = std::vector<unsigned char>;

// What a libcrypto i2d call writes.
template <typename F>
Bytes Der(F encode) {
  unsigned char *der = nullptr;
  int len = encode(&der);
  Bytes out(der, der + (len > 0 ? len : 0));
  OPENSSL_free(der);
  return out;
}

inline CertObject CertOf(const Bytes &der) {
  CertObject c = nullptr;
  CreateCertObject(&c);
  ITEM i = {const_cast<unsigned char *>(der.data()), static_cast<unsigned int>(der.size())};
  SetCertBER(c, &i, nullptr);
  return c;
}

// A store holding the root (trusted) and one private key (by its
// SubjectPublicKeyInfo, as PKCS #8), and new me and you sets that trust the
// root.
inline void SetUpStoreAndSets(DbaseContext *store, MeSetObject *me, YouSetObject *you,
                              const Bytes &rootCert, const Bytes &rootSubject,
                              const Bytes &rootSpki, const Bytes &keySpki, const Bytes &keyPkcs8) {
  InitDbaseContext(store);
  DefaultDbaseInit(&store->handle, nullptr);
  CertObject r = CertOf(rootCert);
  InsertCertEtc(r, DBASE_FROM_STORE, store, nullptr);
  DestroyCertObject(&r);
  InsertPrivateKeyIM(keySpki.data(), static_cast<unsigned>(keySpki.size()), keyPkcs8.data(),
                     static_cast<unsigned>(keyPkcs8.size()), store->handle);
  CreateNewMeSet(me);
  CreateNewYouSet(you);
  const auto nl = static_cast<unsigned>(rootSubject.size());
  const auto kl = static_cast<unsigned>(rootSpki.size());
  AddMeRoot(nullptr, *me, rootSubject.data(), nl, rootSpki.data(), kl);
  AddYouRoot(nullptr, *you, rootSubject.data(), nl, rootSpki.data(), kl);
}

// A memory stream over a copy of the bytes (or empty, to be written to).
struct Mem {
  IO_CTX io{};
  explicit Mem(const Bytes &data = {}) {
    ITEM initial = {nullptr, 0};
    if (!data.empty()) {
      initial.data = static_cast<unsigned char *>(T_malloc(static_cast<unsigned>(data.size())));
      std::copy(data.begin(), data.end(), initial.data);
      initial.len = static_cast<unsigned>(data.size());
    }
    CreateMemIOContext(&io, &initial);
  }
  ~Mem() { DestroyMemIOContext(&io, 1); }
  Mem(const Mem &) = delete;
  Mem &operator=(const Mem &) = delete;
  MEM_IO_BUFFER *Buffer() const { return static_cast<MEM_IO_BUFFER *>(io.handle); }
  Bytes Data() const { return Bytes(Buffer()->data, Buffer()->data + Buffer()->length); }
};

// A file stream (binary) over a path.
struct File {
  IO_CTX io{};
  FILE *f;
  File(const std::string &path, const char *mode) : f(std::fopen(path.c_str(), mode)) {
    InitSimpleIOContext(&io, 1);
    io.handle = f;
  }
  ~File() {
    if (f) std::fclose(f);
  }
  File(const File &) = delete;
  File &operator=(const File &) = delete;
};

// 50 MiB of a fixed pattern.
inline void WriteContent50MB(const std::string &path) {
  Bytes chunk(1 << 20);
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<unsigned char>(i * 31 + 7);
  FILE *f = std::fopen(path.c_str(), "wb");
  for (int i = 0; f && i < 50; ++i) std::fwrite(chunk.data(), 1, chunk.size(), f);
  if (f) std::fclose(f);
}

}  // namespace bench
