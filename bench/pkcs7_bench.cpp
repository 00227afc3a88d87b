// One CRS-form request (a body enveloped with DES-EDE3 for an RSA-2048
// recipient, then signed with an RSA-2048 key and the CRS attributes)
// against its floor done directly with EVP (a fresh DES-EDE3 key and IV
// drawn as ours draws them, one RSA-2048 public-key encryption of the key,
// DES-EDE3 over the body, SHA-1 over the envelope and one RSA-2048
// private-key signature), and against libcrypto's PKCS#7 API making the
// same request (bench/osslrequest.h); both by turns on thread CPU time, for
// bodies of 1 KB, 1 MB and 100 MB (made at start, in memory). Then a 50 MB
// content enveloped and signed from file streams, once, with the rise of
// the process's peak memory and a check by `openssl cms`.
// The certificates (a root, the RA and the administrator) are made with
// libcrypto at start.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/osslrequest.h"
#include "bench/pkcs7parts.h"
#include "bench/ratio.h"
#include "common/tmem.h"
#include "tests/support/measure.h"
#include "toolkit/algorithms/algid.h"
#include "toolkit/messages/memioctx.h"
#include "toolkit/messages/pkcs7msg.h"
#include "toolkit/sets/meyouaccess.h"
#include "toolkit/store/dbase.h"

namespace {

using bench::Bytes;
using bench::CertOf;
using bench::Der;
using bench::File;
using bench::Mem;

// Builds O, then CN, each appended as an RDN of its own. Equal cn gives an equal name, which is
// how an issuer field comes to match the root's subject. The caller frees the result.
X509_NAME *Name(const char *cn) {
  X509_NAME *n = X509_NAME_new();
  X509_NAME_add_entry_by_txt(n, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char *>("Bench Org"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(n, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(cn),
                             -1, -1, 0);
  return n;
}

// One certificate holder: the live libcrypto objects serve the EVP and PKCS#7 sides, the DER
// copies feed the toolkit's store and sets.
struct Party {
  EVP_PKEY *key = nullptr;
  X509 *x = nullptr;
  Bytes cert, pkcs8, spki, subject;
};

// Makes a new RSA-2048 key and a certificate for it. A null issuer gives a self-signed root with
// the CA extension; otherwise the issuer's key signs. The returned Party owns key and x.
Party Issue(const char *cn, long serial, const Party *issuer) {
  Party p;
  p.key = EVP_RSA_gen(2048);
  X509 *x = X509_new();
  // The field counts from zero, so 2 means a version 3 certificate, which extensions require.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
  X509_NAME *subject = Name(cn);
  X509_set_subject_name(x, subject);
  // An issued certificate names "Bench Root" whatever issuer is passed, so the issuer has to be
  // the party made under that CN or the chain does not link.
  X509_NAME *issuerName = issuer ? Name("Bench Root") : X509_NAME_dup(subject);
  X509_set_issuer_name(x, issuerName);
  ASN1_TIME_set(X509_getm_notBefore(x), 1704067200);  // 2024-01-01
  ASN1_TIME_set(X509_getm_notAfter(x), 2524521599);   // 2049-12-31
  X509_set_pubkey(x, p.key);
  if (!issuer) {  // basicConstraints critical, cA TRUE
    static const unsigned char bc[] = {0x30, 0x03, 0x01, 0x01, 0xFF};
    ASN1_OCTET_STRING *value = ASN1_OCTET_STRING_new();
    ASN1_OCTET_STRING_set(value, bc, sizeof bc);
    X509_EXTENSION *ext = X509_EXTENSION_create_by_NID(nullptr, NID_basic_constraints, 1, value);
    X509_add_ext(x, ext, -1);
    X509_EXTENSION_free(ext);
    ASN1_OCTET_STRING_free(value);
  }
  // Signing comes after every field and extension is set, because the signature covers them all;
  // the DER is taken only afterwards.
  X509_sign(x, issuer ? issuer->key : p.key, EVP_sha256());
  p.cert = Der([&](unsigned char **d) { return i2d_X509(x, d); });
  p.spki = Der([&](unsigned char **d) { return i2d_X509_PUBKEY(X509_get_X509_PUBKEY(x), d); });
  p.subject = Der([&](unsigned char **d) { return i2d_X509_NAME(subject, d); });
  PKCS8_PRIV_KEY_INFO *info = EVP_PKEY2PKCS8(p.key);
  p.pkcs8 = Der([&](unsigned char **d) { return i2d_PKCS8_PRIV_KEY_INFO(info, d); });
  PKCS8_PRIV_KEY_INFO_free(info);
  // X509_set_subject_name and X509_set_issuer_name copied the names, so these are still ours to
  // free. subject had to last until its DER was taken above.
  X509_NAME_free(subject);
  X509_NAME_free(issuerName);
  p.x = x;
  return p;
}

// The RA (signer, me set) and the administrator (recipient, you set).
struct World {
  // The root signs the other two certificates, ra signs the requests and admin is the one they are
  // encrypted for.
  Party root, ra, admin;
  DbaseContext store{};
  MeSetObject me = nullptr;
  YouSetObject you = nullptr;
  RandomObject random = nullptr;
  unsigned int meIndex = 0;
  AttributesObject attrs = nullptr;
  bool ok = false;

  // Set-up keeps the first nonzero status in s: each later step guarded by it is skipped, and ok
  // ends true only if s stayed 0.
  World() {
    root = Issue("Bench Root", 1, nullptr);
    ra = Issue("Bench RA", 2, &root);
    admin = Issue("Bench Administrator", 3, &root);
    bench::SetUpStoreAndSets(&store, &me, &you, root.cert, root.subject, root.spki, ra.spki,
                             ra.pkcs8);
    CertObject c = CertOf(ra.cert);
    // Writes the RA's place in the me set to meIndex, which Envelope and Sign pass on to pick the
    // signer.
    int s = AddMeByCertObject(&meIndex, me, c, 0, nullptr, 0, &store, nullptr, nullptr);
    DestroyCertObject(&c);
    // c is used again for the administrator, so the RA's object had to be destroyed first.
    c = CertOf(admin.cert);
    if (!s) s = AddYouByCertObject(nullptr, you, c, 0, &store, nullptr, nullptr);
    DestroyCertObject(&c);
    // The envelope is for the administrator alone.
    if (!s) s = SetMeCryptoRecipient(me, meIndex, 0);
    CreateRandomObject(&random);
    unsigned char seed[RANDOM_SEED_BYTES] = {1, 2, 3};
    UpdateRandomObject(random, seed, sizeof seed, nullptr);
    // messageType, transactionID, senderNonce.
    CreateAttributesObject(&attrs);
    // The same three attribute types that CrsAttributeNid registers for the libcrypto side, here
    // as encoded bytes without tag and length.
    const unsigned char type[] = {0x60, 0x86, 0x48, 0x01, 0x86, 0xF8, 0x45, 0x01, 0x09, 0x02};
    const unsigned char id[] = {0x60, 0x86, 0x48, 0x01, 0x86, 0xF8, 0x45, 0x01, 0x09, 0x07};
    const unsigned char nonce[] = {0x60, 0x86, 0x48, 0x01, 0x86, 0xF8, 0x45, 0x01, 0x09, 0x05};
    // Values are given as whole encodings, tag and length included, and equal those OsslCrsRequest
    // adds, so both requests carry the same attributes.
    const unsigned char typeValue[] = {0x13, 0x02, 0x31, 0x39};
    const unsigned char idValue[] = {0x13, 0x04, 0x41, 0x42, 0x43, 0x44};
    // 18 bytes: 2 of header and 16 of nonce. Nine nonce bytes are listed and the remaining seven
    // are zero, as in kNonce on the libcrypto side.
    unsigned char nonceValue[18] = {0x04, 0x10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
    if (!s) s = AddAttributeValueBER(attrs, type, sizeof type, typeValue, sizeof typeValue, nullptr);
    if (!s) s = AddAttributeValueBER(attrs, id, sizeof id, idValue, sizeof idValue, nullptr);
    if (!s) s = AddAttributeValueBER(attrs, nonce, sizeof nonce, nonceValue, sizeof nonceValue,
                                     nullptr);
    ok = s == 0;
    if (!ok) std::fprintf(stderr, "bench world set-up failed: %d\n", s);
  }
  // Built on the first call and kept until the process ends. The benchmarks call it before their
  // timed loop, so making three RSA keys does not count in the figures.
  static World &Get() {
    static World *w = new World;
    return *w;
  }

  // First half of a request: encrypts in for the you set and writes the envelope to out. Returns 0
  // on success, as Sign does.
  int Envelope(IO_CTX *out, IO_CTX *in) {
    return PreparePKCSMessage(out, nullptr, in, me, meIndex, you, 0, PREP_ENVELOPE,
                              DEK_DES_EDE3_CBC, DIGEST_SHA1, nullptr, nullptr, random, nullptr,
                              nullptr);
  }
  // Second half: in must hold a finished envelope, since the content is declared as
  // PKCS_ENVELOPED_DATA and not wrapped again. No you set is passed, as a signature has no
  // recipient.
  int Sign(IO_CTX *out, IO_CTX *in) {
    return PreparePKCSMessageAnyInnerContent(out, nullptr, in, me, meIndex, nullptr, 1, PREP_SIGN,
                                             0, DIGEST_SHA1, PKCS_ENVELOPED_DATA, attrs, nullptr,
                                             random, nullptr, nullptr);
  }
};

const Bytes kBody(1024, 0x5A);

void BM_CrsRequest(benchmark::State &state) {
  World &w = World::Get();
  if (!w.ok) state.SkipWithError("set-up failed");
  for (auto _ : state) {
    // The streams are made anew each turn, so their construction and the copying of the envelope
    // below are part of the measured time.
    Mem body(kBody), envelope, message;
    if (w.Envelope(&envelope.io, &body.io)) state.SkipWithError("envelope failed");
    // The envelope's bytes, exactly length of them, become the input of the signing step.
    Mem in(Bytes(envelope.Buffer()->data, envelope.Buffer()->data + envelope.Buffer()->length));
    if (w.Sign(&message.io, &in.io)) state.SkipWithError("sign failed");
    benchmark::DoNotOptimize(message.Buffer()->length);
  }
}
BENCHMARK(BM_CrsRequest)->Unit(benchmark::kMicrosecond);

// Its two halves.
void BM_EnvelopeOnly(benchmark::State &state) {
  World &w = World::Get();
  for (auto _ : state) {
    Mem body(kBody), envelope;
    if (w.Envelope(&envelope.io, &body.io)) state.SkipWithError("envelope failed");
  }
}
BENCHMARK(BM_EnvelopeOnly)->Unit(benchmark::kMicrosecond);

void BM_SignOnly(benchmark::State &state) {
  World &w = World::Get();
  Mem body(kBody), envelope;
  w.Envelope(&envelope.io, &body.io);
  // The envelope is made once outside the loop and copied out, so each turn signs the same bytes
  // and only signing is measured.
  const Bytes env(envelope.Buffer()->data, envelope.Buffer()->data + envelope.Buffer()->length);
  for (auto _ : state) {
    Mem in(env), message;
    if (w.Sign(&message.io, &in.io)) state.SkipWithError("sign failed");
  }
}
BENCHMARK(BM_SignOnly)->Unit(benchmark::kMicrosecond);

// One request from a body; false on failure.
bool Ours(World &w, const Bytes &body) {
  Mem in(body), envelope, message;
  if (w.Envelope(&envelope.io, &in.io)) return false;
  Mem signedIn(envelope.Data());
  if (w.Sign(&message.io, &signedIn.io)) return false;
  benchmark::DoNotOptimize(message.Buffer()->length);
  return true;
}

// The floor: what the request cannot avoid, with EVP, on a body.
struct Floor {
  World &w;
  const Bytes &body;
  Bytes out;
  // CBC padding adds 1 to 8 bytes, and 16 leaves room for that: a 1024-byte body encrypts to 1032
  // bytes in a buffer of 1040.
  explicit Floor(World &world, const Bytes &b) : w(world), body(b), out(b.size() + 16) {}

  bool Once() {
    // The same keys as ours: the administrator's for encrypting, the RA's for signing.
    const bool ok = bench::RequestFloor(w.admin.key, w.ra.key, body.data(), body.size(), out.data());
    benchmark::DoNotOptimize(out[0]);
    return ok;
  }
};

void BM_Floor(benchmark::State &state) {
  Floor floor(World::Get(), kBody);
  for (auto _ : state) {
    if (!floor.Once()) state.SkipWithError("floor failed");
  }
}
BENCHMARK(BM_Floor)->Unit(benchmark::kMicrosecond);

// Bodies of 1 KB, 1 MB and 100 MB.
const Bytes &BodyOf(int64_t size) {
  static std::map<int64_t, Bytes> bodies;
  Bytes &b = bodies[size];
  if (b.empty()) {
    b.resize(static_cast<size_t>(size));
    // A fixed pattern taken modulo 256: 7, 138, 13 and so on (2 * 131 + 7 = 269, less 256),
    // repeating every 256 bytes.
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<unsigned char>(i * 131 + 7);
  }
  return b;
}

// 100 MB takes seconds a turn: two rounds, one in each order.
void Sizes(benchmark::internal::Benchmark *b) {
  // The arguments become part of the run names, 1024 and 1048576, which main looks up by text;
  // change both together.
  b->Arg(1 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);
}
void Large(benchmark::internal::Benchmark *b) {
  // 100 << 20 is 104857600. Fixing the iterations also adds "/iterations:2" to the run's name, and
  // main's table has to carry that suffix.
  b->Arg(100 << 20)->Iterations(2)->Unit(benchmark::kMillisecond);
}

void BM_ByTurns(benchmark::State &state) {
  World &w = World::Get();
  const Bytes &body = BodyOf(state.range(0));
  // Body and output buffer are ready before the turns begin, so neither filling nor allocating
  // them falls on one side.
  Floor floor(w, body);
  bench::ByTurns(state, [&] { return Ours(w, body); }, [&] { return floor.Once(); });
}
BENCHMARK(BM_ByTurns)->Apply(Sizes);
BENCHMARK(BM_ByTurns)->Apply(Large);

void BM_ByTurnsPKCS7API(benchmark::State &state) {
  World &w = World::Get();
  const Bytes &body = BodyOf(state.range(0));
  // Kept across turns, so libcrypto's side can reuse the vector's storage after its first result.
  Bytes theirs;
  bench::ByTurns(state, [&] { return Ours(w, body); },
                 [&] {
                   // Same signer, recipient, body and digest as ours, so the two sides make the
                   // same kind of message.
                   return bench::OsslCrsRequest(w.ra.x, w.ra.key, w.admin.x, body.data(),
                                                body.size(), EVP_sha1(), &theirs);
                 });
}
BENCHMARK(BM_ByTurnsPKCS7API)->Apply(Sizes);
BENCHMARK(BM_ByTurnsPKCS7API)->Apply(Large);

// 50 MB through file streams: envelope, then the CRS signature over it.
void BM_Stream50MB(benchmark::State &state) {
  World &w = World::Get();
  // The process id in the name keeps runs going on at the same time out of each other's files.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("pkcs7bench." + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string plain = (dir / "plain.bin").string(), env = (dir / "env.der").string(),
                    sig = (dir / "sig.der").string();
  // Written before the loop, so making the content counts in neither the time nor the memory
  // figure.
  bench::WriteContent50MB(plain);
  long growth = 0;
  int status = 0;
  for (auto _ : state) {
    // Created before the first step and read after the second, so the growth covers enveloping and
    // signing together.
    thkq::test::PeakMemory peak;
    {
      // The inner scope ends both File objects before the next step opens env for reading.
      File in(plain, "rb"), out(env, "wb");
      status = w.Envelope(&out.io, &in.io);
    }
    if (!status) {
      File in(env, "rb"), out(sig, "wb");
      status = w.Sign(&out.io, &in.io);
    }
    growth = peak.GrowthMiB();
  }
  state.counters["peak_MiB"] = static_cast<double>(growth);
  if (status) state.SkipWithError("prepare failed");
  // The content is 50 MB, so a rise under 4 MiB shows that it passed through in pieces and was not
  // held whole.
  if (growth >= 4) state.SkipWithError("peak memory rose by 4 MiB or more");
  // The envelope opens for the administrator, byte-identical.
  const std::string keyPem = (dir / "admin.key").string(), certPem = (dir / "admin.pem").string();
  FILE *k = std::fopen(keyPem.c_str(), "w");
  // Written without a cipher, so the openssl command below can read the key without asking for a
  // passphrase.
  PEM_write_PrivateKey(k, w.admin.key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(k);
  FILE *c = std::fopen(certPem.c_str(), "w");
  const unsigned char *p = w.admin.cert.data();
  X509 *x = d2i_X509(nullptr, &p, static_cast<long>(w.admin.cert.size()));
  PEM_write_X509(c, x);
  X509_free(x);
  // Both PEM files must be closed before the command runs, or buffered text might not have reached
  // the disk yet.
  std::fclose(c);
  // A pipeline's status is that of its last command, cmp, which is nonzero when the bytes differ
  // or one side ends early. A failed decryption therefore shows up as a mismatch with plain.
  const std::string cmd = "openssl cms -decrypt -binary -inform DER -in " + env + " -recip " +
                          certPem + " -inkey " + keyPem + " | cmp -s - " + plain;
  if (std::system(cmd.c_str()) != 0) state.SkipWithError("openssl cms -decrypt disagrees");
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_Stream50MB)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  std::vector<std::pair<std::string, std::string>> lines;
  // Each pair joins the end of a run's name to the size shown to the reader. The first part must
  // equal what the benchmark library generates from Sizes and Large, since results are found by
  // that name.
  for (const auto &[run, name] : {std::pair<const char *, const char *>{"1024", "1 KB"},
                                  {"1048576", "1 MB"},
                                  {"104857600/iterations:2", "100 MB"}}) {
    // Two lines per size: ours against the bare EVP steps, then against the PKCS#7 API. Both go
    // through bench::Unlike with a note on how the work of the two sides differs.
    lines.push_back(
        {std::string("BM_ByTurns/") + run,
         bench::Unlike(std::string("CRS request of ") + name +
                           " / floor (random key and IV, RSA-2048 encrypt, DES-EDE3, SHA-1, "
                           "RSA-2048 sign)",
                       "the floor is the bare cryptography: no DER, no signed attributes, no "
                       "recipient or signer looked up")});
    lines.push_back(
        {std::string("BM_ByTurnsPKCS7API/") + run,
         bench::Unlike(std::string("CRS request of ") + name +
                           " / libcrypto PKCS7_encrypt + PKCS7 sign",
                       "the same message, but libcrypto sets up its key contexts each call "
                       "while ours keeps them with its keys")});
  }
  return bench::RunWithRatios(argc, argv, lines);
}
