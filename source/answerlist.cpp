#include "source/answerlist.h"

#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/tmem.h"
#include "common/urlcode.h"
#include "source/kqlog.h"
#include "source/names.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The URL-decoded text up to its first NUL; false for a bad escape.
bool Decode(std::string_view piece, std::string *out) {
  if (piece.empty() ||
      (!memchr(piece.data(), '%', piece.size()) && !memchr(piece.data(), '+', piece.size()))) {
    out->assign(piece);  // nothing escaped (the piece holds no NUL)
    return true;
  }
  std::string text(piece);
  unsigned char *bytes = nullptr;
  unsigned int count = 0;
  if (URLDecodeAlloc(text.c_str(), &bytes, &count) < 0) return false;
  if (bytes && count) {
    out->assign(reinterpret_cast<const char *>(bytes), strnlen(reinterpret_cast<char *>(bytes), count));
  } else {
    out->clear();  // an empty piece may come back as no block at all
  }
  if (bytes) T_free(bytes);
  return true;
}

// Splits the text at "&" (empty pieces skipped) into its pairs; stops at
// the first piece that is not "name=value".
int SplitRegInfo(Pairs *pairs, const ITEM &regInfo) {
  const char *data = reinterpret_cast<const char *>(regInfo.data);
  std::string_view text(data ? data : "", data ? strnlen(data, regInfo.len) : 0);
  while (!text.empty()) {
    size_t amp = text.find('&');
    std::string_view piece = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (piece.empty()) continue;
    size_t eq = piece.find('=');
    std::string name, value;
    if (eq == std::string_view::npos || !Decode(piece.substr(0, eq), &name) ||
        !Decode(piece.substr(eq + 1), &value)) {
      KQ_LOG(TH_LOG_ERROR, "[Status: 0x%x] Error while parsing regInfo data in response",
             THKQ_E_ANSWER_ATTRIBUTE);
      return THKQ_E_ANSWER_ATTRIBUTE;
    }
    pairs->emplace_back(std::move(name), std::move(value));
  }
  return 0;
}

}  // namespace

int BuildCertRepList(THKQ_NAME **answer, const CERTREP_TEXTS *texts) {
  *answer = nullptr;
  const CERTREP_ATTRIBUTES *attrs = texts->attributes;
  Pairs pairs{{"operation", attrs->operation},
              {"messageStatus", attrs->messageStatus},
              {"transaction_id", texts->transactionId},
              {"nonce", texts->nonce}};
  if (attrs->pkiStatus == 1) {
    pairs.emplace_back("error_status", "");
  } else if (attrs->pkiStatus == 2) {
    char code[16];
    snprintf(code, sizeof code, "%x", static_cast<unsigned>(attrs->failInfo));
    pairs.emplace_back("error_status", code);
  }
  if (texts->certOrCRL) pairs.emplace_back("certOrCRL", texts->certOrCRL);
  int status = SplitRegInfo(&pairs, texts->regInfo);

  auto view = std::make_unique<const char *[][2]>(pairs.size());
  for (size_t i = 0; i < pairs.size(); ++i) {
    view[i][0] = pairs[i].first.c_str();
    view[i][1] = pairs[i].second.c_str();
  }
  *answer = NewNameList(view.get(), pairs.size());
  if (!*answer) {
    KQ_LOG_NO_MEMORY((pairs.size() + 1) * sizeof(THKQ_NAME));
    return THKQ_E_INTERNAL;
  }
  return status;
}
