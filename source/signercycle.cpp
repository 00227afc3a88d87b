#include "source/signercycle.h"

#include "source/globallock.h"
#include "source/kqlog.h"

namespace {

// Whether a start left anything in the context that only a clean-up
// releases.
bool HoldsStartedState(const THSignerContext *ctx) {
  if (ctx->database.handle || ctx->signerSet || ctx->recipientSet || ctx->session ||
      ctx->loggedIn)
    return true;
  for (CertObject cert : {ctx->raCert, ctx->adminCert, ctx->rootCert, ctx->caCert,
                          ctx->privCaCert, ctx->privRootCert})
    if (cert) return true;
  return false;
}

// A context started before and never cleaned up (THKQ_InitSigner twice, or
// THKQ_InitSigner and then a cycle export) is cleaned up before it starts
// again, so that nothing of the earlier start is lost.
void CleanUpEarlierStart(THSignerContext *ctx) {
  if (!HoldsStartedState(ctx)) return;
  KQ_LOG(TH_LOG_WARNING,
         "[Status: 0x%x] The signer context was started before and not cleaned up; it is "
         "cleaned up first.",
         0);
  THKQ_CleanupSigner_orig(ctx);
}

// The context to start: glibContext with the path for a null argument,
// else the caller's own; cleaned up first where needed.
THSignerContext *ContextToStart(THSignerContext *ctx, const char *configPath) {
  THSignerContext *target = SignerContextFor(ctx);
  CleanUpEarlierStart(target);
  if (!ctx) glibContext.configPath = configPath;
  return target;
}

}  // namespace

int RunSignerCycle(const THKQ_NAME *request, THKQ_NAME **answer, const char *configPath,
                   THSignerContext *ctx, SIGNER_OPERATION operation, bool logStartFailure) {
  if (!answer) {
    KQ_LOG(TH_LOG_ERROR, "[Status: 0x%x] No place for the answer list was given.",
           THKQ_E_INTERNAL);
    return THKQ_E_INTERNAL;
  }
  const bool global = ctx == nullptr;
  GlobalContextGuard guard(global);
  ctx = ContextToStart(ctx, configPath);
  if (global) ctx->request = request;
  *answer = nullptr;
  int status = THKQ_InitSigner_orig(ctx);
  if (status != 0) {
    if (logStartFailure)
      KQ_LOG(TH_LOG_ERROR, "[Status: 0x%x] THKQ_InitSigner_orig failed.",
             static_cast<unsigned>(status));
  } else {
    status = operation(ctx, ctx->requestOverride ? ctx->requestOverride : ctx->request, answer);
  }
  THKQ_CleanupSigner_orig(ctx);
  return status;
}

int THKQ_InitSigner(const char *configPath, THSignerContext *ctx) {
  GlobalContextGuard guard(ctx == nullptr);
  // The global context stays this thread's until its THKQ_CleanupSigner.
  if (!ctx) KeepGlobalContextForThread();
  return THKQ_InitSigner_orig(ContextToStart(ctx, configPath));
}

int THKQ_CleanupSigner(THSignerContext *ctx) {
  GlobalContextGuard guard(ctx == nullptr);
  THKQ_CleanupSigner_orig(SignerContextFor(ctx));
  if (!ctx) EndGlobalContextForThread();
  return 0;
}
