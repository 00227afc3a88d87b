// Signed-DER assembly.
#include "toolkit/issuing/signder.h"

#include "common/tmem.h"
#include "toolkit/algorithms/algid.h"
#include "toolkit/algorithms/cryptoops.h"
#include "toolkit/algorithms/signedval.h"
#include "toolkit/objects/berhandlers.h"
#include "toolkit/objects/owned.h"
#include "toolkit/objects/templateglue.h"
#include "toolkit/x509/fields.h"

namespace {

// The to-be-signed part must be one complete SEQUENCE: anything else would
// be wrapped into a value no reader can split again.
int CheckToBeSigned(const ITEM *toBeSigned) {
  if (!toBeSigned->data || !toBeSigned->len) return TK_BAD_ARGUMENT;
  void *slots[4] = {};
  if (int s = T_BERDecode(nullptr, &SIGNED_VALUE_TEMPLATE[1], slots, toBeSigned->data,
                          toBeSigned->len)) {
    return s;
  }
  // The template takes any element there; a to-be-signed part is a SEQUENCE.
  return T_BERIdentifier(toBeSigned) == 0x30 ? 0 : TK_BAD_ENCODING;
}

// One of the raw forms turned into DER by `encode`, then assembled.
int AddRawSignatureAlloc(ITEM *out, const ITEM *toBeSigned, const ITEM *signature, int number,
                         int (*encode)(ITEM *, const ITEM *)) {
  if (!out || !toBeSigned || !signature) return TK_NULL_ARGUMENT;
  OwnedBlock der;
  if (int s = encode(&der.item, signature)) return s;
  return AddDERSignatureAlloc(out, toBeSigned, &der.item, number);
}

}  // namespace

int AddDERSignatureAlloc(ITEM *out, const ITEM *toBeSigned, const ITEM *signature, int number) {
  if (!out || !toBeSigned || !signature || (!signature->data && signature->len)) {
    return TK_NULL_ARGUMENT;
  }
  if (RecognizeSignatureAlgorithm(nullptr, nullptr, number)) return TK_UNKNOWN_SIGNATURE;
  if (int s = CheckToBeSigned(toBeSigned)) return s;
  AlgorithmOwner alg;
  if (B_CreateAlgorithmObject(&alg.h)) return TK_NO_MEMORY;
  ITEM algId = {};
  if (int s = GetSignatureAlgorithmIDFromType(&algId, number, alg.h, nullptr)) return s;
  ASN_BIT_STRING bits = {signature->data, signature->len, 0};
  void *slots[4] = {nullptr, const_cast<ITEM *>(toBeSigned), &algId, &bits};
  ITEM encoded = {};
  if (int s = T_BEREncodeAlloc(&encoded, SIGNED_VALUE_TEMPLATE, slots)) return s;
  *out = encoded;
  return 0;
}

int AddDSADERSignatureAlloc(ITEM *out, const ITEM *toBeSigned, const ITEM *signature,
                            int number) {
  return AddRawSignatureAlloc(out, toBeSigned, signature, number, EncodeDSASignatureAlloc);
}

int AddECDERSignatureAlloc(ITEM *out, const ITEM *toBeSigned, const ITEM *signature,
                           int number) {
  return AddRawSignatureAlloc(out, toBeSigned, signature, number, EncodeECCSignatureAlloc);
}
