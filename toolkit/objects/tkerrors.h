// Toolkit status codes, the error-report record handed down through every
// toolkit call, promotion of a lower layer's code into the caller's, and the
// conversion of the crypto kit's result codes (512 and up) into toolkit codes.
#pragma once

#include "common/ttypes.h"

// Toolkit codes lie in 256..511; 0 is success. 259 is not a status: it is the
// end-of-list answer of the ASN.1 encode handlers.
enum {
  TK_NO_MEMORY = 256,
  TK_SIGNATURE_NOT_VERIFIED = 257,
  TK_BAD_ATTRIBUTES = 258,
  TK_END_OF_LIST = 259,
  TK_UNKNOWN_ATTRIBUTE = 260,
  TK_NO_STRING_TYPE = 261,
  TK_BAD_NAME_SYNTAX = 262,
  TK_BAD_STRING_CHARS = 263,
  TK_STRING_TOO_LONG = 264,
  TK_NUMBER_TOO_LARGE = 265,  // a well-formed number that does not fit its field
  TK_BAD_ENCODING = 266,
  TK_CANCELLED = 267,
  TK_BAD_CERT_ENCODING = 269,
  TK_NOT_CERT_OBJECT = 270,
  TK_BAD_CRL_ENCODING = 272,
  TK_NOT_CRL_OBJECT = 273,
  TK_BAD_ARGUMENT = 274,
  TK_STORE_CALLBACK = 275,
  TK_UNKNOWN_DEK = 277,
  TK_DIGEST_STEP = 278,
  TK_BASE64_INNER_STREAM = 279,
  TK_END_OF_DATA = 280,
  TK_KIT_BAD_KEY = 281,
  TK_KIT_BAD_PARAMETERS = 282,
  TK_KIT_INIT = 283,
  TK_INDEX_RANGE = 285,
  TK_KIT_INPUT_SHORT = 286,
  TK_IO_FAILURE = 288,
  TK_NOT_LIST = 289,
  TK_BAD_OBJECT = 290,
  TK_DIGEST_MISMATCH = 291,
  TK_DIGEST_FAILED = 293,
  TK_UNKNOWN_DIGEST = 294,
  TK_KIT_METHOD_UNAVAILABLE = 295,
  TK_BAD_NAME_OBJECT = 296,
  TK_RANDOM_NOT_SEEDED = 297,
  TK_NOT_FOUND = 298,
  TK_NOT_SUPPORTED = 300,
  TK_BUFFER_TOO_SMALL = 301,
  TK_KIT_INPUT_LONG = 303,
  TK_NULL_ARGUMENT = 304,
  TK_PBE_DECRYPT = 305,
  TK_PBE_FAILED = 306,
  TK_UNKNOWN_PBE = 307,
  TK_KEY_PAIR_MISMATCH = 311,
  TK_BAD_PROTECTED_DATA = 313,
  TK_BAD_PUBLIC_KEY = 314,
  TK_RANDOM_FAILURE = 315,
  TK_SIGNATURE_INIT = 316,
  TK_UNKNOWN_SIGNATURE = 317,
  TK_BAD_BASE64 = 318,
  TK_VERSION_MISMATCH = 321,
  TK_END_BEFORE_START = 323,
  TK_BAD_CERT_TYPE_FLAGS = 393,
  TK_EMPTY_GENERAL_NAME = 397,
  TK_IDP_NOT_CRITICAL = 414,
  TK_NAME_PROMOTION = 416,
  TK_DUPLICATE_EXTENSION = 417,
  TK_KIT_419 = 419,
  TK_EC_COMPRESSED = 435,
  TK_EC_CURVE_NOT_SET = 436,
  TK_EC_CURVE_UNSUPPORTED = 437,
  TK_OAEP_KEY_SIGNING = 454,
  TK_KIT_NO_KEY = 455,
};

// The report callback's result is ignored. userData is passed back as given
// (the request-signing layer passes its log stream).
typedef struct ERROR_CTX {
  int (*ReportError)(const char *context, int warning, int code, void *userData);
  void *userData;
  UINT4 reserved;
} ERROR_CTX;

// Codes that pass through promotion unchanged and unreported: conditions the
// caller must see as they are (memory, cancel, store callback, kit init).
int IsUnpromotableError(int code);

// Reports lowerCode with the context text (unless it is one of the codes
// above, or equals callerCode) and answers callerCode. lowerCode 0 raises a
// fresh error with a context text.
int PromoteError(const char *context, int lowerCode, int callerCode, ERROR_CTX *errorCtx);
// PromoteError after ConvertBSAFE2Error of a crypto-kit code.
int PromoteBSAFE2Error(const char *context, int kitCode, int callerCode, ERROR_CTX *errorCtx);
// Reports the code as a warning and answers 0 so processing goes on; the
// codes that must not be promoted come back unchanged.
int WarningIgnoreError(const char *context, int code, ERROR_CTX *errorCtx);
// Toolkit codes (256..511) unchanged; crypto-kit codes by table; anything
// else, 0 included, 274. Convert only non-zero results.
int ConvertBSAFE2Error(int kitCode);
