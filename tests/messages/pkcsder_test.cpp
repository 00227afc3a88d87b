// The preparation engine's memory entry: content read where it lies, the
// message written once as DER. It must give the bytes the stream entry gives
// once those are brought to DER (signatures are deterministic; an envelope's
// DEK is not, so envelopes are compared by length and content once opened),
// and libcrypto must read what it writes.
#include <openssl/pkcs7.h>

#include <functional>

#include "tests/messages/recvworld.h"
#include "toolkit/messages/contentsource.h"

namespace thkq::test {
namespace {

// Matches a single element of any tag, so the recoder can be given a whole message without a
// template for its structure.
const ASN_TEMPLATE kAnyElement[] = {{ASN_ANY, nullptr, nullptr, 0, "element"}};

// The recoder allocates the output, so it is copied into a Bytes and released with T_free.
// Indefinite lengths and segmented strings come out in their one DER form, which makes two
// encodings of the same message comparable byte for byte.
Bytes ToDer(const Bytes &ber) {
  ITEM out = {};
  EXPECT_EQ(cryptoC_ASN_RecodeAlloc(&out, kAnyElement, nullptr, ber.data(),
                                    static_cast<unsigned int>(ber.size())),
            0);
  Bytes b(out.data, out.data + out.len);
  T_free(out.data);
  return b;
}

// The DER with every primitive element's contents zeroed: what two
// envelopes with different keys still share.
void ZeroPrimitives(unsigned char *at, unsigned int len) {
  // Walks the elements side by side and goes down into constructed ones, marked by bit 0x20. Tags
  // and lengths are left alone: 30 03 02 01 07 becomes 30 03 02 01 00.
  while (len) {
    ASN_HEADER h;
    ASSERT_EQ(cryptoC_ASN_ReadHeader(&h, at, len), 0);
    // Keeps the step below within the buffer; an element longer than what remains would make the
    // unsigned len wrap around. An ASSERT returns from this level of the recursion only, but still
    // marks the test as failed.
    ASSERT_LE(h.headerLen + h.contentsLen, len);
    if (h.identifier & 0x20) {
      ZeroPrimitives(at + h.headerLen, h.contentsLen);
    } else {
      std::fill(at + h.headerLen, at + h.headerLen + h.contentsLen, 0);
    }
    at += h.headerLen + h.contentsLen;
    len -= h.headerLen + h.contentsLen;
  }
}

// Takes its argument by value, so the caller's message is not zeroed and can still be opened
// afterwards.
Bytes Shape(Bytes der) {
  ZeroPrimitives(der.data(), static_cast<unsigned int>(der.size()));
  return der;
}

const Bytes kDataOid = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};

// Data as a ContentInfo whose OCTET STRING is cut into constructed segments
// (BER, indefinite), and as one holding a definite OCTET STRING.
Bytes SegmentedData(const Bytes &data) {
  // 24 is a constructed OCTET STRING and 80 an indefinite length; the two zero bytes added after
  // the loop close it.
  Bytes segments = {0x24, 0x80};
  // 5000 bytes, for instance, become seven segments of 700 and a last one of 100; std::min keeps
  // that last one inside the data.
  for (size_t at = 0; at < data.size(); at += 700) {
    const Bytes part(data.begin() + static_cast<std::ptrdiff_t>(at),
                     data.begin() + static_cast<std::ptrdiff_t>(std::min(at + 700, data.size())));
    const Bytes tlv = Tlv(0x04, part);
    segments.insert(segments.end(), tlv.begin(), tlv.end());
  }
  segments.insert(segments.end(), {0, 0});
  Bytes info = kDataOid;
  const Bytes wrapper = Tlv(0xA0, segments);
  info.insert(info.end(), wrapper.begin(), wrapper.end());
  return Tlv(0x30, info);
}

Bytes WrappedData(const Bytes &data) {
  Bytes info = kDataOid;
  const Bytes wrapper = Tlv(0xA0, Tlv(0x04, data));
  info.insert(info.end(), wrapper.begin(), wrapper.end());
  return Tlv(0x30, info);
}

struct DerCase {
  const char *name;
  // Applied on top of Base(), so a case states only what differs from it.
  std::function<void(PKCS7_PREPARE *)> fields;
  // A function and not the bytes themselves, so the large contents and the envelope are made when
  // a case runs and not when the list is registered.
  std::function<Bytes()> content;
  bool enveloped;
};

PKCS7_PREPARE Base() {
  // The signer, recipients and random object belong to one shared world that outlasts the returned
  // structure, which only borrows them. Fields not named here are zero.
  RaAndAdmin &w = RaAndAdmin::Get();
  return {.innerType = PKCS_DATA, .version = 1, .dekType = DEK_DES_EDE3_CBC,
          .digestNumber = DIGEST_SHA256, .meSet = w.signer.h, .meIndex = w.signerIndex,
          .random = w.random.h};
}

void Signed(PKCS7_PREPARE *p) {
  p->kind = PREP_KIND_SIGNED;
  // The content is handed over as bare bytes. Cases that leave this at 0 must supply a complete
  // ContentInfo of the inner type instead.
  p->rawContent = 1;
}
void Enveloped(PKCS7_PREPARE *p) {
  p->kind = PREP_KIND_ENVELOPED;
  p->rawContent = 1;
  p->version = 0;
  p->recipients = RaAndAdmin::Get().recipients.h;
}

// An envelope of ours as the content of a signedData (the request's form).
Bytes OurEnvelope() {
  PKCS7_PREPARE p = Base();
  Enveloped(&p);
  // The 1700 bytes are only a payload; what the signing case needs is the finished envelope, which
  // it passes on as a ContentInfo.
  const Bytes body = Pseudo(1700, 3);
  ITEM content = {const_cast<unsigned char *>(body.data()), static_cast<unsigned int>(body.size())};
  ITEM der = {};
  EXPECT_EQ(PreparePKCSMessageDER(&p, &content, &der), 0);
  Bytes b(der.data, der.data + der.len);
  T_free(der.data);
  return b;
}

std::vector<DerCase> DerCases() {
  // The size is captured by value, so the returned function can outlive this call. Sizes of
  // exactly one content piece and of one byte more cover both sides of the point where reading
  // moves on to a second piece.
  auto sized = [](size_t n) { return [n] { return Pseudo(n, 7); }; };
  return {
      {"SignedEmpty", Signed, sized(0), false},
      {"Signed1K", Signed, sized(1000), false},
      {"SignedOnePiece", Signed, sized(CONTENT_PIECE_SIZE), false},
      {"SignedPieceAndOne", Signed, sized(CONTENT_PIECE_SIZE + 1), false},
      {"Signed230K", Signed, sized(230000), false},
      {"SignedEnvelope",
       [](PKCS7_PREPARE *p) {
         p->kind = PREP_KIND_SIGNED;
         p->innerType = PKCS_ENVELOPED_DATA;
       },
       OurEnvelope, false},
      {"SignedSegmentedData", [](PKCS7_PREPARE *p) { p->kind = PREP_KIND_SIGNED; },
       [] { return SegmentedData(Pseudo(5000, 2)); }, false},
      {"SignedWrappedData", [](PKCS7_PREPARE *p) { p->kind = PREP_KIND_SIGNED; },
       [] { return WrappedData(Pseudo(150000, 2)); }, false},
      {"SignedDetached",
       [](PKCS7_PREPARE *p) {
         // The shared settings go first and the flag second; the helpers write only their own
         // fields, so detached survives.
         Signed(p);
         p->detached = 1;
       },
       sized(3000), false},
      {"SignedDigest", [](PKCS7_PREPARE *p) { p->kind = PREP_KIND_SIGNED_DIGEST; }, sized(32),
       false},
      {"CertsOnly", [](PKCS7_PREPARE *p) { p->kind = PREP_KIND_CERTS_ONLY; }, sized(0), false},
      {"Netscape", [](PKCS7_PREPARE *p) { p->kind = PREP_KIND_NETSCAPE; }, sized(0), false},
      {"Enveloped1K", Enveloped, sized(1000), true},
      {"Enveloped230K", Enveloped, sized(230000), true},
      {"EnvelopedOnePiece",
       [](PKCS7_PREPARE *p) {
         Enveloped(p);
         p->onePiece = 1;
       },
       sized(5000), true},
      {"SignedAndEnveloped",
       [](PKCS7_PREPARE *p) {
         // The order matters: Enveloped() sets the kind and version 0, and both are then
         // overwritten for this form.
         Enveloped(p);
         p->kind = PREP_KIND_SIGNED_AND_ENVELOPED;
         p->version = 1;
       },
       sized(2000), true},
  };
}

// Found by the test framework through its name, so a failing case is shown by its name and not as
// raw bytes.
void PrintTo(const DerCase &c, std::ostream *os) { *os << c.name; }

// The content of an envelope, opened with the administrator's key.
Bytes Opened(const Bytes &message) {
  RaAndAdmin &w = RaAndAdmin::Get();
  return OpenedWith(message, w.admin.h, &w.store.ctx);
}

class PrepareDerTest : public ::testing::TestWithParam<DerCase> {};

TEST_P(PrepareDerTest, TheStreamsMessageWrittenOnceAsDer) {
  const DerCase &c = GetParam();
  const Bytes content = c.content();
  // The same settings drive both entries, so a difference in the results comes from the entry and
  // not from the fields.
  PKCS7_PREPARE p = Base();
  c.fields(&p);

  MemStream in(content), out;
  ASSERT_EQ(PreparePKCSMessageStreams(&p, &out.io, nullptr, &in.io), 0);
  // The stream entry may write BER, so its output is brought to DER before it is compared.
  const Bytes streamed = ToDer(out.Data());

  ITEM item = {const_cast<unsigned char *>(content.data()),
               static_cast<unsigned int>(content.size())};
  ITEM der = {};
  ASSERT_EQ(PreparePKCSMessageDER(&p, &item, &der), 0);
  const Bytes written(der.data, der.data + der.len);
  T_free(der.data);

  // Recoding something that is already DER changes nothing, so any indefinite length or segmented
  // string left in the output would show up here.
  EXPECT_EQ(ToDer(written), written) << "DER as written";
  if (!c.enveloped) {
    EXPECT_EQ(written, streamed);
  } else {
    // Equal shapes mean the same tags and the same lengths throughout, even though the encrypted
    // bytes differ.
    EXPECT_EQ(Shape(written), Shape(streamed));
    // Enveloped() sets rawContent for each enveloped case in the list, so here the opened text
    // must equal the content itself.
    const Bytes plain = p.rawContent ? content : Bytes{};
    EXPECT_EQ(Opened(written), plain);
  }
  // libcrypto reads it.
  const unsigned char *at = written.data();
  PKCS7 *p7 = d2i_PKCS7(nullptr, &at, static_cast<long>(written.size()));
  EXPECT_NE(p7, nullptr);
  if (p7) {
    // The decoder moves the pointer past what it has read; reaching the end shows that no stray
    // bytes follow the message.
    EXPECT_EQ(at, written.data() + written.size());
  }
  PKCS7_free(p7);
}

INSTANTIATE_TEST_SUITE_P(Kinds, PrepareDerTest, ::testing::ValuesIn(DerCases()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(PrepareDer, RefusesWhatDerCannotHold) {
  const Bytes content = Pseudo(100, 1);
  ITEM item = {const_cast<unsigned char *>(content.data()),
               static_cast<unsigned int>(content.size())};
  PKCS7_PREPARE p = Base();
  Signed(&p);
  // Starts with a pointer that is not null and must not be followed, so the null found after the
  // refusal shows that the call cleared the output.
  ITEM der = {reinterpret_cast<unsigned char *>(1), 5};
  // An indefinite length does not exist in DER, so the request is refused and not quietly ignored.
  p.indefinite = 1;
  EXPECT_EQ(PreparePKCSMessageDER(&p, &item, &der), TK_NOT_SUPPORTED);
  EXPECT_EQ(der.data, nullptr);
  p.indefinite = 0;
  EXPECT_EQ(PreparePKCSMessageDER(&p, nullptr, &der), TK_CONTENT_STREAM);
  EXPECT_EQ(PreparePKCSMessageDER(&p, &item, nullptr), TK_NULL_ARGUMENT);
  // Content that is not the ContentInfo its type needs, as the stream entry.
  p.rawContent = 0;
  // With rawContent off, these pseudo-random bytes are read as a ContentInfo for an envelope,
  // which they are not.
  p.innerType = PKCS_ENVELOPED_DATA;
  EXPECT_EQ(PreparePKCSMessageDER(&p, &item, &der), TK_BAD_ENCODING);
  const Bytes whole = WrappedData(content);
  // Five bytes short, so the outer length promises more than the ITEM holds. The type is right
  // this time and only the missing end can cause the refusal.
  const Bytes cut(whole.begin(), whole.end() - 5);
  ITEM cutItem = {const_cast<unsigned char *>(cut.data()), static_cast<unsigned int>(cut.size())};
  p.innerType = PKCS_DATA;
  EXPECT_EQ(PreparePKCSMessageDER(&p, &cutItem, &der), TK_BAD_ENCODING);
  // After a failure there is nothing for the caller to free.
  EXPECT_EQ(der.data, nullptr);
}

}  // namespace
}  // namespace thkq::test
