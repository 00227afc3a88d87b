// The message object's life, its certificate and CRL lists, the signer's
// chain carried in a message, and the HSM name of a signer's key.
#include "common/tmem.h"
#include "toolkit/algorithms/cryptoops.h"
#include "toolkit/algorithms/sharedoids.h"
#include "toolkit/extensions/stdext.h"
#include "toolkit/messages/pkcs7msg.h"
#include "toolkit/names/gname.h"
#include "toolkit/trust/meyouaccess.h"
#include "toolkit/x509/crl.h"

namespace {

int CertList(PKCS7Message *m) {
  if (!m) return TK_NULL_ARGUMENT;
  if (!m->certList && CreateCertListObject(&m->certList)) return TK_NO_MEMORY;
  return 0;
}

int CRLList(PKCS7Message *m) {
  if (!m) return TK_NULL_ARGUMENT;
  if (!m->crlList && CreateCRLListObject(&m->crlList)) return TK_NO_MEMORY;
  return 0;
}

}  // namespace

int PKCS7MessageConstructor(PKCS7Message *m) {
  if (!m) return TK_NULL_ARGUMENT;
  *m = PKCS7Message{};
  m->includeCRLs = 1;
  m->outerType = PKCS_SIGNED_DATA;
  m->version = 1;
  m->detached = 1;
  return 0;
}

void PKCS7MessageDestructor(PKCS7Message *m) {
  if (!m) return;
  DestroyAttributesObject(&m->authenticatedAttributes);
  B_DestroyAlgorithmObject(&m->digestAlgorithm);
  B_DestroyAlgorithmObject(&m->dekAlgorithm);
  B_DestroyKeyObject(&m->dekKey);
  DestroyCertListObject(&m->certList);
  DestroyCRLListObject(&m->crlList);
  DestroyNameObject(&m->keyName);
  *m = PKCS7Message{};
}

int AddMessageCertBER(PKCS7Message *m, const ITEM *ber, ERROR_CTX *errorCtx) {
  if (int s = CertList(m)) return s;
  return AddCertListCertBER(nullptr, m->certList, ber, 0, errorCtx);
}

int AddMessageUniqueCertDER(PKCS7Message *m, const ITEM *der, ERROR_CTX *errorCtx) {
  if (int s = CertList(m)) return s;
  return AddCertListUniqueCertDER(nullptr, m->certList, der, 0, errorCtx);
}

int AddMessageCRL_BER(PKCS7Message *m, const ITEM *ber, ERROR_CTX *errorCtx) {
  if (int s = CRLList(m)) return s;
  return AddCRLListCRL_BER(nullptr, m->crlList, ber, 0, errorCtx);
}

int AddMessageUniqueCRL_DER(PKCS7Message *m, const ITEM *der, ERROR_CTX *errorCtx) {
  if (int s = CRLList(m)) return s;
  return AddCRLListUniqueCRL_DER(nullptr, m->crlList, der, 0, errorCtx);
}

int AddMessageMeCertsAndCRLs(PKCS7Message *m, ERROR_CTX *errorCtx) {
  if (!m) return TK_NULL_ARGUMENT;
  const bool hw = m->hw != nullptr;
  const int state = hw ? GetYouChainState(m->signerYouSet, m->signerIndex)
                       : GetMeChainState(m->meSet, m->meIndex);
  if (state) return state;
  unsigned int count = 0;
  UINT4 included = 0;
  int s = hw ? GetYouCertCount(&count, m->signerYouSet, m->signerIndex)
             : GetMeCertCount(&count, m->meSet, m->meIndex);
  if (!s) {
    s = hw ? GetYouCertsIncluded(&included, m->signerYouSet, m->signerIndex)
           : GetMeCertsIncluded(&included, m->meSet, m->meIndex);
  }
  if (s) return s;
  if (included < count) count = included;
  for (unsigned int position = 0; position < count; ++position) {
    CertObject cert = nullptr;
    s = hw ? GetYouCert(&cert, m->signerYouSet, m->signerIndex, position)
           : GetMeCert(&cert, m->meSet, m->meIndex, position);
    ITEM der = {};
    if (!s) s = GetCertDER(&der, cert, errorCtx);
    if (!s) s = AddMessageUniqueCertDER(m, &der, errorCtx);
    if (s) return s;
  }
  return 0;
}

int GetKeyNameFromCert(NameObject name, CertObject cert, ERROR_CTX *errorCtx) {
  if (!name || !cert) return TK_NULL_ARGUMENT;
  const ITEM oid = {const_cast<unsigned char *>(SUBJECT_ALT_NAME_OID), sizeof SUBJECT_ALT_NAME_OID};
  ExtensionObject ext = nullptr;
  if (GetExtensionByType(&ext, cert, &oid)) return TK_NOT_FOUND;
  GENERAL_NAME *names = nullptr;
  unsigned int count = 0;
  UINT4 critical = 0;
  int s = GetSubjectAltNameAlloc(&names, &count, &critical, ext, nullptr);
  NameObject last = nullptr;
  for (unsigned int i = 0; !s && i < count; ++i) {
    if (names[i].choice == 4 && names[i].directoryName) last = names[i].directoryName;
  }
  if (!s && !last) s = TK_NOT_FOUND;
  unsigned char *der = nullptr;
  unsigned int len = 0;
  if (!s) s = GetNameDER(&der, &len, last, errorCtx);
  if (!s) {
    const ITEM item = {der, len};
    s = SetNameDER(name, &item, errorCtx);
  }
  FreeGeneralNameStruct(&names, count);
  return s;
}
