/*
 * Turns DER bytes into a toolkit certificate object with a record of its fields, and formats
 * serial numbers as text. ReadCertFields builds both in locals and hands them over only after the
 * last step has succeeded, so a failed call leaves the caller nothing to release. Its two toolkit
 * steps report an unusable certificate with different codes, so each has its own predicate to tell
 * that from an internal failure.
 */
#include "source/certread.h"

#include <ctype.h>

#include "common/hex.h"
#include "common/tmem.h"
#include "source/kqlog.h"
#include "toolkit/objects/tkerrors.h"

namespace {

constexpr const char *kRoutine = "ReadCertFields";

// Codes that mean "not a certificate we can use" rather than a failure of
// our own.
bool BadCertificateOnLoad(int status) {
  return status == TK_BAD_CERT_ENCODING || status == TK_NOT_CERT_OBJECT;
}
bool BadCertificateOnFields(int status) {
  return status == TK_BAD_ENCODING || status == TK_NOT_CERT_OBJECT ||
         status == TK_UNKNOWN_SIGNATURE;
}

}  // namespace

int ReadCertFields(ITEM *der, CertObject *cert, CERT_FIELDS **fields) {
  *cert = nullptr;
  *fields = nullptr;
  CertObject obj = nullptr;
  int status = CreateCertObject(&obj);
  if (status != 0) {
    KQ_LOG_STEP(status, "CreateCertObject", kRoutine);
    return THKQ_E_INTERNAL;
  }
  status = SetCertBER(obj, der, &logCtx);
  if (status != 0) {
    KQ_LOG(TH_LOG_ERROR, "[Status: 0x%x] SetCertBER failed in ReadCertFields.",
           static_cast<unsigned>(status));
    DestroyCertObject(&obj);
    return BadCertificateOnLoad(status) ? THKQ_E_CERTIFICATE : THKQ_E_INTERNAL;
  }
  auto *record = reinterpret_cast<CERT_FIELDS *>(T_malloc(sizeof(CERT_FIELDS)));
  if (!record) {
    KQ_LOG_NO_MEMORY(sizeof(CERT_FIELDS));
    DestroyCertObject(&obj);
    return THKQ_E_INTERNAL;
  }
  status = GetCertFields(record, obj, &logCtx);
  if (status != 0) {
    KQ_LOG(TH_LOG_ERROR, "[Status: 0x%x] GetCertFields failed in ReadCertFields.",
           static_cast<unsigned>(status));
    // The record is a plain block whose handles obj owns, so T_free is enough for it and
    // destroying obj releases the rest.
    T_free(reinterpret_cast<POINTER>(record));
    DestroyCertObject(&obj);
    return BadCertificateOnFields(status) ? THKQ_E_CERTIFICATE : THKQ_E_INTERNAL;
  }
  *cert = obj;
  *fields = record;
  return 0;
}

char *ReturnCertSerialNumber(const CERT_FIELDS *fields) {
  return fields ? SerialNumberText(fields->serialNumber) : nullptr;
}

char *SerialNumberText(ITEM serial) {
  char *text = nullptr;
  if (CGIBin2HascAlloc(&text, &serial) != 0) return nullptr;
  // Raises the digits in place: the bytes 0x0a 0xbc give 0ABC. The cast to unsigned char keeps the
  // argument in the range toupper accepts.
  for (char *c = text; *c; ++c) *c = static_cast<char>(toupper(static_cast<unsigned char>(*c)));
  return text;
}
