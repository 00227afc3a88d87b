// Digests and HMAC: B_DigestInit/Update/Final.
#include <openssl/core_names.h>
#include <openssl/params.h>

#include <cstring>

#include "platform/cryptokit/kitint.h"

namespace kit {

namespace {

// Computes message digests and HMACs, either in one call through DigestBytes or in steps through
// the init, update and final entry points. B_DigestInit hangs a DigestRun on the algorithm object
// and moves it to Phase::Digest; update and final find it again through Running and refuse an
// object in another phase. Data goes to the Hasher for a plain digest, or to mac when that pointer
// is set, which is the HMAC case. After a successful final the same run can take another message
// without a new init.
struct DigestRun : Runner {
  Alg alg = Alg::None;
  Hasher hash;
  EVP_MAC_CTX *mac = nullptr;
  ~DigestRun() override { EVP_MAC_CTX_free(mac); }
};

}  // namespace

Hasher::~Hasher() {
  EVP_MD_CTX_free(md);
  OPENSSL_cleanse(&md2, sizeof md2);
}

int Hasher::Start(Alg a) {
  alg = a;
  spent = false;
  if (a == Alg::MD2) {
    md2.Init();
    return 0;
  }
  const EVP_MD *m = Md(a);
  if (!m) return BE_INIT_FAILED;
  // The context is made on the first start and reused by later ones, until the destructor frees
  // it.
  if (!md && !(md = EVP_MD_CTX_new())) return BE_ALLOC;
  return EVP_DigestInit_ex(md, m, nullptr) ? 0 : OsslFailure(BE_INIT_FAILED);
}

int Hasher::Update(const std::uint8_t *in, std::size_t n) {
  // The first update after a Finish restarts the hash here, under the algorithm remembered in alg.
  if (spent) {
    if (int s = Start(alg)) return s;
  }
  if (alg == Alg::MD2) {
    md2.Update(in, n);
    return 0;
  }
  return EVP_DigestUpdate(md, in, n) ? 0 : OsslFailure(BE_DATA);
}

int Hasher::Finish(std::uint8_t out[64], unsigned *n) {
  // Finishing twice with no update between gives the digest of the empty message, since the spent
  // state is restarted first.
  if (spent) {
    if (int s = Start(alg)) return s;
  }
  if (alg == Alg::MD2) {
    md2.Final(out);
    *n = 16;
  } else if (!EVP_DigestFinal_ex(md, out, n)) {
    return OsslFailure(BE_DATA);
  }
  // Ready for the next message, which most objects never get: the restart
  // waits for it.
  spent = true;
  return 0;
}

unsigned DigestSize(Alg a) {
  switch (a) {
    case Alg::MD2:
    case Alg::MD5: return 16;
    case Alg::SHA1: return 20;
    case Alg::SHA256: return 32;
    case Alg::SHA384: return 48;
    case Alg::SHA512: return 64;
    default: return 0;
  }
}

// MD2 has no name here, so StartDigest refuses HMAC over it with BE_NOT_SUPPORTED, although
// DigestSize knows its length.
const char *DigestName(Alg a) {
  switch (a) {
    case Alg::MD5: return "MD5";
    case Alg::SHA1: return "SHA1";
    case Alg::SHA256: return "SHA256";
    case Alg::SHA384: return "SHA384";
    case Alg::SHA512: return "SHA512";
    default: return nullptr;
  }
}

Alg SignatureDigest(const AlgObject *a) {
  switch (a->alg) {
    case Alg::RsaMD2: return Alg::MD2;
    case Alg::RsaMD5: return Alg::MD5;
    case Alg::RsaSHA1: return Alg::SHA1;
    case Alg::RsaSHA256: return Alg::SHA256;
    case Alg::RsaSHA384: return Alg::SHA384;
    case Alg::RsaSHA512: return Alg::SHA512;
    // These take the digest from the object's own field; the other signature algorithms fix it by
    // themselves.
    case Alg::EcdsaSpec:
    case Alg::EcdsaSHA256:
    case Alg::EcdsaSHA384: return a->digest;
    case Alg::DsaPkix:
    case Alg::DsaNull:
    case Alg::DsaOiw: return Alg::SHA1;
    default: return Alg::None;
  }
}

int DigestBytes(Alg a, std::span<const std::uint8_t> data, std::uint8_t *out, unsigned *outLen) {
  if (a == Alg::MD2) {
    Md2 m;
    m.Init();
    m.Update(data.data(), data.size());
    m.Final(out);
    *outLen = 16;
    return 0;
  }
  const EVP_MD *md = Md(a);
  // A null digest counts as unsupported if the library context exists, and as a failed
  // initialisation if it does not.
  if (!md) return LibCtx() ? BE_NOT_SUPPORTED : BE_INIT_FAILED;
  unsigned int n = 0;
  if (!EVP_Digest(data.data(), data.size(), out, &n, md, nullptr)) return OsslFailure(BE_DATA);
  *outLen = n;
  return 0;
}

int StartDigest(AlgObject *a, KeyObject *key) {
  auto run = std::make_unique<DigestRun>();
  if (IsDigest(a->alg)) {
    run->alg = a->alg;
    if (int s = run->hash.Start(a->alg)) return s;
  } else if (a->alg == Alg::HMAC) {
    if (!key) return BE_KEY_NOT_SET;
    if (key->kind != KeyObject::Kind::Raw) return BE_WRONG_KEY_INFO;
    const char *name = DigestName(a->digest);
    if (!name) return BE_NOT_SUPPORTED;
    OSSL_LIB_CTX *ctx = LibCtx();
    if (!ctx) return BE_INIT_FAILED;
    // Fetched once per process and shared by every later HMAC run, so it must not be freed with a
    // run.
    static EVP_MAC *hmac = EVP_MAC_fetch(ctx, "HMAC", nullptr);
    if (!hmac) return BE_INIT_FAILED;
    run->alg = Alg::HMAC;
    run->mac = EVP_MAC_CTX_new(hmac);
    if (!run->mac) return BE_ALLOC;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char *>(name), 0),
        OSSL_PARAM_construct_end()};
    // An empty key is legal HMAC; OpenSSL wants a non-null pointer for it.
    static const std::uint8_t none = 0;
    const std::uint8_t *k = key->raw.empty() ? &none : key->raw.data();
    if (!EVP_MAC_init(run->mac, k, key->raw.size(), params)) return OsslFailure(BE_BAD_KEY);
  } else {
    return BE_WRONG_ALGORITHM_INFO;
  }
  // The run is attached only after every step has succeeded; on an early return the local pointer
  // destroys it, along with any MAC context it holds.
  a->run = std::move(run);
  a->phase = Phase::Digest;
  return 0;
}

}  // namespace kit

using namespace kit;

namespace {
DigestRun *Running(AlgObject *a) {
  // The downcast relies on Phase::Digest being set together with a DigestRun, as StartDigest does.
  return a && a->phase == Phase::Digest ? static_cast<DigestRun *>(a->run.get()) : nullptr;
}
}  // namespace

extern "C" int B_DigestInit(B_ALGORITHM_OBJ obj, B_KEY_OBJ key, B_ALGORITHM_CHOOSER,
                            A_SURRENDER_CTX *) {
  AlgObject *a = Alg_(obj);
  if (!a) return BE_DATA;
  KeyObject *k = key ? Key_(key) : nullptr;
  if (key && !k) return BE_KEY_OBJ;
  return Guarded([&] {
    ResetRun(a);
    int s = StartDigest(a, k);
    if (s) ResetRun(a);
    ClearErrors();
    return s;
  });
}

extern "C" int B_DigestUpdate(B_ALGORITHM_OBJ obj, const unsigned char *in, unsigned int inLen,
                              A_SURRENDER_CTX *) {
  DigestRun *r = Running(Alg_(obj));
  if (!r) return BE_DATA;
  if (!in && inLen) return BE_DATA;
  // An empty update succeeds even with a null pointer and leaves the state alone; a restart still
  // pending from an earlier final waits for real data or the next final.
  if (inLen == 0) return 0;
  if (!r->mac) return r->hash.Update(in, inLen);
  return EVP_MAC_update(r->mac, in, inLen) ? 0 : OsslFailure(BE_DATA);
}

extern "C" int B_DigestFinal(B_ALGORITHM_OBJ obj, unsigned char *out, unsigned int *outLen,
                             unsigned int maxOut, A_SURRENDER_CTX *) {
  AlgObject *a = Alg_(obj);
  DigestRun *r = Running(a);
  if (!r || !out || !outLen) return BE_DATA;
  unsigned size = r->alg == Alg::HMAC ? DigestSize(a->digest) : DigestSize(r->alg);
  // Checked before anything is finalised, so a caller with too small a buffer can call again with
  // a larger one and lose nothing. HMAC over SHA256 needs 32 bytes, so a maxOut of 20 gives
  // BE_OUTPUT_LEN.
  if (size > maxOut) return BE_OUTPUT_LEN;
  std::uint8_t buf[64];
  unsigned n = 0;
  int status = 0;
  if (r->mac) {
    size_t len = 0;
    status = EVP_MAC_final(r->mac, buf, &len, sizeof buf) ? 0 : OsslFailure(BE_DATA);
    n = static_cast<unsigned>(len);
    // Back to the initialised state: the next update starts a new MAC.
    if (status == 0 && !EVP_MAC_init(r->mac, nullptr, 0, nullptr)) status = OsslFailure(BE_DATA);
  } else {
    status = r->hash.Finish(buf, &n);
  }
  if (status == 0) {
    // The caller's buffer and length are written only on success; the local copy is wiped either
    // way.
    std::memcpy(out, buf, n);
    *outLen = n;
  }
  OPENSSL_cleanse(buf, sizeof buf);
  return status;
}
