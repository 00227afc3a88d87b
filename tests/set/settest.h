// What the SET suites share: DER written by `openssl asn1parse -genconf`
// (the files of tests/fixtures/genconf, or text a test writes), byte pools
// that records built in code point into, and the check that a structure's
// genconf value decodes, re-encodes byte for byte and is what our encoder
// writes for the same record built in code.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "common/tmem.h"
#include "tests/support/testsupport.h"
#include "toolkit/set/derobject.h"
#include "toolkit/set/pkixsmall.h"
#include "toolkit/set/setextval.h"
#include "toolkit/set/setmsgs.h"

namespace settest {

using thkq::test::Bytes;
using thkq::test::FromHex;
using thkq::test::ToHex;

inline Bytes GenconfFile(const std::string &path) {
  thkq::test::TempDir dir;
  thkq::test::Openssl({"asn1parse", "-genconf", path, "-out", dir.file("g.der"), "-noout"});
  return thkq::test::ReadBytes(dir.file("g.der"));
}
// A fixture file of tests/fixtures/genconf.
inline Bytes Genconf(const std::string &file) {
  return GenconfFile(std::string(THKQ_GENCONF_DIR "/") + file);
}
// A variant a test writes.
inline Bytes GenconfText(const std::string &config) {
  thkq::test::TempDir dir;
  thkq::test::WriteFile(dir.file("v.cnf"), config);
  return GenconfFile(dir.file("v.cnf"));
}

inline ITEM Item(const Bytes &b) {
  return ITEM{const_cast<unsigned char *>(b.data()), static_cast<unsigned int>(b.size())};
}
// Takes an encoder's block.
inline Bytes Take(ITEM *der) {
  Bytes b(der->data, der->data + der->len);
  T_free(der->data);
  *der = ITEM{};
  return b;
}
inline std::string Str(const ITEM &i) {
  return i.data ? std::string(reinterpret_cast<const char *>(i.data), i.len) : std::string();
}
inline std::string Hex(const ITEM &i) { return i.data ? ToHex(i.data, i.len) : std::string(); }
// The text of a SET string (a BMPString's ASCII characters).
inline std::string Str(const SET_STRING &s) {
  std::string out;
  if (!s.data) return out;
  if (s.tag == SET_BMP_STRING) {
    for (unsigned int i = 1; i < s.len; i += 2) out += static_cast<char>(s.data[i]);
  } else {
    out.assign(reinterpret_cast<const char *>(s.data), s.len);
  }
  return out;
}

// Keeps the bytes of records built in code alive.
class Pool {
 public:
  ITEM Keep(const Bytes &b) {
    kept_.push_back(b);
    Bytes &k = kept_.back();
    // A present empty value still needs a pointer.
    if (k.empty()) k.reserve(1);
    return ITEM{k.data(), static_cast<unsigned int>(k.size())};
  }
  ITEM Text(const std::string &s) { return Keep(Bytes(s.begin(), s.end())); }
  ITEM Hex(const std::string &hex) { return Keep(FromHex(hex)); }
  ITEM Repeat(char c, unsigned int n) { return Text(std::string(n, c)); }
  SET_STRING Visible(const std::string &s) {
    ITEM i = Text(s);
    return SET_STRING{i.data, i.len, SET_VISIBLE_STRING};
  }
  // UTF-16BE of ASCII text.
  SET_STRING Bmp(const std::string &s) {
    Bytes b;
    for (char c : s) {
      b.push_back(0);
      b.push_back(static_cast<unsigned char>(c));
    }
    ITEM i = Keep(b);
    return SET_STRING{i.data, i.len, SET_BMP_STRING};
  }

 private:
  std::deque<Bytes> kept_;
};

template <typename R>
struct Codec {
  int (*decode)(R **, const ITEM *);
  int (*encode)(ITEM *, const R *);
  void (*release)(R **);
};
template <typename R>
Codec<R> MakeCodec(int (*decode)(R **, const ITEM *), int (*encode)(ITEM *, const R *),
                   void (*release)(R **)) {
  return Codec<R>{decode, encode, release};
}
#define SET_CODEC(Name, FreeName) \
  ::settest::MakeCodec(Decode##Name##Alloc, Encode##Name##Alloc, FreeName)

// The genconf value decodes (check sees the record), encodes back byte for
// byte, and the record built in code encodes to the same bytes.
template <typename R, typename Check>
void ExpectGenconf(const std::string &file, Codec<R> codec, const R &built, Check check) {
  SCOPED_TRACE(file);
  const Bytes theirs = Genconf(file);
  ITEM in = Item(theirs);
  R *decoded = nullptr;
  ASSERT_EQ(codec.decode(&decoded, &in), 0);
  check(*decoded);
  ITEM again{};
  EXPECT_EQ(codec.encode(&again, decoded), 0);
  EXPECT_EQ(ToHex(Take(&again)), ToHex(theirs)) << "decoded record re-encoded";
  codec.release(&decoded);
  EXPECT_EQ(decoded, nullptr);
  ITEM ours{};
  ASSERT_EQ(codec.encode(&ours, &built), 0);
  EXPECT_EQ(ToHex(Take(&ours)), ToHex(theirs)) << "record built in code";
}

template <typename R>
int EncodeStatus(Codec<R> codec, const R &record) {
  ITEM out{};
  int rc = codec.encode(&out, &record);
  T_free(out.data);
  return rc;
}

template <typename R>
int DecodeStatus(Codec<R> codec, const Bytes &der) {
  ITEM in = Item(der);
  R *record = nullptr;
  int rc = codec.decode(&record, &in);
  codec.release(&record);
  return rc;
}

// A valid record changed by one case, and the code its encoding answers.
template <typename R>
struct Rule {
  const char *what;
  void (*change)(R *record, Pool *pool);
  int code;
};

template <typename R, size_t N>
void ExpectEncodeRules(Codec<R> codec, R (*valid)(Pool *), const Rule<R> (&rules)[N]) {
  for (const Rule<R> &rule : rules) {
    SCOPED_TRACE(rule.what);
    Pool pool;
    R record = valid(&pool);
    rule.change(&record, &pool);
    EXPECT_EQ(EncodeStatus(codec, record), rule.code);
  }
}

inline constexpr const char *kRrpid = "0102030405060708090A0B0C0D0E0F1011121314";
inline constexpr const char *kChallEE = "A1A2A3A4A5A6A7A8A9AAABACADAEAFB0B1B2B3B4";
inline constexpr const char *kChallCA = "C1C2C3C4C5C6C7C8C9CACBCCCDCECFD0D1D2D3D4";
inline constexpr const char *kThumb = "0F1E2D3C4B5A69788796A5B4C3D2E1F00F1E2D3C";
// rrpid, lid-EE and chall-EE as the fixtures write them.
template <typename R>
void FillIds(R *record, Pool *pool) {
  record->rrpid = pool->Hex(kRrpid);
  record->lidEE = pool->Text("lid-ee-0001");
  record->challEE = pool->Hex(kChallEE);
}
// AlgorithmIdentifier { sha1, NULL } as the thumbs carry it.
inline TYPE_IDENTIFIER Sha1Algorithm(Pool *pool) {
  return TYPE_IDENTIFIER{pool->Hex("2B0E03021A"), pool->Hex("0500")};
}

}  // namespace settest
