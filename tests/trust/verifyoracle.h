// `openssl verify` as the oracle of the chain tests: a leaf of the minted
// hierarchies checked at the fixed chain time against a trusted root, with
// untrusted certificates and CRLs (as DER, written out as PEM by
// libcrypto), answering the first error it reports (0 for OK).
#pragma once

#include <cctype>
#include <string>
#include <vector>

#include "tests/trust/chainworld.h"

namespace thkq::test {

// A CRL's DER as PEM, by libcrypto (which does not look at the signature).
inline std::string CRLPem(const Bytes &der) {
  const unsigned char *p = der.data();
  X509_CRL *crl = d2i_X509_CRL(nullptr, &p, static_cast<long>(der.size()));
  EXPECT_NE(crl, nullptr);
  BIO *bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509_CRL(bio, crl);
  char *text = nullptr;
  long len = BIO_get_mem_data(bio, &text);
  std::string out(text, static_cast<size_t>(len));
  BIO_free(bio);
  X509_CRL_free(crl);
  return out;
}

// The first error `openssl verify` reports (it goes on after some), 0 for
// OK. options come before the files (flags such as -crl_check_all).
inline int RunOpenSSLVerify(const std::string &root, const std::string &leaf,
                            const std::vector<std::string> &untrusted,
                            const std::vector<Bytes> &crls,
                            const std::vector<std::string> &options) {
  TempDir dir;
  std::vector<std::string> args = {"openssl", "verify", "-attime", std::to_string(kChainTime),
                                   "-CAfile", ChainPath(root + ".pem")};
  args.insert(args.end(), options.begin(), options.end());
  if (!untrusted.empty()) {
    std::string pem;
    for (const std::string &n : untrusted) pem += ReadFile(ChainPath(n + ".pem"));
    WriteFile(dir.file("untrusted.pem"), pem);
    args.insert(args.end(), {"-untrusted", dir.file("untrusted.pem")});
  }
  if (!crls.empty()) {
    std::string pem;
    for (const Bytes &der : crls) pem += CRLPem(der);
    WriteFile(dir.file("crls.pem"), pem);
    args.insert(args.end(), {"-CRLfile", dir.file("crls.pem")});
  }
  args.push_back(ChainPath(leaf + ".pem"));
  const CommandResult r = Run(args);
  const std::string text = r.out + r.err;
  // "error <code> at <depth> depth lookup: ..."
  for (size_t at = text.find("error "); at != std::string::npos; at = text.find("error ", at + 1)) {
    size_t digits = at + 6, end = digits;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) end++;
    if (end > digits && text.compare(end, 4, " at ") == 0)
      return std::stoi(text.substr(digits, end - digits));
  }
  EXPECT_NE(text.find(": OK"), std::string::npos) << text;
  return 0;
}

}  // namespace thkq::test
