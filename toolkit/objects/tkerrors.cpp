/*
 * Moves error codes up through the toolkit's layers: a kit code is converted, the lower code is
 * reported through the caller's ERROR_CTX, and the caller's own code is returned. A few codes skip
 * both report and replacement, and the promoting functions test for them first.
 */
#include "toolkit/objects/tkerrors.h"

namespace {
void Report(ERROR_CTX *errorCtx, const char *context, int warning, int code) {
  // Both the context and its callback may be null; the report is then dropped and the returned
  // code is the same.
  if (errorCtx && errorCtx->ReportError)
    errorCtx->ReportError(context ? context : "", warning, code, errorCtx->userData);
}
}  // namespace

int IsUnpromotableError(int code) {
  switch (code) {
    case TK_NO_MEMORY:
    case TK_CANCELLED:
    case TK_STORE_CALLBACK:
    case TK_KIT_INIT:
    case 348:  // raised by the trust layer; must reach the caller as it is
      return 1;
    default:
      return 0;
  }
}

int PromoteError(const char *context, int lowerCode, int callerCode, ERROR_CTX *errorCtx) {
  if (IsUnpromotableError(lowerCode)) return lowerCode;
  // With lowerCode 266 and callerCode 269, 266 is reported and 269 returned.
  if (lowerCode != callerCode) Report(errorCtx, context, 0, lowerCode);
  return callerCode;
}

int PromoteBSAFE2Error(const char *context, int kitCode, int callerCode, ERROR_CTX *errorCtx) {
  // Conversion must come first, since the pass-through test knows toolkit codes only: 518 becomes
  // 256 and is returned unreported.
  return PromoteError(context, ConvertBSAFE2Error(kitCode), callerCode, errorCtx);
}

int WarningIgnoreError(const char *context, int code, ERROR_CTX *errorCtx) {
  if (IsUnpromotableError(code)) return code;
  Report(errorCtx, context, 1, code);
  return 0;
}

int ConvertBSAFE2Error(int kitCode) {
  // Lets a code be converted twice without change: 518 gives 256, and 256 stays 256.
  if (kitCode >= 256 && kitCode <= 511) return kitCode;
  switch (kitCode) {
    case 514: case 515: case 516: case 517: case 530: case 532: return TK_BAD_OBJECT;
    case 518: return TK_NO_MEMORY;
    case 519: return TK_CANCELLED;
    case 520: return TK_BAD_ARGUMENT;
    case 521: return TK_KIT_BAD_KEY;
    case 522: return TK_KIT_BAD_PARAMETERS;
    case 523: return TK_KIT_INIT;
    case 524: return TK_BAD_ENCODING;
    case 525: return TK_KIT_INPUT_SHORT;
    case 529: return TK_KIT_NO_KEY;
    case 533: return TK_KIT_METHOD_UNAVAILABLE;
    case 535: return TK_NOT_SUPPORTED;
    case 536: return TK_BUFFER_TOO_SMALL;
    case 537: return TK_KIT_INPUT_LONG;
    case 538: case 539: return TK_RANDOM_FAILURE;
    case 540: return TK_DIGEST_MISMATCH;
    case 546: return TK_KIT_419;
    case 766: return TK_EC_COMPRESSED;
    default: return TK_BAD_ARGUMENT;
  }
}
