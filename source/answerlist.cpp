#include "source/answerlist.h"

#include <stdio.h>
#include <string.h>

#include <array>
#include <memory>
#include <string_view>
#include <vector>

#include "common/tmem.h"
#include "common/urlcode.h"
#include "common/webform.h"
#include "source/kqlog.h"
#include "source/names.h"

namespace {

// The list's texts, each a T_malloc block the list takes; whatever is
// left when no list could be made is freed, wiped (FreeListText).
class Entries {
 public:
  ~Entries() {
    for (auto &pair : pairs_)
      for (char *text : pair) FreeListText(text);
  }
  // Takes the texts; a null one (a copy that failed) makes the list fail.
  void Take(char *name, char *value) { pairs_.push_back({name, value}); }
  // A value given later (Fill), by the index this answers.
  size_t Defer(char *name) {
    pairs_.push_back({name, nullptr});
    return pairs_.size() - 1;
  }
  void Fill(size_t index, char *value) { pairs_[index][1] = value; }
  // Frees the entries from index on.
  void Truncate(size_t index) {
    for (size_t i = index; i < pairs_.size(); ++i)
      for (char *text : pairs_[i]) FreeListText(text);
    pairs_.resize(index);
  }
  void Copy(const char *name, const char *value) {
    Take(CopyText(name, strlen(name)), CopyText(value, strlen(value)));
  }
  THKQ_NAME *List() {
    auto texts = std::make_unique<char *[][2]>(pairs_.size());
    for (size_t i = 0; i < pairs_.size(); ++i) {
      texts[i][0] = pairs_[i][0];
      texts[i][1] = pairs_[i][1];
    }
    const size_t count = pairs_.size();
    pairs_.clear();
    return TakeNameList(texts.get(), count);
  }
  size_t size() const { return pairs_.size(); }

 private:
  std::vector<std::array<char *, 2>> pairs_;
};

// The URL-decoded text up to its first NUL, in a T_malloc block; false for
// a bad escape, true with a null text when memory runs out.
bool Decode(std::string_view piece, char **out) {
  *out = nullptr;
  if (!memchr(piece.data(), '%', piece.size()) && !memchr(piece.data(), '+', piece.size())) {
    *out = CopyText(piece.data(), piece.size());  // nothing escaped (the piece holds no NUL)
    return true;
  }
  char *text = CopyText(piece.data(), piece.size());
  if (!text) return true;
  unsigned char *bytes = nullptr;
  unsigned int count = 0;
  const int consumed = URLDecodeAlloc(text, &bytes, &count);
  FreeListText(text);
  // The decoder's block is zero-filled and ends in a NUL: a decoded NUL ends
  // the text there, and what was decoded after it is wiped (the list frees
  // its texts wiped up to their NUL).
  if (consumed >= 0) {
    *out = reinterpret_cast<char *>(bytes);
    const size_t length = strlen(*out);
    thkq::Cleanse(bytes + length, count - length);
  }
  return consumed != URL_DECODE_BAD_ESCAPE;
}

// The first of the largest values of REGINFO_TAKES_BLOCK bytes or more, with
// a byte of the block after it for its NUL; null when there is none.
const char *LargestValue(std::string_view text, const ITEM &block) {
  const char *largest = nullptr;
  size_t most = REGINFO_TAKES_BLOCK - 1;
  while (!text.empty()) {
    const size_t amp = text.find('&');
    const std::string_view piece = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    const size_t eq = piece.find('=');
    if (eq == std::string_view::npos || piece.size() - eq - 1 <= most) continue;
    const char *end = piece.data() + piece.size();
    if (end >= reinterpret_cast<const char *>(block.data) + block.len) continue;
    largest = piece.data() + eq + 1;
    most = piece.size() - eq - 1;
  }
  return largest;
}

// The chosen value, decoded where it lies (a NUL written after it), then
// moved to the block's start and the block cut to it: the block becomes
// the value's text. false for a bad escape; a null text when the block
// could not be cut (it is gone then).
bool TakeBlock(char *value, size_t length, ITEM *block, char **text) {
  *text = nullptr;
  value[length] = '\0';
  unsigned int count = 0;
  if (memchr(value, '%', length) || memchr(value, '+', length)) {
    if (URLDecodeInPlace(value, &count) == URL_DECODE_BAD_ESCAPE) return false;
  }
  const size_t size = strlen(value) + 1;  // a decoded NUL ends the text
  T_memmove(block->data, reinterpret_cast<unsigned char *>(value), static_cast<unsigned int>(size));
  *text = reinterpret_cast<char *>(T_realloc(block->data, static_cast<unsigned int>(size)));
  *block = {};  // the text's, or freed with a failed cut
  return true;
}

// Splits the text at "&" (empty pieces skipped) into its pairs; stops at
// the first piece that is not "name=value". With a block, a large value
// may take it (LargestValue, TakeBlock).
int SplitRegInfo(Entries *entries, const ITEM &regInfo, ITEM *block) {
  const char *data = reinterpret_cast<const char *>(regInfo.data);
  std::string_view text(data ? data : "", data ? strnlen(data, regInfo.len) : 0);
  const char *chosen = block && block->data ? LargestValue(text, *block) : nullptr;
  size_t taken = 0, takenLength = 0;
  bool taking = false;
  int status = 0;
  while (!text.empty()) {
    size_t amp = text.find('&');
    std::string_view piece = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (piece.empty()) continue;
    size_t eq = piece.find('=');
    char *name = nullptr, *value = nullptr;
    if (eq != std::string_view::npos && piece.data() + eq + 1 == chosen &&
        Decode(piece.substr(0, eq), &name)) {
      // Decoded once the splitting is done: the bytes after it are read on.
      taken = entries->Defer(name);
      takenLength = piece.size() - eq - 1;
      taking = true;
      continue;
    }
    if (eq != std::string_view::npos && Decode(piece.substr(0, eq), &name) &&
        Decode(piece.substr(eq + 1), &value)) {
      entries->Take(name, value);
      continue;
    }
    FreeListText(name);
    status = THKQ_E_ANSWER_ATTRIBUTE;
    break;
  }
  if (taking) {
    char *value = nullptr;
    if (!TakeBlock(const_cast<char *>(chosen), takenLength, block, &value)) {
      // A bad escape: the pairs before it stay, none after it.
      entries->Truncate(taken);
      status = THKQ_E_ANSWER_ATTRIBUTE;
    } else {
      entries->Fill(taken, value);
    }
  }
  if (status)
    KQ_LOG(TH_LOG_ERROR, "[Status: 0x%x] Error while parsing regInfo data in response",
           THKQ_E_ANSWER_ATTRIBUTE);
  return status;
}

}  // namespace

int BuildCertRepList(THKQ_NAME **answer, const CERTREP_TEXTS *texts) {
  *answer = nullptr;
  const CERTREP_ATTRIBUTES *attrs = texts->attributes;
  Entries entries;
  entries.Copy("operation", attrs->operation);
  entries.Copy("messageStatus", attrs->messageStatus);
  entries.Copy("transaction_id", texts->transactionId);
  entries.Copy("nonce", texts->nonce);
  if (attrs->pkiStatus == 1) {
    entries.Copy("error_status", "");
  } else if (attrs->pkiStatus == 2) {
    char code[16];
    snprintf(code, sizeof code, "%x", static_cast<unsigned>(attrs->failInfo));
    entries.Copy("error_status", code);
  }
  if (texts->certOrCRL) entries.Take(CopyText("certOrCRL", 9), texts->certOrCRL);
  int status = SplitRegInfo(&entries, texts->regInfo, texts->block);

  const size_t count = entries.size();
  *answer = entries.List();
  if (!*answer) {
    KQ_LOG_NO_MEMORY((count + 1) * sizeof(THKQ_NAME));
    return THKQ_E_INTERNAL;
  }
  return status;
}
