// Pass-through requests: any name/value data for the CA, carried as a
// registration-information text.
#include "common/tmem.h"
#include "source/crsattrs.h"
#include "source/crsmsg.h"
#include "source/enroll.h"
#include "source/kqlog.h"
#include "source/reginfo.h"
#include "source/signercycle.h"
#include "toolkit/messages/crsbody.h"

namespace {

constexpr const char *kPassThru = "EncodePassThru";

}  // namespace

// Builds the registration text from the request, wraps it as the message body, derives the
// identifier from the text and leaves the rest to FinishCRSRequest.
int EncodePassThru(THSignerContext *ctx, const THKQ_NAME *request, THKQ_NAME **answer) {
#if !THKQ_SOFTWARE_KEY
  if (!ctx->loggedIn) {
    KQ_LOG(TH_LOG_ERROR, "[Status: 0x%x] LUNA card is not initialized.", THKQ_E_NOT_LOGGED_IN);
    return THKQ_E_NOT_LOGGED_IN;
  }
#endif
  CRSBlock regInfo;
  regInfo.secret = true;
  int status = BuildRegInfo(&regInfo.item, request);
  if (status != 0) return status;
  // The body only points at regInfo's bytes, so regInfo has to live until the encoding is done.
  CRS_PASSTHRU body = {regInfo.item};
  CRSBlock bodyDer;
  bodyDer.secret = true;  // it holds the values
  if ((status = SetCRSPassThru(&bodyDer.item, &body)) != 0) {
    KQ_LOG_STEP(status, "SetCRSPassThru", kPassThru);
    return THKQ_E_CODING;
  }
  CRSAttributes attributes;
  if ((status = CreateCRSAttributes(&attributes, kPassThru)) != 0) return status;
  if ((status = AddMessageType(attributes.h, derPassThru, kPassThru)) != 0) return status;
  // The text without its NUL.
  const ITEM text = {regInfo.item.data, regInfo.item.len - 1};
  // The identifier is a digest of the text alone, so an identical text gives the same one again.
  // id points into this stack buffer, which therefore has to outlast FinishCRSRequest.
  unsigned char idBuffer[CRS_DIGEST_BUFFER];
  ITEM id = {idBuffer, 0};
  if ((status = ComputeHash(&id, {text})) != 0) {
    KQ_LOG_STEP(status, "ComputeHash", kPassThru);
    return THKQ_E_INTERNAL;
  }
  // The message type is already among the attributes, so null stands where EncodePKCSReq passes
  // derPKCSReq.
  return FinishCRSRequest(ctx, attributes.h, nullptr, id, {text}, bodyDer.item, answer,
                          kPassThru);
}

int THKQ_EncodePassThru(const THKQ_NAME *request, THKQ_NAME **answer, void *,
                        const char *configPath, THSignerContext *ctx) {
  // EncodePassThru is handed over as a callback, and the unnamed third argument is ignored.
  return RunSignerCycle(request, answer, configPath, ctx, EncodePassThru, false);
}
