// What the request modules share: an OF encode handler, the signature algorithm of a signature number, and the
// signature's digest of data.
#pragma once

#include "common/ttypes.h"
#include "platform/asn1/asn1.h"
#include "platform/cryptokit/cryptokit.h"
#include "common/tmem.h"
#include "toolkit/names/attrs.h"
#include "toolkit/objects/owned.h"
#include "toolkit/objects/tkerrors.h"

// Frees a block handed out and clears the ITEM.
inline void FreeBlock(ITEM *item) {
  T_free(item->data);
  *item = ITEM{nullptr, 0};
}

// Encode handler of an OF entry whose slot is an ITEM of the members'
// encodings one after another (the contents of a SET or SEQUENCE OF): adds
// them as they stand and ends the list. An empty ITEM adds no member.
int BERSetMembersFromContents(ASN_ENCODE_CTX *ctx, unsigned int tag, void *unused,
                              void *contents);

// A kit algorithm object set for the signature number, and its
// AlgorithmIdentifier DER (pointing into the object). Owns the object.
struct SignatureAlgorithm {
  B_ALGORITHM_OBJ obj = nullptr;
  ITEM algId = {nullptr, 0};
  SignatureAlgorithm() = default;
  SignatureAlgorithm(const SignatureAlgorithm &) = delete;
  SignatureAlgorithm &operator=(const SignatureAlgorithm &) = delete;
  ~SignatureAlgorithm() { B_DestroyAlgorithmObject(&obj); }
  // 317 for an unknown number.
  int Set(int signatureType, ERROR_CTX *errorCtx);
};

// The digest a signature number uses, over data, into out (at least 64
// bytes). 317 for an unknown number.
int SignatureDigest(unsigned char *out, unsigned int *outLen, int signatureType, const ITEM *data,
                    ERROR_CTX *errorCtx);
