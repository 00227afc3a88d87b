// SHA-1 thumbprints.
#include "toolkit/chains/thumbs.h"

#include "common/tmem.h"
#include "toolkit/algorithms/algid.h"
#include "toolkit/algorithms/cryptoops.h"
#include "toolkit/objects/itemutil.h"
#include "toolkit/objects/templateglue.h"

namespace {

enum { kDigestMax = 64 };

// bytes holds nothing meaningful until Sha1 succeeds and sets len; SHA-1 fills 20 of the 64.
struct Digest {
  unsigned char bytes[kDigestMax];
  unsigned int len = 0;
};

// Ends the digest object on each way out of the function, early error returns included.
struct DigestGuard {
  DigestObject obj = nullptr;
  ~DigestGuard() { DestroyDigestObject(&obj); }
};

struct AlgGuard {
  B_ALGORITHM_OBJ obj = nullptr;
  ~AlgGuard() { B_DestroyAlgorithmObject(&obj); }
};

// One digest object per block: created, fed, finished, destroyed.
int Sha1(Digest *out, const ITEM &data) {
  DigestGuard d;
  if (int rc = CreateDigestObject(&d.obj, DIGEST_SHA1)) return rc;
  if (int rc = DigestUpdate(d.obj, data.data, data.len, nullptr)) return rc;
  return DigestFinal(out->bytes, &out->len, d.obj, nullptr);
}

// The copy belongs to the caller, who releases it with T_free. An empty input still allocates one
// byte, so a null pointer means only that memory ran out: len 0 gives a non-null data and len 0.
int CopyAlloc(ITEM *out, const unsigned char *data, unsigned int len) {
  out->data = T_malloc(len ? len : 1);
  if (!out->data) return TK_NO_MEMORY;
  // An empty item may carry a null pointer, so nothing is copied from it.
  if (len) T_memcpy(out->data, data, len);
  out->len = len;
  return 0;
}

// Allocation is the last step, so a failure leaves nothing in out to free; ThumbsAlloc's cleanup
// relies on this.
int Sha1Alloc(ITEM *out, const ITEM &data) {
  Digest d;
  if (int rc = Sha1(&d, data)) return rc;
  return CopyAlloc(out, d.bytes, d.len);
}

// The item is emptied after the free, so clearing the same structure again cannot release the
// memory twice.
void FreeItem(ITEM *item) {
  T_free(item->data);
  *item = {};
}

// AlgorithmIdentifier ::= SEQUENCE { algorithm OID, parameters ANY }: the
// OID's element in slot 1, the parameters' element in slot 2.
const ASN_TEMPLATE SHA1_ALGORITHM_TEMPLATE[] = {
    {0x30, nullptr, nullptr, 0, nullptr},
    {0x06, nullptr, nullptr, 1, nullptr},
    {0x102, nullptr, nullptr, 2, nullptr},
    {0x103, nullptr, nullptr, 0, nullptr},
};

// The OID's contents and the parameters of the kit's DER of the SHA-1
// AlgorithmIdentifier, 30 09 06 05 <OID> 05 00.
int Sha1AlgorithmAlloc(ITEM *oid, ITEM *parameters) {
  AlgGuard alg;
  if (B_CreateAlgorithmObject(&alg.obj)) return TK_NO_MEMORY;
  ITEM *der = nullptr;
  int kit = B_SetAlgorithmInfo(alg.obj, AI_SHA1, nullptr);
  if (!kit) kit = B_GetAlgorithmInfo(reinterpret_cast<POINTER *>(&der), alg.obj, AI_SHA1_BER);
  // Kit errors have their own numbering and are converted before they reach the toolkit's callers.
  if (kit) return ConvertBSAFE2Error(kit);
  if (!der) return TK_BAD_ENCODING;
  ITEM oidElement{}, oidContents{}, params{};
  void *slots[3] = {nullptr, &oidElement, &params};
  // The first decode leaves the OID with its tag and length, and the second strips them. From 30
  // 09 06 05 <OID> 05 00, oidContents is the 5 OID bytes, while params stays the whole element 05
  // 00, 2 bytes.
  if (T_BERDecode(nullptr, SHA1_ALGORITHM_TEMPLATE, slots, der->data, der->len) ||
      T_BERDecodeAny(&oidContents, 0x06, &oidElement)) {
    return TK_BAD_ENCODING;
  }
  // Both results are copied because the decoded items only point into the DER, which is not this
  // function's own copy.
  if (int rc = CopyAlloc(oid, oidContents.data, oidContents.len)) return rc;
  if (int rc = CopyAlloc(parameters, params.data, params.len)) {
    // The caller gets both items or neither.
    FreeItem(oid);
    return rc;
  }
  return 0;
}

// Thumbprints of count inputs, input(i, &bytes) naming each one's bytes.
template <typename Input>
int ThumbsAlloc(ITEM **out, unsigned int *outCount, unsigned int count, Input input) {
  *out = nullptr;
  *outCount = 0;
  // With no inputs the result is a null array and success, and input is never called. The callers
  // depend on this for null lists, whose count stays 0.
  if (!count) return 0;
  ITEM *thumbs = NewZeroedArray<ITEM>(count);
  if (!thumbs) return TK_NO_MEMORY;
  for (unsigned int i = 0; i < count; ++i) {
    ITEM bytes = {};
    int rc = input(i, &bytes);
    if (!rc) rc = Sha1Alloc(&thumbs[i], bytes);
    if (rc) {
      // Only the entries before i own memory. A failure at i = 2 frees thumbs 0 and 1, then the
      // array, and the outputs stay null and 0.
      for (unsigned int j = 0; j < i; ++j) T_free(thumbs[j].data);
      T_free(reinterpret_cast<POINTER>(thumbs));
      return rc;
    }
  }
  *out = thumbs;
  *outCount = count;
  return 0;
}

void FreeThumbs(ITEM **thumbs, unsigned int *count) {
  for (unsigned int i = 0; *thumbs && i < *count; ++i) T_free((*thumbs)[i].data);
  T_free(reinterpret_cast<POINTER>(*thumbs));
  *thumbs = nullptr;
  *count = 0;
}

// mine borrows the digest's bytes for the comparison; the cast is needed only because ITEM has no
// const form, and nothing is written.
bool Holds(const ITEM *thumbs, unsigned int count, const Digest &d) {
  const ITEM mine = {const_cast<unsigned char *>(d.bytes), d.len};
  for (unsigned int i = 0; i < count; ++i) {
    if (T_ItemEqual(&thumbs[i], &mine)) return true;
  }
  return false;
}

// Deletes, from the end, every member whose to-be-signed DER's thumbprint
// is among thumbs.
template <typename Count, typename Inner, typename Delete>
int PruneKnown(const ITEM *thumbs, unsigned int thumbCount, Count count, Inner inner,
               Delete remove) {
  unsigned int n = 0;
  if (int rc = count(&n)) return rc;
  // Going down from the last index, a removal shifts only members already examined. With n = 3 the
  // order is 2, 1, 0, and the test before the decrement ends the loop without using a wrapped
  // index.
  for (unsigned int i = n; i-- > 0;) {
    ITEM bytes = {};
    Digest d;
    if (int rc = inner(i, &bytes)) return rc;
    if (int rc = Sha1(&d, bytes)) return rc;
    if (Holds(thumbs, thumbCount, d)) {
      // An error here or at a later member leaves the earlier removals in place.
      if (int rc = remove(i)) return rc;
    }
  }
  return 0;
}

// The bytes are the list's certificate's own, not a copy, so they must be hashed before that
// member is deleted.
int CertInner(CertListObject list, unsigned int i, ITEM *inner) {
  CertObject cert = nullptr;
  UINT4 flags = 0;
  if (int rc = GetCertListCert(&cert, &flags, list, i)) return rc;
  return GetCertInnerDER(inner, cert, nullptr);
}

int CRLInner(CRLListObject list, unsigned int i, ITEM *inner) {
  CRLObject crl = nullptr;
  UINT4 flags = 0;
  if (int rc = GetCRLListCRL(&crl, &flags, list, i)) return rc;
  return GetCRLInnerDER(inner, crl, nullptr);
}

}  // namespace

int CreateCertThumbFromCertAlloc(CERT_THUMBPRINT *thumb, CertObject cert) {
  if (!thumb) return TK_NULL_ARGUMENT;
  *thumb = {};
  ITEM inner = {};
  if (int rc = GetCertInnerDER(&inner, cert, nullptr)) return rc;
  // Nothing is allocated before this point, so the earlier returns need no cleanup; from here a
  // failure frees whatever parts were filled.
  int rc = Sha1AlgorithmAlloc(&thumb->digestAlgorithm, &thumb->digestParameters);
  if (!rc) rc = Sha1Alloc(&thumb->digest, inner);
  if (rc) FreeCertThumb(thumb);
  return rc;
}

void FreeCertThumb(CERT_THUMBPRINT *thumb) {
  if (!thumb) return;
  FreeItem(&thumb->digestAlgorithm);
  FreeItem(&thumb->digestParameters);
  FreeItem(&thumb->digest);
}

// The set is overwritten, not freed, so it must own nothing on entry. Each step runs only if those
// before it succeeded, and because the set starts empty, one FreeThumbprintSet undoes a failure at
// any stage.
int GetThumbsFromCertsCRLsBCIsAlloc(THUMBPRINT_SET *set, CertListObject certs,
                                    CRLListObject crls, const ITEM *blocks,
                                    unsigned int blockCount) {
  if (!set || (blockCount && !blocks)) return TK_NULL_ARGUMENT;
  *set = {};
  unsigned int certCount = 0, crlCount = 0;
  int rc = certs ? GetCertListCount(&certCount, certs) : 0;
  if (!rc && crls) rc = GetCRLListCount(&crlCount, crls);
  if (!rc) rc = Sha1AlgorithmAlloc(&set->digestAlgorithm, &set->digestParameters);
  if (!rc) {
    rc = ThumbsAlloc(&set->certThumbs, &set->certCount, certCount,
                     [&](unsigned int i, ITEM *bytes) { return CertInner(certs, i, bytes); });
  }
  if (!rc) {
    rc = ThumbsAlloc(&set->crlThumbs, &set->crlCount, crlCount,
                     [&](unsigned int i, ITEM *bytes) { return CRLInner(crls, i, bytes); });
  }
  if (!rc) {
    // Blocks are hashed whole, unlike certificates and CRLs, where only the to-be-signed part
    // counts.
    rc = ThumbsAlloc(&set->blockThumbs, &set->blockCount, blockCount,
                     [&](unsigned int i, ITEM *bytes) {
                       // A null block is accepted only with length 0. int{} gives both returns the
                       // same type, which the lambda's deduced result requires.
                       if (!blocks[i].data && blocks[i].len) return int{TK_NULL_ARGUMENT};
                       *bytes = blocks[i];
                       return 0;
                     });
  }
  if (rc) FreeThumbprintSet(set);
  return rc;
}

void FreeThumbprintSet(THUMBPRINT_SET *set) {
  if (!set) return;
  FreeItem(&set->digestAlgorithm);
  FreeItem(&set->digestParameters);
  FreeThumbs(&set->certThumbs, &set->certCount);
  FreeThumbs(&set->crlThumbs, &set->crlCount);
  FreeThumbs(&set->blockThumbs, &set->blockCount);
}

// Certificates are pruned before CRLs, so a CRL error leaves the certificate list already
// shortened. A null set removes nothing, either list may be null, and the block thumbprints are
// not consulted.
int GetNeededCertsAndCRLSFromThumbs(CertListObject certs, CRLListObject crls,
                                    const THUMBPRINT_SET *set) {
  if (!set) return 0;
  if (certs) {
    int rc = PruneKnown(
        set->certThumbs, set->certCount,
        [&](unsigned int *n) { return GetCertListCount(n, certs); },
        [&](unsigned int i, ITEM *bytes) { return CertInner(certs, i, bytes); },
        [&](unsigned int i) { return DeleteCertListCert(certs, i); });
    if (rc) return rc;
  }
  if (!crls) return 0;
  return PruneKnown(
      set->crlThumbs, set->crlCount, [&](unsigned int *n) { return GetCRLListCount(n, crls); },
      [&](unsigned int i, ITEM *bytes) { return CRLInner(crls, i, bytes); },
      [&](unsigned int i) { return DeleteCRLListCRL(crls, i); });
}
