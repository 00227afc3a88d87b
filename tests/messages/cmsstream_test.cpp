// Real CMS messages from `openssl cms` (DER, and with -stream for indefinite
// lengths) through a PKCS#7-shaped template, checked against the element
// positions `openssl asn1parse` reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>

#include "tests/support/testsupport.h"
#include "tests/messages/streamcheck.h"
#include "toolkit/messages/memioctx.h"
#include "toolkit/messages/streamdecode.h"

using streamcheck::Bytes;
using streamcheck::ChunkSource;

namespace {

// What the reader's handlers collect.
struct Message {
  // Borrowed from the caller for the length of one decode: OnContentType writes skip markers
  // through it. Read clears it before its local array goes away.
  void **slots = nullptr;
  Bytes contentType, innerType;
  // A start value that no test expects, so a version that was never decoded cannot pass for the
  // expected 1.
  UINT2 version = 0xFFFF;
  std::vector<Bytes> recipients, digestAlgorithms, certificates, signatures;
  Bytes content, encrypted;
  // Handler calls, not bytes: these tell one primitive string from a content that came in
  // segments.
  unsigned contentPieces = 0, encryptedPieces = 0;
  ITEM signature{};  // the signer info's child, read by its handler
};

// Indexes into the slot array. Numbering starts at 1 because template rows that record nothing use
// 0, and that entry stays null.
enum Slot {
  kMessage = 1, kVersion, kRecipients, kDigestAlgorithms, kInner, kContent, kEncrypted,
  kCertificates, kSignerInfos, kSignature,
  // Null, or the no-encoding marker for what the outer type cannot hold.
  kSkipRecipients, kSkipDigests, kSkipContent, kSkipEncrypted, kSkipCertificates, kSkipSigners,
  kSlots
};

// Copies the bytes out, since an ITEM from the reader does not stay valid once its window moves
// on.
Bytes Of(const ITEM &i) { return Bytes(i.data, i.data + i.len); }
Message *M(void *v) { return static_cast<Message *>(v); }

// Contents only, without tag and length, because OnContentType compares them with the record's
// contents.
const Bytes kSignedDataOid = thkq::test::FromHex("2A 86 48 86 F7 0D 01 07 02");
const Bytes kEnvelopedDataOid = thkq::test::FromHex("2A 86 48 86 F7 0D 01 07 03");

// The outer type decides which of the alternative elements are read.
int OnContentType(ASN_DECODE_RECORD *r, void *v) {
  // The content type comes before the alternatives in the message, so the markers are in place
  // when the reader gets to those rows. For enveloped data, kSkipCertificates turns off two rows
  // at once, certificates and CRLs.
  Message *m = M(v);
  m->contentType = Of(r->contents);
  void *skip = &cryptoC_ASN_NoEncoding;
  if (m->contentType == kSignedDataOid) {
    m->slots[kSkipRecipients] = skip;
    m->slots[kSkipEncrypted] = skip;
  } else if (m->contentType == kEnvelopedDataOid) {
    m->slots[kSkipDigests] = skip;
    m->slots[kSkipContent] = skip;
    m->slots[kSkipCertificates] = skip;
    m->slots[kSkipSigners] = skip;
  } else {
    // The same code that the trailing-byte test expects from a failed decode.
    return 266;
  }
  return 0;
}
int OnRecipient(ASN_DECODE_RECORD *r, void *v) {
  // Keeps the whole element with its header, so it can be compared with a slice of the original
  // message. OnInnerType keeps just the contents.
  M(v)->recipients.push_back(Of(r->element));
  return 0;
}
int OnDigestAlgorithm(ASN_DECODE_RECORD *r, void *v) {
  M(v)->digestAlgorithms.push_back(Of(r->element));
  return 0;
}
int OnInnerType(ASN_DECODE_RECORD *r, void *v) {
  M(v)->innerType = Of(r->contents);
  return 0;
}
int OnContent(ASN_DECODE_RECORD *r, void *v) {
  Bytes b = Of(r->contents);
  // A segmented string calls this once for each segment, so pieces are appended in order of
  // arrival. OnEncrypted works the same way.
  M(v)->content.insert(M(v)->content.end(), b.begin(), b.end());
  ++M(v)->contentPieces;
  return 0;
}
int OnEncrypted(ASN_DECODE_RECORD *r, void *v) {
  Bytes b = Of(r->contents);
  M(v)->encrypted.insert(M(v)->encrypted.end(), b.begin(), b.end());
  ++M(v)->encryptedPieces;
  return 0;
}
int OnCertificate(ASN_DECODE_RECORD *r, void *v) {
  M(v)->certificates.push_back(Of(r->element));
  return 0;
}
int OnSignerInfo(ASN_DECODE_RECORD *, void *v) {
  // The record itself is not needed. The kSignature row, a child of this element, has filled the
  // ITEM by now, and it must be copied here before the window moves.
  M(v)->signatures.push_back(Of(M(v)->signature));
  return 0;
}

// Fills the tag, handler and slot number of a row and leaves the other two fields null.
#define E(tag, dec, slot) {tag, dec, nullptr, slot, nullptr}
// The rows follow the order of elements in the message, for both content types at once. Recipients
// and digest algorithms stand side by side, as do clear and encrypted content; the skip slots set
// by OnContentType choose between them. Moving a row changes what the reader expects next.
const ASN_TEMPLATE kContentInfo[] = {
    E(0x30, nullptr, 0),
    E(0x06, OnContentType, kMessage),
    E(0xA0, nullptr, 0),  // [0] EXPLICIT
    E(0x30, nullptr, 0),
    E(0x02, cryptoC_ASN_GetUINT2, kVersion),
    E(0x631, nullptr, kSkipRecipients),
    E(0x102, OnRecipient, kRecipients),
    E(0x631, nullptr, kSkipDigests),
    E(0x30, OnDigestAlgorithm, kDigestAlgorithms),
    E(0x06, nullptr, 0),
    E(0x302, nullptr, 0),
    E(0x103, nullptr, 0),
    E(0x30, nullptr, 0),  // contentInfo / encryptedContentInfo
    E(0x06, OnInnerType, kInner),
    E(0x230, nullptr, 0),  // contentEncryptionAlgorithm
    E(0x06, nullptr, 0),
    E(0x302, nullptr, 0),
    E(0x103, nullptr, 0),
    E(0x2A0, nullptr, kSkipContent),  // [0] EXPLICIT content
    E(0x4424, nullptr, 0),        // OCTET STRING, primitive or in segments
    E(0x04, OnContent, kContent),
    E(0x46A0, nullptr, kSkipEncrypted),  // [0] IMPLICIT encryptedContent
    E(0x04, OnEncrypted, kEncrypted),
    E(0x103, nullptr, 0),
    E(0x6A0, nullptr, kSkipCertificates),  // [0] IMPLICIT certificates
    E(0x102, OnCertificate, kCertificates),
    E(0x6A1, nullptr, kSkipCertificates),  // [1] IMPLICIT crls
    E(0x102, nullptr, 0),
    E(0x631, nullptr, kSkipSigners),
    E(0x30, OnSignerInfo, kSignerInfos),
    E(0x02, nullptr, 0),
    E(0x102, nullptr, 0),  // sid
    E(0x30, nullptr, 0),   // digestAlgorithm
    E(0x06, nullptr, 0),
    E(0x302, nullptr, 0),
    E(0x103, nullptr, 0),
    E(0x6A0, nullptr, 0),  // signedAttrs
    E(0x102, nullptr, 0),
    E(0x102, nullptr, 0),  // signatureAlgorithm
    E(0x04, nullptr, kSignature),  // the ITEM its parent's handler reads
    E(0x6A1, nullptr, 0),  // unsignedAttrs
    E(0x102, nullptr, 0),
    E(0x103, nullptr, 0),
    E(0x103, nullptr, 0),
    E(0x103, nullptr, 0),
};
#undef E

// Slots start out null (present when there) except for what is recorded.
int Read(const Bytes &der, size_t chunk, Message *m, ChunkSource *seen = nullptr) {
  // All entries start null, so the skip rows are active until OnContentType marks some of them.
  void *slots[kSlots] = {};
  m->slots = slots;
  slots[kMessage] = m;
  slots[kVersion] = &m->version;
  slots[kRecipients] = slots[kDigestAlgorithms] = slots[kInner] = m;
  slots[kContent] = slots[kEncrypted] = slots[kCertificates] = slots[kSignerInfos] = m;
  slots[kSignature] = &m->signature;
  ChunkSource src(der.data(), der.size(), chunk);
  int rc = T_BERDecodeFromStream(kContentInfo, slots, &src.io);
  // The source is local to this function, so the figure is copied out; callers pass an empty
  // ChunkSource merely to receive it.
  if (seen) seen->largestAsk = src.largestAsk;
  m->slots = nullptr;
  return rc;
}

// One line of `openssl asn1parse`.
struct Node {
  // Positions are in bytes from the start of the message: an element begins at offset, its
  // contents at offset + hl, and they run for len bytes.
  size_t offset = 0, depth = 0, hl = 0, len = 0;
  bool indefinite = false, constructed = false;
  std::string type, value;
};

std::vector<Node> Parse(const Bytes &der) {
  std::string text = thkq::test::Openssl({"asn1parse", "-inform", "DER"},
                                         std::string(der.begin(), der.end()));
  std::vector<Node> nodes;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    size_t offset = 0, depth = 0, hl = 0;
    char len[16] = {}, kind[5] = {};
    int used = 0;
    // The length is read as text because it may be "inf". The %n is not counted among the five
    // conversions; it stays 0 if the line breaks off before the colon after the kind, and such
    // lines are passed over.
    if (std::sscanf(l.c_str(), " %zu:d=%zu hl=%zu l=%15s %4[a-z]:%n", &offset, &depth, &hl, len,
                    kind, &used) != 5 || used == 0)
      continue;
    Node n;
    n.offset = offset;
    n.depth = depth;
    n.hl = hl;
    n.indefinite = std::string(len) == "inf";
    // An indefinite length has no number to convert, so it is kept as 0 beside the flag.
    n.len = n.indefinite ? 0 : std::stoul(len);
    n.constructed = std::string(kind) == "cons";
    // What follows the kind is a padded type and perhaps a value. For " OBJECT
    // :pkcs7-signedData" the type becomes "OBJECT" and the value "pkcs7-signedData"; without a
    // colon the whole rest is the type.
    std::string rest = l.substr(static_cast<size_t>(used));
    size_t colon = rest.find(':');
    std::string type = rest.substr(0, colon);
    type.erase(0, type.find_first_not_of(' '));
    type.erase(type.find_last_not_of(' ') + 1);
    n.type = type;
    if (colon != std::string::npos) n.value = rest.substr(colon + 1);
    nodes.push_back(n);
  }
  return nodes;
}

// Needs a definite length: an indefinite node has len 0 and would give no bytes. Element has the
// same limit and would give the header alone.
Bytes Slice(const Bytes &der, const Node &n) {
  return Bytes(der.begin() + n.offset + n.hl, der.begin() + n.offset + n.hl + n.len);
}
Bytes Element(const Bytes &der, const Node &n) {
  return Bytes(der.begin() + n.offset, der.begin() + n.offset + n.hl + n.len);
}

// The encrypted content as asn1parse shows it: the last [0], primitive, or
// the OCTET STRINGs right under it.
Bytes EncryptedContent(const Bytes &der, const std::vector<Node> &nodes) {
  // The explicit [0] around the whole body matches too, so later matches overwrite earlier ones
  // and the last one stands. The rfind at position 0 is a prefix test.
  size_t at = nodes.size();
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i].type.rfind("cont [ 0 ]", 0) == 0) at = i;
  }
  if (at == nodes.size()) return {};
  if (!nodes[at].constructed) return Slice(der, nodes[at]);
  Bytes out;
  // Nodes are listed in message order, so the children run until the depth falls back to that of
  // the [0]. Just the direct ones count, one level deeper.
  for (size_t i = at + 1; i < nodes.size() && nodes[i].depth > nodes[at].depth; ++i) {
    if (nodes[i].depth == nodes[at].depth + 1 && nodes[i].type.rfind("OCTET STRING", 0) == 0) {
      Bytes b = Slice(der, nodes[i]);
      out.insert(out.end(), b.begin(), b.end());
    }
  }
  return out;
}

class CmsStream : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new thkq::test::TempDir();
    small_ = dir_->file("small.txt");
    std::string text;
    // Comes to 5690 bytes, well under the 100000 limit above which the checks leave out small
    // chunks.
    for (int i = 0; i < 200; ++i) text += "line " + std::to_string(i) + " of the request body\n";
    thkq::test::WriteFile(small_, text);
    large_ = dir_->file("large.bin");
    Bytes big(600000);
    // The product alone repeats every 256 bytes. The shifted term changes every 512 bytes, so byte
    // 0 is 0 but byte 512 is 1, and a repeated or misplaced block shows up in the comparison.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>((i * 31) ^ (i >> 9));
    thkq::test::WriteBytes(large_, big);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  static Bytes Cms(const std::vector<std::string> &args, const std::string &recipient = "") {
    std::string out = dir_->file("out.der");
    std::vector<std::string> all = {"cms", "-outform", "DER", "-out", out};
    all.insert(all.end(), args.begin(), args.end());
    // The recipient certificate is a positional argument of the command and has to come after the
    // options.
    if (!recipient.empty()) all.push_back(recipient);
    thkq::test::Openssl(all);
    // Every call writes the same file, so the bytes are read back before another message can
    // replace it.
    return thkq::test::ReadBytes(out);
  }
  static Bytes Signed(const std::string &in, bool stream) {
    // -nodetach puts the content inside the message, and -binary keeps line endings as they are;
    // the decoded content can then equal the file byte for byte.
    std::vector<std::string> args = {"-sign", "-nodetach", "-binary", "-in", in, "-signer",
                                     thkq::test::FixturePath("ra.cert.pem"), "-inkey",
                                     thkq::test::FixturePath("ra.key.pem"), "-md", "sha256"};
    if (stream) args.push_back("-stream");
    return Cms(args);
  }
  static Bytes Enveloped(const std::string &in, bool stream) {
    std::vector<std::string> args = {"-encrypt", "-binary", "-aes256", "-in", in};
    if (stream) args.push_back("-stream");
    return Cms(args, thkq::test::FixturePath("admin.cert.pem"));
  }

  static void CheckSigned(const Bytes &der, const std::string &in) {
    const std::vector<Node> nodes = Parse(der);
    ASSERT_GT(nodes.size(), 5u);
    const Bytes data = thkq::test::ReadBytes(in);
    const Bytes cert = thkq::test::PemToDer("x509", thkq::test::FixturePath("ra.cert.pem"));
    // The signature: the last OCTET STRING (no unsigned attributes).
    Bytes signature;
    // The loop keeps the last match. The whole element is taken, header included, because that is
    // what the signature slot receives.
    for (const Node &n : nodes) {
      if (n.type.rfind("OCTET STRING", 0) == 0 && !n.constructed) signature = Element(der, n);
    }
    for (size_t chunk : {size_t{1}, size_t{2}, size_t{7}, size_t{4096}, size_t{0}}) {
      // For the 600000-byte file this leaves the 4096 pass alone, as the chunk value 0 is below
      // the limit too.
      if (data.size() > 100000 && chunk < 4096) continue;  // keep it quick
      // Handlers append to their lists, so each pass needs a fresh message.
      Message m;
      ASSERT_EQ(Read(der, chunk, &m), 0) << "chunk " << chunk;
      // Node 0 is the outer SEQUENCE and node 1 the content type OID inside it.
      EXPECT_EQ(m.contentType, Slice(der, nodes[1]));
      EXPECT_EQ(nodes[1].value, "pkcs7-signedData");
      EXPECT_EQ(m.version, 1);
      ASSERT_EQ(m.digestAlgorithms.size(), 1u);
      // Searches for the OID rather than comparing the whole identifier, so the result does not
      // depend on whether parameters follow it.
      EXPECT_NE(std::search(m.digestAlgorithms[0].begin(), m.digestAlgorithms[0].end(),
                            kSha256Oid.begin(), kSha256Oid.end()),
                m.digestAlgorithms[0].end());
      EXPECT_EQ(m.innerType, thkq::test::FromHex("2A 86 48 86 F7 0D 01 07 01"));
      EXPECT_EQ(m.content, data);
      ASSERT_EQ(m.certificates.size(), 1u);
      EXPECT_EQ(m.certificates[0], cert);
      ASSERT_EQ(m.signatures.size(), 1u);
      EXPECT_EQ(m.signatures[0], signature);
      EXPECT_EQ(m.signature.data, nullptr) << "a slot ITEM does not outlive the window";
      EXPECT_TRUE(m.recipients.empty());
      EXPECT_TRUE(m.encrypted.empty());
    }
  }

  static void CheckEnveloped(const Bytes &der) {
    const std::vector<Node> nodes = Parse(der);
    ASSERT_GT(nodes.size(), 5u);
    EXPECT_EQ(nodes[1].value, "pkcs7-envelopedData");
    // The recipient info: the one SEQUENCE right under the SET at depth 3.
    Bytes recipient;
    // The depths are outer SEQUENCE 0, explicit [0] 1, enveloped data 2, recipient SET 3. With a
    // single recipient, the node after the SET is its info; the loop bound keeps i + 1 in range.
    for (size_t i = 0; i + 1 < nodes.size(); ++i) {
      if (nodes[i].type == "SET" && nodes[i].depth == 3) recipient = Element(der, nodes[i + 1]);
    }
    const Bytes encrypted = EncryptedContent(der, nodes);
    ASSERT_FALSE(encrypted.empty());
    for (size_t chunk : {size_t{1}, size_t{2}, size_t{7}, size_t{4096}, size_t{0}}) {
      if (der.size() > 100000 && chunk < 4096) continue;
      Message m;
      ASSERT_EQ(Read(der, chunk, &m), 0) << "chunk " << chunk;
      EXPECT_EQ(m.contentType, Slice(der, nodes[1]));
      ASSERT_EQ(m.recipients.size(), 1u);
      EXPECT_EQ(m.recipients[0], recipient);
      EXPECT_EQ(m.innerType, thkq::test::FromHex("2A 86 48 86 F7 0D 01 07 01"));
      EXPECT_EQ(m.encrypted, encrypted);
      EXPECT_TRUE(m.certificates.empty());
      EXPECT_TRUE(m.content.empty());
    }
  }

  // Tag and length are included, unlike the content type OIDs above, because it is looked for
  // inside a whole encoded identifier.
  static inline const Bytes kSha256Oid = thkq::test::FromHex("06 09 60 86 48 01 65 03 04 02 01");
  static inline thkq::test::TempDir *dir_ = nullptr;
  static inline std::string small_, large_;
};

TEST_F(CmsStream, SignedDer) { CheckSigned(Signed(small_, false), small_); }
TEST_F(CmsStream, SignedIndefinite) {
  Bytes der = Signed(small_, true);
  // The byte after the outer tag is the length, and 0x80 there means indefinite. Without this
  // check the test could pass on a definite encoding and prove nothing new.
  ASSERT_EQ(der[1], 0x80) << "indefinite length";
  CheckSigned(der, small_);
}
TEST_F(CmsStream, EnvelopedDer) { CheckEnveloped(Enveloped(small_, false)); }
TEST_F(CmsStream, EnvelopedIndefinite) {
  Bytes der = Enveloped(small_, true);
  ASSERT_EQ(der[1], 0x80);
  CheckEnveloped(der);
}

TEST_F(CmsStream, LargeSignedDerEnlargesTheWindow) {
  Bytes der = Signed(large_, false);
  CheckSigned(der, large_);
  Message m;
  ChunkSource seen(nullptr, 0, 0);
  ASSERT_EQ(Read(der, 4096, &m, &seen), 0);
  EXPECT_EQ(m.contentPieces, 1u) << "one primitive OCTET STRING";
  // The content is one string of 600000 bytes handed over in a single handler call, so the reader
  // has to ask for more than its normal window.
  EXPECT_GT(seen.largestAsk, static_cast<unsigned>(BER_FLUSH_WINDOW));
}

TEST_F(CmsStream, LargeStreamedMessagesStayInTheWindow) {
  for (bool enveloped : {false, true}) {
    Bytes der = enveloped ? Enveloped(large_, true) : Signed(large_, true);
    if (enveloped) {
      CheckEnveloped(der);
    } else {
      CheckSigned(der, large_);
    }
    Message m;
    ChunkSource seen(nullptr, 0, 0);
    ASSERT_EQ(Read(der, 0, &m, &seen), 0);
    // The same content now arrives in many segments, each of which fits, so the largest request
    // must not exceed the window.
    EXPECT_GT(enveloped ? m.encryptedPieces : m.contentPieces, 10u) << "segments";
    EXPECT_LE(seen.largestAsk, static_cast<unsigned>(BER_FLUSH_WINDOW));
  }
}

TEST_F(CmsStream, CutAndTrailingMessagesFail) {
  for (bool stream : {false, true}) {
    Bytes der = Signed(small_, stream);
    // From the outer tag alone up to all but the last byte. Every cut must give 286, the code for
    // input that ends early, with both length forms.
    for (size_t cut : {size_t{1}, size_t{2}, size_t{100}, der.size() / 2, der.size() - 1}) {
      Message m;
      Bytes part(der.begin(), der.begin() + static_cast<std::ptrdiff_t>(cut));
      EXPECT_EQ(Read(part, 7, &m), 286) << "cut at " << cut;
    }
    Message m;
    Bytes trailing = der;
    // One byte after a complete message must be refused as well, with a different code from a cut
    // one.
    trailing.push_back(0x0A);
    EXPECT_EQ(Read(trailing, 7, &m), 266);
  }
}

TEST_F(CmsStream, ThroughAMemoryContext) {
  Bytes der = Enveloped(small_, true);
  ITEM initial = {der.data(), static_cast<unsigned>(der.size())};
  IO_CTX io;
  ASSERT_EQ(CreateMemIOContext(&io, &initial), 0);
  Message m;
  // The slots are set by hand because Read builds its own chunked source. The version slot and
  // those for signed data stay null, and m.slots must be set since OnContentType writes through
  // it.
  void *slots[kSlots] = {};
  m.slots = slots;
  slots[kMessage] = slots[kRecipients] = slots[kInner] = slots[kEncrypted] = &m;
  EXPECT_EQ(T_BERDecodeFromStream(kContentInfo, slots, &io), 0);
  EXPECT_EQ(m.encrypted, EncryptedContent(der, Parse(der)));
  DestroyMemIOContext(&io, 0);
}

}  // namespace
