// Distinguished names: decoding, re-encoding, comparison, checks and
// promotion, with libcrypto and the OpenSSL command line as the oracles.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "common/tmem.h"
#include "tests/toolkit/namehelp.h"

namespace thkq::test {
namespace {

// Re-encodes the decoded AVA list (not the cached DER).
Bytes Reencode(const Name &n) {
  MemoryObject list = nullptr;
  if (GetNameAVAList(&list, n.get(), 0, nullptr)) return {};
  ITEM der{};
  if (AVAListToDER(&der, list, n.get(), nullptr)) return {};
  return ToVec(der.data, der.len);
}

// Everything a name must do: decode, re-encode byte for byte, compare equal
// to itself, print and parse back to the same DER.
void CheckName(const Bytes &der, const std::string &what) {
  SCOPED_TRACE(what);
  Name n(der);
  unsigned int count = 0;
  ASSERT_EQ(GetNameAVACount(&count, n.get(), nullptr), 0);
  EXPECT_EQ(ToHex(Reencode(n)), ToHex(der));
  Name twin(der);
  EXPECT_EQ(CompareNameObjects(n.get(), twin.get(), nullptr), 0);
  ITEM a = Item(der);
  EXPECT_EQ(CheckNamesIgnoreCase(&a, &a, nullptr), 0);
  const std::string text = n.Text();
  Name parsed;
  ASSERT_EQ(SetNamePrintableInfo(parsed.get(), text.c_str(), nullptr), 0) << text;
  EXPECT_EQ(ToHex(parsed.Der()), ToHex(der)) << text;
}

std::vector<std::string> SystemCertFiles() {
  std::vector<std::string> files;
  std::set<std::filesystem::path> seen;
  std::error_code ec;
  for (const auto &e : std::filesystem::directory_iterator("/etc/ssl/certs", ec)) {
    if (e.path().extension() != ".pem" && e.path().extension() != ".crt") continue;
    auto real = std::filesystem::canonical(e.path(), ec);
    if (ec || !seen.insert(real).second) continue;
    files.push_back(real.string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(Names, SystemCertificatesDecodeCompareReencodeAndPrint) {
  auto files = SystemCertFiles();
  if (files.empty()) GTEST_SKIP() << "no certificates in /etc/ssl/certs";
  std::map<Bytes, std::string> names;
  for (const auto &f : files) {
    for (bool subject : {true, false}) {
      Bytes der = CertNameDer(f, subject);
      if (der.empty()) continue;
      CheckName(der, f + (subject ? " subject" : " issuer"));
      names.emplace(der, f);
    }
  }
  ASSERT_GT(names.size(), 10u);
  // Every distinct name is unequal to every other.
  std::vector<Bytes> all;
  for (auto &[der, f] : names) all.push_back(der);
  std::vector<std::unique_ptr<Name>> objs;
  for (auto &d : all) objs.push_back(std::make_unique<Name>(d));
  for (size_t i = 0; i < all.size(); i++) {
    for (size_t j = i + 1; j < all.size(); j++) {
      ASSERT_EQ(CompareNameObjects(objs[i]->get(), objs[j]->get(), nullptr), TK_NOT_FOUND)
          << names[all[i]] << " vs " << names[all[j]];
    }
  }
}

TEST(Names, FixtureCertificatesDecodeCompareReencodeAndPrint) {
  const char *certs[] = {"root", "ca", "admin", "ra", "ee-valid", "ee-expired", "ee-notyet",
                         "ee-revoked", "proot", "pca", "pra"};
  std::map<Bytes, std::string> names;
  for (const char *c : certs) {
    for (bool subject : {true, false}) {
      Bytes der = CertNameDer(FixturePath(std::string(c) + ".cert.pem"), subject);
      ASSERT_FALSE(der.empty()) << c;
      CheckName(der, c);
      names.emplace(der, c);
    }
  }
  for (auto &[a, na] : names) {
    for (auto &[b, nb] : names) {
      Name x(a), y(b);
      EXPECT_EQ(CompareNameObjects(x.get(), y.get(), nullptr), a == b ? 0 : TK_NOT_FOUND)
          << na << " vs " << nb;
    }
  }
}

}  // namespace
}  // namespace thkq::test
