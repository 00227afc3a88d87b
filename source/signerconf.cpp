#include "source/signerconf.h"

#include <limits.h>
#include <string.h>

#include <algorithm>
#include <charconv>
#include <string_view>

#include "common/tmem.h"
#include "config/thkqutil.h"
#include "source/certfile.h"
#include "source/kqlog.h"

std::atomic<int> card_slot{0};

namespace {

constexpr size_t kPieceSize = 254;
constexpr std::string_view kMarker = "# DECRYPT VALUE ON THE FOLLOWING LINE";
constexpr std::string_view kSpace = " \t\r\v\f";

// Where a key's value goes: an index into the destination array, or the slot.
enum Target { kLock, kCertfile, kEncCert, kCaCert, kPrivcaCert, kRootCert, kPrivRootCert, kKeyfile,
              kPassword, kTargetCount, kSlot = kTargetCount };

struct KeyRule {
  std::string_view key;
  Target target;
  const char *emptyMessage;
};

constexpr const char *kCertMessage = "[Status: 0x%x] could not read certificate filename correctly.";

// Matched as prefixes of the line, in this order: the first that matches
// takes the line (so "slots" is "slot" and "caCertificate" is "caCert").
constexpr KeyRule kRules[] = {
    {"slot", kSlot, "[Status: 0x%x] could not read the slot line correctly."},
    {"lock", kLock, "[Status: 0x%x] could not read the lock line correctly."},
    {"certfile", kCertfile, kCertMessage},
    {"encCert", kEncCert, kCertMessage},
    {"caCert", kCaCert, kCertMessage},
    {"privcaCert", kPrivcaCert, kCertMessage},
    {"rootCert", kRootCert, kCertMessage},
    {"privRootCert", kPrivRootCert, kCertMessage},
    {"keyfile", kKeyfile, "[Status: 0x%x] could not read private key filename correctly."},
    {"password", kPassword, "[Status: 0x%x] could not read private key password correctly."},
};

const KeyRule *MatchRule(std::string_view line) {
  for (const KeyRule &rule : kRules)
    if (line.starts_with(rule.key)) return &rule;
  return nullptr;
}

std::string_view TrimLeft(std::string_view s) {
  size_t start = s.find_first_not_of(kSpace);
  return start == std::string_view::npos ? std::string_view() : s.substr(start);
}

std::string_view TrimRight(std::string_view s) {
  size_t end = s.find_last_not_of(kSpace);
  return end == std::string_view::npos ? std::string_view() : s.substr(0, end + 1);
}

// Everything that may hold a password or an enciphered value on its way
// through: the file's bytes, the deciphered text and the line rebuilt
// around it. Wiped however the reader leaves.
struct Scratch {
  ITEM file{};
  unsigned char plain[SIGNER_CONF_VALUE_SIZE];
  char line[kPieceSize + SIGNER_CONF_VALUE_SIZE];
  ~Scratch() {
    T_SafeFree(file.data, file.len);
    T_Clear(reinterpret_cast<POINTER>(plain), sizeof plain);
    T_Clear(reinterpret_cast<POINTER>(line), sizeof line);
  }
};

// The next piece of the text: at most 254 characters of a line, without
// its newline. False at the end of the text. *lineEnds tells whether the
// piece ended its line (the next piece starts a new one); a newline right
// behind a full piece still belongs to its line.
bool ReadPiece(std::string_view *text, std::string_view *piece, bool *lineEnds) {
  if (text->empty()) return false;
  size_t n = std::min({text->find('\n'), text->size(), kPieceSize});
  *piece = text->substr(0, n);
  text->remove_prefix(n);
  if (!text->empty() && text->front() == '\n') {
    text->remove_prefix(1);
    *lineEnds = true;
  } else {
    *lineEnds = text->empty();
  }
  return true;
}

// Deciphers the value of a marked line into scratch->plain (NUL-terminated):
// the older key form first, then the current one. The older form's result
// is accepted only when it is text (thkqutil_decrypt_72 checks that).
bool Decipher(std::string_view text, Scratch *scratch) {
  int size = SIGNER_CONF_VALUE_SIZE;
  memset(scratch->plain, 0, sizeof scratch->plain);
  int status = thkqutil_decrypt_72(text.data(), static_cast<int>(text.size()), scratch->plain, &size);
  if (status != 0) {
    size = SIGNER_CONF_VALUE_SIZE;
    memset(scratch->plain, 0, sizeof scratch->plain);
    status = thkqutil_decrypt(text.data(), static_cast<int>(text.size()), scratch->plain, &size);
  }
  // The text must leave room for its NUL in a destination.
  return status == 0 && size < SIGNER_CONF_VALUE_SIZE;
}

bool ReadSlot(std::string_view text) {
  text = TrimLeft(text);
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0)
    return false;
  card_slot.store(value, std::memory_order_relaxed);
  return true;
}

class Reader {
 public:
  Reader(const char *path, char *const *targets) : path_(path), targets_(targets) {}

  int Run() {
    // Only a regular file of bounded size: a FIFO, a device or a folder
    // named as the configuration is refused, and a read error is an error.
    FILE_READ_FAILURE why{};
    if (ReadRegularFile(path_, SIGNER_CONF_MAX_SIZE, &scratch_.file, &why) != 0) {
      KQ_LOG(TH_LOG_ERROR,
             why.step == FILE_READ_FAILURE::OPEN
                 ? "[Status: 0x%x] could not open file %s, system error %s."
                 : "[Status: 0x%x] could not read file %s, system error %s.",
             SIGNER_CONF_ERROR, path_, strerror(why.error));
      return SIGNER_CONF_ERROR;
    }
    std::string_view text(reinterpret_cast<const char *>(scratch_.file.data), scratch_.file.len);
    unsigned lineNumber = 1;
    std::string_view piece;
    bool lineEnds = false;
    while (ReadPiece(&text, &piece, &lineEnds)) {
      if (!Piece(piece, lineNumber)) return SIGNER_CONF_ERROR;
      if (lineEnds) ++lineNumber;
    }
    return 0;
  }

 private:
  bool Piece(std::string_view line, unsigned lineNumber) {
    line = TrimLeft(line);
    if (line.empty()) return true;
    if (line.front() == '#') {
      if (line.find(kMarker) != std::string_view::npos) marked_ = true;
      return true;
    }
    line = TrimRight(line);
    if (marked_) {
      // key, white space, enciphered value
      size_t keyEnd = std::min(line.find_first_of(kSpace), line.size());
      std::string_view key = line.substr(0, keyEnd);
      std::string_view value = TrimLeft(line.substr(keyEnd));
      if (!Decipher(value, &scratch_)) {
        // Never the value, nor a word that may be one: only a known key.
        const KeyRule *rule = MatchRule(key);
        if (rule) {
          KQ_LOG(TH_LOG_ERROR, "[Status: 0x%x] Unable to decrypt the value of \"%.*s\" on line %u.",
                 SIGNER_CONF_ERROR, static_cast<int>(rule->key.size()), rule->key.data(), lineNumber);
        } else {
          KQ_LOG(TH_LOG_ERROR, "[Status: 0x%x] Unable to decrypt the value on line %u.",
                 SIGNER_CONF_ERROR, lineNumber);
        }
        return false;
      }
      // The plain text takes the value's place in the line.
      size_t head = static_cast<size_t>(value.data() - line.data());
      size_t plainLen = strlen(reinterpret_cast<char *>(scratch_.plain));
      memcpy(scratch_.line, line.data(), static_cast<unsigned>(head));
      memcpy(scratch_.line + head, scratch_.plain, static_cast<unsigned>(plainLen));
      line = std::string_view(scratch_.line, head + plainLen);
      marked_ = false;
    }
    return KeyLine(line);
  }

  bool KeyLine(std::string_view line) {
    const KeyRule *rule = MatchRule(line);
    if (!rule) return true;
    std::string_view rest = line.substr(rule->key.size());
    if (rule->target == kSlot) {
      if (ReadSlot(rest)) return true;
      KQ_LOG(TH_LOG_ERROR, rule->emptyMessage, SIGNER_CONF_ERROR);
      return false;
    }
    char *dest = targets_[rule->target];
    if (!dest) return true;
    rest = TrimLeft(rest);
    if (rest.empty()) {
      KQ_LOG(TH_LOG_ERROR, rule->emptyMessage, SIGNER_CONF_ERROR);
      return false;
    }
    // A shorter value must not leave the tail of an earlier one behind.
    size_t n = std::min(rest.size(), static_cast<size_t>(SIGNER_CONF_VALUE_SIZE - 1));
    memset(dest, 0, SIGNER_CONF_VALUE_SIZE);
    memcpy(dest, rest.data(), static_cast<unsigned>(n));
    return true;
  }

  const char *path_;
  char *const *targets_;
  bool marked_ = false;
  Scratch scratch_;
};

}  // namespace

int ReadConfigFileNew(const char *path, char *lock, char *certfile, char *encCert, char *caCert,
                      char *rootCert, char *privcaCert, char *privRootCert, char *keyfile,
                      char *password) {
  char *const targets[kTargetCount] = {lock,       certfile,   encCert,      caCert, privcaCert,
                                       rootCert,   privRootCert, keyfile,    password};
  Reader reader(path ? path : SIGNER_CONF_DEFAULT_PATH, targets);
  return reader.Run();
}

int ReadConfigFile(const char *path, char *lock, char *certfile, char *encCert, char *caCert,
                   char *rootCert, char *privcaCert, char *privRootCert) {
  return ReadConfigFileNew(path, lock, certfile, encCert, caCert, rootCert, privcaCert,
                           privRootCert, nullptr, nullptr);
}

SignerConfig::~SignerConfig() { T_Clear(reinterpret_cast<POINTER>(this), sizeof *this); }

int ReadSignerConfig(const char *path, SignerConfig *config) {
#if THKQ_SOFTWARE_KEY
  char *keyfile = config->keyfile;
#else
  char *keyfile = nullptr;
#endif
  return ReadConfigFileNew(path, config->lock, config->certfile, config->encCert, config->caCert,
                           config->rootCert, config->privcaCert, config->privRootCert, keyfile,
                           config->password);
}
