// Accessors of me and you sets: the chain-info settings and trusted roots of
// a set, and the chain, certificates, keys and sending preferences of one
// member. Arguments: outputs, set, member index, further inputs. A handle
// that is not a me set gives 292, not a you set 322; a member index past the
// end 285. Objects handed out belong to the set (or its member's chain) and
// live as long as it does; never destroy them.
#pragma once

#include "toolkit/sets/meyou.h"

// ---- Set level ---------------------------------------------------------------------------
int GetMeSetChainInfo(CHAIN_INFO **chainInfo, MeSetObject set);
int GetYouSetChainInfo(CHAIN_INFO **chainInfo, YouSetObject set);
int GetMeMemberCount(unsigned int *count, MeSetObject set);
int GetYouMemberCount(unsigned int *count, YouSetObject set);
int GetMeSetMeStruct(ME_OBJECT_BODY **body, MeSetObject set, unsigned int index);
int GetYouSetYouStruct(YOU_OBJECT_BODY **body, YouSetObject set, unsigned int index);
int GetMeMaxChainCertCount(unsigned int *count, MeSetObject set);
int GetYouMaxChainCertCount(unsigned int *count, YouSetObject set);
// 0 is stored as 1.
int SetMeMaxChainCertCount(MeSetObject set, unsigned int count);
int SetYouMaxChainCertCount(YouSetObject set, unsigned int count);
int GetYouSkipReceiveCertsCRLs(UINT4 *flag, YouSetObject set);
int SetYouSkipReceiveCertsCRLs(YouSetObject set, UINT4 flag);
int GetYouReceiveTrustedCRLs(UINT4 *flag, YouSetObject set);
int SetYouReceiveTrustedCRLs(YouSetObject set, UINT4 flag);

// Trusted roots (chaininfo.h holds the rules and codes).
int GetMeRootCount(unsigned int *count, MeSetObject set);
int GetYouRootCount(unsigned int *count, YouSetObject set);
int AddMeRoot(ROOT_HANDLE *key, MeSetObject set, const unsigned char *name, unsigned int nameLen,
              const unsigned char *publicKey, unsigned int publicKeyLen);
int AddYouRoot(ROOT_HANDLE *key, YouSetObject set, const unsigned char *name,
               unsigned int nameLen, const unsigned char *publicKey, unsigned int publicKeyLen);
int AddMeRootSerialNumber(ROOT_HANDLE *key, MeSetObject set, const ITEM *name,
                          const ITEM *publicKey, const ITEM *serial);
int AddYouRootSerialNumber(ROOT_HANDLE *key, YouSetObject set, const ITEM *name,
                           const ITEM *publicKey, const ITEM *serial);
int GetMeRoot(RootEntry *entry, ROOT_HANDLE key, MeSetObject set);
int GetYouRoot(RootEntry *entry, ROOT_HANDLE key, YouSetObject set);
int GetMeRootFirst(RootEntry *entry, ROOT_HANDLE *key, MeSetObject set);
int GetMeRootNext(RootEntry *entry, ROOT_HANDLE *key, MeSetObject set);
int GetYouRootFirst(RootEntry *entry, ROOT_HANDLE *key, YouSetObject set);
int GetYouRootNext(RootEntry *entry, ROOT_HANDLE *key, YouSetObject set);
// In the order the roots were added; 285 past the end.
int GetYouRootUsingIndex(unsigned char **name, unsigned int *nameLen, unsigned char **publicKey,
                         unsigned int *publicKeyLen, YouSetObject set, unsigned int index);
// The root's public key (pointing into the root list); a null output 304,
// none 298.
int FindMeRootByName(ROOT_HANDLE *key, ITEM *publicKey, const ITEM *name, MeSetObject set);
int FindYouRootByName(ROOT_HANDLE *key, ITEM *publicKey, const ITEM *name, YouSetObject set);
int FindMeRootByNameSerialNumber(ROOT_HANDLE *key, ITEM *publicKey, const ITEM *name,
                                 const ITEM *serial, MeSetObject set);
int FindYouRootByNameSerialNumber(ROOT_HANDLE *key, ITEM *publicKey, const ITEM *name,
                                  const ITEM *serial, YouSetObject set);
int SetMeSkipSelfSignedRoot(MeSetObject set, ROOT_HANDLE key, UINT4 flag);
int SetYouSkipSelfSignedRoot(YouSetObject set, ROOT_HANDLE key, UINT4 flag);
int SetMeSkipSerialNumber(MeSetObject set, ROOT_HANDLE key, UINT4 flag);
int SetYouSkipSerialNumber(YouSetObject set, ROOT_HANDLE key, UINT4 flag);
// The destination's roots replaced by copies of the source's (a source
// without roots leaves them).
int CopyYouRootsToYouRoots(YouSetObject dst, YouSetObject src);
int CopyYouRootsToMeRoots(MeSetObject dst, YouSetObject src);
int CopyMeRootsToYouRoots(YouSetObject dst, MeSetObject src);
int CopyMeRootsToMeRoots(MeSetObject dst, MeSetObject src);

// ---- Member level ------------------------------------------------------------------------
int GetMeSubjectName(NameObject *name, MeSetObject set, unsigned int index);
int GetYouSubjectName(NameObject *name, YouSetObject set, unsigned int index);
// Key type and the key kind's key-size word (made once, kept by the member).
int GetMeSubjectKeyInfo(int *keyType, UINT4 **keyInfo, MeSetObject set, unsigned int index,
                        ERROR_CTX *errorCtx);
int GetYouSubjectKeyInfo(int *keyType, UINT4 **keyInfo, YouSetObject set, unsigned int index,
                         ERROR_CTX *errorCtx);
int GetYouKeyType(int *keyType, YouSetObject set, unsigned int index);
// The key kind with that key type (none: 277); the key-size word is made
// again on the next request.
int SetYouPublicAlgorithm(YouSetObject set, int keyType, unsigned int index);
int GetMeChainStatus(CertStatusCode *status, UINT4 *time, MeSetObject set, unsigned int index);
int GetYouChainStatus(CertStatusCode *status, UINT4 *time, YouSetObject set, unsigned int index);
// GetMemberChainState of the member's chain.
int GetMeChainState(MeSetObject set, unsigned int index);
int GetYouChainState(YouSetObject set, unsigned int index);
int GetMeCertCount(unsigned int *count, MeSetObject set, unsigned int index);
int GetYouCertCount(unsigned int *count, YouSetObject set, unsigned int index);
// Position 0 is the member's own certificate.
int GetMeCert(CertObject *cert, MeSetObject set, unsigned int index, unsigned int position);
int GetYouCert(CertObject *cert, YouSetObject set, unsigned int index, unsigned int position);
int GetYouCertByUsage(CertObject *cert, YouSetObject set, unsigned int index,
                      unsigned int position);
int GetMeCertDER(unsigned char **der, unsigned int *len, MeSetObject set, unsigned int index,
                 unsigned int position, ERROR_CTX *errorCtx);
int GetYouCertDER(unsigned char **der, unsigned int *len, YouSetObject set, unsigned int index,
                  unsigned int position, ERROR_CTX *errorCtx);
int GetMeCertIssuerSerial(NameObject *issuer, unsigned char **serial, unsigned int *serialLen,
                          MeSetObject set, unsigned int index, unsigned int position,
                          ERROR_CTX *errorCtx);
int GetYouCertIssuerSerial(NameObject *issuer, unsigned char **serial, unsigned int *serialLen,
                           YouSetObject set, unsigned int index, unsigned int position,
                           ERROR_CTX *errorCtx);
int GetMeCertValidity(UINT4 *notBefore, UINT4 *notAfter, MeSetObject set, unsigned int index,
                      unsigned int position, ERROR_CTX *errorCtx);
int GetYouCertValidity(UINT4 *notBefore, UINT4 *notAfter, YouSetObject set, unsigned int index,
                       unsigned int position, ERROR_CTX *errorCtx);
int GetMeCertStatus(CertStatusCode *status, UINT4 *time, MeSetObject set, unsigned int index,
                    unsigned int position);
int GetYouCertStatus(CertStatusCode *status, UINT4 *time, YouSetObject set, unsigned int index,
                     unsigned int position);
// 298 unless the certificate's key usage matches the pattern.
int SETGetYouCertStatus(CertStatusCode *status, UINT4 *time, YouSetObject set,
                        const KeyUsagePattern *pattern, unsigned int index, unsigned int position);
// The certificate at the position when it matches the pattern and its
// critical keyUsage passes CertKeyUsageOK; 298 otherwise (the me variant
// also for a member index past the end).
int SETGetMeCertByKeyUsage(CertObject *cert, const KeyUsagePattern *pattern, MeSetObject set,
                           unsigned int index, unsigned int position);
int SETGetYouCertByKeyUsage(CertObject *cert, const KeyUsagePattern *pattern, YouSetObject set,
                            unsigned int index, unsigned int position);
// The subjectKeyIdentifier (pointing into the certificate).
int GetMeSKI(ITEM *ski, MeSetObject set, unsigned int index, unsigned int position,
             ERROR_CTX *errorCtx);
int GetYouSKI(ITEM *ski, YouSetObject set, unsigned int index, unsigned int position,
              ERROR_CTX *errorCtx);

// Sending preferences.
int GetMeCertsIncluded(UINT4 *count, MeSetObject set, unsigned int index);
int GetYouCertsIncluded(UINT4 *count, YouSetObject set, unsigned int index);
// Stores the smaller of count and the chain length + 1.
int SetMeCertsIncluded(MeSetObject set, unsigned int index, UINT4 count);
int SetYouCertsIncluded(YouSetObject set, unsigned int index, UINT4 count);
int GetMeIncludeCRLs(UINT4 *flag, MeSetObject set, unsigned int index);
int SetMeIncludeCRLs(MeSetObject set, unsigned int index, UINT4 flag);
int GetYouIncludeCRLs(UINT4 *flag, YouSetObject set, unsigned int index);
int SetYouIncludeCRLs(YouSetObject set, unsigned int index, UINT4 flag);
int GetMeCryptoRecipient(UINT4 *flag, MeSetObject set, unsigned int index);
// Stores 0 or 1.
int SetMeCryptoRecipient(MeSetObject set, unsigned int index, UINT4 flag);
// A null output 274.
int GetMePreferredMIC(int *digestType, MeSetObject set, unsigned int index);
int GetYouPreferredMIC(int *digestType, YouSetObject set, unsigned int index);
// MD5 (5), SHA-1 (6), SHA-256/384/512 (20, 21, 22); others 294.
int SetMePreferredMIC(MeSetObject set, unsigned int index, int digestType);
int SetYouPreferredMIC(YouSetObject set, unsigned int index, int digestType);
int GetYouPreferredDEK(UINT4 *dekType, YouSetObject set, unsigned int index);
// RC2-CBC (DEK number 2, with its effective-key-bits field) and
// DES-EDE3-CBC (7) are stored; 0 gives 274, any other 276.
int SetYouPreferredDEK(YouSetObject set, unsigned int index, UINT4 dekType);
int GetMeUseSKI(UINT4 *flag, MeSetObject set, unsigned int index);
int SetMeUseSKI(MeSetObject set, unsigned int index, UINT4 flag);
int GetYouUseSKI(UINT4 *flag, YouSetObject set, unsigned int index);
int SetYouUseSKI(YouSetObject set, unsigned int index, UINT4 flag);
// The member's attributes objects (null when none); the me getters answer
// 0 for a null output.
int GetMePreferredSignedAttributes(AttributesObject *attributes, MeSetObject set,
                                   unsigned int index);
int GetMePreferredUnsignedAttributes(AttributesObject *attributes, MeSetObject set,
                                     unsigned int index);
int GetYouPreferredSignedAttributes(AttributesObject *attributes, YouSetObject set,
                                    unsigned int index);
int GetYouPreferredUnsignedAttributes(AttributesObject *attributes, YouSetObject set,
                                      unsigned int index);
// Copies the attributes (by their DER) into the member's own object; the
// caller keeps its object. Null attributes: 0, nothing changes.
int SetMePreferredSignedAttributes(MeSetObject set, AttributesObject attributes,
                                   unsigned int index, ERROR_CTX *errorCtx);
int SetMePreferredUnsignedAttributes(MeSetObject set, AttributesObject attributes,
                                     unsigned int index, ERROR_CTX *errorCtx);
int SetYouPreferredSignedAttributes(YouSetObject set, AttributesObject attributes,
                                    unsigned int index, ERROR_CTX *errorCtx);
int SetYouPreferredUnsignedAttributes(YouSetObject set, AttributesObject attributes,
                                      unsigned int index, ERROR_CTX *errorCtx);
// The member takes the object itself as its signed (flag non-zero) or
// unsigned attributes, destroying the one it had. Null attributes: 0.
int AdoptMePreferredAttributes(MeSetObject set, AttributesObject attributes, unsigned int index,
                               int signedFlag);
int AdoptYouPreferredAttributes(YouSetObject set, AttributesObject attributes,
                                unsigned int index, int signedFlag);
