#include "common/base64.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/ormslog.h"
#include "common/tmem.h"
#include "tests/support/failmalloc.h"
#include "tests/support/logcapture.h"
#include "tests/support/testsupport.h"

namespace {

using thkq::test::Bytes;
using thkq::test::FromHex;
using thkq::test::ToHex;

Bytes Random(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  Bytes b(n);
  for (auto &x : b) x = static_cast<uint8_t>(gen());
  return b;
}

std::string Encode(const Bytes &b) {
  ITEM r{};
  EXPECT_EQ(Base64Alloc(&r, b.data(), static_cast<unsigned>(b.size())), 0);
  std::string s(reinterpret_cast<char *>(r.data), r.len);
  T_free(r.data);
  return s;
}

struct Decoded {
  int rc;
  Bytes bytes;
};

// Decodes from a heap copy of exactly the text's size, so ASan sees any
// read past it.
Decoded Decode(std::string_view text) {
  std::vector<unsigned char> in(text.begin(), text.end());
  ITEM r{};
  int rc = UnBase64Alloc(&r, reinterpret_cast<const char *>(in.data()), static_cast<unsigned>(in.size()));
  Decoded d{rc, Bytes(r.data, r.data + r.len)};
  if (rc) {
    EXPECT_EQ(r.data, nullptr);
    EXPECT_EQ(r.len, 0u);
  }
  T_free(r.data);
  return d;
}

std::string StripLineEnds(std::string s) {
  std::erase_if(s, [](char c) { return c == '\r' || c == '\n'; });
  return s;
}

std::string ToLf(std::string s) {
  std::erase(s, '\r');
  return s;
}

struct EncodeCase {
  const char *name;
  const char *hex;
  const char *text;
};

TEST(Base64, EncodeKnownValues) {
  const EncodeCase cases[] = {
      {"empty gives only CR LF", "", "\r\n"},
      {"one byte pads twice", "4D", "TQ==\r\n"},
      {"two bytes pad once", "4D61", "TWE=\r\n"},
      {"three bytes", "4D616E", "TWFu\r\n"},
      {"top bits of the alphabet", "FBFFBF", "+/+/\r\n"},
  };
  for (const auto &c : cases) EXPECT_EQ(Encode(FromHex(c.hex)), c.text) << c.name;
}

// Line rule: 64-character lines each ended by CR LF, a last line of 4 to 64
// characters, CR LF at the very end; the characters themselves as OpenSSL
// writes them.
TEST(Base64, LineShapeAndAlphabetMatchOpenssl) {
  for (size_t n : {0, 1, 2, 3, 45, 47, 48, 49, 50, 51, 95, 96, 97, 144, 145, 200}) {
    Bytes data = Random(n, static_cast<unsigned>(n));
    std::string ours = Encode(data);
    std::string theirs = thkq::test::Openssl({"base64", "-A"}, {reinterpret_cast<char *>(data.data()), n});
    EXPECT_EQ(StripLineEnds(ours), StripLineEnds(theirs)) << n;
    ASSERT_GE(ours.size(), 2u);
    ASSERT_EQ(ours.substr(ours.size() - 2), "\r\n") << n;
    size_t groups = (n + 2) / 3;
    size_t lines = groups ? (groups + 15) / 16 : 1;
    EXPECT_EQ(ours.size(), 4 * groups + 2 * lines) << n;
    size_t start = 0;
    for (size_t l = 0; l < lines; ++l) {
      size_t end = ours.find("\r\n", start);
      ASSERT_NE(end, std::string::npos);
      size_t len = end - start;
      if (l + 1 < lines) {
        EXPECT_EQ(len, 64u) << n << " line " << l;
      } else if (n) {
        EXPECT_TRUE(len >= 4 && len <= 64) << n;
      }
      start = end + 2;
    }
    EXPECT_EQ(start, ours.size()) << n;
  }
  EXPECT_EQ(Encode(Bytes(48, 0)), std::string(64, 'A') + "\r\n");
  EXPECT_EQ(Encode(Bytes(49, 0)), std::string(64, 'A') + "\r\nAA==\r\n");
}

// The encoder against libcrypto's over every length around the line and
// block steps (whole lines go a faster way than the rest), each input in a
// block of exactly its size so that ASan sees a read past it.
TEST(Base64, EveryLengthMatchesLibcrypto) {
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 260; ++n) lengths.push_back(n);
  for (size_t n : {1000, 1001, 1002, 4095, 4096, 4097, 65536}) lengths.push_back(n);
  for (size_t n : lengths) {
    Bytes data = Random(n, static_cast<unsigned>(n) + 7);
    std::string flat(4 * ((n + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(flat.data()), data.data(),
                                        static_cast<int>(n));
    flat.resize(static_cast<size_t>(written));
    std::string lines;
    for (size_t at = 0; at < flat.size(); at += 64) lines += flat.substr(at, 64) + "\r\n";
    if (flat.empty()) lines = "\r\n";
    auto heap = std::make_unique<unsigned char[]>(n ? n : 1);
    if (n) std::memcpy(heap.get(), data.data(), n);
    ITEM r{};
    ASSERT_EQ(Base64Alloc(&r, heap.get(), static_cast<unsigned>(n)), 0) << n;
    EXPECT_EQ(std::string(reinterpret_cast<char *>(r.data), r.len), lines) << n;
    T_free(r.data);
  }
}

// A value's text written over the block that holds it: the text
// Base64StringAlloc gives, for lengths crossing the line and group
// boundaries and values at the block's start, in its middle and at its end.
TEST(Base64, StringOverBlockIsTheStringAllocText) {
  for (size_t n : {0, 1, 2, 3, 47, 48, 49, 95, 96, 97, 144, 1000, 70001}) {
    for (size_t before : {0, 5, 300}) {
      for (size_t after : {0, 7}) {
        SCOPED_TRACE(std::to_string(n) + " at " + std::to_string(before) + ", " +
                     std::to_string(after) + " after");
        const Bytes value = Random(n, static_cast<unsigned>(n + before));
        char *want = nullptr;
        ASSERT_EQ(Base64StringAlloc(&want, value.data(), static_cast<unsigned>(n)), 0);
        const size_t size = before + n + after;
        auto *block = T_malloc(static_cast<unsigned>(size));
        std::memset(block, 0x5A, size);
        std::copy(value.begin(), value.end(), block + before);
        ASSERT_EQ(Base64StringOverBlock(&block, static_cast<unsigned>(size),
                                        static_cast<unsigned>(before), static_cast<unsigned>(n)),
                  0);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(block)), std::string(want));
        T_free(block);
        T_free(reinterpret_cast<POINTER>(want));
      }
    }
  }
  // A value that is not within the block: refused, the block freed.
  auto *block = T_malloc(10);
  EXPECT_EQ(Base64StringOverBlock(&block, 10, 4, 7), RT_NO_MEMORY);
  EXPECT_EQ(block, nullptr);
}

// The n-th T_realloc from now on fails (T_realloc then frees the block).
struct FailNthRealloc {
  static inline int countdown = 0;
  static void *Realloc(void *p, size_t n) {
    if (countdown > 0 && --countdown == 0) return nullptr;
    return std::realloc(p, n);
  }
  explicit FailNthRealloc(int n) {
    countdown = n;
    thkq::memhooks::SetRealloc(Realloc);
  }
  ~FailNthRealloc() { thkq::memhooks::SetRealloc(nullptr); }
};

// Out of memory growing the block (a value that fills it) or cutting it (a
// small value in a large block): no text, the block freed.
TEST(Base64, StringOverBlockOutOfMemoryFreesTheBlock) {
  const Bytes value = Random(5000, 3);
  for (unsigned size : {5000u, 100000u}) {
    SCOPED_TRACE(size);
    auto *block = T_malloc(size);
    std::copy(value.begin(), value.end(), block);
    FailNthRealloc fail(1);
    EXPECT_EQ(Base64StringOverBlock(&block, size, 0, 5000), RT_NO_MEMORY);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(FailNthRealloc::countdown, 0);
  }
}

TEST(Base64, EncoderChecksCapacityBeforeWriting) {
  for (size_t n : {0, 1, 3, 48, 49, 100}) {
    Bytes data = Random(n, 7);
    const std::string want = Encode(data);
    std::vector<unsigned char> buf(want.size(), 0xEE);
    ITEM out{buf.data(), static_cast<unsigned>(want.size() - 1)};
    EXPECT_EQ(EncodeBase64(&out, ITEM{data.data(), static_cast<unsigned>(n)}), RT_BUFFER_TOO_SMALL) << n;
    EXPECT_EQ(out.len, want.size() - 1);
    EXPECT_EQ(std::count(buf.begin(), buf.end(), 0xEE), static_cast<long>(buf.size())) << "wrote " << n;
    out.len = static_cast<unsigned>(want.size());
    EXPECT_EQ(EncodeBase64(&out, ITEM{data.data(), static_cast<unsigned>(n)}), 0);
    EXPECT_EQ(std::string(buf.begin(), buf.end()), want);
  }
}

struct DecodeCase {
  const char *name;
  std::string text;
  int rc;
  const char *hex;  // expected bytes when rc is 0
};

TEST(Base64, DecodeRules) {
  const DecodeCase cases[] = {
      {"plain group", "TWFu", 0, "4D616E"},
      {"empty text", "", 0, ""},
      {"only line ends", "\r\n\n\r", 0, ""},
      {"double pad gives one byte", "TQ==", 0, "4D"},
      {"single pad gives two bytes", "TWE=", 0, "4D61"},
      {"stops after a padded group", "TQ==TWFu", 0, "4D"},
      {"stops after a padded group with junk after it", "TWE=*!", 0, "4D61"},
      {"CR LF inside a group", "TW\r\nFu", 0, "4D616E"},
      {"lone LF everywhere", "T\nW\nF\nu\n", 0, "4D616E"},
      {"ends at a NUL", std::string("TWFu\0*", 6), 0, "4D616E"},
      {"padding without its last place", "TQ=", 0, "4D"},
      {"asterisk", "TWFuT*Fu", RT_BAD_BASE64, nullptr},
      {"high byte", "TWFu\xE9WFu", RT_BAD_BASE64, nullptr},
      {"URL-safe alphabet is not ours", "TW-_", RT_BAD_BASE64, nullptr},
      {"space", "TW Fu", RT_BAD_BASE64, nullptr},
      {"one character short", "TWF", RT_BAD_BASE64, nullptr},
      {"two characters short", "TWFuTW", RT_BAD_BASE64, nullptr},
      {"three characters short", "T", RT_BAD_BASE64, nullptr},
      {"cut short after a line end", "TWFu\r\nT", RT_BAD_BASE64, nullptr},
  };
  for (const auto &c : cases) {
    Decoded d = Decode(c.text);
    EXPECT_EQ(d.rc, c.rc) << c.name;
    if (c.rc == 0) {
      EXPECT_EQ(ToHex(d.bytes), ToHex(FromHex(c.hex))) << c.name;
    }
  }
}

// Groups decode on their own: the answer for a long text, whatever path
// its blocks take, is the answers of its groups (line ends dropped, the
// text ended at its NUL) one after another, up to the first padded group;
// a bad group, or characters left over, fails it.
Decoded ByGroups(const std::string &text) {
  std::string t = StripLineEnds(text.substr(0, text.find('\0')));
  Decoded all{0, {}};
  size_t at = 0;
  for (; at + 4 <= t.size(); at += 4) {
    Decoded g = Decode(t.substr(at, 4));
    if (g.rc) return Decoded{g.rc, {}};
    all.bytes.insert(all.bytes.end(), g.bytes.begin(), g.bytes.end());
    if (g.bytes.size() < 3) return all;
  }
  if (at != t.size()) return Decoded{RT_BAD_BASE64, {}};
  return all;
}

TEST(Base64, LongTextsDecodeAsTheirGroups) {
  for (const size_t n : {size_t{48}, size_t{96}, size_t{100}, size_t{301}, size_t{1000}, size_t{3000}}) {
    const Bytes data = Random(n, static_cast<unsigned>(n));
    for (const std::string &text : {Encode(data), StripLineEnds(Encode(data))}) {
      SCOPED_TRACE(testing::Message() << n << " bytes, " << text.size() << " characters");
      Decoded d = Decode(text);
      ASSERT_EQ(d.rc, 0);
      EXPECT_EQ(ToHex(d.bytes), ToHex(data));
    }
  }
  // Every byte value at places inside, across and after whole blocks.
  const std::string lines = Encode(Random(210, 7)), plain = StripLineEnds(lines);
  for (const std::string *base : {&lines, &plain}) {
    for (const size_t at : {0, 1, 2, 3, 30, 31, 32, 33, 63, 64, 65, 66, 100, 127, 128, 150, 200}) {
      for (int c = 0; c < 256; ++c) {
        std::string text = *base;
        text[at] = static_cast<char>(c);
        const Decoded want = ByGroups(text), got = Decode(text);
        ASSERT_EQ(got.rc, want.rc) << "byte " << c << " at " << at << (base == &lines ? ", lines" : "");
        ASSERT_EQ(ToHex(got.bytes), ToHex(want.bytes)) << "byte " << c << " at " << at;
      }
    }
  }
}

TEST(Base64, DecodeCapacity) {
  std::string text = "TWFuTWFu";
  std::vector<unsigned char> buf(6, 0xEE);
  ITEM in{reinterpret_cast<unsigned char *>(text.data()), static_cast<unsigned>(text.size())};
  ITEM out{buf.data(), 5};
  EXPECT_EQ(DecodeBase64(&out, in), RT_BUFFER_TOO_SMALL);
  EXPECT_EQ(buf[5], 0xEE) << "stored past the capacity";
  out.len = 6;
  EXPECT_EQ(DecodeBase64(&out, in), 0);
  EXPECT_EQ(out.len, 6u);
  EXPECT_EQ(ToHex(buf.data(), 6), "4D616E4D616E");
}

// The text may live in read-only memory: the decoder never writes to it.
TEST(Base64, DecodeLeavesTheCallersTextAlone) {
  const long page = sysconf(_SC_PAGESIZE);
  void *mem = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  const char text[] = "TWFu\r\nTWFu\r\nTQ==\r\n";
  const size_t len = sizeof text - 1;
  // At the very end of the page, so a write of a NUL after it faults too.
  char *p = static_cast<char *>(mem) + page - len;
  std::memcpy(p, text, len);
  ASSERT_EQ(mprotect(mem, page, PROT_READ), 0);
  ITEM r{};
  EXPECT_EQ(UnBase64Alloc(&r, p, static_cast<unsigned>(len)), 0);
  EXPECT_EQ(ToHex(r.data, r.len), "4D616E4D616E4D");
  T_free(r.data);
  EXPECT_EQ(std::string(p, len), text);
  munmap(mem, page);
}

TEST(Base64, StringAllocIsTerminated) {
  char *s = nullptr;
  Bytes data = FromHex("4D616E4D");
  ASSERT_EQ(Base64StringAlloc(&s, data.data(), 4), 0);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "TWFuTQ==\r\n");
  T_free(reinterpret_cast<POINTER>(s));
  ASSERT_EQ(Base64StringAlloc(&s, nullptr, 0), 0);
  EXPECT_STREQ(s, "\r\n");
  T_free(reinterpret_cast<POINTER>(s));
}

// The allocating wrappers take their blocks from T_malloc: out of memory is
// RT_NO_MEMORY with an empty result, never a partial one.
TEST(Base64, AllocatingWrappersReportOutOfMemory) {
  const Bytes data = FromHex("4D616E4D61");
  struct Case {
    const char *name;
    std::function<int()> run;
  } cases[] = {
      {"Base64Alloc", [&] {
         ITEM r{reinterpret_cast<unsigned char *>(1), 1};
         int rc = Base64Alloc(&r, data.data(), 5);
         if (rc == 0) T_free(r.data);
         return rc == RT_NO_MEMORY && (r.data || r.len) ? -1 : rc;
       }},
      {"Base64StringAlloc", [&] {
         char *s = reinterpret_cast<char *>(1);
         int rc = Base64StringAlloc(&s, data.data(), 5);
         if (rc == 0) T_free(reinterpret_cast<POINTER>(s));
         return rc == RT_NO_MEMORY && s ? -1 : rc;
       }},
      {"UnBase64Alloc", [&] {
         ITEM r{reinterpret_cast<unsigned char *>(1), 1};
         int rc = UnBase64Alloc(&r, "TWFuTWE=", 8);
         if (rc == 0) T_free(r.data);
         return rc == RT_NO_MEMORY && (r.data || r.len) ? -1 : rc;
       }},
  };
  for (const auto &c : cases) {
    auto runs = thkq::test::RunUnderEachMallocFailure(c.run);
    EXPECT_EQ(runs.failed, std::vector<int>{RT_NO_MEMORY}) << c.name;
    EXPECT_EQ(runs.completed, 0) << c.name;
  }
}

// libcrypto's Base64 BIO: the filter behind `openssl base64`.
std::string OsslEncode(const Bytes &data) {
  BIO *mem = BIO_new(BIO_s_mem());
  BIO *b64 = BIO_push(BIO_new(BIO_f_base64()), mem);
  if (!data.empty()) {
    EXPECT_EQ(BIO_write(b64, data.data(), static_cast<int>(data.size())), static_cast<int>(data.size()));
  }
  EXPECT_EQ(BIO_flush(b64), 1);
  char *p = nullptr;
  long n = BIO_get_mem_data(mem, &p);
  std::string s(p, static_cast<size_t>(n));
  BIO_free_all(b64);
  return s;
}

Bytes OsslDecode(const std::string &text) {
  BIO *mem = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  BIO *b64 = BIO_push(BIO_new(BIO_f_base64()), mem);
  Bytes out;
  unsigned char buf[4096];
  int r;
  while ((r = BIO_read(b64, buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + r);
  BIO_free_all(b64);
  return out;
}

// Random data of every length 0..200 and of one megabyte, both ways: our
// CR LF text read by OpenSSL, OpenSSL's LF text read by us, and the same
// characters apart from the line ends.
TEST(Base64, InteropWithOpensslBio) {
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 200; ++n) lengths.push_back(n);
  lengths.push_back(1 << 20);
  for (size_t n : lengths) {
    Bytes data = Random(n, static_cast<unsigned>(n) + 1000);
    std::string ours = Encode(data);
    // Compared as booleans: a megabyte in a failure message helps nobody.
    EXPECT_TRUE(OsslDecode(ours) == data) << "OpenSSL decoding our CR LF text, " << n;
    EXPECT_TRUE(OsslDecode(ToLf(ours)) == data) << "OpenSSL decoding our LF text, " << n;
    std::string theirs = OsslEncode(data);
    EXPECT_TRUE(ToLf(ours) == (n ? theirs : "\n")) << "same text as OpenSSL, " << n;
    Decoded d = Decode(theirs);
    ASSERT_EQ(d.rc, 0) << n;
    EXPECT_TRUE(d.bytes == data) << "our decoding of OpenSSL's text, " << n;
  }
}

// The command-line programs themselves, on a few lengths (each start costs).
TEST(Base64, InteropWithOpensslAndCoreutilsPrograms) {
  for (size_t n : {0, 1, 2, 3, 48, 49, 200, 1 << 20}) {
    Bytes data = Random(n, static_cast<unsigned>(n) + 2000);
    std::string_view raw(reinterpret_cast<char *>(data.data()), n);
    std::string ours = Encode(data);
    EXPECT_TRUE(thkq::test::Openssl({"base64", "-d"}, ours) == raw) << "openssl, CR LF, " << n;
    auto lf = thkq::test::Run({"base64", "-d"}, ToLf(ours));
    EXPECT_EQ(lf.status, 0);
    EXPECT_TRUE(lf.out == raw) << "coreutils, LF, " << n;
    for (auto argv : {std::vector<std::string>{"openssl", "base64"},
                      std::vector<std::string>{"base64", "-w", "64"}}) {
      auto r = thkq::test::Run(argv, raw);
      ASSERT_EQ(r.status, 0) << argv[0];
      Decoded d = Decode(r.out);
      ASSERT_EQ(d.rc, 0) << argv[0] << " " << n;
      EXPECT_TRUE(d.bytes == data) << "our decoding of " << argv[0] << ", " << n;
    }
  }
}

using thkq::test::LogCapture;

struct LogCase {
  const char *name;
  std::string text;
  unsigned capacity;
  const char *logged;
};

TEST(Base64, ErrorsAreLogged) {
  const LogCase cases[] = {
      {"asterisk at 5", "TWFuT*Fu", 64,
       "ERROR "},
      {"asterisk at 5", "TWFuT*Fu", 64,
       ":DecodeBase64: 5th character 0x2a is not a valid base64 encoded character.\n"},
      {"position counts without line ends, byte as a signed value", "TWFu\r\n\xE9WFu", 64,
       ":DecodeBase64: 4th character 0xffffffe9 is not a valid base64 encoded character.\n"},
      {"truncated group", "TW", 64, ":DecodeBase64: 2th character 0x0 is not"},
      {"too small", "TWFuTWFu", 5,
       ":DecodeBase64: size of decoded data (6) is larger than buffer allocated (5)\n"},
  };
  for (const auto &c : cases) {
    std::string text = c.text;
    std::vector<unsigned char> buf(c.capacity);
    ITEM out{buf.data(), c.capacity};
    LogCapture log;
    EXPECT_NE(DecodeBase64(&out, ITEM{reinterpret_cast<unsigned char *>(text.data()),
                                      static_cast<unsigned>(text.size())}), 0);
    std::string line = log.Text();
    EXPECT_NE(line.find(c.logged), std::string::npos) << c.name << ": " << line;
  }
  unsigned char in[3] = {1, 2, 3};
  unsigned char buf[5];
  ITEM out{buf, 5};
  LogCapture log;
  EXPECT_EQ(EncodeBase64(&out, ITEM{in, 3}), RT_BUFFER_TOO_SMALL);
  std::string line = log.Text();
  EXPECT_EQ(line.rfind("ERROR ", 0), 0u) << line;
  EXPECT_NE(line.find(":EncodeBase64: size of encoded data (6) is larger than buffer allocated (5)\n"),
            std::string::npos) << line;
}

// Bytes written piece by piece give exactly the one-piece text, however
// the pieces fall against the 48-byte lines, announced or not; OpenSSL
// reads it back.
TEST(Base64, WriterInPiecesMatchesTheOnePieceText) {
  for (size_t n : {0, 1, 2, 3, 47, 48, 49, 95, 96, 97, 1000, 100000}) {
    const Bytes data = Random(n, static_cast<unsigned>(n) + 3000);
    char *whole = nullptr;
    ASSERT_EQ(Base64StringAlloc(&whole, data.data(), static_cast<unsigned>(n)), 0);
    const std::string want = whole;
    T_free(reinterpret_cast<POINTER>(whole));
    for (size_t piece : {size_t{1}, size_t{7}, size_t{47}, size_t{48}, size_t{49}, size_t{4096},
                         n + 1}) {
      for (bool announced : {false, true}) {
        SCOPED_TRACE(std::to_string(n) + " bytes in pieces of " + std::to_string(piece) +
                     (announced ? ", announced" : ""));
        Base64Writer writer;
        if (announced) {
          ASSERT_TRUE(writer.Reserve(n));
        }
        for (size_t at = 0; at < n; at += piece)
          ASSERT_TRUE(writer.Append(data.data() + at, std::min(piece, n - at)));
        unsigned length = 0;
        char *text = writer.Finish(&length);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(length, want.size());
        EXPECT_TRUE(std::string(text) == want);
        EXPECT_TRUE(OsslDecode(text) == data);
        T_free(reinterpret_cast<POINTER>(text));
      }
    }
  }
}

// Out of memory for the first block or for a regrowth: the writer fails
// from then on, Finish gives nothing, and nothing leaks (the sanitizer build
// checks).
TEST(Base64, WriterWithoutMemoryFails) {
  const Bytes data = Random(5000, 11);
  struct Case {
    const char *name;
    bool failMalloc, failRealloc;
  } cases[] = {{"first block", true, false}, {"regrowth", false, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<thkq::test::FailNthMalloc> noMalloc;
    if (c.failMalloc) noMalloc.emplace(1);
    if (c.failRealloc) thkq::memhooks::SetRealloc([](void *, size_t) -> void * { return nullptr; });
    Base64Writer writer;
    EXPECT_FALSE(writer.Append(data.data(), 100) && writer.Append(data.data() + 100, 4900));
    EXPECT_FALSE(writer.Append(data.data(), 1));
    EXPECT_EQ(writer.Finish(), nullptr);
    thkq::memhooks::SetRealloc(nullptr);
  }
}

}  // namespace
