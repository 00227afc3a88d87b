// TDictionary: values, the stream form, hostile streams, tables and rows,
// and the template parser.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/pf.h"
#include "common/tdict.h"
#include "tests/support/testsupport.h"

using thkq::test::Bytes;
using thkq::test::FromHex;
using thkq::test::ToHex;

namespace {

// Builds the string from the item's own count, so embedded NULs are kept. A null item or buffer
// gives "", so an absent name shows up as a mismatch and not as a crash.
std::string Text(const TItem *item) {
  if (!item || !item->GetBuf()) return "";
  return std::string(item->GetBuf(), item->GetCount());
}

// name -> printable value, arrays as [a,b]; for whole-dictionary comparisons.
std::map<std::string, std::string> Contents(const TDictionary &d) {
  std::map<std::string, std::string> out;
  // A null template walks all entries. Each pair that First and Next return belongs to the caller,
  // so the unique_ptr frees it; reset gets the next pair before it deletes the one in hand.
  std::unique_ptr<TNameValuePairIterator> it(d.NameValuePairIteratorAlloc(nullptr));
  for (std::unique_ptr<TNameValuePair> p(it->First()); p; p.reset(it->Next())) {
    const TItem *v = p->GetValue();
    std::string shown = std::to_string(v->GetType()) + ":";
    if (const auto *a = dynamic_cast<const TArrayOfItems *>(v)) {
      // An array of text with capacity 10 and elements r and g shows as "6:[1/10]r,g,", so element
      // type and capacity take part in the comparison too.
      shown += "[" + std::to_string(a->GetElementType()) + "/" +
               std::to_string(a->GetCapacity()) + "]";
      for (unsigned long i = 0; i < a->GetElementCount(); ++i) shown += Text((*a)[i]) + ",";
    } else {
      shown += Text(v);
    }
    out[p->GetName()] = shown;
  }
  return out;
}

// Bucket index -> names in chain order.
std::map<unsigned long, std::vector<std::string>> Layout(const TDictionary &d) {
  std::map<unsigned long, std::vector<std::string>> out;
  std::unique_ptr<TNameValuePairIterator> it(d.NameValuePairIteratorAlloc(nullptr));
  for (std::unique_ptr<TNameValuePair> p(it->First()); p; p.reset(it->Next())) {
    // The bucket is worked out again from the name, for instance 118 % 3 = 1 for "v" in three
    // buckets; only the order within a bucket comes from the walk.
    out[Hash(p->GetName()) % d.GetBucketCount()].push_back(p->GetName());
  }
  return out;
}

TArrayOfItems TextArray(std::initializer_list<const char *> values) {
  TArrayOfItems a(10, TItem::eText);
  for (const char *v : values) a.Add(v);
  return a;
}

TEST(TDictionary, PutGetRemove) {
  TDictionary d(7, 0.75f);
  d.Put("name", "first");
  d.Put("name", "second");
  EXPECT_EQ(d.Count(), 1u);
  unsigned char found = 9;
  EXPECT_EQ(Text(d.Get("name", &found)), "second");
  EXPECT_EQ(found, 1);
  EXPECT_EQ(d.Get("Name", &found), nullptr);
  EXPECT_EQ(found, 0);
  d.Put("nothing", static_cast<const char *>(nullptr));
  EXPECT_EQ(d.Count(), 1u);
  // Putting an entry's own value back must not read freed memory.
  d.Put("name", *d.Get("name", &found));
  EXPECT_EQ(Text(d.Get("name", &found)), "second");
  d.Remove("absent");
  EXPECT_EQ(d.Count(), 1u);
  d.Remove("name");
  EXPECT_EQ(d.Count(), 0u);
  EXPECT_EQ(d.Get("name", &found), nullptr);
}

TEST(TDictionary, CollidingNamesShareABucketNewestFirst) {
  // One bucket puts every name in one chain. Three entries are more than the load factor of 1.0
  // allows for, yet the table keeps its single bucket.
  TDictionary d(1, 1.0f);
  d.Put("a", "1");
  d.Put("b", "2");
  d.Put("c", "3");
  EXPECT_EQ(Layout(d)[0], (std::vector<std::string>{"c", "b", "a"}));
  // b sits in the middle of the chain, so its removal must link c to a.
  d.Remove("b");
  EXPECT_EQ(Layout(d)[0], (std::vector<std::string>{"c", "a"}));
  unsigned char found;
  EXPECT_EQ(Text(d.Get("a", &found)), "1");
}

TEST(TDictionary, PutCopiesArraysAndAppendCopiesEntries) {
  TDictionary d(11, 0.75f);
  TArrayOfItems a = TextArray({"r", "g"});
  d.Put("c", a);
  a.Add("b");  // the dictionary holds its own copy
  unsigned char found;
  // Get hands out the stored item itself, not a copy, so there is nothing to delete here. An
  // array's GetBuf gives its elements joined with a colon.
  auto *held = dynamic_cast<TArrayOfItems *>(d.Get("c", &found));
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->GetCapacity(), 10u);
  EXPECT_STREQ(held->GetBuf(), "r:g");

  auto *target = new TDictionary(3, 0.5f);
  target->Put("c", "replaced");
  target->Put("other", "kept");
  d.AppendToDictionary(&target);
  EXPECT_EQ(target->Count(), 2u);
  EXPECT_EQ(Contents(*target)["c"], "6:[1/10]r,g,");
  EXPECT_EQ(Text(target->Get("other", &found)), "kept");
  delete target;
}

TEST(TDictionary, StatusTexts) {
  TDictionary d(3, 0.75f);
  EXPECT_STREQ(d.GetStatusMsg(), "");
  d.SetStatusMsg("ok");
  d.SetStatusMsg(nullptr);
  EXPECT_STREQ(d.GetStatusMsg(), "ok");
  d.SetRowOffset("10");
  d.SetNextRecNumber("11");
  d.SetStartRecNumber("1");
  EXPECT_STREQ(d.GetRowOffset(), "10");
  EXPECT_STREQ(d.GetNextRecNumber(), "11");
  EXPECT_STREQ(d.GetStartRecNumber(), "1");
}

TEST(TDictionary, GoldenStreamForm) {
  TDictionary d(3, 0.75f);
  d.SetStatusId(7);
  d.SetStatusMsg("ok");
  const char *name = "v";  // Hash("v") = 118, bucket 1 of 3
  d.Put(name, "xy");
  TStream s(16ul, 0ul);
  d.ToStream(s);
  Bytes golden = FromHex(
      "00000001 00000007 00000003 6F6B00 00000000 00000000 00000000"
      "00000003 00000001 00000002 0000004B"
      "00000001 00000001 00000076 00000002 7600 0001 0001 00000002 7879");
  // Read in order, the golden bytes are class id 1, status id 7, "ok" with its NUL as length 3,
  // and three empty texts of length 0. Then come 3 buckets, 1 entry, the threshold 2 (3 * 0.75 cut
  // down) and the load factor as 0x4B, 75 percent. The chain follows: bucket 1, one entry, hash
  // 0x76, name length 2 with the NUL, the type twice, and the value's length and bytes.
  EXPECT_EQ(ToHex(s.GetBuffer(), s.GetCountWritten()), ToHex(golden));
}

TEST(TDictionary, LoadFactorSurvivesRepeatedRoundTrips) {
  // 0.53 and 0.59 are stored just below themselves as floats.
  for (float lf : {0.53f, 0.59f, 0.75f, 1.0f, 0.01f, 0.999f}) {
    TDictionary d(3, lf);
    TStream first(8ul, 0ul);
    d.ToStream(first);
    Bytes bytes(first.GetBuffer(), first.GetBuffer() + first.GetCountWritten());
    // The load factor travels as a whole percentage. Cutting 0.53f * 100 (about 52.999997) down
    // would write 52, and each further pass could lose one more, so three passes are compared with
    // the first bytes.
    for (int round = 0; round < 3; ++round) {
      TStream in(bytes.data(), bytes.size());
      TDictionary back(in);
      ASSERT_EQ(back.LoadStatus(), 0);
      TStream next(8ul, 0ul);
      back.ToStream(next);
      ASSERT_EQ(ToHex(next.GetBuffer(), next.GetCountWritten()), ToHex(bytes))
          << lf << " round " << round;
    }
  }
}

TEST(TDictionary, StreamRoundTripKeepsEverything) {
  TDictionary d(5, 0.5f);
  d.SetStatusId(42);
  d.SetStatusMsg("fine");
  d.SetRowOffset("3");
  d.SetStartRecNumber("1");
  int one = 1;
  const char *names[] = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"};
  d.Put(names[0], "text value");
  d.Put(names[1], TItem(4, reinterpret_cast<unsigned char *>(&one), TItem::eInteger));
  d.Put(names[2], TextArray({"a", "b", "c"}));
  d.Put(names[3], TextArray({}));
  // The count of 3 keeps the NUL inside the text, so a loader that relied on string length would
  // lose the b.
  d.Put(names[4], TItem(3, reinterpret_cast<const unsigned char *>("a\0b"), TItem::eText));
  // Eight names in five buckets force at least one shared chain, so the order within chains is
  // tested too.
  for (int i = 5; i < 8; ++i) d.Put(names[i], names[i]);
  TStream out(4ul, 0ul);
  d.ToStream(out);

  TStream in(out.GetBuffer(), out.GetCountWritten());
  TDictionary back(in);
  ASSERT_EQ(back.LoadStatus(), 0);
  EXPECT_EQ(in.GetCountUnread(), 0u);
  EXPECT_EQ(back.Count(), d.Count());
  EXPECT_EQ(back.GetBucketCount(), 5u);
  EXPECT_EQ(back.GetStatusId(), 42u);
  EXPECT_STREQ(back.GetStatusMsg(), "fine");
  EXPECT_STREQ(back.GetRowOffset(), "3");
  EXPECT_STREQ(back.GetNextRecNumber(), "");
  EXPECT_STREQ(back.GetStartRecNumber(), "1");
  EXPECT_EQ(Contents(back), Contents(d));
  // Contents sorts by name and so hides chain order. Layout catches a loader that adds each entry
  // at the front of its chain and so reverses it.
  EXPECT_EQ(Layout(back), Layout(d));
  unsigned char found;
  int v = 0;
  ASSERT_EQ(back.Get("beta", &found)->GetInt(v), 0);
  EXPECT_EQ(v, 1);
  // And the second generation writes the very same bytes.
  TStream again(4ul, 0ul);
  back.ToStream(again);
  EXPECT_EQ(ToHex(again.GetBuffer(), again.GetCountWritten()),
            ToHex(out.GetBuffer(), out.GetCountWritten()));
}

// A valid one-entry stream, then damaged copies of it.
TEST(TDictionary, HostileStreamsAreRefused) {
  // head holds the class id, a status id of 0 and four empty texts; sizes holds bucket count,
  // entry count, threshold and load factor; entry is the chain of bucket 1. head.substr(8) drops
  // the class id so that another can go in its place.
  const std::string head = "00000001 00000000 00000000 00000000 00000000 00000000";
  const std::string sizes = "00000003 00000001 00000002 0000004B";
  const std::string entry = "00000001 00000001 00000076 00000002 7600 0001 0001 00000002 7879";
  // Some damage is chosen to reach one particular check. The false hash 0x79 is 121, and 121 % 3 =
  // 1 is still the stated bucket, so it takes a comparison with the name's own hash to refuse it.
  // Load factor 0x65 is 101 percent, one above the limit. The array case claims 0x40 elements with
  // data for one.
  struct Case {
    const char *name;
    std::string hex;
  } cases[] = {
      {"wrong class id", "00000002" + head.substr(8) + sizes + entry},
      {"no buckets", head + "00000000 00000001 00000002 0000004B" + entry},
      {"load factor above 1", head + "00000003 00000001 00000002 00000065" + entry},
      {"4G buckets", head + "FFFFFFFF 00000001 00000002 0000004B" + entry},
      {"entry count beyond data", head + "00000003 00000009 00000002 0000004B" + entry},
      {"4G entries", head + "00000003 FFFFFFFF 00000002 0000004B" + entry},
      {"bucket index out of range",
       head + sizes + "00000003 00000001 00000076 00000002 7600 0001 0001 00000002 7879"},
      {"bucket index 4G-1",
       head + sizes + "FFFFFFFF 00000001 00000076 00000002 7600 0001 0001 00000002 7879"},
      {"wrong bucket for the name",
       head + sizes + "00000000 00000001 00000076 00000002 7600 0001 0001 00000002 7879"},
      {"chain longer than the entry count",
       head + sizes + "00000001 00000002 00000076 00000002 7600 0001 0001 00000002 7879"},
      {"empty chain", head + sizes + "00000001 00000000" + entry},
      {"name without its NUL",
       head + sizes + "00000001 00000001 00000076 00000001 76 0001 0001 00000002 7879"},
      {"empty name", head + sizes + "00000001 00000001 00000000 00000000 0001 0001 00000002 7879"},
      {"hash that is not the name's",
       head + sizes + "00000001 00000001 00000079 00000002 7600 0001 0001 00000002 7879"},
      {"value cut short",
       head + sizes + "00000001 00000001 00000076 00000002 7600 0001 0001 00000009 7879"},
      {"outer and inner types differ",
       head + sizes + "00000001 00000001 00000076 00000002 7600 0003 0001 00000002 7879"},
      {"status text without its NUL",
       "00000001 00000000 00000002 6F6B 00000000 00000000 00000000" + sizes + entry},
      {"status text beyond data", "00000001 00000000 7FFFFFFF 6F6B00"},
      {"array count beyond data",
       head + sizes + "00000001 00000001 00000076 00000002 7600 0006 0006 00000000 0001 "
                      "0000000A 00000040 0001 00000001 61"},
      {"duplicate name",
       head + "00000003 00000002 00000002 0000004B" +
           "00000001 00000002 00000076 00000002 7600 0001 0001 00000000"
           "00000076 00000002 7600 0001 0001 00000000"},
      {"entries missing at the end", head + "00000003 00000002 00000002 0000004B" + entry},
      {"cut in the header", "00000001 000000"},
      {"empty", ""},
  };
  for (const auto &c : cases) {
    Bytes b = FromHex(c.hex);
    std::vector<unsigned char> exact(b.begin(), b.end());  // ASan sees over-reads
    TStream s(exact.data(), exact.size());
    TDictionary d(s);
    EXPECT_EQ(d.LoadStatus(), ITEM_E_FORMAT) << c.name;
    // A refusal is all or nothing: in "entries missing at the end" the first entry is sound, yet
    // the count must be 0.
    EXPECT_EQ(d.Count(), 0u) << c.name;
    unsigned char found;
    EXPECT_EQ(d.Get("v", &found), nullptr) << c.name;
    d.Put("usable", "yes");  // a refused stream still leaves a working table
    EXPECT_EQ(d.Count(), 1u) << c.name;
  }
  // The undamaged stream loads.
  Bytes good = FromHex(head + sizes + entry);
  TStream s(good.data(), good.size());
  TDictionary d(s);
  EXPECT_EQ(d.LoadStatus(), 0);
  unsigned char found;
  EXPECT_EQ(Text(d.Get("v", &found)), "xy");
}

TEST(TTemplateParser, Tokens) {
  // end is the code of the call that returns no more tokens. In "a$b" the error comes before any
  // text is handed out, while "a$$n" gives the text a first and fails only at the open name.
  struct Case {
    const char *name;
    const char *text;
    std::vector<std::string> tokens;  // "N:" name, "T:" text
    int end;
  } cases[] = {
      {"names and text", "Name: $$n$$ ($$m$$)", {"T:Name: ", "N:n", "T: (", "N:m", "T:)"},
       TEMPLATE_E_END},
      {"single dollar", "a$b", {}, TEMPLATE_E_SYNTAX},
      {"starts with a name", "$$n$$ tail", {"N:n", "T: tail"}, TEMPLATE_E_END},
      {"ends with a name", "x$$n$$", {"T:x", "N:n"}, TEMPLATE_E_END},
      {"empty name skipped", "a$$$$b", {"T:a", "T:b"}, TEMPLATE_E_END},
      {"unclosed name", "a$$n", {"T:a"}, TEMPLATE_E_SYNTAX},
      {"name closed by one dollar", "a$$n$b", {"T:a"}, TEMPLATE_E_SYNTAX},
      {"empty template", "", {}, TEMPLATE_E_END},
      {"plain text", "just text", {"T:just text"}, TEMPLATE_E_END},
      {"dollar at the end", "a$", {}, TEMPLATE_E_SYNTAX},
      {"null template", nullptr, {}, ITEM_E_MEMORY},
  };
  for (const auto &c : cases) {
    TTemplateParser p(c.text);
    // Reset starts the same template over, so the second round must give the same tokens, also
    // after a syntax error. The null template is not reset here and repeats its ITEM_E_MEMORY.
    for (int round = 0; round < 2; ++round) {
      std::vector<std::string> got;
      char *token;
      TTemplateParser::ETokenType type;
      int rc;
      while ((rc = p.GetNextToken(token, type)) == 0) {
        got.push_back(std::string(type == TTemplateParser::eName ? "N:" : "T:") + token);
      }
      EXPECT_EQ(got, c.tokens) << c.name;
      EXPECT_EQ(rc, c.end) << c.name;
      EXPECT_EQ(token, nullptr) << c.name;
      EXPECT_EQ(type, TTemplateParser::eNone) << c.name;
      if (c.text) {
        // A syntax error is reported once: the call after it returns TEMPLATE_E_END like a normal
        // end. A caller must therefore act on the first nonzero code.
        EXPECT_EQ(p.GetNextToken(token, type), TEMPLATE_E_END) << c.name << ": stays finished";
        ASSERT_EQ(p.Reset(), 0) << c.name;
      }
    }
  }
}

TEST(TTemplateParser, LongTokens) {
  std::string big(2048, 'x');
  std::string text = big + "$$" + big + "$$" + big;
  TTemplateParser p(text.c_str());
  char *token;
  TTemplateParser::ETokenType type;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(p.GetNextToken(token, type), 0);
    EXPECT_EQ(std::string(token), big);
  }
  EXPECT_EQ(p.GetNextToken(token, type), TEMPLATE_E_END);
}

TEST(TDictionary, TablesAndRows) {
  TDictionary d(13, 0.75f);
  EXPECT_EQ(d.IsTable(nullptr), 0) << "empty";
  d.Put("a", TextArray({"1", "2"}));
  d.Put("b", TextArray({"x", "y"}));
  EXPECT_EQ(d.IsTable(nullptr), 1);
  // Names the dictionary lacks are passed over as long as at least one present array remains; with
  // none, as on the next line, the result is 0.
  EXPECT_EQ(d.IsTable("$$a$$ $$missing$$"), 1);
  EXPECT_EQ(d.IsTable("$$missing$$"), 0) << "no present array";
  EXPECT_EQ(d.IsTable("no names"), 0);

  // Each row is a new dictionary, owned by the caller, that maps an array's name to its element of
  // that row as plain text. First starts over, which the second pass checks.
  std::unique_ptr<TRowIterator> rows(d.RowIteratorAlloc(nullptr));
  for (int pass = 0; pass < 2; ++pass) {
    std::unique_ptr<TDictionary> r(rows->First());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(Contents(*r), (std::map<std::string, std::string>{{"a", "1:1"}, {"b", "1:x"}}));
    r.reset(rows->Next());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(Contents(*r), (std::map<std::string, std::string>{{"a", "1:2"}, {"b", "1:y"}}));
    EXPECT_EQ(rows->Next(), nullptr);
  }
  std::unique_ptr<TRowIterator> onlyB(d.RowIteratorAlloc("row: $$b$$"));
  std::unique_ptr<TDictionary> r(onlyB->First());
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(Contents(*r), (std::map<std::string, std::string>{{"b", "1:x"}}));

  d.Put("c", TextArray({"1", "2", "3"}));
  EXPECT_EQ(d.IsTable(nullptr), 0) << "arrays of 2 and 3";
  EXPECT_EQ(d.IsTable("$$a$$$$b$$"), 1) << "the template leaves c out";
  d.Remove("c");
  d.Put("t", "text");
  EXPECT_EQ(d.IsTable(nullptr), 0) << "a text value";
  EXPECT_EQ(d.IsTable("$$a$$$$t$$"), 0);
  // The iterator is allocated even though the dictionary is no table, and First then returns null.
  std::unique_ptr<TRowIterator> none(d.RowIteratorAlloc(nullptr));
  EXPECT_EQ(none->First(), nullptr);

  TDictionary empties(3, 1.0f);
  empties.Put("e", TextArray({}));
  // Arrays without elements still make a table, one with no rows. A null from First therefore does
  // not tell an empty table from no table; IsTable does.
  EXPECT_EQ(empties.IsTable(nullptr), 1);
  std::unique_ptr<TRowIterator> emptyRows(empties.RowIteratorAlloc(nullptr));
  EXPECT_EQ(emptyRows->First(), nullptr);
}

TEST(TDictionary, PairsInTemplateOrderStopAtAnAbsentName) {
  TDictionary d(13, 0.75f);
  d.Put("first", "1");
  d.Put("second", "2");
  d.Put("third", "3");
  // The text between the names is skipped. Unlike IsTable, which passes over absent names, this
  // walk ends at $$nope$$, so second is not returned although it exists.
  std::unique_ptr<TNameValuePairIterator> it(
      d.NameValuePairIteratorAlloc("$$third$$, $$first$$ $$nope$$ $$second$$"));
  std::vector<std::string> seen;
  for (std::unique_ptr<TNameValuePair> p(it->First()); p; p.reset(it->Next())) {
    seen.push_back(std::string(p->GetName()) + "=" + Text(p->GetValue()));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"third=3", "first=1"}));
  std::unique_ptr<TNameValuePair> again(it->First());
  ASSERT_NE(again, nullptr);
  EXPECT_STREQ(again->GetName(), "third");
}

TEST(TDictionary, InList) {
  const char *list[] = {"a", "bc", nullptr};
  EXPECT_EQ(inList("bc", list), 1);
  // "b" is a prefix of "bc", so this fails if entries are compared only in part.
  EXPECT_EQ(inList("b", list), 0);
  EXPECT_EQ(inList("a", nullptr), 0);
  EXPECT_EQ(inList(nullptr, list), 0);
}

TEST(TDictionary, DebugListing) {
  // One bucket makes both entries print as one chain, t before n because the newest stands first.
  // The hash of these one-letter names is their character code, 116 and 110. An item shows its
  // byte count and value: the integer has 4 bytes, the text 2.
  TDictionary d(1, 1.0f);
  d.SetStatusId(3);
  int seven = 7;
  d.Put("n", TItem(4, reinterpret_cast<unsigned char *>(&seven), TItem::eInteger));
  d.Put("t", "hi");
  testing::internal::CaptureStdout();
  TDictionary::print(&d);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "m_id: 1\nm_statusId: 3\nm_statusMsg: \nm_cap: 1\nm_count: 2\nm_threshold: 1\n"
            "m_loadFactor: 1\nm_rowOffset: \nm_nextRecNumber: \nm_startRecNumber: \n----\n"
            "m_hash: 116\nm_name: t\nitem: < 2,hi >\nm_next: \n"
            "\tm_hash: 110\n\tm_name: n\n\titem: < 4,7 >\n\tm_next: null\n\n\n");
}

}  // namespace

namespace {

TEST(TDictionaryUri, Flatten) {
  TDictionary d(13, 0.75f);
  d.SetStatusId(3);
  d.Put("v", "a b");
  // The returned text is an array that the caller must release with delete[], which
  // unique_ptr<char[]> does.
  std::unique_ptr<char[]> text(d.FlattenForURIAlloc());
  EXPECT_STREQ(text.get(), "STATUS=3&qmRowOffset=&qmStartRecNumber=&qmRecNumber=&v=a+b&END=YES");

  TDictionary e(1, 1.0f);
  e.SetRowOffset("20");
  e.SetStartRecNumber("1");
  e.SetNextRecNumber("21");
  // An array becomes ARRAY= with its element count, then one pair per element, so an empty element
  // still counts. The & in g&b has to be escaped because it separates pairs.
  e.Put("c", TextArray({"r", "g&b", ""}));
  e.Put("x", TItem(2, reinterpret_cast<const unsigned char *>("\xE9~"), TItem::eText));
  const char *names[] = {"x", nullptr};
  text.reset(e.FlattenForURIAlloc(nullptr, names));
  // Bucket 0 holds x (newest) then c.
  EXPECT_STREQ(text.get(),
               "STATUS=0&qmRowOffset=20&qmStartRecNumber=1&qmRecNumber=21&x=%E9%7E&"
               "ARRAY=3&c=r&c=g%26b&c=&END=YES");
}

// Form entries over strings that outlive the dictionary.
struct Entries {
  // list points into names and values, so a copy of an Entries would still point at the strings of
  // the object it was copied from.
  std::vector<std::string> names, values;
  std::vector<ENTRY> list;
  Entries(std::initializer_list<std::pair<const char *, const char *>> pairs) {
    for (const auto &p : pairs) {
      names.emplace_back(p.first);
      values.emplace_back(p.second);
    }
    // Pointers are taken only after both vectors are full. Growth would move the strings, and a
    // short string may keep its characters inside itself, so earlier pointers could dangle.
    for (size_t i = 0; i < names.size(); ++i) {
      list.push_back({names[i].data(), values[i].data(), nullptr});
    }
  }
  int count() const { return static_cast<int>(list.size()); }
};

TEST(TDictionaryUri, Resurrect) {
  // STATUS sets the status id and ARRAY=2 turns the next two pairs into one array; neither becomes
  // an entry of its own, so Contents holds just c and d.
  Entries in({{"STATUS", "7"}, {"ARRAY", "2"}, {"c", "r"}, {"c", "g"}, {"d", "x"}});
  TDictionary d(13, 0.75f);
  ASSERT_EQ(d.ResurrectFromURI(in.list.data(), in.count()), 0);
  EXPECT_EQ(d.GetStatusId(), 7u);
  EXPECT_EQ(Contents(d), (std::map<std::string, std::string>{{"c", "6:[1/10]r,g,"},
                                                              {"d", "1:x"}}));
  unsigned char found;
  d.Get("d", &found);
  // The dictionary keeps the entries' own name pointers.
  std::unique_ptr<TNameValuePairIterator> it(d.NameValuePairIteratorAlloc("$$d$$"));
  std::unique_ptr<TNameValuePair> p(it->First());
  ASSERT_NE(p, nullptr);
}

TEST(TDictionaryUri, FlattenThenResurrect) {
  TDictionary d(7, 0.75f);
  d.SetStatusId(12);
  // The values hold characters that have a meaning in the form (&, =, %, + and blank) and bytes
  // above 0x7F, so a missing escape or a wrong decode changes the result.
  d.Put("name", "J\xC3\xA9r\xC3\xB4me & co = 100%");
  d.Put("list", TextArray({"one", "two words", "+plus"}));
  std::unique_ptr<char[]> text(d.FlattenForURIAlloc());
  // Split as a form reader would, keeping values encoded.
  std::vector<std::pair<std::string, std::string>> pairs;
  std::string all = text.get();
  size_t at = 0;
  // Splitting at & works only because the values are still encoded here. The last pair has no &
  // after it, and that ends the loop.
  while (at <= all.size()) {
    size_t amp = all.find('&', at);
    std::string pair = all.substr(at, amp == std::string::npos ? std::string::npos : amp - at);
    size_t eq = pair.find('=');
    pairs.emplace_back(pair.substr(0, eq), pair.substr(eq + 1));
    if (amp == std::string::npos) break;
    at = amp + 1;
  }
  std::vector<ENTRY> entries;
  for (auto &p : pairs) entries.push_back({p.first.data(), p.second.data(), nullptr});
  TDictionary back(7, 0.75f);
  ASSERT_EQ(back.ResurrectFromURI(entries.data(), static_cast<int>(entries.size())), 0);
  EXPECT_EQ(back.GetStatusId(), 12u);
  auto got = Contents(back);
  EXPECT_EQ(got["name"], Contents(d)["name"]);
  EXPECT_EQ(got["list"], Contents(d)["list"]);
  // END and the qm names get no special handling on the way back: they become ordinary text
  // entries. back therefore holds more entries than d, and the names are compared one by one.
  EXPECT_EQ(got["END"], "1:YES");
  EXPECT_EQ(got["qmRowOffset"], "1:");
}

TEST(TDictionaryUri, HostileEntriesAreRefused) {
  // Unlike a refused stream, a refused list keeps what was stored before the bad entry, such as a
  // in the first case. An array is stored whole or not at all, so "%zz" as second element drops
  // the sound first one too. "2x" is followed by two elements, so the x alone is the cause.
  struct Case {
    const char *name;
    Entries entries;
    size_t keptBefore;  // entries stored before the refusal
  } cases[] = {
      {"count beyond the entries", Entries({{"a", "1"}, {"ARRAY", "3"}, {"c", "r"}, {"c", "g"}}),
       1},
      {"huge count", Entries({{"ARRAY", "99999999999999999999999"}, {"c", "r"}}), 0},
      {"negative count", Entries({{"ARRAY", "-1"}, {"c", "r"}}), 0},
      {"count not a number", Entries({{"ARRAY", "2x"}, {"c", "r"}, {"c", "r"}}), 0},
      {"empty count", Entries({{"ARRAY", ""}}), 0},
      {"ARRAY last", Entries({{"a", "1"}, {"ARRAY", "1"}}), 1},
      {"escape cut short", Entries({{"a", "1"}, {"b", "%4"}}), 1},
      {"bad escape in an array", Entries({{"ARRAY", "2"}, {"c", "ok"}, {"c", "%zz"}}), 0},
  };
  for (auto &c : cases) {
    TDictionary d(13, 0.75f);
    EXPECT_EQ(d.ResurrectFromURI(c.entries.list.data(), c.entries.count()), ITEM_E_FORMAT)
        << c.name;
    EXPECT_EQ(d.Count(), c.keptBefore) << c.name;
  }
  TDictionary d(13, 0.75f);
  ENTRY nullName[] = {{nullptr, const_cast<char *>("v"), nullptr}};
  EXPECT_EQ(d.ResurrectFromURI(nullName, 1), ITEM_E_FORMAT);
  EXPECT_EQ(d.ResurrectFromURI(nullptr, 1), ITEM_E_FORMAT);
  EXPECT_EQ(d.ResurrectFromURI(nullName, -1), ITEM_E_FORMAT);
  EXPECT_EQ(d.ResurrectFromURI(nullptr, 0), 0);
  // ARRAY=0 takes no pairs and so has no name to store an array under; the pair after it is read
  // as plain text. The refused calls above stored nothing in d, so after stands alone.
  Entries zero({{"ARRAY", "0"}, {"after", "x"}});
  EXPECT_EQ(d.ResurrectFromURI(zero.list.data(), zero.count()), 0);
  EXPECT_EQ(Contents(d), (std::map<std::string, std::string>{{"after", "1:x"}}));
}

}  // namespace
