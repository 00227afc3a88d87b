/*
 * Keeps the table of supported curves and finds a row by curve number with a linear scan. Rows are
 * static, so a returned pointer needs no freeing.
 */
#include "hsm/keys/lunacurves.h"

namespace {

const unsigned char P_256_OID[] = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
const unsigned char P_384_OID[] = {0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x22};

}  // namespace

const EC_CURVE_ROW EC_SUPORTED_CURVES[] = {
    {1, P_256_OID, sizeof P_256_OID, 64},
    {2, P_384_OID, sizeof P_384_OID, 96},
};
// Computed from the array, so a new row is counted without further edits.
const unsigned int EC_SUPORTED_CURVES_COUNT = sizeof EC_SUPORTED_CURVES / sizeof EC_SUPORTED_CURVES[0];

const EC_CURVE_ROW *FindECCurve(int curve) {
  for (unsigned int i = 0; i < EC_SUPORTED_CURVES_COUNT; ++i)
    if (EC_SUPORTED_CURVES[i].curve == curve) return &EC_SUPORTED_CURVES[i];
  return nullptr;
}
