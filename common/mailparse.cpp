// Parsers that take mail messages apart, line by line through memory
// streams; collected lines end in CR LF.
#include <cctype>
#include <cstring>
#include <string>

#include "common/ioctx.h"
#include "common/mail.h"
#include "common/tmem.h"

namespace {

// Next passes this size to GetLine whatever it is given, so each line buffer must be at least this
// long.
constexpr unsigned kLineSize = 2048;

// Reads the caller's bytes; the stream never writes through data.
class LineReader {
 public:
  LineReader(const unsigned char *bytes, unsigned length)
      : buffer_{const_cast<unsigned char *>(bytes), 0, bytes ? length : 0} {
    InitMemIOContext(&ctx_);
    // The handle points at this object's own buffer_, so a copied reader would go on reading
    // through the first one.
    ctx_.handle = &buffer_;
  }
  // The end of the data and a failed read look the same to the caller: both end its loop.
  bool Next(char *line) { return ctx_.GetLine(line, kLineSize, ctx_.handle) == 0; }

 private:
  MEM_IO_BUFFER buffer_;
  IO_CTX ctx_;
};

class Collector {
 public:
  Collector() {
    InitMemIOContext(&ctx_);
    ctx_.handle = &buffer_;
  }
  // Frees what was collected when a parser returns early; after Release the pointer is null.
  ~Collector() { T_free(buffer_.data); }
  Collector(const Collector &) = delete;
  Collector &operator=(const Collector &) = delete;
  bool Add(const char *line) { return ctx_.PutLine(line, ctx_.handle) == 0; }
  unsigned length() const { return buffer_.length; }
  // Hands over the buffer itself.
  void Release(ITEM *out) {
    out->data = buffer_.data;
    out->len = buffer_.length;
    // Ownership has moved to out; without this the destructor would free the caller's block.
    buffer_ = {nullptr, 0, 0};
  }
  // A fresh block of exactly the collected bytes.
  bool Copy(ITEM *out) const {
    POINTER p = T_malloc(buffer_.length);
    if (!p) return false;
    if (buffer_.length) std::memcpy(p, buffer_.data, buffer_.length);
    out->data = p;
    out->len = buffer_.length;
    return true;
  }

 private:
  MEM_IO_BUFFER buffer_ = {nullptr, 0, 0};
  IO_CTX ctx_;
};

// The comparison is case-sensitive and looks only at the start, so "ending" also matches "end".
bool StartsWith(const char *text, const char *prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

void UpperCase(char *text) {
  for (; *text; ++text) {
    if (*text >= 'a' && *text <= 'z') *text = static_cast<char>(*text - 'a' + 'A');
  }
}

}  // namespace

extern "C" {

int GetNetscapePKCS10FromMessageAlloc(ITEM *result, const unsigned char *bytes,
                                      unsigned int length) {
  LineReader in(bytes, length);
  Collector out;
  char line[kLineSize];
  bool inBlock = false;
  while (in.Next(line)) {
    bool hasSpace = std::strchr(line, ' ') != nullptr;
    // The block opens at a long line starting with M. A DER sequence begins with byte 0x30, whose
    // top six bits are 12, and that is M in base64. Once inside, shorter lines are kept too, until
    // one with a space closes the block; a later long M line opens it again and adds to the same
    // result.
    if (!inBlock) inBlock = line[0] == 'M' && !hasSpace && std::strlen(line) >= 64;
    else if (hasSpace) inBlock = false;
    if (inBlock && !out.Add(line)) return 256;
  }
  if (out.length() == 0) return MAIL_NO_PKCS10;
  return out.Copy(result) ? 0 : 256;
}

int GetUuencodedBlockFromMessageAlloc(ITEM *result, const unsigned char *bytes,
                                      unsigned int length) {
  LineReader in(bytes, length);
  Collector out;
  char line[kLineSize];
  bool begun = false;
  while (in.Next(line)) {
    if (!begun) {
      // The begin line itself is not kept, nor is the end line. A block without an end line runs
      // to the end of the message.
      begun = StartsWith(line, "begin");
      continue;
    }
    if (StartsWith(line, "end")) break;
    if (!out.Add(line)) return 256;
  }
  if (out.length() == 0) return 298;
  out.Release(result);
  return 0;
}

int GetEmailHeaderAndBodyFromMessageAlloc(ITEM *header, ITEM *body, const unsigned char *bytes,
                                          unsigned int length) {
  LineReader in(bytes, length);
  Collector head, rest;
  char line[kLineSize];
  bool inBody = false;
  while (in.Next(line)) {
    // The first empty line already counts as body, so the body text starts with that line's own CR
    // LF. Without an empty line everything is header.
    if (!inBody && line[0] == '\0') inBody = true;
    if (!(inBody ? rest : head).Add(line)) return 256;
  }
  if (!head.Copy(header)) return 256;
  // The caller gets both items or neither: the header block is freed when the body cannot be
  // copied.
  if (!rest.Copy(body)) {
    T_free(header->data);
    header->data = nullptr;
    header->len = 0;
    return 256;
  }
  return 0;
}

// The value is all that follows name, so name must include the colon and space: "Subject: " on
// "Subject: Hi" gives "Hi". The first matching line wins. With no match the answer is still 0 and
// *value is untouched, so the caller should set it to null beforehand.
int GetSMTPHeaderValueFromMessageHeaderAlloc(char **value, const char *name,
                                             const unsigned char *bytes, unsigned int length) {
  LineReader in(bytes, length);
  char line[kLineSize];
  while (in.Next(line)) {
    if (!StartsWith(line, name)) continue;
    const char *rest = line + std::strlen(name);
    size_t n = std::strlen(rest);
    char *copy = reinterpret_cast<char *>(T_malloc(static_cast<unsigned>(n + 1)));
    if (!copy) return 256;
    std::memcpy(copy, rest, n + 1);
    *value = copy;
    return 0;
  }
  return 0;
}

int GetMIMEBodyPartFromMessageBodyAlloc(ITEM *result, char *mimeType, char *transferEncoding,
                                        const unsigned char *bytes, unsigned int length) {
  UpperCase(mimeType);
  UpperCase(transferEncoding);
  // Compared as a prefix of the upper-cased line, so "text/plain" also matches a line that goes on
  // with a charset.
  const std::string typeText = std::string("CONTENT-TYPE: ") + mimeType;
  const std::string encodingText = std::string("CONTENT-TRANSFER-ENCODING: ") + transferEncoding;
  LineReader in(bytes, length);
  Collector out;
  char line[kLineSize], upper[kLineSize];
  bool typeSeen = false, encodingSeen = false, started = false;
  unsigned bodyLines = 0;
  while (in.Next(line)) {
    // Matching uses the upper-cased copy; the line itself is collected unchanged.
    std::memcpy(upper, line, std::strlen(line) + 1);
    UpperCase(upper);
    bool separator = upper[0] == '\0' || StartsWith(upper, "--");
    if (started) {
      // A separator ends the part only after at least one line was collected; before that it is
      // kept as content. Clearing the flags lets a later part with both headers add to the same
      // result.
      if (separator && bodyLines > 0) {
        typeSeen = encodingSeen = started = false;
        bodyLines = 0;
        continue;
      }
      if (!out.Add(line)) return 256;
      ++bodyLines;
      continue;
    }
    if (StartsWith(upper, typeText.c_str())) typeSeen = true;
    if (StartsWith(upper, encodingText.c_str())) encodingSeen = true;
    // The two header lines may come in either order. The separator that starts the part is not
    // collected.
    if (typeSeen && encodingSeen && separator) started = true;
  }
  // Without a matching part the result is a null pointer with length 0, and the answer is still 0.
  out.Release(result);
  return 0;
}

}  // extern "C"
