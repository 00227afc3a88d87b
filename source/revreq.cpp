// Revocation requests: a certificate named by issuer and serial number, a
// reason, the revocation challenge and a comment; the CA may name the
// transaction identifier it expects (issuerDigest) together with the
// issuer to use then (issuerName2).
#include <ctype.h>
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

namespace {

constexpr const char *kRevReq = "EncodeRevReq";

// A reason matches when the "reason" text begins with its name; searched
// in this order. The code is sent as a BIT STRING with one bit set, bits
// numbered from the top of the first byte ("Remove from CRL" sets bit 0,
// as "Unspecified" does).
struct ReasonCode {
  const char *name;
  int code;
  unsigned char bits[2];
  unsigned int len;
  unsigned int unusedBits;
};
constexpr ReasonCode reasonCodes[] = {
    {"Unspecified", 0, {0x80}, 1, 7},
    {"Key compromise", 1, {0x40}, 1, 6},
    {"CA compromise", 2, {0x20}, 1, 5},
    {"Affiliation changed", 3, {0x10}, 1, 4},
    {"Superseded", 4, {0x08}, 1, 3},
    {"Cessation of operation", 5, {0x04}, 1, 2},
    {"Certificate hold", 6, {0x02}, 1, 1},
    {"Remove from CRL", 8, {0x80}, 1, 7},
    {"Privilege withdrawn", 9, {0x01}, 1, 0},
    {"AA compromise", 10, {0x00, 0x80}, 2, 7},
};

const ReasonCode *FindReason(const std::string &text) {
  for (const ReasonCode &reason : reasonCodes)
    if (text.compare(0, strlen(reason.name), reason.name) == 0) return &reason;
  return nullptr;
}

// The revocation challenge is a secret: wiped when it goes.
struct WipedString {
  std::string text;
  ~WipedString() { thkq::Cleanse(text.data(), text.size()); }
};

// The Name DER of the issuer text with its attribute types upper-cased.
int IssuerDer(CRSBlock *der, const std::string &issuer) {
  char *upper = ConvertPrintableAttributeToUpperAlloc(issuer.c_str());
  if (!upper) {
    KQ_LOG_NO_MEMORY(issuer.size() + 1);
    return THKQ_E_INTERNAL;
  }
  int status = ConvertName(upper, &der->item);
  T_free(reinterpret_cast<POINTER>(upper));
  if (status != 0) {
    KQ_LOG_STEP(status, "ConvertName", kRevReq);
    return THKQ_E_BAD_ISSUER;
  }
  return 0;
}

int EncodeBody(CRSBlock *der, CRS_REVREQ *body) {
  der->Reset();
  int status = SetCRSRevReq(&der->item, body);
  if (status != 0) {
    KQ_LOG_STEP(status, "SetCRSRevReq", kRevReq);
    return THKQ_E_CODING;
  }
  return 0;
}

}  // namespace

char *ConvertPrintableAttributeToUpperAlloc(const char *text) {
  if (!text) return nullptr;
  const size_t len = strlen(text);
  if (len >= 0xFFFFFFFFu) return nullptr;
  auto *copy = reinterpret_cast<char *>(T_malloc(static_cast<unsigned int>(len + 1)));
  if (!copy) return nullptr;
  memcpy(copy, text, len + 1);
  // Each type runs from the start or the last comma up to its '='; an '='
  // inside a value (another '=' since that comma) starts no type.
  size_t typeStart = 0;
  bool inValue = false;
  for (size_t i = 0; i < len; ++i) {
    if (copy[i] == ',') {
      typeStart = i + 1;
      inValue = false;
    } else if (copy[i] == '=' && !inValue) {
      for (size_t j = typeStart; j < i; ++j)
        copy[j] = static_cast<char>(toupper(static_cast<unsigned char>(copy[j])));
      inValue = true;
    }
  }
  return copy;
}

int EncodeRevReq(THSignerContext *ctx, const THKQ_NAME *request, THKQ_NAME **answer) {
  std::string issuer, serial, reasonText, comment, issuerDigest;
  WipedString challenge;
  if (!FindRequiredEntry(request, "issuerName", THKQ_E_ISSUER_NAME, kRevReq, issuer))
    return THKQ_E_ISSUER_NAME;
  if (!FindRequiredEntry(request, "certSerial", THKQ_E_CERT_SERIAL, kRevReq, serial))
    return THKQ_E_CERT_SERIAL;
  if (!FindRequiredEntry(request, "reason", THKQ_E_REASON, kRevReq, reasonText, false))
    return THKQ_E_REASON;
  if (!FindRequiredEntry(request, "challenge", THKQ_E_CHALLENGE, kRevReq, challenge.text, false))
    return THKQ_E_CHALLENGE;
  const ReasonCode *reason = FindReason(reasonText);
  if (!reason) return THKQ_E_BAD_REASON;
  FindEntry(request, "comment", comment);

  CRSAttributes attributes;
  int status = CreateCRSAttributes(&attributes, kRevReq);
  if (status != 0) return status;
  CRSBlock issuerDer, serialBytes, bodyDer;
  bodyDer.secret = true;  // it holds the challenge
  if ((status = IssuerDer(&issuerDer, issuer)) != 0) return status;
  if ((status = Hasc2BinAlloc(&serialBytes.item, serial.c_str())) != 0) {
    KQ_LOG_STEP(status, "Hasc2BinAlloc", kRevReq);
    return THKQ_E_BAD_SERIAL;
  }
  // An empty challenge or comment is still sent: non-null, length 0.
  CRS_REVREQ body = {};
  body.issuer = issuerDer.item;
  body.serial = serialBytes.item;
  body.reason = {const_cast<unsigned char *>(reason->bits), reason->len, reason->unusedBits};
  body.challenge = TextItem(challenge.text);
  body.comment = TextItem(comment);
  if ((status = EncodeBody(&bodyDer, &body)) != 0) return status;

  unsigned char idBuffer[CRS_DIGEST_BUFFER];
  ITEM id = {idBuffer, 0};
  if ((status = ComputeHash(&id, {issuerDer.item, serialBytes.item})) != 0) {
    KQ_LOG_STEP(status, "ComputeHash", kRevReq);
    return THKQ_E_INTERNAL;
  }
  char *idText = nullptr;
  if ((status = Bin2HascAlloc(&idText, &id)) != 0 || !idText) {
    KQ_LOG_STEP(status, "Bin2HascAlloc", kRevReq);
    return THKQ_E_CODING;
  }
  const bool expected = !FindEntry(request, "issuerDigest", issuerDigest) ||
                        issuerDigest.compare(0, strlen(idText), idText) == 0;
  T_free(reinterpret_cast<POINTER>(idText));
  if (!expected) {
    // The CA expects another identifier: the second issuer's request.
    bodyDer.Reset();
    issuerDer.Reset();
    std::string issuer2;
    if (!FindRequiredEntry(request, "issuerName2", THKQ_E_ISSUER_NAME, kRevReq, issuer2))
      return THKQ_E_ISSUER_NAME;
    if ((status = IssuerDer(&issuerDer, issuer2)) != 0) return status;
    body.issuer = issuerDer.item;
    if ((status = EncodeBody(&bodyDer, &body)) != 0) return status;
    if ((status = TransactionIdFromHex(&id, issuerDigest.c_str(), "issuerDigest", kRevReq)) != 0)
      return status;
  }
  return FinishCRSRequest(ctx, attributes.h, derRevReq, id,
                          {issuerDer.item, serialBytes.item}, bodyDer.item, answer, kRevReq);
}

int THKQ_EncodeRevReq(const THKQ_NAME *request, THKQ_NAME **answer, void *,
                      const char *configPath, THSignerContext *ctx) {
  return RunSignerCycle(request, answer, configPath, ctx, EncodeRevReq, false);
}
