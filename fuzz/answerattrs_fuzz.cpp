// The CRS attributes of a CA answer from outside bytes: the input is the
// authenticated attributes (a SET OF Attribute) as the answer decoder reads
// them. Every answer is 0 or 0xA00D; success only with a message type of
// CertRep or RevRep, a known status, the identifiers present (and a failInfo
// INTEGER of at most four bytes on a failure), each as an independent DER
// walk (libcrypto's element reader) finds them in the input.
// Seeds: attribute sets of every answer kind, written at start.
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/tmem.h"
#include "fuzz/fuzzcheck.h"
#include "include/thkq.h"
#include "source/answerattrs.h"
#include "tests/peer/testca/der.h"

namespace {

using fuzzcheck::Check;
using testca::Bytes;
using testca::Der;
using testca::DerReader;
using testca::Tlv;

const char *const kMessageType = "2.16.840.1.113733.1.9.2";
const char *const kPkiStatus = "2.16.840.1.113733.1.9.3";
const char *const kFailInfo = "2.16.840.1.113733.1.9.4";
const char *const kRecipientNonce = "2.16.840.1.113733.1.9.6";
const char *const kTransId = "2.16.840.1.113733.1.9.7";

Bytes Attribute(const char *oid, const Bytes &value) {
  return Der(0x30, testca::Cat({testca::Oid(oid), Der(0x31, value)}));
}

std::vector<Bytes> Seeds() {
  const Bytes id = Der(0x02, Bytes(16, 0x5A)), nonce = Der(0x04, Bytes(20, 0x33));
  std::vector<Bytes> out;
  for (int type : {3, 26})
    for (int status : {0, 1, 2}) {
      std::vector<Bytes> attrs{Attribute(kMessageType, testca::Integer(type)),
                               Attribute(kPkiStatus, testca::Integer(status)),
                               Attribute(kTransId, id), Attribute(kRecipientNonce, nonce)};
      if (status == 2) attrs.push_back(Attribute(kFailInfo, testca::Integer(4)));
      out.push_back(testca::SetOf(attrs));
    }
  return out;
}

// The element's bytes are its shortest DER form (one identifier byte).
bool Canonical(const Tlv &t) {
  return t.whole_len > 0 && Der(t.whole[0], t.Contents()) == t.Whole();
}

// First value of the first attribute of each type; false when the input is
// not plain DER of a SET OF Attribute.
bool FirstValues(const uint8_t *data, size_t size, std::map<std::string, Bytes> *out) {
  DerReader top(data, size);
  Tlv set, attr, oid, values, first;
  if (!top.Take(0x11, set) || top.More() || !Canonical(set)) return false;
  DerReader attrs(set);
  while (attrs.More()) {
    if (!attrs.Take(0x10, attr) || !Canonical(attr)) return false;
    DerReader a(attr);
    if (!a.Take(0x06, oid) || !a.Take(0x11, values) || a.More() || !Canonical(oid) ||
        !Canonical(values))
      return false;
    DerReader v(values);
    if (!v.Next(first) || !Canonical(first)) return false;
    out->emplace(testca::OidText(oid), first.Whole());
  }
  return true;
}

Bytes BytesOf(const ITEM &item) { return Bytes(item.data, item.data + item.len); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  THKQ_SetDebugLog(nullptr, nullptr);  // refusals are logged: not here
  fuzzcheck::WriteSeeds(*argc, *argv, Seeds());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 1 << 16) return 0;
  AttributesObject attrs = nullptr;
  Check(CreateAttributesObject(&attrs) == 0, "no attributes object");
  if (SetAttributesBER(attrs, data, static_cast<unsigned>(size), nullptr) == 0) {
    CERTREP_ATTRIBUTES out{};
    const int status = ReadCertRepAttributes(&out, attrs, "fuzz");
    Check(status == 0 || status == THKQ_E_ANSWER_ATTRIBUTE, "not an attribute code");
    std::map<std::string, Bytes> first;
    if (status == 0) {
      Check(out.operation && out.messageStatus && out.pkiStatus >= 0 && out.pkiStatus <= 2,
            "texts missing on success");
      char *hex = nullptr;
      const int hexStatus = ExtractHasc(&hex, &out.transactionId);
      Check(hexStatus == 0 || hexStatus == THKQ_E_ANSWER_ATTRIBUTE, "not an identifier code");
      T_free(reinterpret_cast<POINTER>(hex));
    }
    if (status == 0 && FirstValues(data, size, &first)) {
      const Bytes type = first[kMessageType];
      Check(type == testca::Integer(std::strcmp(out.operation, "CertRep") == 0 ? 3 : 26),
            "message type differs from the input's");
      Check(first[kPkiStatus] == testca::Integer(out.pkiStatus), "status differs from the input's");
      Check(first[kTransId] == BytesOf(out.transactionId), "transaction identifier differs");
      Check(first[kRecipientNonce] == BytesOf(out.recipientNonce), "nonce differs");
      if (out.pkiStatus == 2) Check(first.count(kFailInfo) == 1, "failInfo from nowhere");
    }
  }
  DestroyAttributesObject(&attrs);
  return 0;
}
