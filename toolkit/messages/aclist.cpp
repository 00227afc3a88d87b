// Attribute-certificate lists and the status of a single certificate.
#include "toolkit/messages/aclist.h"

#include "toolkit/algorithms/sharedoids.h"
#include "toolkit/extensions/stdext.h"
#include "toolkit/objects/itemutil.h"
#include "toolkit/setchains/setmembers.h"
#include "toolkit/sets/meyouaccess.h"

// Keeps attribute certificates in a generic object list, and works out the status of one
// certificate and its chain against a you set. The list calls are thin layers over the object-list
// functions; adding parses the bytes into a new object which the list then adopts. The status call
// uses the caller's set as a workspace: it adds the certificate, reads both statuses at the index
// it got, and removes the added members. The positional forms run the same routine through a
// record.
int CreateACListObject(ACListObject *list) { return CreateObjectListObject(list, nullptr); }

int DestroyACListObject(ACListObject *list) { return DestroyObjectListObject(list); }

int GetACListCount(unsigned int *count, ACListObject list) {
  return GetObjectListCount(count, list, nullptr);
}

int GetACListCert(ACObject *ac, UINT4 *flags, ACListObject list, unsigned int index) {
  return GetObjectListEntry(ac, flags, list, index, nullptr);
}

int GetACListCertDER(ITEM *der, UINT4 *flags, ACListObject list, unsigned int index,
                     ERROR_CTX *errorCtx) {
  ACObject ac = nullptr;
  if (int s = GetACListCert(&ac, flags, list, index)) return s;
  return GetACDER(der, ac, errorCtx);
}

int AddACListACCertBER(unsigned int *index, ACListObject list, const ITEM *ber, UINT4 flags,
                       ERROR_CTX *errorCtx) {
  ACObject ac = nullptr;
  if (int s = CreateACObject(&ac)) return s;
  // This try gets no error context and its code is dropped: if the inner form is accepted instead,
  // errorCtx shows no trace of the first refusal. If both fail, the caller sees the second code.
  if (SetACBER(ac, ber, nullptr)) {
    if (int s = SetACInnerBER(ac, ber, errorCtx)) {
      // The list has not adopted the object yet, so it must be destroyed here or it leaks.
      DestroyACObject(&ac);
      return s;
    }
  }
  return AdoptObjectIntoObjectList(index, &ac, flags, list, nullptr);
}

int AddACListUniqueCertDER(unsigned int *index, ACListObject list, const ITEM *der, UINT4 flags,
                           ERROR_CTX *errorCtx) {
  if (!der) return TK_NULL_ARGUMENT;
  unsigned int count = 0;
  if (int s = GetACListCount(&count, list)) return s;
  for (unsigned int i = 0; i < count; ++i) {
    ITEM listed = {};
    // A listed entry whose DER cannot be had ends the call with that code, and nothing is added.
    if (int s = GetACListCertDER(&listed, nullptr, list, i, errorCtx)) return s;
    // On a match *index is not written, so after a 0 it need not hold the position of the entry.
    if (T_ItemEqual(&listed, der)) return 0;
  }
  return AddACListACCertBER(index, list, der, flags, errorCtx);
}

int DeleteACListCert(ACListObject list, unsigned int index) {
  return DeleteObjectListEntry(list, index, nullptr);
}

int CertAndChainStatus(CERT_CHAIN_STATUS *status, CertObject cert, UINT4 addFlags,
                       YouSetObject set, DbaseContext *ctx, int setRules, ERROR_CTX *errorCtx,
                       A_SURRENDER_CTX *surrender) {
  if (!status) return TK_NULL_ARGUMENT;
  // Stays all zero without setRules, where it is not read.
  KEY_USAGE_FLAGS usage{};
  // Done before the set is touched, so a certificate without a readable keyUsage returns early
  // with nothing to remove.
  if (setRules) {
    const ITEM usageOid{const_cast<unsigned char *>(KEY_USAGE_OID), sizeof KEY_USAGE_OID};
    ExtensionObject ext = nullptr;
    UINT4 critical = 0;
    if (int s = GetExtensionByType(&ext, cert, &usageOid)) return s;
    if (int s = GetKeyUsageExtension(&usage, &critical, ext, nullptr)) return s;
  }
  // Marks where the added members begin, for the removal at the end.
  unsigned int before = 0;
  if (int s = GetYouMemberCount(&before, set)) return s;
  unsigned int index = 0;
  // From here on there is no early return: each step runs only while s is 0, so the removal below
  // is reached after a failure too.
  int s = setRules ? SETAddYouByCertObject(&index, set, cert, addFlags, ctx, errorCtx, surrender)
                   : AddYouByCertObject(&index, set, cert, addFlags, ctx, errorCtx, surrender);
  // The chain is read first, so its fields can be set even when reading the certificate's own
  // status then fails.
  if (!s) s = GetYouChainStatus(&status->chainStatus, &status->chainTime, set, index);
  if (!s) {
    s = setRules ? SETGetYouCertStatus(&status->certStatus, &status->certTime, set, &usage, index, 0)
                 : GetYouCertStatus(&status->certStatus, &status->certTime, set, index, 0);
  }
  DestroyYouSetMembers(set, before);
  return s;
}

namespace {

// The positional outputs as a record, the status computed under the rules
// chosen, and the record's fields back to the outputs (each was read in).
struct Outputs {
  CertStatusCode *certStatus;
  UINT4 *certTime;
  CertStatusCode *chainStatus;
  UINT4 *chainTime;
};

int Positional(const Outputs &o, CertObject cert, UINT4 addFlags, YouSetObject set,
               DbaseContext *ctx, int setRules, ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender) {
  if (!o.certStatus || !o.certTime || !o.chainStatus || !o.chainTime) return TK_NULL_ARGUMENT;
  // Starting from the caller's values keeps the copy back harmless for steps that did not run. If
  // the chain status is read and the certificate's own fails, the chain outputs change and the
  // other two return as they came.
  CERT_CHAIN_STATUS s = {*o.certStatus, *o.certTime, *o.chainStatus, *o.chainTime};
  // The code is held, not returned at once, because the outputs are copied back on failure as
  // well.
  const int status =
      CertAndChainStatus(&s, cert, addFlags, set, ctx, setRules, errorCtx, surrender);
  *o.certStatus = s.certStatus;
  *o.certTime = s.certTime;
  *o.chainStatus = s.chainStatus;
  *o.chainTime = s.chainTime;
  return status;
}

}  // namespace

int GetCertAndChainStatus(CertStatusCode *certStatus, UINT4 *certTime,
                          CertStatusCode *chainStatus, UINT4 *chainTime, CertObject cert,
                          UINT4 addFlags, YouSetObject set, DbaseContext *ctx,
                          ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender) {
  return Positional({certStatus, certTime, chainStatus, chainTime}, cert, addFlags, set, ctx, 0,
                    errorCtx, surrender);
}

int SETGetCertAndChainStatus(CertStatusCode *certStatus, UINT4 *certTime,
                             CertStatusCode *chainStatus, UINT4 *chainTime, CertObject cert,
                             UINT4 addFlags, YouSetObject set, DbaseContext *ctx,
                             ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender) {
  return Positional({certStatus, certTime, chainStatus, chainTime}, cert, addFlags, set, ctx, 1,
                    errorCtx, surrender);
}
