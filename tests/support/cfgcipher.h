// The configuration-value cipher as the OpenSSL command line does it, an
// oracle apart from config/: triple DES (CBC) under K = SHA-1(A) || SHA-1(S)
// (the older form: SHA-1(A) || MD5(S) || zeros), the key K's first 24 bytes
// and the IV the next 8, A the build-time key block and S the seed (the
// build-time seed B when no seed file is read). The test program needs
// THKQ_CFG_DEFINES.
#pragma once

#include <string>
#include <vector>

#include "tests/support/testsupport.h"

namespace thkq::test {

// K, 40 bytes.
inline Bytes CfgCipherKey(const Bytes &seed, bool older = false) {
  const Bytes a = FromHex(THKQ_CFG_KEY_A);
  const std::string ka = Openssl({"dgst", "-sha1", "-binary"}, std::string(a.begin(), a.end()));
  const std::string ks = Openssl({"dgst", older ? "-md5" : "-sha1", "-binary"}, std::string(seed.begin(), seed.end()));
  Bytes k(ka.begin(), ka.end());
  k.insert(k.end(), ks.begin(), ks.end());
  k.resize(40, 0);
  return k;
}

// `openssl enc` arguments for K, one Base64 line.
inline std::vector<std::string> CfgEncArgs(const Bytes &k, bool decrypt) {
  std::vector<std::string> args = {"enc", "-des-ede3-cbc", "-K", ToHex(Bytes(k.begin(), k.begin() + 24)),
                                   "-iv", ToHex(Bytes(k.begin() + 24, k.begin() + 32)), "-a", "-A"};
  if (decrypt) args.push_back("-d");
  return args;
}

// A value enciphered by `openssl enc` under the build-time seed B.
inline std::string CfgOpensslEncipher(const std::string &plain, bool older = false) {
  std::string text = Openssl(CfgEncArgs(CfgCipherKey(FromHex(THKQ_CFG_SEED_B), older), false), plain);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace thkq::test
