/*
 * Drives a memory-backed IO_CTX through its whole life: it is created over a caller's ITEM or over
 * nothing, used through its own function pointers with io.handle passed back on each call, and
 * torn down by DestroyMemIOContext. The tests cast the handle to MEM_IO_BUFFER to see the state
 * that reads and writes share. The destroy flag is 0 where the bytes belong to the test and 1
 * where the context allocated them.
 */
#include "toolkit/messages/memioctx.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/tmem.h"
#include "tests/support/testsupport.h"
#include "toolkit/objects/tkerrors.h"
#include "toolkit/messages/streamdecode.h"

namespace {

TEST(MemIOContext, ReadsTheCallersBytesInPlace) {
  unsigned char bytes[] = {1, 2, 3, 4, 5};
  ITEM initial = {bytes, sizeof bytes};
  IO_CTX io;
  // Filled with a non-zero pattern first, so that the zero in io.reserved can only come from the
  // create call.
  std::memset(&io, 0x55, sizeof io);
  ASSERT_EQ(CreateMemIOContext(&io, &initial), 0);
  auto *buf = static_cast<MEM_IO_BUFFER *>(io.handle);
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(buf->data, bytes) << "not copied";
  EXPECT_EQ(buf->readPos, 0u);
  EXPECT_EQ(io.reserved, 0) << "the record was zeroed";
  unsigned char out[8];
  unsigned got = 0;
  ASSERT_EQ(io.Read(out, &got, 3, io.handle), 0);
  EXPECT_EQ(got, 3u);
  // Three of five bytes are gone, so a request for 8 succeeds with 2; the end is reported by the
  // read after that.
  ASSERT_EQ(io.Read(out + 3, &got, 8, io.handle), 0);
  EXPECT_EQ(got, 2u);
  EXPECT_EQ(std::memcmp(out, bytes, 5), 0);
  EXPECT_EQ(io.Read(out, &got, 8, io.handle), IO_END_OF_DATA);
  ASSERT_EQ(io.Rewind(io.handle), 0);
  DestroyMemIOContext(&io, 0);
  EXPECT_EQ(io.handle, nullptr);
  EXPECT_EQ(io.Read, nullptr);
  EXPECT_EQ(bytes[0], 1) << "the caller's bytes are left alone";
}

TEST(MemIOContext, EmptyContextTakesWritesAndFreesTheData) {
  IO_CTX io;
  ASSERT_EQ(CreateMemIOContext(&io, nullptr), 0);
  ASSERT_EQ(io.Write(reinterpret_cast<const unsigned char *>("abc"), 3, io.handle), 0);
  auto *buf = static_cast<MEM_IO_BUFFER *>(io.handle);
  EXPECT_EQ(buf->length, 3u);
  DestroyMemIOContext(&io, 1);  // the sanitizer build sees a leak otherwise
  EXPECT_EQ(io.handle, nullptr);
}

TEST(MemIOContext, NullAndHandleLessContexts) {
  EXPECT_EQ(CreateMemIOContext(nullptr, nullptr), TK_BAD_ARGUMENT);
  DestroyMemIOContext(nullptr, 1);
  IO_CTX io;
  std::memset(&io, 0, sizeof io);
  DestroyMemIOContext(&io, 1);
  EXPECT_EQ(io.handle, nullptr);
}

TEST(MemIOContext, FeedsTheStreamDecoder) {
  // An indefinite-length SEQUENCE holding one two-byte OCTET STRING, closed by 00 00; the
  // template's index 1 leads to slots[1], so contents receives AA BB.
  thkq::test::Bytes msg = thkq::test::FromHex("30 80 04 02 AA BB 00 00");
  ITEM initial = {msg.data(), static_cast<unsigned>(msg.size())};
  IO_CTX io;
  ASSERT_EQ(CreateMemIOContext(&io, &initial), 0);
  ITEM contents = {nullptr, 0};
  const ASN_TEMPLATE t[] = {{0x30, nullptr, nullptr, 0, nullptr},
                            {0x04, cryptoC_ASN_GetContents, nullptr, 1, nullptr},
                            {0x103, nullptr, nullptr, 0, nullptr}};
  void *slots[] = {nullptr, &contents};
  EXPECT_EQ(T_BERDecodeFromStream(t, slots, &io), 0);
  EXPECT_EQ(contents.len, 2u);
  DestroyMemIOContext(&io, 0);
}

}  // namespace
