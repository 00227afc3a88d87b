// Status codes the HSM layer raises itself (besides the toolkit's 256 no
// memory, 283 no device, 286 input too long, 298 no such key, 304 null
// argument); token codes pass up unchanged.
#pragma once

enum {
  LUNA_KEY_PAIR_MISMATCH = 418,  // a private and a public key do not belong together
  LUNA_UNKNOWN_CURVE = 463,      // an EC curve outside EC_SUPORTED_CURVES
  LUNA_LOGIN_KEY_NOT_UNIQUE = 2304,  // more than one login key of the class
  LUNA_CA_KEY_NOT_UNIQUE = 2305,     // the CA token key is missing or not alone
  LUNA_MOFN_NOT_CLONEABLE = 2306,    // the M-of-N secret is not cloneable
  LUNA_MOFN_ACTIVATED = 2307,        // M-of-N on and activated, no secure clone
  LUNA_MOFN_NOT_ACTIVATED = 2308,    // M-of-N on, not activated
  LUNA_MOFN_OFF = 2309,              // M-of-N not in use
  LUNA_NO_PUBLIC_KEY = 2310,     // no public key carries the private key's id
  LUNA_KEYS_DIFFER = 2312,       // two tokens' keys of one name are not the same key
  LUNA_KEY_EXISTS = 2313,        // the subject already has a key of that kind
  LUNA_NO_WRAPPING_KEY = 2314,   // the wrapping key pair is missing or not named
  LUNA_NOT_DES_KEY_TYPE = 2315,  // a secret key type other than DES2 and DES3
  LUNA_AC_ISSUER_MISMATCH = 2317,  // an AC's issuer is not the issuing certificate's subject
};
