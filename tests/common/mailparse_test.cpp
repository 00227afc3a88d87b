/*
 * Feeds short messages held in strings to the mail parsers and compares what each one extracts.
 * The parsers allocate their results, which the caller must free; a helper turns a result block
 * into a string, frees it and clears the ITEM for the next call. Input lines may end in LF or
 * CRLF, while the extracted blocks come back with CRLF. The tests share no state.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/mail.h"
#include "common/tmem.h"

namespace {

// The pointer is borrowed from the string and goes stale when the string is changed, so it is
// taken anew after each assignment to a message.
const unsigned char *Bytes(const std::string &s) {
  return reinterpret_cast<const unsigned char *>(s.data());
}
unsigned Len(const std::string &s) { return static_cast<unsigned>(s.size()); }

// Takes over a result block and frees it.
std::string Take(ITEM *item) {
  // The text is copied before the block is freed, and the length is used because the block need
  // not end in a NUL.
  std::string s(reinterpret_cast<char *>(item->data), item->len);
  T_free(item->data);
  item->data = nullptr;
  item->len = 0;
  return s;
}

TEST(MailParse, NetscapePKCS10Blocks) {
  // M and 63 more characters make 64, the shortest line that starts a block. The failing case with
  // 62 more has 63.
  const std::string b1 = "M" + std::string(63, 'A');
  const std::string b2 = "M" + std::string(70, 'B');
  // Length and the leading M count only for a block's first line. Once inside, short and blank
  // lines such as "zz" are kept until a line with a space, and the blocks found are joined.
  struct Case {
    const char *name;
    std::string message;
    int rc;
    std::string want;
  } cases[] = {
      {"one block to the first line with a space",
       "Subject: x\n\n" + b1 + "\nQQQQ\n\nend of it\n" + b1 + "\n", 0,
       b1 + "\r\nQQQQ\r\n\r\n" + b1 + "\r\n"},
      {"two blocks, crlf input", "text here\r\n" + b1 + "\r\nzz\r\nsome words\r\n" + b2 + "\r\n", 0,
       b1 + "\r\nzz\r\n" + b2 + "\r\n"},
      {"63 characters do not start a block", "M" + std::string(62, 'A') + "\n", MAIL_NO_PKCS10, ""},
      {"a space keeps a line out", "M" + std::string(63, 'A') + " x\n", MAIL_NO_PKCS10, ""},
      {"must begin with M", "N" + std::string(70, 'A') + "\n", MAIL_NO_PKCS10, ""},
      {"empty message", "", MAIL_NO_PKCS10, ""},
  };
  for (const Case &c : cases) {
    ITEM out = {nullptr, 0};
    EXPECT_EQ(GetNetscapePKCS10FromMessageAlloc(&out, Bytes(c.message), Len(c.message)), c.rc)
        << c.name;
    // On failure the ITEM stays null, so there is nothing to free.
    if (c.rc == 0) EXPECT_EQ(Take(&out), c.want) << c.name;
    else EXPECT_EQ(out.data, nullptr) << c.name;
  }
}

TEST(MailParse, UuencodedBlock) {
  ITEM out = {nullptr, 0};
  std::string m = "hello\nbegin 644 f\nM86)C\n`\nend\nafter\n";
  ASSERT_EQ(GetUuencodedBlockFromMessageAlloc(&out, Bytes(m), Len(m)), 0);
  // The begin and end lines are left out, and the lines between are returned still encoded.
  EXPECT_EQ(Take(&out), "M86)C\r\n`\r\n");
  m = "begin 644 f\nline\n";  // no end line: to the end of the message
  ASSERT_EQ(GetUuencodedBlockFromMessageAlloc(&out, Bytes(m), Len(m)), 0);
  EXPECT_EQ(Take(&out), "line\r\n");
  // A begin line followed at once by end counts as no block and gives the same 298 as a message
  // without one.
  for (std::string none : {"no block\n", "begin 644 f\nend\n", ""}) {
    EXPECT_EQ(GetUuencodedBlockFromMessageAlloc(&out, Bytes(none), Len(none)), 298) << none;
  }
}

TEST(MailParse, HeaderAndBody) {
  ITEM h = {nullptr, 0}, b = {nullptr, 0};
  std::string m = "From: a\nTo: b\n\nbody 1\n\nbody 2\n";
  ASSERT_EQ(GetEmailHeaderAndBodyFromMessageAlloc(&h, &b, Bytes(m), Len(m)), 0);
  EXPECT_EQ(Take(&h), "From: a\r\nTo: b\r\n");
  // The blank separator line goes to the body, which therefore starts with a CRLF.
  EXPECT_EQ(Take(&b), "\r\nbody 1\r\n\r\nbody 2\r\n");
  // Without a blank line the whole message is header and the body is empty, which is not an error.
  m = "From: a\n";
  ASSERT_EQ(GetEmailHeaderAndBodyFromMessageAlloc(&h, &b, Bytes(m), Len(m)), 0);
  EXPECT_EQ(Take(&h), "From: a\r\n");
  EXPECT_EQ(Take(&b), "");
}

TEST(MailParse, HeaderValue) {
  std::string m = "From: a@b\r\nSubject: hello there\r\nSubject: second\r\n";
  char *value = nullptr;
  ASSERT_EQ(GetSMTPHeaderValueFromMessageHeaderAlloc(&value, "Subject:", Bytes(m), Len(m)), 0);
  ASSERT_NE(value, nullptr);
  // The value starts right after the searched name, so the space is kept. The line ending is
  // removed, and the first of two Subject lines wins.
  EXPECT_STREQ(value, " hello there");
  T_free(reinterpret_cast<POINTER>(value));
  // A non-null start value shows that an absent header leaves the pointer alone. The result is
  // still 0, so callers must set the pointer beforehand to tell the two apart.
  char sentinel = 0;
  value = &sentinel;
  EXPECT_EQ(GetSMTPHeaderValueFromMessageHeaderAlloc(&value, "Cc:", Bytes(m), Len(m)), 0);
  EXPECT_EQ(value, &sentinel);  // untouched when absent
}

TEST(MailParse, MimeBodyPart) {
  const std::string m =
      "--XX\n"
      "content-type: Application/PKCS10\n"
      "Content-Transfer-Encoding: base64\n"
      "\n"
      "QUJD\n"
      "REVG\n"
      "--XX\n"
      "Content-Type: text/plain\n"
      "Content-Transfer-Encoding: base64\n"
      "\n"
      "ignored\n"
      "--XX\n"
      "Content-Type: application/pkcs10\n"
      "Content-Transfer-Encoding: BASE64\n"
      "\n"
      "R0hJ\n"
      "\n";
  // Writable arrays are needed because the parser turns type and encoding into upper case in
  // place; string literals would not do.
  char type[] = "application/pkcs10";
  char encoding[] = "base64";
  ITEM out = {nullptr, 0};
  ASSERT_EQ(GetMIMEBodyPartFromMessageBodyAlloc(&out, type, encoding, Bytes(m), Len(m)), 0);
  EXPECT_STREQ(type, "APPLICATION/PKCS10");
  EXPECT_STREQ(encoding, "BASE64");
  // The first and third parts match whatever their case and are joined, still in base64. The
  // middle one has the right encoding but the wrong type.
  EXPECT_EQ(Take(&out), "QUJD\r\nREVG\r\nR0hJ\r\n");

  char type2[] = "image/png", encoding2[] = "base64";
  ASSERT_EQ(GetMIMEBodyPartFromMessageBodyAlloc(&out, type2, encoding2, Bytes(m), Len(m)), 0);
  // No matching part still returns 0 with a length of 0, so callers must look at len.
  EXPECT_EQ(out.len, 0u);
  T_free(out.data);
}

}  // namespace
