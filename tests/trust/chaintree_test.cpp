// Chain trees: status combination, node keys (against `openssl dgst -md5`),
// positions and links, a CRL signer's status flowing into the certificates
// it vouches for, key-usage matching, the changed flag, merging, comparing,
// and the process-wide caches (freed with the last tree).
#include <gtest/gtest.h>

#include <ctime>

#include "tests/trust/minica.h"
#include "tests/trust/trusthelp.h"
#include "toolkit/chaintrees/chainnode.h"

namespace thkq::test {
namespace {

Bytes CertFile(const std::string &name) { return ReadBytes(FixturePath(name + ".cert.der")); }
Bytes CrlFile(const std::string &name) { return ReadBytes(FixturePath(name + ".crl.der")); }

// The object's body begins with a pointer to the tree record, and the tests read it there to reach
// levels, entries and links directly. The pointer belongs to the tree, so it is good only while
// the tree lives.
CertChainTree *RecordOf(const Tree &t) {
  return *reinterpret_cast<CertChainTree **>(t.h->body);
}

// The info comes back by value but its cert and crl are handles, so comparing them between trees
// tells whether a node is shared. A failed lookup is reported and the run goes on.
CERT_NODE_INFO NodeAt(const Tree &t, unsigned int position) {
  CERT_NODE_INFO info{};
  EXPECT_EQ(GetCertChainTreeCertInfoByIndex(&info, t.h, position), 0);
  return info;
}

Bytes DerOf(CertObject cert) {
  ITEM der{};
  EXPECT_EQ(GetCertDER(&der, cert, nullptr), 0);
  return Bytes_(der);
}

std::pair<CertStatusCode, UINT4> ChainStatus(const Tree &t) {
  CertStatusCode s = 0;
  UINT4 time = 0;
  EXPECT_EQ(GetCertChainTreeChainStatus(&s, &time, t.h), 0);
  return {s, time};
}

TEST(ChainStatus, CombinationTable) {
  const UINT4 t1 = 1000, t2 = 2000, t9 = 9000;
  const struct {
    const char *what;
    std::vector<std::pair<CertStatusCode, UINT4>> nodes;
    std::pair<CertStatusCode, UINT4> expected;
  } cases[] = {
      {"good: the later time", {{1, t1}, {1, t2}}, {1, t2}},
      {"good: the later time, either order", {{1, t2}, {1, t1}}, {1, t2}},
      {"not yet valid: the earlier time", {{2, t2}, {2, t1}}, {2, t1}},
      {"not yet valid: the earlier time, either order", {{2, t1}, {2, t2}}, {2, t1}},
      {"expired: the later time", {{3, t1}, {3, t2}}, {3, t2}},
      {"revoked: the later time", {{6, t2}, {6, t1}}, {6, t2}},
      {"a higher code wins whatever its time", {{1, t9}, {3, t1}}, {3, t1}},
      {"a lower code does not change it", {{6, t1}, {5, t9}, {1, t9}}, {6, t1}},
      {"out of date over not yet valid", {{2, t1}, {4, t2}}, {4, t2}},
      {"equal codes and times", {{4, t1}, {4, t1}}, {4, t1}},
  };
  for (const auto &c : cases) {
    // The fold starts at 0, below the codes in the table, so the first node replaces both values
    // whatever its time. That matters for code 2, where the earlier time wins: a start time of 0
    // taken as a real value would beat 2000 and 1000, but the result is 1000.
    CertStatusCode status = 0;
    UINT4 time = 0;
    for (const auto &[s, t] : c.nodes) MakeCertChainStatus(&status, &time, s, t);
    EXPECT_EQ(status, c.expected.first) << c.what;
    EXPECT_EQ(time, c.expected.second) << c.what;
  }
  // Codes and times pull the sign in opposite directions. A lower code in front gives 1 (1 against
  // 3), although combining would keep the higher one. With equal codes the front status gives 1
  // when combining would keep its time: the later for code 1 (2000 against 1000), the earlier for
  // code 2.
  const struct {
    CertStatusCode s1;
    UINT4 t1;
    CertStatusCode s2;
    UINT4 t2;
    int expected;
  } compares[] = {{1, t1, 3, t1, 1}, {5, t1, 3, t1, -1}, {1, t2, 1, t1, 1}, {1, t1, 1, t2, -1},
                  {2, t1, 2, t2, 1}, {2, t2, 2, t1, -1}, {4, t1, 4, t1, 0}};
  for (const auto &c : compares)
    EXPECT_EQ(CompareCertStatus(c.s1, c.t1, c.s2, c.t2), c.expected)
        << c.s1 << "/" << c.t1 << " vs " << c.s2 << "/" << c.t2;
}

TEST(ChainStatus, TreesCombineTheirNodes) {
  Tree empty;
  // A tree without nodes answers good with the current time, so the expected value is a window:
  // the clock is read before the call and again after it, and a second ticking over in between
  // does no harm.
  const UINT4 before = static_cast<UINT4>(std::time(nullptr));
  auto [s0, t0] = ChainStatus(empty);
  EXPECT_EQ(s0, static_cast<CertStatusCode>(CERT_STATUS_GOOD));
  EXPECT_GE(t0, before);
  EXPECT_LE(t0, static_cast<UINT4>(std::time(nullptr)));

  Cert root(CertFile("root")), ca(CertFile("ca")), ee(CertFile("ee-valid"));
  Tree t;
  ASSERT_EQ(AddCertChainTreeCertAndStatus(t.h, root.h, 1, 100, nullptr), 0);
  ASSERT_EQ(AddCertChainTreeCertAndStatus(t.h, ca.h, 1, 300, nullptr), 0);
  ASSERT_EQ(AddCertChainTreeCertAndStatus(t.h, ee.h, 1, 200, nullptr), 0);
  EXPECT_EQ(ChainStatus(t), (std::pair<CertStatusCode, UINT4>{1, 300}));
  // The same certificate again: one node, its new status combined in.
  ASSERT_EQ(AddCertChainTreeCertAndStatus(t.h, ee.h, 6, 50, nullptr), 0);
  unsigned int count = 0;
  ASSERT_EQ(GetCertChainTreeCount(&count, t.h), 0);
  EXPECT_EQ(count, 3u);
  // The member held 1 at time 200; the higher code 6 replaces it and brings its own time 50,
  // though that is earlier. The tree's total moves the same way, from 1 at 300 to 6 at 50.
  EXPECT_EQ(ChainStatus(t), (std::pair<CertStatusCode, UINT4>{6, 50}));
  CertStatusCode s = 0;
  UINT4 time = 0;
  ASSERT_EQ(GetCertChainTreeCertStatus(&s, &time, t.h, nullptr, 0), 0);
  EXPECT_EQ(s, 6u);
  EXPECT_EQ(time, 50u);
}

TEST(ChainKeys, Md5KeysAgreeWithOpenssl) {
  const Bytes a = CertFile("ca"), b = FromHex("1003"), c = ToBytes("third");
  // The cases keep pointers to these three items, so the items must outlive the table. A null
  // pointer adds nothing to the digest: the last case expects the serial and the third string
  // joined with no gap or marker.
  const ITEM ia = Item(a), ib = Item(b), ic = Item(c);
  const struct {
    const char *what;
    const ITEM *x, *y, *z;
    Bytes input;
  } cases[] = {
      {"one string", &ia, nullptr, nullptr, a},
      {"two strings", &ia, &ib, nullptr, [&] { Bytes v = a; v.insert(v.end(), b.begin(), b.end()); return v; }()},
      {"three strings", &ia, &ib, &ic,
       [&] {
         Bytes v = a;
         v.insert(v.end(), b.begin(), b.end());
         v.insert(v.end(), c.begin(), c.end());
         return v;
       }()},
      {"a missing middle string", &ib, nullptr, &ic,
       [&] { Bytes v = b; v.insert(v.end(), c.begin(), c.end()); return v; }()},
  };
  for (const auto &k : cases) {
    char key[CHAIN_KEY_LEN];
    ASSERT_EQ(VMakeCertKey(key, k.x, k.y, k.z), 0) << k.what;
    TempDir dir;
    WriteBytes(dir.file("in"), k.input);
    // With -r the digest comes first on the line, so the first 32 characters are the hex digits
    // and the file name after them is cut. The key is a K and those digits, 33 characters, and
    // then the terminator.
    const std::string md5 = Openssl({"dgst", "-md5", "-r", dir.file("in")}).substr(0, 32);
    EXPECT_EQ(std::string(key), "K" + md5) << k.what;
    EXPECT_EQ(key[CHAIN_KEY_LEN - 1], '\0');
  }
}

TEST(ChainTree, PositionsLinksAndReaders) {
  Cert root(CertFile("root")), ca(CertFile("ca")), ee(CertFile("ee-valid"));
  Tree t;
  ASSERT_EQ(AddCertChainTreeCertAndStatus(t.h, root.h, 1, 10, nullptr), 0);
  ASSERT_EQ(AddCertChainTreeCertAndStatus(t.h, ca.h, 1, 20, nullptr), 0);
  ASSERT_EQ(AddCertChainTreeCertAndStatus(t.h, ee.h, 1, 30, nullptr), 0);
  // The member first, the trusted root last.
  const std::vector<std::string> order = {"ee-valid", "ca", "root"};
  for (unsigned int i = 0; i < order.size(); i++) {
    CertObject cert = nullptr;
    ASSERT_EQ(GetCertChainTreeCert(&cert, t.h, i), 0);
    EXPECT_EQ(DerOf(cert), CertFile(order[i])) << i;
  }
  CertObject none = nullptr;
  // The same index past the end gives two different codes, TK_INDEX_RANGE from the certificate
  // reader and TK_NO_CHAIN_NODE from the info reader, so a caller testing for one must know which
  // function it called.
  EXPECT_EQ(GetCertChainTreeCert(&none, t.h, 3), TK_INDEX_RANGE);
  CERT_NODE_INFO info{};
  EXPECT_EQ(GetCertChainTreeCertInfoByIndex(&info, t.h, 3), TK_NO_CHAIN_NODE);

  // Each certificate links to its issuer.
  CertChainTree *record = RecordOf(t);
  // The member and the CA share level 0, linked through nextInLevel with the member in front, and
  // the root sits in CHAIN_ROOT_LEVEL. The issuer checks depend on that order: were the CA first,
  // they would look at the wrong entries.
  TreeEntry *member = record->level[0].first, *caEntry = member->nextInLevel;
  TreeEntry *rootEntry = record->level[CHAIN_ROOT_LEVEL].first;
  EXPECT_EQ(member->issuer, caEntry);
  EXPECT_EQ(caEntry->issuer, rootEntry);
  EXPECT_EQ(rootEntry->refCount, 1u);
  EXPECT_EQ(Get_CertCountTree_ByLevel(record, 0), 2u);
  CERT_CHAIN_STATE state{};
  ASSERT_EQ(Get_CertChainInfo(&state, record), 0);
  EXPECT_EQ(state.nodeCount, 3u);
  EXPECT_EQ(state.cachedCount, 2u);  // the root and the CA
  EXPECT_EQ(state.levels, 2u);
  EXPECT_EQ(state.status, 1u);
  EXPECT_EQ(state.statusTime, 30u);
  EXPECT_EQ(Get_CertCountTree_ByLevel(record, 9), 0u);

  NameObject issuer = nullptr;
  unsigned char *serial = nullptr;
  unsigned int serialLen = 0;
  ASSERT_EQ(GetCertChainTreeIssuerSerial(&issuer, &serial, &serialLen, t.h, 0), 0);
  EXPECT_EQ(Bytes(serial, serial + serialLen), FromHex("1003"));
  Name expected(CertNameDer(FixturePath("ee-valid.cert.der"), false));
  unsigned char *der = nullptr;
  unsigned int len = 0;
  ASSERT_EQ(GetNameDER(&der, &len, issuer, nullptr), 0);
  EXPECT_EQ(Bytes(der, der + len), expected.Der());

  // The caller owns the list and frees it with Destroy_CertInfoList. The same pointer takes the
  // second list, so the first must be destroyed before the next successful allocation overwrites
  // it.
  CERT_INFO_LIST *list = nullptr;
  ASSERT_EQ(Get_ListInfoTreeAlloc(record, &list), 0);
  ASSERT_EQ(Get_CertCountList(list), 3u);
  EXPECT_EQ(DerOf(Get_CertInfoList_ByIndex(list, 2)->cert), CertFile("root"));
  EXPECT_EQ(Get_CertInfoList_ByIndex(list, 3), nullptr);
  Destroy_CertInfoList(list);
  EXPECT_EQ(Get_ListInfoTreeAlloc_ByLevel(record, &list, 2), TK_NOT_FOUND);
  ASSERT_EQ(Get_ListInfoTreeAlloc_ByLevel(record, &list, CHAIN_ROOT_LEVEL), 0);
  EXPECT_EQ(Get_CertCountList(list), 1u);
  Destroy_CertInfoList(list);
}

TEST(ChainTree, KeyUsageMatching) {
  // Flags are set through a pointer to the first field, which relies on the nine fields being
  // UINT4 laid out in bit order without gaps. The enum below numbers them the same way, from
  // digitalSignature 0 to decipherOnly 8, so it must change together with the struct.
  const auto usage = [](std::initializer_list<int> bits) {
    KEY_USAGE_FLAGS u{};
    UINT4 *w = &u.digitalSignature;
    for (int b : bits) w[b] = 1;
    return u;
  };
  // Pattern values in bit order: 0 clear, 1 set, 2 either.
  const auto pattern = [](std::vector<UINT4> v) {
    // Positions missing from the vector would stay 0, which demands a clear bit and does not mean
    // either, so the cases spell out nine values.
    KeyUsagePattern p{};
    UINT4 *w = &p.digitalSignature;
    for (size_t i = 0; i < v.size(); i++) w[i] = v[i];
    return p;
  };
  enum { DS = 0, NR, KE, DE, KA, KCS, CRL, EO, DO };
  // The first three rows show that a cRLSign of 0 or 1 settles the match alone: 0 0 0 0 0 0 1 0 0
  // accepts a usage that also has digitalSignature and keyEncipherment. With cRLSign 2, a
  // keyCertSign of 1 is not exact either: keyAgreement alone satisfies it, decipherOnly does not.
  // Otherwise the positions other than 2 are compared one by one.
  const struct {
    const char *what;
    KeyUsagePattern p;
    KEY_USAGE_FLAGS u;
    int expected;
  } cases[] = {
      {"cRLSign 1 matches any usage with cRLSign", pattern({0, 0, 0, 0, 0, 0, 1, 0, 0}),
       usage({DS, KE, CRL}), 1},
      {"cRLSign 1 and no cRLSign", pattern({2, 2, 2, 2, 2, 2, 1, 2, 2}), usage({KCS}), 0},
      {"cRLSign 0 matches no cRLSign whatever else", pattern({1, 1, 1, 1, 1, 1, 0, 1, 1}),
       usage({DS}), 1},
      {"every set position must agree", pattern({1, 2, 1, 2, 2, 0, 2, 2, 2}), usage({DS, KE}), 1},
      {"a position that disagrees", pattern({1, 2, 1, 2, 2, 0, 2, 2, 2}), usage({DS, KE, KCS}), 0},
      {"a required bit missing", pattern({1, 1, 2, 2, 2, 2, 2, 2, 2}), usage({DS}), 0},
      {"keyCertSign 1: any signing or encipherment bit", pattern({2, 2, 2, 2, 2, 1, 2, 2, 2}),
       usage({KA}), 1},
      {"keyCertSign 1: only decipherOnly", pattern({2, 2, 2, 2, 2, 1, 2, 2, 2}), usage({DO}), 0},
      {"keyCertSign 1: no usage at all", pattern({2, 2, 2, 2, 2, 1, 2, 2, 2}), usage({}), 0},
  };
  for (const auto &c : cases) EXPECT_EQ(MatchKeyUsage(&c.p, &c.u), c.expected) << c.what;

  // On a tree: the CA signs CRLs, the member does not.
  Cert ca(CertFile("ca")), ee(CertFile("ee-valid"));
  Tree t;
  ASSERT_EQ(AddCertChainTreeCertAndStatus(t.h, ca.h, 1, 1, nullptr), 0);
  ASSERT_EQ(AddCertChainTreeCertAndStatus(t.h, ee.h, 1, 1, nullptr), 0);
  const KeyUsagePattern crlSigner = pattern({2, 2, 2, 2, 2, 2, 1, 2, 2});
  CertStatusCode s = 0;
  // The usage is tested on the node at the index and the search does not move on: position 0 is
  // the member, which fails, and position 1 the CA, which matches. The time pointer may be null.
  EXPECT_EQ(GetCertChainTreeCertStatus(&s, nullptr, t.h, &crlSigner, 0), TK_NOT_FOUND);
  EXPECT_EQ(GetCertChainTreeCertStatus(&s, nullptr, t.h, &crlSigner, 1), 0);
  CertObject cert = nullptr;
  EXPECT_EQ(SETGetCertChainTreeCertByUsage(&cert, t.h, &crlSigner, 1), TK_NOT_SUPPORTED);
  // No match is reported as success with a null certificate, even though the CA at position 1
  // would fit the pattern, so a caller must test the pointer and not just the return code. An
  // empty tree is told apart by TK_INDEX_RANGE.
  ASSERT_EQ(SETGetCertChainTreeCertByUsage(&cert, t.h, &crlSigner, 0), 0);
  EXPECT_EQ(cert, nullptr);
  const KeyUsagePattern signer = pattern({1, 2, 2, 2, 2, 2, 0, 2, 2});
  ASSERT_EQ(SETGetCertChainTreeCertByUsage(&cert, t.h, &signer, 0), 0);
  EXPECT_EQ(DerOf(cert), CertFile("ee-valid"));
  Tree empty;
  EXPECT_EQ(SETGetCertChainTreeCertByUsage(&cert, empty.h, &signer, 0), TK_INDEX_RANGE);
  CERT_NODE_INFO *first = Get_CertInfoTree_ByKeyUsage(RecordOf(t), 0, crlSigner);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(DerOf(first->cert), CertFile("ca"));
}

// A SET certificate whose CRL signer is not good is of unknown status, with
// the signer's time, whichever of the two comes first.
TEST(ChainTree, CrlSignerStatusFlowsIntoSetCertificates) {
  MiniCA mini;
  Cert card(mini.Cert("set_card", "0x91"));
  Cert plain(mini.Cert("none", "0x92"));
  Crl crl(CrlFile("current"));
  Cert ca(CertFile("ca"));
  const UINT4 signerTime = 777;
  // The link between a certificate and its CRL signer has to be made from either side: when the
  // signer is already in the tree, and when it arrives after the certificate that waits for it.
  for (bool signerFirst : {false, true}) {
    Tree t;
    const auto addSigner = [&] {
      return AddCertChainTreeCertAndStatus(t.h, ca.h, CERT_STATUS_EXPIRED, signerTime, nullptr);
    };
    if (signerFirst) {
      ASSERT_EQ(addSigner(), 0);
    }
    ASSERT_EQ(SETAddCertChainTreeCertAndStatus(t.h, card.h, CERT_STATUS_GOOD, 5000, crl.h), 0);
    if (!signerFirst) {
      ASSERT_EQ(addSigner(), 0);
    }
    // The card certificate is a SET end entity: level 0, after the plain ones.
    CertChainTree *record = RecordOf(t);
    TreeEntry *cardEntry = record->level[0].last;
    EXPECT_EQ(DerOf(cardEntry->node->info.cert), DerOf(card.h));
    EXPECT_NE(cardEntry->crlSigner, nullptr) << signerFirst;
    EXPECT_EQ(cardEntry->node->info.status, static_cast<CertStatusCode>(CERT_STATUS_UNKNOWN));
    EXPECT_EQ(cardEntry->node->info.statusTime, signerTime);
    EXPECT_EQ(ChainStatus(t), (std::pair<CertStatusCode, UINT4>{CERT_STATUS_UNKNOWN, signerTime}));
  }
  // A certificate without the SET type keeps its own status.
  Tree t;
  ASSERT_EQ(AddCertChainTreeCertAndStatus(t.h, plain.h, CERT_STATUS_GOOD, 5000, crl.h), 0);
  ASSERT_EQ(AddCertChainTreeCertAndStatus(t.h, ca.h, CERT_STATUS_EXPIRED, signerTime, nullptr), 0);
  CertStatusCode s = 0;
  UINT4 time = 0;
  ASSERT_EQ(GetCertChainTreeCertStatus(&s, &time, t.h, nullptr, 1), 0);
  EXPECT_EQ(DerOf(NodeAt(t, 1).cert), DerOf(plain.h));
  // The signer link is set here as well, so it is the certificate's missing SET type, not a
  // missing link, that keeps the signer's expired status from reaching it.
  EXPECT_NE(RecordOf(t)->level[0].last->crlSigner, nullptr);
  EXPECT_EQ(s, static_cast<CertStatusCode>(CERT_STATUS_GOOD));
  EXPECT_EQ(time, 5000u);
  // A good signer changes nothing either.
  Tree good;
  ASSERT_EQ(SETAddCertChainTreeCertAndStatus(good.h, card.h, CERT_STATUS_REVOKED, 5000, crl.h), 0);
  ASSERT_EQ(AddCertChainTreeCertAndStatus(good.h, ca.h, CERT_STATUS_GOOD, signerTime, nullptr), 0);
  EXPECT_EQ(ChainStatus(good), (std::pair<CertStatusCode, UINT4>{CERT_STATUS_REVOKED, 5000}));
}

TEST(ChainTree, ReplacedCachedCrlMarksEveryTreeUsingIt) {
  Cert pca(CertFile("pca")), ra(CertFile("ra"));
  Crl stale(CrlFile("stale")), current(CrlFile("current"));
  Tree a, b, unrelated;
  ASSERT_EQ(AddCertChainTreeCertAndStatus(a.h, pca.h, 1, 1, stale.h), 0);
  ASSERT_EQ(AddCertChainTreeCertAndStatus(b.h, pca.h, 1, 1, stale.h), 0);
  ASSERT_EQ(AddCertChainTreeCertAndStatus(unrelated.h, ra.h, 1, 1, nullptr), 0);
  UINT4 state = 9;
  ASSERT_EQ(GetCertChainTreeChainState(&state, a.h), 0);
  EXPECT_EQ(state, 0u);
  // The same CRL again changes nothing; a newer one replaces the cached CRL.
  Tree c;
  ASSERT_EQ(AddCertChainTreeCertAndStatus(c.h, pca.h, 1, 1, stale.h), 0);
  ASSERT_EQ(GetCertChainTreeChainState(&state, a.h), 0);
  EXPECT_EQ(state, 0u);
  // Trees a and b are not touched by this call. They read the new CRL because they share the
  // cached CRL with c, and that sharing is also what lets the replacement reach and mark them.
  ASSERT_EQ(AddCertChainTreeCertAndStatus(c.h, pca.h, 1, 1, current.h), 0);
  for (const Tree *t : {&a, &b}) {
    ASSERT_EQ(GetCertChainTreeChainState(&state, t->h), 0);
    EXPECT_EQ(state, 1u);
    ITEM der{};
    ASSERT_EQ(GetCRL_DER(&der, NodeAt(*t, 0).crl, nullptr), 0);
    EXPECT_EQ(Bytes_(der), CrlFile("current"));
  }
  ASSERT_EQ(GetCertChainTreeChainState(&state, unrelated.h), 0);
  EXPECT_EQ(state, 0u);
  EXPECT_EQ(GetCertChainTreeChainState(nullptr, a.h), 0);
  // A notification of the certificate marks the trees holding it.
  Tree d;
  ASSERT_EQ(AddCertChainTreeCertAndStatus(d.h, pca.h, 1, 1, nullptr), 0);
  ASSERT_EQ(CacheUpdateCert(pca.h), 0);
  ASSERT_EQ(GetCertChainTreeChainState(&state, d.h), 0);
  EXPECT_EQ(state, 1u);
}

// End-entity nodes freed with their tree are kept for the next tree that
// adds the same certificate; what that tree adds (status, time, CRL) is
// what it reads, and another certificate of the same issuer and serial
// never gets the kept node.
TEST(ChainTree, FreedEndEntityNodeServesItsOwnCertificateOnly) {
  Cert root(CertFile("root"));
  Tree keeper;  // keeps the caches alive between the trees below
  ASSERT_EQ(AddCertChainTreeCertAndStatus(keeper.h, root.h, CERT_STATUS_GOOD, 10, nullptr), 0);
  const Bytes der = CertFile("ee-valid");
  Bytes twinDer = der;
  // Flipping one bit keeps the length and the DER structure, so the twin still parses. Its
  // signature no longer verifies, which does not matter here as adding to a tree does not check
  // it.
  twinDer.back() ^= 0x01;  // the signature's last byte: same issuer and serial
  Cert ee(der), twin(twinDer);
  Crl crl(CrlFile("current"));
  // The order of the rounds matters: a tree is destroyed at the end of its round, and its kept
  // node is there for the next. Round 1 would show a CRL left over from round 0, and round 2 would
  // show ee instead of the twin if issuer and serial alone picked the node.
  const struct {
    CertObject cert;
    const Bytes *der;
    CertStatusCode status;
    UINT4 time;
    CRLObject crl;
  } rounds[] = {
      {ee.h, &der, CERT_STATUS_GOOD, 300, crl.h},
      {ee.h, &der, CERT_STATUS_REVOKED, 50, nullptr},
      {twin.h, &twinDer, CERT_STATUS_EXPIRED, 70, nullptr},
      {ee.h, &der, CERT_STATUS_UNKNOWN, 90, crl.h},
      {twin.h, &twinDer, CERT_STATUS_GOOD, 20, crl.h},
  };
  int round = 0;
  for (const auto &r : rounds) {
    SCOPED_TRACE(round++);
    Tree t;
    ASSERT_EQ(AddCertChainTreeCertAndStatus(t.h, r.cert, r.status, r.time, r.crl), 0);
    const CERT_NODE_INFO info = NodeAt(t, 0);
    EXPECT_EQ(DerOf(info.cert), *r.der);
    EXPECT_EQ(info.status, r.status);
    EXPECT_EQ(info.statusTime, r.time);
    EXPECT_EQ(info.crl != nullptr, r.crl != nullptr);
    EXPECT_EQ(ChainStatus(t), (std::pair<CertStatusCode, UINT4>{r.status, r.time}));
  }
}

TEST(ChainTree, MergeAndCompare) {
  Cert root(CertFile("root")), ca(CertFile("ca")), ee(CertFile("ee-valid")), proot(CertFile("proot"));
  Tree a, b, c;
  ASSERT_EQ(AddCertChainTreeCertAndStatus(a.h, root.h, 1, 10, nullptr), 0);
  ASSERT_EQ(AddCertChainTreeCertAndStatus(a.h, ca.h, 1, 20, nullptr), 0);
  ASSERT_EQ(AddCertChainTreeCertAndStatus(a.h, ee.h, 1, 30, nullptr), 0);
  ASSERT_EQ(MergeCertChainTrees(b.h, a.h), 0);
  unsigned int count = 0;
  ASSERT_EQ(GetCertChainTreeCount(&count, b.h), 0);
  EXPECT_EQ(count, 3u);
  // Cached CA nodes are shared, the member's node is a copy of its own.
  const auto find = [](const Tree &t, const Bytes &der) {
    for (unsigned int i = 0; i < 3; i++)
      if (DerOf(NodeAt(t, i).cert) == der) return NodeAt(t, i);
    ADD_FAILURE() << "not in the tree";
    return CERT_NODE_INFO{};
  };
  EXPECT_EQ(find(b, CertFile("root")).cert, find(a, CertFile("root")).cert);
  EXPECT_EQ(find(b, CertFile("ca")).cert, find(a, CertFile("ca")).cert);
  EXPECT_NE(find(b, CertFile("ee-valid")).cert, find(a, CertFile("ee-valid")).cert);
  EXPECT_EQ(find(b, CertFile("ee-valid")).statusTime, 30u);
  EXPECT_EQ(MergeCertChainTrees(a.h, a.h), TK_BAD_OBJECT);

  int cmp = 9;
  ASSERT_EQ(CompareCertChainTrees(&cmp, a.h, a.h), 0);
  EXPECT_EQ(cmp, 0);
  ASSERT_EQ(AddCertChainTreeCertAndStatus(c.h, proot.h, CERT_STATUS_EXPIRED, 10, nullptr), 0);
  // The tree with the better status in front gives 1, as CompareCertStatus does: a is good and c
  // expired. Swapping the arguments turns the sign.
  ASSERT_EQ(CompareCertChainTrees(&cmp, a.h, c.h), 0);
  EXPECT_EQ(cmp, 1);
  ASSERT_EQ(CompareCertChainTrees(&cmp, c.h, a.h), 0);
  EXPECT_EQ(cmp, -1);
  ASSERT_EQ(ResetCertChainTreeObject(c.h), 0);
  ASSERT_EQ(GetCertChainTreeCount(&count, c.h), 0);
  EXPECT_EQ(count, 0u);
}

TEST(ChainCaches, FreedWithTheLastTree) {
  Cert ca(CertFile("ca")), ee(CertFile("ee-valid"));
  Crl crl(CrlFile("current"));
  // The caches are shared by the process, so this holds because the trees of earlier tests are
  // locals that are gone by now. A tree kept in a static object would break it.
  EXPECT_EQ(CachedCertNodeCount(), 0u);
  {
    Tree a;
    ASSERT_EQ(AddCertChainTreeCertAndStatus(a.h, ca.h, 1, 1, nullptr), 0);
    ASSERT_EQ(AddCertChainTreeCertAndStatus(a.h, ee.h, 1, 1, crl.h), 0);
    EXPECT_EQ(CachedCertNodeCount(), 1u);  // the CA; the member is not cached
    EXPECT_EQ(CachedCRLNodeCount(), 1u);
    {
      // The inner tree shares the CA's cached node with a. Its end must not free that node while a
      // still refers to it, hence the count of 1 after the block and 0 once a is gone too.
      Tree b;
      ASSERT_EQ(AddCertChainTreeCertAndStatus(b.h, ca.h, 1, 1, nullptr), 0);
    }
    EXPECT_EQ(CachedCertNodeCount(), 1u);
  }
  EXPECT_EQ(CachedCertNodeCount(), 0u);
  EXPECT_EQ(CachedCRLNodeCount(), 0u);

  // The exit clean-up tears down trees still alive; destroying their
  // objects afterwards is harmless.
  Tree late;
  ASSERT_EQ(AddCertChainTreeCertAndStatus(late.h, ca.h, 1, 1, nullptr), 0);
  CleanUpAllCache();
  EXPECT_EQ(CachedCertNodeCount(), 0u);
  // The object outlives the record that the clean-up took down, so destroying it here must not
  // free the same nodes again. The new tree below shows that the caches start afresh afterwards.
  ASSERT_EQ(DestroyCertChainTreeObject(&late.h), 0);
  Tree after;
  ASSERT_EQ(AddCertChainTreeCertAndStatus(after.h, ca.h, 1, 1, nullptr), 0);
  EXPECT_EQ(CachedCertNodeCount(), 1u);
}

}  // namespace
}  // namespace thkq::test
