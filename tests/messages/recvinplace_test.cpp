// The reception engine's memory entry: the CRS form received in place (the
// signed content left where it lies, the envelope opened from its contents
// without a ContentInfo around it, the body written over the message), and
// a content given by its contents octets answering as the same content
// wrapped in a ContentInfo and received from a stream.
#include "tests/messages/recvworld.h"
#include "toolkit/messages/pkcshead.h"
#include "toolkit/objects/sharedbytes.h"

namespace thkq::test {
namespace {

struct InPlaceWorld {
  Store store;
  MeSet ra;
  InPlaceWorld() {
    ra.Add(CertDer(FixturePath("ra.cert.pem")), FixturePath("ra.key.pem"), &store);
  }
  static InPlaceWorld &Get() {
    static InPlaceWorld *w = new InPlaceWorld;
    return *w;
  }
};

// A writable block of its own holding the bytes.
struct Block {
  unsigned char *data;
  unsigned int len;
  explicit Block(const Bytes &b)
      : data(static_cast<unsigned char *>(T_malloc(static_cast<unsigned int>(b.size())))),
        len(static_cast<unsigned int>(b.size())) {
    std::copy(b.begin(), b.end(), data);
  }
  ~Block() { T_free(data); }
  Block(const Block &) = delete;
  Block &operator=(const Block &) = delete;
};

Bytes Of(const ITEM &i) { return Bytes(i.data, i.data + i.len); }

// The envelope with a byte of its first recipient's encrypted key changed:
// the key block it decrypts to is not a type-2 block.
Bytes WithBadKeyBlock(const Bytes &envelope) {
  const unsigned char *p = envelope.data();
  PKCS7 *p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(envelope.size()));
  EXPECT_NE(p7, nullptr);
  if (!p7) return {};
  PKCS7_RECIP_INFO *ri = sk_PKCS7_RECIP_INFO_value(p7->d.enveloped->recipientinfo, 0);
  Bytes key(ASN1_STRING_get0_data(ri->enc_key),
            ASN1_STRING_get0_data(ri->enc_key) + ASN1_STRING_length(ri->enc_key));
  key[10] ^= 0x5A;
  ASN1_OCTET_STRING_set(ri->enc_key, key.data(), static_cast<int>(key.size()));
  Bytes out = P7Der(p7);
  PKCS7_free(p7);
  return out;
}

TEST(ReceiveInPlace, CrsFormOpenedWithinTheAnswer) {
  InPlaceWorld &w = InPlaceWorld::Get();
  const Bytes body = Pseudo(5000, 8);
  const Bytes envelope = LibcryptoEnvelope(body, {"ra"}, EVP_des_ede3_cbc());
  const Bytes answer = LibcryptoCrsForm(envelope, "admin", EVP_sha256());
  Block block(answer);

  YouSet peers;
  const PKCS7_RECEIVE outer = {.you = peers.h, .store = &w.store.ctx, .requireSigner = 1};
  PKCS7_IN_PLACE signedPart = {.room = block.data, .message = {block.data, block.len}};
  PKCS7_RECEIVED got;
  ASSERT_EQ(ReceivePKCSMessageInPlace(&outer, &signedPart, &got), 0);
  EXPECT_EQ(got.innerType, PKCS_ENVELOPED_DATA);
  // The signed content is one element of the answer: it stays where it was.
  const Bytes inner = InnerContents(envelope);
  EXPECT_EQ(Of(signedPart.content), inner);
  const auto at = std::search(answer.begin(), answer.end(), inner.begin(), inner.end());
  ASSERT_NE(at, answer.end());
  EXPECT_EQ(signedPart.content.data, block.data + (at - answer.begin()));

  // The envelope from its contents octets; the body over the answer's start.
  const PKCS7_RECEIVE open = {.me = w.ra.h, .store = &w.store.ctx, .askDekType = 1};
  PKCS7_IN_PLACE opened = {.room = block.data, .message = signedPart.content,
                           .contentType = got.innerType};
  ASSERT_EQ(ReceivePKCSMessageInPlace(&open, &opened, &got), 0);
  EXPECT_EQ(got.outerType, PKCS_ENVELOPED_DATA);
  EXPECT_EQ(got.dekType, DEK_DES_EDE3_CBC);
  EXPECT_EQ(opened.content.data, block.data);
  EXPECT_EQ(Of(opened.content), body);
}

// What a content's contents give through the memory entry, and what the
// same content wrapped in a ContentInfo gives from a stream.
TEST(ReceiveInPlace, ContentsAnswerAsTheWrappedContent) {
  InPlaceWorld &w = InPlaceWorld::Get();
  const Bytes contents = InnerContents(LibcryptoEnvelope(Pseudo(3000, 9), {"ra"},
                                                         EVP_des_ede3_cbc()));
  struct Case {
    const char *name;
    int type;
    Bytes contents;
  };
  Bytes flipped = contents;
  flipped[flipped.size() / 2] ^= 0x40;
  Bytes longer = contents;
  longer.insert(longer.end(), {0x04, 0x01, 0x00});
  const Bytes badKey = InnerContents(WithBadKeyBlock(LibcryptoEnvelope(Pseudo(3000, 9), {"ra"},
                                                                       EVP_des_ede3_cbc())));
  const Case cases[] = {
      {"envelope", PKCS_ENVELOPED_DATA, contents},
      {"cut short", PKCS_ENVELOPED_DATA, Bytes(contents.begin(), contents.end() - 7)},
      {"a byte changed", PKCS_ENVELOPED_DATA, flipped},
      {"an element more", PKCS_ENVELOPED_DATA, longer},
      {"a bad key block", PKCS_ENVELOPED_DATA, badKey},
      {"empty", PKCS_ENVELOPED_DATA, {}},
      {"as signedData", PKCS_SIGNED_DATA, contents},
      {"as data", PKCS_DATA, contents},
      {"as digestedData", PKCS_DIGESTED_DATA, contents},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const PKCS7_RECEIVE r = {.me = w.ra.h, .store = &w.store.ctx};
    ITEM item = {const_cast<unsigned char *>(c.contents.data()),
                 static_cast<unsigned int>(c.contents.size())};
    ITEM wrapped = {};
    ASSERT_EQ(PrepareContentInfoFromContentAndTypeAlloc(&wrapped, c.type, &item), 0);
    MemStream in(Of(wrapped)), out;
    T_free(wrapped.data);
    PKCS7_RECEIVED fromStream, inPlace;
    const int streamed = ReceivePKCSMessageStreams(&r, &in.io, nullptr, &out.io, &fromStream);

    Block block(c.contents);
    PKCS7_IN_PLACE io = {.room = block.data, .message = {block.data, block.len},
                         .contentType = c.type};
    EXPECT_EQ(ReceivePKCSMessageInPlace(&r, &io, &inPlace), streamed);
    if (!streamed) {
      EXPECT_EQ(Of(io.content), out.Data());
      EXPECT_EQ(inPlace.innerType, fromStream.innerType);
      EXPECT_EQ(inPlace.recipientIndex, fromStream.recipientIndex);
    }
  }
}

// Messages cut short anywhere, and their content's elements changed, answer
// in place as over a stream: the window moves and widens over memory as it
// would over a stream of the same bytes, so an element is taken whole or
// in pieces alike (pieces a handler may refuse before the cut is seen).
TEST(ReceiveInPlace, DamagedMessagesAnswerAsOverAStream) {
  InPlaceWorld &w = InPlaceWorld::Get();
  const Bytes envelope = LibcryptoEnvelope(Pseudo(40000, 4), {"ra"}, EVP_des_ede3_cbc());
  const Bytes signedEnvelope = LibcryptoCrsForm(envelope, "admin", EVP_sha256());
  for (const Bytes *message : {&envelope, &signedEnvelope}) {
    for (size_t cut = 0; cut < message->size(); cut += 2999) {
      for (int change = 0; change < 2; ++change) {
        SCOPED_TRACE(std::to_string(cut) + (change ? " changed" : " cut"));
        Bytes bytes = *message;
        if (change) {
          bytes[cut] ^= 0x24;
        } else {
          bytes.resize(cut);
        }
        YouSet peers1, peers2;
        PKCS7_RECEIVE r = {.you = peers1.h, .me = w.ra.h, .store = &w.store.ctx};
        MemStream in(bytes), out;
        PKCS7_RECEIVED got;
        const int streamed = ReceivePKCSMessageStreams(&r, &in.io, nullptr, &out.io, &got);
        r.you = peers2.h;
        Block block(bytes);
        PKCS7_IN_PLACE io = {.room = block.data, .message = {block.data, block.len}};
        EXPECT_EQ(ReceivePKCSMessageInPlace(&r, &io, &got), streamed);
        if (!streamed) {
          EXPECT_EQ(Of(io.content), out.Data());
        }
      }
    }
  }
}

// A key block that does not check out goes on with a stand-in key made from
// it: the same message decrypts alike each time it comes, from a stream or
// in place (a fresh random key made a resent message pass the padding check
// now and then, and the two entries answer differently).
TEST(ReceiveInPlace, BadKeyBlockAnswersAlikeEachTime) {
  InPlaceWorld &w = InPlaceWorld::Get();
  const Bytes message =
      WithBadKeyBlock(LibcryptoEnvelope(Pseudo(3000, 5), {"ra"}, EVP_des_ede3_cbc()));
  const PKCS7_RECEIVE r = {.me = w.ra.h, .store = &w.store.ctx};
  PKCS7_RECEIVED got;
  MemStream firstIn(message), firstOut;
  const int first = ReceivePKCSMessageStreams(&r, &firstIn.io, nullptr, &firstOut.io, &got);
  // The pieces before the last were decrypted and written out.
  ASSERT_GE(firstOut.Data().size(), 2048u);
  for (int again = 0; again < 3; ++again) {
    SCOPED_TRACE(again);
    MemStream in(message), out;
    EXPECT_EQ(ReceivePKCSMessageStreams(&r, &in.io, nullptr, &out.io, &got), first);
    EXPECT_EQ(out.Data(), firstOut.Data());
    Block block(message);
    PKCS7_IN_PLACE io = {.room = block.data, .message = {block.data, block.len}};
    EXPECT_EQ(ReceivePKCSMessageInPlace(&r, &io, &got), first);
    // The block takes the same bytes from its start.
    EXPECT_EQ(Bytes(block.data, block.data + firstOut.Data().size()), firstOut.Data());
  }
}

TEST(ReceiveInPlace, RoomAtOrBeforeTheMessage) {
  const Bytes message = Pseudo(40, 1);
  Block block(message);
  const PKCS7_RECEIVE r = {};
  PKCS7_RECEIVED got;
  PKCS7_IN_PLACE after = {.room = block.data + 1, .message = {block.data, block.len}};
  EXPECT_EQ(ReceivePKCSMessageInPlace(&r, &after, &got), TK_BAD_ARGUMENT);
  PKCS7_IN_PLACE none = {.room = nullptr, .message = {block.data, block.len}};
  EXPECT_EQ(ReceivePKCSMessageInPlace(&r, &none, &got), TK_BAD_ARGUMENT);
  EXPECT_EQ(ReceivePKCSMessageInPlace(&r, nullptr, &got), TK_NULL_ARGUMENT);
  // Not a message at all: the stream entry's answer.
  PKCS7_IN_PLACE junk = {.room = block.data, .message = {block.data, block.len}};
  MemStream in(message);
  PKCS7_RECEIVED streamed;
  EXPECT_EQ(ReceivePKCSMessageInPlace(&r, &junk, &got),
            ReceivePKCSMessageStreams(&r, &in.io, nullptr, nullptr, &streamed));
  EXPECT_EQ(junk.content.data, nullptr);
}

// An answer in a shared block: bytes a reader holds (a certificate kept
// by the store) are never written over. The envelope whose body would go
// over them is refused, and opens once the hold is gone.
TEST(ReceiveInPlace, HeldBytesOfASharedAnswerAreNotWrittenOver) {
  InPlaceWorld &w = InPlaceWorld::Get();
  const Bytes body = Pseudo(2 * SHARED_BYTES_MIN, 11);
  const Bytes envelope = LibcryptoEnvelope(body, {"ra"}, EVP_des_ede3_cbc());
  const Bytes answer = LibcryptoCrsForm(envelope, "admin", EVP_sha256());
  ITEM block{T_malloc(static_cast<unsigned int>(answer.size())),
             static_cast<unsigned int>(answer.size())};
  std::copy(answer.begin(), answer.end(), block.data);
  unsigned char *bytes = block.data;
  SHARED_HOLD *owner = nullptr;
  ASSERT_EQ(ShareBlock(&owner, &block, 1), 0);

  YouSet peers;
  const PKCS7_RECEIVE outer = {.you = peers.h, .store = &w.store.ctx, .requireSigner = 1};
  PKCS7_IN_PLACE signedPart = {.room = bytes,
                               .message = {bytes, static_cast<unsigned int>(answer.size())}};
  PKCS7_RECEIVED got;
  ASSERT_EQ(ReceivePKCSMessageInPlace(&outer, &signedPart, &got), 0);

  SHARED_HOLD *reader = HoldSharedBytes(bytes, SHARED_BYTES_MIN);
  ASSERT_NE(reader, nullptr);
  const Bytes held(bytes, bytes + SHARED_BYTES_MIN);
  const PKCS7_RECEIVE open = {.me = w.ra.h, .store = &w.store.ctx};
  PKCS7_IN_PLACE refused = {.room = bytes, .message = signedPart.content,
                            .contentType = got.innerType};
  EXPECT_NE(ReceivePKCSMessageInPlace(&open, &refused, &got), 0);
  EXPECT_EQ(Bytes(bytes, bytes + SHARED_BYTES_MIN), held);

  ReleaseSharedHold(&reader);
  PKCS7_IN_PLACE opened = {.room = bytes, .message = signedPart.content,
                           .contentType = PKCS_ENVELOPED_DATA};
  ASSERT_EQ(ReceivePKCSMessageInPlace(&open, &opened, &got), 0);
  EXPECT_EQ(Of(opened.content), body);
  ReleaseSharedHold(&owner);
}

}  // namespace
}  // namespace thkq::test
