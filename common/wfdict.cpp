// Web-form readers over THString and TDictionary values.
#include "common/wfdict.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "common/webform.h"

namespace {

// The item's bytes up to a NUL inside them.
THString TextOf(const TItem &item) {
  // The count bounds the search for a NUL, as the bytes need not end in one; the std::string
  // supplies the NUL that c_str() passes on.
  const char *bytes = item.GetBuf();
  if (!bytes) return THString();
  return THString(std::string(bytes, strnlen(bytes, item.GetCount())).c_str());
}

}  // namespace

int ParseStringAlloc(THString **parts, int *count, const THString &delimiters,
                     const THString &text) {
  *parts = nullptr;
  *count = 0;
  try {
    const char *whole = text;
    const char *set = delimiters;
    // This looks for the delimiters as one string, while strtok_r splits at any of their
    // characters: with ", " the text "a,b" stays whole, but "a, b,c" gives three parts.
    if (!std::strstr(whole, set)) {
      *parts = new THString[1];
      (*parts)[0] = text;
      *count = 1;
      return 0;
    }
    // strtok_r writes NULs into its input, so it works on a copy. The tokens point into work,
    // which must live until they are copied out.
    std::string work(whole);
    std::vector<const char *> tokens;
    char *state = nullptr;
    for (char *t = strtok_r(work.data(), set, &state); t; t = strtok_r(nullptr, set, &state)) {
      tokens.push_back(t);
    }
    // strtok_r skips runs of delimiters, so no part is empty, and a text of delimiters alone ends
    // here with null parts.
    if (tokens.empty()) return 0;
    auto *out = new THString[tokens.size()];
    try {
      for (size_t i = 0; i < tokens.size(); ++i) out[i] = THString(tokens[i]);
    } catch (...) {
      // Frees the array before the outer handler turns bad_alloc into WF_E_MEMORY.
      delete[] out;
      throw;
    }
    *parts = out;
    *count = static_cast<int>(tokens.size());
    return 0;
  } catch (const std::bad_alloc &) {
    return WF_E_MEMORY;
  }
}

int GetStringFromDictAlloc(TDictionary *dictionary, const THString &name, THString &value) {
  unsigned char found = 0;
  const TItem *item = dictionary ? dictionary->Get(name, &found) : nullptr;
  if (!found || !item) return WF_E_NOT_FOUND;
  // Only arrays are refused here; GetStringFromTItemAlloc demands a text item.
  if (dynamic_cast<const TArrayOfItems *>(item)) return WF_E_TYPE;
  try {
    value = TextOf(*item);
  } catch (const std::bad_alloc &) {
    return WF_E_NO_VALUE;
  }
  return 0;
}

int GetStringFromTItemAlloc(TItem *item, THString &value) {
  // Tested before the type, so an empty item of another type gives WF_E_NO_VALUE, not WF_E_TYPE.
  if (!item || item->GetCount() == 0 || !item->GetBuf()) return WF_E_NO_VALUE;
  if (item->GetType() != TItem::eText) return WF_E_TYPE;
  try {
    value = TextOf(*item);
  } catch (const std::bad_alloc &) {
    return WF_E_NO_VALUE;
  }
  return 0;
}

int GetStatusFlags(TDictionary *dictionary, int *flags) {
  *flags = 0;
  unsigned char found = 0;
  const TItem *item = dictionary ? dictionary->Get("STATUS_FLAGS", &found) : nullptr;
  if (!found || !item) return 0;
  if (item->GetType() == TItem::eInteger) return item->GetInt(*flags) == 0 ? 1 : 0;
  if (item->GetType() != TItem::eText || !item->GetBuf()) return 0;
  // At most 75 characters of the text are read.
  char text[76];
  size_t n = strnlen(item->GetBuf(), item->GetCount());
  if (n > 75) n = 75;
  // strtol needs a NUL, which the item's bytes may lack. Text without digits gives flags 0 and
  // still counts as found.
  std::memcpy(text, item->GetBuf(), n);
  text[n] = '\0';
  *flags = static_cast<int>(std::strtol(text, nullptr, 10));
  return 1;
}
