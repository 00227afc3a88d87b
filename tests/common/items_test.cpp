// TStream, TItem and TArrayOfItems: wire layouts, growth and hostile input.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/titem.h"
#include "common/tmem.h"
#include "common/tstream.h"
#include "common/tutil.h"
#include "tests/support/testsupport.h"

using thkq::test::Bytes;
using thkq::test::FromHex;
using thkq::test::ToHex;

namespace {

// Copies the bytes out, so the result stays valid when the stream later grows or gives up its
// buffer.
Bytes Written(const TStream &s) {
  return Bytes(s.GetBuffer(), s.GetBuffer() + s.GetCountWritten());
}

const unsigned char *U(const char *s) { return reinterpret_cast<const unsigned char *>(s); }

// Fixes the byte layout other readers depend on: numbers are big-endian, and text follows a 4-byte
// length. WriteAscii counts the NUL, so "ab" has length 3, while a null pointer is written as
// length 0 and no bytes.
TEST(TStream, GoldenLayouts) {
  struct Case {
    const char *name;
    void (*write)(TStream &);
    const char *hex;
  } cases[] = {
      {"u2 then u4", [](TStream &s) { s.WriteUINT2(0x1234); s.WriteUINT4(1); }, "1234 00000001"},
      {"u1", [](TStream &s) { s.WriteUINT1(0xFE); }, "FE"},
      {"ascii", [](TStream &s) { s.WriteAscii("ab"); }, "00000003 616200"},
      {"null ascii", [](TStream &s) { s.WriteAscii(nullptr); }, "00000000"},
      {"chars with length", [](TStream &s) { s.WriteChars(U("xyz"), 3, 1); }, "00000003 78797A"},
      {"chars without length", [](TStream &s) { s.WriteChars(U("xyz"), 3, 0); }, "78797A"},
  };
  for (const auto &c : cases) {
    // Starts with 2 bytes, so the 6-byte "u2 then u4" case has to grow in the middle of writing.
    TStream s(2, 0);
    c.write(s);
    EXPECT_EQ(ToHex(Written(s)), ToHex(FromHex(c.hex))) << c.name;
  }
}

TEST(TStream, ReadsBackBigEndian) {
  Bytes b = FromHex("1234 89ABCDEF 7F 00000003 616200 00000000");
  TStream s(b.data(), b.size());
  EXPECT_EQ(s.ReadUINT2(), 0x1234);
  EXPECT_EQ(s.ReadUINT4(), 0x89ABCDEFu);
  EXPECT_EQ(s.ReadUINT1(), 0x7F);
  unsigned long n = 0;
  unsigned char *p = s.ReadChars(&n);
  ASSERT_EQ(n, 3u);
  // Offset 11 is 2 + 4 + 1 for the numbers plus 4 for the length. Nothing is copied, so the
  // pointer lasts only as long as the caller's bytes.
  EXPECT_EQ(p, b.data() + 11) << "points into the caller's bytes";
  EXPECT_STREQ(reinterpret_cast<char *>(p), "ab");
  // A zero length reads back as null, matching what WriteAscii(nullptr) writes, and does not count
  // as an overrun.
  EXPECT_EQ(s.ReadAscii(), nullptr);
  EXPECT_EQ(s.GetCountUnread(), 0u);
  EXPECT_FALSE(s.Overrun());
}

TEST(TStream, GrowthDoublesOrFitsAndKeepsBytes) {
  TStream s(4, 0);
  Bytes ten(10, 0x5A);
  s.WriteBytes(ten.data(), ten.size());
  // Doubling gives 8, which is below the 10 needed.
  s.WriteUINT1(0x01);
  EXPECT_EQ(s.GetCountWritten(), 11u);
  // Ownership passes to the caller, who must use delete[] here and not T_free. The stream is left
  // empty, so a second call gives null.
  unsigned char *owned = s.OrphanBuffer();
  ASSERT_NE(owned, nullptr);
  EXPECT_EQ(owned[9], 0x5A);
  EXPECT_EQ(owned[10], 0x01);
  delete[] owned;
  EXPECT_EQ(s.GetCountWritten(), 0u);
  EXPECT_EQ(s.OrphanBuffer(), nullptr);

  // With 3 as second argument, 100 single-byte writes force repeated growth, and each byte must
  // survive every move.
  TStream inc(4, 3);
  for (int i = 0; i < 100; ++i) inc.WriteUINT1(static_cast<unsigned char>(i));
  Bytes w = Written(inc);
  ASSERT_EQ(w.size(), 100u);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(w[i], i);
}

TEST(TStream, CallerBytesAreNotOrphanedAndCopiesAreTMalloced) {
  Bytes b = FromHex("0102");
  TStream s(b.data(), b.size());
  // The stream only borrows these bytes, so it has nothing to hand over. ToBufferAlloc works all
  // the same because it makes a copy, which is released with T_free.
  EXPECT_EQ(s.OrphanBuffer(), nullptr);
  unsigned char *copy = nullptr;
  unsigned count = 0;
  s.ToBufferAlloc(&copy, &count);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(ToHex(copy, count), "0102");
  T_free(copy);
}

// The length must be checked against what is left before any byte is touched. In the 4G-1 case,
// adding the length to offset 4 in 32 bits would wrap to 3 and look as if it fitted.
TEST(TStream, ReadPastTheEndYieldsZerosAndStaysInside) {
  struct Case {
    const char *name;
    const char *hex;
  } cases[] = {
      {"length beyond data", "00000010 6162"},
      {"length 4G-1", "FFFFFFFF 00"},
      {"cut length", "0000"},
  };
  for (const auto &c : cases) {
    Bytes b = FromHex(c.hex);
    // Exactly sized heap copy: ASan catches any byte read beyond it.
    std::vector<unsigned char> exact(b.begin(), b.end());
    TStream s(exact.data(), exact.size());
    // Starts at 99 to show that a refused read sets the count to 0 and doesn't leave it alone.
    unsigned long n = 99;
    EXPECT_EQ(s.ReadChars(&n), nullptr) << c.name;
    EXPECT_EQ(n, 0u) << c.name;
    EXPECT_TRUE(s.Overrun()) << c.name;
    EXPECT_EQ(s.ReadUINT4(), 0u) << c.name << ": later reads stay refused";
  }
}

TEST(TItem, ConstructorsAndSet) {
  TItem empty;
  EXPECT_EQ(empty.GetType(), 0);
  EXPECT_EQ(empty.GetCount(), 0u);
  EXPECT_EQ(empty.GetBuf(), nullptr);

  TItem text("hello", TItem::eText);
  EXPECT_EQ(text.GetCount(), 5u);
  EXPECT_STREQ(text.GetBuf(), "hello");
  TItem none(static_cast<const char *>(nullptr), TItem::eText);
  EXPECT_EQ(none.GetCount(), 0u);

  EXPECT_EQ(text.Set(2, U("xy"), TItem::eInteger), 0);
  EXPECT_EQ(text.GetType(), TItem::eInteger);
  EXPECT_STREQ(text.GetBuf(), "xy");
  // Null bytes override the stated count: 5 is passed, 0 is stored.
  EXPECT_EQ(text.Set(5, nullptr, TItem::eText), 0);
  EXPECT_EQ(text.GetCount(), 0u);
  EXPECT_EQ(text.GetType(), TItem::eInteger) << "null bytes keep the old type";

  int v = 0;
  // The type is still eInteger, but with no bytes there is no number to read, so GetInt must
  // refuse.
  EXPECT_EQ(text.GetInt(v), -1);
  int one = 1;
  TItem integer(4, reinterpret_cast<unsigned char *>(&one), TItem::eInteger);
  EXPECT_EQ(integer.GetInt(v), 0);
  EXPECT_EQ(v, 1);
}

TEST(TItem, GoldenStreamForms) {
  int one = 1;
  short two = 0x0102;
  struct Case {
    const char *name;
    TItem item;
    const char *hex;
  };
  // Integers of 2 or 4 bytes are held in the machine's order and written big-endian: 0x0102 goes
  // out as 0102 even where memory holds 02 01. Other sizes and types go out byte for byte.
  Case cases[] = {
      {"4-byte integer", TItem(4, reinterpret_cast<unsigned char *>(&one), TItem::eInteger),
       "0003 00000004 00000001"},
      {"2-byte integer", TItem(2, reinterpret_cast<unsigned char *>(&two), TItem::eInteger),
       "0003 00000002 0102"},
      {"3-byte integer as bytes", TItem(3, U("\x01\x02\x03"), TItem::eInteger),
       "0003 00000003 010203"},
      {"text", TItem("ab", TItem::eText), "0001 00000002 6162"},
      {"unknown type", TItem(1, U("z"), static_cast<TItem::EItemType>(0x4242)),
       "4242 00000001 7A"},
      {"empty", TItem(), "0000 00000000"},
  };
  for (const auto &c : cases) {
    // From a capacity of 0 doubling never gets anywhere, so growth must go by the size needed. The
    // ul suffix keeps the first 0 from being taken as a null buffer pointer.
    TStream s(0ul, 0ul);
    c.item.ToStream(s);
    EXPECT_EQ(ToHex(Written(s)), ToHex(FromHex(c.hex))) << c.name;
    TItem back;
    // Reads straight from the buffer of s, which must stay alive and unwritten until the
    // comparison is done.
    TStream in(s.GetBuffer(), s.GetCountWritten());
    ASSERT_EQ(back.FromStream(in), 0) << c.name;
    EXPECT_EQ(back.GetType(), c.item.GetType()) << c.name;
    ASSERT_EQ(back.GetCount(), c.item.GetCount()) << c.name;
    // An empty item may have a null buffer, which memcmp must not be given even for length 0.
    if (c.item.GetCount()) {
      EXPECT_EQ(std::memcmp(back.GetBuf(), c.item.GetBuf(), c.item.GetCount()), 0) << c.name;
    }
  }
}

TEST(TItem, EmptyRecordKeepsOldBytesButCountsNone) {
  TItem item("old", TItem::eText);
  Bytes b = FromHex("0001 00000000");
  TStream s(b.data(), b.size());
  ASSERT_EQ(item.FromStream(s), 0);
  // Callers must go by the count, not by whether GetBuf still shows text.
  EXPECT_EQ(item.GetCount(), 0u);
}

TEST(TItem, CutRecordIsRefusedAndLeavesItem) {
  TItem item("keep", TItem::eText);
  // The cuts fall inside the type, the length and the bytes, and the last states 4G-1 bytes with
  // none present. One item serves them all, so a failed read that changed it would show.
  for (const char *hex : {"00", "0001 0000", "0001 00000005 6162", "0001 FFFFFFFF"}) {
    Bytes b = FromHex(hex);
    std::vector<unsigned char> exact(b.begin(), b.end());
    TStream s(exact.data(), exact.size());
    EXPECT_EQ(item.FromStream(s), ITEM_E_FORMAT) << hex;
    EXPECT_STREQ(item.GetBuf(), "keep") << hex;
  }
}

// For an array, GetBuf is the elements' text joined with colons and GetCount is the length of that
// text, not the number of elements: "ab" and "cd" give 5. GetElementCount counts elements.
TEST(TArrayOfItems, JoinedTextAndGrowth) {
  TArrayOfItems a(10, TItem::eText);
  EXPECT_EQ(a.GetType(), TItem::eArray);
  EXPECT_EQ(a.GetCount(), 0u);
  EXPECT_STREQ(a.GetBuf(), "");
  ASSERT_EQ(a.Add("ab"), 0);
  ASSERT_EQ(a.Add("cd"), 0);
  EXPECT_STREQ(a.GetBuf(), "ab:cd");
  EXPECT_EQ(a.GetCount(), 5u);
  ASSERT_EQ(a.Add("ef"), 0);
  EXPECT_STREQ(a.GetBuf(), "ab:cd:ef");
  // Seven more elements fill the ten slots exactly; the eleventh then doubles the capacity to 20.
  for (int i = 3; i < 10; ++i) ASSERT_EQ(a.Add("x"), 0);
  EXPECT_EQ(a.GetCapacity(), 10u);
  ASSERT_EQ(a.Add("eleventh"), 0);
  EXPECT_EQ(a.GetCapacity(), 20u);
  EXPECT_EQ(a.GetElementCount(), 11u);
  EXPECT_STREQ(a[10]->GetBuf(), "eleventh");
  EXPECT_STREQ(a[0]->GetBuf(), "ab") << "elements survive the growth";
  // Slot 15 exists but was never filled and slot 20 lies just past the end; both give null.
  EXPECT_EQ(a[15], nullptr);
  EXPECT_EQ(a[20], nullptr);
}

TEST(TArrayOfItems, NulInsideAnElementStopsItsCopy) {
  TArrayOfItems a(2, TItem::eText);
  // The element keeps its full width of 3 in the joined text, but copying stops at its NUL. That
  // gives a, two NULs, the colon and c, 5 bytes in all.
  ASSERT_EQ(a.Add(3, U("a\0b")), 0);
  ASSERT_EQ(a.Add("c"), 0);
  ASSERT_EQ(a.GetCount(), 5u);
  EXPECT_EQ(std::string(a.GetBuf(), 5), std::string("a\0\0:c", 5));
}

TEST(TArrayOfItems, TypeChecks) {
  TArrayOfItems a(2, TItem::eText);
  int one = 1;
  auto *integer = new TItem(4, reinterpret_cast<unsigned char *>(&one), TItem::eInteger);
  // Adopt takes ownership only when it returns 0. After a type error the caller still has to
  // delete the item.
  EXPECT_EQ(a.Adopt(integer), ITEM_E_TYPE);
  EXPECT_EQ(a.Add(*integer), ITEM_E_TYPE);
  EXPECT_EQ(a.GetElementCount(), 0u);
  delete integer;  // still ours
  auto *text = new TItem("t", TItem::eText);
  EXPECT_EQ(a.Adopt(text), 0);
  // The array stores the very pointer it was given and now owns it, so the test must not delete
  // text.
  EXPECT_EQ(a[0], text);
}

TEST(TArrayOfItems, GoldenStreamFormAndRoundTrip) {
  TArrayOfItems a(10, TItem::eText);
  a.Add("ab");
  a.Add("c");
  TStream s(8, 0);
  // The header holds type 6, a count written as 0 whatever the joined length, the element type,
  // the capacity and the number of elements. The elements follow as ordinary item records.
  a.ToStream(s);
  EXPECT_EQ(ToHex(Written(s)),
            ToHex(FromHex("0006 00000000 0001 0000000A 00000002 "
                          "0001 00000002 6162 0001 00000001 63")));
  TArrayOfItems back(0, TItem::eNone);
  back.Add(0, nullptr);  // replaced by what the stream holds
  TStream in(s.GetBuffer(), s.GetCountWritten());
  ASSERT_EQ(back.FromStream(in), 0);
  EXPECT_EQ(back.GetElementType(), TItem::eText);
  EXPECT_EQ(back.GetCapacity(), 10u);
  EXPECT_EQ(back.GetElementCount(), 2u);
  EXPECT_STREQ(back.GetBuf(), "ab:c");
  EXPECT_EQ(back[5], nullptr);
  // Growth after a read keeps working from the stated capacity.
  for (int i = 0; i < 9; ++i) ASSERT_EQ(back.Add("z"), 0);
  // Two elements read plus nine added make 11, one more than the stated capacity of 10, so it
  // doubles.
  EXPECT_EQ(back.GetCapacity(), 20u);
  EXPECT_EQ(back.GetElementCount(), 11u);
}

TEST(TArrayOfItems, HostileCountsAreRefused) {
  struct Case {
    const char *name;
    const char *hex;
  } cases[] = {
      {"count beyond data", "0006 00000000 0001 0000000A 00000005 0001 00000001 61"},
      {"count above capacity", "0006 00000000 0001 00000001 00000002 0001 00000000 0001 00000000"},
      {"4G count", "0006 00000000 0001 FFFFFFFF FFFFFFFF"},
      {"huge capacity, no elements, cut", "0006 00000000 0001 FFFFFFFF"},
      {"element of another type", "0006 00000000 0001 00000001 00000001 0003 00000001 61"},
      {"not an array", "0001 00000000 0001 00000001 00000000"},
      {"element cut short", "0006 00000000 0001 00000001 00000001 0001 00000009 61"},
  };
  // Reading is all or nothing. In "count beyond data" the first element is sound and the second is
  // missing, yet the array must still hold its old "kept" afterwards.
  for (const auto &c : cases) {
    Bytes b = FromHex(c.hex);
    std::vector<unsigned char> exact(b.begin(), b.end());
    TStream s(exact.data(), exact.size());
    TArrayOfItems a(1, TItem::eText);
    a.Add("kept");
    EXPECT_EQ(a.FromStream(s), ITEM_E_FORMAT) << c.name;
    EXPECT_STREQ(a.GetBuf(), "kept") << c.name;
  }
}

TEST(TArrayOfItems, StatedCapacityIsKeptWithoutAllocatingIt) {
  // Capacity 4G-1 with one element: kept as stated, slots made for one.
  Bytes b = FromHex("0006 00000000 0001 FFFFFFFF 00000001 0001 00000001 61");
  TStream s(b.data(), b.size());
  TArrayOfItems a(0, TItem::eNone);
  ASSERT_EQ(a.FromStream(s), 0);
  EXPECT_EQ(a.GetCapacity(), 0xFFFFFFFFu);
  EXPECT_STREQ(a[0]->GetBuf(), "a");
  EXPECT_EQ(a[1], nullptr);
  // This index is below the stated capacity but far beyond the slots really made, so the bounds
  // check must go by the slots.
  EXPECT_EQ(a[0xFFFFFFF0ul], nullptr);
  // The stated capacity is nowhere near reached, yet there is no second slot, so Add has to make
  // room by the real slot count as well.
  ASSERT_EQ(a.Add("b"), 0);
  EXPECT_STREQ(a.GetBuf(), "a:b");
}

}  // namespace

namespace {

TEST(TUtil, HooksReportThroughTheirResult) {
  // A nonzero second argument means the check failed, and the message itself comes back; zero
  // gives null.
  EXPECT_STREQ(TUtil::Assert("bad", 1), "bad");
  EXPECT_EQ(TUtil::Assert("fine", 0), nullptr);
  EXPECT_STREQ(TUtil::DebugAssert("bad", 2), "bad");
  EXPECT_EQ(TUtil::DebugAssert("fine", 0), nullptr);
  TUtil::EnsureMemory(nullptr, "no memory");  // reports, does not stop
  // A null message is fatal even when the condition is 0. EXPECT_DEATH runs the call in a child
  // process, so this test goes on.
  EXPECT_DEATH(TUtil::Assert(nullptr, 0), "");
  testing::internal::CaptureStdout();
  TUtil::PrintTabs(3);
  // A negative count must print nothing, so the captured output holds just the three tabs from the
  // call before.
  TUtil::PrintTabs(-1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\t\t\t");
}

}  // namespace
