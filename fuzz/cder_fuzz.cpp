// The DER element tree on hostile input: parse with each flag combination,
// then edit and re-emit what parsed. Checks that a parse keeps the input's
// bytes and that a re-emitted tree reads back to the same shape.
// seeds: asn1parse x509
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "toolkit/objects/cder.h"

namespace {

unsigned CountNodes(const CDER &n) {
  unsigned total = 1;
  for (unsigned i = 0; i < n.GetDERCount(); ++i) {
    CDER *c = nullptr;
    if (n.GetDER(&c, i) == 0) total += CountNodes(*c);
  }
  return total;
}

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 1 << 20) return 0;
  ITEM item = {const_cast<uint8_t *>(data), static_cast<unsigned>(size)};
  for (int flags = 0; flags < 4; ++flags) {
    int descend = flags & 1, tolerant = (flags >> 1) & 1;
    CDER root;
    if (root.SetDEREncodingSimple(&item, descend, tolerant)) {
      Check(root.GetDERCount() == 0);
      continue;
    }
    ITEM enc;
    root.GetDEREncoding(&enc);
    Check(enc.len == size && std::memcmp(enc.data, data, size) == 0);
    int der = 0;
    root.IsDER(&der);
    unsigned nodes = CountNodes(root);
    // Re-emit: the result must read back to the same tree.
    Check(root.RecalcLen() == 0);
    root.GetDEREncoding(&enc);
    CDER again;
    Check(again.SetDEREncodingSimple(&enc, descend, tolerant) == 0);
    Check(CountNodes(again) == nodes);
    // Edit: copy the first child to the end, then delete it from the front.
    if (!root.IsLeaf() && root.GetDERCount() > 0) {
      CDER *first = nullptr;
      Check(root.GetDER(&first, 0) == 0);
      unsigned count = root.GetDERCount();
      if (root.AppendDER(first) == 0) {
        Check(root.GetDERCount() == count + 1);
        Check(root.DeleteDER(0) == 0);
        root.GetDEREncoding(&enc);
        CDER edited;
        Check(edited.SetDEREncodingSimple(&enc, descend, tolerant) == 0);
        Check(edited.GetDERCount() == count);
      }
    }
  }
  return 0;
}
