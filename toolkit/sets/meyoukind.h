// The two kinds of set behind one set of accessor templates: which type
// functions, bodies and code a kind has. Internal to the trust layer.
#pragma once

#include "toolkit/sets/meyou.h"

struct MeKind {
  using SetBody = ME_SET_BODY;
  using MemberBody = ME_OBJECT_BODY;
  static constexpr FINALIZE_FUNC kSetType = FinalizeMeSetObject;
  static constexpr FINALIZE_FUNC kMemberType = FinalizeMeObject;
  static constexpr int kNotSet = TK_NOT_ME_SET;
  static YOU_OBJECT_BODY *Common(MemberBody *b) { return &b->you; }
  static UINT4 *CertsIncluded(MemberBody *b) { return &b->certsIncluded; }
  static UINT4 *IncludeCRLs(MemberBody *b) { return &b->includeCRLs; }
};

struct YouKind {
  using SetBody = YOU_SET_BODY;
  using MemberBody = YOU_OBJECT_BODY;
  static constexpr FINALIZE_FUNC kSetType = FinalizeYouSetObject;
  static constexpr FINALIZE_FUNC kMemberType = FinalizeYouObject;
  static constexpr int kNotSet = TK_NOT_YOU_SET;
  static YOU_OBJECT_BODY *Common(MemberBody *b) { return b; }
  static UINT4 *CertsIncluded(MemberBody *b) { return &b->certsIncluded; }
  static UINT4 *IncludeCRLs(MemberBody *b) { return &b->includeCRLs; }
};

template <typename K>
typename K::SetBody *SetBodyOf(MemoryObject set) {
  POINTER body = nullptr;
  if (GetMemoryValue(&body, set, K::kSetType)) return nullptr;
  return reinterpret_cast<typename K::SetBody *>(body);
}

// The member at an index: 285 past the end, the kind's code for anything
// else.
template <typename K>
int MemberOf(typename K::MemberBody **body, MemoryObject set, unsigned int index,
             MemoryObject *member = nullptr) {
  MemoryObject m = nullptr;
  int rc = GetObjectListEntry(&m, nullptr, set, index, K::kSetType);
  if (rc) return rc == TK_INDEX_RANGE ? rc : K::kNotSet;
  POINTER raw = nullptr;
  if (GetMemoryValue(&raw, m, K::kMemberType)) return K::kNotSet;
  *body = reinterpret_cast<typename K::MemberBody *>(raw);
  if (member) *member = m;
  return 0;
}

// The common body of a member.
template <typename K>
int CommonOf(YOU_OBJECT_BODY **common, MemoryObject set, unsigned int index,
             MemoryObject *member = nullptr) {
  typename K::MemberBody *b = nullptr;
  if (int rc = MemberOf<K>(&b, set, index, member)) return rc;
  *common = K::Common(b);
  return 0;
}
