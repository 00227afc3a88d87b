// Names on hostile input: decode a Name, re-encode it, print it and parse the
// text back; and parse the input as printable text. A name that decodes must
// re-encode to DER that decodes to itself, and its text must parse back to
// that DER.
// seeds: x509 asn1parse
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "toolkit/names/name.h"
#include "toolkit/names/prtname.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

struct Owned {
  NameObject h = nullptr;
  Owned() { Check(CreateNameObject(&h) == 0); }
  ~Owned() { DestroyNameObject(&h); }
};

std::string Der(NameObject n) {
  unsigned char *d = nullptr;
  unsigned int len = 0;
  if (GetNameDER(&d, &len, n, nullptr)) return {};
  return std::string(reinterpret_cast<char *>(d), len);
}

// The AVA list encoded afresh.
std::string Reencoded(NameObject n) {
  MemoryObject list = nullptr;
  if (GetNameAVAList(&list, n, 0, nullptr)) return {};
  ITEM der{};
  Check(AVAListToDER(&der, list, n, nullptr) == 0);
  return std::string(reinterpret_cast<char *>(der.data), der.len);
}

// Prints a decoded name and parses the text back.
void PrintAndParse(NameObject n, const std::string &der) {
  const char *text = nullptr;
  int rc = GetNamePrintableInfo(&text, n, nullptr);
  // An OID the text form cannot carry, or a wide string that is not Unicode.
  if (rc == TK_BAD_NAME_SYNTAX || rc == TK_BAD_ARGUMENT) return;
  Check(rc == 0);
  Owned parsed;
  Check(SetNamePrintableInfo(parsed.h, text, nullptr) == 0);
  Check(Der(parsed.h) == der);
}

void FromDer(const uint8_t *data, size_t size) {
  Owned n;
  ITEM in{const_cast<unsigned char *>(data), static_cast<unsigned int>(size)};
  if (SetNameDER(n.h, &in, nullptr)) return;
  unsigned int count = 0;
  if (GetNameAVACount(&count, n.h, nullptr)) return;
  const std::string der = Reencoded(n.h);
  Owned again;
  ITEM d{reinterpret_cast<unsigned char *>(const_cast<char *>(der.data())),
         static_cast<unsigned int>(der.size())};
  Check(SetNameDER(again.h, &d, nullptr) == 0);
  Check(GetNameAVACount(&count, again.h, nullptr) == 0);
  Check(Reencoded(again.h) == der);
  Check(CompareNameObjects(n.h, again.h, nullptr) == 0 || Der(n.h) != der);
  PrintAndParse(again.h, der);
}

void FromText(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  Owned n;
  if (SetNamePrintableInfo(n.h, text.c_str(), nullptr)) return;
  const std::string der = Der(n.h);
  Check(!der.empty());
  PrintAndParse(n.h, der);
}

// Names inside larger input (the issuer and subject of a certificate seed):
// every SEQUENCE whose first member is a SET.
void EmbeddedNames(const uint8_t *data, size_t size) {
  unsigned tries = 0;
  for (size_t i = 0; i + 2 < size && tries < 16; i++) {
    if (data[i] != 0x30) continue;
    ASN_HEADER h;
    if (cryptoC_ASN_ReadHeader(&h, data + i, static_cast<unsigned int>(size - i))) continue;
    if (h.indefinite || h.contentsLen > size - i - h.headerLen) continue;
    if (h.contentsLen == 0 || data[i + h.headerLen] != 0x31) continue;
    tries++;
    FromDer(data + i, h.headerLen + h.contentsLen);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 1 << 16) return 0;
  FromDer(data, size);
  EmbeddedNames(data, size);
  FromText(data, size);
  return 0;
}
