// The message object's life and its operations, its certificate,
// attribute-certificate and CRL lists, the signer's chain carried in a
// message, and the HSM name of a signer's key.
#include "common/tmem.h"
#include "toolkit/algorithms/cryptoops.h"
#include "toolkit/algorithms/sharedoids.h"
#include "toolkit/extensions/stdext.h"
#include "toolkit/messages/prepstate.h"
#include "toolkit/messages/recvstate.h"
#include "toolkit/names/gname.h"
#include "toolkit/objects/templateglue.h"
#include "toolkit/sets/meyouaccess.h"
#include "toolkit/x509/crl.h"

namespace {

// Creates the list the first time it is needed, so a message that carries no certificates keeps a
// null certList. On a 0 return m and m->certList are both usable. Any failure to create the list
// is reported as TK_NO_MEMORY, whatever the cause. ACList and CRLList follow the same pattern.
int CertList(PKCS7Message *m) {
  if (!m) return TK_NULL_ARGUMENT;
  if (!m->certList && CreateCertListObject(&m->certList)) return TK_NO_MEMORY;
  return 0;
}

int ACList(PKCS7Message *m) {
  if (!m) return TK_NULL_ARGUMENT;
  if (!m->acList && CreateACListObject(&m->acList)) return TK_NO_MEMORY;
  return 0;
}

int CRLList(PKCS7Message *m) {
  if (!m) return TK_NULL_ARGUMENT;
  if (!m->crlList && CreateCRLListObject(&m->crlList)) return TK_NO_MEMORY;
  return 0;
}

}  // namespace

// The initializers are positional, so their order must match the slot order of the struct. The
// three signatures differ, so a swapped pair does not compile.
const PKCS7_MESSAGE_OPERATIONS PKCS7_MESSAGE_OPERATION_TABLE = {
    GetMessageSenderInfo,
    AddMessageYouAndGetDigest,
    AddMessageYouAndVerifySignature,
};

// Overwrites every field without releasing anything. A message that already holds lists or keys
// must go through PKCS7MessageDestructor first, or they leak.
int PKCS7MessageConstructor(PKCS7Message *m) {
  if (!m) return TK_NULL_ARGUMENT;
  *m = PKCS7Message{};
  m->operations = &PKCS7_MESSAGE_OPERATION_TABLE;
  // A CRL of a member's chain goes in only when this and the member's own setting are both on; see
  // AddMessageYouStructCertsAndCRLs.
  m->includeCRLs = 1;
  m->outerType = PKCS_SIGNED_DATA;
  m->version = 1;
  m->detached = 1;
  return 0;
}

// Releases the objects the message owns. The me and you sets, the HW_CTX and the unauthenticated
// attributes are only dropped and stay with the caller. The reset at the end also clears
// operations, so the message must be constructed again before reuse.
void PKCS7MessageDestructor(PKCS7Message *m) {
  if (!m) return;
  DestroyAttributesObject(&m->authenticatedAttributes);
  B_DestroyAlgorithmObject(&m->digestAlgorithm);
  B_DestroyAlgorithmObject(&m->dekAlgorithm);
  B_DestroyKeyObject(&m->dekKey);
  DestroyACListObject(&m->acList);
  DestroyCertListObject(&m->certList);
  DestroyCRLListObject(&m->crlList);
  DestroyNameObject(&m->keyName);
  *m = PKCS7Message{};
}

int AddMessageCertBER(PKCS7Message *m, const ITEM *ber, ERROR_CTX *errorCtx) {
  // Checks m for null as well, so it has to come before m->certList is read.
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

int AddMessageACCertContents(PKCS7Message *m, const ITEM *contents, ERROR_CTX *errorCtx) {
  // Checked before the list is made, so an empty argument leaves the message as it was.
  if (!contents || !contents->data) return TK_NULL_ARGUMENT;
  if (int s = ACList(m)) return s;
  // The SEQUENCE the implicit tag stood for.
  ITEM sequence = {};
  // An implicit tag replaces the SEQUENCE tag, so the bare contents need a header again before
  // they parse as a certificate. Contents of 02 01 01, for example, become 30 03 02 01 01.
  if (int s = T_BEREncodeAnyAlloc(&sequence, contents->data, contents->len, 0x30)) return s;
  const int s = AddACListACCertBER(nullptr, m->acList, &sequence, 0, errorCtx);
  // Freed whether or not the add succeeded, which is why its status is held in s first.
  T_free(sequence.data);
  return s;
}

// Stops at the first failure. What was added before it stays in the message.
int AddExtraCertsAndCRLs(PKCS7Message *m, CertListObject certs, CRLListObject crls,
                         ERROR_CTX *errorCtx) {
  if (!m) return TK_NULL_ARGUMENT;
  unsigned int count = 0;
  if (certs) {
    if (int s = GetCertListCount(&count, certs)) return s;
    for (unsigned int i = 0; i < count; ++i) {
      CertObject cert = nullptr;
      UINT4 flags = 0;
      ITEM der = {};
      int s = GetCertListCert(&cert, &flags, certs, i);
      if (!s) s = GetCertDER(&der, cert, errorCtx);
      if (!s) s = AddMessageUniqueCertDER(m, &der, errorCtx);
      if (s) return s;
    }
  }
  if (crls) {
    if (int s = GetCRLListCount(&count, crls)) return s;
    for (unsigned int i = 0; i < count; ++i) {
      CRLObject crl = nullptr;
      UINT4 flags = 0;
      ITEM der = {};
      int s = GetCRLListCRL(&crl, &flags, crls, i);
      if (!s) s = GetCRL_DER(&der, crl, errorCtx);
      if (!s) s = AddMessageUniqueCRL_DER(m, &der, errorCtx);
      if (s) return s;
    }
  }
  return 0;
}

int AddMessageMeCertsAndCRLs(PKCS7Message *m, ERROR_CTX *errorCtx) {
  if (!m) return TK_NULL_ARGUMENT;
  YOU_OBJECT_BODY *member = nullptr;
  UINT4 included = 0, withCRLs = 0;
  if (m->hw) {
    if (int s = GetYouSetYouStruct(&member, m->signerYouSet, m->signerIndex)) return s;
    included = member->certsIncluded;
    withCRLs = member->includeCRLs;
  } else {
    ME_OBJECT_BODY *me = nullptr;
    if (int s = GetMeSetMeStruct(&me, m->meSet, m->meIndex)) return s;
    member = &me->you;
    // The limits come from the me member itself, not from the you body inside it.
    included = me->certsIncluded;
    withCRLs = me->includeCRLs;
  }
  return AddMessageYouStructCertsAndCRLs(m, member, included, withCRLs, errorCtx);
}

int AddMessageYouStructCertsAndCRLs(PKCS7Message *m, const YOU_OBJECT_BODY *member,
                                    UINT4 included, UINT4 withCRLs, ERROR_CTX *errorCtx) {
  if (!m || !member) return TK_NULL_ARGUMENT;
  // Runs before the first certificate is added, so a refused chain leaves the message unchanged.
  if (int state = GetMemberChainState(member->chainTree)) return state;
  unsigned int count = 0;
  if (int s = GetCertChainTreeCount(&count, member->chainTree)) return s;
  // With a chain of 3, an included of 2 takes positions 0 and 1, and an included of 5 takes all 3.
  // With 0 nothing is added and the call still succeeds.
  if (included < count) count = included;
  // From the member's own certificate towards the root.
  for (unsigned int position = 0; position < count; ++position) {
    CERT_NODE_INFO node = {};
    ITEM der = {};
    int s = GetCertChainTreeCertInfoByIndex(&node, member->chainTree, position);
    if (!s) s = GetCertDER(&der, node.cert, errorCtx);
    if (!s) s = AddMessageUniqueCertDER(m, &der, errorCtx);
    if (!s && withCRLs && m->includeCRLs && node.crl) {
      s = GetCRL_DER(&der, node.crl, errorCtx);
      if (!s) s = AddMessageUniqueCRL_DER(m, &der, errorCtx);
    }
    if (s) return s;
  }
  return 0;
}

int GetKeyNameFromCert(NameObject name, CertObject cert, ERROR_CTX *errorCtx) {
  if (!name || !cert) return TK_NULL_ARGUMENT;
  const ITEM oid = {const_cast<unsigned char *>(SUBJECT_ALT_NAME_OID), sizeof SUBJECT_ALT_NAME_OID};
  ExtensionObject ext = nullptr;
  // Every lookup failure counts as a missing extension, so its own status is lost.
  if (GetExtensionByType(&ext, cert, &oid)) return TK_NOT_FOUND;
  GENERAL_NAME *names = nullptr;
  unsigned int count = 0;
  UINT4 critical = 0;
  int s = GetSubjectAltNameAlloc(&names, &count, &critical, ext, nullptr);
  NameObject last = nullptr;
  for (unsigned int i = 0; !s && i < count; ++i) {
    // Choice 4 is directoryName in a GeneralName. The loop runs on after a match so that the last
    // one wins: with directory names at 0 and 2, entry 2 is used.
    if (names[i].choice == 4 && names[i].directoryName) last = names[i].directoryName;
  }
  if (!s && !last) s = TK_NOT_FOUND;
  unsigned char *der = nullptr;
  unsigned int len = 0;
  // last points into names, so its value has to be carried over to the caller's object as DER
  // before names is freed below.
  if (!s) s = GetNameDER(&der, &len, last, errorCtx);
  if (!s) {
    const ITEM item = {der, len};
    s = SetNameDER(name, &item, errorCtx);
  }
  // Reached on the failure paths too, where names may still be null and count 0.
  FreeGeneralNameStruct(&names, count);
  return s;
}
