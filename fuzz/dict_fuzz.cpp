// Dictionary readers of outside bytes: the TStream constructor of
// TDictionary and ResurrectFromURI. The first byte picks the reader:
//   0: the rest is a dictionary stream;
//   1: the rest builds a dictionary whose stream is then damaged at places
//      the input names, and read back (reaches deep without a seed corpus);
//   2: the rest is a query text, split into form entries.
// A stream that loads must write back the bytes a second load writes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/tdict.h"

namespace {

void Load(unsigned char *bytes, size_t size) {
  TStream in(bytes, size);
  TDictionary d(in);
  if (d.LoadStatus() != 0) return;
  TStream once(16ul, 0ul);
  d.ToStream(once);
  TStream reread(once.GetBuffer(), once.GetCountWritten());
  TDictionary again(reread);
  if (again.LoadStatus() != 0 || again.Count() != d.Count()) std::abort();
  TStream twice(16ul, 0ul);
  again.ToStream(twice);
  if (twice.GetCountWritten() != once.GetCountWritten() ||
      std::memcmp(twice.GetBuffer(), once.GetBuffer(), once.GetCountWritten()) != 0) {
    std::abort();
  }
  std::unique_ptr<TRowIterator> rows(d.RowIteratorAlloc(nullptr));
  for (TDictionary *row = rows->First(); row; row = rows->Next()) delete row;
  delete[] d.FlattenForURIAlloc();
}

std::vector<std::string> Split(const uint8_t *data, size_t size, char separator) {
  std::vector<std::string> parts(1);
  for (size_t i = 0; i < size; ++i) {
    if (static_cast<char>(data[i]) == separator) {
      parts.emplace_back();
    } else {
      parts.back() += static_cast<char>(data[i]);
    }
  }
  return parts;
}

void Damaged(const uint8_t *data, size_t size) {
  if (size < 2) return;
  unsigned buckets = 1 + data[0] % 16;
  unsigned edits = data[1] % 8;
  if (size < 2 + 2 * edits) return;
  const uint8_t *edit = data + 2;
  std::vector<std::string> parts = Split(data + 2 + 2 * edits, size - 2 - 2 * edits, '\0');
  TDictionary d(buckets, 0.75f);
  d.SetStatusMsg(parts[0].c_str());
  for (size_t i = 1; i + 1 < parts.size(); i += 2) {
    const std::string &v = parts[i + 1];
    if (!v.empty() && v[0] == '[') {
      TArrayOfItems a(2, TItem::eText);
      for (const std::string &e : Split(reinterpret_cast<const uint8_t *>(v.data()) + 1,
                                        v.size() - 1, ',')) {
        a.Add(e.c_str());
      }
      d.Put(parts[i].c_str(), a);
    } else if (v.size() == 4) {
      d.Put(parts[i].c_str(),
            TItem(4, reinterpret_cast<const unsigned char *>(v.data()), TItem::eInteger));
    } else {
      d.Put(parts[i].c_str(), v.c_str());
    }
  }
  TStream out(16ul, 0ul);
  d.ToStream(out);
  std::vector<unsigned char> bytes(out.GetBuffer(), out.GetBuffer() + out.GetCountWritten());
  for (unsigned k = 0; k < edits && !bytes.empty(); ++k) {
    bytes[(edit[2 * k] * 131u) % bytes.size()] = edit[2 * k + 1];
  }
  Load(bytes.data(), bytes.size());
}

void FromQuery(const uint8_t *data, size_t size) {
  std::vector<std::string> pairs = Split(data, size, '&');
  std::vector<std::string> names, values;
  names.reserve(pairs.size());
  values.reserve(pairs.size());
  for (const std::string &p : pairs) {
    size_t eq = p.find('=');
    names.push_back(p.substr(0, eq));
    values.push_back(eq == std::string::npos ? "" : p.substr(eq + 1));
  }
  std::vector<ENTRY> entries(pairs.size());
  for (size_t i = 0; i < pairs.size(); ++i) {
    entries[i] = {names[i].data(), values[i].data(), nullptr};
  }
  TDictionary d(13, 0.75f);
  d.ResurrectFromURI(entries.data(), static_cast<int>(entries.size()));
  delete[] d.FlattenForURIAlloc();
  TStream out(16ul, 0ul);
  d.ToStream(out);
  TStream in(out.GetBuffer(), out.GetCountWritten());
  TDictionary back(in);
  if (back.LoadStatus() != 0 || back.Count() != d.Count()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  switch (data[0] % 3) {
    case 0: {
      // An exactly sized copy: the stream reads the caller's bytes in place.
      std::vector<unsigned char> bytes(data + 1, data + size);
      Load(bytes.data(), bytes.size());
      break;
    }
    case 1:
      Damaged(data + 1, size - 1);
      break;
    default:
      FromQuery(data + 1, size - 1);
      break;
  }
  return 0;
}
