// Me and you sets: a me set holds local identities (a certificate chain and
// the private key of its first certificate), a you set holds peers
// (recipients, signers, CAs: a chain, or only a public key, with the
// preferences for sending to them). Both carry the chain info that governs
// how their members' chains are built (chain.h). Sets are object lists whose
// members are child objects: a member dies with its set or on deletion.
// Members are addressed by index; every add builds the member completely
// before the set takes it, so a failed add leaves the set as it was.
// Private keys live only in kit key objects, which wipe them; every buffer a
// key passes through is wiped on every path. Not thread-safe: a set belongs
// to one thread (chain building underneath may run on several).
#pragma once

#include "common/ttypes.h"
#include "platform/cryptokit/cryptokit.h"
#include "toolkit/algorithms/algid.h"
#include "toolkit/chains/chain.h"
#include "toolkit/chaintrees/chaintree.h"
#include "toolkit/names/attrs.h"
#include "toolkit/names/name.h"
#include "toolkit/objects/objlist.h"
#include "toolkit/store/chaininfo.h"
#include "toolkit/store/dbase.h"

enum {
  TK_NOT_ME_SET = 292,
  TK_NOT_YOU_SET = 322,
  TK_UNKNOWN_DEK_TYPE = 276,
  TK_UNKNOWN_PUBLIC_ALGORITHM = 277,
  TK_CHAIN_CHANGED = 410,     // a cached certificate or CRL of the chain was replaced
  TK_CHAIN_INCOMPLETE = 411,
};

typedef MemoryObject MeSetObject;
typedef MemoryObject MeObject;
typedef MemoryObject YouObject;

// Called by the PKCS#7 engine to load the next batch of recipients.
typedef int (*YOU_ADD_FUNC)(YouSetObject set, void *userData, ERROR_CTX *errorCtx,
                            A_SURRENDER_CTX *surrender);

typedef struct ME_SET_BODY {
  OBJECT_LIST_BODY list;  // entries {member, 0}
  CHAIN_INFO chainInfo;
} ME_SET_BODY;

typedef struct YOU_SET_BODY {
  OBJECT_LIST_BODY list;
  CHAIN_INFO chainInfo;
  YOU_ADD_FUNC addFunction;
  void *addUserData;
  UINT4 receiveTrustedCRLs;
} YOU_SET_BODY;

typedef struct YOU_OBJECT_BODY {
  CertChainTreeObject chainTree;  // child of the member
  NameObject subjectName;         // child of the member
  UINT4 *publicKeyInfo;           // the key kind's key-size word, made on first request
  B_KEY_OBJ publicKey;
  B_KEY_OBJ secondPublicKey;      // a SET member's CRL-signing key
  const PUBLIC_KEY_MAP *keyKind;  // null until a key is set
  KEY_USAGE_FLAGS keyUsage;       // of the primary certificate (SET members)
  UINT4 keyUsageKnown;
  UINT4 certsIncluded;
  UINT4 includeCRLs;
  ITEM trustedData;  // a data block of the member (AddYouByTrustedPublicKey)
  UINT4 trusted;
  AttributesObject signedAttributes;  // owned by the member, or null
  AttributesObject unsignedAttributes;
  int preferredDigest;  // default 6 (SHA-1)
  UINT4 preferredDEK;   // default 1 (DES-CBC)
  UINT4 useSKI;
} YOU_OBJECT_BODY;

// The you fields first (their certificates-included and include-CRLs words
// unused), then the me member's own.
typedef struct ME_OBJECT_BODY {
  YOU_OBJECT_BODY you;
  UINT4 certsIncluded;
  UINT4 includeCRLs;
  UINT4 cryptoRecipient;  // default 1: the signer is a recipient of its own envelopes
  B_KEY_OBJ privateKey;
  B_KEY_OBJ secondPrivateKey;  // a SET member's CRL-signing key
} ME_OBJECT_BODY;

void FinalizeMeSetObject(UINT4 *typeId, POINTER body);
void FinalizeYouSetObject(UINT4 *typeId, POINTER body);
void FinalizeMeObject(UINT4 *typeId, POINTER body);
void FinalizeYouObject(UINT4 *typeId, POINTER body);

// ---- Sets --------------------------------------------------------------------------------
int CreateNewMeSet(MeSetObject *set);
int CreateNewYouSet(YouSetObject *set);
int DestroyMeSet(MeSetObject *set);
int DestroyYouSet(YouSetObject *set);
// Later members move down.
int DestroyYouSetMember(YouSetObject set, unsigned int index);
// Every member from `from` on; nothing past the end.
void DestroyYouSetMembers(YouSetObject set, unsigned int from);
void DestroyMeSetMembers(MeSetObject set, unsigned int from);
// A non-null callback first empties the set.
int SetYouAddFunction(YouSetObject set, YOU_ADD_FUNC callback, void *userData);
int GetYouAddFunction(YOU_ADD_FUNC *callback, void **userData, YouSetObject set);

// ---- Members -----------------------------------------------------------------------------
// New parentless members with their chain tree and key objects (a you
// member also its subject name); *body (optional) points at the body.
int CreateMeObject(MeObject *member, ME_OBJECT_BODY **body);
int CreateYouObject(YouObject *member, YOU_OBJECT_BODY **body, const ITEM *subject,
                    ERROR_CTX *errorCtx);

// Each add answers the new member's index through its first argument.
// "now" is T_time at the call.
int AddYouByCertObject(unsigned int *index, YouSetObject set, CertObject cert, UINT4 flags,
                       DbaseContext *ctx, ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender);
// The same, but a key the decoder cannot use for its curve (435, 436) still
// adds the member, without a usable public key.
int AddYouByCertObjectAllowCerticomECC(unsigned int *index, YouSetObject set, CertObject cert,
                                       UINT4 flags, DbaseContext *ctx, ERROR_CTX *errorCtx,
                                       A_SURRENDER_CTX *surrender);
// The stored certificate of the issuer and serial, with the flags the store
// gave it. 298 not stored.
int AddYouByIssuerSerial(unsigned int *index, YouSetObject set, const ITEM *issuer,
                         const ITEM *serial, DbaseContext *ctx, ERROR_CTX *errorCtx,
                         A_SURRENDER_CTX *surrender);
// The best chain among the stored certificates of the subject.
int AddYouBySubject(unsigned int *index, YouSetObject set, NameObject subject, DbaseContext *ctx,
                    ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender);
// A member without a chain: a public key (SubjectPublicKeyInfo) and a name.
int AddYouByPublicKey(unsigned int *index, YouSetObject set, const ITEM *publicKey,
                      NameObject subject, ERROR_CTX *errorCtx);
// The same with the caller's trusted data (a copy kept by the member). A
// failure after the member joined leaves it in the set without the data.
int AddYouByTrustedPublicKey(unsigned int *index, YouSetObject set, const ITEM *publicKey,
                             NameObject subject, const ITEM *trustedData, ERROR_CTX *errorCtx);

// Me adds: the chain, then the private key from the store (its key id is the
// first certificate's SubjectPublicKeyInfo), password-protected when a
// password is given. 298 when the store holds no key for it.
int AddMeByCertObject(unsigned int *index, MeSetObject set, CertObject cert, UINT4 flags,
                      const unsigned char *password, unsigned int passwordLen, DbaseContext *ctx,
                      ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender);
int AddMeByACIssuerCertObject(unsigned int *index, MeSetObject set, CertObject cert, UINT4 flags,
                              const unsigned char *password, unsigned int passwordLen,
                              DbaseContext *ctx, ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender);
int AddMeByIssuerSerial(unsigned int *index, MeSetObject set, NameObject issuer,
                        const unsigned char *serial, unsigned int serialLen,
                        const unsigned char *password, unsigned int passwordLen, DbaseContext *ctx,
                        ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender);
int AddMeBySubject(unsigned int *index, MeSetObject set, NameObject subject,
                   const unsigned char *password, unsigned int passwordLen, DbaseContext *ctx,
                   ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender);
// Loads a me member's key pair for the first certificate of its chain.
int SetMeObjectFromCertChain(MeObject member, const unsigned char *password,
                             unsigned int passwordLen, DbaseContext *ctx, ERROR_CTX *errorCtx,
                             A_SURRENDER_CTX *surrender);
// Writes a me member's private key back into the store, protected under the
// PBE type when a password is given.
int ReInsertMePrivateKey(MeSetObject set, unsigned int index, const unsigned char *password,
                         unsigned int passwordLen, UINT4 pbeType, DbaseContext *ctx,
                         ERROR_CTX *errorCtx);
// The me member whose first certificate has the issuer and serial (a member
// without a chain: its subject name and the serial 00); its chain must be
// unchanged (410) and complete. 298 none.
int IndexMeByIssuerSerial(unsigned int *index, MeSetObject set, const ITEM *issuer,
                          const ITEM *serial, ERROR_CTX *errorCtx);

// The best certificate of a list for the you set (see bestcert.cpp): lowest
// chain status, then the times the status names. *cert belongs to the list;
// *flags gets its list flags. 298 for an empty list.
int GetBestCert(CertObject *cert, UINT4 *flags, CertListObject list, YouSetObject set,
                DbaseContext *ctx, ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender);

// Maps a member's chain state: 0 complete, 410 changed since built, 411
// incomplete, 304 anything else.
int GetMemberChainState(CertChainTreeObject tree);
