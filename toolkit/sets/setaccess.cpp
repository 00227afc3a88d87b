// Set-level accessors: chain-info settings, member counts and bodies, and
// the trusted roots of me and you sets.
#include "toolkit/sets/meyouaccess.h"
#include "toolkit/sets/meyoukind.h"

namespace {

// The pointer handed out lies inside the set's body: it is borrowed, must not be freed and is good
// only while the set exists. When the set is of the wrong kind, *ci is left as it was.
template <typename K>
int ChainInfoOf(CHAIN_INFO **ci, MemoryObject set) {
  typename K::SetBody *b = SetBodyOf<K>(set);
  if (!b) return K::kNotSet;
  *ci = &b->chainInfo;
  return 0;
}

// Checks the out pointer itself, since ChainInfoOf writes through it unconditionally. A null ci is
// therefore reported even when the set is bad as well.
template <typename K>
int ChainInfoGet(CHAIN_INFO **ci, MemoryObject set) {
  if (!ci) return TK_NULL_ARGUMENT;
  return ChainInfoOf<K>(ci, set);
}

// The set is checked before the out pointer, so a call with both wrong gets the kind's not-a-set
// code, not TK_NULL_ARGUMENT. MaxCount and RootCount keep the same order.
template <typename K>
int MemberCount(unsigned int *count, MemoryObject set) {
  typename K::SetBody *b = SetBodyOf<K>(set);
  if (!b) return K::kNotSet;
  if (!count) return TK_NULL_ARGUMENT;
  *count = b->list.count;
  return 0;
}

// Here the out pointer comes first, because MemberOf stores into it without a check. The body
// handed back still belongs to the member and goes away when that member is deleted.
template <typename K>
int MemberBody(typename K::MemberBody **body, MemoryObject set, unsigned int index) {
  if (!body) return TK_NULL_ARGUMENT;
  return MemberOf<K>(body, set, index);
}

template <typename K>
int MaxCount(unsigned int *count, MemoryObject set) {
  CHAIN_INFO *ci = nullptr;
  if (int rc = ChainInfoOf<K>(&ci, set)) return rc;
  if (!count) return TK_NULL_ARGUMENT;
  *count = ci->maxChainCertCount;
  return 0;
}

template <typename K>
int SetMaxCount(MemoryObject set, unsigned int count) {
  CHAIN_INFO *ci = nullptr;
  if (int rc = ChainInfoOf<K>(&ci, set)) return rc;
  // Zero is raised to 1, so a limit set here is at least one certificate: 0 is stored as 1, while
  // 5 stays 5.
  ci->maxChainCertCount = count ? count : 1;
  return 0;
}

// A set whose root list was never created counts as having 0 roots, not as an error.
template <typename K>
int RootCount(unsigned int *count, MemoryObject set) {
  CHAIN_INFO *ci = nullptr;
  if (int rc = ChainInfoOf<K>(&ci, set)) return rc;
  if (!count) return TK_NULL_ARGUMENT;
  *count = T_GetRootTreeCount(ci);
  return 0;
}

// A null serial with length 0 files the root under its name alone; otherwise the serial becomes
// part of the lookup key. The same name may so be held once without a serial and again under
// different serials.
template <typename K>
int AddRoot(ROOT_HANDLE *key, MemoryObject set, const unsigned char *name, unsigned int nameLen,
            const unsigned char *publicKey, unsigned int publicKeyLen,
            const unsigned char *serial, unsigned int serialLen) {
  CHAIN_INFO *ci = nullptr;
  if (int rc = ChainInfoOf<K>(&ci, set)) return rc;
  return T_ChainInfoAddRoot(key, ci, name, nameLen, publicKey, publicKeyLen, serial, serialLen);
}

template <typename K>
int AddRootSerial(ROOT_HANDLE *key, MemoryObject set, const ITEM *name, const ITEM *publicKey,
                  const ITEM *serial) {
  // Both items are dereferenced below, so they must be present. Null data inside them is caught
  // later by T_ChainInfoAddRoot, and a missing serial item becomes the name-only case.
  if (!name || !publicKey) return TK_NULL_ARGUMENT;
  return AddRoot<K>(key, set, name->data, name->len, publicKey->data, publicKey->len,
                    serial ? serial->data : nullptr, serial ? serial->len : 0);
}

// The entry is filled by plain struct copy, so its name, serial and key pointers still refer to
// memory of the set. Callers must not free them or keep them past the root's life.
template <typename K>
int GetRoot(RootEntry *entry, ROOT_HANDLE key, MemoryObject set) {
  CHAIN_INFO *ci = nullptr;
  if (int rc = ChainInfoOf<K>(&ci, set)) return rc;
  return T_ChainInfoGetRoot(entry, key, ci);
}

// Begins an enumeration; the handle it writes is what RootNext needs to go on. A set without roots
// gives TK_NOT_FOUND, the same code that ends the enumeration.
template <typename K>
int RootFirst(RootEntry *entry, ROOT_HANDLE *key, MemoryObject set) {
  CHAIN_INFO *ci = nullptr;
  if (int rc = ChainInfoOf<K>(&ci, set)) return rc;
  return T_ChainInfoGetFirstRoot(entry, key, ci);
}

// The handle is both input and output: it names the root last seen and is moved to the following
// one. At the end it is left unchanged and TK_NOT_FOUND is returned.
template <typename K>
int RootNext(RootEntry *entry, ROOT_HANDLE *key, MemoryObject set) {
  CHAIN_INFO *ci = nullptr;
  if (int rc = ChainInfoOf<K>(&ci, set)) return rc;
  return T_ChainInfoGetNextRoot(entry, key, ci);
}

// The public key handed back points into the stored entry, so it is valid only while that root
// stays in the set. A lookup without a serial matches a root added without one, since the serial
// is hashed into the key.
template <typename K>
int FindRoot(ROOT_HANDLE *key, ITEM *publicKey, const ITEM *name, const ITEM *serial,
             MemoryObject set) {
  CHAIN_INFO *ci = nullptr;
  if (int rc = ChainInfoOf<K>(&ci, set)) return rc;
  if (!publicKey) return TK_NULL_ARGUMENT;
  RootEntry *entry = nullptr;
  // A null rootList is passed on as it is: the search answers TK_NOT_FOUND for it before it looks
  // at the name.
  if (int rc = T_FindRootEntryByNameSerialNumber(key, &entry, name, serial, ci->rootList))
    return rc;
  *publicKey = ITEM{entry->publicKey, entry->publicKeyLen};
  return 0;
}

template <typename K>
int SkipSelfSigned(MemoryObject set, ROOT_HANDLE key, UINT4 flag) {
  CHAIN_INFO *ci = nullptr;
  if (int rc = ChainInfoOf<K>(&ci, set)) return rc;
  return T_ChainInfoSetSkipSelfSignedRoot(ci, key, flag);
}

template <typename K>
int SkipSerial(MemoryObject set, ROOT_HANDLE key, UINT4 flag) {
  CHAIN_INFO *ci = nullptr;
  if (int rc = ChainInfoOf<K>(&ci, set)) return rc;
  return T_ChainInfoSetSkipSerialNumber(ci, key, flag);
}

// Dst and Src may be different kinds, because the roots live in the CHAIN_INFO that both bodies
// contain. Both sets are resolved before the copy starts, so a bad source cannot cost the
// destination its roots.
template <typename Dst, typename Src>
int CopyRoots(MemoryObject dst, MemoryObject src) {
  CHAIN_INFO *to = nullptr, *from = nullptr;
  if (int rc = ChainInfoOf<Dst>(&to, dst)) return rc;
  if (int rc = ChainInfoOf<Src>(&from, src)) return rc;
  return T_ChainInfoCopyRoot(to, from);
}

YOU_SET_BODY *YouSet(YouSetObject set) { return SetBodyOf<YouKind>(set); }

}  // namespace

int GetMeSetChainInfo(CHAIN_INFO **ci, MeSetObject set) { return ChainInfoGet<MeKind>(ci, set); }
int GetYouSetChainInfo(CHAIN_INFO **ci, YouSetObject set) {
  return ChainInfoGet<YouKind>(ci, set);
}
int GetMeMemberCount(unsigned int *count, MeSetObject set) {
  return MemberCount<MeKind>(count, set);
}
int GetYouMemberCount(unsigned int *count, YouSetObject set) {
  return MemberCount<YouKind>(count, set);
}
int GetMeSetMeStruct(ME_OBJECT_BODY **body, MeSetObject set, unsigned int index) {
  return MemberBody<MeKind>(body, set, index);
}
int GetYouSetYouStruct(YOU_OBJECT_BODY **body, YouSetObject set, unsigned int index) {
  return MemberBody<YouKind>(body, set, index);
}
int GetMeMaxChainCertCount(unsigned int *count, MeSetObject set) {
  return MaxCount<MeKind>(count, set);
}
int GetYouMaxChainCertCount(unsigned int *count, YouSetObject set) {
  return MaxCount<YouKind>(count, set);
}
int SetMeMaxChainCertCount(MeSetObject set, unsigned int count) {
  return SetMaxCount<MeKind>(set, count);
}
int SetYouMaxChainCertCount(YouSetObject set, unsigned int count) {
  return SetMaxCount<YouKind>(set, count);
}

// This flag sits in the set's chain info, which is handed to chain building when a you member is
// added by certificate or subject. Copying roots between sets does not carry it over.
int GetYouSkipReceiveCertsCRLs(UINT4 *flag, YouSetObject set) {
  YOU_SET_BODY *b = YouSet(set);
  if (!b) return TK_NOT_YOU_SET;
  if (!flag) return TK_NULL_ARGUMENT;
  *flag = b->chainInfo.skipReceiveCertsAndCRLs;
  return 0;
}
int SetYouSkipReceiveCertsCRLs(YouSetObject set, UINT4 flag) {
  YOU_SET_BODY *b = YouSet(set);
  if (!b) return TK_NOT_YOU_SET;
  b->chainInfo.skipReceiveCertsAndCRLs = flag;
  return 0;
}
// Unlike the flag above, this one is a field of the you set body itself, so code that holds only
// the CHAIN_INFO cannot see it.
int GetYouReceiveTrustedCRLs(UINT4 *flag, YouSetObject set) {
  YOU_SET_BODY *b = YouSet(set);
  if (!b) return TK_NOT_YOU_SET;
  if (!flag) return TK_NULL_ARGUMENT;
  *flag = b->receiveTrustedCRLs;
  return 0;
}
// The value is stored as given, not reduced to 0 or 1, and the getter returns that same value.
int SetYouReceiveTrustedCRLs(YouSetObject set, UINT4 flag) {
  YOU_SET_BODY *b = YouSet(set);
  if (!b) return TK_NOT_YOU_SET;
  b->receiveTrustedCRLs = flag;
  return 0;
}

int GetMeRootCount(unsigned int *count, MeSetObject set) { return RootCount<MeKind>(count, set); }
int GetYouRootCount(unsigned int *count, YouSetObject set) {
  return RootCount<YouKind>(count, set);
}
// Adds the root without a serial, so FindMeRootByName can find it again. A root added with a
// serial needs the lookup that takes one.
int AddMeRoot(ROOT_HANDLE *key, MeSetObject set, const unsigned char *name, unsigned int nameLen,
              const unsigned char *publicKey, unsigned int publicKeyLen) {
  return AddRoot<MeKind>(key, set, name, nameLen, publicKey, publicKeyLen, nullptr, 0);
}
int AddYouRoot(ROOT_HANDLE *key, YouSetObject set, const unsigned char *name,
               unsigned int nameLen, const unsigned char *publicKey, unsigned int publicKeyLen) {
  return AddRoot<YouKind>(key, set, name, nameLen, publicKey, publicKeyLen, nullptr, 0);
}
int AddMeRootSerialNumber(ROOT_HANDLE *key, MeSetObject set, const ITEM *name,
                          const ITEM *publicKey, const ITEM *serial) {
  return AddRootSerial<MeKind>(key, set, name, publicKey, serial);
}
int AddYouRootSerialNumber(ROOT_HANDLE *key, YouSetObject set, const ITEM *name,
                           const ITEM *publicKey, const ITEM *serial) {
  return AddRootSerial<YouKind>(key, set, name, publicKey, serial);
}
int GetMeRoot(RootEntry *entry, ROOT_HANDLE key, MeSetObject set) {
  return GetRoot<MeKind>(entry, key, set);
}
int GetYouRoot(RootEntry *entry, ROOT_HANDLE key, YouSetObject set) {
  return GetRoot<YouKind>(entry, key, set);
}
int GetMeRootFirst(RootEntry *entry, ROOT_HANDLE *key, MeSetObject set) {
  return RootFirst<MeKind>(entry, key, set);
}
int GetMeRootNext(RootEntry *entry, ROOT_HANDLE *key, MeSetObject set) {
  return RootNext<MeKind>(entry, key, set);
}
int GetYouRootFirst(RootEntry *entry, ROOT_HANDLE *key, YouSetObject set) {
  return RootFirst<YouKind>(entry, key, set);
}
int GetYouRootNext(RootEntry *entry, ROOT_HANDLE *key, YouSetObject set) {
  return RootNext<YouKind>(entry, key, set);
}
// Lets a caller walk the roots by number without handles. The serial is not asked for, hence the
// two nulls, and the returned name and key are borrowed from the set.
int GetYouRootUsingIndex(unsigned char **name, unsigned int *nameLen, unsigned char **publicKey,
                         unsigned int *publicKeyLen, YouSetObject set, unsigned int index) {
  CHAIN_INFO *ci = nullptr;
  if (int rc = ChainInfoOf<YouKind>(&ci, set)) return rc;
  return T_ChainInfoGetRootUsingIndex(ci, name, nameLen, publicKey, publicKeyLen, nullptr,
                                      nullptr, index);
}
int FindMeRootByName(ROOT_HANDLE *key, ITEM *publicKey, const ITEM *name, MeSetObject set) {
  return FindRoot<MeKind>(key, publicKey, name, nullptr, set);
}
int FindYouRootByName(ROOT_HANDLE *key, ITEM *publicKey, const ITEM *name, YouSetObject set) {
  return FindRoot<YouKind>(key, publicKey, name, nullptr, set);
}
int FindMeRootByNameSerialNumber(ROOT_HANDLE *key, ITEM *publicKey, const ITEM *name,
                                 const ITEM *serial, MeSetObject set) {
  return FindRoot<MeKind>(key, publicKey, name, serial, set);
}
int FindYouRootByNameSerialNumber(ROOT_HANDLE *key, ITEM *publicKey, const ITEM *name,
                                  const ITEM *serial, YouSetObject set) {
  return FindRoot<YouKind>(key, publicKey, name, serial, set);
}
// The handle must name a root in this set's list; a null or unknown one gives TK_NOT_FOUND and
// changes nothing.
int SetMeSkipSelfSignedRoot(MeSetObject set, ROOT_HANDLE key, UINT4 flag) {
  return SkipSelfSigned<MeKind>(set, key, flag);
}
int SetYouSkipSelfSignedRoot(YouSetObject set, ROOT_HANDLE key, UINT4 flag) {
  return SkipSelfSigned<YouKind>(set, key, flag);
}
int SetMeSkipSerialNumber(MeSetObject set, ROOT_HANDLE key, UINT4 flag) {
  return SkipSerial<MeKind>(set, key, flag);
}
int SetYouSkipSerialNumber(YouSetObject set, ROOT_HANDLE key, UINT4 flag) {
  return SkipSerial<YouKind>(set, key, flag);
}
int CopyYouRootsToYouRoots(YouSetObject dst, YouSetObject src) {
  return CopyRoots<YouKind, YouKind>(dst, src);
}
// The template arguments follow the parameter order, destination kind first. Swapping them would
// test both sets against the wrong type function and refuse valid calls.
int CopyYouRootsToMeRoots(MeSetObject dst, YouSetObject src) {
  return CopyRoots<MeKind, YouKind>(dst, src);
}
int CopyMeRootsToYouRoots(YouSetObject dst, MeSetObject src) {
  return CopyRoots<YouKind, MeKind>(dst, src);
}
int CopyMeRootsToMeRoots(MeSetObject dst, MeSetObject src) {
  return CopyRoots<MeKind, MeKind>(dst, src);
}
