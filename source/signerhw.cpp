// The signer cycle of the HSM build: the start reads and checks the
// configured certificates, fills the store and both you sets, starts the
// token library where the context may and logs in; the clean-up releases
// all of it again.

#include "common/tmem.h"
#include "hsm/hwsign/lunahw.h"
#include "source/kqlog.h"
#include "source/lunaglue.h"
#include "source/signerstart.h"
#include "toolkit/sets/meyouaccess.h"

namespace {

constexpr const char *kStart = SIGNER_START_ROUTINE;

// The API status of a failed login.
int LoginStatus(CK_RV rv) {
  switch (rv) {
    case CKR_SLOT_ID_INVALID: return THKQ_E_SLOT_ID;
    case CKR_PIN_INCORRECT: return THKQ_E_PIN_INCORRECT;
    case CKR_TOKEN_NOT_PRESENT: return THKQ_E_TOKEN_NOT_PRESENT;
    case CKR_GENERAL_ERROR: return THKQ_E_TOKEN_GENERAL;
    default: return THKQ_E_LOGIN;
  }
}

int CreateSet(YouSetObject *set) {
  int status = CreateNewYouSet(set);
  if (status != 0) {
    KQ_LOG_STEP(status, "CreateNewYouSet", kStart);
    return THKQ_E_INTERNAL;
  }
  return 0;
}

// The trusted root and the RA's own certificate (raIndex).
int MakeSignerSet(THSignerContext *ctx) {
  int status = AddSignerRoot(ctx, ctx->signerSet);
  if (status != 0) return status;
  unsigned int index = 0;
  status = AddYouBySubject(&index, ctx->signerSet, ctx->raFields->subject, &ctx->database, &logCtx,
                           nullptr);
  if (status != 0) {
    KQ_LOG_STEP(status, "AddYouBySubject", kStart);
    return THKQ_E_INTERNAL;
  }
  ctx->raIndex = static_cast<int>(index);
  return 0;
}

}  // namespace

int THKQ_InitSigner_orig(THSignerContext *ctx) {
  SignerConfig config;  // wiped when the start returns: it holds the PIN
  int status = StartSignerConfig(ctx, &config);
  if (status == 0) status = CreateSet(&ctx->signerSet);
  if (status == 0) status = CreateSet(&ctx->recipientSet);
  if (status == 0) status = LoadSignerCertificates(ctx, &config, T_time(nullptr));
  if (status == 0) status = MakeSignerSet(ctx);
  if (status == 0) status = MakeRecipientSet(ctx);
  if (status != 0) return status;

  if (!isLunaInitialized && (ctx->ownsLibrary || ctx->isGlobal)) {
    CK_RV rv = StartTokenLibrary(ctx);
    if (rv != CKR_OK) {
      KQ_LOG_STEP(rv, "lunaInit_mt", kStart);
      return THKQ_E_CODING;
    }
  }
  LunaInitHWContext(&ctx->hwCtx, HW_KEY_RSA);
  ctx->hwCtx.keyNamingFlag = 1;  // the key carries the signer certificate's subject

  if (!ctx->ownsLibrary || ctx->isGlobal) {
    CK_RV rv = lunaLogin_mt(&ctx->session, config.password);
    if (rv != CKR_OK) {
      KQ_LOG_STEP(rv, "LoginUser", kStart);
      return LoginStatus(rv);
    }
    ctx->loggedIn = 1;
    ctx->hwCtx.device = ctx->session;
  }
  return 0;
}

int THKQ_CleanupSigner_orig(THSignerContext *ctx) {
  ReleaseSignerParts(ctx);
  if (ctx->loggedIn) {
    if (ctx->session) {
      lunaLogout_mt(&ctx->session);
    } else {
      KQ_LOG_STEP(0, "checkLunaHandle", "THKQ_CleanupSigner");
    }
    ctx->loggedIn = 0;
  }
  ctx->hwCtx.device = nullptr;
  // Finalises only a library this context started, and only once no
  // session is open (else at the last logout).
  if (isLunaInitialized && (ctx->ownsLibrary || ctx->isGlobal)) FinishTokenLibrary(ctx);
  if (ctx->isGlobal) ctx->init();
  return 0;
}

// The HSM PIN comes only from the configuration file.
int THKQ_SetPassword(void) { return 0; }
