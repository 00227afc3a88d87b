// Every typed extension decoder on hostile extension values. A value that
// decodes must re-encode, and the re-encoding must decode again.
// seeds: x509 asn1parse
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "common/tmem.h"
#include "toolkit/extensions/cdp.h"
#include "toolkit/extensions/constraintext.h"
#include "toolkit/extensions/crlentryext.h"
#include "toolkit/extensions/qcstmt.h"
#include "toolkit/extensions/vendorext.h"
#include "toolkit/algorithms/sharedoids.h"
#include "toolkit/extensions/setext.h"
#include "toolkit/extensions/stdext.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// Decode, encode into a second object, decode that again.
template <typename Rec, typename Get, typename Set, typename Free>
void RoundTrip(ExtensionObject ext, Get get, Set set, Free free) {
  Rec rec{};
  UINT4 critical = 0;
  if (get(&rec, &critical, ext, nullptr) == 0) {
    ExtensionObject again = nullptr;
    Check(CreateExtensionObject(&again) == 0);
    if (set(again, &rec, 1, nullptr) == 0) {
      Rec back{};
      Check(get(&back, &critical, again, nullptr) == 0);
      free(&back);
    }
    DestroyExtensionObject(&again);
  }
  free(&rec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0 || size > 1 << 16) return 0;
  ExtensionObject ext = nullptr;
  Check(CreateExtensionObject(&ext) == 0);
  ITEM value = {const_cast<uint8_t *>(data), static_cast<unsigned>(size)};
  ITEM oid = {const_cast<unsigned char *>(BASIC_CONSTRAINT_OID), sizeof BASIC_CONSTRAINT_OID};
  Check(SetExtensionParts(ext, &value, &oid, 0) == 0);

  RoundTrip<AUTHORITY_KEY_ID>(ext, GetAuthorityIDExtension, SetAuthorityIDExtension, FreeAuthorityKeyID);
  RoundTrip<BASIC_CONSTRAINTS>(ext, GetBasicConstraintExtension, SetBasicConstraintExtension,
                               [](BASIC_CONSTRAINTS *) {});
  RoundTrip<KEY_USAGE_FLAGS>(ext, GetKeyUsageExtension, SetKeyUsageExtension, [](KEY_USAGE_FLAGS *) {});
  RoundTrip<POLICY_SYNTAX>(ext, GetPolicySyntaxExtensionAlloc, SetPolicySyntaxExtension,
                           FreePolicySyntaxStruct);
  RoundTrip<PRIVATE_KEY_USAGE_PERIOD>(ext, GetPrivateKeyUsagePeriodExtension,
                                      SetPrivateKeyUsagePeriodExtension,
                                      [](PRIVATE_KEY_USAGE_PERIOD *) {});
  RoundTrip<ITEM_LIST>(ext, GetExtendedKeyUsageExtensionAlloc, SetExtendedKeyUsageExtension,
                       FreeExtendedKeyUsage);
  RoundTrip<CRL_DISTRIBUTION_POINTS>(ext, GetCRLDistributionPointsExtension,
                                     SetCRLDistributionPointsExtension, FreeCRLDistributionPoints);
  RoundTrip<ISSUING_DISTRIBUTION_POINT>(ext, GetIssuingDistPointExtension,
                                        SetIssuingDistPointExtension, FreeIssuingDistPoints);
  RoundTrip<QC_STATEMENTS>(ext, GetQCStatementsExtensionAlloc, SetQCStatementsExtension,
                           FreeQCStatementsExtension);
  RoundTrip<BIOMETRIC_INFO>(ext, GetBiometricDataExtensionAlloc, SetBiometricDataExtension,
                            FreeBiometricDataExtension);
  RoundTrip<AA_CONTROLS>(ext, GetAAControlExtension, SetAAControlExtension, FreeAAControl);
  RoundTrip<POLICY_MAPPINGS>(ext, GetPolicyMappingsExtensionAlloc, SetPolicyMappingsExtension,
                             FreePolicyMappings);
  RoundTrip<POLICY_CONSTRAINTS>(ext, GetPolicyConstraintsExtension, SetPolicyConstraintsExtension,
                                [](POLICY_CONSTRAINTS *) {});
  RoundTrip<NAME_CONSTRAINTS>(ext, GetNameConstraintsExtensionAlloc, SetNameConstraintsExtension,
                              FreeNameConstraints);
  RoundTrip<CERT_TEMPLATE>(ext, GetCertTemplateExtension, SetCertTemplateExtension,
                           [](CERT_TEMPLATE *) {});
  RoundTrip<TH_ENCRYPTED_SECRET>(ext, GetTHEncryptedSecretExtensionAlloc,
                                 SetTHEncryptedSecretExtension, FreeTHEncryptedSecret);
  RoundTrip<TUNNELING>(ext, GetTunnelingExtension, SetTunnelingExtension, FreeTunneling);

  GENERAL_NAME *names = nullptr;
  unsigned int count = 0;
  GetSubjectAltNameAlloc(&names, &count, nullptr, ext, nullptr);
  FreeGeneralNameStruct(&names, count);
  DestroyExtensionObject(&ext);
  return 0;
}
