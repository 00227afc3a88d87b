// Status codes the HSM layer raises itself (besides the toolkit's 256 no
// memory, 283 no device, 286 input too long, 298 no such key, 304 null
// argument); token codes pass up unchanged.
#pragma once

enum {
  LUNA_KEY_PAIR_MISMATCH = 418,  // a private and a public key do not belong together
  LUNA_UNKNOWN_CURVE = 463,      // an EC curve outside EC_SUPORTED_CURVES
  LUNA_NO_PUBLIC_KEY = 2310,     // no public key carries the private key's id
  LUNA_KEY_EXISTS = 2313,        // the subject already has a key of that kind
  LUNA_AC_ISSUER_MISMATCH = 2317,  // an AC's issuer is not the issuing certificate's subject
};
