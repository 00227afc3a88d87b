// THKQ_ExchangeMsg: posts one request message to the CA over HTTP/1.0 and
// hands back the answer body in Base64.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <charconv>
#include <string>
#include <string_view>

#include "common/base64.h"
#include "common/sock.h"
#include "common/tmem.h"
#include "source/kqlog.h"
#include "source/names.h"

namespace {

constexpr unsigned kDefaultTimeout = 60;
constexpr unsigned kLongestTimeout = 24 * 3600;
constexpr unsigned kHttpPort = 80;

// "connection_timer": decimal seconds, 0 for no time-out. Anything else (a
// sign, other characters, more than a day) would wrap or silently switch
// the time-out off, so it gets the default and a warning.
unsigned ParseTimer(const char *text) {
  std::string_view digits(text);
  unsigned seconds = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
  if (!digits.empty() && error == std::errc() && end == digits.data() + digits.size() &&
      seconds <= kLongestTimeout)
    return seconds;
  KQ_LOG(TH_LOG_WARNING,
         "connection_timer \"%.40s\" is not a number of seconds from 0 to %u; %u seconds are used.",
         text, kLongestTimeout, kDefaultTimeout);
  return kDefaultTimeout;
}

// Takes the last "csr" (Base64) and the last "connection_timer" (decimal
// seconds). Entries without a value count as absent.
int GetRequest(const THKQ_NAME *request, ITEM *der, unsigned *timeout) {
  const char *csr = nullptr, *timer = nullptr;
  for (const THKQ_NAME *e = request; e && e->name; ++e) {
    if (!e->value) continue;
    if (strcmp(e->name, "csr") == 0) {
      csr = e->value;
    } else if (strcmp(e->name, "connection_timer") == 0) {
      timer = e->value;
    }
  }
  if (!csr) return THKQ_E_MISSING_ENTRY;
  if (timer) *timeout = ParseTimer(timer);
  // The decoder only reads the text, so the caller's value is used as it is.
  int status = UnBase64Alloc(der, csr, static_cast<unsigned>(strlen(csr)));
  if (status) {
    KQ_LOG(TH_LOG_ERROR, "[Status: 0x%x] failed UnBase64Alloc in GetRequest().", status);
    return THKQ_E_CODING;
  }
  return 0;
}

// A port written after the host ("host:8080") is honoured; anything else
// after a colon stays part of the host name and fails the lookup.
void SplitPort(std::string &host, unsigned *port) {
  size_t colon = host.rfind(':');
  if (colon == std::string::npos) return;
  std::string digits = host.substr(colon + 1);
  if (digits.empty() || digits.size() > 5 ||
      digits.find_first_not_of("0123456789") != std::string::npos)
    return;
  unsigned value = static_cast<unsigned>(strtoul(digits.c_str(), nullptr, 10));
  if (value == 0 || value > 0xFFFF) return;
  *port = value;
  host.erase(colon);
}

int ParseURL(const char *url, std::string &host, std::string &path, unsigned *port) {
  std::string_view rest(url);
  if (rest.starts_with("http://"))
    rest.remove_prefix(7);
  else if (rest.starts_with("https://"))
    rest.remove_prefix(8);
  size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return THKQ_E_URL;
  host.assign(rest.substr(0, slash));
  path.assign(rest.substr(slash));
  SplitPort(host, port);
  return 0;
}

// The answer's body, Base64-encoded as it arrives: the text is the one copy
// of the answer held (the bytes themselves go after encoding).
class Base64Body : public SockBody {
 public:
  bool Announced(unsigned length) override { return Note(text_.Reserve(length)); }
  bool Take(const unsigned char *bytes, unsigned count) override {
    return Note(text_.Append(bytes, count));
  }
  // Memory ran out while encoding ("cannot be encoded or stored").
  bool failed() const { return failed_; }
  char *Finish() { return text_.Finish(); }

 private:
  bool Note(bool ok) {
    failed_ = failed_ || !ok;
    return ok;
  }
  Base64Writer text_;
  bool failed_ = false;
};

// The list takes the text itself (a T_malloc block), not a copy: it is as
// large as the answer.
int BuildResponse(char *text, THKQ_NAME **answer) {
  if (!text) return THKQ_E_INTERNAL;
  const char *const pairs[2][2] = {{"operation", "ReceiveEncryptedResponse"},
                                   {"encryptedText", ""}};
  *answer = NewNameList(pairs, 2);
  if (!*answer) {
    T_free(reinterpret_cast<POINTER>(text));
    return THKQ_E_INTERNAL;
  }
  T_free(reinterpret_cast<POINTER>((*answer)[1].value));
  (*answer)[1].value = text;
  return 0;
}

}  // namespace

int THKQ_ExchangeMsg(const char *url, const char *host, unsigned int port,
                     const THKQ_NAME *request, THKQ_NAME **answer) {
  if (!answer) return THKQ_E_INTERNAL;
  *answer = nullptr;
  if (!url) return THKQ_E_URL;
  // The URL (or its path) becomes the request line's target: CR or LF in it
  // would add header lines, a space another word. The URL is not logged.
  if (long at = RequestWordFault(url); at >= 0) {
    KQ_LOG(TH_LOG_ERROR,
           "[Status: 0x%x] The URL holds a control character or a space (byte %ld); it is "
           "refused.",
           THKQ_E_URL, at);
    return THKQ_E_URL;
  }
  if (strncmp(url, "https://", 8) == 0)
    KQ_LOG(TH_LOG_WARNING, "TLS is not used: %s is sent as plain HTTP/1.0.", url);

  int sock = -1;
  unsigned timeout = kDefaultTimeout;
  ITEM der = {nullptr, 0};
  std::string hostName, path;
  // Read once: another thread may set or clear the log stream meanwhile.
  FILE *const trace = logFile;

  int status = GetRequest(request, &der, &timeout);
  if (status == 0) {
    if (host) {
      hostName = host;
      path = url;
    } else {
      port = kHttpPort;
      status = ParseURL(url, hostName, path, &port);
    }
  }
  if (status == 0) {
    int read = -1;
    Base64Body body;
    if (ConnectSock(&sock, hostName.c_str(), timeout, port, trace) == 0 &&
        WriteSock(sock, "POST", path.c_str(), der.data, der.len, trace) == 0) {
      T_free(der.data);  // sent; not kept beside the answer
      der = {nullptr, 0};
      read = ReadSockBody(sock, body, trace);
    }
    if (read == SOCK_E_TOO_LARGE)
      KQ_LOG(TH_LOG_ERROR, "The answer from %s is larger than %u bytes; it is refused.",
             hostName.c_str(), kSockMaxAnswer);
    if (body.failed())
      status = THKQ_E_INTERNAL;
    else
      status = read == 0 ? BuildResponse(body.Finish(), answer) : THKQ_E_HTTP;
  }

  T_free(der.data);
  if (sock >= 0) close(sock);
  if (trace) fflush(trace);
  return status;
}
