/*
 * Drives the memory and file versions of IO_CTX through the same function pointers, passing
 * io.handle on each call. Small wrappers set up a stream, fill it and release it, so that a test
 * only reads, writes and compares. The tables fix where lines end, how long lines are cut and
 * which code marks end of data. Failure cases cover a refused realloc, a text read with too little
 * room and a full device.
 */
#include "common/ioctx.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/tmem.h"
#include "tests/support/testsupport.h"

namespace {

// io.handle points at this object's own buf. Don't copy a MemStream: the copy would still work on
// the first one's buffer, and both destructors would free the same data.
struct MemStream {
  IO_CTX io;
  MEM_IO_BUFFER buf{nullptr, 0, 0};
  explicit MemStream(std::string_view data = {}) {
    InitMemIOContext(&io);
    io.handle = &buf;
    if (!data.empty()) io.Write(reinterpret_cast<const unsigned char *>(data.data()),
                                static_cast<unsigned>(data.size()), io.handle);
  }
  ~MemStream() { T_free(buf.data); }
  std::string bytes() const { return std::string(reinterpret_cast<char *>(buf.data), buf.length); }
  // Every line until end of data.
  std::vector<std::string> lines(unsigned size = 64) {
    std::vector<std::string> out;
    std::vector<char> line(size);
    int rc;
    while ((rc = io.GetLine(line.data(), size, io.handle)) == 0) out.emplace_back(line.data());
    // The loop stops at any nonzero code, so this tells a normal end from an error.
    EXPECT_EQ(rc, IO_END_OF_DATA);
    return out;
  }
};

using Lines = std::vector<std::string>;

TEST(MemIO, PutLineWritesCrLf) {
  MemStream s;
  EXPECT_EQ(s.io.PutLine("ab", s.io.handle), 0);
  EXPECT_EQ(s.io.PutLine("cd", s.io.handle), 0);
  EXPECT_EQ(s.bytes(), "ab\r\ncd\r\n");
  // Reading starts at the first byte although lines were just written, so writes must not move the
  // read position.
  EXPECT_EQ(s.lines(), (Lines{"ab", "cd"}));
}

TEST(MemIO, LineEnds) {
  struct Case {
    const char *name;
    std::string data;
    unsigned size;
    // Two different end characters in a row count as one end, the same one twice as two. Size 3
    // leaves room for two characters and the NUL. When a line is cut right before its end, that
    // end is swallowed and gives no extra empty line.
    Lines want;
  } cases[] = {
      {"lf cr is one end", "a\n\rb", 64, {"a", "b"}},
      {"cr cr is two ends", "a\r\rb", 64, {"a", "", "b"}},
      {"lf lf is two ends", "a\n\nb", 64, {"a", "", "b"}},
      {"cr lf is one end", "a\r\nb\r\n", 64, {"a", "b"}},
      {"no final end", "abc", 64, {"abc"}},
      {"lone end", "\n", 64, {""}},
      {"cut by buffer size", "abcde", 3, {"ab", "cd", "e"}},
      {"cut right before end", "ab\ncd", 3, {"ab", "cd"}},
  };
  for (auto &c : cases) {
    MemStream s(c.data);
    EXPECT_EQ(s.lines(c.size), c.want) << c.name;
  }
}

TEST(MemIO, ReadAndRewind) {
  MemStream s("wxyz");
  unsigned char buf[10];
  unsigned count = 99;
  // Asking for 0 bytes succeeds and leaves count alone, hence the odd starting value 99.
  EXPECT_EQ(s.io.Read(buf, &count, 0, s.io.handle), 0);
  EXPECT_EQ(count, 99u);
  EXPECT_EQ(s.io.Read(buf, &count, 10, s.io.handle), 0);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 4), "wxyz");
  // The short read before this returned 0 with 4 of 10 bytes; end of data is reported only once
  // nothing is left.
  EXPECT_EQ(s.io.Read(buf, &count, 10, s.io.handle), IO_END_OF_DATA);
  EXPECT_EQ(s.io.Rewind(s.io.handle), 0);
  EXPECT_EQ(s.io.Read(buf, &count, 3, s.io.handle), 0);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(s.io.Write(nullptr, 0, s.io.handle), 0);
  EXPECT_EQ(s.buf.length, 4u);
}

void *FailRealloc(void *, size_t) { return nullptr; }

TEST(MemIO, FailedGrowthEmptiesStream) {
  MemStream s("data");
  // Set only after the stream holds data, so the failure hits growth of an existing buffer, and
  // taken off before anything else can allocate.
  thkq::memhooks::SetRealloc(FailRealloc);
  EXPECT_EQ(s.io.Write(reinterpret_cast<const unsigned char *>("x"), 1, s.io.handle), IO_FAILURE);
  thkq::memhooks::SetRealloc(nullptr);
  EXPECT_EQ(s.buf.data, nullptr);
  EXPECT_EQ(s.buf.length, 0u);
  char line[8];
  EXPECT_EQ(s.io.GetLine(line, sizeof line, s.io.handle), IO_END_OF_DATA);
}

struct FileStream {
  IO_CTX io;
  FILE *f;
  FileStream(const std::string &content, int binary) {
    f = tmpfile();
    fwrite(content.data(), 1, content.size(), f);
    // C requires a reposition between writing and reading the same FILE, and the tests read from
    // the start.
    rewind(f);
    InitSimpleIOContext(&io, binary);
    io.handle = f;
  }
  ~FileStream() { fclose(f); }
  std::string all() {
    std::string s;
    fflush(f);
    rewind(f);
    int c;
    while ((c = fgetc(f)) != EOF) s += static_cast<char>(c);
    return s;
  }
};

TEST(FileIO, GetLineStripsEveryLineEnd) {
  struct Case {
    std::string data;
    unsigned size;
    Lines want;
  } cases[] = {
      {"ab\ncd\n", 64, {"ab", "cd"}},
      {"ab\r\n\r\ncd", 64, {"ab", "", "cd"}},
      {"abcdef\n", 4, {"abc", "def", ""}},
      {"", 64, {}},
  };
  for (auto &c : cases) {
    FileStream s(c.data, 1);
    Lines got;
    std::vector<char> buf(c.size);
    int rc;
    while ((rc = s.io.GetLine(buf.data(), c.size, s.io.handle)) == 0) got.emplace_back(buf.data());
    EXPECT_EQ(rc, IO_END_OF_DATA);
    EXPECT_EQ(got, c.want) << c.data;
  }
}

TEST(FileIO, ReadTextAddsCrLf) {
  FileStream s("xyz\nlonger line\n", 0);
  unsigned char buf[8];
  unsigned count = 0;
  ASSERT_EQ(s.io.Read(buf, &count, sizeof buf, s.io.handle), 0);
  EXPECT_EQ(count, 5u);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), count), "xyz\r\n");
  ASSERT_EQ(s.io.Read(buf, &count, sizeof buf, s.io.handle), 0);
  // Text mode keeps 2 of the 8 bytes for CR LF, so "longer line" is cut to six characters. With
  // room for only 2 bytes the next read fails.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), count), "longer\r\n");
  EXPECT_EQ(s.io.Read(buf, &count, 2, s.io.handle), IO_FAILURE);
}

TEST(FileIO, ReadBinaryResults) {
  FileStream s("12345", 1);
  unsigned char buf[8];
  unsigned count = 0;
  EXPECT_EQ(s.io.Read(buf, &count, 3, s.io.handle), 0);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(s.io.Read(buf, &count, 8, s.io.handle), 0);  // short read at end of file
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(s.io.Read(buf, &count, 8, s.io.handle), IO_END_OF_DATA);
  EXPECT_EQ(s.io.Rewind(s.io.handle), 0);
  EXPECT_EQ(s.io.Read(buf, &count, 8, s.io.handle), 0);
  EXPECT_EQ(count, 5u);
}

TEST(FileIO, WritesAndPutLine) {
  FileStream s("", 0);
  EXPECT_EQ(s.io.PutLine("", s.io.handle), 0);
  EXPECT_EQ(s.io.PutLine("ab", s.io.handle), 0);
  // Write adds no CR even in text mode; only PutLine ends lines.
  EXPECT_EQ(s.io.Write(reinterpret_cast<const unsigned char *>("\n\x01"), 2, s.io.handle), 0);
  EXPECT_EQ(s.all(), std::string("\r\nab\r\n\n\x01"));
}

TEST(FileIO, WriteFailureIs288) {
  FILE *f = fopen("/dev/full", "w");
  ASSERT_NE(f, nullptr);
  // Without buffering the device's refusal reaches Write itself; otherwise it could surface as
  // late as fclose.
  setvbuf(f, nullptr, _IONBF, 0);
  IO_CTX io;
  InitSimpleIOContext(&io, 1);
  io.handle = f;
  EXPECT_EQ(io.Write(reinterpret_cast<const unsigned char *>("abc"), 3, io.handle), IO_FAILURE);
  fclose(f);
}

}  // namespace
