// Envelopes opened on the SoftHSM2 token through the reception engine:
// the recipient infos are matched against the store's certificates, and a
// recipient whose key the token does not hold is passed over.
#include "hsm/hwsign/lunahw.h"
#include "hsmtest.h"
#include "tests/messages/recvworld.h"

namespace thkq::test {
namespace {

class HwReceive : public LoggedInTest {};

TEST_F(HwReceive, RecipientsWithoutATokenKeyArePassedOver) {
  const Bytes content = Pseudo(4000, 40);
  // The recipient infos come in DER order (a SET OF): the administrator's
  // before the RA's.
  struct Case {
    const char *name;
    std::vector<std::string> recipients;
    int status;
    int recipient;  // the you member whose key opened it
  } cases[] = {
      {"the RA alone", {"ra"}, 0, 0},
      {"the administrator and the RA", {"ra", "admin"}, 0, 1},
      {"the administrator alone", {"admin"}, TK_NO_OWN_RECIPIENT, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"cms", "-encrypt", "-binary", "-aes128", "-outform", "DER"};
    for (const auto &r : c.recipients) args.insert(args.end(), {"-recip", Cert(r)});
    const Bytes message = OpensslMessage(args, content);
    Store store;
    for (const char *n : {"admin", "ra"}) store.AddCert(CertDer(Cert(n)));
    YouSet keys;
    HW_CTX hw;
    LunaInitHWContext(&hw, HW_KEY_RSA);
    hw.device = h_;
    hw.keyNamingFlag = 1;  // the token's keys carry their certificates' subjects
    ReceiveArgs a;
    a.you = keys.h;
    a.hw = &hw;
    a.store = &store.ctx;
    const Received r = Receive(message, a);
    EXPECT_EQ(r.status, c.status);
    if (c.status) continue;
    EXPECT_EQ(r.content, content);
    EXPECT_EQ(r.flags, RECV_ENVELOPED);
    EXPECT_EQ(r.recipient, c.recipient);
    EXPECT_EQ(MemberSubject(keys.h, static_cast<unsigned int>(c.recipient)),
              SubjectOf(CertDer(Cert("ra"))));
    // The administrator's info was met first; its certificate joined the
    // set, and the token's answer that it has no such key moved on.
    if (c.recipient == 1) {
      EXPECT_EQ(MemberSubject(keys.h, 0), SubjectOf(CertDer(Cert("admin"))));
    }
  }
}

}  // namespace
}  // namespace thkq::test
