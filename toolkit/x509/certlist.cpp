// Certificate lists: object lists of certificate objects.
#include "toolkit/x509/cert.h"
#include "toolkit/objects/itemutil.h"

int CreateCertListObject(CertListObject *handle) {
  return CreateObjectListObject(handle, nullptr);
}

int GetCertListCount(unsigned int *count, CertListObject list) {
  return GetObjectListCount(count, list, nullptr);
}

int GetCertListCert(CertObject *cert, UINT4 *flags, CertListObject list, unsigned int index) {
  return GetObjectListEntry(cert, flags, list, index, nullptr);
}

int AddCertListCertBER(unsigned int *index, CertListObject list, const ITEM *ber, UINT4 flags,
                       ERROR_CTX *errorCtx) {
  CertObject cert = nullptr;
  int status = CreateCertObject(&cert);
  if (status) return status;
  // A signed certificate first, then a bare TBSCertificate; memory running
  // out says nothing about which the bytes are.
  status = SetCertBER(cert, ber, nullptr);
  // The first attempt got no error context, so its expected failure on a bare TBSCertificate is
  // not recorded for the caller; this second one reports for both.
  if (status && !IsUnpromotableError(status)) status = SetCertInnerBER(cert, ber, errorCtx);
  // The list has not taken the object yet, so it is still this function's to destroy.
  if (status) {
    DestroyCertObject(&cert);
    return status;
  }
  return AdoptObjectIntoObjectList(index, &cert, flags, list, nullptr);
}

int AddCertListUniqueCertDER(unsigned int *index, CertListObject list, const ITEM *der, UINT4,
                             ERROR_CTX *errorCtx) {
  unsigned int count = 0;
  int status = GetCertListCount(&count, list);
  if (status) return status;
  if (!der) return TK_NULL_ARGUMENT;
  for (unsigned int i = 0; i < count; ++i) {
    CertObject cert = nullptr;
    ITEM listed = {nullptr, 0};
    // A listed certificate whose DER cannot be had ends the call with that error, before anything
    // is added.
    if ((status = GetCertListCert(&cert, nullptr, list, i)) ||
        (status = GetCertDER(&listed, cert, errorCtx)))
      return status;
    // index is not written for a duplicate, so a 0 answer alone does not tell the caller that it
    // holds a position.
    if (T_ItemEqual(&listed, der)) return 0;
  }
  return AddCertListCertBER(index, list, der, 0, errorCtx);
}

// Certificates behind the deleted one move down: after deleting index 1, the former 2 is found at
// 1.
int DeleteCertListCert(CertListObject list, unsigned int index) {
  return DeleteObjectListEntry(list, index, nullptr);
}

int DestroyCertListObject(CertListObject *handle) { return DestroyObjectListObject(handle); }
