// Debug listings of a dictionary on standard output.
#include <cstdio>
#include <cstring>
#include <iostream>

#include "common/tdict.h"
#include "common/tutil.h"

namespace {

// Writes a value as its byte count and content; a null value shows as count 0 with no content.
void PrintValue(const TItem *value) {
  unsigned long count = value ? value->GetCount() : 0;
  std::printf("item: < %lu,", count);
  if (value) {
    const char *bytes = value->GetBuf();
    int type = value->GetType();
    if (type >= 2 && type <= 4) {
      // The first four bytes as a native unsigned number.
      unsigned int n = 0;
      // Copying at most four bytes into a zeroed number keeps short values within their buffer.
      // The two bytes 1 and 2 print as 513 on a little-endian machine.
      if (bytes) std::memcpy(&n, bytes, count < sizeof n ? count : sizeof n);
      std::printf("%u", n);
    } else if (bytes) {
      // Written by count, so NUL bytes inside the value do not cut it short.
      std::fwrite(bytes, 1, count, stdout);
    }
  }
  std::printf(" >");
}

}  // namespace

void TDictEntry::Print(int depth) const {
  TUtil::PrintTabs(depth);
  std::printf("m_hash: %u\n", m_hash);
  TUtil::PrintTabs(depth);
  std::printf("m_name: %s\n", m_name ? m_name : "");
  TUtil::PrintTabs(depth);
  PrintValue(m_value);
  std::printf("\n");
  TUtil::PrintTabs(depth);
  std::printf("m_next: ");
  if (m_next) {
    std::printf("\n");
    // The rest of the chain prints by recursion, one level deeper for each entry, so the
    // indentation shows the position in the bucket.
    m_next->Print(depth + 1);
  } else {
    std::printf("null\n");
  }
}

void TDictEntry::print(TDictEntry *entry) {
  std::printf("\n");
  if (entry) entry->Print(0);
  std::printf("\n");
}

std::ostream &operator<<(std::ostream &out, const TDictionary &d) {
  // Always standard output, whatever stream is given.
  std::fflush(stdout);
  std::printf("m_id: %d", d.m_id);
  std::printf("\nm_statusId: %u", d.m_statusId);
  std::printf("\nm_statusMsg: %s", d.GetStatusMsg());
  std::printf("\nm_cap: %lu", d.m_cap);
  std::printf("\nm_count: %lu", d.m_count);
  std::printf("\nm_threshold: %lu", d.m_threshold);
  std::printf("\nm_loadFactor: %g", static_cast<double>(d.m_loadFactor));
  std::printf("\nm_rowOffset: %s", d.GetRowOffset());
  std::printf("\nm_nextRecNumber: %s", d.GetNextRecNumber());
  std::printf("\nm_startRecNumber: %s", d.GetStartRecNumber());
  std::printf("\n----\n");
  // Only bucket heads are printed from here; each head's Print follows its own chain.
  for (unsigned long i = 0; i < d.m_cap; ++i) {
    if (!d.m_buckets[i]) continue;
    d.m_buckets[i]->Print(0);
    std::printf("\n");
  }
  std::fflush(stdout);
  // Nothing is written to out itself; it is returned so that the operator can be chained.
  return out;
}

void TDictionary::print(TDictionary *dictionary) {
  if (dictionary) std::cout << *dictionary;
  std::printf("\n");
}
