/*
 * Checks the Base64 stream filter in both directions, with the openssl command as the reference
 * for the text. A BASE64_STREAM sits on an inner IO_CTX: MemText feeds it text to decode, and
 * LineSink collects encoded lines or fails on demand. Reading goes on until a nonzero status, and
 * the last data can arrive together with the end status. Writing holds back an incomplete line
 * until Base64StreamWriteFinal. Failures surface as TK_IO_FAILURE, with the cause left in
 * lastError.
 */
#include "toolkit/objects/b64stream.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/tmem.h"
#include "tests/support/testsupport.h"
#include "toolkit/objects/tkerrors.h"

using thkq::test::Bytes;
using thkq::test::Openssl;

namespace {

// A memory stream over a copy of the text; owns the block.
struct MemText {
  IO_CTX io = {};
  MEM_IO_BUFFER mem = {nullptr, 0, 0};
  explicit MemText(const std::string &text) {
    mem.data = T_malloc(static_cast<unsigned>(text.size()));
    T_memcpy(mem.data, reinterpret_cast<CPOINTER>(text.data()), static_cast<unsigned>(text.size()));
    mem.length = static_cast<unsigned>(text.size());
    InitMemIOContext(&io);
    // The handle points into this same object, so a MemText must stay where it is while a stream
    // uses it. A copy would also free the block twice.
    io.handle = &mem;
  }
  ~MemText() { T_free(mem.data); }
};

// Inner stream that records the lines put to it and can be made to fail.
struct LineSink {
  IO_CTX io = {};
  std::vector<std::string> lines;
  bool failPut = false, failRewind = false, failGet = false;
  LineSink() {
    // Lambdas without captures convert to the plain function pointers of IO_CTX, so the sink has
    // to be found through the handle.
    io.PutLine = [](const char *line, void *h) {
      auto *s = static_cast<LineSink *>(h);
      if (s->failPut) return 288;
      s->lines.emplace_back(line);
      return 0;
    };
    // Delivers no text in either case; just the status differs.
    io.GetLine = [](char *, unsigned, void *h) {
      return static_cast<LineSink *>(h)->failGet ? 288 : 280;
    };
    io.Rewind = [](void *h) { return static_cast<LineSink *>(h)->failRewind ? 288 : 0; };
    io.handle = this;
  }
  // Lines arrive without their line ends. Adding one to each, the last included, gives the layout
  // that openssl prints.
  std::string Text() const {
    std::string t;
    for (const auto &l : lines) t += l + "\n";
    return t;
  }
};

Bytes RandomBytes(std::size_t n, unsigned seed) {
  // A fixed seed makes the data the same in each run, so a failure can be repeated.
  std::mt19937 gen(seed);
  Bytes b(n);
  for (auto &x : b) x = static_cast<std::uint8_t>(gen());
  return b;
}

// The oracle's Base64 text of the bytes; through a file, since the bytes
// may be larger than a pipe holds.
std::string OpensslBase64(const Bytes &data) {
  thkq::test::TempDir dir;
  thkq::test::WriteBytes(dir.file("in.bin"), data);
  return Openssl({"base64", "-e", "-in", dir.file("in.bin")});
}

// Reads the filter to its end in pieces of `step` bytes.
int ReadAll(BASE64_STREAM *s, unsigned step, Bytes *out) {
  std::vector<unsigned char> buf(step);
  for (;;) {
    unsigned got = 0;
    int rc = Base64StreamRead(buf.data(), &got, step, s);
    // Appends before looking at the status, because the call that reports the end may also deliver
    // the last bytes.
    out->insert(out->end(), buf.begin(), buf.begin() + got);
    if (rc) return rc;
  }
}

TEST(Base64Stream, DecodesOpensslTextByteForByte) {
  Bytes data = RandomBytes(200 * 1024, 7);
  std::string text = OpensslBase64(data);
  // Steps below a line's size go through the work buffer, larger ones
  // straight into the caller's buffer.
  for (unsigned step : {1u, 47u, 48u, 51u, 4096u, 300000u}) {
    MemText inner(text);
    BASE64_STREAM s;
    Base64StreamConstructor(&s, &inner.io);
    Bytes out;
    EXPECT_EQ(ReadAll(&s, step, &out), TK_END_OF_DATA) << step;
    EXPECT_TRUE(out == data) << "step " << step << ": " << out.size() << " bytes";
    Base64StreamDestructor(&s);
  }
}

TEST(Base64Stream, EndOfDataKeepsCountThenGivesNothing) {
  MemText inner(OpensslBase64(thkq::test::ToBytes("hello world")));
  BASE64_STREAM s;
  Base64StreamConstructor(&s, &inner.io);
  unsigned char buf[64];
  // Starts at a wrong value to show that the call itself sets the count, here and in the loop
  // below.
  unsigned got = 99;
  EXPECT_EQ(Base64StreamRead(buf, &got, sizeof buf, &s), TK_END_OF_DATA);
  EXPECT_EQ(got, 11u) << "bytes delivered before the end stay counted";
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), got), "hello world");
  for (int i = 0; i < 2; ++i) {
    got = 99;
    EXPECT_EQ(Base64StreamRead(buf, &got, sizeof buf, &s), TK_END_OF_DATA);
    EXPECT_EQ(got, 0u);
  }
  // A rewind starts over with a fresh codec.
  ASSERT_EQ(Base64StreamRewind(&s), 0);
  // Five of the eleven bytes are asked for, so the end is not reached and the status is 0.
  EXPECT_EQ(Base64StreamRead(buf, &got, 5, &s), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), got), "hello");
  Base64StreamDestructor(&s);
}

TEST(Base64Stream, BadTextAndInnerFailures) {
  const struct {
    const char *name, *text;
    // The detail expected in lastError; the returned status is TK_IO_FAILURE for all three rows.
    // The third text has 7 characters, which is no whole number of groups of four.
    int detail;
  } cases[] = {
      {"character outside the alphabet", "aGVs*G8=\n", TK_BAD_BASE64},
      {"text after padding", "aGk=aGk=\n", TK_BAD_BASE64},
      {"group cut short at the end", "aGVsbG8\n", TK_BAD_BASE64},
  };
  for (const auto &c : cases) {
    MemText inner(c.text);
    BASE64_STREAM s;
    Base64StreamConstructor(&s, &inner.io);
    Bytes out;
    EXPECT_EQ(ReadAll(&s, 100, &out), TK_IO_FAILURE) << c.name;
    EXPECT_EQ(s.lastError, c.detail) << c.name;
    Base64StreamDestructor(&s);
  }

  LineSink sink;
  sink.failGet = true;
  BASE64_STREAM s;
  Base64StreamConstructor(&s, &sink.io);
  unsigned char buf[8];
  unsigned got = 0;
  EXPECT_EQ(Base64StreamRead(buf, &got, sizeof buf, &s), TK_IO_FAILURE);
  EXPECT_EQ(s.lastError, TK_BASE64_INNER_STREAM);
  sink.failRewind = true;
  EXPECT_EQ(Base64StreamRewind(&s), TK_IO_FAILURE);
  EXPECT_EQ(s.lastError, TK_BASE64_INNER_STREAM);

  char line[8];
  // Cleared so that the next check can't pass on a value left by an earlier failure.
  s.lastError = 0;
  EXPECT_EQ(s.io.GetLine(line, sizeof line, s.io.handle), TK_IO_FAILURE);
  EXPECT_EQ(s.lastError, TK_NOT_SUPPORTED);
  s.lastError = 0;
  EXPECT_EQ(s.io.PutLine("x", s.io.handle), TK_IO_FAILURE);
  EXPECT_EQ(s.lastError, TK_NOT_SUPPORTED);
  Base64StreamDestructor(&s);
}

TEST(Base64Stream, WritesLinesOf64AndFinalShortLine) {
  Bytes data = RandomBytes(100, 3);
  LineSink sink;
  BASE64_STREAM s;
  Base64StreamConstructor(&s, &sink.io);
  ASSERT_EQ(Base64StreamWrite(data.data(), static_cast<unsigned>(data.size()), &s), 0);
  // 100 bytes fill two lines of 48. The other 4 stay in the stream until the final call writes
  // them as a short third line.
  ASSERT_EQ(sink.lines.size(), 2u);
  EXPECT_EQ(sink.lines[0].size(), 64u);
  ASSERT_EQ(Base64StreamWriteFinal(&s), 0);
  ASSERT_EQ(sink.lines.size(), 3u);
  EXPECT_EQ(sink.Text(), OpensslBase64(data));
  Base64StreamDestructor(&s);

  // Large input in uneven writes, chunked internally, against the oracle.
  Bytes big = RandomBytes(150001, 9);
  LineSink sink2;
  Base64StreamConstructor(&s, &sink2.io);
  std::size_t pos = 0;
  // The sizes add up to 150001 and mostly end inside a group of three or a line, so leftovers must
  // carry over from one write to the next.
  for (std::size_t step : {1u, 2u, 70000u, 13u, 79985u}) {
    ASSERT_EQ(Base64StreamWrite(big.data() + pos, static_cast<unsigned>(step), &s), 0);
    pos += step;
  }
  ASSERT_EQ(pos, big.size());
  ASSERT_EQ(Base64StreamWriteFinal(&s), 0);
  EXPECT_EQ(sink2.Text(), OpensslBase64(big));
  Base64StreamDestructor(&s);

  LineSink failing;
  failing.failPut = true;
  Base64StreamConstructor(&s, &failing.io);
  // 48 bytes make exactly one full line, so the inner put, and its failure, happens in this call
  // and not in the final one.
  EXPECT_EQ(Base64StreamWrite(data.data(), 48, &s), TK_IO_FAILURE);
  EXPECT_EQ(s.lastError, TK_BASE64_INNER_STREAM);
  Base64StreamDestructor(&s);
}

}  // namespace
