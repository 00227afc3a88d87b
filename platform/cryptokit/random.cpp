// Random objects: a HASH-DRBG (SHA-256) of our own, chained to the private
// context's primary DRBG, so the operating system always seeds it; caller
// bytes are mixed in (personalization, then additional input), never as
// the only entropy.
#include <openssl/core_names.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>

#include "platform/cryptokit/kitint.h"

namespace kit {

namespace {

// Largest piece of caller bytes handed to the DRBG at once.
constexpr std::size_t kPiece = 4096;

struct RandomRun : Runner {
  EVP_RAND_CTX *drbg = nullptr;
  // Instantiated at the first seed or draw, so that a seed given first
  // goes in with the instantiation instead of costing a reseed of its own.
  bool instantiated = false;
  ~RandomRun() override { EVP_RAND_CTX_free(drbg); }

  // The instantiation, the parent's entropy and the caller's first bytes
  // (at most kPiece) in its personalization string.
  bool Instantiate(const unsigned char *seed, std::size_t len) {
    static const unsigned char kPersonal[] = "thkq cryptokit random object";
    unsigned char personal[sizeof kPersonal - 1 + kPiece];
    std::memcpy(personal, kPersonal, sizeof kPersonal - 1);
    if (len) std::memcpy(personal + sizeof kPersonal - 1, seed, len);
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_DRBG_PARAM_DIGEST, digest, 0),
                           OSSL_PARAM_construct_end()};
    const std::size_t used = sizeof kPersonal - 1 + len;
    instantiated = EVP_RAND_instantiate(drbg, 256, 0, personal, used, params) == 1;
    // Only what was written is wiped; the rest never held anything.
    OPENSSL_cleanse(personal, used);
    return instantiated;
  }

  // Caller bytes mixed in: with the instantiation when it is still to
  // come, then as additional input of reseeds.
  bool Mix(const unsigned char *in, std::size_t inLen) {
    std::size_t off = 0;
    if (!instantiated) {
      off = std::min(inLen, kPiece);
      if (!Instantiate(in, off)) return false;
      if (off == inLen) return true;
    }
    do {
      std::size_t n = std::min(inLen - off, kPiece);
      if (!EVP_RAND_reseed(drbg, 0, nullptr, 0, n ? in + off : nullptr, n)) return false;
      off += n;
    } while (off < inLen);
    return true;
  }
};

RandomRun *Running(B_ALGORITHM_OBJ obj) {
  AlgObject *a = Alg_(obj);
  if (!a || a->phase != Phase::Random) return nullptr;
  return static_cast<RandomRun *>(a->run.get());
}

}  // namespace

int StartRandom(AlgObject *a) {
  if (a->alg != Alg::X962Random && a->alg != Alg::EcRandom) return BE_WRONG_ALGORITHM_INFO;
  OSSL_LIB_CTX *ctx = LibCtx();
  if (!ctx) return BE_INIT_FAILED;
  // Fetched once: a fetch per object cost more than seeding it.
  static EVP_RAND *rand = EVP_RAND_fetch(ctx, "HASH-DRBG", nullptr);
  if (!rand) return OsslFailure(BE_INIT_FAILED);
  // The instantiation waits for the first seed or draw; a parent that
  // cannot seed it fails the start, where an instantiation would fail.
  EVP_RAND_CTX *parent = RAND_get0_primary(ctx);
  if (!parent || EVP_RAND_get_state(parent) != EVP_RAND_STATE_READY) return OsslFailure(BE_INIT_FAILED);
  auto run = std::make_unique<RandomRun>();
  run->drbg = EVP_RAND_CTX_new(rand, parent);
  if (!run->drbg) return OsslFailure(BE_INIT_FAILED);
  if (!a->randomSeed.empty() && !run->Mix(a->randomSeed.data(), a->randomSeed.size())) {
    return OsslFailure(run->instantiated ? BE_RANDOM_FAILED : BE_INIT_FAILED);
  }
  a->run = std::move(run);
  a->phase = Phase::Random;
  return 0;
}

}  // namespace kit

using namespace kit;

extern "C" int B_RandomInit(B_ALGORITHM_OBJ obj, B_ALGORITHM_CHOOSER, A_SURRENDER_CTX *) {
  AlgObject *a = Alg_(obj);
  if (!a) return BE_DATA;
  return Guarded([&] {
    ResetRun(a);
    int s = StartRandom(a);
    if (s) ResetRun(a);
    ClearErrors();
    return s;
  });
}

extern "C" int B_RandomUpdate(B_ALGORITHM_OBJ obj, const unsigned char *in, unsigned int inLen,
                              A_SURRENDER_CTX *) {
  AlgObject *a = Alg_(obj);
  if (!a) return BE_DATA;
  RandomRun *r = Running(obj);
  if (!r) return BE_RANDOM_NOT_INIT;
  if (!in && inLen) return BE_DATA;
  if (!r->Mix(in, inLen)) return OsslFailure(BE_RANDOM_FAILED);
  return 0;
}

extern "C" int B_GenerateRandomBytes(B_ALGORITHM_OBJ obj, unsigned char *out, unsigned int outLen,
                                     A_SURRENDER_CTX *surrender) {
  AlgObject *a = Alg_(obj);
  if (!a) return BE_DATA;
  RandomRun *r = Running(obj);
  if (!r) return BE_RANDOM_NOT_INIT;
  if (!out && outLen) return BE_DATA;
  if (int s = Poll(surrender)) return s;
  if (!r->instantiated && !r->Instantiate(nullptr, 0)) return OsslFailure(BE_RANDOM_FAILED);
  std::size_t off = 0;
  while (off < outLen) {
    std::size_t n = std::min<std::size_t>(outLen - off, 4096);
    if (!EVP_RAND_generate(r->drbg, out + off, n, 256, 0, nullptr, 0)) {
      OPENSSL_cleanse(out, outLen);
      return OsslFailure(BE_RANDOM_FAILED);
    }
    off += n;
  }
  return 0;
}
