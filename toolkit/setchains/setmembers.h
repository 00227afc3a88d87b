// SET members of me and you sets: a SET CA has a certificate-signing key and
// a CRL-signing key, each with its own certificate. A member's chain is
// built by the SET chain builder (setchain.h); its public key and second
// public key (and, for a me member, the two private keys) are filled by key
// usage. Failed adds leave the set as it was; key buffers are wiped.
#pragma once

#include "toolkit/setchains/setchain.h"
#include "toolkit/sets/meyou.h"

// {keyCertSign 1, cRLSign 2, others 0} and {keyCertSign 2, cRLSign 1,
// others 0}.
extern const KeyUsagePattern SET_CERT_SIGNING_USAGE;
extern const KeyUsagePattern SET_CRL_SIGNING_USAGE;

// The certificate must have a keyUsage extension (298 without); one with
// cRLSign and not keyCertSign is built as a CRL signer.
int SETAddYouByCertObject(unsigned int *index, YouSetObject set, CertObject cert, UINT4 flags,
                          DbaseContext *ctx, ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender);
int SETAddYouByIssuerSerial(unsigned int *index, YouSetObject set, const ITEM *issuer,
                            const ITEM *serial, DbaseContext *ctx, ERROR_CTX *errorCtx,
                            A_SURRENDER_CTX *surrender);
// The stored certificate of the subject whose critical keyUsage fits the
// pattern (several: GetBestCert); 268 when none does.
int SETAddYouBySubjectAndKeyUsage(unsigned int *index, YouSetObject set, NameObject subject,
                                  const KeyUsagePattern *pattern, DbaseContext *ctx,
                                  ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender);
int SETAddMeByCertObject(unsigned int *index, MeSetObject set, CertObject cert,
                         const unsigned char *password, unsigned int passwordLen,
                         DbaseContext *ctx, ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender);
int SETAddMeByIssuerSerial(unsigned int *index, MeSetObject set, NameObject issuer,
                           const unsigned char *serial, unsigned int serialLen,
                           const unsigned char *password, unsigned int passwordLen,
                           DbaseContext *ctx, ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender);

// A CRL-signing certificate's key becomes the second public key and the
// chain's first certificate, when it signs certificates, gives the public
// key; any other certificate gives the public key and the chain's first
// certificate, when it signs CRLs, the second.
int SETSetPublicKeysAndUsage(YOU_OBJECT_BODY *member, CertObject cert, ERROR_CTX *errorCtx);
// Keys of a me member whose chain is built: the public keys by usage, then
// each private key the store holds (a missing CRL-signing key is no
// failure). A chain whose first certificate neither signs certificates nor
// CRLs is loaded as a plain member.
int SETSetMeObjectFromCertChain(MeObject member, const unsigned char *password,
                                unsigned int passwordLen, DbaseContext *ctx, ERROR_CTX *errorCtx,
                                A_SURRENDER_CTX *surrender);
// The private key of the chain's first certificate when it fits the pattern
// (298 otherwise): the CRL-signing pattern loads the second private key.
int SETSetPrivateKeyByUsage(ME_OBJECT_BODY *member, const unsigned char *password,
                            unsigned int passwordLen, const KeyUsagePattern *pattern,
                            DbaseContext *ctx, ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender);

// Adds the signer of a CRL to a you set (by its authority key identifier's
// name and serial, else by the CRL's issuer name); *index gets the member.
// A signer with the SET certificate-type extension is added as a SET member
// (*isSET 1): its CRL-signing key is the member's second key.
int SetUpCRLSigner(unsigned int *index, int *isSET, CRLObject crl, YouSetObject youSet,
                   DbaseContext *ctx, ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender);
// The chain status of a CRL's signer and its own certificate status, once the
// CRL verifies with its key (a SET signer's CRL-signing key; its own status
// only from a certificate with cRLSign, else 298); the members added are
// removed again.
int GetCRLSignerCertChainStatus(CertStatusCode *certStatus, UINT4 *certTime,
                                CertStatusCode *chainStatus, UINT4 *chainTime,
                                YouSetObject youSet, CRLObject crl, DbaseContext *ctx,
                                ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender);
