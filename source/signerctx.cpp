/*
 * Clears signer contexts, picks the process-wide one for a null argument, and tears down what a
 * start built. The order matters at clean-up: ReleaseSignerParts frees the owned parts first, and
 * only then may init() blank the pointers.
 */
#include "source/signerctx.h"

#include <string.h>

#include "common/tmem.h"

THSignerContext glibContext;

// Overwrites owning pointers without freeing them, so calling it on a context that still holds a
// start would lose those objects.
int THSignerContext::init() {
  configPath = nullptr;
  session = nullptr;
  memset(&hwCtx, 0, sizeof hwCtx);
  loggedIn = 0;
  request = nullptr;
  requestOverride = nullptr;
  signerSet = nullptr;
  recipientSet = nullptr;
  encCertPath[0] = '\0';
  caCertPath[0] = '\0';
  raCert = adminCert = rootCert = caCert = privCaCert = privRootCert = nullptr;
  raFields = adminFields = rootFields = privRootFields = caFields = privCaFields = nullptr;
  raIndex = 0;
  adminIndex = 0;
  InitDbaseContext(&database);
  rootSubject = {nullptr, 0};
  privRootSubject = {nullptr, 0};
  isPrivate = 0;
  return 0;
}

THSignerContext *SignerContextFor(THSignerContext *ctx) {
  if (ctx) return ctx;
  // Both builds' clean-ups call init() only on a context carrying this mark.
  glibContext.isGlobal = 1;
  return &glibContext;
}

int ReleaseSignerParts(THSignerContext *ctx) {
  for (CertObject *cert : {&ctx->raCert, &ctx->adminCert, &ctx->caCert, &ctx->privCaCert,
                           &ctx->rootCert, &ctx->privRootCert})
    if (*cert) DestroyCertObject(cert);
  for (CERT_FIELDS **fields : {&ctx->raFields, &ctx->adminFields, &ctx->caFields,
                               &ctx->privCaFields, &ctx->rootFields, &ctx->privRootFields}) {
    T_free(reinterpret_cast<POINTER>(*fields));
    *fields = nullptr;
  }
  // The subjects were views into the certificates.
  ctx->rootSubject = {nullptr, 0};
  ctx->privRootSubject = {nullptr, 0};
#if THKQ_SOFTWARE_KEY
  if (ctx->signerSet) DestroyMeSet(&ctx->signerSet);
#else
  if (ctx->signerSet) DestroyYouSet(&ctx->signerSet);
#endif
  if (ctx->recipientSet) DestroyYouSet(&ctx->recipientSet);
  // The store goes last, and its status is the only one reported.
  return DefaultDbaseFinal(&ctx->database.handle);
}
