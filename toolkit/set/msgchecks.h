// Field rules the SET message validators share.
#pragma once

#include "toolkit/set/setelems.h"

// rrpid 20 octets (355), lid-EE 1..20 (356), chall-EE 20 (357).
inline int CheckMessageIds(const ITEM &rrpid, const ITEM &lidEE, const ITEM &challEE) {
  if (!ItemLenIn(rrpid, 20, 20)) return TK_BAD_RRPID;
  if (!ItemLenIn(lidEE, 1, 20)) return TK_BAD_LID_EE;
  if (!ItemLenIn(challEE, 20, 20)) return TK_BAD_CHALL;
  return 0;
}
// lid-CA, when present, 1..20 octets (356).
inline int CheckLidCA(const ITEM &lidCA) {
  return lidCA.data && !ItemLenIn(lidCA, 1, 20) ? TK_BAD_LID_EE : 0;
}
// chall-CA, when present, 20 octets (357).
inline int CheckChallCA(const ITEM &challCA) {
  return challCA.data && !ItemLenIn(challCA, 20, 20) ? TK_BAD_CHALL : 0;
}
inline int CheckRequestType(UINT2 type) {
  return type >= 1 && type <= 18 ? 0 : TK_BAD_REQUEST_TYPE;
}
// Present and at most 40 characters (358).
inline int CheckBrandID(const SET_STRING &brandID) {
  return brandID.data && SETStringChars(&brandID) <= 40 ? 0 : TK_BAD_BRAND_ID;
}
inline int CheckLanguage(const ITEM &language) {
  return ItemLenIn(language, 1, 35) ? 0 : TK_BAD_LANGUAGE;
}
