// THKQ_ExtractCert and THKQ_DecodeCert: what the CA sent, as texts for the RA
// application. Neither needs a signer context.
#include <stdio.h>

#include <new>
#include <string>

#include "common/base64.h"
#include "common/ownership.h"
#include "common/tmem.h"
#include "source/certread.h"
#include "source/kqlog.h"
#include "source/names.h"
#include "toolkit/names/prtname.h"
#include "toolkit/objects/templateglue.h"
#include "toolkit/requests/certdisplay.h"

namespace {

constexpr const char *kDecodeRoutine = "THKQ_DecodeCert";

int ExtractCert(const THKQ_NAME *request, THKQ_NAME **answer) {
  std::string bundle;
  if (!FindEntry(request, "certOrCRL", bundle)) return THKQ_E_MISSING_ENTRY;
  THString html, script, serial, base64;
  int status = BuildCertVars(reinterpret_cast<const unsigned char *>(bundle.data()),
                             static_cast<unsigned int>(bundle.size()), 1, &html, &script,
                             &serial, &base64);
  // What cannot be read gives empty texts, and the call still succeeds;
  // running out of memory is no answer about the input.
  if (status == TK_NO_MEMORY) {
    KQ_LOG_STEP(status, "BuildCertVars", "THKQ_ExtractCert");
    return THKQ_E_INTERNAL;
  }
  if (status)
    KQ_LOG(TH_LOG_WARNING,
           "[Status: 0x%x] certOrCRL is no certificate bundle that can be read; the "
           "certificate texts are empty.",
           static_cast<unsigned>(status));
  const char *const pairs[3][2] = {
      {"cert_DN", html}, {"cert_base64", base64}, {"cert_serial", serial}};
  *answer = NewNameList(pairs, 3);
  return *answer ? 0 : THKQ_E_INTERNAL;
}

// A failed step: memory is THKQ_E_INTERNAL, anything else a certificate
// that cannot be shown.
int StepFailed(int status, const char *step) {
  KQ_LOG_STEP(status, step, kDecodeRoutine);
  return status == TK_NO_MEMORY ? THKQ_E_INTERNAL : THKQ_E_CERTIFICATE;
}

int DecodeCert(const THKQ_NAME *request, THKQ_NAME **answer) {
  std::string text;
  if (!FindEntry(request, "cert_base64", text)) return THKQ_E_MISSING_ENTRY;
  OwnedBlock der;
  int status = UnBase64Alloc(&der.item, text.c_str(), static_cast<unsigned int>(text.size()));
  if (status) {
    KQ_LOG_STEP(status, "UnBase64Alloc", kDecodeRoutine);
    return THKQ_E_INTERNAL;
  }
  CertOwner cert;
  OwnedArray<CERT_FIELDS> fields;  // goes before the certificate
  if ((status = ReadCertFields(&der.item, &cert.h, &fields.h))) return status;
  OwnedText serial;
  if ((status = SerialNumberToHexAlloc(&serial.h, &fields.h->serialNumber)))
    return StepFailed(status, "SerialNumberToHexAlloc");
  const char *issuer = nullptr, *subject = nullptr;
  if ((status = GetNamePrintableInfo(&issuer, fields.h->issuer, &logCtx)) ||
      (status = GetNamePrintableInfo(&subject, fields.h->subject, &logCtx)))
    return StepFailed(status, "GetNamePrintableInfo");
  char notBefore[24], notAfter[24];
  snprintf(notBefore, sizeof notBefore, "%lu", static_cast<unsigned long>(fields.h->notBefore));
  snprintf(notAfter, sizeof notAfter, "%lu", static_cast<unsigned long>(fields.h->notAfter));
  const char *const pairs[5][2] = {{"cert_serial", serial.h},
                                   {"issuerName", issuer},
                                   {"subjectName", subject},
                                   {"notBefore", notBefore},
                                   {"notAfter", notAfter}};
  *answer = NewNameList(pairs, 5);
  if (!*answer) {
    KQ_LOG_NO_MEMORY(6 * sizeof(THKQ_NAME));
    return THKQ_E_INTERNAL;
  }
  return 0;
}

// The call with the answer cleared first; memory running out inside the
// string classes ends it with THKQ_E_INTERNAL and no list.
int Answering(int (*call)(const THKQ_NAME *, THKQ_NAME **), const THKQ_NAME *request,
              THKQ_NAME **answer) {
  if (!answer) return THKQ_E_INTERNAL;
  *answer = nullptr;
  try {
    return call(request, answer);
  } catch (const std::bad_alloc &) {
    THKQ_FreeName(answer);
    return THKQ_E_INTERNAL;
  }
}

}  // namespace

int THKQ_ExtractCert(const THKQ_NAME *request, THKQ_NAME **answer) {
  return Answering(ExtractCert, request, answer);
}

int THKQ_DecodeCert(const THKQ_NAME *request, THKQ_NAME **answer) {
  return Answering(DecodeCert, request, answer);
}
