// Certificate and CRL queries: the CRL of an issuer as of a time, and the
// certificate of an issuer and serial number.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "common/hex.h"
#include "common/tmem.h"
#include "source/crsattrs.h"
#include "source/crsmsg.h"
#include "source/enroll.h"
#include "source/kqlog.h"
#include "source/names.h"
#include "source/signercycle.h"
#include "toolkit/messages/crsbody.h"
#include "toolkit/names/prtname.h"
#include "toolkit/objects/cder.h"

namespace {

// Step name for the log lines of EncodeGetCRL; its bad-time message spells out a different name,
// SignGetCRLRequest.
constexpr const char *kGetCRL = "EncodeGetCRL";
constexpr const char *kGetCert = "EncodeGetCert";
// Used just for the missing-entry messages of EncodeGetCert; its later steps log under kGetCert.
constexpr const char *kGetCertMessages = "SignGetCertRequest";

// Seven decimal numbers separated by spaces, each kept in 16 bits; text
// after the seventh is ignored. False when fewer than seven are there.
bool ReadTime(const char *text, GTIME *time) {
  // The order here is the order in the text: "2024 5 17 9 30 0 0" gives year 2024, month 5, day
  // 17, 09:30:00 and fraction 0.
  UINT2 *fields[7] = {&time->year,   &time->month,  &time->day,     &time->hour,
                      &time->minute, &time->second, &time->fraction};
  const char *p = text;
  for (UINT2 *field : fields) {
    while (*p == ' ') ++p;
    // strtoul alone would take a sign, or return 0 where there are no digits. This test refuses
    // both, as well as the end of the text, and so ensures that end lies beyond p.
    if (*p < '0' || *p > '9') return false;
    char *end = nullptr;
    // Just the low 16 bits are kept below, so 65537 is stored as 1.
    unsigned long value = strtoul(p, &end, 10);
    *field = static_cast<UINT2>(value & 0xFFFF);
    p = end;
  }
  return true;
}

}  // namespace

// Turns a printable name into its DER by way of a temporary name object. On success the caller
// owns the T_malloc block in *out; on failure *out stays empty and the toolkit's status comes
// back, which callers log and map to their own THKQ_E code.
int ConvertName(const char *text, ITEM *out) {
  *out = {nullptr, 0};
  NameObject name = nullptr;
  int status = CreateNameObject(&name);
  if (status != 0) return status;
  unsigned char *der = nullptr;
  unsigned int len = 0;
  status = SetNamePrintableInfo(name, text, &logCtx);
  if (status == 0) status = GetNameDER(&der, &len, name, &logCtx);
  if (status == 0) {
    // The DER is copied while the name object still exists, so the result does not depend on it
    // after DestroyNameObject.
    out->data = reinterpret_cast<unsigned char *>(T_malloc(len));
    if (out->data) {
      memcpy(out->data, der, len);
      out->len = len;
    } else {
      status = TK_NO_MEMORY;
    }
  }
  DestroyNameObject(&name);
  return status;
}

// The time is used twice: parsed into the body, and as raw text in the identifier. Two spellings
// of one time, such as "5" and "05" for the month, therefore give equal bodies but different hash
// input.
int EncodeGetCRL(THSignerContext *ctx, const THKQ_NAME *request, THKQ_NAME **answer) {
  std::string issuer, timeText;
  if (!FindRequiredEntry(request, "issuerName", THKQ_E_ISSUER_NAME, kGetCRL, issuer, false))
    return THKQ_E_ISSUER_NAME;
  if (!FindRequiredEntry(request, "time", THKQ_E_TIME, kGetCRL, timeText, false)) return THKQ_E_TIME;
  CRS_GETCRL body = {};
  if (!ReadTime(timeText.c_str(), &body.time)) {
    KQ_LOG(TH_LOG_ERROR, "[Status: 0x%x] missing data in \"%s\" from \"%s\" in SignGetCRLRequest()",
           THKQ_E_BAD_TIME, timeText.c_str(), "time");
    return THKQ_E_BAD_TIME;
  }
  CRSBlock issuerDer;
  int status = ConvertName(issuer.c_str(), &issuerDer.item);
  if (status != 0) {
    KQ_LOG_STEP(status, "ConvertName", kGetCRL);
    return THKQ_E_BAD_ISSUER;
  }
  // Shares issuerDer's bytes without copying them, so issuerDer must stay unchanged until the body
  // is encoded; it is also needed for the hash and the final call.
  body.issuer = issuerDer.item;
  CRSBlock bodyDer;
  if ((status = SetCRSGetCRL(&bodyDer.item, &body)) != 0) {
    KQ_LOG_STEP(status, "SetCRSGetCRL", kGetCRL);
    return THKQ_E_CODING;
  }
  CRSAttributes attributes;
  if ((status = CreateCRSAttributes(&attributes, kGetCRL)) != 0) return status;
  unsigned char idBuffer[CRS_DIGEST_BUFFER];
  // The identifier lives in this stack buffer, with length 0 until ComputeHash fills it.
  ITEM id = {idBuffer, 0};
  if ((status = ComputeHash(&id, {issuerDer.item, TextItem(timeText)})) != 0) {
    KQ_LOG_STEP(status, "ComputeHash", kGetCRL);
    return THKQ_E_INTERNAL;
  }
  return FinishCRSRequest(ctx, attributes.h, derGetCRL, id,
                          {issuerDer.item, TextItem(timeText)}, bodyDer.item, answer, kGetCRL);
}

// Builds the body from DER nodes and hashes the whole encoded body for the identifier. The padding
// prefix is chosen to leave an even number of hex digits: "8F12" becomes "018F12", and "ABC"
// becomes "020ABC", the bytes 02 0A BC.
int EncodeGetCert(THSignerContext *ctx, const THKQ_NAME *request, THKQ_NAME **answer) {
  std::string issuer, serial, padding;
  if (!FindRequiredEntry(request, "issuerName", THKQ_E_ISSUER_NAME, kGetCertMessages, issuer))
    return THKQ_E_ISSUER_NAME;
  if (!FindRequiredEntry(request, "certSerial", THKQ_E_CERT_SERIAL, kGetCertMessages, serial))
    return THKQ_E_CERT_SERIAL;
  // The CA reads the serial as it stands; the prefix keeps it positive.
  if (FindEntry(request, "padding", padding) && padding == "YES")
    serial.insert(0, serial.size() % 2 ? "020" : "01");

  CRSAttributes attributes;
  int status = CreateCRSAttributes(&attributes, kGetCert);
  if (status != 0) return status;
  CRSBlock issuerDer, serialBytes;
  if ((status = ConvertName(issuer.c_str(), &issuerDer.item)) != 0) {
    KQ_LOG_STEP(status, "ConvertName", kGetCert);
    return THKQ_E_BAD_ISSUER;
  }
  if ((status = Hasc2BinAlloc(&serialBytes.item, serial.c_str())) != 0) {
    KQ_LOG_STEP(status, "Hasc2BinAlloc", kGetCert);
    return THKQ_E_BAD_SERIAL;
  }
  // SEQUENCE { issuer Name, serial INTEGER }
  CDER serialNode, issuerNode, bodyNode;
  // The serial is bare bytes, so it goes in as the contents of a new INTEGER (tag 0x02).
  if ((status = serialNode.SetDERContents(&serialBytes.item, 0x02, 0)) != 0) {
    KQ_LOG_STEP(status, "derSerial.SetDERContents", kGetCert);
    return THKQ_E_CODING;
  }
  // The issuer is already a complete DER element and is taken whole; setting it as contents would
  // wrap it in a second header.
  if ((status = issuerNode.SetDEREncoding(&issuerDer.item, 0)) != 0) {
    KQ_LOG_STEP(status, "derIssuer.SetDEREncoding", kGetCert);
    return THKQ_E_BAD_ISSUER;
  }
  // Issuer must be appended before serial, since a SEQUENCE is ordered. The chain stops at the
  // first failure with its status, and all three steps log as AppendDER.
  if ((status = bodyNode.SetDERType(0x30)) != 0 || (status = bodyNode.AppendDER(&issuerNode)) != 0 ||
      (status = bodyNode.AppendDER(&serialNode)) != 0) {
    KQ_LOG_STEP(status, "derBody.AppendDER", kGetCert);
    return THKQ_E_CODING;
  }
  ITEM body = {nullptr, 0};
  bodyNode.GetDEREncoding(&body);
  unsigned char idBuffer[CRS_DIGEST_BUFFER];
  ITEM id = {idBuffer, 0};
  if ((status = ComputeHash(&id, {body})) != 0) {
    KQ_LOG_STEP(status, "ComputeHash", kGetCert);
    return THKQ_E_INTERNAL;
  }
  return FinishCRSRequest(ctx, attributes.h, derGetCert, id, {body}, body, answer, kGetCert);
}

int THKQ_EncodeGetCRL(const THKQ_NAME *request, THKQ_NAME **answer, void *, const char *configPath,
                      THSignerContext *ctx) {
  // The cycle receives EncodeGetCRL as a callback; the unnamed pointer argument is ignored.
  return RunSignerCycle(request, answer, configPath, ctx, EncodeGetCRL, false);
}

int THKQ_EncodeGetCert(const THKQ_NAME *request, THKQ_NAME **answer, void *,
                       const char *configPath, THSignerContext *ctx) {
  return RunSignerCycle(request, answer, configPath, ctx, EncodeGetCert, false);
}
