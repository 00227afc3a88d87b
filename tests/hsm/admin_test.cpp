// Token administration on SoftHSM2 tokens: initialising SoftHSM2's free
// slot, PINs and the label; slot enumeration and the CA/user split; the
// key listing against the keys the test put on the token (public keys
// compared with `openssl pkey -pubout`); the CA token key pair signing a
// token certificate (checked by libcrypto). The factory reset, the token
// key generation and the token certificate calls are the vendor's: the
// stand-in answers them from its script, and the tests check the calls
// and arguments sent and how the answers are handled.
#include <openssl/x509.h>

#include <algorithm>
#include <set>

#include "common/tmem.h"
#include "hsm/admin/lunaadmin.h"
#include "hsm/cloning/lunaclone.h"
#include "hsm/des/lunades.h"
#include "hsm/hwsign/lunaerrors.h"
#include "twotoken.h"

namespace thkq::test {
namespace {

using reqtest::Item;

std::string N(CK_ULONG v) { return std::to_string(v); }
std::string Padded(std::string s) {
  s.resize(32, ' ');
  return s;
}

struct Slots {
  CK_SLOT_ID *list = nullptr;
  CK_ULONG count = 0;
  ~Slots() { T_free(reinterpret_cast<POINTER>(list)); }
  std::vector<CK_SLOT_ID> vec() const { return std::vector<CK_SLOT_ID>(list, list + count); }
};

// SoftHSM2's slot without an initialised token.
CK_SLOT_ID FreeSlot() {
  CK_SLOT_ID slots[16];
  CK_ULONG n = 16;
  if (C_GetSlotList(CK_TRUE, slots, &n, 0) != CKR_OK) return ~0UL;
  for (CK_ULONG i = 0; i < n; ++i) {
    CK_TOKEN_INFO info;
    if (C_GetTokenInfo(slots[i], &info, 0) == CKR_OK && !(info.flags & CKF_TOKEN_INITIALIZED))
      return slots[i];
  }
  return ~0UL;
}

class Admin : public LoggedInTest {
 protected:
  std::string VendorCalls() { return token_.VendorCalls(); }
  void Fresh(const std::string &script) { token_.Restart(script); }
};

TEST_F(Admin, InitialiseATokenItsPinsAndItsLabel) {
  CK_SLOT_ID slot = FreeSlot();
  ASSERT_NE(slot, ~0UL);
  // No session opens on a token not yet initialised; the handle keeps the slot.
  unsigned char *h = nullptr;
  EXPECT_NE(LunaDefaultCSUInitAlloc(&h, slot, nullptr, nullptr, 0, 1), CKR_OK);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(IsAvailableToken(slot), 0);
  ITEM so = PinItem("new-so-pin"), user = PinItem("new-user-pin"), changed = PinItem("changed-pin");
  // Too long a label is refused before the token sees it.
  std::filesystem::remove(token_.trace());
  EXPECT_EQ(LunaInitToken(&so, "A label of thirty-three characters", h), CK_RV(TK_KIT_INPUT_SHORT));
  EXPECT_EQ(token_.TraceText().find("C_InitToken"), std::string::npos);
  const std::string label32 = "Thirty-two characters, no blank";
  ASSERT_EQ(std::string(label32 + ".").size(), 32u);
  ASSERT_EQ(LunaInitToken(&so, (label32 + ".").c_str(), h), CKR_OK);
  char *text = nullptr;
  ASSERT_EQ(GetTokenLabelAlloc(&text, h), CKR_OK);
  EXPECT_EQ(std::string(text), label32 + ".");
  T_free(reinterpret_cast<POINTER>(text));
  LunaCloseASessionFree(&h);

  // Initialised again under a short label (no session may be open).
  ASSERT_EQ(LunaDefaultCSUInitAlloc(&h, slot, nullptr, nullptr, 0, 1), CKR_OK);
  LUNA_HANDLE *rec = LunaRecord(h);
  ASSERT_EQ(C_CloseSession(rec->session, 0), CKR_OK);
  rec->session = 0;
  ASSERT_EQ(LunaInitToken(&so, "Admin", h), CKR_OK);
  ASSERT_EQ(GetTokenLabelAlloc(&text, h), CKR_OK);
  EXPECT_EQ(std::string(text), Padded("Admin"));
  T_free(reinterpret_cast<POINTER>(text));
  LunaCloseASessionFree(&h);
  EXPECT_EQ(IsAvailableToken(slot), 1);

  // The SO sets the user PIN; the user changes it.
  ASSERT_EQ(LunaDefaultCSUInitAlloc(&h, slot, nullptr, nullptr, 0, 1), CKR_OK);
  ITEM wrong = PinItem("wrong-pin");
  EXPECT_EQ(LunaLogin(CKU_SO, &wrong, h), CKR_PIN_INCORRECT);
  ASSERT_EQ(LunaLogin(CKU_SO, &so, h), CKR_OK);
  ASSERT_EQ(LunaInitPIN(&user, h), CKR_OK);
  ASSERT_EQ(LunaLogout(h), CKR_OK);
  ASSERT_EQ(LunaLogin(CKU_USER, &user, h), CKR_OK);
  EXPECT_EQ(LunaChangePIN(&wrong, &changed, h), CKR_PIN_INCORRECT);
  ASSERT_EQ(LunaChangePIN(&user, &changed, h), CKR_OK);
  ASSERT_EQ(LunaLogout(h), CKR_OK);
  EXPECT_EQ(LunaLogin(CKU_USER, &user, h), CKR_PIN_INCORRECT);
  EXPECT_EQ(LunaLogin(CKU_USER, &changed, h), CKR_OK);
  // Another device needs a PIN; nothing reaches the token without one.
  ITEM empty = {nullptr, 0};
  rec = LunaRecord(h);
  rec->device = 1;
  std::filesystem::remove(token_.trace());
  EXPECT_EQ(LunaInitPIN(&empty, h), CKR_PIN_LEN_RANGE);
  EXPECT_EQ(LunaInitPIN(nullptr, h), CKR_PIN_LEN_RANGE);
  EXPECT_EQ(token_.TraceText().find("C_InitPIN"), std::string::npos);
  rec->device = 0;
  LunaCloseASessionFree(&h);
}

TEST_F(Admin, MissingTokenAndBadSlot) {
  const CK_SLOT_ID bad = 0x7FFF1234;
  unsigned char *h = nullptr;
  EXPECT_EQ(LunaDefaultCSUInitAlloc(&h, bad, nullptr, nullptr, 0, 1), CKR_SLOT_ID_INVALID);
  char *text = nullptr;
  EXPECT_EQ(GetTokenLabelAlloc(&text, h), CKR_SLOT_ID_INVALID);
  EXPECT_EQ(text, nullptr);
  ITEM so = PinItem(kSoPin);
  EXPECT_EQ(LunaInitToken(&so, "x", h), CKR_SLOT_ID_INVALID);
  LunaCloseASessionFree(&h);
  EXPECT_EQ(IsAvailableToken(bad), 0);
  EXPECT_EQ(IsCAToken(bad), 0);
  EXPECT_EQ(GetTokenLabelAlloc(&text, nullptr), CK_RV(TK_KIT_INIT));
  EXPECT_EQ(LunaResetToken(nullptr), CK_RV(TK_KIT_INIT));
}

TEST_F(Admin, FactoryResetAndTokenKeys) {
  const std::string slot = N(token_.Slot()), s = N(session());
  Fresh("");
  EXPECT_EQ(LunaResetToken(h_), CKR_OK);
  EXPECT_EQ(VendorCalls(), "CA_FactoryReset " + slot + " 0\n");
  Fresh("CA_FactoryReset 0x30\n");
  EXPECT_EQ(LunaResetToken(h_), CK_RV(0x30));

  // RSA, exponent 3, 1024 bits: the template's values as the token reads them.
  auto word = [](CK_ULONG v) {
    return ToHex(Bytes(reinterpret_cast<unsigned char *>(&v), reinterpret_cast<unsigned char *>(&v) + sizeof v));
  };
  Fresh("");
  EXPECT_EQ(GenerateTokenKeys(h_), CKR_OK);
  EXPECT_EQ(VendorCalls(), "CA_GenerateTokenKeys " + s + " * 3 template={" + N(CKA_KEY_TYPE) + "=" +
                               word(CKK_RSA) + " " + N(CKA_PUBLIC_EXPONENT) + "=03 " +
                               N(CKA_MODULUS_BITS) + "=" + word(1024) + "}\n");
  Fresh("CA_GenerateTokenKeys 0x31\n");
  EXPECT_EQ(GenerateTokenKeys(h_), CK_RV(0x31));

  // The certificate: its length first, then its bytes.
  Fresh("CA_GetTokenCertificateInfo 0 hex:3003020107\n");
  OutItem cert;
  ASSERT_EQ(GetTokenCertificateAlloc(h_, 4, &cert.item), CKR_OK);
  EXPECT_EQ(ToHex(cert.bytes()), "3003020107");
  EXPECT_EQ(VendorCalls(), "CA_GetTokenCertificateInfo " + slot + " 4 null *\nCA_GetTokenCertificateInfo " +
                               slot + " 4 * *\n");
  Fresh("CA_GetTokenCertificateInfo 0x32\n");
  OutItem none;
  EXPECT_EQ(GetTokenCertificateAlloc(h_, 4, &none.item), CK_RV(0x32));
  EXPECT_EQ(none.item.data, nullptr);
}

struct Listing {
  NameListObject names = nullptr;
  ItemListObject items = nullptr;
  UINT4 *types = nullptr;
  unsigned int count = 0;
  Listing() {
    EXPECT_EQ(CreateNameListObject(&names), 0);
    EXPECT_EQ(CreateItemListObject(&items), 0);
  }
  ~Listing() {
    DestroyNameListObject(&names);
    DestroyItemListObject(&items);
    T_free(reinterpret_cast<POINTER>(types));
  }
  std::vector<std::string> Names() const {
    unsigned int n = 0;
    EXPECT_EQ(GetNameListCount(&n, names), 0);
    std::vector<std::string> out;
    for (unsigned int i = 0; i < n; ++i) {
      NameObject name = nullptr;
      unsigned char *der = nullptr;
      unsigned int len = 0;
      EXPECT_EQ(GetNameListEntry(&name, names, i), 0);
      EXPECT_EQ(GetNameDER(&der, &len, name, nullptr), 0);
      out.push_back(ToHex(Bytes(der, der + len)));
    }
    return out;
  }
  std::vector<std::string> Items() const {
    unsigned int n = 0;
    EXPECT_EQ(GetItemListCount(&n, items), 0);
    std::vector<std::string> out;
    for (unsigned int i = 0; i < n; ++i) {
      ITEM item;
      EXPECT_EQ(GetItemFromListByIndex(&item, items, i), 0);
      out.push_back(ToHex(reqtest::ItemBytes(item)));
    }
    return out;
  }
  std::vector<UINT4> Types() const { return std::vector<UINT4>(types, types + count); }
};

// The public key of a fixture key file, by `openssl pkey -pubout`.
std::string FixturePublicKey(const std::string &file) {
  return ToHex(ToBytes(Openssl({"pkey", "-pubout", "-outform", "DER", "-in", FixturePath(file)})));
}

// The private key of the token's fixture pair with the label.
CK_OBJECT_HANDLE LabelledPrivateKey(CK_SESSION_HANDLE s, const char *label) {
  CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
  CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_LABEL, (void *)label, strlen(label)}};
  CK_OBJECT_HANDLE h = 0;
  CK_ULONG n = 0;
  C_FindObjectsInit(s, tmpl, 2, 0);
  C_FindObjects(s, &h, 1, &n, 0);
  C_FindObjectsFinal(s, 0);
  return n == 1 ? h : 0;
}

TEST_F(Admin, ListingNamesPublicKeysAndTypes) {
  // The token holds the fixture's two RSA pairs and its DSA pair; add a
  // named triple-DES key.
  Bytes desName = NameDer("/C=US/O=Listing/CN=Secret");
  reqtest::Name des(desName);
  ASSERT_EQ(LunaGenerate3DESKeyAlloc(nullptr, h_, des.obj, 0, CKK_DES3), CKR_OK);
  const std::string ra = FixturePublicKey("ra.key.pem"), dsa = FixturePublicKey("dsa1024.key.pem");
  const std::set<std::string> rsaNames = {ToHex(token_.subject()), ToHex(token_.sanName())};
  {
    Listing l;
    ASSERT_EQ(LunaGetAllIANamesAndKeys(l.names, l.items, h_, &l.types, &l.count, 1), CKR_OK);
    EXPECT_EQ(l.Types(), (std::vector<UINT4>{CKK_RSA, CKK_RSA, CKK_DSA, CKK_DES3}));
    std::vector<std::string> names = l.Names();
    ASSERT_EQ(names.size(), 4u);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.begin() + 2), rsaNames);
    EXPECT_EQ(names[2], ToHex(token_.dsaName()));
    EXPECT_EQ(names[3], ToHex(desName));
    EXPECT_EQ(l.Items(), (std::vector<std::string>{ra, ra, dsa, ""}));
  }
  // Without all keys, only RSA keys that decipher.
  CK_BBOOL no = CK_FALSE;
  CK_ATTRIBUTE off = {CKA_DECRYPT, &no, 1};
  ASSERT_EQ(C_SetAttributeValue(session(), LabelledPrivateKey(session(), kSanKeyLabel), &off, 1, 0), CKR_OK);
  {
    Listing l;
    ASSERT_EQ(LunaGetAllIANamesAndPublicKeys(l.names, l.items, h_, &l.types, &l.count, 0), CKR_OK);
    EXPECT_EQ(l.Types(), (std::vector<UINT4>{CKK_RSA, CKK_DSA}));
    EXPECT_EQ(l.Names(), (std::vector<std::string>{ToHex(token_.subject()), ToHex(token_.dsaName())}));
    // No type array asked for.
    Listing bare;
    ASSERT_EQ(LunaGetAllIANamesAndPublicKeysByKeyType(bare.names, bare.items, nullptr, nullptr, h_,
                                                      CKK_DES3, 1), CKR_OK);
    EXPECT_EQ(bare.Names(), (std::vector<std::string>{ToHex(desName)}));
    EXPECT_EQ(LunaGetAllIANamesAndPublicKeysByKeyType(bare.names, bare.items, nullptr, nullptr, h_, 2, 1),
              CK_RV(TK_NOT_SUPPORTED));
    EXPECT_EQ(LunaGetAllIANamesAndPublicKeys(bare.names, bare.items, nullptr, &l.types, &l.count, 1),
              CK_RV(TK_KIT_INIT));
    EXPECT_EQ(l.count, 0u);
  }
  // A subject that does not read as a name ends the plain walk; V2 skips it.
  Bytes broken = FromHex("3005310330");
  CK_ATTRIBUTE bad = {CKA_SUBJECT, broken.data(), broken.size()};
  ASSERT_EQ(C_SetAttributeValue(session(), LabelledPrivateKey(session(), kSanKeyLabel), &bad, 1, 0), CKR_OK);
  {
    Listing plain, v2;
    EXPECT_NE(LunaGetAllIANames(plain.names, h_), CKR_OK);
    ASSERT_EQ(LunaGetAllIANamesV2(v2.names, h_), CKR_OK);
    EXPECT_EQ(v2.Names(), (std::vector<std::string>{ToHex(token_.subject())}));
    EXPECT_EQ(LunaGetAllIANames(v2.names, nullptr), CK_RV(TK_KIT_INIT));
  }
  // A secret key's id, read as a name.
  CK_OBJECT_HANDLE key = 0;
  ASSERT_EQ(GetSymmetricKeyHandleFromSubjectName(&key, des.obj, h_, CKK_DES3), CKR_OK);
  reqtest::Name read(NameDer("/CN=placeholder"));
  ASSERT_EQ(GetSubjectNameByObjectHandle(read.obj, key, h_, 1), CKR_OK);
  unsigned char *der = nullptr;
  unsigned int len = 0;
  ASSERT_EQ(GetNameDER(&der, &len, read.obj, nullptr), 0);
  EXPECT_EQ(ToHex(Bytes(der, der + len)), ToHex(desName));
}

TEST_F(Admin, LoginKeyIsMarkedWhereTheHsmRecovers) {
  reqtest::Name login(NameDer("/C=US/O=Listing/CN=Login"));
  ASSERT_EQ(GenerateRSALoginKey(login.obj, 1024, 1, h_), CKR_OK);
  CK_OBJECT_HANDLE loginKey = 0;
  ASSERT_EQ(GetRSALoginKeyHandle(&loginKey, h_, CKO_PRIVATE_KEY), CKR_OK);
  for (unsigned int recover : {0u, 1u}) {
    SCOPED_TRACE(recover);
    LunaRecord(h_)->haRecover = recover;
    Listing l;
    ASSERT_EQ(LunaGetAllIANamesAndPublicKeysByKeyType(l.names, l.items, &l.types, &l.count, h_, CKK_RSA, 1),
              CKR_OK);
    std::vector<UINT4> types = l.Types();
    ASSERT_EQ(types.size(), 3u);
    EXPECT_EQ(std::count(types.begin(), types.end(), static_cast<UINT4>(LUNA_LOGIN_KEY_TYPE)),
              recover ? 1 : 0);
    EXPECT_EQ(std::count(types.begin(), types.end(), static_cast<UINT4>(CKK_RSA)), recover ? 2 : 3);
  }
}

// The CA token key pair: the fixture key under caLabel.
class TokenCertificate : public TwoTokenTest {
 protected:
  // Both halves of the pair with the id get the label.
  void LabelById(const std::string &id, CK_ATTRIBUTE label) {
    int n = 0;
    for (CK_OBJECT_HANDLE o : TokenObjects(S(a_))) {
      if (ToHex(Attribute(S(a_), o, CKA_ID)) != id) continue;
      EXPECT_EQ(C_SetAttributeValue(S(a_), o, &label, 1, 0), CKR_OK);
      ++n;
    }
    EXPECT_EQ(n, 2);
  }
};

TEST_F(TokenCertificate, CaKeyPairSignsAndTheSignatureIsInstalled) {
  CK_OBJECT_HANDLE key = 0;
  ITEM e = {nullptr, 0}, m = {nullptr, 0};
  EXPECT_EQ(FindPrivateKey(a_, &key), CK_RV(LUNA_CA_KEY_NOT_UNIQUE));
  EXPECT_EQ(GetPublicKeyAlloc(a_, &e, &m), CK_RV(LUNA_CA_KEY_NOT_UNIQUE));
  EVP_PKEY *rsa = FixtureKey("rsa2048");
  ASSERT_NE(rsa, nullptr);
  CK_OBJECT_HANDLE priv = CreateRsaPair(a_, rsa, NameDer("/CN=CA token"), FromHex("ca"));
  Bytes label(caLabel, caLabel + sizeof caLabel);
  CK_ATTRIBUTE named = {CKA_LABEL, label.data(), label.size()};
  LabelById("CA", named);
  ASSERT_EQ(FindPrivateKey(a_, &key), CKR_OK);
  EXPECT_EQ(key, priv);

  Bytes data = ToBytes("to-be-signed token certificate");
  ITEM d = Item(data);
  OutItem exponent, modulus, signature;
  ASSERT_EQ(SignTokenCertificateAlloc(a_, &d, &exponent.item, &modulus.item, &signature.item), CKR_OK);
  EXPECT_EQ(ToHex(modulus.bytes()), ToHex(BnParam(rsa, OSSL_PKEY_PARAM_RSA_N)));
  EXPECT_EQ(ToHex(exponent.bytes()), ToHex(BnParam(rsa, OSSL_PKEY_PARAM_RSA_E)));
  // sha1WithRSAEncryption of the data, by libcrypto.
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  ASSERT_EQ(EVP_DigestVerifyInit(ctx, nullptr, EVP_sha1(), nullptr, rsa), 1);
  EXPECT_EQ(EVP_DigestVerify(ctx, signature.item.data, signature.item.len, data.data(), data.size()), 1);
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(rsa);

  std::filesystem::remove(token_.trace());
  ASSERT_EQ(InstallCertificate(a_, 1, 2, &exponent.item, &modulus.item, &signature.item), CKR_OK);
  CK_KEY_TYPE rsaType = CKK_RSA;
  Bytes type(reinterpret_cast<unsigned char *>(&rsaType), reinterpret_cast<unsigned char *>(&rsaType) + sizeof rsaType);
  std::string expect = "CA_SetTokenCertificateSignature " + N(S(a_)) + " 1 2 * 3 * " + N(signature.item.len) +
                       " template={" + N(CKA_KEY_TYPE) + "=" + ToHex(type) + " " + N(CKA_PUBLIC_EXPONENT) + "=" +
                       ToHex(exponent.bytes()) + " " + N(CKA_MODULUS) + "=" + ToHex(modulus.bytes()) +
                       "} signature=" + ToHex(signature.bytes()) + "\n";
  EXPECT_EQ(token_.TraceText(), expect);
  token_.Script("CA_SetTokenCertificateSignature 0x30\n");
  EXPECT_EQ(InstallCertificate(a_, 1, 2, &exponent.item, &modulus.item, &signature.item), CK_RV(0x30));

  // A second CA key makes it ambiguous; the other token has none.
  rsa = FixtureKey("rsa2048");
  CreateRsaPair(a_, rsa, NameDer("/CN=CA token 2"), FromHex("cb"));
  EVP_PKEY_free(rsa);
  LabelById("CB", named);
  EXPECT_EQ(FindPrivateKey(a_, &key), CK_RV(LUNA_CA_KEY_NOT_UNIQUE));
  OutItem e2, m2, s2;
  EXPECT_EQ(SignTokenCertificateAlloc(b_, &d, &e2.item, &m2.item, &s2.item), CK_RV(LUNA_CA_KEY_NOT_UNIQUE));
  EXPECT_EQ(s2.item.data, nullptr);
}

class Slotting : public TwoTokenTest {};

TEST_F(Slotting, CaAndUserTokensInSlotOrder) {
  CK_SLOT_ID first = token_.Slot(), second = Token::SlotOf(kSecondLabel), free = FreeSlot();
  ASSERT_NE(free, ~0UL);
  Slots all;
  ASSERT_EQ(GetAllTokensAlloc(&all.list, &all.count), CKR_OK);
  std::vector<CK_SLOT_ID> expectAll = {first, second, free};
  std::sort(expectAll.begin(), expectAll.end());
  std::vector<CK_SLOT_ID> got = all.vec();
  std::vector<CK_SLOT_ID> sorted = got;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, expectAll);

  // The second token becomes a CA token by its public data object.
  CK_OBJECT_CLASS data = CKO_DATA;
  CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
  CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &data, sizeof data}, {CKA_TOKEN, &yes, 1}, {CKA_PRIVATE, &no, 1},
                         {CKA_LABEL, const_cast<char *>(caLabel), sizeof caLabel}};
  CK_OBJECT_HANDLE o = 0;
  ASSERT_EQ(C_CreateObject(S(b_), tmpl, 4, &o, 0), CKR_OK);
  // A label that is the text without its zero byte does not count.
  CK_ATTRIBUTE near[] = {{CKA_CLASS, &data, sizeof data}, {CKA_TOKEN, &yes, 1}, {CKA_PRIVATE, &no, 1},
                         {CKA_LABEL, const_cast<char *>(caLabel), sizeof caLabel - 1}};
  ASSERT_EQ(C_CreateObject(S(a_), near, 4, &o, 0), CKR_OK);
  EXPECT_EQ(IsCAToken(second), 1);
  EXPECT_EQ(IsCAToken(first), 0);
  EXPECT_EQ(IsCAToken(free), 0);
  EXPECT_EQ(IsAvailableToken(first), 1);
  EXPECT_EQ(IsAvailableToken(free), 0);  // refuses sessions: in neither list

  // The slots in the order of the slot list.
  auto inOrder = [&](std::vector<CK_SLOT_ID> want) {
    std::vector<CK_SLOT_ID> out;
    for (CK_SLOT_ID s : got)
      if (std::find(want.begin(), want.end(), s) != want.end()) out.push_back(s);
    return out;
  };
  Slots ca, user;
  ASSERT_EQ(GetCATokensAlloc(&ca.list, &ca.count), CKR_OK);
  ASSERT_EQ(GetUserTokensAlloc(&user.list, &user.count), CKR_OK);
  EXPECT_EQ(ca.vec(), inOrder({second}));
  EXPECT_EQ(user.vec(), inOrder({first}));
  // Probing left the caller's sessions open and logged in.
  reqtest::Name ra(token_.subject());
  EXPECT_EQ(GetPrivateKeyHandleFromSubjectName(nullptr, ra.obj, a_, CKK_RSA), CKR_OK);
}

}  // namespace
}  // namespace thkq::test
