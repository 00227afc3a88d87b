#include "source/signercycle.h"

#include "source/kqlog.h"

int RunSignerCycle(const THKQ_NAME *request, THKQ_NAME **answer, const char *configPath,
                   THSignerContext *ctx, SIGNER_OPERATION operation, bool logStartFailure) {
  if (!ctx) {
    glibContext.configPath = configPath;
    glibContext.request = request;
  }
  ctx = SignerContextFor(ctx);
  if (answer) *answer = nullptr;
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
  if (!ctx) glibContext.configPath = configPath;
  return THKQ_InitSigner_orig(SignerContextFor(ctx));
}

int THKQ_CleanupSigner(THSignerContext *ctx) {
  THKQ_CleanupSigner_orig(SignerContextFor(ctx));
  return 0;
}
