/*
 * Adds ready-made member encodings to an OF list, and turns a signature number into a kit
 * algorithm object with its identifier, or into a digest of data.
 */
#include "toolkit/requests/reqshared.h"

#include "toolkit/algorithms/algid.h"
#include "toolkit/algorithms/cryptoops.h"
#include "toolkit/x509/fields.h"

int BERSetMembersFromContents(ASN_ENCODE_CTX *ctx, unsigned int, void *, void *contents) {
  const ITEM *members = static_cast<const ITEM *>(contents);
  if (members->data && members->len) {
    if (int status = cryptoC_ASN_AddElement(ctx, ASN_ANY, members->data, members->len))
      return status;
  }
  return ASN_NO_MORE_MEMBERS;
}

int SignatureAlgorithm::Set(int signatureType, ERROR_CTX *errorCtx) {
  B_DestroyAlgorithmObject(&obj);
  // The old bytes lay in the object just destroyed, so algId is cleared before a step that can
  // fail.
  algId = ITEM{nullptr, 0};
  if (int kit = B_CreateAlgorithmObject(&obj))
    return PromoteBSAFE2Error("creating signature algorithm", kit, TK_NO_MEMORY, errorCtx);
  return GetSignatureAlgorithmIDFromType(&algId, signatureType, obj, errorCtx);
}

int SignatureDigest(unsigned char *out, unsigned int *outLen, int signatureType, const ITEM *data,
                    ERROR_CTX *errorCtx) {
  B_INFO_TYPE digestAI = nullptr;
  if (int status = RecognizeSignatureAlgorithm(nullptr, &digestAI, signatureType)) return status;
  unsigned char scratch[64];
  unsigned int len = 0;
  // A null out sends the digest to scratch, so a caller can ask for the length alone.
  int status = T_DigestData(digestAI, out ? out : scratch, &len, sizeof scratch, data->data,
                            data->len, errorCtx, nullptr);
  if (!status && outLen) *outLen = len;
  return status;
}
