// Issuer names for subordinate subjects, and stored certificates and CRLs
// looked up by the names of the toolkit's objects.
#include "common/tmem.h"
#include "toolkit/algorithms/sharedoids.h"
#include "toolkit/issuing/issuetools.h"
#include "toolkit/objects/itemutil.h"
#include "toolkit/objects/templateglue.h"

namespace {

int NameDER(ITEM *der, NameObject name, ERROR_CTX *errorCtx) {
  return GetNameDER(&der->data, &der->len, name, errorCtx);
}

}  // namespace

// Compares the contents of the two name SEQUENCEs, since the outer headers differ in length. A
// candidate with 36 bytes of RDNs starts 30 24 and a subject with 60 starts 30 3C, yet the 36
// bytes may match the subject's first 36. The strict length test keeps a name from being its own
// superior. *candidateLen is the whole encoding, 38 in this example.
int CheckNameSubordinate(int *flag, unsigned int *candidateLen, NameObject subject,
                         NameObject candidate, ERROR_CTX *errorCtx) {
  if (!flag || !candidateLen) return TK_NULL_ARGUMENT;
  *flag = 0;
  ITEM subjectDER{}, candidateDER{};
  if (int rc = NameDER(&subjectDER, subject, errorCtx)) return rc;
  if (int rc = NameDER(&candidateDER, candidate, errorCtx)) return rc;
  ITEM subjectRDNs{}, candidateRDNs{};
  if (int rc = T_BERDecodeAny(&subjectRDNs, 0x30, &subjectDER)) return rc;
  if (int rc = T_BERDecodeAny(&candidateRDNs, 0x30, &candidateDER)) return rc;
  *candidateLen = candidateDER.len;
  *flag = candidateRDNs.len < subjectRDNs.len &&
          T_memcmp(candidateRDNs.data, subjectRDNs.data, candidateRDNs.len) == 0;
  return 0;
}

// Target is written at the very end, so a failed search leaves it as it was. One name in the list
// that cannot be read or decoded fails the whole call, even if a superior was already found.
int SetIssuerNameBySubordinateSubj(NameObject target, NameObject subject, NameListObject names,
                                   ERROR_CTX *errorCtx) {
  if (!target || !subject || !names) return TK_NULL_ARGUMENT;
  unsigned int count = 0;
  if (int rc = GetNameListCount(&count, names)) return rc;
  NameObject best = nullptr;
  unsigned int bestLen = 0;
  for (unsigned int i = 0; i < count; i++) {
    NameObject candidate = nullptr;
    if (int rc = GetNameListEntry(&candidate, names, i)) return rc;
    int superior = 0;
    unsigned int len = 0;
    if (int rc = CheckNameSubordinate(&superior, &len, subject, candidate, errorCtx)) return rc;
    // The longest match is the nearest superior. With matches of 38, 52 and 52 bytes the second
    // one is taken, because an equal length does not replace it.
    if (superior && (!best || len > bestLen)) {
      best = candidate;
      bestLen = len;
    }
  }
  if (!best) return TK_NO_SUPERIOR_NAME;
  ITEM der{};
  if (int rc = NameDER(&der, best, errorCtx)) return rc;
  return SetNameBER(target, der.data, der.len, errorCtx);
}

int SelectCRLObjectByIssuerTime(CRLObject crl, UINT4 *flags, NameObject issuer, UINT4 time,
                                DbaseContext *ctx, ERROR_CTX *errorCtx) {
  ITEM der{};
  if (int rc = NameDER(&der, issuer, errorCtx)) return rc;
  return SelectCRLEtcByIT(crl, flags, &der, time, ctx, errorCtx);
}

int SelectCertObjectByIssuerSerial(CertObject cert, UINT4 *flags, NameObject issuer,
                                   const unsigned char *serial, unsigned int serialLen,
                                   DbaseContext *ctx, ERROR_CTX *errorCtx) {
  if (!serial) return TK_NULL_ARGUMENT;
  // ProcessSerialNumber takes the pointer and length by address and adjusts them, hence the locals
  // and the cast. The lookup must use the adjusted pair: 00 00 12 34 is searched as 12 34 with
  // length 2.
  unsigned char *digits = const_cast<unsigned char *>(serial);
  unsigned int digitsLen = serialLen;
  if (int rc = ProcessSerialNumber(&digits, &digitsLen)) return rc;
  ITEM der{};
  if (int rc = NameDER(&der, issuer, errorCtx)) return rc;
  return SelectCertEtcByIS(cert, flags, &der, digits, digitsLen, ctx, errorCtx);
}

// ---- Overlapping certificates ---------------------------------------------------------------

namespace {

// The keyUsage extension's whole DER (empty without it).
int KeyUsageDER(ITEM *der, const CERT_INFO &info) {
  *der = ITEM{};
  if (!info.extensions.len) return 0;
  ExtensionsListObject list = nullptr;
  if (int rc = CreateExtensionsListFromBERExplicit3(&list, &info.extensions)) return rc;
  const ITEM oid{const_cast<unsigned char *>(KEY_USAGE_OID), sizeof KEY_USAGE_OID};
  ExtensionObject ext = nullptr;
  int rc = FindExtensionObjectByOID(&ext, nullptr, &oid, list);
  ITEM encoding{};
  if (!rc) rc = GetExtensionDER(&encoding, ext);
  if (!rc && encoding.len) {
    // The encoding belongs to an extension in the temporary list destroyed below, so it is copied
    // out. The caller frees the copy with T_free.
    der->data = static_cast<unsigned char *>(T_malloc(encoding.len));
    if (!der->data) rc = TK_NO_MEMORY;
    else {
      T_memcpy(der->data, encoding.data, encoding.len);
      der->len = encoding.len;
    }
  }
  DestroyExtensionsListObject(&list);
  // A certificate without keyUsage is no error: der stays empty, which lets two such certificates
  // compare as equal.
  return rc == TK_NOT_FOUND ? 0 : rc;
}

// Fetches by subject first, then narrows the list in place by issuer, validity and, if asked,
// keyUsage. Finding nothing for the subject is a success. If the certificate itself is in the
// store, it can appear in the result, since it overlaps itself.
int SelectOverlapping(CertListObject list, CertObject cert, bool sameKeyUsage, DbaseContext *ctx,
                      ERROR_CTX *errorCtx) {
  if (!list || !cert || !ctx) return TK_NULL_ARGUMENT;
  CERT_INFO *info = nullptr;
  if (int rc = GetCertInfo(&info, cert, errorCtx)) return rc;
  int rc = SelectCertsEtcBySubject(list, &info->subject, ctx, errorCtx);
  if (rc == TK_NOT_FOUND) return 0;
  if (rc) return rc;
  unsigned int count = 0;
  if ((rc = GetCertListCount(&count, list))) return rc;
  if (!count) return 0;
  ITEM usage{};
  // Read once, after the early returns, so those have nothing to free; the filter then compares
  // each candidate with this copy.
  if (sameKeyUsage && (rc = KeyUsageDER(&usage, *info))) return rc;
  // Both comparisons are strict. For a certificate valid from 100 to 200, a candidate from 150 to
  // 250 overlaps, but one from 200 to 300 does not, as 200 is not after 200.
  rc = KeepCertListCerts(list, [&](CertObject candidate, UINT4, bool *kept) {
    CERT_INFO *c = nullptr;
    if (int s = GetCertInfo(&c, candidate, errorCtx)) return s;
    *kept = c->notAfter > info->notBefore && info->notAfter > c->notBefore &&
            T_ItemEqual(&c->issuer, &info->issuer);
    // Candidates already ruled out skip the keyUsage work, so a malformed extension in one of them
    // does not fail the call.
    if (!*kept || !sameKeyUsage) return 0;
    ITEM other{};
    if (int s = KeyUsageDER(&other, *c)) return s;
    *kept = T_ItemEqual(&usage, &other);
    T_free(other.data);
    return 0;
  });
  // Reached after a failed filter as well, so the copy is released before the code is returned.
  T_free(usage.data);
  return rc;
}

}  // namespace

int SelectOverlappingCerts(CertListObject list, CertObject cert, DbaseContext *ctx,
                           ERROR_CTX *errorCtx) {
  return SelectOverlapping(list, cert, false, ctx, errorCtx);
}

int SelectOverlappingCertsUsingKeyUsage(CertListObject list, CertObject cert, DbaseContext *ctx,
                                        ERROR_CTX *errorCtx) {
  return SelectOverlapping(list, cert, true, ctx, errorCtx);
}
