// The EC curves the HSM layer generates keys on and signs with.
#pragma once

typedef struct EC_CURVE_ROW {
  int curve;                   // EC_SPECIAL_CURVES value
  const unsigned char *oidDer;  // the curve's OBJECT IDENTIFIER element (tag and length)
  unsigned int oidLen;
  unsigned int signatureLen;  // r || s, each as long as the order
} EC_CURVE_ROW;

extern const EC_CURVE_ROW EC_SUPORTED_CURVES[];
extern const unsigned int EC_SUPORTED_CURVES_COUNT;

// The row of the curve number, or null.
const EC_CURVE_ROW *FindECCurve(int curve);
