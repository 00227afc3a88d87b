// THKQ_EncodePKCSReq of the software-key build with a PKCS#10 request, by
// turns on thread CPU time against these libcrypto sides:
// - the plain floor (bench::RequestFloor) over a body of the size ours
//   enciphers (read from a request it made): a fresh DES-EDE3 key and IV
//   drawn from the global generator, one RSA-2048 public-key encryption
//   (administrator certificate), DES-EDE3 over the body, SHA-1 over the
//   result and one RSA-2048 signature (RA key). It leaves out steps ours
//   must take (the PKCS#10 check above all), so it is kept for comparison;
// - the plain floor plus d2i_X509_REQ and X509_REQ_verify (OpenSSL 3's
//   provider decoder makes that side slower than the check needs);
// - the equal-work floor (bench/equalfloor.h, which lists both sides' steps):
//   every step ours must take, each the cheapest correct libcrypto way. The
//   request build's goal is judged on this one;
// - libcrypto's PKCS#7 API making a request of the same body
//   (bench/osslrequest.h).
// Ours runs as the encoder on a started signer (warm), and as the whole
// export call an application makes (signer start and clean-up included).
// The signer cycle is also measured on its own and reported as its share of
// a call. Keys and certificates are the minted fixtures.
// An RA sends a new public key with every enrollment: the goal is judged
// on a cycle of 100 requests, each with an RSA-2048 key of its own (minted
// before any timing, bench/requestcycle.h), longer than any cache of ours,
// against the equal-work floor building each request's key. The same
// request every round is kept beside it, and the whole call with a new key
// is compared by turns with the same call with a key seen before (what a
// new key costs). Every other ratio compares unlike work and says so in its
// line: the plain floors and libcrypto's PKCS#7 API leave out steps ours
// takes. The whole call also starts the signer (its files, key and chains),
// which no floor does: its line is a budget (what a whole call may cost over
// the request's bare cryptography), and says so.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/equalfloor.h"
#include "bench/osslrequest.h"
#include "bench/ratio.h"
#include "bench/requestcycle.h"
#include "bench/signercycle.h"
#include "include/thkq.h"
#include "source/enroll.h"
#include "source/signerctx.h"
#include "tests/support/namelist.h"
#include "tests/support/testsupport.h"

namespace {

using thkq::test::FixturePath;

struct World {
  thkq::test::TempDir dir;
  std::string conf;
  std::string key;  // the request in Base64
  thkq::test::Fields fields;
  EVP_PKEY *raKey = nullptr, *adminKey = nullptr;
  X509 *ra = nullptr, *admin = nullptr;
  std::vector<unsigned char> body;  // as long as the body ours enciphers
  std::vector<unsigned char> requestDer;  // the PKCS#10 request the public key is
  bench::EqualWorkFloor::Lengths lengths;  // what a request of ours works over

  static World &Get() {
    static World *w = new World();
    return *w;
  }

 private:
  World() {
    conf = dir.file("sw.conf");
    thkq::test::WriteFile(
        conf, "certfile " + FixturePath("ra.cert.der") + "\nencCert " +
                  FixturePath("admin.cert.der") + "\ncaCert " + FixturePath("ca.cert.der") +
                  "\nrootCert " + FixturePath("root.cert.der") + "\nkeyfile " +
                  FixturePath("ra.key.p8.der") + "\npassword " +
                  thkq::test::ReadFile(FixturePath("ra.key.pass")) + "\n");
    std::vector<unsigned char> der = thkq::test::ReadBytes(FixturePath("req-rsa.der"));
    key = thkq::test::Base64Of(der);
    requestDer = der;
    fields = {{"public_key", key}, {"corp_company", "Bench Org"}, {"common_name", "Bench"}};
    raKey = Load(FixturePath("ra.key.pem"), true);
    ra = LoadCert(FixturePath("ra.cert.pem"));
    admin = LoadCert(FixturePath("admin.cert.pem"));
    adminKey = admin ? EVP_PKEY_dup(X509_get0_pubkey(admin)) : nullptr;
    lengths = RequestLengths(fields);
    body.assign(lengths.body, 0x5A);
  }

 public:
  static X509 *LoadCert(const std::string &path) {
    FILE *f = std::fopen(path.c_str(), "r");
    X509 *x = f ? PEM_read_X509(f, nullptr, nullptr, nullptr) : nullptr;
    if (f) std::fclose(f);
    return x;
  }
  // What a request of ours works over, read back from one made here: the
  // body enciphered (its ciphertext less the one block DES-EDE3's padding
  // adds at most: the same number of blocks), the envelope's other bytes
  // digested with it, the signed attributes and the whole message.
  bench::EqualWorkFloor::Lengths RequestLengths(const thkq::test::Fields &callerFields) const {
    bench::EqualWorkFloor::Lengths lengths;
    THKQ_NAME *answer = nullptr;
    thkq::test::NameList request(callerFields);
    size_t len = 0;
    if (THKQ_EncodePKCSReq(request.get(), &answer, nullptr, conf.c_str(), nullptr) == 0) {
      const char *csr = nullptr;
      for (const THKQ_NAME *e = answer; e && e->name; ++e)
        if (std::string(e->name) == "csr") csr = e->value;
      // The Base64 comes in lines; EVP_DecodeBlock takes one run.
      std::string text;
      for (const char *c = csr; c && *c; ++c)
        if (*c != '\n' && *c != '\r') text.push_back(*c);
      std::vector<unsigned char> der(text.size());
      const int n = EVP_DecodeBlock(der.data(), reinterpret_cast<const unsigned char *>(text.data()),
                                    static_cast<int>(text.size()));
      const unsigned char *p = der.data();
      PKCS7 *p7 = n > 0 ? d2i_PKCS7(nullptr, &p, n) : nullptr;
      if (p7 && PKCS7_type_is_signed(p7) && p7->d.sign->contents &&
          PKCS7_type_is_enveloped(p7->d.sign->contents)) {
        lengths.message = static_cast<size_t>(p - der.data());
        PKCS7_ENVELOPE *envelope = p7->d.sign->contents->d.enveloped;
        len = static_cast<size_t>(envelope->enc_data->enc_data->length);
        const int whole = i2d_PKCS7_ENVELOPE(envelope, nullptr);
        if (whole > static_cast<int>(len)) lengths.envelope = static_cast<size_t>(whole) - len;
        PKCS7_SIGNER_INFO *si = sk_PKCS7_SIGNER_INFO_value(p7->d.sign->signer_info, 0);
        const int attrs = si ? ASN1_item_i2d(reinterpret_cast<ASN1_VALUE *>(si->auth_attr), nullptr,
                                             ASN1_ITEM_rptr(PKCS7_ATTR_SIGN))
                             : 0;
        if (attrs > 20) lengths.attributes = static_cast<size_t>(attrs);
      }
      PKCS7_free(p7);
    }
    THKQ_FreeName(&answer);
    if (len < 8 || !lengths.envelope || !lengths.attributes || !lengths.message)
      std::fprintf(stderr, "cannot read the lengths of a request\n");
    lengths.body = len >= 8 ? len - 8 : 1024;
    if (!lengths.attributes) lengths.attributes = 200;
    if (!lengths.message) lengths.message = 3000;
    return lengths;
  }

 private:
  static EVP_PKEY *Load(const std::string &path, bool) {
    FILE *f = std::fopen(path.c_str(), "r");
    EVP_PKEY *k = f ? PEM_read_PrivateKey(f, nullptr, nullptr, nullptr) : nullptr;
    if (f) std::fclose(f);
    return k;
  }
};

// 100 requests, each with its own RSA-2048 key, and the caller's lists
// over them; minted on first use, before any timing.
struct Cycle {
  static constexpr int kRequests = 100;
  std::vector<thkq::test::Fields> fields;
  std::vector<thkq::test::NameList> lists;
  bench::EqualWorkFloor::Lengths lengths;
  size_t next = 0, nextFloor = 0;

  static Cycle &Get() {
    static Cycle *c = new Cycle();
    return *c;
  }
  bool ready() const { return lists.size() == kRequests; }
  // The next request, in turn.
  const thkq::test::NameList &Next() { return lists[next++ % lists.size()]; }
  const thkq::test::Fields &NextFields() { return fields[nextFloor++ % fields.size()]; }

 private:
  Cycle() {
    const std::vector<std::string> texts = bench::MintRequestTexts(kRequests);
    if (texts.empty()) {
      std::fprintf(stderr, "cannot mint the cycle's requests\n");
      return;
    }
    for (const std::string &text : texts)
      fields.push_back({{"public_key", text}, {"corp_company", "Bench Org"}, {"common_name", "Bench"}});
    for (const auto &f : fields) lists.emplace_back(f);
    lengths = World::Get().RequestLengths(fields.front());
  }
};

// The encoder on a started signer.
void BM_EncodePKCSReqWarm(benchmark::State &state) {
  World &w = World::Get();
  if (THKQ_InitSigner(w.conf.c_str(), nullptr) != 0) {
    state.SkipWithError("signer start failed");
    return;
  }
  thkq::test::NameList request(w.fields);
  for (auto _ : state) {
    THKQ_NAME *answer = nullptr;
    if (EncodePKCSReq(&glibContext, request.get(), &answer) != 0) state.SkipWithError("encode");
    THKQ_FreeName(&answer);
  }
  THKQ_CleanupSigner(nullptr);
}
BENCHMARK(BM_EncodePKCSReqWarm)->Unit(benchmark::kMicrosecond);

// The export as an application calls it: a whole signer cycle per call.
void BM_EncodePKCSReqCall(benchmark::State &state) {
  World &w = World::Get();
  thkq::test::NameList request(w.fields);
  for (auto _ : state) {
    THKQ_NAME *answer = nullptr;
    if (THKQ_EncodePKCSReq(request.get(), &answer, nullptr, w.conf.c_str(), nullptr) != 0)
      state.SkipWithError("encode");
    THKQ_FreeName(&answer);
  }
}
BENCHMARK(BM_EncodePKCSReqCall)->Unit(benchmark::kMicrosecond);

void BM_SignerCycle(benchmark::State &state) { bench::TimeSignerCycle(state, World::Get().conf); }
BENCHMARK(BM_SignerCycle)->Unit(benchmark::kMicrosecond);

// The floor, once; false when a step fails.
bool Floor(World &w, std::vector<unsigned char> &out) {
  return bench::RequestFloor(w.adminKey, w.raKey, w.body.data(), w.body.size(), out.data());
}

// The floor and the check of the PKCS#10 request's self-signature that the
// encoder must make (the request read afresh, as ours reads it each time).
bool FloorWithRequestCheck(World &w, std::vector<unsigned char> &out) {
  const unsigned char *p = w.requestDer.data();
  X509_REQ *req = d2i_X509_REQ(nullptr, &p, static_cast<long>(w.requestDer.size()));
  const bool ok = req && X509_REQ_verify(req, X509_REQ_get0_pubkey(req)) == 1;
  X509_REQ_free(req);
  return ok && Floor(w, out);
}

void BM_Floor(benchmark::State &state) {
  World &w = World::Get();
  std::vector<unsigned char> out(w.body.size() + 16);
  for (auto _ : state) {
    if (!Floor(w, out)) state.SkipWithError("floor failed");
  }
}
BENCHMARK(BM_Floor)->Unit(benchmark::kMicrosecond);

void BM_EqualWorkFloor(benchmark::State &state) {
  World &w = World::Get();
  bench::EqualWorkFloor floor(w.fields, w.adminKey, w.raKey, w.lengths, false);
  for (auto _ : state) {
    if (!floor.Run()) state.SkipWithError("floor failed");
  }
}
BENCHMARK(BM_EqualWorkFloor)->Unit(benchmark::kMicrosecond);

bool Warm(const thkq::test::NameList &request) {
  THKQ_NAME *answer = nullptr;
  const bool ok = EncodePKCSReq(&glibContext, request.get(), &answer) == 0;
  THKQ_FreeName(&answer);
  return ok;
}

bool Call(World &w, const thkq::test::NameList &request) {
  THKQ_NAME *answer = nullptr;
  const bool ok = THKQ_EncodePKCSReq(request.get(), &answer, nullptr, w.conf.c_str(), nullptr) == 0;
  THKQ_FreeName(&answer);
  return ok;
}

// kind 0: the encoder on a started signer against the floor; 1: the whole
// call against the floor; 2: the encoder against libcrypto's PKCS#7 API;
// 3: the encoder against the floor with the PKCS#10 check by d2i_X509_REQ;
// 4: the encoder against the equal-work floor (bench/equalfloor.h), the
// same request every round; 5: the same with the floor building the
// request's key each round; 6: the goal's comparison: the encoder with a
// new key every request (the cycle) against the equal-work floor building
// each request's key; 7: the whole call with a new key every request (the
// cycle) against the whole call with the same request, its key seen before.
void BM_ByTurns(benchmark::State &state) {
  World &w = World::Get();
  const int kind = static_cast<int>(state.range(0));
  const bool whole = kind == 1 || kind == 7;
  Cycle *cycle = kind >= 6 ? &Cycle::Get() : nullptr;
  if (cycle && !cycle->ready()) {
    state.SkipWithError("no request cycle");
    return;
  }
  if (!whole && THKQ_InitSigner(w.conf.c_str(), nullptr) != 0) {
    state.SkipWithError("signer start failed");
    return;
  }
  thkq::test::NameList request(w.fields);
  std::vector<unsigned char> out(w.body.size() + 16), theirs;
  auto ours = [&] {
    if (kind == 6) return Warm(cycle->Next());
    if (kind == 7) return Call(w, cycle->Next());
    return kind == 1 ? Call(w, request) : Warm(request);
  };
  if (kind == 6) {
    bench::EqualWorkFloor floor(cycle->fields.front(), w.adminKey, w.raKey, cycle->lengths, true);
    bench::ByTurns(state, ours, [&] {
      floor.Use(cycle->NextFields());
      return floor.Run();
    });
  } else if (kind == 7) {
    bench::ByTurns(state, ours, [&] { return Call(w, request); });
  } else if (kind == 2) {
    bench::ByTurns(state, ours, [&] {
      return bench::OsslCrsRequest(w.ra, w.raKey, w.admin, w.body.data(), w.body.size(),
                                   EVP_sha1(), &theirs);
    });
  } else if (kind == 3) {
    bench::ByTurns(state, ours, [&] { return FloorWithRequestCheck(w, out); });
  } else if (kind == 4 || kind == 5) {
    bench::EqualWorkFloor floor(w.fields, w.adminKey, w.raKey, w.lengths, kind == 5);
    bench::ByTurns(state, ours, [&] { return floor.Run(); });
  } else {
    bench::ByTurns(state, ours, [&] { return Floor(w, out); });
  }
  if (!whole) THKQ_CleanupSigner(nullptr);
}
BENCHMARK(BM_ByTurns)
    ->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Arg(5)->Arg(6)->Arg(7)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
  const World &w = World::Get();
  const std::string floor = "floor (DES-EDE3 over " + std::to_string(w.body.size()) + " bytes)";
  std::printf("equal-work floor over: body %zu, envelope's other bytes %zu, signed attributes "
              "%zu, message %zu bytes\n",
              w.lengths.body, w.lengths.envelope, w.lengths.attributes, w.lengths.message);
  return bench::RunWithRatios(
      argc, argv,
      {{"BM_ByTurns/6",
        "GOAL (<= 1.10x): EncodePKCSReq (warm signer), a new RSA-2048 key every request (cycle "
        "of 100) / equal-work floor building each request's key"},
       {"BM_ByTurns/7",
        "GOAL (<= 1.05x): THKQ_EncodePKCSReq call, a new key every request (cycle of 100) / the "
        "same call with a key seen before"},
       {"BM_ByTurns/4",
        "EncodePKCSReq (warm signer), same request every round / equal-work floor (PKCS#10 "
        "check, random object, digests, DER and Base64 included; both keep the request's key)"},
       {"BM_ByTurns/0",
        bench::Unlike("EncodePKCSReq (warm signer) / " + floor,
                      "the floor leaves out the PKCS#10 check, the random object, the "
                      "identifiers, DER and Base64")},
       {"BM_ByTurns/1",
        bench::Budget("<= 2.5x",
                      "THKQ_EncodePKCSReq call (signer start and clean-up included) / " + floor,
                      "ours also starts and cleans up the signer (configuration, certificates, "
                      "key, chains) and makes the whole request; the floor is the request's "
                      "bare cryptography")},
       {"BM_ByTurns/2",
        bench::Unlike("EncodePKCSReq (warm signer) / libcrypto PKCS7_encrypt + PKCS7 sign",
                      "libcrypto makes the envelope and signature only (no PKCS#10 check, no "
                      "Base64) and sets up its key contexts each call; ours keeps them")},
       {"BM_ByTurns/3",
        bench::Unlike("EncodePKCSReq (warm signer) / floor with the PKCS#10 request's "
                      "signature checked (d2i_X509_REQ)",
                      "the floor leaves out the random object, the identifiers, DER and Base64, "
                      "and reads the request's key each round; ours keeps it")},
       {"BM_ByTurns/5",
        bench::Unlike("EncodePKCSReq (warm signer), same request every round / equal-work "
                      "floor building the request's key each round",
                      "ours keeps the request's key from the round before")}},
      [](const bench::RatioReporter &r) {
        const double call = r.CpuTime("BM_EncodePKCSReqCall"), cycle = r.CpuTime("BM_SignerCycle");
        if (call > 0 && cycle >= 0)
          std::printf("signer cycle start and clean-up: %.0f%% of a THKQ_EncodePKCSReq call (CPU "
                      "time, separate runs)\n",
                      100.0 * cycle / call);
      });
}
