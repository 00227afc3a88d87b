// The aaControls rules.
#include "toolkit/setchains/aacontrols.h"

#include "toolkit/algorithms/sharedoids.h"
#include "toolkit/chains/extcheckutil.h"
#include "toolkit/objects/itemutil.h"

namespace {

// Compares the AA controls of a subject with those of its CA, and reads such controls from a node
// of a chain tree. ValidateAAControls settles path length first, then chooses a mode and sends the
// subject's permitted list through FindAAAttributes, which picks the CA's lists, to
// MatchUpAttributes, which walks the items. A broken rule comes back as the result of AAFailure.
// The four functions at the end check nothing and return 0.
int AAFailure(const char *context, ERROR_CTX *errorCtx) {
  return PromoteError(context, TK_AA_CONTROLS, TK_AA_CONTROLS, errorCtx);
}

bool Listed(const ITEM &item, const ITEM_LIST *list) {
  if (!list) return false;
  for (unsigned int i = 0; i < list->count; i++)
    if (T_ItemEqual(&item, &list->items[i])) return true;
  return false;
}

}  // namespace

int GetCAAAControls(AAControls *controls, CertObject *cert, CertChainTreeObject tree,
                    unsigned int position, ERROR_CTX *) {
  // The decoded lists point into the extension: read it from the node's
  // fields, which live as long as the tree.
  CERT_NODE_INFO node{};
  if (int rc = GetCertChainTreeCertInfoByIndex(&node, tree, position))
    return rc == TK_NO_CHAIN_NODE ? TK_INDEX_RANGE : rc;
  if (!node.fields) return TK_NOT_FOUND;
  ExtensionObject ext = nullptr;
  if (int rc = FindInList(&ext, node.fields->extensions, AA_CONTROLS_OID, sizeof AA_CONTROLS_OID))
    return rc;
  if (controls) {
    UINT4 critical = 0;
    if (int rc = GetAAControlExtension(controls, &critical, ext, nullptr)) return rc;
  }
  if (cert) *cert = node.cert;
  return 0;
}

int MatchUpAttributes(const ITEM_LIST *subject, const ITEM_LIST *list, const ITEM_LIST *second,
                      int mode, int permitUnSpecified, ERROR_CTX *errorCtx) {
  if (!subject) return 0;
  for (unsigned int i = 0; i < subject->count; i++) {
    const ITEM &attribute = subject->items[i];
    const bool found = Listed(attribute, list);
    // Mode 2 reads list as the forbidden one, so a hit fails; otherwise list is the permitted one
    // and a hit settles the attribute.
    if (mode == 2) {
      if (found) return AAFailure("finding excluded attribte", errorCtx);
      continue;
    }
    if (found) continue;
    if (!permitUnSpecified)
      return AAFailure("finding unpermitted attribute in subject permitted list", errorCtx);
    // With list {A}, second {B} and permitUnSpecified set, A and C pass and B fails; without
    // permitUnSpecified, C already fails above.
    if (Listed(attribute, second))
      return AAFailure("finding subject attribute in CA excluded attributes list", errorCtx);
  }
  return 0;
}

int FindAAAttributes(const ITEM_LIST *subject, const AAControls *ca, int mode) {
  if (!ca) return TK_NULL_ARGUMENT;
  if (mode == 2) return MatchUpAttributes(subject, &ca->excludedAttrs, nullptr, 2, 0, nullptr);
  return MatchUpAttributes(subject, &ca->permittedAttrs, &ca->excludedAttrs, 1,
                           ca->permitUnSpecified, nullptr);
}

int ValidateAAControls(const AAControls *subject, const AAControls *ca, ERROR_CTX *errorCtx) {
  if (!subject || !ca) return TK_NULL_ARGUMENT;
  if (ca->pathLenPresent) {
    if (!subject->pathLenPresent)
      return AAFailure("checking subject aaControls.pathLenContraint", errorCtx);
    // The length must shrink from CA to subject: under a CA value of 2 the subject may state 1 but
    // not 2.
    if (subject->pathLenConstraint >= ca->pathLenConstraint)
      return AAFailure("checking subject caControls.pathLenContraint", errorCtx);
  }
  int mode = 0;
  if (ca->permittedAttrs.count) {
    mode = 1;
  } else if (subject->permittedAttrs.count) {
    // The CA names no permitted attributes here, so those the subject lists are unspecified. They
    // go on only if the CA permits that, and mode 2 then holds them against its excluded list.
    if (!ca->permitUnSpecified)
      return AAFailure("subject AAControls contains unspecified attributes", errorCtx);
    mode = 2;
  } else {
    return 0;
  }
  // FindAAAttributes takes no error context and reports nothing itself, so this text is what the
  // caller gets for mode 1 failures too.
  if (FindAAAttributes(&subject->permittedAttrs, ca, mode))
    return AAFailure("subject AAControls contains CA's excluded attributes", errorCtx);
  return 0;
}

int ValidAAControlExtension(void) { return 0; }
int ValidateChainAAControls(void) { return 0; }
int ValidateYouChainAAControls(void) { return 0; }
int ValidateMeChainAAControls(void) { return 0; }
