// Status codes of the SET structures and the typed DER objects, beside the
// shared table of toolkit/objects/tkerrors.h (266 bad element, 274 bad record
// for encoding, 286 a value of the wrong size, 256 memory).
#pragma once

#include "toolkit/objects/tkerrors.h"

enum {
  DER_OBJECT_NO_DER = 77,  // below the toolkit's range, answered as it stands
  TK_UNKNOWN_DER_TYPE = 332,
  TK_BAD_MESSAGE_TYPE = 339,
  TK_DER_TYPE_ALREADY_SET = 342,
  TK_NO_SUCH_POLICY = 343,
  TK_NO_SET_QUALIFIER = 344,
  TK_BAD_MESSAGE_VERSION = 350,  // also swIdent over 256 octets
  TK_BAD_LID = 351,              // lid-C, lid-M, xID of the message header
  TK_BAD_ERROR_NONCE = 352,
  TK_BAD_ERROR_CODE = 353,
  TK_BAD_WRAPPER_TOO_LONG = 354,
  TK_BAD_RRPID = 355,
  TK_BAD_LID_EE = 356,  // lid-EE, lid-CA
  TK_BAD_CHALL = 357,   // chall-EE, chall-CA
  TK_BAD_BRAND_ID = 358,
  TK_BAD_REQUEST_TYPE = 359,
  TK_BAD_BIN = 360,
  TK_BAD_BUSINESS_ID = 361,
  TK_NO_MERCHANT_ID = 362,
  TK_BAD_LANGUAGE = 363,
  TK_BAD_URL = 364,
  TK_BAD_FIELD_NAME = 365,
  TK_BAD_FIELD_DESCRIPTION = 366,
  TK_BAD_FIELD_LENGTH = 367,
  TK_BAD_POLICY = 369,
  TK_TOO_MANY_FIELDS = 370,
  TK_BAD_REASON = 371,
  TK_EMPTY_REFERRAL = 372,
  TK_BAD_FIELD_VALUE = 373,
  TK_BAD_BACK_KEY = 374,
  TK_NO_PUBLIC_KEY = 375,
  TK_BAD_STATUS = 376,
  TK_BAD_EE_MESSAGE = 377,
  TK_BAD_CURRENCY = 378,
  TK_BAD_CARDHOLDER_MESSAGE = 379,
  TK_TOO_MANY_FAILED_ITEMS = 380,
  TK_BAD_FAILED_ITEM_NUMBER = 381,
  TK_BAD_ACCOUNT_NUMBER = 382,
  TK_BAD_MERCHANT_ID = 383,
  TK_BAD_COUNTRY = 384,
  TK_BAD_MERCHANT_NAME = 385,
  TK_BAD_MERCHANT_NAME_COUNT = 386,
  TK_BAD_CITY = 387,
  TK_BAD_STATE = 388,
  TK_BAD_POSTAL_CODE = 389,
  TK_BAD_COUNTRY_NAME = 390,
  TK_BAD_DIGEST_VERSION = 391,
  TK_BAD_TERSE_STATEMENT = 392,
  TK_EMPTY_SET_QUALIFIER = 408,
};
