// Registration information: every entry of a request list, in order, as
// "name=" followed by the form-URL encoding of the value's bytes and its
// terminating NUL (so each value ends in %00), and "&"; the text and one NUL
// byte travel in the request body.
#pragma once

#include "common/ttypes.h"
#include "include/thkq.h"

// *regInfo: a new T_malloc block of the text and its NUL (len counts the
// NUL); values may hold secrets, so free it with T_SafeFree. A null list is
// empty ("" and the NUL). 0, or THKQ_E_INTERNAL after the allocation
// message.
int BuildRegInfo(ITEM *regInfo, const THKQ_NAME *list);
