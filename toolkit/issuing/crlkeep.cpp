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

// A missing context or a missing callback means the work cannot be cancelled.
bool Cancelled(A_SURRENDER_CTX *surrender) {
  return surrender && surrender->Surrender && surrender->Surrender(surrender->handle) != 0;
}

// What the entries of one CRL are checked with: the issuer's DER and key, a
// certificate object to read each into, the time, the store.
struct EntryCheck {
  ITEM issuer;
  B_KEY_OBJ key;
  // Reused for entry after entry, so what was read from it for one entry does not hold once the
  // next is selected.
  CertObject scratch;
  // Taken once, so the whole walk is judged against the same moment. The comparison is strict:
  // with now at 1000, a notAfter of 999 has expired and one of 1000 has not.
  UINT4 now;
  DbaseContext *ctx;
  ERROR_CTX *errorCtx;
  A_SURRENDER_CTX *surrender;
};

// Whether the entry's certificate has expired: 0 with *expired, or a code
// the caller reports as a warning (with *context).
int EntryExpired(bool *expired, const char **context, const CRL_ENTRY &entry,
                 const EntryCheck &check) {
  CertObject scratch = check.scratch;
  ERROR_CTX *errorCtx = check.errorCtx;
  *expired = false;
  UINT4 flags = 0;
  CERT_INFO *info = nullptr;
  *context = "selecting revoked certificate";
  // The context is set before the step it names, so a failure is reported under the right text.
  // Failing to read the selected certificate is still reported as a selection failure.
  if (int rc = SelectCertEtcByIS(scratch, &flags, &check.issuer, entry.serialNumber.data,
                                 entry.serialNumber.len, check.ctx, errorCtx))
    return rc;
  if (int rc = GetCertInfo(&info, scratch, errorCtx)) return rc;
  // A certificate that did not come from the store must prove itself with the issuer's key.
  // Otherwise one with the same issuer and serial but an early notAfter could get a live entry
  // dropped.
  if (!(flags & DBASE_FROM_STORE)) {
    *context = "checking certificate signature";
    if (int rc = VerifyCertWithMemberKey(scratch, check.key, errorCtx, check.surrender)) return rc;
  }
  *expired = info->notAfter < check.now;
  return 0;
}

}  // namespace

int PrepareUnsignedCRLForIssuer(CRLObject crl, NameObject issuer, ERROR_CTX *errorCtx) {
  if (!crl || !issuer) return TK_NULL_ARGUMENT;
  // Fields not assigned below keep the zeros from this initialisation, which gives the new CRL its
  // zero times and its lack of entries.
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

// Works in two passes: the first walks the entries and collects the keys of expired ones, the
// second deletes them. Errors and cancellation during the walk therefore leave before a single
// entry is removed.
int PruneCRL(CRLObject crl, YouSetObject set, unsigned int index, DbaseContext *ctx,
             ERROR_CTX *errorCtx, A_SURRENDER_CTX *surrender) {
  if (!crl || !ctx) return TK_NULL_ARGUMENT;
  CertOwner scratch;
  if (int rc = CreateCertObject(&scratch.h)) return rc;
  B_KEY_OBJ key = nullptr;
  // The key is fetched before the entries are counted, so an unsuitable member is reported even
  // for an empty CRL.
  if (int rc = SigningKeyOfYou(&key, set, index, false)) return rc;
  CRL_FIELDS fields{};
  if (int rc = GetCRLFields(&fields, crl, errorCtx)) return rc;
  ITEM issuer{};
  if (int rc = GetNameDER(&issuer.data, &issuer.len, fields.issuer, errorCtx)) return rc;
  unsigned int count = 0;
  if (int rc = GetCRLEntriesCount(&count, fields.entries)) return rc;
  if (!count) return 0;
  const EntryCheck check{issuer, key, scratch.h, T_time(nullptr), ctx, errorCtx, surrender};
  // Keys of the entries to drop; the set is not changed while it is walked.
  std::vector<std::array<unsigned char, CRL_ENTRY_KEY_LEN>> drop;
  CRL_ENTRY *entry = nullptr;
  unsigned char *entryKey = nullptr;
  int rc = GetFirstCRLEntry(&entry, &entryKey, fields.entries);
  for (; !rc; rc = GetNextCRLEntry(&entry, &entryKey, fields.entries)) {
    if (Cancelled(surrender)) return TK_CANCELLED;
    bool expired = false;
    const char *context = nullptr;
    int step = EntryExpired(&expired, &context, *entry, check);
    if (step) {
      // WarningIgnoreError decides whether the failure ends the run. If it returns 0, the entry is
      // skipped and so stays listed, since its certificate was not shown to have expired.
      if ((step = WarningIgnoreError(context, step, errorCtx))) return step;
      continue;
    }
    if (expired) {
      drop.emplace_back();
      // The bytes are copied because the next step of the walk overwrites entryKey.
      T_memcpy(drop.back().data(), entryKey, CRL_ENTRY_KEY_LEN);
    }
  }
  // TK_NOT_FOUND is the normal end of the walk; another code means that it broke off, and nothing
  // is deleted.
  if (rc != TK_NOT_FOUND) return rc;
  for (const auto &k : drop) {
    if ((rc = DeleteCRLEntry(fields.entries, k.data()))) return rc;
  }
  return SetCRLFields(crl, &fields, errorCtx);
}

namespace {

// One certificate's entry to add to a CRL: the CRL, the certificate and its
// entry, the issuer's you member whose key checks the certificate, the
// flags and where failures are told. The positional functions fill one.
struct EntryToAdd {
  // The callers fill this struct with positional braces, so the order of the fields must match
  // theirs. index and flags are both unsigned integers, and swapping them could go unnoticed.
  CRLObject crl;
  CertObject cert;
  CRL_ENTRY *entry;
  YouSetObject set;
  unsigned int index;
  UINT4 flags;
  ERROR_CTX *errorCtx;
  A_SURRENDER_CTX *surrender;
};

int PrepareAdd(int *add, const EntryToAdd &a) {
  CRLObject crl = a.crl;
  CertObject cert = a.cert;
  CRL_ENTRY *entry = a.entry;
  ERROR_CTX *errorCtx = a.errorCtx;
  if (!add || !crl || !cert || !entry) return TK_NULL_ARGUMENT;
  *add = 0;
  B_KEY_OBJ key = nullptr;
  // Fetched even when the signature check is skipped, so a member whose key cannot be used fails
  // the call either way.
  if (int rc = SigningKeyOfYou(&key, a.set, a.index, false)) return rc;
  if (!(a.flags & CRL_ADD_SKIP_SIGNATURE)) {
    if (int rc = VerifyCertWithMemberKey(cert, key, errorCtx, a.surrender)) return rc;
  }
  CERT_INFO *info = nullptr;
  if (int rc = GetCertInfo(&info, cert, errorCtx)) return rc;
  // An expired certificate needs no entry, so the call succeeds with *add at 0.
  if (info->notAfter < T_time(nullptr)) return 0;
  CRL_FIELDS fields{};
  if (int rc = GetCRLFields(&fields, crl, errorCtx)) return rc;
  CRL_ENTRY wanted{};
  // The lookup key carries the serial and nothing else.
  wanted.serialNumber = info->serialNumber;
  unsigned char *listedKey = nullptr;
  CRL_ENTRY *listed = nullptr;
  int rc = FindCRLEntry(&listedKey, &listed, fields.entries, &wanted);
  if (rc == TK_NOT_FOUND) {
    *add = 1;
    return 0;
  }
  if (rc) return rc;
  // The earlier revocation time wins. Listed at 100 and asked for 200, the old entry stays and
  // nothing is added; listed at 200 and asked for 100, it is deleted to make room. Equal times
  // also replace it.
  if (listed->revocationTime < entry->revocationTime) return 0;
  if ((rc = DeleteCRLEntry(fields.entries, listedKey))) return rc;
  *add = 1;
  return 0;
}

int AddEntry(unsigned int *entryIndex, const EntryToAdd &a) {
  CRLObject crl = a.crl;
  CertObject cert = a.cert;
  CRL_ENTRY *entry = a.entry;
  ERROR_CTX *errorCtx = a.errorCtx;
  if (entryIndex) *entryIndex = 0;
  int add = 0;
  // Must come before the add: it checks the arguments and removes a listed entry that the new one
  // replaces.
  if (int rc = PrepareAdd(&add, a)) return rc;
  if (!add) return 0;
  CERT_INFO *info = nullptr;
  if (int rc = GetCertInfo(&info, cert, errorCtx)) return rc;
  CRL_FIELDS fields{};
  if (int rc = GetCRLFields(&fields, crl, errorCtx)) return rc;
  // Writes into the caller's entry, replacing a serial set there. The assignment is shallow, so
  // the entry then refers to the certificate's serial bytes.
  entry->serialNumber = info->serialNumber;
  if (int rc = AddCRLEntry(nullptr, entry, fields.entries)) return rc;
  if (int rc = SetCRLFields(crl, &fields, errorCtx)) return rc;
  if (entryIndex) *entryIndex = 1;
  return 0;
}

}  // namespace

// Not a mere query: when it finds an entry that is not earlier, it deletes it before reporting 1,
// so the caller should go on to add the new one.
int PrepareCRLForAdd(int *add, CRLObject crl, CertObject cert, CRL_ENTRY *entry,
                     YouSetObject set, unsigned int index, UINT4 flags, ERROR_CTX *errorCtx,
                     A_SURRENDER_CTX *surrender) {
  return PrepareAdd(add, {crl, cert, entry, set, index, flags, errorCtx, surrender});
}

int AddCRLEntryByCert(unsigned int *entryIndex, CRLObject crl, CertObject cert, CRL_ENTRY *entry,
                      YouSetObject set, unsigned int index, UINT4 flags, ERROR_CTX *errorCtx,
                      A_SURRENDER_CTX *surrender) {
  return AddEntry(entryIndex, {crl, cert, entry, set, index, flags, errorCtx, surrender});
}

int PruneAndUpdateCRL(CRLObject crl, CertObject cert, UINT4 flags, UINT4 nextUpdate,
                      YouSetObject set, DbaseContext *ctx, ERROR_CTX *errorCtx,
                      A_SURRENDER_CTX *surrender) {
  if (!crl || !ctx) return TK_NULL_ARGUMENT;
  unsigned int before = 0;
  if (int rc = GetYouMemberCount(&before, set)) return rc;
  // Its destructor runs on each return from here on, also on errors. If the set held 2 members on
  // entry, those from index 2 upward are destroyed.
  struct Restore {
    YouSetObject set;
    unsigned int from;
    ~Restore() { DestroyYouSetMembers(set, from); }
  } restore{set, before};
  const UINT4 now = T_time(nullptr);
  // Tested before pruning, so a refused time leaves the CRL untouched. A nextUpdate equal to now
  // is accepted.
  if (nextUpdate < now) return TK_NEXT_UPDATE_PAST;
  CRL_FIELDS fields{};
  if (int rc = GetCRLFields(&fields, crl, errorCtx)) return rc;
  unsigned int index = 0;
  if (int rc = AddYouBySubject(&index, set, fields.issuer, ctx, errorCtx, surrender)) return rc;
  if (int rc = PruneCRL(crl, set, index, ctx, errorCtx, surrender)) return rc;
  if (cert) {
    CRL_ENTRY entry{};
    // The same now also becomes thisUpdate, so the new entry is not dated later than the CRL that
    // lists it.
    entry.revocationTime = now;
    if (int rc = AddEntry(nullptr, {crl, cert, &entry, set, index, flags, errorCtx, surrender}))
      return rc;
  }
  // Read again because pruning and adding have stored fields of their own since the first read;
  // writing back the older copy could undo their work.
  if (int rc = GetCRLFields(&fields, crl, errorCtx)) return rc;
  fields.thisUpdate = now;
  fields.nextUpdate = nextUpdate;
  return SetCRLFields(crl, &fields, errorCtx);
}
