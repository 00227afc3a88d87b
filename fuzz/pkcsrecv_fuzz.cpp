// PKCS#7 reception on hostile input: the message read with a software key,
// through the HSM callback, in the mode that requires a verified signer, and
// as a certificates-only message (checked and unchecked), and in memory, in
// place, where it must answer as over a stream (also as an envelope's
// contents). Status codes are toolkit codes; success in the
// signer-requiring mode always has its signer in the you set. The keys are
// a fixture and the certificates' dates fixed, so a saved crash replays;
// the messages made at start (an envelope, a signed message and the two
// nested) go into the first corpus folder as seeds.
// seeds: cms
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/tmem.h"
#include "fuzz/fuzzcheck.h"
#include "fuzz/fuzzkeys.h"
#include "toolkit/messages/memioctx.h"
#include "toolkit/messages/pkcs7recv.h"
#include "toolkit/messages/pkcscerts.h"
#include "toolkit/messages/pkcshead.h"
#include "toolkit/sets/meyouaccess.h"

namespace {

using fuzzcheck::Check;
using fuzzcheck::ToolkitCode;
using Bytes = std::vector<unsigned char>;

// Runs an OpenSSL i2d call against a null pointer, which makes the library allocate the buffer;
// the bytes are copied out and the buffer freed here. A zero or negative length gives an empty
// vector, so callers see a failed encoding only as missing bytes.
template <typename F>
Bytes Der(F encode) {
  unsigned char *der = nullptr;
  const int n = encode(&der);
  Bytes out(der, der + (n > 0 ? n : 0));
  OPENSSL_free(der);
  return out;
}

// The root is stored as trusted, so it needs no basicConstraints.
X509 *MakeCert(EVP_PKEY *key, EVP_PKEY *issuerKey, X509 *issuer, const char *cn, long serial) {
  X509 *x = X509_new();
  // X.509 versions count from zero, so 2 means v3.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
  X509_NAME *name = X509_NAME_new();
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(cn),
                             -1, -1, 0);
  X509_set_subject_name(x, name);
  // Without an issuer the certificate names itself, which is how the root is made. Both setters
  // copy the name, so it can be freed right after.
  X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : name);
  X509_NAME_free(name);
  // Fixed dates, so the world is the same in every process.
  ASN1_TIME_set(X509_getm_notBefore(x), 1577836800);  // 2020-01-01
  ASN1_TIME_set(X509_getm_notAfter(x), 2524607999);   // 2049-12-31
  X509_set_pubkey(x, key);
  // Signing comes last because the signature covers every field set above; a later change would
  // invalidate it.
  X509_sign(x, issuerKey, EVP_sha256());
  return x;
}

// The fixture shared by all inputs. Its member initializers run in declaration order and build on
// each other: keys, then root, then the RA certificate issued by root, then the encodings. Moving
// a member above one it reads would use an uninitialized value.
struct World {
  EVP_PKEY *rootKey = fuzzkeys::Key(0);
  EVP_PKEY *raKey = fuzzkeys::Key(1);
  X509 *root = MakeCert(rootKey, rootKey, nullptr, "Fuzz Root", 1);
  X509 *ra = MakeCert(raKey, rootKey, root, "Fuzz RA", 2);
  Bytes rootDer = Der([&](unsigned char **d) { return i2d_X509(root, d); });
  Bytes raDer = Der([&](unsigned char **d) { return i2d_X509(ra, d); });
  Bytes raSpki = Der([&](unsigned char **d) { return i2d_PUBKEY(raKey, d); });
  // The length is kept in n so that the intermediate PKCS#8 structure can be freed before
  // returning.
  Bytes raPkcs8 = Der([&](unsigned char **d) {
    PKCS8_PRIV_KEY_INFO *p8 = EVP_PKEY2PKCS8(raKey);
    int n = i2d_PKCS8_PRIV_KEY_INFO(p8, d);
    PKCS8_PRIV_KEY_INFO_free(p8);
    return n;
  });
  MeSetObject me = nullptr;
  YouSetObject you = nullptr;
  YouSetObject keys = nullptr;  // the HSM's recipients

  // Opens a new store and puts only the root certificate in it. The constructor can call this on a
  // half-built World because rootDer is initialized before the constructor body runs. Each filled
  // context must be closed by its user with DefaultDbaseFinal.
  static void Fill(DbaseContext *ctx, const World &w) {
    InitDbaseContext(ctx);
    Check(DefaultDbaseInit(&ctx->handle, nullptr) == 0, "store");
    CertObject c = nullptr;
    CreateCertObject(&c);
    ITEM root = {const_cast<unsigned char *>(w.rootDer.data()),
                 static_cast<unsigned>(w.rootDer.size())};
    Check(SetCertBER(c, &root, nullptr) == 0, "root");
    Check(InsertCertEtc(c, DBASE_FROM_STORE, ctx, nullptr) == 0, "insert root");
    DestroyCertObject(&c);
  }

  // Builds the three sets with a store that lives only as long as the constructor. The RA's
  // private key goes into that store before the RA is added to a set, and the store is closed once
  // the sets are complete.
  World() {
    DbaseContext ctx;
    Fill(&ctx, *this);
    Check(InsertPrivateKeyIM(raSpki.data(), static_cast<unsigned>(raSpki.size()), raPkcs8.data(),
                             static_cast<unsigned>(raPkcs8.size()), ctx.handle) == 0,
          "key");
    X509_NAME *rootName = X509_get_subject_name(root);
    const Bytes name = Der([&](unsigned char **d) { return i2d_X509_NAME(rootName, d); });
    const Bytes rootSpki = Der([&](unsigned char **d) { return i2d_PUBKEY(rootKey, d); });
    CreateNewMeSet(&me);
    CreateNewYouSet(&you);
    CreateNewYouSet(&keys);
    // All three sets get the same root, by name and public key; only me needs the other function.
    for (MemoryObject set : {me, you, keys}) {
      const bool isMe = set == me;
      int s = isMe ? AddMeRoot(nullptr, set, name.data(), static_cast<unsigned>(name.size()),
                               rootSpki.data(), static_cast<unsigned>(rootSpki.size()))
                   : AddYouRoot(nullptr, set, name.data(), static_cast<unsigned>(name.size()),
                                rootSpki.data(), static_cast<unsigned>(rootSpki.size()));
      Check(s == 0, "root of a set");
    }
    CertObject c = nullptr;
    CreateCertObject(&c);
    ITEM raItem = {raDer.data(), static_cast<unsigned>(raDer.size())};
    Check(SetCertBER(c, &raItem, nullptr) == 0, "ra");
    // The RA joins me as the software recipient and keys as the HSM's. Nothing is added to you
    // beyond its root, so a signer joining during a reception shows up as a higher member count.
    Check(AddMeByCertObject(nullptr, me, c, 0, nullptr, 0, &ctx, nullptr, nullptr) == 0, "me");
    Check(AddYouByCertObject(nullptr, keys, c, 0, &ctx, nullptr, nullptr) == 0, "hsm key");
    DestroyCertObject(&c);
    DefaultDbaseFinal(&ctx.handle);
  }

  ~World() {
    DestroyMeSet(&me);
    DestroyYouSet(&you);
    DestroyYouSet(&keys);
    X509_free(root);
    X509_free(ra);
    EVP_PKEY_free(rootKey);
    EVP_PKEY_free(raKey);
  }
  // The members are raw owning pointers, so a copy would free them twice.
  World(const World &) = delete;
  World &operator=(const World &) = delete;

  // Stands in for the HSM with a bare RSA private-key operation; device is the EVP_PKEY given in
  // HW_CTX. The result keeps its padding and gets one zero byte in front: with a 256-byte modulus,
  // 250 input bytes are led by 6 zeros and 257 bytes come out. The output block is allocated with
  // T_malloc and left to the caller.
  static int RawRsa(POINTER device, ITEM, ITEM *out, ITEM in, int) {
    auto *key = reinterpret_cast<EVP_PKEY *>(device);
    const size_t modulus = static_cast<size_t>(EVP_PKEY_get_size(key));
    // A longer input would make modulus - in.len wrap around, and the copy below would land
    // outside padded.
    if (in.len > modulus) return TK_BAD_ARGUMENT;
    Bytes padded(modulus, 0), result(modulus + 1, 0);
    std::copy(in.data, in.data + in.len, padded.begin() + static_cast<long>(modulus - in.len));
    size_t len = modulus;
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(key, nullptr);
    const bool ok = ctx && EVP_PKEY_decrypt_init(ctx) > 0 &&
                    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING) > 0 &&
                    EVP_PKEY_decrypt(ctx, result.data() + 1, &len, padded.data(), modulus) > 0;
    EVP_PKEY_CTX_free(ctx);
    if (!ok) return TK_BAD_ARGUMENT;
    out->len = static_cast<unsigned>(result.size());
    out->data = static_cast<unsigned char *>(T_malloc(out->len));
    std::copy(result.begin(), result.end(), out->data);
    return 0;
  }

  // Seeds: an envelope for the RA, the RA's signed message (with its
  // certificate) and the signed envelope.
  std::vector<Bytes> Seeds() const {
    std::vector<Bytes> out;
    const std::string text(3000, 'q');
    STACK_OF(X509) *recipients = sk_X509_new_null();
    sk_X509_push(recipients, ra);
    BIO *in = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    PKCS7 *env = PKCS7_encrypt(recipients, in, EVP_des_ede3_cbc(), PKCS7_BINARY);
    BIO_free(in);
    // Frees only the stack; the RA certificate in it still belongs to World.
    sk_X509_free(recipients);
    if (env) out.push_back(Der([&](unsigned char **d) { return i2d_PKCS7(env, d); }));
    in = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    PKCS7 *sig = PKCS7_sign(ra, raKey, nullptr, in, PKCS7_BINARY);
    BIO_free(in);
    if (sig) out.push_back(Der([&](unsigned char **d) { return i2d_PKCS7(sig, d); }));
    if (env) {
      // The envelope is the first element because it was pushed first, and this branch runs only
      // if it was made. A copy is taken since the memory BIO reads the bytes in place while out
      // may later reallocate.
      const Bytes envDer = out.front();
      in = BIO_new_mem_buf(envDer.data(), static_cast<int>(envDer.size()));
      PKCS7 *nested = PKCS7_sign(ra, raKey, nullptr, in, PKCS7_BINARY);
      BIO_free(in);
      if (nested) out.push_back(Der([&](unsigned char **d) { return i2d_PKCS7(nested, d); }));
      PKCS7_free(nested);
    }
    PKCS7_free(env);
    PKCS7_free(sig);
    return out;
  }
};

// Made once in LLVMFuzzerInitialize and reused for every input, so whatever a reception adds to
// its sets has to be removed again.
World *g_world = nullptr;

struct Discard {
  static int Write(const unsigned char *, unsigned, void *) { return 0; }
};

// Content gathered from a stream.
struct Gather {
  Bytes bytes;
  // The handle is the Gather object itself, set by the caller in IO_CTX. Successive writes are
  // appended, so content delivered in pieces ends up in one vector.
  static int Write(const unsigned char *data, unsigned len, void *handle) {
    static_cast<Gather *>(handle)->bytes.insert(static_cast<Gather *>(handle)->bytes.end(), data,
                                                data + len);
    return 0;
  }
};

// The memory entry answers as the stream entry does, with the same content:
// for the input as a ContentInfo, and for it as an envelope's contents
// (against the envelope wrapped in a ContentInfo). Each side has a store of
// its own.
void CompareInPlace(World &w, const uint8_t *data, size_t size) {
  // Both receptions are rolled back to this count, so they start from the same you set.
  unsigned int before = 0;
  GetYouMemberCount(&before, w.you);
  for (int type : {0, static_cast<int>(PKCS_ENVELOPED_DATA)}) {
    Bytes message(data, data + size);
    if (type) {
      ITEM contents = {message.data(), static_cast<unsigned>(message.size())}, wrapped = {};
      // The stream side reads the wrapped message, while the memory side below still gets the bare
      // input with its type in contentType. If wrapping fails there is nothing to compare; this is
      // the last turn of the loop, and no store is open yet.
      if (PrepareContentInfoFromContentAndTypeAlloc(&wrapped, type, &contents)) return;
      message.assign(wrapped.data, wrapped.data + wrapped.len);
      T_free(wrapped.data);
    }
    DbaseContext a, b;
    World::Fill(&a, w);
    World::Fill(&b, w);
    PKCS7_RECEIVE r = {.you = w.you, .me = w.me, .store = &a, .askDigestNumber = 1,
                       .askDekType = 1};
    ITEM item = {message.data(), static_cast<unsigned>(message.size())};
    IO_CTX in = {}, out = {};
    Gather streamed;
    out.Write = Gather::Write;
    out.handle = &streamed;
    PKCS7_RECEIVED gotStreamed, gotInPlace;
    Check(CreateMemIOContext(&in, &item) == 0, "memory stream");
    const int s1 = ReceivePKCSMessageStreams(&r, &in, nullptr, &out, &gotStreamed);
    DestroyMemIOContext(&in, 0);
    // Without this, a signer that joined in the stream run would already be a member when the
    // memory run starts.
    DestroyYouSetMembers(w.you, before);
    // Only the store changes between the two runs; the rest of the request stays the same.
    r.store = &b;
    // The memory entry works inside the block it is given, so it gets its own copy and the
    // fuzzer's const input stays untouched. Empty input still allocates one byte, and the copy is
    // skipped.
    auto *block = static_cast<unsigned char *>(T_malloc(static_cast<unsigned>(size ? size : 1)));
    if (size) std::memcpy(block, data, size);
    PKCS7_IN_PLACE io = {.room = block, .message = {block, static_cast<unsigned>(size)},
                         .contentType = type};
    const int s2 = ReceivePKCSMessageInPlace(&r, &io, &gotInPlace);
    DestroyYouSetMembers(w.you, before);
    if (s1 != s2) {
      // The codes are printed first, as the Check text alone would not tell which two differed.
      std::fprintf(stderr, "stream entry %#x, memory entry %#x, wrapped as type %d\n",
                   static_cast<unsigned>(s1), static_cast<unsigned>(s2), type);
      Check(false, "the memory entry answers otherwise than the stream entry");
    }
    // On a shared failure only the code has to agree. The content is compared before
    // T_free(block), since it may lie inside that block.
    if (!s1) {
      Check(Bytes(io.content.data, io.content.data + io.content.len) == streamed.bytes,
            "the memory entry gives other content");
      Check(gotInPlace.innerType == gotStreamed.innerType &&
                ReceivedFlags(&gotInPlace) == ReceivedFlags(&gotStreamed) &&
                gotInPlace.digestNumber == gotStreamed.digestNumber,
            "the memory entry finds the message otherwise");
    }
    T_free(block);
    DefaultDbaseFinal(&a.handle);
    DefaultDbaseFinal(&b.handle);
  }
}

// Members beyond before are dropped whatever the status, so the next pass finds the set as it was.
// With require set, success must have raised the count: from 0 to 1 passes, 0 to 0 fails.
void CheckReception(int status, YouSetObject you, unsigned int before, bool require) {
  ToolkitCode(status);
  unsigned int after = 0;
  GetYouMemberCount(&after, you);
  if (require && status == 0) Check(after > before, "a required signer that did not join");
  DestroyYouSetMembers(you, before);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  // The world has to exist before Seeds is called, as the seeds are made with its keys and
  // certificates. The exit handler takes a plain function pointer, so the lambda captures nothing
  // and reaches the world through the global.
  g_world = new World;
  std::atexit([] { delete g_world; });
  fuzzcheck::WriteSeeds(*argc, *argv, g_world->Seeds());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 1 << 18) return 0;
  World &w = *g_world;
  DbaseContext ctx;
  // This one store serves all five passes, so anything a pass leaves in it is there for the later
  // ones.
  World::Fill(&ctx, w);
  IO_CTX out = {};
  out.Write = Discard::Write;
  // The RA key travels as the opaque device pointer, which RawRsa casts back to an EVP_PKEY.
  HW_CTX hw = {World::RawRsa, nullptr, reinterpret_cast<POINTER>(w.raKey), 1, HW_KEY_RSA, 0};
  unsigned int youBefore = 0, keysBefore = 0;
  GetYouMemberCount(&youBefore, w.you);
  GetYouMemberCount(&keysBefore, w.keys);
  for (int pass = 0; pass < 5; ++pass) {
    // Each pass reads a fresh copy, so no change to the buffer can carry over. The copy has to
    // outlive the memory stream over it, which is destroyed at the end of the turn.
    Bytes copy(data, data + size);
    ITEM item = {copy.data(), static_cast<unsigned>(copy.size())};
    IO_CTX in = {};
    // Leaves the loop only; the store is still closed and the comparison still runs.
    if (CreateMemIOContext(&in, &item)) break;
    int flags = 0, inner = 0, version = 0, dek = 0, digest = 0, index = -1;
    int status = 0;
    switch (pass) {
      case 0:
        status = ReceivePKCSMessageSWOrHW(&out, &index, w.you, nullptr, &version, &flags, &dek,
                                          &digest, &inner, nullptr, nullptr, &in, nullptr, w.me,
                                          nullptr, &ctx, nullptr, nullptr);
        CheckReception(status, w.you, youBefore, false);
        break;
      case 1: {
        // requireSigner here goes with the true passed to CheckReception below; the two have to
        // change together.
        const PKCS7_RECEIVE r = {.you = w.you, .me = w.me, .store = &ctx, .requireSigner = 1,
                                 .askDigestNumber = 1, .askDekType = 1};
        PKCS7_RECEIVED got;
        status = ReceivePKCSMessageStreams(&r, &in, nullptr, &out, &got);
        CheckReception(status, w.you, youBefore, true);
        break;
      }
      case 2:
        // This pass works on the keys set, so it is checked and rolled back against keysBefore,
        // not youBefore.
        status = ReceivePKCSMessageHW(&out, &index, w.keys, nullptr, &version, &flags, &dek,
                                      &digest, nullptr, nullptr, &in, nullptr, &hw, &ctx, nullptr,
                                      nullptr);
        CheckReception(status, w.keys, keysBefore, false);
        break;
      case 3:
        CheckReception(ReceivePKCSCertsAndCRLs(&in, w.you, &ctx, nullptr, nullptr), w.you, youBefore,
              false);
        break;
      default:
        CheckReception(ReceiveAllPKCSCerts(&in, w.you, &ctx, nullptr, nullptr), w.you, youBefore, false);
    }
    DestroyMemIOContext(&in, 0);
  }
  DefaultDbaseFinal(&ctx.handle);
  // Runs on stores of its own, with you already back at its starting count.
  CompareInPlace(w, data, size);
  return 0;
}
