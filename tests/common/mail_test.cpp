/*
 * Checks outgoing mail by running the senders in a child process against a shell script that
 * stands in for sendmail. The parent prepares files in a temporary folder, the child points the
 * mail code at the script and sends, and the parent then compares the recorded arguments, message
 * bytes and stderr with the expected text. Program path, environment and working folder are
 * changed in the child, so one case does not affect the next. The ORMSLog tests reach the same
 * sender through the log, and the header test calls the builders in the test process itself.
 */
#include "common/mail.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "common/ormslog.h"
#include "common/tmem.h"
#include "tests/common/child.h"
#include "tests/support/testsupport.h"

namespace {

using thkq::test::InChild;
using thkq::test::ReadFile;
using thkq::test::TempDir;
using thkq::test::WriteFile;

// A sendmail stand-in that appends its arguments to args (one line a run)
// and its standard input to message.
class FakeSendmail {
 public:
  // The paths of args and message are written into the script, so it needs no variables from its
  // caller. Single quotes keep a path with spaces in one piece, but a path holding a single quote
  // would break the script. Both files are appended to, so a second run shows up as a second line
  // in args.
  FakeSendmail() {
    std::filesystem::create_directories(dir_.path() / "install/config");
    std::filesystem::create_directories(dir_.path() / "work");
    program_ = dir_.file("sendmail");
    WriteFile(program_, "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + dir_.file("args") +
                            "'\ncat >> '" + dir_.file("message") + "'\n");
    // The script is started by its path, which needs the execute permission.
    chmod(program_.c_str(), 0755);
  }
  const std::string &program() const { return program_; }
  std::string install() const { return dir_.file("install"); }
  std::string work() const { return dir_.file("work"); }
  std::string file(const char *name) const { return dir_.file(name); }
  // An empty string stands for "never ran", so a test that expects a run fails on its comparison
  // instead of on reading an absent file.
  std::string args() const { return Exists("args") ? ReadFile(dir_.file("args")) : ""; }
  std::string message() const { return Exists("message") ? ReadFile(dir_.file("message")) : ""; }
  bool Exists(const char *name) const { return std::filesystem::exists(dir_.path() / name); }
  // The child's setting: stand-in program, install folder, work folder.
  void Use() const {
    // These settings belong to the whole process, so Use() must be called inside the child and
    // before the first send or log call.
    thkq::mailhooks::SetSendmailPath(program_.c_str());
    setenv("ORMSINSTALL", install().c_str(), 1);
    // With this variable set, the log writes nothing until a stream is given, and several tests
    // here read the log lines from stderr.
    unsetenv("HTTP_USER_AGENT");
    // The work folder matters because the SYNC_EMAIL marker is put there and found through the
    // current folder. Status 120 stands apart from the small codes the test bodies return.
    if (chdir(work().c_str()) != 0) _exit(120);
  }

 private:
  TempDir dir_;
  std::string program_;
};

const char *kText = "Content-Type: text/plain; charset=us-ascii\n";

// A header field of a test's record (the senders only read it).
char *Text(const char *text) { return const_cast<char *>(text); }

// One message sent through the positional interface or with the header as
// a record.
enum class Form { kPositional, kRecord };

// Returns the sender's own result code, which most callers pass on as the child's exit status.
// Both forms carry the same to, from and subject, so they can be held to the same expected bytes.
int SendOne(const char *from, const char *body, Form form = Form::kPositional) {
  const char *bodies[] = {body};
  const char *types[] = {kText};
  if (form == Form::kRecord) {
    MAIL_MESSAGE_HEADER header;
    // The record is an uninitialised local. Setting its fields to null first is what makes the
    // unset ones, such as cc, drop out of the message.
    InitializeMailMessageHeader(&header);
    header.to = Text("to@example.org");
    header.from = Text(from);
    header.subject = Text("Subject line");
    return SendMailMessage(header, bodies, types, 1);
  }
  return SendMail("to@example.org", from, "Subject line", nullptr, nullptr, nullptr, nullptr,
                  nullptr, nullptr, bodies, types, 1);
}

TEST(SendMail, CommandOptions) {
  struct Case {
    const char *name;
    // An empty SYNC_EMAIL file in the child's current folder takes -odq out of the command.
    bool syncMarker;
    const char *emailConf;  // null: no email.conf
    const char *from;
    std::string args;
  } cases[] = {
      {"queued without the marker", false, nullptr, "me@example.org", "-bm -t -odq"},
      {"delivered at once with the marker", true, nullptr, "me@example.org", "-bm -t"},
      {"domain options appended", false, "Example.ORG -fbounce\n", "me@example.org",
       "-bm -t -odq -fbounce"},
      {"domain compared ignoring case", true, "example.org -fbounce\n", "me@EXAMPLE.org",
       "-bm -t -fbounce"},
      {"other domain gets nothing", false, "example.org -fbounce\n", "me@other.net",
       "-bm -t -odq"},
      {"sender without at sign", false, "example.org -fbounce\n", "me", "-bm -t -odq"},
      {"domain is what follows the first at sign", false, "b@example.org -fx\n",
       "a@b@example.org", "-bm -t -odq -fx"},
  };
  for (const Case &c : cases) {
    FakeSendmail fake;
    if (c.syncMarker) WriteFile(fake.work() + "/SYNC_EMAIL", "");
    if (c.emailConf) WriteFile(fake.install() + "/config/email.conf", c.emailConf);
    auto r = InChild([&] {
      fake.Use();
      return SendOne(c.from, "body\n");
    });
    EXPECT_EQ(r.status, 0) << c.name;
    // The script ends each run with one newline, so equality also proves that sendmail ran exactly
    // once.
    EXPECT_EQ(fake.args(), c.args + "\n") << c.name;
    // This line is expected in every case, also where no email.conf was written.
    EXPECT_NE(r.err.find("SendMail: checking [" + fake.install() +
                         "/config/email.conf] file for additional sendmail options"),
              std::string::npos)
        << c.name << r.err;
    // Whether options were found is read off the expected command. The last word of "-bm -t -odq
    // -fbounce" is -fbounce, which must be logged as found; for "-bm -t -odq" the last word is
    // -odq, which must not be.
    bool found = c.args.find(" -f") != std::string::npos;
    EXPECT_EQ(r.err.find("SendMail: found additional sendmail options [" +
                         c.args.substr(c.args.rfind(' ') + 1) + "]\n") != std::string::npos,
              found)
        << c.name << r.err;
  }
}

TEST(SendMail, SinglePartMessageBytes) {
  for (Form form : {Form::kPositional, Form::kRecord}) {
    FakeSendmail fake;
    auto r = InChild([&] {
      fake.Use();
      return SendOne("me@example.org", "Hello,\nbody text.\n", form);
    });
    EXPECT_EQ(r.status, 0);
    // The type text brings its own newline and the body follows it directly. A single part gets no
    // boundary.
    EXPECT_EQ(fake.message(),
              "To: to@example.org\nFrom: me@example.org\nSubject: Subject line\n"
              "MIME-Version: 1.0\nContent-Type: text/plain; charset=us-ascii\nHello,\nbody text.\n")
        << (form == Form::kRecord ? "record" : "positional");
  }
}

TEST(SendMail, MultipartMessageBytes) {
  FakeSendmail fake;
  // The boundary contains the time in seconds at which the child sent. Variables set in the child
  // do not come back to the parent, so the child leaves the times before and after the call in
  // this file.
  const std::string times = fake.file("times");
  auto r = InChild([&] {
    fake.Use();
    const char *bodies[] = {"first body", "second body"};
    const char *types[] = {"Content-Type: text/plain\n", "Content-Type: text/html\n"};
    time_t t0 = time(nullptr);
    int rc = SendMailWithOptions("a@b", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, "2.0", bodies, types, 2, nullptr);
    time_t t1 = time(nullptr);
    FILE *f = fopen(times.c_str(), "w");
    fprintf(f, "%lld %lld", static_cast<long long>(t0), static_cast<long long>(t1));
    fclose(f);
    return rc;
  });
  ASSERT_EQ(r.status, 0);
  long long t0 = 0, t1 = 0;
  ASSERT_EQ(std::sscanf(ReadFile(times).c_str(), "%lld %lld", &t0, &t1), 2);
  std::string got = fake.message();
  bool matched = false;
  // Any second from t0 to t1 may be the one in the boundary. With t0 = 100 and t1 = 101 two whole
  // messages are built, and one must match byte for byte.
  for (long long t = t0; t <= t1; ++t) {
    std::string b = "=================TarnholtOnlineCA_" + std::to_string(t) + "_";
    std::string want = "To: a@b\nMIME-Version: 2.0\nContent-Type: multipart/mixed; boundary=\"" + b +
                       "\"\n--" + b + "\nContent-Type: text/plain\n\nfirst body\n--" + b +
                       "\nContent-Type: text/html\n\nsecond body\n--" + b + "--\n\n";
    matched = matched || got == want;
  }
  EXPECT_TRUE(matched) << got;
  EXPECT_EQ(fake.args(), "-bm -t -odq\n");
}

// Each check in the child returns a code of its own, so the status tells which of the three calls
// gave an unexpected answer.
TEST(SendMail, MissingFirstPart) {
  FakeSendmail fake;
  auto r = InChild([&] {
    fake.Use();
    const char *bodies[] = {nullptr};
    const char *types[] = {kText};
    const char *noType[] = {nullptr};
    const char *body[] = {"x"};
    if (SendMail("a", "b", "c", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, bodies,
                 types, 1) != MAIL_NO_BODY) {
      return 1;
    }
    if (SendMailWithOptions("a", "b", "c", nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr, body, noType, 1, "-fx") != 12533) {
      return 2;
    }
    MAIL_MESSAGE_HEADER header;
    InitializeMailMessageHeader(&header);
    // Here the arrays themselves are null although the count is 1, so they must be tested before
    // their first element is read.
    return SendMailMessageWithOptions(header, nullptr, nullptr, 1, nullptr) == MAIL_NO_BODY ? 0
                                                                                           : 3;
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(fake.Exists("args"));  // sendmail never started
  EXPECT_NE(r.err.find("ERROR "), std::string::npos);
  EXPECT_NE(r.err.find("mimeType or mimeBodyPart is null, check email template header\n"),
            std::string::npos);
}

// A sendmail that is missing or leaves without reading: the write fails
// with 288 and the process lives on, with SIGPIPE neither pending nor
// blocked afterwards.
TEST(SendMail, BrokenPipeDoesNotKill) {
  TempDir dir;
  const std::string quitter = dir.file("quitter");
  WriteFile(quitter, "#!/bin/sh\nexit 0\n");
  chmod(quitter.c_str(), 0755);
  const std::string missing = dir.file("no-such-sendmail");
  for (const std::string &program : {quitter, missing}) {
    auto r = InChild([&] {
      // This test does not use FakeSendmail, so an install folder inherited from the environment
      // has to be removed by hand.
      unsetenv("ORMSINSTALL");
      thkq::mailhooks::SetSendmailPath(program.c_str());
      // More than any pipe holds, so the write must meet the closed end.
      std::string big(4 << 20, 'x');
      int rc = SendOne("me@example.org", big.c_str());
      sigset_t pending, mask;
      sigpending(&pending);
      // With a null set the call changes nothing and only reads the current mask.
      pthread_sigmask(SIG_BLOCK, nullptr, &mask);
      if (sigismember(&pending, SIGPIPE) || sigismember(&mask, SIGPIPE)) return 3;
      // The code is compared in the child because an exit status keeps only the low 8 bits: 288
      // would arrive as 288 - 256 = 32.
      return rc == 288 ? 0 : 1;
    });
    EXPECT_EQ(r.status, 0) << program << "\n" << r.err;
  }
}

// A SIGPIPE the program already had blocked and pending stays pending.
TEST(SendMail, ForeignPendingSigpipeKept) {
  FakeSendmail fake;
  auto r = InChild([&] {
    fake.Use();
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    // Blocking must come before raise(). The other way round, the default action of SIGPIPE would
    // end the child.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    raise(SIGPIPE);
    if (SendOne("a@b", "x") != 0) return 1;
    sigset_t pending, mask;
    sigpending(&pending);
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return sigismember(&pending, SIGPIPE) && sigismember(&mask, SIGPIPE) ? 0 : 2;
  });
  EXPECT_EQ(r.status, 0);
}

// Logs (level, text) lines at line 12.. of "src/x" in a child that uses
// the stand-in and the given ormslog.conf.
thkq::test::ChildResult LogLines(const FakeSendmail &fake, const std::string &conf,
                                 std::initializer_list<std::pair<int, const char *>> lines) {
  // The file must be in place before the child starts, because the log reads its configuration at
  // its first call.
  WriteFile(fake.install() + "/config/ormslog.conf", conf);
  return InChild([&] {
    fake.Use();
    int at = 12;
    // The text goes through "%s", so a percent sign in it is not taken as a format.
    for (const auto &[level, text] : lines) ORMSLog(level, 0, 0, at++, "src/x", "%s", text);
    return 0;
  });
}

TEST(ORMSLogMail, SevereLinesMailed) {
  FakeSendmail fake;
  auto r = LogLines(fake, "emailaddr admin@example.org\nlevel 3\n",
                    {{ORMS_LOG_ERROR, "error 1"}, {ORMS_LOG_WARNING, "warning"}});
  // A lower number is more severe: with level 3 the error (3) is mailed and the warning (4) is
  // only written.
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(fake.args(), "-bm -t -odq\n");
  size_t end = r.err.find('\n');
  ASSERT_NE(end, std::string::npos);
  // The time stamp cannot be known beforehand, so the expected mail body is taken from the first
  // stderr line, which is the error itself.
  std::string line = r.err.substr(0, end + 1);
  EXPECT_NE(line.find("x(12):error 1\n"), std::string::npos) << line;
  EXPECT_EQ(fake.message(),
            "To: admin@example.org\nFrom: \nSubject: ORMS Error Logging Message\n"
            "MIME-Version: 1.0\nContent-Type: text/plain; charset=us-ascii\n" +
                line);
}

// The mail path logs at INFO; with the mail level at DEBUG those lines are
// written but not mailed in turn.
TEST(ORMSLogMail, MailingDoesNotRecurse) {
  FakeSendmail fake;
  WriteFile(fake.install() + "/config/email.conf", "example.org -fbounce\n");
  auto r = LogLines(fake, "emailaddr admin@example.org\nlevel 7\n", {{ORMS_LOG_NOTICE, "once"}});
  ASSERT_EQ(r.status, 0);
  // One args line means one mail. The mail path's INFO lines (6) are also within level 7, so
  // without a guard each mail would cause more. The sender is empty, hence no domain matches and
  // -fbounce is not added.
  EXPECT_EQ(fake.args(), "-bm -t -odq\n");
  EXPECT_NE(r.err.find("SendMail: checking ["), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("SendMail: from: , fromDomain: , counter i = 0\n"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("SendMail: no additional sendmail options found. using default\n"),
            std::string::npos)
      << r.err;
  // The notice itself and the three SendMail lines checked above make 4.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 4) << r.err;
}

TEST(ORMSLogMail, NoAddressNoMail) {
  FakeSendmail fake;
  // The key without a value gives no address, so even the most severe level starts no mail.
  auto r = LogLines(fake, "level 7\nemailaddr\n", {{ORMS_LOG_EMERGENCY, "x"}});
  ASSERT_EQ(r.status, 0);
  EXPECT_FALSE(fake.Exists("args"));
}

TEST(MailHeader, BuildAndDestroy) {
  struct Case {
    // The initialisers below follow the field order, with mimeVersion last. Left null it becomes
    // 1.0, while the other fields are left out when null.
    MAIL_MESSAGE_HEADER fields;
    // A std::string made from a literal stops before its NUL, so one is added by hand. The second
    // case is 18 characters plus the NUL, a len of 19.
    std::string want;  // the NUL included
  } cases[] = {
      {{Text("t"), Text("f"), Text("s"), Text("r"), Text("e"), Text("snd"), Text("c"), Text("b"),
        nullptr},
       std::string("To: t\nFrom: f\nSubject: s\nReply-To: r\nErrors-To: e\nSender: snd\n"
                   "cc: c\nbcc: b\nMIME-Version: 1.0\n") +
           '\0'},
      {{nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, Text("1.1")},
       std::string("MIME-Version: 1.1\n") + '\0'},
  };
  for (const Case &c : cases) {
    const MAIL_MESSAGE_HEADER &f = c.fields;
    ITEM positional = {nullptr, 0}, record = {nullptr, 0};
    ASSERT_EQ(BuildMessageHeaderAlloc(&positional, f.to, f.from, f.subject, f.replyTo,
                                      f.errorsTo, f.sender, f.cc, f.bcc, f.mimeVersion),
              0);
    ASSERT_EQ(BuildMailHeaderAlloc(&record, f), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(positional.data), positional.len), c.want);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(record.data), record.len), c.want);
    // The builders hand over blocks that the caller must release with T_free.
    T_free(positional.data);
    T_free(record.data);
  }

  MAIL_MESSAGE_HEADER m;
  InitializeMailMessageHeader(&m);
  EXPECT_EQ(m.to, nullptr);
  EXPECT_EQ(m.mimeVersion, nullptr);
  // Fields given to DestroyMailMessageHeader must come from T_malloc, because it releases them.
  // The literals in the table above must never be passed to it.
  m.to = reinterpret_cast<char *>(T_malloc(3));
  m.bcc = reinterpret_cast<char *>(T_malloc(3));
  DestroyMailMessageHeader(&m);  // ASan checks the release
  EXPECT_EQ(m.to, nullptr);
  EXPECT_EQ(m.bcc, nullptr);
}

}  // namespace
