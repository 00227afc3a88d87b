// CRL records of the in-memory store: inserts (keyed by issuer, thisUpdate
// and issuing distribution point) and the selects by time, distribution
// point, CRL number and issuer-serial identity.
#include <algorithm>

#include "common/tmem.h"
#include "toolkit/algorithms/cryptoops.h"
#include "toolkit/store/dbaseim.h"
#include "toolkit/store/dbdistpt.h"

namespace {

// Keeps CRLs in a singly linked chain that starts at the root. The two inserts fill a CRLInsert,
// look for the record it supersedes, and pass both to InsertRecord, which applies the provenance
// rule before Link allocates, fills and prepends the new record. The selects hash the issuer, walk
// the chain from its head and either append to the caller's list or hand out views into the
// record. Since new records go to the head, chain position tells insertion order, and the tie
// rules rest on it.
DbaseIMRoot *Root(void *handle) { return static_cast<DbaseIMRoot *>(handle); }

// Everything a new CRL record is made of.
struct CRLInsert {
  unsigned char issuerDigest[DB_DIGEST_LEN] = {};
  UINT4 thisUpdate = 0;
  UINT4 nextUpdate = 0;
  UINT4 crlNumber = 0;
  unsigned char idDigest[DB_DIGEST_LEN] = {};
  // 1 only from InsertV2CRL. An ordinary insert leaves crlNumber at 0, so the number may be
  // compared only on records with this set.
  UINT4 v2 = 0;
  UINT4 idPresent = 0;
  DbaseDistPoint dp{};
  UINT4 flags = 0;
  // Borrowed bytes: nothing here owns them, and Link copies them into the record.
  ITEM der{};
};

// Compares the flags and the length before the bytes, so T_memcmp stays within both buffers. A
// record with hasDP 0 matches nothing here, which keeps InsertV2CRL's records out of a keyed
// search.
bool SameDistPoint(const DbaseIMCRLRecord *r, const DbaseDistPoint &dp) {
  return r->hasDP && r->delta == dp.delta && r->dpPresent == dp.present && r->dpKind == dp.kind && r->dpForm == dp.form &&
         r->dpLen == dp.bytes.len &&
         T_memcmp(CRLRecordDP(const_cast<DbaseIMCRLRecord *>(r)), dp.bytes.data, dp.bytes.len) ==
             0;
}

// The record a new CRL replaces, and the record before it. With a
// distribution point: the same point's newest CRL not after the new one;
// else the same issuer's CRL of exactly that thisUpdate, unless the new one
// is a delta or narrowed and the old one's scope is another (a delta never
// takes its complete CRL's place, nor a partition a full CRL's).
DbaseIMCRLRecord *FindReplaced(DbaseIMCRLRecord *head, const CRLInsert &in,
                               DbaseIMCRLRecord **prevOut) {
  DbaseIMCRLRecord *best = nullptr, *prev = nullptr;
  *prevOut = nullptr;
  // A point that is present but has no bytes cannot tell partitions apart, so such a CRL goes by
  // exact thisUpdate like one without a point.
  const bool keyed = in.dp.present && in.dp.bytes.len;
  // The step prev = r also runs on continue, so prev is the direct predecessor of r even when that
  // record was skipped; DbUnlink depends on it.
  for (DbaseIMCRLRecord *r = head; r; prev = r, r = r->next) {
    if (!DbSameDigest(r->issuerDigest, in.issuerDigest)) continue;
    if (keyed) {
      // With the point's CRLs of times 20 and 10 stored, a new one of 15 picks 10, while a new one
      // of 5 picks nothing and is linked beside both.
      if (!SameDistPoint(r, in.dp) || r->thisUpdate > in.thisUpdate) continue;
      if (best && r->thisUpdate <= best->thisUpdate) continue;
    } else if (r->thisUpdate != in.thisUpdate ||
               (!r->v2 && (in.dp.delta || in.dp.partial) &&
                !DbSameDigest(r->scope, in.dp.scope))) {
      continue;
    }
    best = r;
    *prevOut = prev;
    // Without a key the first hit decides; a keyed search must see the whole chain because it is
    // not sorted by time.
    if (!keyed) break;
  }
  return best;
}

// Builds the record, then puts it in place of `old` (may be null).
int Link(DbaseIMRoot *root, const CRLInsert &in, DbaseIMCRLRecord *old, DbaseIMCRLRecord *prev) {
  const unsigned int size =
      static_cast<unsigned int>(sizeof(DbaseIMCRLRecord)) + in.der.len + in.dp.bytes.len;
  auto *r = reinterpret_cast<DbaseIMCRLRecord *>(T_malloc(size));
  if (!r) return TK_STORE_CALLBACK;
  *r = DbaseIMCRLRecord{};
  T_memcpy(r->issuerDigest, in.issuerDigest, DB_DIGEST_LEN);
  r->thisUpdate = in.thisUpdate;
  r->nextUpdate = in.nextUpdate;
  r->crlNumber = in.crlNumber;
  T_memcpy(r->idDigest, in.idDigest, DB_DIGEST_LEN);
  r->v2 = in.v2;
  r->idPresent = in.idPresent;
  r->derLen = in.der.len;
  r->dpLen = in.dp.bytes.len;
  r->hasDP = in.dp.has;
  r->dpPresent = in.dp.present;
  r->dpKind = in.dp.kind;
  r->dpForm = in.dp.form;
  r->delta = in.dp.delta;
  r->partial = in.dp.partial;
  T_memcpy(r->scope, in.dp.scope, DB_DIGEST_LEN);
  r->flags = in.flags;
  r->id = DbNewRecordId();
  // Lets the chain layer know a CRL it has decoded and verified before
  // without reading the whole DER again.
  unsigned int digestLen = 0;
  // Last step that can fail. The old record is still in the chain here, so freeing only the new
  // block leaves the store as it was.
  if (T_DigestData(AI_SHA256, r->derDigest, &digestLen, DB_DER_DIGEST_LEN, in.der.data,
                   in.der.len, nullptr, nullptr) ||
      digestLen != DB_DER_DIGEST_LEN) {
    T_free(reinterpret_cast<POINTER>(r));
    return TK_STORE_CALLBACK;
  }
  T_memcpy(CRLRecordDER(r), in.der.data, in.der.len);
  T_memcpy(CRLRecordDP(r), in.dp.bytes.data, in.dp.bytes.len);
  // Out of the chain first, then freed. old is null when nothing was superseded or when
  // InsertRecord keeps it beside the new record.
  if (old) {
    DbUnlink(&root->crls, prev, old);
    T_free(reinterpret_cast<POINTER>(old));
  }
  r->next = root->crls;
  root->crls = r;
  return 0;
}

// Inserts under the provenance rule: a trusted CRL is never replaced by
// other DER of the same thisUpdate; a newer untrusted CRL of its
// distribution point is stored beside it.
int InsertRecord(DbaseIMRoot *root, const CRLInsert &in, DbaseIMCRLRecord *old,
                 DbaseIMCRLRecord *prev) {
  if (old) {
    int rule = DbReplaceRule(old->flags, CRLRecordDER(old), old->derLen, in.flags, in.der);
    if (rule == 1) return 0;
    if (rule) {
      // Say a trusted CRL of time 10 is stored for a point. An untrusted, different one of time 10
      // is refused, but one of time 12 clears old and prev, so Link adds it and removes nothing.
      if (old->thisUpdate == in.thisUpdate) return rule;
      old = prev = nullptr;
    }
  }
  return Link(root, in, old, prev);
}

// The record in force at the time among those `wanted` accepts: the
// greatest thisUpdate not after it; on a tie the record further from the
// head (inserted earlier).
template <typename Wanted>
DbaseIMCRLRecord *InForce(DbaseIMCRLRecord *head, UINT4 time, Wanted wanted) {
  DbaseIMCRLRecord *best = nullptr;
  for (DbaseIMCRLRecord *r = head; r; r = r->next) {
    if (!wanted(r) || r->thisUpdate > time) continue;
    if (!best || r->thisUpdate >= best->thisUpdate) best = r;
  }
  return best;
}

// A null record adds nothing and yields 0, so the selects built on this report a miss as success
// with the list unchanged, while PeekCRLByIssuerTimeIM returns TK_NOT_FOUND.
int Append(ListObject result, DbaseIMCRLRecord *r) {
  return r ? AddListDataAndFlags(result, CRLRecordDER(r), r->derLen, r->flags) : 0;
}

// The issuer's CRL in force; a delta does not stand in for its complete CRL.
DbaseIMCRLRecord *ByIssuerTime(DbaseIMRoot *root, const unsigned char *digest, UINT4 time) {
  return InForce(root->crls, time, [&](const DbaseIMCRLRecord *r) {
    return DbSameDigest(r->issuerDigest, digest) && !r->delta;
  });
}

// Appends the first record from the head of the issuer that `wanted` takes.
template <typename Wanted>
int AppendFirstOfIssuer(ListObject result, const unsigned char *issuer, unsigned int issuerLen,
                        void *handle, Wanted wanted) {
  DbaseIMRoot *root = Root(handle);
  if (!root) return TK_STORE_CALLBACK;
  unsigned char digest[DB_DIGEST_LEN];
  if (DbDigest(digest, issuer, issuerLen, nullptr, 0)) return TK_STORE_CALLBACK;
  // Position decides here, not time: of several accepted records the one inserted last is
  // appended.
  for (DbaseIMCRLRecord *r = root->crls; r; r = r->next)
    if (DbSameDigest(r->issuerDigest, digest) && wanted(r)) return Append(result, r);
  return 0;
}

}  // namespace

int InsertCRL_IM(const unsigned char *issuer, unsigned int issuerLen, UINT4 thisUpdate,
                 ListObject list, void *handle) {
  DbaseIMRoot *root = Root(handle);
  if (!root) return TK_STORE_CALLBACK;
  CRLInsert in;
  if (int rc = DbInsertEntry(&in.der, &in.flags, list)) return rc;
  if (in.flags & DBASE_DO_NOT_STORE) return 0;
  if (DbDigest(in.issuerDigest, issuer, issuerLen, nullptr, 0)) return TK_STORE_CALLBACK;
  in.thisUpdate = thisUpdate;
  // Decodes the CRL, so DER that cannot be read or a point that cannot be keyed is refused before
  // the chain is touched. On failure it has released in.dp itself, which is why this return needs
  // no FreeDistPoint.
  if (int rc = ReadCRLDistPoint(&in.dp, &in.nextUpdate, in.der)) return rc;
  DbaseIMCRLRecord *prev = nullptr;
  DbaseIMCRLRecord *old = FindReplaced(root->crls, in, &prev);
  int rc = InsertRecord(root, in, old, prev);
  // A stored record has its own copy of the point bytes, so these go whatever InsertRecord
  // returned.
  FreeDistPoint(&in.dp);
  return rc;
}

// Stores a CRL under a number supplied by the caller and, with idFlag, a name and serial. The DER
// is not decoded here, so nextUpdate stays 0 and no distribution point is recorded. in.flags stays
// 0 too, so DbReplaceRule treats this insert as untrusted.
int InsertV2CRL(const ITEM *issuer, UINT4 thisUpdate, const ITEM *der, UINT4 crlNumber,
                const ITEM *name, const ITEM *serial, int idFlag, void *handle) {
  DbaseIMRoot *root = Root(handle);
  if (!issuer || !der || !der->data || !der->len || (idFlag && (!name || !serial)))
    return TK_NULL_ARGUMENT;
  if (!root) return TK_STORE_CALLBACK;
  CRLInsert in;
  in.der = *der;
  in.thisUpdate = thisUpdate;
  in.crlNumber = crlNumber;
  in.v2 = 1;
  in.idPresent = idFlag ? 1 : 0;
  if (DbDigest(in.issuerDigest, issuer->data, issuer->len, nullptr, 0)) return TK_STORE_CALLBACK;
  if (idFlag && DbDigest(in.idDigest, name->data, name->len, serial->data, serial->len))
    return TK_STORE_CALLBACK;
  DbaseIMCRLRecord *old = nullptr, *prev = nullptr;
  // With idFlag a record is superseded when name, serial and thisUpdate all agree; without it,
  // when issuer and CRL number agree, whatever its thisUpdate. The walk ends at the first hit, and
  // prev takes the record before it.
  for (DbaseIMCRLRecord *r = root->crls, *p = nullptr; r && !old; p = r, r = r->next) {
    const bool same =
        idFlag ? r->idPresent && DbSameDigest(r->idDigest, in.idDigest) && r->thisUpdate == thisUpdate
               : r->v2 && r->crlNumber == crlNumber && DbSameDigest(r->issuerDigest, in.issuerDigest);
    if (same) {
      old = r;
      prev = p;
    }
  }
  return InsertRecord(root, in, old, prev);
}

int SelectCRLByIssuerTimeIM(ListObject result, const unsigned char *issuer,
                            unsigned int issuerLen, UINT4 time, void *handle) {
  DbaseIMRoot *root = Root(handle);
  if (!root) return TK_STORE_CALLBACK;
  unsigned char digest[DB_DIGEST_LEN];
  if (DbDigest(digest, issuer, issuerLen, nullptr, 0)) return TK_STORE_CALLBACK;
  return Append(result, ByIssuerTime(root, digest, time));
}

// Lends the record's bytes instead of copying them: view->der points into the store and dangles
// once the record is replaced or the store is finalized. derDigest is copied, and the view is left
// unwritten on failure.
int PeekCRLByIssuerTimeIM(DbaseCRLView *view, const unsigned char *issuer, unsigned int issuerLen,
                          UINT4 time, void *handle) {
  DbaseIMRoot *root = Root(handle);
  if (!view) return TK_NULL_ARGUMENT;
  if (!root) return TK_STORE_CALLBACK;
  unsigned char digest[DB_DIGEST_LEN];
  if (DbDigest(digest, issuer, issuerLen, nullptr, 0)) return TK_STORE_CALLBACK;
  DbaseIMCRLRecord *r = ByIssuerTime(root, digest, time);
  if (!r) return TK_NOT_FOUND;
  view->der = ITEM{CRLRecordDER(r), r->derLen};
  view->flags = r->flags;
  T_memcpy(view->derDigest, r->derDigest, DB_DER_DIGEST_LEN);
  return 0;
}

int SelectCRLNextUpdateByIssuerTimeIM(UINT4 *nextUpdate, const unsigned char *issuer,
                                      unsigned int issuerLen, UINT4 time, void *handle) {
  DbaseIMRoot *root = Root(handle);
  if (!nextUpdate) return TK_NULL_ARGUMENT;
  if (!root) return TK_STORE_CALLBACK;
  unsigned char digest[DB_DIGEST_LEN];
  if (DbDigest(digest, issuer, issuerLen, nullptr, 0)) return TK_STORE_CALLBACK;
  DbaseIMCRLRecord *r = ByIssuerTime(root, digest, time);
  if (!r) return TK_NOT_FOUND;
  *nextUpdate = r->nextUpdate;
  return 0;
}

int SelectCRLByIssuerExactTimeIM(ListObject result, const unsigned char *issuer,
                                 unsigned int issuerLen, UINT4 time, void *handle) {
  return AppendFirstOfIssuer(result, issuer, issuerLen, handle,
                             [&](const DbaseIMCRLRecord *r) { return r->thisUpdate == time; });
}

int SelectCRLByIssuerCRLNumberIM(ListObject result, const unsigned char *issuer,
                                 unsigned int issuerLen, UINT4 crlNumber, void *handle) {
  return AppendFirstOfIssuer(result, issuer, issuerLen, handle, [&](const DbaseIMCRLRecord *r) {
    return r->v2 && r->crlNumber == crlNumber;
  });
}

int SelectCRLByIssuerSerialTimeIM(ListObject result, const unsigned char *issuer,
                                  unsigned int issuerLen, UINT4 time,
                                  const unsigned char *serial, unsigned int serialLen,
                                  void *handle) {
  DbaseIMRoot *root = Root(handle);
  if (!root) return TK_STORE_CALLBACK;
  unsigned char digest[DB_DIGEST_LEN];
  // Same parts in the same order as InsertV2CRL hashes them, name then serial; another order would
  // give another digest and miss the record.
  if (DbDigest(digest, issuer, issuerLen, serial, serialLen)) return TK_STORE_CALLBACK;
  return Append(result, InForce(root->crls, time, [&](const DbaseIMCRLRecord *r) {
                  return r->idPresent && DbSameDigest(r->idDigest, digest);
                }));
}

int SelectCRLByIssuerTimeCDPIM(ListObject result, CDPMatch *match, const unsigned char *issuer,
                               unsigned int issuerLen, UINT4 time,
                               const CRL_DISTRIBUTION_POINTS *cdps, void *handle) {
  DbaseIMRoot *root = Root(handle);
  if (!root || !match) return TK_STORE_CALLBACK;
  unsigned char digest[DB_DIGEST_LEN];
  if (DbDigest(digest, issuer, issuerLen, nullptr, 0)) return TK_STORE_CALLBACK;
  DbaseIMCRLRecord *best = nullptr;
  for (DbaseIMCRLRecord *r = root->crls; r; r = r->next) {
    if (!DbSameDigest(r->issuerDigest, digest) || !r->hasDP || r->delta || r->thisUpdate > time)
      continue;
    // Equal times are still tried, so among matching records of one time the one inserted first
    // wins, as in InForce. Older ones are dropped before the costlier name comparison.
    if (best && r->thisUpdate < best->thisUpdate) continue;
    CDPMatch found{};
    int rc = MatchCRLRecordDistPoint(&found, *r, CRLRecordDP(r), cdps);
    if (rc == TK_NOT_FOUND) continue;
    if (rc) return rc;
    // best and match change together, so match describes the CRL that is appended; if none
    // matches, it keeps what the caller had in it.
    best = r;
    *match = found;
  }
  return Append(result, best);
}

int PeekDeltaCRLsByIssuerTimeIM(std::vector<DbaseCRLView> *views, const unsigned char *issuer,
                                unsigned int issuerLen, UINT4 time, void *handle) {
  DbaseIMRoot *root = Root(handle);
  if (!views) return TK_NULL_ARGUMENT;
  views->clear();
  if (!root) return TK_STORE_CALLBACK;
  unsigned char digest[DB_DIGEST_LEN];
  if (DbDigest(digest, issuer, issuerLen, nullptr, 0)) return TK_STORE_CALLBACK;
  std::vector<const DbaseIMCRLRecord *> found;
  for (const DbaseIMCRLRecord *r = root->crls; r; r = r->next)
    if (r->delta && r->thisUpdate <= time && DbSameDigest(r->issuerDigest, digest)) found.push_back(r);
  // Newest first; among equals the one stored first.
  std::stable_sort(found.rbegin(), found.rend(),
                   [](const DbaseIMCRLRecord *a, const DbaseIMCRLRecord *b) {
                     // Ascending order over reverse iterators leaves the vector descending, and
                     // stability keeps equal times in chain order: A5, B7, C5 from the head become
                     // B7, A5, C5.
                     return a->thisUpdate < b->thisUpdate;
                   });
  for (const DbaseIMCRLRecord *r : found) {
    DbaseCRLView view{};
    view.der = ITEM{CRLRecordDER(const_cast<DbaseIMCRLRecord *>(r)), r->derLen};
    view.flags = r->flags;
    T_memcpy(view.derDigest, r->derDigest, DB_DER_DIGEST_LEN);
    views->push_back(view);
  }
  return 0;
}

int GetAllCRLs(CRLListObject list, void *handle) {
  DbaseIMRoot *root = Root(handle);
  if (!root) return TK_STORE_CALLBACK;
  for (DbaseIMCRLRecord *r = root->crls; r; r = r->next) {
    const ITEM der{CRLRecordDER(r), r->derLen};
    if (int rc = AddCRLListCRL_BER(nullptr, list, &der, 0, nullptr)) return rc;
  }
  return 0;
}

void DbaseForEachCRLTime(void *handle, void (*note)(UINT4 moment, void *arg), void *arg) {
  DbaseIMRoot *root = Root(handle);
  if (!root) return;
  // r->next is read after both calls, so note must not insert CRLs: a replacement could free r
  // under the loop.
  for (const DbaseIMCRLRecord *r = root->crls; r; r = r->next) {
    note(r->thisUpdate, arg);
    note(r->nextUpdate, arg);
  }
}
