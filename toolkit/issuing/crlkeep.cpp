// Keeping a CRL current: starting it, dropping the entries of expired
// certificates, adding an entry for a certificate, moving its times.
#include <array>
#include <vector>

#include "common/tmem.h"
#include "toolkit/algorithms/algid.h"
#include "toolkit/algorithms/cryptoops.h"
#include "toolkit/issuing/issuetools.h"
#include "toolkit/issuing/sigcheck.h"
#include "toolkit/sets/meyouaccess.h"

namespace {

struct CertOwner {
  CertObject h = nullptr;
  CertOwner() = default;
  CertOwner(const CertOwner &) = delete;
  CertOwner &operator=(const CertOwner &) = delete;
  ~CertOwner() { DestroyCertObject(&h); }
};

bool Cancelled(A_SURRENDER_CTX *surrender) {
  return surrender && surrender->Surrender && surrender->Surrender(surrender->handle) != 0;
}

// Whether the entry's certificate has expired: 0 with *expired, or a code
// the caller reports as a warning.
int EntryExpired(bool *expired, const ITEM &issuer, const CRL_ENTRY &entry, CertObject scratch,
                 B_KEY_OBJ key, UINT4 now, DbaseContext *ctx, ERROR_CTX *errorCtx,
                 A_SURRENDER_CTX *surrender, const char **context) {
  *expired = false;
  UINT4 flags = 0;
  CERT_INFO *info = nullptr;
  *context = "selecting revoked certificate";
  if (int rc = SelectCertEtcByIS(scratch, &flags, &issuer, entry.serialNumber.data,
                                 entry.serialNumber.len, ctx, errorCtx))
    return rc;
  if (int rc = GetCertInfo(&info, scratch, errorCtx)) return rc;
  if (!(flags & DBASE_FROM_STORE)) {
    *context = "checking certificate signature";
    if (int rc = VerifyCertWithMemberKey(scratch, key, errorCtx, surrender)) return rc;
  }
  *expired = info->notAfter < now;
  return 0;
}

}  // namespace

int PrepareUnsignedCRLForIssuer(CRLObject crl, NameObject issuer, ERROR_CTX *errorCtx) {
  if (!crl || !issuer) return TK_NULL_ARGUMENT;
  CRL_FIELDS fields{};
  fields.version = 0;
  // MD2 is long broken: a new CRL is signed with SHA-256 unless its issuer
  // sets another algorithm.
  fields.signatureType = SIG_SHA256_RSA;
  fields.issuer = issuer;
  return SetCRLFields(crl, &fields, errorCtx);
}

int GetCRLNextUpdate(UINT4 *nextUpdate, CRLObject crl, ERROR_CTX *errorCtx) {
  if (!nextUpdate) return TK_NULL_ARGUMENT;
  CRL_INFO *info = nullptr;
  if (int rc = GetCRLInfo(&info, crl, errorCtx)) return rc;
  *nextUpdate = info->nextUpdate;
  return 0;
}

int PruneCRL(CRLObject crl, YouSetObject set, unsigned int index, DbaseContext *ctx,
             ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender) {
  if (!crl || !ctx) return TK_NULL_ARGUMENT;
  CertOwner scratch;
  if (int rc = CreateCertObject(&scratch.h)) return rc;
  B_KEY_OBJ key = nullptr;
  if (int rc = SigningKeyOfYou(&key, set, index, false)) return rc;
  CRL_FIELDS fields{};
  if (int rc = GetCRLFields(&fields, crl, errorCtx)) return rc;
  ITEM issuer{};
  if (int rc = GetNameDER(&issuer.data, &issuer.len, fields.issuer, errorCtx)) return rc;
  unsigned int count = 0;
  if (int rc = GetCRLEntriesCount(&count, fields.entries)) return rc;
  if (!count) return 0;
  const UINT4 now = T_time(nullptr);
  // Keys of the entries to drop; the set is not changed while it is walked.
  std::vector<std::array<unsigned char, CRL_ENTRY_KEY_LEN>> drop;
  CRL_ENTRY *entry = nullptr;
  unsigned char *entryKey = nullptr;
  int rc = GetFirstCRLEntry(&entry, &entryKey, fields.entries);
  for (; !rc; rc = GetNextCRLEntry(&entry, &entryKey, fields.entries)) {
    if (Cancelled(surrender)) return TK_CANCELLED;
    bool expired = false;
    const char *context = nullptr;
    int step = EntryExpired(&expired, issuer, *entry, scratch.h, key, now, ctx, errorCtx,
                            surrender, &context);
    if (step) {
      if ((step = WarningIgnoreError(context, step, errorCtx))) return step;
      continue;
    }
    if (expired) {
      drop.emplace_back();
      T_memcpy(drop.back().data(), entryKey, CRL_ENTRY_KEY_LEN);
    }
  }
  if (rc != TK_NOT_FOUND) return rc;
  for (const auto &k : drop) {
    if ((rc = DeleteCRLEntry(fields.entries, k.data()))) return rc;
  }
  return SetCRLFields(crl, &fields, errorCtx);
}

int PrepareCRLForAdd(int *add, CRLObject crl, CertObject cert, CRL_ENTRY *entry,
                     YouSetObject set, unsigned int index, UINT4 flags, ERROR_CTX *errorCtx,
                     A_SURRENDER_CTX *surrender) {
  if (!add || !crl || !cert || !entry) return TK_NULL_ARGUMENT;
  *add = 0;
  B_KEY_OBJ key = nullptr;
  if (int rc = SigningKeyOfYou(&key, set, index, false)) return rc;
  if (!(flags & CRL_ADD_SKIP_SIGNATURE)) {
    if (int rc = VerifyCertWithMemberKey(cert, key, errorCtx, surrender)) return rc;
  }
  CERT_INFO *info = nullptr;
  if (int rc = GetCertInfo(&info, cert, errorCtx)) return rc;
  if (info->notAfter < T_time(nullptr)) return 0;
  CRL_FIELDS fields{};
  if (int rc = GetCRLFields(&fields, crl, errorCtx)) return rc;
  CRL_ENTRY wanted{};
  wanted.serialNumber = info->serialNumber;
  unsigned char *listedKey = nullptr;
  CRL_ENTRY *listed = nullptr;
  int rc = FindCRLEntry(&listedKey, &listed, fields.entries, &wanted);
  if (rc == TK_NOT_FOUND) {
    *add = 1;
    return 0;
  }
  if (rc) return rc;
  if (listed->revocationTime < entry->revocationTime) return 0;
  if ((rc = DeleteCRLEntry(fields.entries, listedKey))) return rc;
  *add = 1;
  return 0;
}

int AddCRLEntryByCert(unsigned int *entryIndex, CRLObject crl, CertObject cert, CRL_ENTRY *entry,
                      YouSetObject set, unsigned int index, UINT4 flags, ERROR_CTX *errorCtx,
                      A_SURRENDER_CTX *surrender) {
  if (entryIndex) *entryIndex = 0;
  int add = 0;
  if (int rc = PrepareCRLForAdd(&add, crl, cert, entry, set, index, flags, errorCtx, surrender))
    return rc;
  if (!add) return 0;
  CERT_INFO *info = nullptr;
  if (int rc = GetCertInfo(&info, cert, errorCtx)) return rc;
  CRL_FIELDS fields{};
  if (int rc = GetCRLFields(&fields, crl, errorCtx)) return rc;
  entry->serialNumber = info->serialNumber;
  if (int rc = AddCRLEntry(nullptr, entry, fields.entries)) return rc;
  if (int rc = SetCRLFields(crl, &fields, errorCtx)) return rc;
  if (entryIndex) *entryIndex = 1;
  return 0;
}

int PruneAndUpdateCRL(CRLObject crl, CertObject cert, UINT4 flags, UINT4 nextUpdate,
                      YouSetObject set, DbaseContext *ctx, ERROR_CTX *errorCtx,
                      A_SURRENDER_CTX *surrender) {
  if (!crl || !ctx) return TK_NULL_ARGUMENT;
  unsigned int before = 0;
  if (int rc = GetYouMemberCount(&before, set)) return rc;
  struct Restore {
    YouSetObject set;
    unsigned int from;
    ~Restore() { DestroyYouSetMembers(set, from); }
  } restore{set, before};
  const UINT4 now = T_time(nullptr);
  if (nextUpdate < now) return TK_NEXT_UPDATE_PAST;
  CRL_FIELDS fields{};
  if (int rc = GetCRLFields(&fields, crl, errorCtx)) return rc;
  unsigned int index = 0;
  if (int rc = AddYouBySubject(&index, set, fields.issuer, ctx, errorCtx, surrender)) return rc;
  if (int rc = PruneCRL(crl, set, index, ctx, errorCtx, surrender)) return rc;
  if (cert) {
    CRL_ENTRY entry{};
    entry.revocationTime = now;
    if (int rc = AddCRLEntryByCert(nullptr, crl, cert, &entry, set, index, flags, errorCtx,
                                   surrender))
      return rc;
  }
  if (int rc = GetCRLFields(&fields, crl, errorCtx)) return rc;
  fields.thisUpdate = now;
  fields.nextUpdate = nextUpdate;
  return SetCRLFields(crl, &fields, errorCtx);
}
