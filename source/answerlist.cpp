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
// left when no list could be made is freed.
class Entries {
 public:
  ~Entries() {
    for (auto &pair : pairs_)
      for (char *text : pair) T_free(reinterpret_cast<POINTER>(text));
  }
  // Takes the texts; a null one (a copy that failed) makes the list fail.
  void Take(char *name, char *value) { pairs_.push_back({name, value}); }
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
  T_free(reinterpret_cast<POINTER>(text));
  // The decoder's block is zero-filled and ends in a NUL: a decoded NUL ends
  // the text there.
  if (consumed >= 0) *out = reinterpret_cast<char *>(bytes);
  return consumed != URL_DECODE_BAD_ESCAPE;
}

// Splits the text at "&" (empty pieces skipped) into its pairs; stops at
// the first piece that is not "name=value".
int SplitRegInfo(Entries *entries, const ITEM &regInfo) {
  const char *data = reinterpret_cast<const char *>(regInfo.data);
  std::string_view text(data ? data : "", data ? strnlen(data, regInfo.len) : 0);
  while (!text.empty()) {
    size_t amp = text.find('&');
    std::string_view piece = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (piece.empty()) continue;
    size_t eq = piece.find('=');
    char *name = nullptr, *value = nullptr;
    if (eq != std::string_view::npos && Decode(piece.substr(0, eq), &name) &&
        Decode(piece.substr(eq + 1), &value)) {
      entries->Take(name, value);
      continue;
    }
    T_free(reinterpret_cast<POINTER>(name));
    KQ_LOG(TH_LOG_ERROR, "[Status: 0x%x] Error while parsing regInfo data in response",
           THKQ_E_ANSWER_ATTRIBUTE);
    return THKQ_E_ANSWER_ATTRIBUTE;
  }
  return 0;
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
  int status = SplitRegInfo(&entries, texts->regInfo);

  const size_t count = entries.size();
  *answer = entries.List();
  if (!*answer) {
    KQ_LOG_NO_MEMORY((count + 1) * sizeof(THKQ_NAME));
    return THKQ_E_INTERNAL;
  }
  return status;
}
