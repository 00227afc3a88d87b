// The aaControls rules as a table, and the aaControls of a chain
// certificate minted by `openssl req -addext`.
#include <gtest/gtest.h>

#include "tests/support/testsupport.h"
#include "toolkit/chaintrees/chaintree.h"
#include "toolkit/setchains/aacontrols.h"

namespace thkq::test {
namespace {

// OIDs as the lists hold them (contents octets).
unsigned char kA[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x0A, 0x01};
unsigned char kB[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x0A, 0x02};
unsigned char kC[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x0A, 0x03};

// c borrows the storage of the two vectors, so the vectors must not grow after construction and
// the object must outlive each use of c.
struct Controls {
  std::vector<ITEM> permitted, excluded;
  AAControls c{};
  Controls(std::initializer_list<unsigned char *> p, std::initializer_list<unsigned char *> e,
           bool permitUnSpecified, int pathLen) {
    // Each OID is taken as 8 octets, the size of kA, kB and kC; an array of another size needs the
    // length passed along with it.
    for (unsigned char *o : p) permitted.push_back(ITEM{o, 8});
    for (unsigned char *o : e) excluded.push_back(ITEM{o, 8});
    // The lists are taken after both loops, since push_back may move a vector's storage and leave
    // an earlier data() pointer dangling.
    c.permittedAttrs = ITEM_LIST{permitted.data(), static_cast<unsigned int>(permitted.size())};
    c.excludedAttrs = ITEM_LIST{excluded.data(), static_cast<unsigned int>(excluded.size())};
    c.permitUnSpecified = permitUnSpecified;
    // A negative pathLen means no constraint, while 0 is a constraint of its own: -1 gives present
    // 0 and value 0, 0 gives present 1 and value 0.
    c.pathLenPresent = pathLen >= 0;
    c.pathLenConstraint = pathLen < 0 ? 0 : static_cast<UINT4>(pathLen);
  }
};

// In each row the subject's controls come first, then those of the CA above it. Under a CA path
// length of 1 a subject with 0 passes, one with 1 or none fails. With kA and kB permitted, kC
// fails unless permitUnSpecified is set, and fails even then once the CA excludes it.
TEST(AAControls, Rules) {
  const struct {
    const char *name;
    Controls subject, ca;
    int rc;
  } cases[] = {
      {"CA path length, subject none", {{}, {}, true, -1}, {{}, {}, true, 1}, TK_AA_CONTROLS},
      {"CA path length 1, subject 0", {{}, {}, true, 0}, {{}, {}, true, 1}, 0},
      {"subject path length not smaller", {{}, {}, true, 1}, {{}, {}, true, 1}, TK_AA_CONTROLS},
      {"nothing permitted anywhere", {{}, {}, true, -1}, {{}, {}, false, -1}, 0},
      {"unpermitted attribute", {{kC}, {}, true, -1}, {{kA, kB}, {}, false, -1}, TK_AA_CONTROLS},
      {"permitted subset", {{kA}, {}, true, -1}, {{kA, kB}, {}, false, -1}, 0},
      {"unspecified allowed, not excluded", {{kC}, {}, true, -1}, {{kA, kB}, {}, true, -1}, 0},
      {"unspecified allowed, excluded",
       {{kC}, {}, true, -1},
       {{kA, kB}, {kC}, true, -1},
       TK_AA_CONTROLS},
      {"CA permits nothing, subject lists, no unspecified",
       {{kA}, {}, true, -1},
       {{}, {}, false, -1},
       TK_AA_CONTROLS},
      {"CA permits nothing, unspecified, excluded", {{kA}, {}, true, -1}, {{}, {kA}, true, -1},
       TK_AA_CONTROLS},
      {"CA permits nothing, unspecified, not excluded",
       {{kA}, {}, true, -1},
       {{}, {kB}, true, -1},
       0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ValidateAAControls(&c.subject.c, &c.ca.c, nullptr), c.rc);
  }
  EXPECT_EQ(ValidAAControlExtension(), 0);
  EXPECT_EQ(ValidateChainAAControls(), 0);
  EXPECT_EQ(ValidateYouChainAAControls(), 0);
  EXPECT_EQ(ValidateMeChainAAControls(), 0);
}

// A self-signed certificate made by the OpenSSL command line, with the
// extension lines given, in a chain tree of its own.
struct MintedTree {
  CertObject cert = nullptr;
  CertChainTreeObject tree = nullptr;
  // Failures are reported with EXPECT because the ASSERT macros return from the function, which
  // GoogleTest does not support in a constructor.
  explicit MintedTree(const std::vector<std::string> &addext) {
    TempDir dir;
    std::vector<std::string> args = {"req", "-x509", "-newkey", "ec", "-pkeyopt",
                                      "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                                      dir.file("aa.key"), "-subj", "/CN=Attribute Authority",
                                      "-outform", "DER", "-out", dir.file("aa.der")};
    // Each line becomes its own -addext pair. An empty list adds none, which is how the test below
    // gets a certificate without aaControls.
    for (const std::string &e : addext) {
      args.push_back("-addext");
      args.push_back(e);
    }
    Openssl(args);
    Bytes der = ReadBytes(dir.file("aa.der"));
    ITEM item{der.data(), static_cast<unsigned int>(der.size())};
    EXPECT_EQ(CreateCertObject(&cert), 0);
    EXPECT_EQ(SetCertBER(cert, &item, nullptr), 0);
    EXPECT_EQ(CreateCertChainTreeObject(&tree), 0);
    // The certificate becomes index 0, the only one in this tree.
    EXPECT_EQ(AddCertChainTreeCertAndStatus(tree, cert, CERT_STATUS_GOOD, 0, nullptr), 0);
  }
  ~MintedTree() {
    DestroyCertChainTreeObject(&tree);
    DestroyCertObject(&cert);
  }
  // A copy would hold the same two handles, and both destructors would destroy them.
  MintedTree(const MintedTree &) = delete;
  MintedTree &operator=(const MintedTree &) = delete;
};

TEST(AAControls, OfAChainCertificate) {
  // pathLenConstraint 1, permitted {id-aca-authenticationInfo}.
  MintedTree with({"1.3.6.1.5.5.7.1.6=DER:300F020101A00A06082B06010505070A01"});
  AAControls controls{};
  CertObject cert = nullptr;
  ASSERT_EQ(GetCAAAControls(&controls, &cert, with.tree, 0, nullptr), 0);
  EXPECT_NE(cert, nullptr);
  EXPECT_EQ(controls.pathLenPresent, 1u);
  EXPECT_EQ(controls.pathLenConstraint, 1u);
  ASSERT_EQ(controls.permittedAttrs.count, 1u);
  // In the DER above, 30 0F encloses 02 01 01, the path length, and A0 0A around 06 08 and eight
  // octets. The list holds those eight without their tag and length, hence the comparison with kA.
  EXPECT_EQ(Bytes(controls.permittedAttrs.items[0].data,
                  controls.permittedAttrs.items[0].data + controls.permittedAttrs.items[0].len),
            Bytes(kA, kA + sizeof kA));
  EXPECT_EQ(controls.excludedAttrs.count, 0u);
  // The DER has no such member, so this is the default, true.
  EXPECT_NE(controls.permitUnSpecified, 0);
  // Freed only after the last look at its lists.
  FreeAAControl(&controls);
  // With one certificate in the tree, index 1 is past the end. That has its own code, apart from
  // the TK_NOT_FOUND below for a certificate that lacks the extension.
  EXPECT_EQ(GetCAAAControls(nullptr, nullptr, with.tree, 1, nullptr), TK_INDEX_RANGE);

  MintedTree without({});
  EXPECT_EQ(GetCAAAControls(nullptr, nullptr, without.tree, 0, nullptr), TK_NOT_FOUND);
}

}  // namespace
}  // namespace thkq::test
