// The aaControls rules between an attribute authority and its CA
// (RFC 3281 7.4): path length, permitted and excluded attributes.
#pragma once

#include "toolkit/chaintrees/chaintree.h"
#include "toolkit/extensions/constraintext.h"

// An aaControls rule broken.
enum { TK_AA_CONTROLS = 447 };

// The aaControls extension as the checks read it.
typedef AA_CONTROLS AAControls;

// The aaControls of the certificate at a chain position (298 without it).
// controls (optional) is filled and then freed with FreeAAControl; cert
// (optional) gets the certificate (owned by the tree).
int GetCAAAControls(AAControls *controls, CertObject *cert, CertChainTreeObject tree,
                    unsigned int position, ERROR_CTX *errorCtx);
// A subject's aaControls against its CA's; 447 when a rule is broken.
int ValidateAAControls(const AAControls *subject, const AAControls *ca, ERROR_CTX *errorCtx);
// mode 2: none of the subject's attributes is excluded by the CA; mode 1:
// each is permitted (or, with permitUnSpecified, not excluded). 0 or 447.
int FindAAAttributes(const ITEM_LIST *subject, const AAControls *ca, int mode);
int MatchUpAttributes(const ITEM_LIST *subject, const ITEM_LIST *list, const ITEM_LIST *second,
                      int mode, int permitUnSpecified, ERROR_CTX *errorCtx);
// Hooks kept for callers; they accept everything.
int ValidAAControlExtension(void);
int ValidateChainAAControls(void);
int ValidateYouChainAAControls(void);
int ValidateMeChainAAControls(void);
