// The answer side of the road through one build of the library: requests
// exchanged with THKQ_ExchangeMsg and decoded with THKQ_DecodeCertRep, the
// issued certificate taken apart with THKQ_ExtractCert and THKQ_DecodeCert,
// and the signer folder watched for renewals.
#pragma once

#include <openssl/evp.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <string>

#include "tests/e2e/road.h"

namespace thkq::test {

// Base64 in lines, read by libcrypto.
inline Bytes FromBase64(const std::string &text) {
  std::string flat;
  for (char c : text)
    if (!std::isspace(static_cast<unsigned char>(c))) flat += c;
  Bytes out(flat.size());
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char *>(flat.data()),
                          static_cast<int>(flat.size()));
  if (n < 0 || flat.size() % 4) return {};
  size_t pad = flat.size() - flat.find_last_not_of('=') - 1;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

struct Decoded {
  int status = -1;
  Answer list;
  size_t entries = 0;  // list entries, duplicates counted
};

class DecodeTest : public RoadTest {
 protected:
  // Any list-returning call, its list as a map.
  template <typename Call>
  Decoded Take(Call call) {
    THKQ_NAME *out = nullptr;
    Decoded d;
    d.status = call(&out);
    for (THKQ_NAME *e = out; e && e->name; ++e, ++d.entries)
      d.list.emplace(e->name, e->value ? e->value : "");
    lib_->FreeName(&out);
    return d;
  }
  // The Base64 answer to the request's "csr" from the CA.
  std::string Post(TestCa &ca, const Answer &request) {
    Fields fields = {{"csr", request.at("csr")}};
    NameList list(fields);
    Decoded d = Take([&](THKQ_NAME **out) {
      return lib_->ExchangeMsg(ca.url().c_str(), nullptr, 0, list.get(), out);
    });
    EXPECT_EQ(d.status, 0);
    return d.list["encryptedText"];
  }
  Decoded Decode(const std::string &encryptedText) {
    Fields fields = {{"encryptedText", encryptedText}};
    NameList list(fields);
    return Take([&](THKQ_NAME **out) {
      return lib_->DecodeCertRep(list.get(), out, nullptr, conf_.c_str(), nullptr);
    });
  }
  // Encode, exchange, decode; *sent gets the encoded request.
  Decoded Road(ApiLibrary::Cycle encoder, const Fields &fields, TestCa &ca, Answer *sent) {
    EXPECT_EQ(Encode(encoder, fields, *sent), 0);
    if (!sent->count("csr")) return {};
    return Decode(Post(ca, *sent));
  }
  Decoded ExtractCert(const std::string &certOrCRL) {
    Fields fields = {{"certOrCRL", certOrCRL}};
    NameList list(fields);
    return Take([&](THKQ_NAME **out) { return lib_->ExtractCert(list.get(), out); });
  }
  Decoded DecodeCert(const std::string &base64) {
    Fields fields = {{"cert_base64", base64}};
    NameList list(fields);
    return Take([&](THKQ_NAME **out) { return lib_->DecodeCert(list.get(), out); });
  }
  // Every file of the signer folder, by name.
  std::map<std::string, Bytes> Snapshot() const {
    std::map<std::string, Bytes> files;
    std::filesystem::path dir = std::filesystem::path(files_.admin()).parent_path();
    for (const auto &e : std::filesystem::directory_iterator(dir))
      files[e.path().filename().string()] = ReadBytes(e.path().string());
    return files;
  }
};

}  // namespace thkq::test
