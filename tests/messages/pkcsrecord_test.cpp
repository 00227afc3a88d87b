// The PKCS#7 engines' records: the prepare flag word decoded into named
// fields, each field set by name giving the message the flag word gives, and
// the reception's named outputs.
#include <functional>

#include "tests/messages/recvworld.h"

namespace thkq::test {
namespace {

// Checks that the PKCS#7 engines give the same result whether a message is described by a flag
// word or by named record fields. One table drives the flag decoder alone. A second runs each
// message through the positional call and the record call, then compares statuses and output. The
// last two tests turn to reception: the flag word computed from its outputs, then an envelope
// prepared here and read back with different inputs set. Keys, signer, recipients and random
// source come from the shared RaAndAdmin world.
struct FlagCase {
  int flags;
  PKCS7_PREPARE_KIND kind;
  int detached, onePiece, rawContent, indefinite;
};

TEST(PrepareRecord, FlagWordDecodedIntoFields) {
  // Each row gives the flag word, the expected kind, then detached, onePiece, rawContent and
  // indefinite. The modifier bits are decoded independently of the kind: PREP_DETACHED alone gives
  // PREP_KIND_NONE, yet detached is still 1.
  const FlagCase cases[] = {
      {PREP_ENVELOPE, PREP_KIND_ENVELOPED, 0, 0, 0, 0},
      {PREP_SIGN, PREP_KIND_SIGNED, 0, 0, 0, 0},
      {PREP_ENVELOPE | PREP_SIGN, PREP_KIND_SIGNED_AND_ENVELOPED, 0, 0, 0, 0},
      {PREP_DIGEST_FORM, PREP_KIND_SIGNED_DIGEST, 0, 0, 0, 0},
      {PREP_CERTS_ONLY, PREP_KIND_CERTS_ONLY, 0, 0, 0, 0},
      {PREP_NETSCAPE, PREP_KIND_NETSCAPE, 0, 0, 0, 0},
      {PREP_SIGN | PREP_DETACHED, PREP_KIND_SIGNED, 1, 0, 0, 0},
      {PREP_ENVELOPE | PREP_ONE_PIECE, PREP_KIND_ENVELOPED, 0, 1, 0, 0},
      {PREP_ENVELOPE | PREP_RAW_CONTENT, PREP_KIND_ENVELOPED, 0, 0, 1, 0},
      {PREP_SIGN | PREP_INDEFINITE, PREP_KIND_SIGNED, 0, 0, 0, 1},
      {PREP_SIGN | PREP_DETACHED | PREP_ONE_PIECE | PREP_RAW_CONTENT | PREP_INDEFINITE,
       PREP_KIND_SIGNED, 1, 1, 1, 1},
      // No message kind: nothing, the detached bit alone, two kinds, an
      // unknown bit.
      {0, PREP_KIND_NONE, 0, 0, 0, 0},
      {PREP_DETACHED, PREP_KIND_NONE, 1, 0, 0, 0},
      {PREP_ENVELOPE | PREP_CERTS_ONLY, PREP_KIND_NONE, 0, 0, 0, 0},
      {PREP_SIGN | PREP_DIGEST_FORM, PREP_KIND_NONE, 0, 0, 0, 0},
      {PREP_SIGN | 0x20, PREP_KIND_NONE, 0, 0, 0, 0},
      {PREP_SIGN | 0x800, PREP_KIND_NONE, 0, 0, 0, 0},
  };
  for (const FlagCase &c : cases) {
    SCOPED_TRACE(c.flags);
    PKCS7_PREPARE p = {};
    p.innerType = PKCS_ENVELOPED_DATA;  // untouched by the decoding
    DecodePrepareFlags(&p, c.flags);
    EXPECT_EQ(p.kind, c.kind);
    EXPECT_EQ(p.detached, c.detached);
    EXPECT_EQ(p.onePiece, c.onePiece);
    EXPECT_EQ(p.rawContent, c.rawContent);
    EXPECT_EQ(p.indefinite, c.indefinite);
    EXPECT_EQ(p.innerType, PKCS_ENVELOPED_DATA);
  }
}

// One message described twice, by flags and by fields, so the two must be changed together. Both
// forms must return status, and a nonzero status ends the test before any output is looked at.
// That is why the refused envelope row can leave enveloped false.
struct RecordCase {
  const char *name;
  int flags;      // for the positional form
  int innerType;
  int version;
  // Runs on a record that already holds the common inputs, so it sets just the kind and the
  // modifiers; what it leaves out stays zero.
  std::function<void(PKCS7_PREPARE *)> fields;  // the same message by name
  Bytes content;
  int status;
  bool enveloped;  // the bytes differ by the DEK: compared once opened
};

const Bytes kData = Pseudo(3000, 4);
const Bytes kDigest = Pseudo(20, 5);

// Rows with status 0 must produce a message, and the last three must be refused by both forms.
// Version is 0 for the plain enveloped rows and 1 for the others, including signed-and-enveloped.
std::vector<RecordCase> RecordCases() {
  return {
      {"Signed", PREP_SIGN | PREP_RAW_CONTENT, PKCS_DATA, 1,
       [](PKCS7_PREPARE *p) {
         p->kind = PREP_KIND_SIGNED;
         p->rawContent = 1;
       },
       kData, 0, false},
      {"SignedDetached", PREP_SIGN | PREP_DETACHED | PREP_RAW_CONTENT, PKCS_DATA, 1,
       [](PKCS7_PREPARE *p) {
         p->kind = PREP_KIND_SIGNED;
         p->detached = 1;
         p->rawContent = 1;
       },
       kData, 0, false},
      {"SignedIndefinite", PREP_SIGN | PREP_INDEFINITE | PREP_RAW_CONTENT, PKCS_DATA, 1,
       [](PKCS7_PREPARE *p) {
         p->kind = PREP_KIND_SIGNED;
         p->indefinite = 1;
         p->rawContent = 1;
       },
       kData, 0, false},
      {"SignedDigest", PREP_DIGEST_FORM, PKCS_DATA, 1,
       [](PKCS7_PREPARE *p) { p->kind = PREP_KIND_SIGNED_DIGEST; }, kDigest, 0, false},
      {"CertsOnly", PREP_CERTS_ONLY, PKCS_DATA, 1,
       [](PKCS7_PREPARE *p) { p->kind = PREP_KIND_CERTS_ONLY; }, {}, 0, false},
      {"Netscape", PREP_NETSCAPE, PKCS_DATA, 1,
       [](PKCS7_PREPARE *p) { p->kind = PREP_KIND_NETSCAPE; }, {}, 0, false},
      {"Enveloped", PREP_ENVELOPE | PREP_RAW_CONTENT, PKCS_DATA, 0,
       [](PKCS7_PREPARE *p) {
         p->kind = PREP_KIND_ENVELOPED;
         p->rawContent = 1;
       },
       kData, 0, true},
      {"EnvelopedOnePiece", PREP_ENVELOPE | PREP_ONE_PIECE | PREP_RAW_CONTENT, PKCS_DATA, 0,
       [](PKCS7_PREPARE *p) {
         p->kind = PREP_KIND_ENVELOPED;
         p->onePiece = 1;
         p->rawContent = 1;
       },
       kData, 0, true},
      {"SignedAndEnveloped", PREP_ENVELOPE | PREP_SIGN | PREP_RAW_CONTENT, PKCS_DATA, 1,
       [](PKCS7_PREPARE *p) {
         // Two flag bits, PREP_ENVELOPE and PREP_SIGN, correspond to a single kind value here;
         // kinds are not combined by OR in the record.
         p->kind = PREP_KIND_SIGNED_AND_ENVELOPED;
         p->rawContent = 1;
       },
       kData, 0, true},
      {"NoKind", PREP_SIGN | PREP_CERTS_ONLY, PKCS_DATA, 1,
       [](PKCS7_PREPARE *p) { p->kind = PREP_KIND_NONE; }, kData, TK_PREPARE_FLAGS, false},
      {"OnePieceNeedsData", PREP_ENVELOPE | PREP_ONE_PIECE, PKCS_SIGNED_DATA, 0,
       [](PKCS7_PREPARE *p) {
         p->kind = PREP_KIND_ENVELOPED;
         // The inner type decides this refusal: it is PKCS_SIGNED_DATA here, while the
         // EnvelopedOnePiece row uses PKCS_DATA and succeeds.
         p->onePiece = 1;
       },
       kData, TK_NOT_SUPPORTED, false},
      {"RawContentNeedsData", PREP_SIGN | PREP_RAW_CONTENT, PKCS_ENVELOPED_DATA, 1,
       [](PKCS7_PREPARE *p) {
         p->kind = PREP_KIND_SIGNED;
         // Same fields as the Signed row, which succeeds with PKCS_DATA; the inner type
         // PKCS_ENVELOPED_DATA makes both forms return TK_NOT_SUPPORTED.
         p->rawContent = 1;
       },
       kData, TK_NOT_SUPPORTED, false},
  };
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RecordCase. Failures then show the row's name.
void PrintTo(const RecordCase &c, std::ostream *os) { *os << c.name; }

class PrepareRecordTest : public ::testing::TestWithParam<RecordCase> {};

// The content of an envelope, opened with the administrator's key.
Bytes Opened(const Bytes &message) {
  RaAndAdmin &w = RaAndAdmin::Get();
  return OpenedWith(message, w.admin.h, &w.store.ctx);
}

TEST_P(PrepareRecordTest, FieldsByNameMakeTheFlagWordsMessage) {
  const RecordCase &c = GetParam();
  RaAndAdmin &w = RaAndAdmin::Get();
  // Taken from the flag word and not from c.enveloped, because OnePieceNeedsData asks for an
  // envelope but has enveloped false.
  const bool envelope = c.flags & PREP_ENVELOPE;
  YouSetObject recipients = envelope ? w.recipients.h : nullptr;

  // Each form gets its own input stream, so the second call does not depend on how far the first
  // one read.
  MemStream positionalIn(c.content), positionalOut;
  const int positional = PreparePKCSMessageSWOrHW(
      &positionalOut.io, nullptr, &positionalIn.io, w.signer.h, w.signerIndex, nullptr, 0,
      nullptr, recipients, c.version, c.flags, DEK_DES_EDE3_CBC, DIGEST_SHA256, c.innerType,
      nullptr, nullptr, w.random.h, nullptr, nullptr);

  // Members not named here, among them kind and the modifiers, start at zero. The row's function
  // must therefore run before the record is used.
  PKCS7_PREPARE p = {.innerType = c.innerType, .version = c.version,
                     .dekType = DEK_DES_EDE3_CBC, .digestNumber = DIGEST_SHA256,
                     .meSet = w.signer.h, .meIndex = w.signerIndex, .recipients = recipients,
                     .random = w.random.h};
  c.fields(&p);
  MemStream recordIn(c.content), recordOut;
  const int byName = PreparePKCSMessageStreams(&p, &recordOut.io, nullptr, &recordIn.io);

  // Both statuses are checked before the early return, so a mismatch in one form does not hide the
  // other.
  EXPECT_EQ(positional, c.status);
  EXPECT_EQ(byName, c.status);
  if (c.status) return;
  if (!c.enveloped) {
    // Byte equality requires the output to be repeatable for the same inputs; a value drawn afresh
    // for each call would fail here.
    EXPECT_EQ(recordOut.Data(), positionalOut.Data());
    return;
  }
  EXPECT_EQ(recordOut.Data().size(), positionalOut.Data().size());
  EXPECT_NE(recordOut.Data(), positionalOut.Data());  // a fresh DEK each
  EXPECT_EQ(Opened(recordOut.Data()), c.content);
  EXPECT_EQ(Opened(positionalOut.Data()), c.content);
}

// The suffix becomes part of the test name, as in
// Kinds/PrepareRecordTest.FieldsByNameMakeTheFlagWordsMessage/Signed. Row names must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Kinds, PrepareRecordTest, ::testing::ValuesIn(RecordCases()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ReceiveRecord, FlagWordOfTheNamedOutputs) {
  struct Case {
    PKCS7_RECEIVED got;
    int flags;
  };
  auto got = [](int outer, int detached, int digestForm, int certsOnly) {
    PKCS7_RECEIVED g = {};
    g.read = 1;
    g.outerType = outer;
    g.detached = detached;
    g.digestForm = digestForm;
    g.certsOnly = certsOnly;
    return g;
  };
  // The rows fix a precedence for signed data: certsOnly beats digestForm, which beats detached.
  // With all three set the result is RECV_CERTS_ONLY alone, and digestForm with detached gives
  // RECV_DIGEST_FORM without RECV_DETACHED.
  const Case cases[] = {
      {got(PKCS_ENVELOPED_DATA, 0, 0, 0), RECV_ENVELOPED},
      {got(PKCS_SIGNED_DATA, 0, 0, 0), RECV_SIGNED},
      {got(PKCS_SIGNED_AND_ENVELOPED_DATA, 0, 0, 0), RECV_SIGNED_AND_ENVELOPED},
      {got(PKCS_SIGNED_DATA, 1, 0, 0), RECV_SIGNED | RECV_DETACHED},
      {got(PKCS_SIGNED_DATA, 1, 1, 0), RECV_DIGEST_FORM},
      {got(PKCS_SIGNED_DATA, 1, 1, 1), RECV_CERTS_ONLY},
      {got(PKCS_SIGNED_DATA, 0, 0, 1), RECV_CERTS_ONLY},
  };
  for (const Case &c : cases) EXPECT_EQ(ReceivedFlags(&c.got), c.flags);
}

// The inputs by name: the lookups only when asked, and a signer required of
// an envelope gives 257 after its outputs.
TEST(ReceiveRecord, AskedLookupsAndRequiredSigner) {
  RaAndAdmin &w = RaAndAdmin::Get();
  // No signer is given and version is left at zero, which is the version the reception must report
  // below.
  PKCS7_PREPARE p = {.kind = PREP_KIND_ENVELOPED, .rawContent = 1, .innerType = PKCS_DATA,
                     .dekType = DEK_DES_EDE3_CBC, .recipients = w.recipients.h,
                     .random = w.random.h};
  MemStream in(kData), out;
  // Fatal on failure, since everything after this reads the message from out.
  ASSERT_EQ(PreparePKCSMessageStreams(&p, &out.io, nullptr, &in.io), 0);

  for (int ask = 0; ask < 2; ++ask) {
    SCOPED_TRACE(ask);
    MemStream message(out.Data()), content;
    PKCS7_RECEIVE r = {.me = w.admin.h, .store = &w.store.ctx, .askDigestNumber = ask,
                       .askDekType = ask};
    // Left uninitialised, so the zeros expected below have to be written by the call itself.
    PKCS7_RECEIVED got;
    ASSERT_EQ(ReceivePKCSMessageStreams(&r, &message.io, nullptr, &content.io, &got), 0);
    EXPECT_EQ(content.Data(), kData);
    EXPECT_EQ(got.read, 1);
    EXPECT_EQ(got.outerType, PKCS_ENVELOPED_DATA);
    EXPECT_EQ(got.innerType, PKCS_DATA);
    EXPECT_EQ(got.version, 0);
    EXPECT_EQ(got.recipientIndex, static_cast<int>(w.adminIndex));
    // With ask 0 the field must be 0; with ask 1 it must name the cipher used in preparation,
    // DEK_DES_EDE3_CBC.
    EXPECT_EQ(got.dekType, ask ? DEK_DES_EDE3_CBC : 0);
    EXPECT_EQ(got.digestNumber, 0);  // an envelope has no digest
    EXPECT_EQ(ReceivedFlags(&got), RECV_ENVELOPED);
  }

  // A new stream over the same bytes, so this reception starts again at the beginning of the
  // message.
  MemStream message(out.Data());
  PKCS7_RECEIVE r = {.me = w.admin.h, .store = &w.store.ctx, .requireSigner = 1};
  PKCS7_RECEIVED got;
  EXPECT_EQ(ReceivePKCSMessageStreams(&r, &message.io, nullptr, nullptr, &got),
            TK_SIGNATURE_NOT_VERIFIED);
  // The outputs must be filled in despite the error status, so a caller can still learn what kind
  // of message was refused.
  EXPECT_EQ(got.read, 1);
  EXPECT_EQ(got.outerType, PKCS_ENVELOPED_DATA);
}

}  // namespace
}  // namespace thkq::test
