// The enrollment request: the end user's public key (a PKCS#10 request, a
// browser key request or a bare SubjectPublicKeyInfo, in Base64) and the
// form's fields become a PKCSReq message whose transaction identifier lets
// the CA recognise renewals and re-submissions.
#include <string.h>
#include <time.h>

#include "common/base64.h"
#include "common/tmem.h"
#include "source/crsattrs.h"
#include "source/crsmsg.h"
#include "source/enroll.h"
#include "source/kqlog.h"
#include "source/reginfo.h"
#include "source/signercycle.h"
#include "toolkit/algorithms/algid.h"
#include "toolkit/messages/crsbody.h"
#include "toolkit/messages/memioctx.h"
#include "toolkit/requests/netpubky.h"
#include "toolkit/requests/pkcs10.h"
#include "toolkit/x509/cert.h"

namespace {

constexpr const char *kEncode = "EncodePKCSReq";
constexpr const char *kIsPKCS10 = "IsPKCS10";

// The keys the request's rules read; the last occurrence of each wins.
enum Key {
  kPublicKey, kTransactionId, kThenrollUrl, kLifecycle, kGetMethod, kUserCert, kCertSerial,
  kIssuerName, kSecretCode, kChallenge, kNoDate, kCorpCompany, kOrgUnit, kCommonName,
  kFirstName, kLastName, kMiddleName, kEmployeeId, kMailStop, kField4, kField5, kField6,
  kJobTitle, kEmail, kState, kLocality, kCountry, kEnrollTrack, kOriginator, kKeyCount
};
// Must follow the order of Key entry by entry, since the enum value is the index. A name left out
// would still compile and leave a null at the end, which ReadValues would hand to strcmp.
constexpr const char *kKeyNames[kKeyCount] = {
    "public_key", "transaction_id", "thenroll_url", "lifecycle_request", "getMethod",
    "USER_CERT", "certSerial", "issuerName", "secretCode", "challenge", "noDate",
    "corp_company", "org_unit", "common_name", "mail_firstName", "mail_lastName",
    "mail_middleName", "employeeID", "mailStop", "additional_field4", "additional_field5",
    "additional_field6", "jobTitle", "mail_email", "state", "locality", "country",
    "enroll_track", "originator"};

struct RequestValues {
  // Borrowed from the request list, which has to outlive this object. Null means the field is
  // absent; "" means it is there but empty or had a null value. Has and NonEmpty tell the two
  // apart.
  const char *value[kKeyCount] = {};
  bool Has(Key k) const { return value[k] != nullptr; }
  bool NonEmpty(Key k) const { return value[k] && *value[k]; }
  // A digest part: an absent field is an empty part, never the list's end.
  ITEM Part(Key k) const {
    const char *v = value[k] ? value[k] : "";
    return {reinterpret_cast<unsigned char *>(const_cast<char *>(v)),
            static_cast<unsigned int>(strlen(v))};
  }
  // Compares only the prefix, so longer method names that begin with it match too. An absent
  // getMethod matches nothing.
  bool MethodIs(const char *prefix) const {
    return value[kGetMethod] && strncmp(value[kGetMethod], prefix, strlen(prefix)) == 0;
  }
};

// Later entries overwrite earlier ones, unlike FindValue, which stops at the first match.
void ReadValues(RequestValues *values, const THKQ_NAME *request) {
  for (const THKQ_NAME *entry = request; entry && entry->name; ++entry)
    for (int k = 0; k < kKeyCount; ++k)
      if (strcmp(entry->name, kKeyNames[k]) == 0) values->value[k] = entry->value ? entry->value : "";
}

// The local date as day of the month, month counted from 0 and years since
// 1900: "%02d%02d%04d".
void DateText(char (&text)[16]) {
  time_t now = time(nullptr);
  struct tm parts = {};
  localtime_r(&now, &parts);
  // 5 March 2024 gives "05020124": day 5, month 2 and year 124. The text goes into the transaction
  // identifier, so a change of format changes the identifiers.
  snprintf(text, sizeof text, "%02d%02d%04d", parts.tm_mday, parts.tm_mon, parts.tm_year);
}

// Chooses what identifies the request, first match first: an identifier given by the caller, the
// form's fields, the data of one of three lifecycle methods, or the key itself. id must come with
// a buffer behind it, as ComputeHash writes there.
int TransactionId(ITEM *id, const RequestValues &v, const ITEM &key) {
  if (v.Has(kTransactionId))
    return TransactionIdFromHex(id, v.value[kTransactionId], kKeyNames[kTransactionId], kEncode);
  int status = 0;
  // An empty lifecycle_request counts as none. The same fields sent twice on one local day give
  // the same identifier, and on another day a different one; a non-empty noDate leaves the date
  // part empty, so the day no longer matters.
  if (v.Has(kThenrollUrl) && !v.NonEmpty(kLifecycle)) {
    char date[16] = "";
    if (!v.NonEmpty(kNoDate)) DateText(date);
    const ITEM dateItem = {reinterpret_cast<unsigned char *>(date),
                           static_cast<unsigned int>(strlen(date))};
    // The order of the parts belongs to the identifier: moving, adding or dropping one changes the
    // result for the same form.
    status = ComputeHash(id, {v.Part(kCorpCompany), v.Part(kOrgUnit), v.Part(kCommonName),
                              v.Part(kFirstName), v.Part(kLastName), v.Part(kMiddleName),
                              v.Part(kEmployeeId), v.Part(kMailStop), v.Part(kField4),
                              v.Part(kField5), v.Part(kField6), v.Part(kJobTitle),
                              v.Part(kEmail), dateItem, v.Part(kState), v.Part(kLocality),
                              v.Part(kCountry), v.Part(kEnrollTrack), v.Part(kOriginator)});
  } else if (v.Has(kThenrollUrl) && v.MethodIs("autoAuth")) {
    // This branch and the next two are reached only with a non-empty lifecycle_request, because
    // the first branch takes the other thenroll_url requests.
    status = ComputeHash(id, {v.Part(kCorpCompany), v.Part(kOrgUnit), v.Part(kUserCert)});
  } else if (v.Has(kThenrollUrl) && v.MethodIs("pkcs7")) {
    status = ComputeHash(id, {v.Part(kCorpCompany), v.Part(kOrgUnit), v.Part(kCertSerial),
                              v.Part(kIssuerName)});
  } else if (v.Has(kThenrollUrl) && v.MethodIs("renewalID")) {
    status = ComputeHash(id, {v.Part(kCorpCompany), v.Part(kOrgUnit), v.Part(kSecretCode),
                              v.Part(kChallenge)});
  } else {
    // Digest of the decoded key bytes. It serves requests without thenroll_url, and also lifecycle
    // requests whose getMethod is missing or matches none of the three prefixes.
    status = ComputeHash(id, {key});
  }
  if (status != 0) {
    KQ_LOG_STEP(status, "ComputeHash", kEncode);
    return THKQ_E_INTERNAL;
  }
  return 0;
}

// The key in Base64 as one terminated text, for the browser key reader;
// false (logged) when it cannot be made.
bool Base64Text(CRSBlock *base64, const ITEM *der) {
  int status = Base64Alloc(&base64->item, der->data, der->len);
  // step names the call that status belongs to, so that one log line at the end serves both
  // failures.
  const char *step = "Base64Alloc";
  if (status == 0) {
    step = "realloc";
    // Base64Alloc's length leaves no room for a terminator, hence the extra byte. item.len is not
    // raised, so it still counts the text alone.
    auto *text = reinterpret_cast<unsigned char *>(T_realloc(base64->item.data, base64->item.len + 1));
    if (!text) base64->item = {nullptr, 0};  // T_realloc freed it
    status = text ? 0 : THKQ_E_INTERNAL;
    if (text) {
      text[base64->item.len] = '\0';
      base64->item.data = text;
    }
  }
  if (status != 0) KQ_LOG_STEP(status, step, kIsPKCS10);
  return status == 0;
}

}  // namespace

// Tries three readers in turn: PKCS#10, browser key request, bare public key. The first that
// accepts the bytes sets *kind, so true means any of the three forms and not just PKCS#10. On
// false *kind is left as it was.
bool IsPKCS10(const ITEM *der, int *kind) {
  CertObject cert = nullptr;
  CRSAttributes attributes;
  int status = CreateCertObject(&cert);
  const char *step = "CreateCertObject";
  if (status == 0) {
    step = "CreateAttributesObject";
    status = CreateAttributesObject(&attributes.h);
  }
  if (status != 0) {
    KQ_LOG_STEP(status, step, kIsPKCS10);
    if (cert) DestroyCertObject(&cert);
    return false;
  }
  bool known = false;
  // The stream only reads: it goes over the key's own bytes.
  IO_CTX stream = {};
  // If the stream cannot be made, known stays false and the other two readers still get their
  // turn.
  if (CreateMemIOContext(&stream, der) == 0) {
    known = DecomposePKCSRequest(cert, nullptr, nullptr, attributes.h, &stream, &logCtx,
                                 nullptr) == 0;
    DestroyMemIOContext(&stream, 0);
  }
  // The certificate and the attributes are only somewhere for the parser to put its results;
  // nothing is read back from them.
  DestroyCertObject(&cert);
  if (known) {
    *kind = CRS_REQUEST_SEQUENCE;
    return true;
  }
  // Not a PKCS#10 request: the browser key reader takes the Base64 text.
  CRSBlock base64;
  if (!Base64Text(&base64, der)) return false;
  ITEM publicKey = {nullptr, 0};
  if (DecomposeNetscapeBase64PublicKeyBlockAlloc(&publicKey, nullptr, nullptr,
                                                 reinterpret_cast<char *>(base64.item.data),
                                                 &logCtx, nullptr) == 0) {
    // Only the success counts here, so the decoded key is dropped at once; the caller goes on with
    // the original bytes.
    T_free(publicKey.data);
    *kind = CRS_REQUEST_TAGGED_0;
    return true;
  }
  UINT4 *size = nullptr;
  status = GetPublicKeyInfoFromBERAlloc(nullptr, &size, der, &logCtx);
  // The size is freed unread, and before the status is looked at, so both outcomes release it.
  // Only whether the reader accepted the bytes matters.
  T_free(reinterpret_cast<POINTER>(size));
  if (status == 0) {
    *kind = CRS_REQUEST_TAGGED_1;
    return true;
  }
  // Reports the last reader's status; the results of the two earlier attempts are not logged here.
  KQ_LOG_STEP(status, "GetPublicKeyInfoFromBERAlloc", kIsPKCS10);
  return false;
}

// Collects the fields, builds the registration text, decodes the key, finds out its form, derives
// the transaction identifier and encodes the body, in that order. The identifier may be a digest
// of the key, so decoding has to come first. Any failure returns before FinishCRSRequest, which is
// the only step given answer.
int EncodePKCSReq(THSignerContext *ctx, const THKQ_NAME *request, THKQ_NAME **answer) {
#if !THKQ_SOFTWARE_KEY
  if (!ctx->loggedIn) {
    KQ_LOG(TH_LOG_ERROR, "[Status: 0x%x] LUNA card is not initialized in SignEnrollRequest().",
           THKQ_E_NOT_LOGGED_IN);
    return THKQ_E_NOT_LOGGED_IN;
  }
#endif
  CRSAttributes attributes;
  int status = CreateCRSAttributes(&attributes, kEncode);
  if (status != 0) return status;
  RequestValues values;
  ReadValues(&values, request);
  CRSBlock regInfo;
  regInfo.secret = true;
  if ((status = BuildRegInfo(&regInfo.item, request)) != 0) return status;
  // Tests presence only: an empty public_key passes here and is left to the decoding below.
  if (!values.Has(kPublicKey)) {
    KQ_LOG(TH_LOG_ERROR, "[Status: 0x%x] cannot find \"%s\" in the request in %s().",
           THKQ_E_NO_PUBLIC_KEY, kKeyNames[kPublicKey], kEncode);
    return THKQ_E_NO_PUBLIC_KEY;
  }
  CRSBlock key;
  const char *text = values.value[kPublicKey];
  // A decoder that reports success but yields no data counts as a failure too; the status logged
  // is then 0.
  if ((status = UnBase64Alloc(&key.item, text, static_cast<unsigned int>(strlen(text)))) != 0 ||
      !key.item.data) {
    KQ_LOG_STEP(status, "UnBase64Alloc", kEncode);
    return THKQ_E_INTERNAL;
  }
  int kind = 0;
  if (!IsPKCS10(&key.item, &kind)) {
    KQ_LOG(TH_LOG_ERROR, "[Status: 0x%x] public_key is not a PKCS10 in %s*()\n", THKQ_E_INTERNAL,
           kEncode);
    return THKQ_E_INTERNAL;
  }
  // Backs id until FinishCRSRequest returns, so it must stay in this scope.
  unsigned char idBuffer[CRS_DIGEST_BUFFER];
  ITEM id = {idBuffer, 0};
  if ((status = TransactionId(&id, values, key.item)) != 0) return status;

  // Borrows the bytes of key and regInfo, which have to stay alive until SetCRSPKCSReq has encoded
  // them. kind carries the form IsPKCS10 found.
  CRS_PKCSREQ body = {key.item, regInfo.item, kind};
  CRSBlock bodyDer;
  bodyDer.secret = true;  // the regInfo holds the values
  if ((status = SetCRSPKCSReq(&bodyDer.item, &body)) != 0) {
    KQ_LOG_STEP(status, "SetCRSPKCSReq", kEncode);
    return THKQ_E_CODING;
  }
  // Unlike EncodePassThru, which adds its message type to the attributes itself, this passes the
  // type along.
  return FinishCRSRequest(ctx, attributes.h, derPKCSReq, id, {key.item}, bodyDer.item,
                          answer, kEncode);
}

int THKQ_EncodePKCSReq(const THKQ_NAME *request, THKQ_NAME **answer, void *,
                       const char *configPath, THSignerContext *ctx) {
  return RunSignerCycle(request, answer, configPath, ctx, EncodePKCSReq, false);
}
