// The signer cycle of the software-key build: the RA key comes from a key
// file opened with the configured password. The start reads and checks the
// configured certificates, stores the key file's bytes under the RA
// certificate's public key, and builds the me set (root and RA identity)
// and the recipient set; the clean-up releases all of it and wipes the
// password.

#include <string.h>

#include "common/tmem.h"
#include "source/certfile.h"
#include "source/globallock.h"
#include "source/kqlog.h"
#include "source/signerstart.h"
#include "toolkit/sets/meyouaccess.h"

char privateKeyPwd[SIGNER_CONF_VALUE_SIZE];

namespace {

constexpr const char *kStart = SIGNER_START_ROUTINE;

int CreateSets(THSignerContext *ctx) {
  int status = CreateNewMeSet(&ctx->signerSet);
  if (status != 0) {
    KQ_LOG_STEP(status, "CreateNewMeSet", kStart);
    return THKQ_E_INTERNAL;
  }
  status = CreateNewYouSet(&ctx->recipientSet);
  if (status != 0) {
    KQ_LOG_STEP(status, "CreateNewYouSet", kStart);
    return THKQ_E_INTERNAL;
  }
  return 0;
}

// The key file's bytes go into the store under the RA certificate's public
// key, where the me set looks for them; the bytes read are wiped.
int StoreKeyFile(THSignerContext *ctx, const char *path) {
  ITEM *key = ReadSignerPrivateKey(path);
  if (!key) return THKQ_E_SIGNER_KEY;  // the reader logged why
  const ITEM &id = ctx->raFields->subjectPublicKeyInfo;
  int status = ctx->database.InsertPrivateKey(id.data, id.len, key->data, key->len,
                                              ctx->database.handle);
  FreeFileItem(key);
  return status == 0 ? 0 : THKQ_E_KEY_STORE;
}

// The trusted root (the private one for a private account) and the RA
// identity with its key, opened with the password.
int MakeMeSet(THSignerContext *ctx) {
  const ITEM &subject = ctx->isPrivate ? ctx->privRootSubject : ctx->rootSubject;
  const CERT_FIELDS *root = ctx->isPrivate ? ctx->privRootFields : ctx->rootFields;
  ROOT_HANDLE handle = nullptr;
  int status = AddMeRoot(&handle, ctx->signerSet, subject.data, subject.len,
                         root->subjectPublicKeyInfo.data, root->subjectPublicKeyInfo.len);
  if (status != 0) {
    KQ_LOG_STEP(status, "AddYouRoot", kStart);
    return THKQ_E_INTERNAL;
  }
  unsigned int index = 0;
  status = AddMeBySubject(&index, ctx->signerSet, ctx->raFields->subject,
                          reinterpret_cast<const unsigned char *>(privateKeyPwd),
                          static_cast<unsigned int>(strlen(privateKeyPwd)), &ctx->database,
                          &logCtx, nullptr);
  if (status != 0) {
    KQ_LOG_STEP(status, "AddMeBySubject", kStart);
    return THKQ_E_INTERNAL;
  }
  ctx->raIndex = static_cast<int>(index);
  return 0;
}

}  // namespace

int THKQ_InitSigner_orig(THSignerContext *ctx) {
  SignerConfig config;  // wiped when the start returns: it holds the password
  int status = StartSignerConfig(ctx, &config);
  if (status != 0) return status;
  if (config.keyfile[0] == '\0') {
    KQ_LOG(TH_LOG_ERROR, "[Status: 0x%x] You didn't specify the private key file.",
           THKQ_E_KEY_NOT_CONFIGURED);
    return THKQ_E_KEY_NOT_CONFIGURED;
  }
  if (config.password[0] == '\0') {
    KQ_LOG(TH_LOG_ERROR, "[Status: 0x%x] You didn't specify the password.",
           THKQ_E_KEY_NOT_CONFIGURED);
    return THKQ_E_KEY_NOT_CONFIGURED;
  }
  // Both buffers hold 255 characters and a NUL at most.
  memcpy(privateKeyPwd, config.password, sizeof privateKeyPwd);
  thkq::Cleanse(config.password, sizeof config.password);

  if ((status = CreateSets(ctx)) != 0) return status;
  if ((status = LoadSignerCertificates(ctx, &config, T_time(nullptr))) != 0) return status;
  if ((status = StoreKeyFile(ctx, config.keyfile)) != 0) return status;
  if ((status = MakeMeSet(ctx)) != 0) return status;
  return MakeRecipientSet(ctx);
}

int THKQ_CleanupSigner_orig(THSignerContext *ctx) {
  int status = ReleaseSignerParts(ctx);
  thkq::Cleanse(privateKeyPwd, sizeof privateKeyPwd);
  if (ctx->isGlobal) ctx->init();
  return status;
}

int THKQ_SetPassword(const char *password) {
  // Refused text leaves the buffer as it was.
  if (!password) {
    KQ_LOG(TH_LOG_ERROR, "[Status: 0x%x] no password was given (null).", THKQ_E_CODING);
    return THKQ_E_CODING;
  }
  if (strlen(password) >= sizeof privateKeyPwd) {
    KQ_LOG(TH_LOG_ERROR, "[Status: 0x%x] the password is longer than %d characters.",
           THKQ_E_CODING, static_cast<int>(sizeof privateKeyPwd - 1));
    return THKQ_E_CODING;
  }
  // Not while a cycle on the global context reads it.
  GlobalContextGuard guard(true);
  thkq::Cleanse(privateKeyPwd, sizeof privateKeyPwd);
  strcpy(privateKeyPwd, password);
  return 0;
}
