// SET certificate extensions: the values of the minted certificate decoded
// and re-encoded byte for byte, and the rules of each codec.
#include <gtest/gtest.h>

#include "common/tmem.h"
#include "tests/toolkit/extmint.h"
#include "toolkit/algorithms/sharedoids.h"
#include "toolkit/extensions/setext.h"

namespace thkq::test {
namespace {

// Each test parses the minted certificate afresh. ossl has to stay declared before exts: members
// are initialized in declaration order, and exts is built from ossl.extensions.
struct SetMinted : ::testing::Test {
  OracleCert ossl = ReadOracleCert(MintedExtCert());
  ExtList exts{ossl.extensions};
};

TEST_F(SetMinted, HashedRootKey) {
  ExtensionObject ext = exts.Find("2.23.42.7.0");
  HASHED_ROOT_KEY key;
  UINT4 critical = 0;
  ASSERT_EQ(GetHashedRootKeyExtension(&key, &critical, ext, nullptr), 0);
  EXPECT_EQ(critical, 1u);
  EXPECT_EQ(key.present, 1u);
  EXPECT_EQ(key.version, 0u);
  EXPECT_EQ(OidText(key.digestAlgorithm.type.data, key.digestAlgorithm.type.len), "1.3.14.3.2.26");
  // The parameters are kept as a whole element, tag and length included: 05 00 is an encoded NULL,
  // not an empty value.
  EXPECT_EQ(V(key.digestAlgorithm.value), FromHex("05 00"));
  EXPECT_EQ(OidText(key.contentType.data, key.contentType.len), "2.23.42.3.0.0");
  EXPECT_EQ(V(key.digest), FromHex("00112233445566778899AABBCCDDEEFF00112233"));
  NewExt again;
  ASSERT_EQ(SetHashedRootKeyExtension(again.h, &key, 1, nullptr), 0);
  EXPECT_EQ(again.Value(), ValueOf(ext));

  HASHED_ROOT_KEY noParams = key;
  // Clearing only the parameters leaves the OID valid, so this refusal comes from the missing NULL
  // alone.
  noParams.digestAlgorithm.value = ITEM{};
  EXPECT_EQ(SetHashedRootKeyExtension(again.h, &noParams, 1, nullptr),
            TK_HASHED_ROOT_KEY_NOT_SUPPORTED);
  HASHED_ROOT_KEY notPresent = key;
  notPresent.present = 0;
  EXPECT_EQ(ValidateHashedRootKey(&notPresent), TK_VERSION_MISMATCH);
  HASHED_ROOT_KEY v1 = key;
  v1.version = 1;
  EXPECT_EQ(ValidateHashedRootKey(&v1), TK_HASHED_ROOT_KEY_NOT_SUPPORTED);
}

TEST_F(SetMinted, TypeCardTunnelingAndList) {
  ExtensionObject typeExt = exts.Find("2.23.42.7.1");
  CERTIFICATE_TYPE_FLAGS flags;
  ASSERT_EQ(GetCertificateTypeExtension(&flags, nullptr, typeExt, nullptr), 0);
  EXPECT_EQ(flags.cca, 1u);
  EXPECT_EQ(flags.mca, 1u);
  // The flags are unsigned, so one sum checks that none of the other eight came out set.
  EXPECT_EQ(flags.card + flags.mer + flags.pgwy + flags.pca + flags.gca + flags.bca + flags.rca +
                flags.acq,
            0u);
  NewExt again;
  ASSERT_EQ(SetCertificateTypeExtension(again.h, &flags, 1, nullptr), 0);
  EXPECT_EQ(again.Value(), ValueOf(typeExt));
  CERTIFICATE_TYPE_FLAGS bad{};
  // cca and mca were accepted together above; card beside pca is a combination the setter refuses.
  bad.card = bad.pca = 1;
  EXPECT_EQ(SetCertificateTypeExtension(again.h, &bad, 1, nullptr), TK_BAD_CERT_TYPE_FLAGS);
  // A nonzero result from the caller's check ends the get and comes back unchanged, here 99.
  EXTENSION_CHECK refuse = {[](void *, void *) { return 99; }, nullptr};
  EXPECT_EQ(GetCertificateTypeExtension(&flags, nullptr, typeExt, &refuse), 99);

  ExtensionObject cardExt = exts.Find("2.23.42.7.3");
  UINT2 card = 0;
  ASSERT_EQ(GetCardCertRequiredExtension(&card, nullptr, cardExt, nullptr), 0);
  EXPECT_EQ(card, 255);
  NewExt cardAgain;
  ASSERT_EQ(SetCardCertRequiredExtension(cardAgain.h, card, 0, nullptr), 0);
  EXPECT_EQ(cardAgain.Value(), ValueOf(cardExt));
  // A BOOLEAN whose content byte is 01. DER allows only FF for TRUE, so the getter must refuse it
  // and not read it as nonzero.
  Bytes one = FromHex("01 01 01");
  ITEM v = I(one);
  // The OID takes 4 bytes: 2.23 packs into 2 * 40 + 23 = 103 (67), followed by 2A 07 03. The cast
  // is there because ITEM holds a non-const pointer.
  ITEM oid = {const_cast<unsigned char *>(V10_CARD_CERT_REQUIRED_OID), 4};
  // Stores the raw value without going through the card setter, so the getter meets bytes that no
  // codec produced.
  ASSERT_EQ(SetExtensionParts(cardAgain.h, &v, &oid, 0), 0);
  EXPECT_EQ(GetCardCertRequiredExtension(&card, nullptr, cardAgain.h, nullptr), TK_BAD_ENCODING);

  ExtensionObject tunExt = exts.Find("2.23.42.7.4");
  TUNNELING tun;
  ASSERT_EQ(GetTunnelingExtension(&tun, nullptr, tunExt, nullptr), 0);
  EXPECT_EQ(tun.tunneling, 0);
  ASSERT_EQ(tun.algorithms.count, 1u);
  EXPECT_EQ(OidText(tun.algorithms.items[0].data, tun.algorithms.items[0].len), "1.3.14.3.2.7");
  NewExt tunAgain;
  ASSERT_EQ(SetTunnelingExtension(tunAgain.h, &tun, 0, nullptr), 0);
  EXPECT_EQ(tunAgain.Value(), ValueOf(tunExt));
  tun.tunneling = 1;
  ASSERT_EQ(SetTunnelingExtension(tunAgain.h, &tun, 0, nullptr), 0);
  // The outer SEQUENCE has 9 content bytes: the list header 30 07, then the OID element of 2 + 5
  // bytes. No BOOLEAN comes before them.
  EXPECT_EQ(tunAgain.Value(), FromHex("30 09 30 07 06 05 2B 0E 03 02 07")) << "TRUE is left out";
  // tun owns its algorithm list, so the list is freed before the next get fills tun again.
  FreeTunneling(&tun);
  ASSERT_EQ(GetTunnelingExtension(&tun, nullptr, tunAgain.h, nullptr), 0);
  EXPECT_EQ(tun.tunneling, 255) << "the default";
  FreeTunneling(&tun);
  EXPECT_EQ(SetTunnelingExtension(tunAgain.h, nullptr, 0, nullptr), TK_BAD_ARGUMENT);

  ExtensionObject listExt = exts.Find("2.23.42.7.5");
  ITEM_LIST oids{};
  ASSERT_EQ(GetSETExtensionsSyntaxExtension(&oids, nullptr, listExt, nullptr), 0);
  // An ASSERT, because items[1] is read next.
  ASSERT_EQ(oids.count, 2u);
  EXPECT_EQ(OidText(oids.items[1].data, oids.items[1].len), "2.23.42.7.3");
  NewExt listAgain;
  ASSERT_EQ(SetSETExtensionsSyntaxExtension(listAgain.h, &oids, 0, nullptr), 0);
  EXPECT_EQ(listAgain.Value(), ValueOf(listExt));
  FreeSETExtensionsSyntax(&oids);
  EXPECT_EQ(oids.items, nullptr);
}

TEST(SetExtensions, CopyIntoObject) {
  ExtensionObject owner = nullptr;
  ASSERT_EQ(CreateExtensionObject(&owner), 0);
  Bytes data = FromHex("01 02 03");
  ITEM in = I(data), out{};
  ASSERT_EQ(MemoryObjectCopyITEMAlloc(owner, &out, &in), 0);
  EXPECT_EQ(V(out), data);
  EXPECT_NE(out.data, data.data());
  // An empty input is no error: the copy succeeds and the output stays at length 0.
  ITEM empty{}, none{};
  ASSERT_EQ(MemoryObjectCopyITEMAlloc(owner, &none, &empty), 0);
  EXPECT_EQ(none.len, 0u);
  DestroyExtensionObject(&owner);  // frees the adopted copy
}

}  // namespace
}  // namespace thkq::test
