// CRL lists: object lists of CRL objects.
#include "toolkit/x509/crl.h"
#include "toolkit/objects/itemutil.h"

// Keeps CRLs in a generic object list, which does the storing, counting and deleting. The code
// here adds the parsing of an encoding into a CRL object before the list adopts it, and a byte
// comparison that skips encodings already listed.
int CreateCRLListObject(CRLListObject *handle) { return CreateObjectListObject(handle, nullptr); }

int GetCRLListCount(unsigned int *count, CRLListObject list) {
  return GetObjectListCount(count, list, nullptr);
}

int GetCRLListCRL(CRLObject *crl, UINT4 *flags, CRLListObject list, unsigned int index) {
  return GetObjectListEntry(crl, flags, list, index, nullptr);
}

int AddCRLListCRL_BER(unsigned int *index, CRLListObject list, const ITEM *ber, UINT4 flags,
                      ERROR_CTX *errorCtx) {
  CRLObject crl = nullptr;
  int status = CreateCRLObject(&crl);
  if (status) return status;
  // Parsing comes before adoption, so an encoding that fails leaves the list as it was.
  if ((status = SetCRL_BER(crl, ber, errorCtx))) {
    DestroyCRLObject(&crl);
    return status;
  }
  return AdoptObjectIntoObjectList(index, &crl, flags, list, nullptr);
}

// Compares der with the DER of each member in turn; a match returns 0 without adding anything or
// writing index. The UINT4 argument is ignored and a new member gets flags 0.
int AddCRLListUniqueCRL_DER(unsigned int *index, CRLListObject list, const ITEM *der, UINT4,
                            ERROR_CTX *errorCtx) {
  unsigned int count = 0;
  int status = GetCRLListCount(&count, list);
  if (status) return status;
  if (!der) return TK_NULL_ARGUMENT;
  for (unsigned int i = 0; i < count; ++i) {
    CRLObject crl = nullptr;
    ITEM listed = {nullptr, 0};
    if ((status = GetCRLListCRL(&crl, nullptr, list, i)) ||
        (status = GetCRL_DER(&listed, crl, errorCtx)))
      return status;
    if (T_ItemEqual(&listed, der)) return 0;
  }
  return AddCRLListCRL_BER(index, list, der, 0, errorCtx);
}

int DeleteCRLListCRL(CRLListObject list, unsigned int index) {
  return DeleteObjectListEntry(list, index, nullptr);
}

int DestroyCRLListObject(CRLListObject *handle) { return DestroyObjectListObject(handle); }
