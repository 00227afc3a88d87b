// The RFC 1113 recoder against `openssl base64`; random objects.
#include "tests/cryptokit/kittest.h"

using namespace kittest;
using thkq::test::Openssl;

namespace {

// Pieces of any positive size must join into one unbroken text; a chunk of 0 would loop for ever
// on non-empty data. The caller compares the result with openssl's, so a group lost or padded
// between pieces shows up there. With empty data only B_EncodeFinal runs.
std::string Encode(const Bytes &data, std::size_t chunk) {
  AlgObj a;
  EXPECT_EQ(B_SetAlgorithmInfo(a, AI_RFC1113Recode, nullptr), 0);
  EXPECT_EQ(B_EncodeInit(a), 0);
  std::string text;
  // The longest piece used here is 64 bytes. With up to 2 bytes held over that is 66 bytes, or 88
  // characters, well inside 200.
  unsigned char buf[200];
  unsigned n = 0;
  for (std::size_t off = 0; off < data.size(); off += chunk) {
    unsigned len = static_cast<unsigned>(std::min(chunk, data.size() - off));
    EXPECT_EQ(B_EncodeUpdate(a, buf, &n, sizeof buf, data.data() + off, len), 0);
    text.append(reinterpret_cast<char *>(buf), n);
  }
  EXPECT_EQ(B_EncodeFinal(a, buf, &n, sizeof buf), 0);
  text.append(reinterpret_cast<char *>(buf), n);
  return text;
}

// Returns the first non-zero status, from an update or from B_DecodeFinal, and stops there. Bytes
// decoded before a failure stay in out, so callers may rely on out only when the result is 0.
int Decode(const std::vector<std::string> &lines, Bytes *out) {
  AlgObj a;
  EXPECT_EQ(B_SetAlgorithmInfo(a, AI_RFC1113Recode, nullptr), 0);
  EXPECT_EQ(B_DecodeInit(a), 0);
  out->clear();
  unsigned char buf[200];
  unsigned n = 0;
  for (const auto &line : lines) {
    int s = B_DecodeUpdate(a, buf, &n, sizeof buf, reinterpret_cast<const unsigned char *>(line.data()),
                           static_cast<unsigned>(line.size()));
    if (s) return s;
    out->insert(out->end(), buf, buf + n);
  }
  int s = B_DecodeFinal(a, buf, &n, sizeof buf);
  if (s == 0) out->insert(out->end(), buf, buf + n);
  return s;
}

// The newline is dropped from each line. A last line without one is kept, while a closing newline
// adds no empty line: "ab\n" gives one entry, "ab\ncd" two, and empty text none.
std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::size_t start = 0, end;
  while ((end = text.find('\n', start)) != std::string::npos) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

TEST(Base64, MatchesOpensslBase64BothWays) {
  // 0 to 4 cover every remainder modulo 3, hence no, one and two padding characters. 48 bytes fill
  // exactly one 64-column line, so 47 and 49 fall on either side of a line break.
  for (std::size_t len : {0u, 1u, 2u, 3u, 4u, 47u, 48u, 49u, 100u, 1000u}) {
    Bytes data(len);
    for (std::size_t i = 0; i < len; ++i) data[i] = static_cast<std::uint8_t>(i * 13 + 5);
    // -A keeps openssl's text on one line without a newline, which is the form Encode returns.
    std::string theirs = Openssl({"base64", "-A"}, std::string(data.begin(), data.end()));
    // None of these sizes is a multiple of 3, so bytes left over from one update must be carried
    // into the next group.
    for (std::size_t chunk : {1u, 2u, 5u, 64u}) EXPECT_EQ(Encode(data, chunk), theirs) << len << "/" << chunk;
    // openssl's 64-column lines, fed one by one.
    Bytes back;
    std::string wrapped = Openssl({"base64"}, std::string(data.begin(), data.end()));
    // For length 0 there are no lines, so this goes straight to B_DecodeFinal, which must accept
    // having seen no text.
    ASSERT_EQ(Decode(Lines(wrapped), &back), 0) << len;
    EXPECT_EQ(back, data);
    std::string ours = Encode(data, 7);
    EXPECT_EQ(Out(Openssl({"base64", "-d", "-A"}, ours)), data);
  }
}

TEST(Base64, BadTextIsRefused) {
  Bytes out;
  const std::pair<std::vector<std::string>, int> cases[] = {
      {{"QUJD", "R!=="}, BE_WRONG_ENCODING},   // character outside the alphabet
      {{"QUI=QUJD"}, BE_WRONG_ENCODING},       // text after the padding
      {{"QUJDR"}, BE_WRONG_ENCODING},          // a group cut short
      {{"Q=JD"}, BE_WRONG_ENCODING},           // padding too early
      {{"QU", "JD"}, 0},                       // groups split over lines
  };
  for (const auto &[lines, expect] : cases) EXPECT_EQ(Decode(lines, &out), expect) << lines[0];
  // Output room is checked before anything is written.
  AlgObj a;
  ASSERT_EQ(B_SetAlgorithmInfo(a, AI_RFC1113Recode, nullptr), 0);
  ASSERT_EQ(B_EncodeInit(a), 0);
  unsigned char buf[8];
  unsigned n = 0;
  // The array also holds the terminating zero, so the length is passed as 6 rather than taken with
  // sizeof.
  const unsigned char six[] = "abcdef";
  EXPECT_EQ(B_EncodeUpdate(a, buf, &n, 7, six, 6), BE_OUTPUT_LEN);
  // Six bytes make two groups, or 8 characters, so 7 is one short. Repeating the same call with 8
  // and getting n == 8 also shows that the refused call took in no input: twelve bytes would have
  // needed 16.
  EXPECT_EQ(B_EncodeUpdate(a, buf, &n, 8, six, 6), 0);
  EXPECT_EQ(n, 8u);
}

TEST(Random, NeedsInitAndMixesSeedsIn) {
  AlgObj r;
  ASSERT_EQ(B_SetAlgorithmInfo(r, AI_X962Random_V0, nullptr), 0);
  unsigned char a[64] = {}, b[64] = {};
  // Setting the algorithm is not enough: drawing and seeding are both refused until B_RandomInit
  // has run.
  EXPECT_EQ(B_GenerateRandomBytes(r, a, sizeof a, nullptr), BE_RANDOM_NOT_INIT);
  EXPECT_EQ(B_RandomUpdate(r, a, 4, nullptr), BE_RANDOM_NOT_INIT);
  ASSERT_EQ(B_RandomInit(r, nullptr, nullptr), 0);
  // A fixed seed never makes the output predictable: two objects fed the
  // same seed still differ.
  AlgObj r2;
  ASSERT_EQ(B_SetAlgorithmInfo(r2, AI_X962Random_V0, nullptr), 0);
  ASSERT_EQ(B_RandomInit(r2, nullptr, nullptr), 0);
  Bytes seed(256, 0x42);
  ASSERT_EQ(B_RandomUpdate(r, seed.data(), 256, nullptr), 0);
  ASSERT_EQ(B_RandomUpdate(r2, seed.data(), 256, nullptr), 0);
  ASSERT_EQ(B_GenerateRandomBytes(r, a, sizeof a, nullptr), 0);
  ASSERT_EQ(B_GenerateRandomBytes(r2, b, sizeof b, nullptr), 0);
  EXPECT_NE(Bytes(a, a + 64), Bytes(b, b + 64));
  Bytes big(100000);
  ASSERT_EQ(B_GenerateRandomBytes(r, big.data(), static_cast<unsigned>(big.size()), nullptr), 0);
  // This draw is far larger than the others; the check only tells that the buffer did not stay all
  // zero.
  EXPECT_NE(big, Bytes(100000, 0));
  // The EC generator takes its seed from its parameters.
  AlgObj ec;
  A_EC_RANDOM_PARAMS p = {192, 1, {seed.data(), 256}, 0, AI_SHA384, nullptr, nullptr};
  ASSERT_EQ(B_SetAlgorithmInfo(ec, AI_ECRandom, Ptr(&p)), 0);
  // No B_RandomUpdate follows here: initialising is enough for the draw below to succeed.
  ASSERT_EQ(B_RandomInit(ec, nullptr, nullptr), 0);
  EXPECT_EQ(B_GenerateRandomBytes(ec, a, sizeof a, nullptr), 0);
}

// Seeds of any length, before the first draw, after it or never: each
// object's output still differs from every other's.
TEST(Random, SeedsOfAnyLengthBeforeOrAfterDrawing) {
  const Bytes none, small(3, 0x17), large(10000, 0x17);
  // Rows hold references, so the three seed vectors above must outlive the table.
  struct Row {
    const char *name;
    bool seedFirst;
    const Bytes &before, &after;
  } rows[] = {{"no seed", false, none, none},
              {"empty seed", true, none, none},
              {"small seeds", true, small, small},
              {"seed longer than a piece", true, large, none},
              {"seed after drawing", false, none, large}};
  std::vector<Bytes> outputs;
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    AlgObj random;
    ASSERT_EQ(B_SetAlgorithmInfo(random, AI_X962Random_V0, nullptr), 0);
    ASSERT_EQ(B_RandomInit(random, nullptr, nullptr), 0);
    // The flag separates an update with zero bytes ("empty seed") from no update at all ("no
    // seed"), which the size of before alone could not tell apart.
    if (r.seedFirst) {
      ASSERT_EQ(B_RandomUpdate(random, r.before.data(), static_cast<unsigned>(r.before.size()), nullptr), 0);
    }
    Bytes first(32), second(32);
    ASSERT_EQ(B_GenerateRandomBytes(random, first.data(), 32, nullptr), 0);
    if (!r.after.empty()) {
      ASSERT_EQ(B_RandomUpdate(random, r.after.data(), static_cast<unsigned>(r.after.size()), nullptr), 0);
    }
    ASSERT_EQ(B_GenerateRandomBytes(random, second.data(), 32, nullptr), 0);
    EXPECT_NE(first, second);
    outputs.push_back(first);
    outputs.push_back(second);
  }
  // Five rows with two draws each give 10 outputs and 45 pairs.
  for (size_t i = 0; i < outputs.size(); ++i)
    for (size_t j = i + 1; j < outputs.size(); ++j) EXPECT_NE(outputs[i], outputs[j]) << i << " " << j;
}

// A non-zero return asks the running operation to stop; the test expects that to surface as
// BE_CANCEL.
int Stop(POINTER) { return 1; }

TEST(Surrender, LongOperationsStopWhenAsked) {
  AlgObj r;
  ASSERT_EQ(B_SetAlgorithmInfo(r, AI_X962Random_V0, nullptr), 0);
  ASSERT_EQ(B_RandomInit(r, nullptr, nullptr), 0);
  A_SURRENDER_CTX stop = {Stop, nullptr, nullptr};
  unsigned char a[8];
  // Even an 8-byte request has to consult the callback before it can report success.
  EXPECT_EQ(B_GenerateRandomBytes(r, a, sizeof a, &stop), BE_CANCEL);
  AlgObj gen;
  A_EC_NAMED_CURVE_PARAMS c = {1};
  ASSERT_EQ(B_SetAlgorithmInfo(gen, AI_ECKeyGen, Ptr(&c)), 0);
  // Initialising gets no surrender context, so the cancel can only come from B_GenerateKeypair.
  ASSERT_EQ(B_GenerateInit(gen, nullptr, nullptr), 0);
  KeyObj pub, priv;
  EXPECT_EQ(B_GenerateKeypair(gen, pub, priv, nullptr, &stop), BE_CANCEL);
}

}  // namespace
