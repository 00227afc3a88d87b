// Attribute-certificate lists: an object list of attribute-certificate
// objects, each with a flags word; and the status of a single certificate
// checked against a you set.
#pragma once

#include "toolkit/objects/objlist.h"
#include "toolkit/sets/meyou.h"
#include "toolkit/x509/acert.h"

typedef ObjectListObject ACListObject;

int CreateACListObject(ACListObject *list);
int DestroyACListObject(ACListObject *list);
int GetACListCount(unsigned int *count, ACListObject list);
// The object belongs to the list.
int GetACListCert(ACObject *ac, UINT4 *flags, ACListObject list, unsigned int index);
int GetACListCertDER(ITEM *der, UINT4 *flags, ACListObject list, unsigned int index,
                     ERROR_CTX *errorCtx);
// A signed attribute certificate, else its unsigned inner form.
int AddACListACCertBER(unsigned int *index, ACListObject list, const ITEM *ber, UINT4 flags,
                       ERROR_CTX *errorCtx);
// Adds nothing (and answers 0) when a byte-identical DER is listed.
int AddACListUniqueCertDER(unsigned int *index, ACListObject list, const ITEM *der, UINT4 flags,
                           ERROR_CTX *errorCtx);
int DeleteACListCert(ACListObject list, unsigned int index);

// A certificate's own status and its chain's, each with its time.
typedef struct CERT_CHAIN_STATUS {
  CertStatusCode certStatus;
  UINT4 certTime;
  CertStatusCode chainStatus;
  UINT4 chainTime;
} CERT_CHAIN_STATUS;

// The certificate's own status and its chain's, as the you set sees them;
// the members the call adds are removed again. setRules: a SET
// certificate, added by the SET rules, its own status read with its
// keyUsage (which it must have). A field is set once its step succeeded.
int CertAndChainStatus(CERT_CHAIN_STATUS *status, CertObject cert, UINT4 addFlags,
                       YouSetObject set, DbaseContext *ctx, int setRules, ERROR_CTX *errorCtx,
                       A_SURRENDER_CTX *surrender);
// The positional forms.
int GetCertAndChainStatus(CertStatusCode *certStatus, UINT4 *certTime,
                          CertStatusCode *chainStatus, UINT4 *chainTime, CertObject cert,
                          UINT4 addFlags, YouSetObject set, DbaseContext *ctx,
                          ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender);
int SETGetCertAndChainStatus(CertStatusCode *certStatus, UINT4 *certTime,
                             CertStatusCode *chainStatus, UINT4 *chainTime, CertObject cert,
                             UINT4 addFlags, YouSetObject set, DbaseContext *ctx,
                             ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender);
