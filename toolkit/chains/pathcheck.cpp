// Critical extensions of a chain certificate, and the name constraints it
// sets for the certificates below it.
#include "toolkit/chains/pathcheck.h"

#include "common/tmem.h"
#include "toolkit/algorithms/sharedoids.h"
#include "toolkit/chains/chain.h"
#include "toolkit/chains/extcheckutil.h"
#include "toolkit/extensions/constraintext.h"
#include "toolkit/names/gname.h"
#include "toolkit/names/prtname.h"

namespace {

// Decides whether the chain can honour a certificate's critical extensions, and extracts the name
// constraints it imposes. CheckCriticalExtensions walks the extensions once: nameConstraints,
// policyConstraints and inhibitAnyPolicy have branches of their own, and whatever falls through
// them is looked up in kProcessed if it is critical. ReadNameConstraints turns the decoded
// subtrees into a shared read-only set, handed back through own, in the form that
// CheckNameConstraints matches names against. Refusals return TK_CERT_CHAIN with a sentence in
// why.
struct Oid {
  const unsigned char *data;
  unsigned int len;
};

const unsigned char kCertificatePolicies[] = {0x55, 0x1D, 0x20};  // 2.5.29.32
// Not listed in kProcessed; CheckCriticalExtensions refuses it by a branch of its own when it is
// critical.
const unsigned char kInhibitAnyPolicy[] = {0x55, 0x1D, 0x36};     // 2.5.29.54
const unsigned char kSubjectInfoAccess[] = {0x2B, 0x06, 0x01, 0x05,
                                            0x05, 0x07, 0x01, 0x0B};  // 1.3.6.1.5.5.7.1.11

// What the chain or its checks read, or what changes no answer under the
// default inputs.
const Oid kProcessed[] = {
    {BASIC_CONSTRAINT_OID, sizeof BASIC_CONSTRAINT_OID},
    {KEY_USAGE_OID, sizeof KEY_USAGE_OID},
    {SUBJECT_KEY_ID_OID, sizeof SUBJECT_KEY_ID_OID},
    {AUTHORITY_ID_OID, sizeof AUTHORITY_ID_OID},
    {PRIVATE_KEY_USAGE_PERIOD_OID, sizeof PRIVATE_KEY_USAGE_PERIOD_OID},
    {CRL_DISTRIBUTION_POINTS_OID, sizeof CRL_DISTRIBUTION_POINTS_OID},
    {V10_HASHED_ROOT_KEY_OID, sizeof V10_HASHED_ROOT_KEY_OID},
    {V10_CERTIFICATE_TYPE_OID, sizeof V10_CERTIFICATE_TYPE_OID},
    {V10_TUNNELING_OID, sizeof V10_TUNNELING_OID},
    {SUBJECT_ALT_NAME_OID, sizeof SUBJECT_ALT_NAME_OID},
    {ISSUER_ALT_NAME_OID, sizeof ISSUER_ALT_NAME_OID},
    {EXTENDED_KEY_USAGE_OID, sizeof EXTENDED_KEY_USAGE_OID},
    {AUTHORITY_INFO_ACCESS_OID, sizeof AUTHORITY_INFO_ACCESS_OID},
    {kSubjectInfoAccess, sizeof kSubjectInfoAccess},
    {kCertificatePolicies, sizeof kCertificatePolicies},
    {POLICY_MAPPINGS_OID, sizeof POLICY_MAPPINGS_OID},
};

bool Is(const ITEM &oid, const unsigned char *want, unsigned int len) {
  return oid.len == len && T_memcmp(oid.data, want, len) == 0;
}

// An exact match of the encoded bytes: an OID beneath a listed one does not count as processed.
bool Processed(const ITEM &oid) {
  for (const Oid &p : kProcessed)
    if (Is(oid, p.data, p.len)) return true;
  return false;
}

// The subtree as the chain checks it; false for a form or range it does
// not check.
bool TakeSubtree(NameSubtree *out, const GENERAL_SUBTREE &s) {
  // Only a minimum of 0 with no maximum is accepted, the one range RFC 5280 allows.
  if (s.minimum || s.maximumPresent) return false;
  const GENERAL_NAME &b = s.base;
  // The form is written before the checks below can fail, so out is usable only after a true
  // return.
  out->form = b.choice;
  const ITEM *bytes = nullptr;
  switch (b.choice) {
    case GN_DIRECTORY_NAME: {
      unsigned char *der = nullptr;
      unsigned int len = 0;
      if (!b.directoryName || GetNameDER(&der, &len, b.directoryName, nullptr)) return false;
      out->base.assign(der, der + len);
      return true;
    }
    case GN_RFC822_NAME: bytes = &b.rfc822Name; break;
    case GN_DNS_NAME: bytes = &b.dNSName; break;
    case GN_URI: bytes = &b.uniformResourceIdentifier; break;
    case GN_IP_ADDRESS:
      // Four address bytes and four of mask, or sixteen and sixteen. Within relies on this when it
      // takes the second half of the base as the mask.
      if (b.iPAddress.len != 8 && b.iPAddress.len != 32) return false;
      bytes = &b.iPAddress;
      break;
    default: return false;
  }
  out->base.assign(bytes->data, bytes->data + bytes->len);
  return true;
}

// Reads the subtrees of one list; an unchecked subtree of a critical
// extension fails.
bool TakeSubtrees(std::vector<NameSubtree> *out, const GENERAL_SUBTREES &list, bool critical) {
  for (unsigned int i = 0; i < list.count; i++) {
    // A fresh subtree for each entry, so nothing from a rejected one carries over. In an extension
    // that is not critical a rejected entry is dropped, while the others still constrain.
    NameSubtree t;
    if (TakeSubtree(&t, list.subtrees[i])) {
      out->push_back(std::move(t));
    } else if (critical) {
      return false;
    }
  }
  return true;
}

int ReadNameConstraints(std::string *why, std::shared_ptr<const NameConstraintSet> *own,
                        ExtensionObject ext) {
  NAME_CONSTRAINTS nc{};
  UINT4 critical = 0;
  int rc = GetNameConstraintsExtensionAlloc(&nc, &critical, ext, nullptr);
  if (rc == TK_NO_MEMORY) return rc;
  auto set = std::make_shared<NameConstraintSet>();
  // A constraint that does not decode constrains what it cannot say: the
  // path fails.
  bool ok = rc == 0;
  if (ok && nc.permittedPresent) ok = TakeSubtrees(&set->permitted, nc.permitted, critical != 0);
  if (ok && nc.excludedPresent) ok = TakeSubtrees(&set->excluded, nc.excluded, critical != 0);
  // The set holds copies of the bytes, so the decoded structure can go before the outcome is
  // tested, on success and refusal alike.
  FreeNameConstraints(&nc);
  if (!ok) {
    *why = "nameConstraints (2.5.29.30) that do not decode, or of a form or range the chain "
           "does not check";
    return TK_CERT_CHAIN;
  }
  *own = std::move(set);
  return 0;
}

}  // namespace

std::string DottedOID(const ITEM &oid) {
  std::string text;
  // The text goes into messages only, so an unreadable OID gives a fixed phrase instead of an
  // error.
  if (AppendOID(&text, oid.data, oid.len)) return "(an OID that does not read)";
  return text;
}

int CheckCriticalExtensions(std::string *why, std::shared_ptr<const NameConstraintSet> *own,
                            const CERT_INFO &info, bool withNames) {
  // Clears a set left from an earlier certificate. It stays null unless name constraints are read
  // below, so the caller must test it before use.
  own->reset();
  if (info.version < 2 || !info.extensions.len) return 0;
  ExtensionsOwner list;
  if (ExtensionsOf(&list, info)) {
    *why = "certificate extensions do not decode";
    return TK_CERT_CHAIN;
  }
  unsigned int count = 0;
  int rc = GetExtensionsListCount(&count, list.list);
  for (unsigned int i = 0; !rc && i < count; i++) {
    ExtensionObject ext = nullptr;
    ITEM value{}, oid{};
    UINT4 critical = 0;
    // A failure leaves the loop with rc set, and the tests after the loop turn it into the result.
    if ((rc = GetExtensionObject(&ext, list.list, i)) ||
        (rc = GetExtensionParts(&value, &oid, &critical, ext)))
      break;
    if (Is(oid, NAME_CONSTRAINTS_OID, sizeof NAME_CONSTRAINTS_OID)) {
      // Read whatever its criticality: the forms it constrains are checked.
      if (withNames) {
        // Success skips the test at the end of the loop, which would refuse a critical
        // nameConstraints because kProcessed does not list it. With withNames false control does
        // reach that test: a critical one is refused, any other ignored.
        if (int failed = ReadNameConstraints(why, own, ext)) return failed;
        continue;
      }
    } else if (Is(oid, POLICY_CONSTRAINTS_OID, sizeof POLICY_CONSTRAINTS_OID) && critical) {
      POLICY_CONSTRAINTS pc{};
      UINT4 flag = 0;
      const int read = GetPolicyConstraintsExtension(&pc, &flag, ext, nullptr);
      if (read == TK_NO_MEMORY) return read;
      // Only a readable extension without requireExplicitPolicy passes, such as one that merely
      // inhibits policy mapping. One that does not decode falls through to the refusal.
      if (!read && !pc.requirePresent) continue;
      *why = "policyConstraints (2.5.29.36) requires an explicit policy, which the chain does "
             "not process";
      return TK_CERT_CHAIN;
    } else if (Is(oid, kInhibitAnyPolicy, sizeof kInhibitAnyPolicy) && critical) {
      *why = "inhibitAnyPolicy (2.5.29.54) asks for policy processing, which the chain does "
             "not do";
      return TK_CERT_CHAIN;
    }
    // An unknown extension that is not critical is ignored; a critical one must be listed in
    // kProcessed.
    if (critical && !Processed(oid)) {
      *why = "certificate has an unprocessed critical extension " + DottedOID(oid);
      return TK_CERT_CHAIN;
    }
  }
  // Tested before the general case, so that lack of memory is not reported as a fault in the
  // certificate.
  if (rc == TK_NO_MEMORY) return rc;
  if (rc) {
    *why = "certificate extensions do not decode";
    return TK_CERT_CHAIN;
  }
  return 0;
}
