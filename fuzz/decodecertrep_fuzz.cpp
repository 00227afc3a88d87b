// The answer decoder of THKQ_DecodeCertRep end to end on outside bytes,
// with a software signer started over a configuration made at start (root,
// CA, administrator and RA certificates minted with libcrypto, the RA key in
// an encrypted PKCS#8 file) and started again whenever an answer changed it. An even first byte: the rest is the answer's DER
// as the CA would send it. An odd first byte: the rest is the answer body,
// which the test CA's message writer signs as the administrator and
// envelopes for the RA (bits 1-5 of the byte pick RevRep, the status and the
// failInfo), so the decoder reaches the body. Every answer is 0 or an API
// code; a list on success; a wrapped answer that decodes carries the
// transaction identifier and nonce it was given.
// Seeds: answers of every kind (success with a certificate or a CRL,
// pending, failure, renewals of the administrator and CA certificates) and
// their bodies, written at start.
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/base64.h"
#include "common/tmem.h"
#include "fuzz/fuzzcheck.h"
#include "fuzz/fuzzkeys.h"
#include "include/thkq.h"
#include "source/certrep.h"
#include "source/signerctx.h"
#include "toolkit/store/dbase.h"
#include "tests/peer/testca/crsmsg.h"
#include "tests/trust/libcryptomint.h"

namespace {

using fuzzcheck::Check;
using testca::Bytes;

constexpr long kStart = 1577836800;  // 2020-01-01
constexpr long kEnd = 2524607999;    // 2049-12-31 23:59:59
const char *const kPassword = "fuzz-key-password";

// An end entity that signs and takes envelopes.
X509 *EndEntity(const char *cn, long serial, EVP_PKEY *key, X509 *issuer, EVP_PKEY *issuerKey,
                long end) {
  X509 *x = libcryptomint::Issue(cn, serial, key, issuer, issuerKey, false, kStart, end);
  X509_EXTENSION_free(X509_delete_ext(x, X509_get_ext_by_NID(x, NID_key_usage, -1)));
  libcryptomint::AddExtension(x, NID_key_usage, true, {0x03, 0x02, 0x05, 0xA0});
  X509_sign(x, issuerKey, EVP_sha256());
  return x;
}

Bytes Body(const Bytes &certOrCRL, const std::string &regInfo) {
  Bytes parts = certOrCRL;
  if (!regInfo.empty())
    parts = testca::Cat({parts, testca::Der(0x04, Bytes(regInfo.begin(), regInfo.end()))});
  return testca::Der(0x30, parts);
}

struct World {
  std::filesystem::path dir;
  // A fixture, so a saved crash replays.
  EVP_PKEY *rootKey = fuzzkeys::Key(0), *caKey = fuzzkeys::Key(1),
           *adminKey = fuzzkeys::Key(2), *raKey = fuzzkeys::Key(3);
  X509 *root = libcryptomint::Issue("Fuzz Root", 1, rootKey, nullptr, rootKey, true, kStart, kEnd);
  X509 *ca = libcryptomint::Issue("Fuzz CA", 2, caKey, root, rootKey, true, kStart, kEnd);
  X509 *admin = EndEntity("Fuzz Administrator", 3, adminKey, ca, caKey, kEnd - 86400 * 365);
  X509 *ra = EndEntity("Fuzz RA", 4, raKey, ca, caKey, kEnd);
  Bytes adminDer = libcryptomint::DerOf(admin), caDer = libcryptomint::DerOf(ca);
  std::string config;
  THSignerContext ctx;            // the started signer
  std::vector<unsigned long long> started;  // its store's content when started
  const Bytes transId = Bytes(16, 0x5A), nonce = Bytes(testca::kNonceLen, 0x33);

  World() {
    char pattern[] = "/tmp/thkq-certrep-fuzz-XXXXXX";
    Check(mkdtemp(pattern) != nullptr, "no scratch folder");
    dir = pattern;
    Write("root.der", libcryptomint::DerOf(root));
    Write("ca.der", caDer);
    Write("admin.der", adminDer);
    Write("ra.der", libcryptomint::DerOf(ra));
    BIO *key = BIO_new_file((dir / "ra.key.p8.der").c_str(), "wb");
    Check(key && i2d_PKCS8PrivateKey_bio(key, raKey, EVP_des_ede3_cbc(), nullptr, 0, nullptr,
                                         const_cast<char *>(kPassword)) == 1,
          "key file");
    BIO_free(key);
    config = (dir / "signer.conf").string();
    std::ofstream(config) << "certfile " << (dir / "ra.der").string() << "\nencCert "
                          << (dir / "admin.der").string() << "\ncaCert "
                          << (dir / "ca.der").string() << "\nrootCert "
                          << (dir / "root.der").string() << "\nkeyfile "
                          << (dir / "ra.key.p8.der").string() << "\npassword " << kPassword
                          << "\n";
    Start();
  }

  void Start() {
    ctx.init();
    ctx.configPath = config.c_str();
    Check(THKQ_InitSigner_orig(&ctx) == 0, "the signer did not start");
    Check(DbaseContentState(&started, &ctx.database), "no store state");
  }

  // An answer that decoded may have renewed the administrator or CA
  // certificate (context, store and files), and any answer may have left
  // certificates in the store: then the signer starts again from the files
  // made at start, so every input meets the same signer.
  void Settle(int status) {
    std::vector<unsigned long long> now;
    if (status != 0 && DbaseContentState(&now, &ctx.database) && now == started) return;
    THKQ_CleanupSigner_orig(&ctx);
    Write("admin.der", adminDer);
    Write("ca.der", caDer);
    for (const char *bak : {"admin.der.bak", "ca.der.bak"}) std::filesystem::remove(dir / bak);
    Start();
  }

  void Write(const char *name, const Bytes &der) const {
    std::ofstream((dir / name).string(), std::ios::binary)
        .write(reinterpret_cast<const char *>(der.data()), static_cast<std::streamsize>(der.size()));
  }

  Bytes Answer(const Bytes &body, int type, int status, int failInfo, X509 *signer,
               EVP_PKEY *signerKey, X509 *caCert) const {
    testca::Answer a;
    a.message_type = type;
    a.status = status;
    a.fail_info = failInfo;
    a.trans_id = transId;
    a.recipient_nonce = nonce;
    a.body = body;
    return testca::WriteAnswer(a, signer, signerKey, {signer, caCert}, ra);
  }

  // Bodies (odd first byte) and whole answers (even first byte).
  std::vector<Bytes> Seeds() const {
    X509 *issued = EndEntity("Fuzz Subscriber", 0x3001, raKey, ca, caKey, kEnd);
    X509_CRL *crl = libcryptomint::MakeCRL(ca, caKey, kStart + 86400, kEnd, 2);
    X509 *renewedAdmin = EndEntity("Fuzz Administrator", 5, adminKey, ca, caKey, kEnd);
    X509 *renewedCa = libcryptomint::Issue("Fuzz CA", 6, caKey, root, rootKey, true, kStart,
                                           kEnd + 86400);
    const Bytes withCert = Body(testca::CertsOnly({issued}, nullptr), "name=Fuzz&mail=a%40b.test");
    const Bytes withCRL = Body(testca::CertsOnly({}, crl), "");
    const Bytes empty = Body({}, "");
    std::vector<Bytes> out;
    auto add = [&](uint8_t first, const Bytes &rest) {
      out.push_back(Bytes{first});
      out.back().insert(out.back().end(), rest.begin(), rest.end());
    };
    add(0x01, withCert);
    add(0x03, withCRL);
    add(0x05, empty);                  // pending
    add(0x09 | 4 << 4, empty);         // failure, badCertId
    add(0x01, Body({}, "a=b&c=d"));
    add(0x00, Answer(withCert, testca::kCertRep, testca::kSuccess, -1, admin, adminKey, ca));
    add(0x00, Answer(empty, testca::kCertRep, testca::kFailure, 2, admin, adminKey, ca));
    add(0x00, Answer(withCert, testca::kCertRep, testca::kSuccess, -1, renewedAdmin, adminKey, ca));
    add(0x00, Answer(withCRL, testca::kCertRep, testca::kSuccess, -1, admin, adminKey, renewedCa));
    X509_free(issued);
    X509_CRL_free(crl);
    X509_free(renewedAdmin);
    X509_free(renewedCa);
    return out;
  }
};

World &TheWorld() {
  static World *world = [] {
    auto *w = new World;  // lives as long as the process; its folder goes at exit
    std::atexit([] {
      THKQ_CleanupSigner_orig(&TheWorld().ctx);
      std::filesystem::remove_all(TheWorld().dir);
    });
    return w;
  }();
  return *world;
}

std::string Hex(const Bytes &b) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t c : b) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

const char *Find(const THKQ_NAME *list, const char *name) {
  for (; list && list->name; ++list)
    if (std::strcmp(list->name, name) == 0) return list->value;
  return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  THKQ_SetDebugLog(nullptr, nullptr);  // refusals are logged: not here
  fuzzcheck::WriteSeeds(*argc, *argv, TheWorld().Seeds());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 1 << 16) return 0;
  World &w = TheWorld();
  const bool wrapped = data[0] & 1;
  Bytes der(data + 1, data + size);
  if (wrapped) {
    const int type = data[0] & 2 ? testca::kRevResp : testca::kCertRep;
    const int status = (data[0] >> 2) % 3;
    der = w.Answer(der, type, status, data[0] >> 5, w.admin, w.adminKey, w.ca);
    if (der.empty()) return 0;  // no envelope of an empty body
  }
  char *text = nullptr;
  Check(Base64StringAlloc(&text, der.data(), static_cast<unsigned>(der.size())) == 0, "no memory");
  THKQ_NAME *answer = nullptr;
  const int status = DecodeCertRep(&w.ctx, text, &answer);
  Check(status == 0 || (status >= 0xA000 && status <= 0xA0FF), "not an API code");
  // A failure may hand back the list built so far (a regInfo that does not
  // parse); a success always has one.
  Check(status != 0 || answer != nullptr, "a success without a list");
  if (status == 0) {
    if (wrapped) {
      const char *id = Find(answer, "transaction_id"), *nonce = Find(answer, "nonce");
      Check(id && id == Hex(w.transId) && nonce && nonce == Hex(w.nonce),
            "identifiers differ from the answer's");
    }
  }
  w.Settle(status);
  THKQ_FreeName(&answer);
  T_free(reinterpret_cast<POINTER>(text));
  return 0;
}
