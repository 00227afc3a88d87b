// The names of a certificate against the name constraints above it (RFC
// 5280 4.2.1.10, 6.1.3 (b), (c)).
#include <algorithm>
#include <cctype>

#include "common/tmem.h"
#include "toolkit/algorithms/sharedoids.h"
#include "toolkit/chains/chain.h"
#include "toolkit/chains/extcheckutil.h"
#include "toolkit/chains/pathcheck.h"
#include "toolkit/names/gname.h"
#include "toolkit/objects/templateglue.h"

namespace {

using Text = std::vector<unsigned char>;

// Tests the names a certificate carries against the sets of name constraints that apply to it.
// CheckNameConstraints drives the work: NamesOf gathers the names as pairs of form and bytes, and
// Within picks the matching rule for the form each time a name meets a subtree. Names inside DER
// are read by WalkName, whose callbacks collect their results in a NameWalk. A name that breaks a
// constraint, or names that cannot be read, end in TK_CERT_CHAIN with a sentence in why.
struct CertName {
  UINT4 form;
  Text value;
};

// ---- Reading names ------------------------------------------------------------------------

struct NameWalk {
  std::vector<Text> rdns;
  // A view of the decoder's bytes, not a copy; it has meaning only from TakeType to the TakeValue
  // of the same attribute.
  ITEM type{};
  std::vector<Text> emails;
};

int TakeRDN(ASN_DECODE_RECORD *record, void *slot) {
  const ITEM &e = record->element;
  // The whole element is kept, tag and length included, because DirectoryWithin later wraps it
  // unchanged into a Name of one RDN.
  static_cast<NameWalk *>(slot)->rdns.emplace_back(e.data, e.data + e.len);
  return 0;
}

int TakeType(ASN_DECODE_RECORD *record, void *slot) {
  static_cast<NameWalk *>(slot)->type = record->contents;
  return 0;
}

int TakeValue(ASN_DECODE_RECORD *record, void *slot) {
  auto *w = static_cast<NameWalk *>(slot);
  // The length is compared first so that T_memcmp does not read past a shorter type. Only the
  // value's contents are kept, so the string type an address was encoded in plays no part in
  // matching.
  if (w->type.len == sizeof AT_EMAIL_ADDRESS &&
      T_memcmp(w->type.data, AT_EMAIL_ADDRESS, sizeof AT_EMAIL_ADDRESS) == 0)
    w->emails.emplace_back(record->contents.data, record->contents.data + record->contents.len);
  return 0;
}

// A Name's RDNs, each whole.
const ASN_TEMPLATE kNameRDNs[] = {
    {0x430, nullptr, nullptr, 0, "Name"},
    {0x102, TakeRDN, nullptr, 1, "RDN"},
};

// A Name's emailAddress values.
const ASN_TEMPLATE kNameValues[] = {
    {0x430, nullptr, nullptr, 0, "Name"},
    {0x431, nullptr, nullptr, 0, "RDN"},
    {0x30, nullptr, nullptr, 0, "AttributeTypeAndValue"},
    {0x06, TakeType, nullptr, 1, "type"},
    {0x102, TakeValue, nullptr, 1, "value"},
    {0x103, nullptr, nullptr, 0, nullptr},
};

int WalkName(NameWalk *walk, const ASN_TEMPLATE *t, const unsigned char *der, size_t len) {
  // The rows with a callback give slot number 1, which is where the walk sits; slot 0 is unused.
  void *slots[2] = {nullptr, walk};
  return T_BERDecode(nullptr, t, slots, der, static_cast<unsigned int>(len));
}

// The names a certificate carries: its subject, the subject's emailAddress
// attributes, and its subjectAltName's names of the forms checked.
int NamesOf(std::vector<CertName> *out, const CERT_INFO &info) {
  // Two passes over the same DER fill different fields: the first the whole RDNs, the second the
  // email values.
  NameWalk subject;
  if (WalkName(&subject, kNameRDNs, info.subject.data, info.subject.len) ||
      WalkName(&subject, kNameValues, info.subject.data, info.subject.len))
    return TK_BAD_CERT_ENCODING;
  // An empty subject adds no directory name, so permitted directory subtrees do not refuse a
  // certificate named only by its subjectAltName.
  if (!subject.rdns.empty())
    out->push_back({GN_DIRECTORY_NAME, Text(info.subject.data, info.subject.data + info.subject.len)});
  for (Text &e : subject.emails) out->push_back({GN_RFC822_NAME, std::move(e)});
  // The version field counts from zero, so 2 means X.509 v3, the first version with extensions.
  // The subject's names gathered above still count.
  if (info.version < 2 || !info.extensions.len) return 0;
  ExtensionsOwner list;
  if (int rc = ExtensionsOf(&list, info)) return rc;
  ExtensionObject ext = nullptr;
  int rc = FindInList(&ext, list.list, SUBJECT_ALT_NAME_OID, sizeof SUBJECT_ALT_NAME_OID);
  if (rc == TK_NOT_FOUND) return 0;
  if (rc) return rc;
  GENERAL_NAME *names = nullptr;
  unsigned int count = 0;
  UINT4 critical = 0;
  rc = GetSubjectAltNameAlloc(&names, &count, &critical, ext, nullptr);
  // A failure inside the loop sets rc and stops it, but control still reaches
  // FreeGeneralNameStruct, so the decoded names are released either way.
  for (unsigned int i = 0; !rc && i < count; i++) {
    const GENERAL_NAME &n = names[i];
    const ITEM *bytes = nullptr;
    switch (n.choice) {
      case GN_DIRECTORY_NAME: {
        unsigned char *der = nullptr;
        unsigned int len = 0;
        if (n.directoryName && !(rc = GetNameDER(&der, &len, n.directoryName, nullptr)))
          out->push_back({GN_DIRECTORY_NAME, Text(der, der + len)});
        // Goes to the next name, past the shared push below, which is for forms held as plain
        // bytes.
        continue;
      }
      case GN_RFC822_NAME: bytes = &n.rfc822Name; break;
      case GN_DNS_NAME: bytes = &n.dNSName; break;
      case GN_URI: bytes = &n.uniformResourceIdentifier; break;
      case GN_IP_ADDRESS: bytes = &n.iPAddress; break;
      // Names of other forms are not collected, so no constraint is tested against them.
      default: continue;
    }
    out->push_back({n.choice, Text(bytes->data, bytes->data + bytes->len)});
  }
  FreeGeneralNameStruct(&names, count);
  return rc;
}

// ---- Matching -----------------------------------------------------------------------------

unsigned char Lower(unsigned char c) { return static_cast<unsigned char>(std::tolower(c)); }

// The caller makes sure that both buffers hold len bytes.
bool SameIgnoringCase(const unsigned char *a, const unsigned char *b, size_t len) {
  for (size_t i = 0; i < len; i++)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// The host ends with the base, as a whole label (".base" matches only below
// it; "base" itself and below).
bool HostWithin(const unsigned char *host, size_t hostLen, const Text &base) {
  if (base.empty()) return true;
  // Must come before tail is formed, or the pointer would fall in front of the host.
  if (hostLen < base.size()) return false;
  const unsigned char *tail = host + hostLen - base.size();
  if (!SameIgnoringCase(tail, base.data(), base.size())) return false;
  if (base[0] == '.') return hostLen > base.size();
  return hostLen == base.size() || tail[-1] == '.';
}

bool MailWithin(const Text &name, const Text &base) {
  if (std::find(base.begin(), base.end(), '@') != base.end()) {
    // A mailbox: the local part exactly, the host in any case.
    const auto at = std::find(base.begin(), base.end(), '@') - base.begin();
    // Equal sizes are tested first, which keeps both comparisons in bounds. The second starts at
    // the base's "@", so the name must have its own "@" in the same place.
    return name.size() == base.size() &&
           std::equal(name.begin(), name.begin() + at, base.begin()) &&
           SameIgnoringCase(name.data() + at, base.data() + at, base.size() - at);
  }
  // The last "@" is the separator, since a quoted local part may contain one too.
  const auto at = std::find(name.rbegin(), name.rend(), '@');
  if (at == name.rend()) return false;
  const size_t host = static_cast<size_t>(name.rend() - at);
  const size_t hostLen = name.size() - host;
  if (!base.empty() && base[0] != '.')
    return hostLen == base.size() && SameIgnoringCase(name.data() + host, base.data(), hostLen);
  return HostWithin(name.data() + host, hostLen, base);
}

// The host of a URI with an authority (RFC 3986 3.2.2); false without one.
bool UriHost(const Text &uri, size_t *start, size_t *len) {
  const auto colon = std::find(uri.begin(), uri.end(), ':');
  // At least three bytes must remain from the colon before the two after it are read.
  if (colon == uri.end() || uri.end() - colon < 3 || colon[1] != '/' || colon[2] != '/')
    return false;
  size_t from = static_cast<size_t>(colon - uri.begin()) + 3, to = from;
  while (to < uri.size() && uri[to] != '/' && uri[to] != '?' && uri[to] != '#') to++;
  for (size_t i = from; i < to; i++)
    if (uri[i] == '@') from = i + 1;
  size_t end = from;
  // A bracketed IP literal contains colons, so it is read up to its bracket instead; the brackets
  // stay part of the host.
  if (end < to && uri[end] == '[') {
    while (end < to && uri[end] != ']') end++;
    if (end < to) end++;
  } else {
    while (end < to && uri[end] != ':') end++;
  }
  *start = from;
  *len = end - from;
  return *len > 0;
}

bool DirectoryWithin(const Text &name, const Text &base) {
  NameWalk n, b;
  // A base with more RDNs than the name cannot be a leading part of it.
  if (WalkName(&n, kNameRDNs, name.data(), name.size()) ||
      WalkName(&b, kNameRDNs, base.data(), base.size()) || b.rdns.size() > n.rdns.size())
    return false;
  // The base must match the name's first RDNs in order: C=US, O=A holds C=US, O=A, CN=x. A base
  // without RDNs holds any name that decodes.
  for (size_t i = 0; i < b.rdns.size(); i++) {
    // Identical encodings need no further comparison; only differing ones are built into Names and
    // compared without regard to case.
    if (n.rdns[i] == b.rdns[i]) continue;
    // One RDN as a Name of its own, compared as names are.
    ITEM one[2] = {};
    const Text *rdn[2] = {&n.rdns[i], &b.rdns[i]};
    bool ok = true;
    for (int k = 0; k < 2 && ok; k++)
      ok = cryptoC_ASN_EncodeAnyAlloc(&one[k], rdn[k]->data(),
                                      static_cast<unsigned int>(rdn[k]->size()), 0x30) == 0;
    ok = ok && CheckNamesIgnoreCase(&one[0], &one[1], nullptr) == 0;
    // Both blocks are released before ok is tested, so the early return does not leak them.
    T_free(one[0].data);
    T_free(one[1].data);
    if (!ok) return false;
  }
  return true;
}

bool Within(const CertName &name, const NameSubtree &t) {
  switch (name.form) {
    case GN_DIRECTORY_NAME: return DirectoryWithin(name.value, t.base);
    case GN_DNS_NAME: return HostWithin(name.value.data(), name.value.size(), t.base);
    case GN_RFC822_NAME: return MailWithin(name.value, t.base);
    case GN_URI: {
      size_t start = 0, len = 0;
      // A URI without a host lies in no subtree, so a permitted URI list refuses it.
      if (!UriHost(name.value, &start, &len)) return false;
      if (!t.base.empty() && t.base[0] != '.')
        return len == t.base.size() &&
               SameIgnoringCase(name.value.data() + start, t.base.data(), len);
      return HostWithin(name.value.data() + start, len, t.base);
    }
    case GN_IP_ADDRESS: {
      const size_t n = name.value.size();
      // The base is an address followed by a mask of the same length, so an IPv4 name needs 8
      // bytes and an IPv6 name 32; this also keeps the two families apart.
      if (t.base.size() != 2 * n) return false;
      for (size_t i = 0; i < n; i++)
        if ((name.value[i] & t.base[n + i]) != (t.base[i] & t.base[n + i])) return false;
      return true;
    }
    default: return false;
  }
}

const char *FormText(UINT4 form) {
  switch (form) {
    case GN_DIRECTORY_NAME: return "directory name";
    case GN_DNS_NAME: return "DNS name";
    case GN_RFC822_NAME: return "email address";
    case GN_URI: return "URI";
    case GN_IP_ADDRESS: return "IP address";
    default: return "name";
  }
}

}  // namespace

int CheckNameConstraints(std::string *why, const CERT_INFO &info,
                         const PathNameConstraints &constraints) {
  // Without constraints the names are not even read.
  if (constraints.empty()) return 0;
  std::vector<CertName> names;
  if (int rc = NamesOf(&names, info)) {
    // Lack of memory says nothing about the certificate, so it keeps its own code and leaves why
    // alone.
    if (rc == TK_NO_MEMORY) return rc;
    *why = "certificate names do not decode for the name constraints";
    return TK_CERT_CHAIN;
  }
  for (const CertName &name : names) {
    // Each set is tested separately, so a name must satisfy them all. If one set permits
    // example.com and another a.example.com, b.example.com passes the first and fails the second.
    // The sets are dereferenced untested, so none may be null.
    for (const auto &set : constraints) {
      bool constrained = false, within = false;
      for (const NameSubtree &t : set->permitted) {
        // Only subtrees of the name's own form limit it; a form that the permitted list does not
        // mention stays unrestricted by it.
        if (t.form != name.form) continue;
        constrained = true;
        within = within || Within(name, t);
      }
      if (constrained && !within) {
        *why = std::string("certificate ") + FormText(name.form) +
               " is not within the permitted name constraints";
        return TK_CERT_CHAIN;
      }
      // Exclusions are tested even for a permitted name, and a single match refuses it.
      for (const NameSubtree &t : set->excluded) {
        if (t.form == name.form && Within(name, t)) {
          *why = std::string("certificate ") + FormText(name.form) +
                 " is within an excluded name constraint";
          return TK_CERT_CHAIN;
        }
      }
    }
  }
  return 0;
}
