// Mail through the local sendmail program, and parsers that take mail
// messages apart.
#pragma once

#include "common/ttypes.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { MAIL_NO_BODY = 12533, MAIL_NO_PKCS10 = 0x9500 };

typedef struct {
  char *to;
  char *from;
  char *subject;
  char *replyTo;
  char *errorsTo;
  char *sender;
  char *cc;
  char *bcc;
  char *mimeVersion;
} MAIL_MESSAGE_HEADER;

void InitializeMailMessageHeader(MAIL_MESSAGE_HEADER *header);
// Frees the nine fields with T_free, not the record.
void DestroyMailMessageHeader(MAIL_MESSAGE_HEADER *header);

// The positional forms of SendMailMessage, SendMailMessageWithOptions and
// BuildMailHeaderAlloc below: each fills a MAIL_MESSAGE_HEADER with its nine
// header arguments.
int SendMail(const char *to, const char *from, const char *subject, const char *replyTo,
             const char *errorsTo, const char *sender, const char *cc, const char *bcc,
             const char *mimeVersion, const char *bodies[], const char *mimeTypes[], int count);
int SendMailWithOptions(const char *to, const char *from, const char *subject,
                        const char *replyTo, const char *errorsTo, const char *sender,
                        const char *cc, const char *bcc, const char *mimeVersion,
                        const char *bodies[], const char *mimeTypes[], int count,
                        const char *options);
int BuildMessageHeaderAlloc(ITEM *header, const char *to, const char *from, const char *subject,
                            const char *replyTo, const char *errorsTo, const char *sender,
                            const char *cc, const char *bcc, const char *mimeVersion);

// Parsers over (bytes, length); results are T_malloc'ed and the caller's.
int GetNetscapePKCS10FromMessageAlloc(ITEM *result, const unsigned char *bytes,
                                      unsigned int length);
int GetUuencodedBlockFromMessageAlloc(ITEM *result, const unsigned char *bytes,
                                      unsigned int length);
int GetEmailHeaderAndBodyFromMessageAlloc(ITEM *header, ITEM *body, const unsigned char *bytes,
                                          unsigned int length);
int GetSMTPHeaderValueFromMessageHeaderAlloc(char **value, const char *name,
                                             const unsigned char *bytes, unsigned int length);
// Upper-cases mimeType and transferEncoding in place.
int GetMIMEBodyPartFromMessageBodyAlloc(ITEM *result, char *mimeType, char *transferEncoding,
                                        const unsigned char *bytes, unsigned int length);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
// The header's fields are only read; a null field is a line left out.
// mimeTypes[i] is a whole header line ("Content-Type: text/plain\n").
// count 1 sends a single part, any other count a multipart/mixed message.
// Sender-domain options come from $ORMSINSTALL/config/email.conf.
int SendMailMessage(const MAIL_MESSAGE_HEADER &header, const char *bodies[],
                    const char *mimeTypes[], int count);
// The same with the sendmail options given. 0, 256 no memory, 288 pipe or
// write failure, 12533 no first part.
int SendMailMessageWithOptions(const MAIL_MESSAGE_HEADER &header, const char *bodies[],
                               const char *mimeTypes[], int count, const char *options);
// text gets a T_malloc'ed header; its length counts the NUL. 0 or 256.
int BuildMailHeaderAlloc(ITEM *text, const MAIL_MESSAGE_HEADER &header);

namespace thkq::mailhooks {
// Test seam: the sendmail program run for every message; null restores the
// build-time setting.
void SetSendmailPath(const char *path);
}  // namespace thkq::mailhooks
#endif
