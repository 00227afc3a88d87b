// Mail: a complete RFC 822 message handed to sendmail through a pipe.
#include "common/mail.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/conftab.h"
#include "common/ioctx.h"
#include "common/ormslog.h"
#include "common/tmem.h"

#ifndef THKQ_SENDMAIL_PATH
#error "THKQ_SENDMAIL_PATH must be set by the build"
#endif

namespace {

// The static is built on first use, so a call made while other files' statics are still being set
// up finds it ready. SetSendmailPath replaces the text without a lock and must not run while
// another thread sends.
std::string &SendmailPath() {
  static std::string path = THKQ_SENDMAIL_PATH;
  return path;
}

constexpr size_t kCommandSize = 1024;
constexpr size_t kPathSize = 1024;

// One header line: name holds the prefix with its colon and space, and a null value leaves the
// line out.
struct HeaderField {
  const char *name;
  const char *value;
};

// The pipe to sendmail with SIGPIPE held back: a sendmail that is missing
// or exits early must not kill the host process. A SIGPIPE our writes
// raise is taken off the queue before the old mask comes back.
class PipeSignalGuard {
 public:
  PipeSignalGuard() {
    sigemptyset(&pipeSet_);
    sigaddset(&pipeSet_, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    // Noted before the mask changes: a SIGPIPE already pending here belongs to someone else, and
    // the destructor must leave it queued.
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    // Blocks the signal for the calling thread only. A write to a closed pipe then fails with an
    // error that the stdio calls report.
    pthread_sigmask(SIG_BLOCK, &pipeSet_, &old_);
  }
  ~PipeSignalGuard() {
    if (!wasPending_) {
      sigset_t pending;
      sigemptyset(&pending);
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE) == 1) {
        // The zero timeout takes the pending signal off the queue without waiting for one.
        struct timespec zero = {0, 0};
        sigtimedwait(&pipeSet_, nullptr, &zero);
      }
    }
    // Has to come after the signal is taken: unblocking with a SIGPIPE still queued would deliver
    // it, and its default action ends the process.
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  PipeSignalGuard(const PipeSignalGuard &) = delete;
  PipeSignalGuard &operator=(const PipeSignalGuard &) = delete;

 private:
  sigset_t pipeSet_;
  sigset_t old_;
  bool wasPending_ = false;
};

// Makes the shell line for popen. -t has sendmail take the recipients from the message's own
// header lines, so To, cc and bcc need not appear here. With options "-v" and no SYNC_EMAIL file
// the line is the program path followed by " -bm -t -odq -v".
bool BuildCommand(char *command, size_t size, const char *options) {
  // Looked up in the current working directory on every send; when the file exists, -odq is
  // dropped and the message is not merely queued.
  bool sync = access("./SYNC_EMAIL", F_OK) == 0;
  int n = std::snprintf(command, size, "%s -bm -t%s%s%s", SendmailPath().c_str(),
                        sync ? "" : " -odq", options && *options ? " " : "",
                        options && *options ? options : "");
  // snprintf returns the length it needed, so a result of size or more means the line was cut; a
  // cut command must not run.
  return n >= 0 && static_cast<size_t>(n) < size;
}

bool Put(IO_CTX *out, const char *text) {
  return out->Write(reinterpret_cast<const unsigned char *>(text),
                    static_cast<unsigned>(std::strlen(text)), out->handle) == 0;
}

// The whole message after the header: one part as it stands, or a
// multipart/mixed body.
bool PutParts(IO_CTX *out, const char *bodies[], const char *mimeTypes[], int count) {
  // Nothing is put between the two, so the blank line that ends the header must come from the end
  // of mimeTypes[0] or the start of bodies[0].
  if (count == 1) return Put(out, mimeTypes[0]) && Put(out, bodies[0]);
  char boundary[64];
  std::snprintf(boundary, sizeof boundary, "=================TarnholtOnlineCA_%u_",
                static_cast<unsigned>(T_time(nullptr)));
  if (!Put(out, "Content-Type: multipart/mixed; boundary=\"") || !Put(out, boundary) ||
      !Put(out, "\"\n")) {
    return false;
  }
  for (int i = 0; i < count; ++i) {
    // mimeTypes[i] brings its own line end; the newline put after it makes the blank line between
    // a part's header and its body. A null type or body is written as empty text.
    if (!Put(out, "--") || !Put(out, boundary) || !Put(out, "\n") ||
        !Put(out, mimeTypes[i] ? mimeTypes[i] : "") || !Put(out, "\n") ||
        !Put(out, bodies[i] ? bodies[i] : "") || !Put(out, "\n")) {
      return false;
    }
  }
  // The two dashes after the boundary mark the end of the last part.
  return Put(out, "--") && Put(out, boundary) && Put(out, "--\n\n");
}

int WriteToSendmail(FILE *pipe, const unsigned char *message, unsigned length) {
  IO_CTX file;
  InitSimpleIOContext(&file, 1);
  file.handle = pipe;
  // Stays in force until the function returns, so it covers the write, the flush and pclose, all
  // of which can touch a pipe whose reader has gone.
  PipeSignalGuard guard;
  int rc = file.Write(message, length, file.handle);
  // A successful Write may only have filled the stdio buffer; the flush is where a broken pipe
  // shows for a short message.
  if (std::fflush(pipe) != 0) rc = IO_FAILURE;
  // sendmail's exit status is not examined.
  pclose(pipe);
  return rc ? IO_FAILURE : 0;
}

// A header argument in the record's field; the engines only read it.
char *Field(const char *text) { return const_cast<char *>(text); }

}  // namespace

// Goes over the same table twice, first to add up the size and then to copy. Both passes must skip
// the same null fields and count the same bytes, or the copy would run past the block.
int BuildMailHeaderAlloc(ITEM *text, const MAIL_MESSAGE_HEADER &header) {
  const HeaderField fields[] = {
      {"To: ", header.to},           {"From: ", header.from},
      {"Subject: ", header.subject}, {"Reply-To: ", header.replyTo},
      {"Errors-To: ", header.errorsTo}, {"Sender: ", header.sender},
      {"cc: ", header.cc},           {"bcc: ", header.bcc},
      {"MIME-Version: ", header.mimeVersion ? header.mimeVersion : "1.0"}};
  size_t size = 1;
  for (const HeaderField &f : fields) {
    if (f.value) size += std::strlen(f.name) + std::strlen(f.value) + 1;
  }
  text->data = nullptr;
  text->len = 0;
  // T_malloc and len both take an unsigned, so a larger size would be cut short.
  if (size > 0xFFFFFFFFu) return 256;
  char *out = reinterpret_cast<char *>(T_malloc(static_cast<unsigned>(size)));
  if (!out) return 256;
  char *p = out;
  for (const HeaderField &f : fields) {
    if (!f.value) continue;
    size_t n = std::strlen(f.name), v = std::strlen(f.value);
    std::memcpy(p, f.name, n);
    std::memcpy(p + n, f.value, v);
    p[n + v] = '\n';
    p += n + v + 1;
  }
  *p = '\0';
  text->data = reinterpret_cast<unsigned char *>(out);
  text->len = static_cast<unsigned>(size);
  return 0;
}

int SendMailMessageWithOptions(const MAIL_MESSAGE_HEADER &header, const char *bodies[],
                               const char *mimeTypes[], int count, const char *options) {
  // Only the first part is required; in a multipart message a later null part goes out empty.
  if (!mimeTypes || !mimeTypes[0] || !bodies || !bodies[0]) {
    ORMSLog(ORMS_LOG_ERROR, 0, 0, __LINE__, __FILE__,
            "mimeType or mimeBodyPart is null, check email template header");
    return MAIL_NO_BODY;
  }
  char command[kCommandSize];
  if (!BuildCommand(command, sizeof command, options)) {
    ORMSLog(ORMS_LOG_ERROR, 0, 0, __LINE__, __FILE__, "SendMail: sendmail command too long");
    return IO_FAILURE;
  }
  // popen starts a shell, so it can succeed although sendmail itself is missing; such a failure
  // can appear only later, when the message is written.
  FILE *pipe = popen(command, "w");
  if (!pipe) return IO_FAILURE;

  // The whole message is put together in memory before a byte goes into the pipe. When memory runs
  // out on the way, sendmail sees an empty input and not half a message.
  ITEM text = {nullptr, 0};
  if (BuildMailHeaderAlloc(&text, header) != 0) {
    pclose(pipe);
    return 256;
  }
  MEM_IO_BUFFER message = {nullptr, 0, 0};
  IO_CTX out;
  InitMemIOContext(&out);
  out.handle = &message;
  // len counts the NUL, which must not end up in the middle of the message.
  bool built = out.Write(text.data, text.len - 1, out.handle) == 0 &&
               PutParts(&out, bodies, mimeTypes, count);
  T_free(text.data);
  if (!built) {
    // A failed build can leave part of the message in the buffer, and this function owns it.
    T_free(message.data);
    pclose(pipe);
    return 256;
  }
  int rc = WriteToSendmail(pipe, message.data, message.length);
  T_free(message.data);
  return rc;
}

int SendMailMessage(const MAIL_MESSAGE_HEADER &header, const char *bodies[],
                    const char *mimeTypes[], int count) {
  const char *install = std::getenv("ORMSINSTALL");
  char path[kPathSize];
  // Without ORMSINSTALL the path becomes "/config/email.conf".
  int n = std::snprintf(path, sizeof path, "%s/config/%s", install ? install : "", "email.conf");
  ORMSLog(ORMS_LOG_INFO, 0, 0, __LINE__, __FILE__,
          "SendMail: checking [%s] file for additional sendmail options", path);
  CONFIG_ENTRY *table = nullptr;
  // A path cut short names another file: treat it as absent.
  if (n < 0 || static_cast<size_t>(n) >= sizeof path || ReadConfigFileAlloc(&table, path) != 0) {
    FreeConfigFileTable(table);
    return SendMailMessageWithOptions(header, bodies, mimeTypes, count, nullptr);
  }
  const char *from = header.from;
  // The lookup key is everything after the first @ up to the end of the field, a closing angle
  // bracket included. A null from, or one without an @, gives an empty key.
  const char *at = from ? std::strchr(from, '@') : nullptr;
  char domain[1024];
  std::snprintf(domain, sizeof domain, "%s", at ? at + 1 : "");
  ORMSLog(ORMS_LOG_INFO, 0, 0, __LINE__, __FILE__, "SendMail: from: %s, fromDomain: %s, counter i = %d",
          from ? from : "", domain, static_cast<int>(std::strlen(domain)));
  const char *options = GetConfigValFromTable(domain, nullptr, table);
  if (options) {
    ORMSLog(ORMS_LOG_INFO, 0, 0, __LINE__, __FILE__,
            "SendMail: found additional sendmail options [%s]", options);
  } else {
    ORMSLog(ORMS_LOG_INFO, 0, 0, __LINE__, __FILE__,
            "SendMail: no additional sendmail options found. using default");
  }
  // options came out of the table, so the table is freed only after the send is done.
  int rc = SendMailMessageWithOptions(header, bodies, mimeTypes, count, options);
  FreeConfigFileTable(table);
  return rc;
}

namespace thkq::mailhooks {
void SetSendmailPath(const char *path) { SendmailPath() = path ? path : THKQ_SENDMAIL_PATH; }
}  // namespace thkq::mailhooks

extern "C" {

// Call this before filling in fields: DestroyMailMessageHeader passes all nine to T_free, so none
// may be left unset.
void InitializeMailMessageHeader(MAIL_MESSAGE_HEADER *header) {
  header->to = header->from = header->subject = nullptr;
  header->replyTo = header->errorsTo = header->sender = nullptr;
  header->cc = header->bcc = header->mimeVersion = nullptr;
}

// Each field that is set must be a T_malloc block of its own; a pointer shared by two fields would
// be freed twice. Fields are nulled afterwards, so no stale pointer remains.
void DestroyMailMessageHeader(MAIL_MESSAGE_HEADER *header) {
  char **fields[] = {&header->to,     &header->from,     &header->subject,
                     &header->replyTo, &header->errorsTo, &header->sender,
                     &header->cc,     &header->bcc,      &header->mimeVersion};
  for (char **f : fields) {
    T_free(reinterpret_cast<POINTER>(*f));
    *f = nullptr;
  }
}

int BuildMessageHeaderAlloc(ITEM *header, const char *to, const char *from, const char *subject,
                            const char *replyTo, const char *errorsTo, const char *sender,
                            const char *cc, const char *bcc, const char *mimeVersion) {
  // The record only borrows the caller's texts, so it must not be given to
  // DestroyMailMessageHeader.
  const MAIL_MESSAGE_HEADER h = {Field(to),     Field(from),     Field(subject),
                                 Field(replyTo), Field(errorsTo), Field(sender),
                                 Field(cc),      Field(bcc),      Field(mimeVersion)};
  return BuildMailHeaderAlloc(header, h);
}

int SendMailWithOptions(const char *to, const char *from, const char *subject,
                        const char *replyTo, const char *errorsTo, const char *sender,
                        const char *cc, const char *bcc, const char *mimeVersion,
                        const char *bodies[], const char *mimeTypes[], int count,
                        const char *options) {
  const MAIL_MESSAGE_HEADER h = {Field(to),     Field(from),     Field(subject),
                                 Field(replyTo), Field(errorsTo), Field(sender),
                                 Field(cc),      Field(bcc),      Field(mimeVersion)};
  // Goes straight to the sending step, so email.conf is not read and the caller's options stand
  // alone.
  return SendMailMessageWithOptions(h, bodies, mimeTypes, count, options);
}

int SendMail(const char *to, const char *from, const char *subject, const char *replyTo,
             const char *errorsTo, const char *sender, const char *cc, const char *bcc,
             const char *mimeVersion, const char *bodies[], const char *mimeTypes[], int count) {
  const MAIL_MESSAGE_HEADER h = {Field(to),     Field(from),     Field(subject),
                                 Field(replyTo), Field(errorsTo), Field(sender),
                                 Field(cc),      Field(bcc),      Field(mimeVersion)};
  return SendMailMessage(h, bodies, mimeTypes, count);
}

}  // extern "C"
