/*
 * Fills an HW_CTX so that its RSA and DSA operations run on the token.
 */
#include <string.h>

#include "hsm/hwsign/lunahw.h"

void LunaInitHWContext(HW_CTX *hw, unsigned int keyAlgorithm) {
  if (!hw) return;
  // Clears the owner's settings too, so the device must be set afterwards.
  memset(hw, 0, sizeof *hw);
  hw->rsaBlock = LunaEncryptBlockAllocBBNCompatible;
  hw->dsaSign = LunaDSASignBlockAlloc;
  hw->keyAlgorithm = keyAlgorithm;
}
