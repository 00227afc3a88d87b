// Opening one CRS-form answer (a signedData by the administrator over a
// 2 KB DES-EDE3 envelope for the RA, both RSA-2048, made by libcrypto):
// the outer signature verified, the inner envelope opened with the RA key;
// against its floor done directly with EVP: SHA-256 over the signed content
// (the envelope), one RSA-2048 signature verification, one RSA-2048
// private-key decryption of the key and DES-EDE3 over 2 KB; by turns on
// thread CPU time, for that answer and for answers of 1 KB, 1 MB and 100 MB
// (made at run time), received over streams and, as the answer decoder
// receives them, in place. Then a 50 MB `openssl cms -sign -stream` message
// received once from a file stream, with the rise of the peak memory.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/pkcs7parts.h"
#include "bench/ratio.h"
#include "common/tmem.h"
#include "tests/support/measure.h"
#include "tests/support/testsupport.h"
#include "toolkit/messages/memioctx.h"
#include "toolkit/messages/pkcs7recv.h"
#include "toolkit/sets/meyouaccess.h"

namespace {

using bench::Bytes;
using bench::CertOf;
using bench::Der;
using bench::File;
using bench::Mem;

X509_NAME *Name(const char *cn) {
  X509_NAME *n = X509_NAME_new();
  X509_NAME_add_entry_by_txt(n, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(cn),
                             -1, -1, 0);
  return n;
}

struct Party {
  EVP_PKEY *key = nullptr;
  X509 *x = nullptr;
  Bytes cert, pkcs8, spki, subject;
};

// The root is stored as trusted: it needs no extensions.
Party Issue(const char *cn, long serial, const Party *issuer) {
  Party p;
  p.key = EVP_RSA_gen(2048);
  p.x = X509_new();
  X509_set_version(p.x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(p.x), serial);
  X509_NAME *subject = Name(cn);
  X509_set_subject_name(p.x, subject);
  X509_set_issuer_name(p.x, issuer ? X509_get_subject_name(issuer->x) : subject);
  ASN1_TIME_set(X509_getm_notBefore(p.x), 1704067200);  // 2024-01-01
  ASN1_TIME_set(X509_getm_notAfter(p.x), 2524521599);   // 2049-12-31
  X509_set_pubkey(p.x, p.key);
  X509_sign(p.x, issuer ? issuer->key : p.key, EVP_sha256());
  p.cert = Der([&](unsigned char **d) { return i2d_X509(p.x, d); });
  p.spki = Der([&](unsigned char **d) { return i2d_PUBKEY(p.key, d); });
  p.subject = Der([&](unsigned char **d) { return i2d_X509_NAME(subject, d); });
  PKCS8_PRIV_KEY_INFO *info = EVP_PKEY2PKCS8(p.key);
  p.pkcs8 = Der([&](unsigned char **d) { return i2d_PKCS8_PRIV_KEY_INFO(info, d); });
  PKCS8_PRIV_KEY_INFO_free(info);
  X509_NAME_free(subject);
  return p;
}

// The contents octets of the element a ContentInfo's [0] holds.
Bytes InnerContents(const Bytes &ci) {
  const unsigned char *p = ci.data();
  const unsigned char *end = p + ci.size();
  long len = 0;
  int tag = 0, cls = 0;
  ASN1_get_object(&p, &len, &tag, &cls, end - p);  // SEQUENCE
  const unsigned char *oid = p;
  ASN1_get_object(&oid, &len, &tag, &cls, end - p);
  p = oid + len;
  ASN1_get_object(&p, &len, &tag, &cls, end - p);  // [0]
  ASN1_get_object(&p, &len, &tag, &cls, end - p);  // the inner SEQUENCE
  return Bytes(p, p + len);
}

const Bytes kBody(2048, 0x6B);

// One answer: the body, the envelope for the RA and the signedData around it.
struct Message {
  Bytes body, answer, envelope;
};

struct World {
  Party root, ra, admin;
  DbaseContext store{};
  MeSetObject me = nullptr;
  YouSetObject you = nullptr;
  Message message;  // of kBody
  Bytes &answer = message.answer, &envelope = message.envelope;
  bool ok = false;

  World() {
    root = Issue("Bench Root", 1, nullptr);
    ra = Issue("Bench RA", 2, &root);
    admin = Issue("Bench Administrator", 3, &root);
    bench::SetUpStoreAndSets(&store, &me, &you, root.cert, root.subject, root.spki, ra.spki,
                             ra.pkcs8);
    CertObject c = CertOf(ra.cert);
    int s = AddMeByCertObject(nullptr, me, c, 0, nullptr, 0, &store, nullptr, nullptr);
    DestroyCertObject(&c);
    ok = s == 0 && MakeAnswer(kBody, &message);
    if (!ok) std::fprintf(stderr, "bench world set-up failed: %d\n", s);
  }

  // An answer of the body signed by the administrator, made with libcrypto.
  bool MakeAnswer(const Bytes &body, Message *out) {
    out->body = body;
    Bytes &envelope = out->envelope, &answer = out->answer;
    STACK_OF(X509) *recipients = sk_X509_new_null();
    sk_X509_push(recipients, ra.x);
    BIO *in = BIO_new_mem_buf(body.data(), static_cast<int>(body.size()));
    PKCS7 *inner = PKCS7_encrypt(recipients, in, EVP_des_ede3_cbc(), PKCS7_BINARY);
    BIO_free(in);
    sk_X509_free(recipients);
    if (!inner) return false;
    envelope = Der([&](unsigned char **d) { return i2d_PKCS7(inner, d); });
    PKCS7 *p7 = PKCS7_new();
    PKCS7_set_type(p7, NID_pkcs7_signed);
    PKCS7_SIGNER_INFO *si = PKCS7_add_signature(p7, admin.x, admin.key, EVP_sha256());
    PKCS7_add_certificate(p7, admin.x);
    PKCS7_set_content(p7, inner);
    PKCS7_add_signed_attribute(si, NID_pkcs9_contentType, V_ASN1_OBJECT,
                               OBJ_nid2obj(NID_pkcs7_enveloped));
    const Bytes signedBytes = InnerContents(envelope);
    unsigned char digest[32];
    EVP_Digest(signedBytes.data(), signedBytes.size(), digest, nullptr, EVP_sha256(), nullptr);
    ASN1_OCTET_STRING *value = ASN1_OCTET_STRING_new();
    ASN1_OCTET_STRING_set(value, digest, sizeof digest);
    PKCS7_add_signed_attribute(si, NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING, value);
    const bool signedOk = PKCS7_SIGNER_INFO_sign(si) == 1;
    answer = Der([&](unsigned char **d) { return i2d_PKCS7(p7, d); });
    PKCS7_free(p7);
    return signedOk && !answer.empty();
  }

  static World &Get() {
    static World *w = new World;
    return *w;
  }
};

// ContentInfo { envelopedData, [0] { SEQUENCE { contents } } } around the
// inner contents the outer reception handed on.
Bytes Rewrap(const Bytes &contents) {
  static const unsigned char oid[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                      0xF7, 0x0D, 0x01, 0x07, 0x03};
  Bytes body(oid, oid + sizeof oid);
  const Bytes wrapped = thkq::test::Tlv(0xA0, thkq::test::Tlv(0x30, contents));
  body.insert(body.end(), wrapped.begin(), wrapped.end());
  return thkq::test::Tlv(0x30, body);
}

// The outer signedData verified: the inner contents.
int VerifyAnswer(World &w, const Bytes &answer, Bytes *inner) {
  Mem in(answer), out;
  const PKCS7_RECEIVE r = {.you = w.you, .store = &w.store, .requireSigner = 1};
  PKCS7_RECEIVED got;
  int s = ReceivePKCSMessageStreams(&r, &in.io, nullptr, &out.io, &got);
  DestroyYouSetMembers(w.you, 0);
  if (!s) *inner = out.Data();
  return s;
}

// The inner envelope opened with the RA key.
int OpenEnvelope(World &w, const Bytes &envelopeInfo, Bytes *body) {
  Mem envelope(envelopeInfo), out;
  int flags = 0, innerType = 0;
  int s = ReceivePKCSMessageWithInnerType(&out.io, nullptr, nullptr, nullptr, nullptr, &flags,
                                          nullptr, nullptr, &innerType, nullptr, nullptr,
                                          &envelope.io, nullptr, w.me, &w.store, nullptr, nullptr);
  if (!s) *body = out.Data();
  return s;
}

int OpenAnswer(World &w, const Bytes &answer, Bytes *body) {
  Bytes inner;
  if (int s = VerifyAnswer(w, answer, &inner)) return s;
  return OpenEnvelope(w, Rewrap(inner), body);
}

// The answer opened as THKQ_DecodeCertRep opens it: in memory, in place
// (the outer signedData verified where it lies, the envelope opened from its
// contents and its body written over the block). The block is a fresh copy
// of the answer each time (the decoder's Base64 decode writes one), counted
// on our side. body receives the content.
int OpenInPlace(World &w, const Bytes &answer, Bytes *body) {
  auto *block = static_cast<unsigned char *>(T_malloc(static_cast<unsigned int>(answer.size())));
  if (!block) return TK_NO_MEMORY;
  std::copy(answer.begin(), answer.end(), block);
  const PKCS7_RECEIVE outer = {.you = w.you, .store = &w.store, .requireSigner = 1};
  PKCS7_IN_PLACE verified = {.room = block,
                             .message = {block, static_cast<unsigned int>(answer.size())}};
  PKCS7_RECEIVED got;
  int s = ReceivePKCSMessageInPlace(&outer, &verified, &got);
  DestroyYouSetMembers(w.you, 0);
  if (!s) {
    const PKCS7_RECEIVE open = {.me = w.me, .store = &w.store};
    PKCS7_IN_PLACE opened = {.room = block, .message = verified.content,
                             .contentType = got.innerType};
    s = ReceivePKCSMessageInPlace(&open, &opened, &got);
    if (!s) body->assign(opened.content.data, opened.content.data + opened.content.len);
  }
  T_free(block);
  return s;
}

void BM_CrsAnswer(benchmark::State &state) {
  World &w = World::Get();
  if (!w.ok) state.SkipWithError("set-up failed");
  Bytes body;
  for (auto _ : state) {
    if (int s = OpenAnswer(w, w.answer, &body)) {
      state.SkipWithError(("reception failed: " + std::to_string(s)).c_str());
      break;
    }
  }
  if (body != kBody) state.SkipWithError("wrong content");
}
BENCHMARK(BM_CrsAnswer)->Unit(benchmark::kMicrosecond);

// Its two halves.
void BM_VerifyOnly(benchmark::State &state) {
  World &w = World::Get();
  Bytes inner;
  for (auto _ : state) {
    if (VerifyAnswer(w, w.answer, &inner)) state.SkipWithError("verification failed");
  }
}
BENCHMARK(BM_VerifyOnly)->Unit(benchmark::kMicrosecond);

void BM_OpenOnly(benchmark::State &state) {
  World &w = World::Get();
  Bytes body;
  const Bytes envelope = w.envelope;
  for (auto _ : state) {
    if (OpenEnvelope(w, envelope, &body)) state.SkipWithError("opening failed");
  }
}
BENCHMARK(BM_OpenOnly)->Unit(benchmark::kMicrosecond);

// The floor: what opening the answer cannot avoid, with EVP, on the parts
// of the answer read out once.
struct Floor {
  World &w;
  Bytes attrs, signature, wrapped, iv, cipher, signedContent, out;

  Floor(World &world, const Message &m) : w(world) {
    const unsigned char *p = m.answer.data();
    PKCS7 *p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(m.answer.size()));
    PKCS7_SIGNER_INFO *si = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7), 0);
    attrs = Der([&](unsigned char **d) {
      return ASN1_item_i2d(reinterpret_cast<ASN1_VALUE *>(si->auth_attr), d,
                           ASN1_ITEM_rptr(PKCS7_ATTR_VERIFY));
    });
    signature.assign(si->enc_digest->data, si->enc_digest->data + si->enc_digest->length);
    p = m.envelope.data();
    PKCS7 *env = d2i_PKCS7(nullptr, &p, static_cast<long>(m.envelope.size()));
    PKCS7_RECIP_INFO *ri = sk_PKCS7_RECIP_INFO_value(env->d.enveloped->recipientinfo, 0);
    wrapped.assign(ri->enc_key->data, ri->enc_key->data + ri->enc_key->length);
    PKCS7_ENC_CONTENT *ec = env->d.enveloped->enc_data;
    const ASN1_OCTET_STRING *ivValue = ec->algorithm->parameter->value.octet_string;
    iv.assign(ivValue->data, ivValue->data + 8);
    cipher.assign(ec->enc_data->data, ec->enc_data->data + ec->enc_data->length);
    signedContent = InnerContents(m.envelope);
    out.resize(cipher.size() + 16);
    PKCS7_free(p7);
    PKCS7_free(env);
  }

  // One round; false when any step fails.
  bool Once() {
    // The messageDigest attribute's digest over the signed content.
    unsigned char digest[32];
    bool good = EVP_Digest(signedContent.data(), signedContent.size(), digest, nullptr,
                           EVP_sha256(), nullptr) == 1;
    benchmark::DoNotOptimize(digest[0]);
    // The signature over the attributes.
    EVP_MD_CTX *v = EVP_MD_CTX_new();
    good &= EVP_DigestVerifyInit(v, nullptr, EVP_sha256(), nullptr, w.admin.key) == 1 &&
            EVP_DigestVerify(v, signature.data(), signature.size(), attrs.data(), attrs.size()) ==
                1;
    EVP_MD_CTX_free(v);
    // The content key.
    unsigned char key[256];
    size_t keyLen = sizeof key;
    EVP_PKEY_CTX *d = EVP_PKEY_CTX_new(w.ra.key, nullptr);
    good &= EVP_PKEY_decrypt_init(d) > 0 && EVP_PKEY_CTX_set_rsa_padding(d, RSA_PKCS1_PADDING) > 0 &&
            EVP_PKEY_decrypt(d, key, &keyLen, wrapped.data(), wrapped.size()) > 0;
    EVP_PKEY_CTX_free(d);
    // DES-EDE3 over the content.
    int n = 0, m = 0;
    EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
    good &= EVP_DecryptInit_ex(c, EVP_des_ede3_cbc(), nullptr, key, iv.data()) == 1 &&
            EVP_DecryptUpdate(c, out.data(), &n, cipher.data(), static_cast<int>(cipher.size())) ==
                1 &&
            EVP_DecryptFinal_ex(c, out.data() + n, &m) == 1;
    EVP_CIPHER_CTX_free(c);
    benchmark::DoNotOptimize(out[0]);
    return good;
  }
};

void BM_Floor(benchmark::State &state) {
  Floor floor(World::Get(), World::Get().message);
  for (auto _ : state) {
    if (!floor.Once()) {
      state.SkipWithError("the floor's operations failed");
      break;
    }
  }
}
BENCHMARK(BM_Floor)->Unit(benchmark::kMicrosecond);

// Answers of 1 KB, 1 MB and 100 MB, made when first asked for.
const Message &MessageOf(World &w, int64_t size) {
  static std::map<int64_t, Message> made;
  Message &m = made[size];
  if (m.answer.empty()) {
    Bytes body(static_cast<size_t>(size));
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<unsigned char>(i * 131 + 7);
    if (!w.MakeAnswer(body, &m)) m = Message{};
  }
  return m;
}

// Our opening of the answer of state.range(0) bytes (0: the 2 KB one)
// against the floor by turns; open gives the content.
template <typename Open>
void AnswerByTurns(benchmark::State &state, Open open) {
  World &w = World::Get();
  if (!w.ok) {
    state.SkipWithError("set-up failed");
    return;
  }
  const Message &m = state.range(0) ? MessageOf(w, state.range(0)) : w.message;
  if (m.answer.empty()) {
    state.SkipWithError("making the answer failed");
    return;
  }
  Floor floor(w, m);
  Bytes body;
  bench::ByTurns(state, [&] { return open(w, m.answer, &body) == 0; },
                 [&] { return floor.Once(); });
  if (body != m.body) state.SkipWithError("wrong content");
}

void BM_ByTurns(benchmark::State &state) { AnswerByTurns(state, OpenAnswer); }
// 0: the 2 KB answer of the runs above. 100 MB takes seconds a turn: two
// rounds, one in each order.
BENCHMARK(BM_ByTurns)->Arg(0)->Arg(1 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ByTurns)->Arg(100 << 20)->Iterations(2)->Unit(benchmark::kMillisecond);

// The same answers opened in place, as the answer decoder opens them.
void BM_InPlaceByTurns(benchmark::State &state) { AnswerByTurns(state, OpenInPlace); }
BENCHMARK(BM_InPlaceByTurns)->Arg(0)->Arg(1 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InPlaceByTurns)->Arg(100 << 20)->Iterations(2)->Unit(benchmark::kMillisecond);

// A 50 MB `openssl cms -sign -stream` message (indefinite lengths, the
// content in chunks) received from a file into a file.
void BM_Stream50MB(benchmark::State &state) {
  World &w = World::Get();
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("pkcsrecvbench." + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string plain = (dir / "plain.bin").string(), msg = (dir / "msg.der").string(),
                    got = (dir / "got.bin").string(), keyPem = (dir / "admin.key").string(),
                    certPem = (dir / "admin.pem").string();
  bench::WriteContent50MB(plain);
  {
    FILE *k = std::fopen(keyPem.c_str(), "w");
    PEM_write_PrivateKey(k, w.admin.key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(k);
    FILE *c = std::fopen(certPem.c_str(), "w");
    PEM_write_X509(c, w.admin.x);
    std::fclose(c);
  }
  const std::string sign = "openssl cms -sign -stream -nodetach -binary -outform DER -in " +
                           plain + " -signer " + certPem + " -inkey " + keyPem + " -out " + msg;
  if (std::system(sign.c_str()) != 0) {
    state.SkipWithError("openssl cms -sign failed");
    return;
  }
  long growth = 0;
  int status = 0;
  for (auto _ : state) {
    thkq::test::PeakMemory peak;
    {
      File in(msg, "rb"), out(got, "wb");
      const PKCS7_RECEIVE r = {.you = w.you, .store = &w.store, .requireSigner = 1};
      PKCS7_RECEIVED got;
      status = ReceivePKCSMessageStreams(&r, &in.io, nullptr, &out.io, &got);
      DestroyYouSetMembers(w.you, 0);
    }
    growth = peak.GrowthMiB();
  }
  state.counters["peak_MiB"] = static_cast<double>(growth);
  if (status) state.SkipWithError(("reception failed: " + std::to_string(status)).c_str());
  if (growth >= 4) state.SkipWithError("peak memory rose by 4 MiB or more");
  if (std::system(("cmp -s " + plain + " " + got).c_str()) != 0)
    state.SkipWithError("the content differs");
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_Stream50MB)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  // The floor is the bare cryptography; ours also reads the DER, checks the
  // attributes and the signer's certificate in the you set and the store,
  // and finds the recipient: unlike work, every line.
  const std::string why =
      "the floor is the bare cryptography: no DER read, no attributes checked, no signer or "
      "recipient looked up";
  std::vector<std::pair<std::string, std::string>> lines;
  for (const auto &[arg, size] : {std::pair<const char *, const char *>{"0", "2 KB"},
                                  {"1024", "1 KB"},
                                  {"1048576", "1 MB"},
                                  {"104857600/iterations:2", "100 MB"}}) {
    lines.push_back({std::string("BM_ByTurns/") + arg,
                     bench::Unlike(std::string("CRS answer of ") + size +
                                       " / floor (SHA-256 over the envelope, RSA-2048 verify + "
                                       "decrypt, DES-EDE3)",
                                   why)});
    lines.push_back({std::string("BM_InPlaceByTurns/") + arg,
                     bench::Unlike(std::string("CRS answer of ") + size +
                                       " opened in place / the same floor",
                                   why)});
  }
  return bench::RunWithRatios(argc, argv, lines);
}
