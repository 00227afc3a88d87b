/*
 * Picks the CRS attributes out of a signer's authenticated attributes by object identifier and
 * turns them into fixed texts, numbers and borrowed DER values. Message type and status are
 * matched as whole encodings against known byte strings, while the failure code and the hex
 * conversion go through one reader that insists on a single element with nothing after it. Reading
 * stops at the first attribute that fails, so the output may then be partly filled and should not
 * be used.
 */
#include "source/answerattrs.h"

#include <string.h>

#include "common/hex.h"
#include "common/tmem.h"
#include "include/thkq.h"
#include "platform/asn1/reader.h"
#include "source/crsattrs.h"
#include "source/kqlog.h"
#include "toolkit/objects/itemutil.h"

namespace {

struct StatusRow {
  const unsigned char *der;
  int value;
  const char *text;
};
// Checked in this order.
const StatusRow kStatuses[] = {{derPending, 1, "Response_Pending"},
                               {derFailure, 2, "Response_Failure"},
                               {derSuccess, 0, "Response_Success"}};

// Logs and returns the same code, so a caller can refuse in one statement. what must hold two
// placeholders, the status and then the routine name.
int Invalid(const char *what, const char *routine) {
  KQ_LOG(TH_LOG_ERROR, what, THKQ_E_ANSWER_ATTRIBUTE, routine);
  return THKQ_E_ANSWER_ATTRIBUTE;
}

// Reads the value at index 0 and turns every toolkit failure into THKQ_E_ANSWER_ATTRIBUTE; the
// original status survives only in the log.
int FirstValue(ITEM *value, AttributesObject attributes, const unsigned char *oid,
               const char *routine) {
  int status =
      GetAttributeValueDER(&value->data, &value->len, attributes, oid, CRS_OID_LEN, 0, &logCtx);
  if (status != 0) {
    KQ_LOG_STEP(status, "GetAttributeValueDER", routine);
    return THKQ_E_ANSWER_ATTRIBUTE;
  }
  return 0;
}

// The one element (any length form) that fills the value exactly; false
// otherwise.
bool WholeElement(const ITEM &value, asn1::Reader *contents, ASN_HEADER *header) {
  asn1::Reader in(value.data, value.len), element;
  if (asn1::ReadElement(&in, &element, header, 0, asn1::Form::kBer) != 0 || !in.empty())
    return false;
  *contents = asn1::ContentsOf(element, *header);
  return true;
}

// failInfo: an INTEGER of at most four contents bytes, read big-endian.
bool ReadFailInfo(const ITEM &value, UINT4 *code) {
  asn1::Reader contents;
  ASN_HEADER header{};
  if (!WholeElement(value, &contents, &header) || header.identifier != 0x02 ||
      contents.size() > 4)
    return false;
  UINT4 result = 0;
  // Contents 01 02 give 0x102, and empty contents give 0. The limit of four bytes keeps the shift
  // from losing any. The sign is not interpreted: FF reads as 255.
  for (uint8_t byte = 0; contents.ReadU8(&byte);) result = result << 8 | byte;
  *code = result;
  return true;
}

}  // namespace

int ReadCertRepAttributes(CERTREP_ATTRIBUTES *out, AttributesObject authenticated,
                          const char *routine) {
  // The null messageStatus set here is what later shows that no status row matched.
  memset(out, 0, sizeof *out);
  ITEM value{};
  if (int status = FirstValue(&value, authenticated, oidMessageType, routine)) return status;
  if (SameBytes(value, {derRevResp, CRS_SMALL_INT_LEN})) {
    out->operation = "RevRep";
  } else if (SameBytes(value, {derCertRep, CRS_SMALL_INT_LEN})) {
    out->operation = "CertRep";
  } else {
    return Invalid("[Status: 0x%x] invalid MessageType in %s()", routine);
  }

  if (int status = FirstValue(&value, authenticated, oidTransactionStatus, routine)) return status;
  for (const StatusRow &row : kStatuses) {
    if (SameBytes(value, {row.der, CRS_SMALL_INT_LEN})) {
      out->pkiStatus = row.value;
      out->messageStatus = row.text;
      break;
    }
  }
  if (!out->messageStatus) return Invalid("[Status: 0x%x] invalid StatusCode in %s()", routine);

  if (int status = FirstValue(&out->transactionId, authenticated, oidTransID, routine))
    return status;
  if (int status = FirstValue(&out->recipientNonce, authenticated, oidRcverNonce, routine))
    return status;

  // For success and pending the attribute is not looked for, and failInfo stays 0.
  if (out->pkiStatus == 2) {
    if (int status = FirstValue(&value, authenticated, oidFailInfo, routine)) return status;
    if (!ReadFailInfo(value, &out->failInfo))
      return Invalid("[Status: 0x%x] invalid AttrVal in %s().", routine);
  }
  return 0;
}

int ExtractHasc(char **text, const ITEM *value) {
  *text = nullptr;
  asn1::Reader contents;
  ASN_HEADER header{};
  // For example, the bytes 04 02 AB CD give "abcd": tag and length are left out.
  if (!value || !WholeElement(*value, &contents, &header)) return THKQ_E_ANSWER_ATTRIBUTE;
  ITEM bytes{const_cast<unsigned char *>(contents.data()),
             static_cast<unsigned int>(contents.size())};
  return CGIBin2HascAlloc(text, &bytes) == 0 ? 0 : THKQ_E_INTERNAL;
}
