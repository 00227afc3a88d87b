// A T_malloc block that may hold key results or secrets: wiped and freed
// on every path.
#pragma once

#include <string.h>

#include "common/tmem.h"

struct WipedBlock {
  ITEM item = {nullptr, 0};
  WipedBlock() = default;
  WipedBlock(const WipedBlock &) = delete;
  WipedBlock &operator=(const WipedBlock &) = delete;
  ~WipedBlock() { T_SafeFree(item.data, item.len); }
  bool Allocate(unsigned int len) {
    item.data = T_malloc(len);
    item.len = item.data ? len : 0;
    if (item.data) memset(item.data, 0, len);
    return item.data != nullptr;
  }
  ITEM Release() {
    ITEM out = item;
    item = {nullptr, 0};
    return out;
  }
};
