// PKCS#7 message preparation: signedData, envelopedData,
// signedAndEnvelopedData, the certificates-only signedData and the Netscape
// certificate sequence, written to an output stream while the content is
// read from the input stream in pieces (never held whole). The signer's key
// is a software key of a me set or an HSM key reached through the
// hardware-signing block; recipients come from a you set.
#pragma once

#include "common/ioctx.h"
#include "platform/asn1/asn1.h"
#include "toolkit/algorithms/hwctx.h"
#include "toolkit/algorithms/randobj.h"
#include "toolkit/messages/aclist.h"
#include "toolkit/messages/pkcshead.h"
#include "toolkit/names/attrs.h"
#include "toolkit/sets/meyou.h"

// PKCS7PrepareFlags: bits of the flag word of the prepare operations.
enum PKCS7PrepareFlags {
  PREP_ENVELOPE = 0x1,
  PREP_SIGN = 0x2,
  PREP_DETACHED = 0x4,
  PREP_DIGEST_FORM = 0x8,    // the input is a digest value, signed instead of content
  PREP_CERTS_ONLY = 0x10,
  PREP_ONE_PIECE = 0x40,     // encryptedContent as one primitive [0]; data only
  PREP_RAW_CONTENT = 0x100,  // the input is the data itself; data only
  PREP_INDEFINITE = 0x200,   // signed content and signerInfos with indefinite lengths
  PREP_NETSCAPE = 0x400,
};

enum {
  SIGNER_INFO_VERSION = 1,
  RECIPIENT_INFO_VERSION = 0,
  PKCS7_MAX_DIGEST = 64,
  PKCS7_SIGNATURE_BUFFER = 520,
  PKCS7_RECIPIENT_KEY_BUFFER = 512,
};

struct PREPARE_STATE;
struct RECEIVE_STATE;
struct PKCS7_SENDER_INFO;
struct PKCS7_SIGNER_FIELDS;

// The operations a message runs on its signer, in slot order. Slot 0
// (preparation): the signature over a digest with the signer's issuer,
// serial and digest-encryption algorithm; signed is what was digested (the
// content or the authenticated attributes), for keys that sign data. Slots
// 1 and 2 (reception): the signer of a signer info found in the store and
// added to the peer you set, then its signature checked: 1 for RSA (the
// signed digest recovered; written to the content output when haveDigest
// is clear), 2 for DSA and ECDSA (verified over the digest; none, in the
// digest form without attributes, gives 300). A failure removes the member
// again.
typedef struct PKCS7_MESSAGE_OPERATIONS {
  int (*GetMessageSenderInfo)(struct PKCS7_SENDER_INFO *info, struct PREPARE_STATE *st,
                              const unsigned char *digest, unsigned int digestLen,
                              const ITEM *signedDer);
  int (*AddMessageYouAndGetDigest)(struct RECEIVE_STATE *st,
                                   const struct PKCS7_SIGNER_FIELDS *fields,
                                   const unsigned char *digest, unsigned int digestLen,
                                   int haveDigest);
  int (*AddMessageYouAndVerifySignature)(struct RECEIVE_STATE *st,
                                         const struct PKCS7_SIGNER_FIELDS *fields,
                                         const unsigned char *digest, unsigned int digestLen);
} PKCS7_MESSAGE_OPERATIONS;

// The table every message gets from PKCS7MessageConstructor.
extern const PKCS7_MESSAGE_OPERATIONS PKCS7_MESSAGE_OPERATION_TABLE;

// The message object of one prepare or receive call.
typedef struct PKCS7Message {
  B_ALGORITHM_OBJ digestAlgorithm;
  B_KEY_OBJ dekKey;
  B_ALGORITHM_OBJ dekAlgorithm;
  ACListObject acList;  // attribute certificates (made on first use; received ones)
  CertListObject certList;
  CRLListObject crlList;
  int includeCRLs;
  NameObject keyName;  // the HSM's name of the signer's key
  const PKCS7_MESSAGE_OPERATIONS *operations;
  YouSetObject signerYouSet;
  unsigned int signerIndex;
  const HW_CTX *hw;
  MeSetObject meSet;
  unsigned int meIndex;
  YouSetObject peerYouSet;
  int outerType;
  int version;
  int detached;
  int digestForm;
  AttributesObject unauthenticatedAttributes;
  int innerType;
  int onePiece;
  int rawContent;
  int indefinite;
  AttributesObject authenticatedAttributes;  // owned
  int meRecipient;  // the me member is a recipient too
} PKCS7Message;

int PKCS7MessageConstructor(PKCS7Message *m);
void PKCS7MessageDestructor(PKCS7Message *m);

// The kind of message a prepare call makes: what the flag word selects once
// PREP_DETACHED, PREP_ONE_PIECE, PREP_RAW_CONTENT and PREP_INDEFINITE are
// taken off it.
typedef enum PKCS7_PREPARE_KIND {
  PREP_KIND_NONE = 0,              // no message for the flags (312)
  PREP_KIND_ENVELOPED,             // PREP_ENVELOPE: envelopedData
  PREP_KIND_SIGNED,                // PREP_SIGN: signedData
  PREP_KIND_SIGNED_AND_ENVELOPED,  // PREP_ENVELOPE | PREP_SIGN
  PREP_KIND_SIGNED_DIGEST,         // PREP_DIGEST_FORM: signedData over a digest value
  PREP_KIND_CERTS_ONLY,            // PREP_CERTS_ONLY: signedData without content and signers
  PREP_KIND_NETSCAPE,              // PREP_NETSCAPE: the Netscape certificate sequence
} PKCS7_PREPARE_KIND;

// One prepare call's arguments by name, the flag word decoded.
typedef struct PKCS7_PREPARE {
  PKCS7_PREPARE_KIND kind;
  int detached;    // the content is not placed in the message
  int onePiece;    // encryptedContent as one primitive [0]; data only
  int rawContent;  // the input is the data itself; data only
  int indefinite;  // signerInfos (and the elements around it) with indefinite lengths
  int innerType;   // content type code of the content
  int version;     // of the content: 1 for the signed kinds, 0 for envelopedData
  UINT4 dekType;   // DEK type word (enveloped kinds)
  int digestNumber;
  // The signer: the software key of member meIndex of meSet, or, with hw
  // set, member signerIndex of signerSet through the hardware-signing block
  // (meSet then only names the own identity made a recipient).
  MeSetObject meSet;
  unsigned int meIndex;
  YouSetObject signerSet;
  unsigned int signerIndex;
  const HW_CTX *hw;
  YouSetObject recipients;
  AttributesObject authenticated;    // may be null; copied, never changed
  AttributesObject unauthenticated;  // may be null
  RandomObject random;               // the DEK and IV (enveloped kinds)
  ERROR_CTX *errorCtx;
  A_SURRENDER_CTX *surrender;
} PKCS7_PREPARE;

// The flag word (PKCS7PrepareFlags) into kind, detached, onePiece,
// rawContent and indefinite; bits of no kind give PREP_KIND_NONE.
void DecodePrepareFlags(PKCS7_PREPARE *p, int flags);

// The engine. in: the content (see rawContent and innerType), read to its
// end. detachedOut (optional) receives every encrypted chunk and, for a
// detached message, the content. Returns 0 or a status.
//
// The message is written while the content is read, so a failure can come
// after much of it is out: out (and detachedOut) then hold the part written
// before the failure, never a whole message, and the caller must discard
// them. A caller's messageDigest attribute that does not match the content
// is one such failure (258): the digest is known only once the content has
// streamed through, when the signer info is written.
int PreparePKCSMessageStreams(const PKCS7_PREPARE *p, IO_CTX *out, IO_CTX *detachedOut,
                              IO_CTX *in);

// The engine over memory: the content in memory (read where it lies, never
// copied whole), the message written once as DER into a new T_malloc block
// (on success only). Definite lengths throughout, so indefinite is refused
// (300); the content's own bytes are placed as they are. Statuses as
// PreparePKCSMessageStreams's.
int PreparePKCSMessageDER(const PKCS7_PREPARE *p, const ITEM *content, ITEM *der);

// The positional form of the engine: the arguments in the record's terms,
// flags the PKCS7PrepareFlags word.
int PreparePKCSMessageSWOrHW(IO_CTX *out, IO_CTX *detachedOut, IO_CTX *in, MeSetObject meSet,
                             unsigned int meIndex, YouSetObject signerSet,
                             unsigned int signerIndex, const HW_CTX *hw, YouSetObject recipients,
                             int version, int flags, UINT4 dekType, int digestNumber,
                             int innerType, AttributesObject authenticated,
                             AttributesObject unauthenticated, RandomObject random,
                             ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender);
int PreparePKCSMessageAnyInnerContent(IO_CTX *out, IO_CTX *detachedOut, IO_CTX *in,
                                      MeSetObject meSet, unsigned int meIndex,
                                      YouSetObject recipients, int version, int flags,
                                      UINT4 dekType, int digestNumber, int innerType,
                                      AttributesObject authenticated,
                                      AttributesObject unauthenticated, RandomObject random,
                                      ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender);
int PreparePKCSMessage(IO_CTX *out, IO_CTX *detachedOut, IO_CTX *in, MeSetObject meSet,
                       unsigned int meIndex, YouSetObject recipients, int version, int flags,
                       UINT4 dekType, int digestNumber, AttributesObject authenticated,
                       AttributesObject unauthenticated, RandomObject random,
                       ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender);
int PreparePKCSMessageHWAnyInnerContentType(IO_CTX *out, IO_CTX *detachedOut, IO_CTX *in,
                                            YouSetObject signerSet, unsigned int signerIndex,
                                            const HW_CTX *hw, YouSetObject recipients,
                                            int version, int flags, UINT4 dekType,
                                            int digestNumber, int innerType,
                                            AttributesObject authenticated,
                                            AttributesObject unauthenticated,
                                            RandomObject random, ERROR_CTX *errorCtx,
                                            A_SURRENDER_CTX *surrender);
int PreparePKCSMessageHW(IO_CTX *out, IO_CTX *detachedOut, IO_CTX *in, YouSetObject signerSet,
                         unsigned int signerIndex, const HW_CTX *hw, YouSetObject recipients,
                         int version, int flags, UINT4 dekType, int digestNumber,
                         AttributesObject authenticated, AttributesObject unauthenticated,
                         RandomObject random, ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender);

// The message's certificate, CRL and attribute-certificate lists (made on
// first use).
int AddMessageCertBER(PKCS7Message *m, const ITEM *ber, ERROR_CTX *errorCtx);
int AddMessageUniqueCertDER(PKCS7Message *m, const ITEM *der, ERROR_CTX *errorCtx);
int AddMessageCRL_BER(PKCS7Message *m, const ITEM *ber, ERROR_CTX *errorCtx);
// An attribute certificate of a certificates set: the contents octets of a
// [1] v1AttrCert or [2] v2AttrCert choice (the implicit tag stands for the
// SEQUENCE).
int AddMessageACCertContents(PKCS7Message *m, const ITEM *contents, ERROR_CTX *errorCtx);
// The identifier octets of the two attribute-certificate choices.
enum { PKCS7_V1_AC_TAG = 0xA1, PKCS7_V2_AC_TAG = 0xA2 };
int AddMessageUniqueCRL_DER(PKCS7Message *m, const ITEM *der, ERROR_CTX *errorCtx);
// Every certificate of certs, then every CRL of crls (either may be null),
// each unless a byte-identical one is carried already.
int AddExtraCertsAndCRLs(PKCS7Message *m, CertListObject certs, CRLListObject crls,
                         ERROR_CTX *errorCtx);
// The signer's chain (at most its certificates-included count), each
// certificate once; the signer's chain must be complete (410, 411, 304).
int AddMessageMeCertsAndCRLs(PKCS7Message *m, ERROR_CTX *errorCtx);
// A member's chain (at most included certificates), each certificate once,
// with each node's CRL when withCRLs is set.
int AddMessageYouStructCertsAndCRLs(PKCS7Message *m, const YOU_OBJECT_BODY *member,
                                    UINT4 included, UINT4 withCRLs, ERROR_CTX *errorCtx);

// AlgorithmIdentifier forms by role, each a null-ended list of the kit's
// BER info types tried in order.
extern const B_INFO_TYPE DIGEST_BER_AI_LIST[];
extern const B_INFO_TYPE DEK_BER_AI_LIST[];
extern const B_INFO_TYPE PUBLIC_ENCRYPTION_BER_AI_LIST[];   // signer infos read
extern const B_INFO_TYPE PRIVATE_ENCRYPTION_BER_AI_LIST[];  // signer infos written
// The AlgorithmIdentifier DER of an algorithm object by the first entry of
// the list that gives one (der points into the object and stays valid until
// it changes); the object set from DER by the first entry that accepts it.
// Answers are the kit's: BE_WRONG_ALGORITHM_INFO when no entry fits, any
// other refusal of the entry whose algorithm it is; callers convert them.
int GetAlgorithmInfoFromList(ITEM *der, B_ALGORITHM_OBJ obj, const B_INFO_TYPE *list);
int SetAlgorithmInfoFromList(B_ALGORITHM_OBJ obj, const ITEM *der, const B_INFO_TYPE *list);

// The HSM name of a certificate's key: the last directoryName of its
// subjectAltName, as DER in the name object; 298 when there is none.
int GetKeyNameFromCert(NameObject name, CertObject cert, ERROR_CTX *errorCtx);
