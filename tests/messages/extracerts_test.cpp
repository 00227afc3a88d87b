// Extra certificates and CRLs carried in a message: each list added in
// order, each certificate and CRL once, read back by `openssl pkcs7
// -print_certs` and compared with what `openssl crl2pkcs7` makes of the same
// files.
#include <map>

#include "tests/messages/recvworld.h"
#include "toolkit/messages/prepstate.h"
#include "toolkit/x509/crl.h"

namespace thkq::test {
namespace {

// Adds lists of extra certificates and CRLs to a PKCS #7 message and has OpenSSL read the encoded
// result. Message owns the message object and the state that encodes it, while Lists owns the two
// input lists. The fixtures are read once and cached, and the PEM blocks printed from the message
// are compared in order with those of the source files. Other tests compare with crl2pkcs7 output
// and try null, empty and mismatched lists.
std::string CrlPath(const std::string &name) { return FixturePath(name + ".crl.pem"); }

// A certificate ("x509") or CRL ("crl") file as DER, read once.
const Bytes &DerOf(const std::string &kind, const std::string &path) {
  // The key is the path alone, so a path must be asked for with one kind. Map entries do not move
  // when others are added, so returned references, and ITEMs made from them, stay valid.
  static std::map<std::string, Bytes> read;
  auto it = read.find(path);
  if (it == read.end()) it = read.emplace(path, PemToDer(kind, path)).first;
  return it->second;
}

// A certificates-only signedData built around a message object.
struct Message {
  PKCS7Message m;
  PREPARE_STATE st;
  Message() {
    EXPECT_EQ(PKCS7MessageConstructor(&m), 0);
    st = PREPARE_STATE{};
    // The encoder state refers to the message by address, so m has to stay where it is for as long
    // as st is used.
    st.m = &m;
    m.outerType = PKCS_SIGNED_DATA;
    m.innerType = PKCS_DATA;
  }
  ~Message() { PKCS7MessageDestructor(&m); }
  // A copy's st.m would still point at the original's m, so copying is ruled out.
  Message(const Message &) = delete;
  Message &operator=(const Message &) = delete;
  Bytes Encode() {
    MemStream out;
    EXPECT_EQ(PrepareContentInfo(&st, &out.io), 0);
    return out.Data();
  }
};

// Builds the input lists from fixture names. Without names of a kind, no list is created and the
// handle stays null, which is how the cases with one kind pass a null for the other.
struct Lists {
  CertListObject certs = nullptr;
  CRLListObject crls = nullptr;
  Lists(const std::vector<std::string> &certNames, const std::vector<std::string> &crlNames) {
    if (!certNames.empty()) {
      EXPECT_EQ(CreateCertListObject(&certs), 0);
    }
    for (const auto &n : certNames) {
      const Bytes &der = DerOf("x509", Cert(n));
      ITEM i = {const_cast<unsigned char *>(der.data()), static_cast<unsigned int>(der.size())};
      EXPECT_EQ(AddCertListCertBER(nullptr, certs, &i, 0, nullptr), 0);
    }
    if (!crlNames.empty()) {
      EXPECT_EQ(CreateCRLListObject(&crls), 0);
    }
    for (const auto &n : crlNames) {
      const Bytes &der = DerOf("crl", CrlPath(n));
      ITEM i = {const_cast<unsigned char *>(der.data()), static_cast<unsigned int>(der.size())};
      EXPECT_EQ(AddCRLListCRL_BER(nullptr, crls, &i, 0, nullptr), 0);
    }
  }
  // Handles may still be null here. They may also have been created after construction, as the
  // test with empty lists does, and are then released here too.
  ~Lists() {
    DestroyCertListObject(&certs);
    DestroyCRLListObject(&crls);
  }
  Lists(const Lists &) = delete;
  Lists &operator=(const Lists &) = delete;
};

std::string PrintCerts(const Bytes &message) {
  TempDir dir;
  WriteBytes(dir.file("m.der"), message);
  return Openssl({"pkcs7", "-inform", "DER", "-in", dir.file("m.der"), "-print_certs"});
}

// The PEM blocks of a text, in order.
std::vector<std::string> PemBlocks(const std::string &text) {
  std::vector<std::string> blocks;
  std::size_t at = 0;
  // Each block runs from its BEGIN line up to, but not including, the newline after its END line.
  // Without that newline, end is npos: the block takes the rest of the text and the next search
  // finds nothing, so the loop ends.
  while ((at = text.find("-----BEGIN ", at)) != std::string::npos) {
    const std::size_t endLine = text.find("-----END ", at);
    const std::size_t end = text.find('\n', endLine);
    blocks.push_back(text.substr(at, end - at));
    at = end;
  }
  return blocks;
}

// A file's first certificate or CRL as OpenSSL writes it (read once).
const std::string &PemOf(const std::string &kind, const std::string &path) {
  static std::map<std::string, std::string> read;
  auto it = read.find(path);
  if (it == read.end()) {
    const auto blocks = PemBlocks(Openssl({kind, "-in", path}));
    // A file that gives no PEM block is cached as an empty string, so the comparison fails instead
    // of front() being called on an empty vector.
    it = read.emplace(path, blocks.empty() ? std::string() : blocks.front()).first;
  }
  return it->second;
}

TEST(ExtraCertsAndCRLs, EachCarriedOnceInListOrder) {
  // The first occurrence keeps its place: ca, admin, ca gives ca, admin. Certificates already in
  // the message come first and count as seen, so admin followed by the list ra, admin gives admin,
  // ra.
  const struct {
    const char *name;
    std::vector<std::string> before, certs, crls, wantCerts, wantCrls;
  } cases[] = {
      {"certificates only", {}, {"admin", "ca", "root"}, {}, {"admin", "ca", "root"}, {}},
      {"CRLs only", {}, {}, {"current", "root"}, {}, {"current", "root"}},
      {"repeats dropped", {}, {"ca", "admin", "ca"}, {"root", "current", "root"},
       {"ca", "admin"}, {"root", "current"}},
      {"after the message's own", {"admin"}, {"ra", "admin"}, {"multi"}, {"admin", "ra"},
       {"multi"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Message msg;
    for (const auto &n : c.before) {
      const Bytes &der = DerOf("x509", Cert(n));
      ITEM i = {const_cast<unsigned char *>(der.data()), static_cast<unsigned int>(der.size())};
      ASSERT_EQ(AddMessageCertBER(&msg.m, &i, nullptr), 0);
    }
    Lists lists(c.certs, c.crls);
    ASSERT_EQ(AddExtraCertsAndCRLs(&msg.m, lists.certs, lists.crls, nullptr), 0);
    std::vector<std::string> want;
    // Certificates are expected before CRLs, whatever the case, because that is the order in which
    // pkcs7 -print_certs prints them.
    for (const auto &n : c.wantCerts) want.push_back(PemOf("x509", Cert(n)));
    for (const auto &n : c.wantCrls) want.push_back(PemOf("crl", CrlPath(n)));
    EXPECT_EQ(PemBlocks(PrintCerts(msg.Encode())), want);
  }
}

TEST(ExtraCertsAndCRLs, SameAsCrl2Pkcs7) {
  Message msg;
  Lists lists({"admin", "ca", "root"}, {"current"});
  ASSERT_EQ(AddExtraCertsAndCRLs(&msg.m, lists.certs, lists.crls, nullptr), 0);
  TempDir dir;
  Openssl({"crl2pkcs7", "-in", CrlPath("current"), "-certfile", Cert("admin"), "-certfile",
           Cert("ca"), "-certfile", Cert("root"), "-outform", "DER", "-out", dir.file("o.der")});
  const std::string theirs = PrintCerts(ReadBytes(dir.file("o.der")));
  EXPECT_EQ(PrintCerts(msg.Encode()), theirs);
  // Three certificates and one CRL. Without this count, two equally empty outputs would pass the
  // comparison above.
  EXPECT_EQ(PemBlocks(theirs).size(), 4u);
}

TEST(ExtraCertsAndCRLs, NothingToAddAndBadArguments) {
  Message msg;
  // Null lists are a success that leaves the message untouched: no certificate or CRL list is
  // created in it.
  EXPECT_EQ(AddExtraCertsAndCRLs(&msg.m, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(msg.m.certList, nullptr);
  EXPECT_EQ(msg.m.crlList, nullptr);
  // Starts with null handles, then gets real lists without entries, so this checks empty lists as
  // distinct from the null ones above. The message must still encode.
  Lists empty({}, {});
  ASSERT_EQ(CreateCertListObject(&empty.certs), 0);
  ASSERT_EQ(CreateCRLListObject(&empty.crls), 0);
  EXPECT_EQ(AddExtraCertsAndCRLs(&msg.m, empty.certs, empty.crls, nullptr), 0);
  EXPECT_EQ(PemBlocks(PrintCerts(msg.Encode())).size(), 0u);

  Lists lists({"admin"}, {"current"});
  EXPECT_EQ(AddExtraCertsAndCRLs(nullptr, lists.certs, lists.crls, nullptr), TK_NULL_ARGUMENT);
  // A list of the other kind is refused, and nothing is carried from it.
  Message other;
  // The cast just gets the wrong handle past the compiler; the call has to recognise the kind of
  // object at run time. Encoding afterwards shows that neither failed call left anything in the
  // message.
  EXPECT_NE(AddExtraCertsAndCRLs(&other.m, reinterpret_cast<CertListObject>(lists.crls),
                                 nullptr, nullptr),
            0);
  EXPECT_NE(AddExtraCertsAndCRLs(&other.m, nullptr,
                                 reinterpret_cast<CRLListObject>(lists.certs), nullptr),
            0);
  EXPECT_EQ(PemBlocks(PrintCerts(other.Encode())).size(), 0u);
}

}  // namespace
}  // namespace thkq::test
