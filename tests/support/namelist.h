// Request lists for the API built from C++ strings, answer lists read into
// a map, and the texts requests carry (Base64 by OpenSSL, lower-case hex).
#pragma once

#include <cctype>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "include/thkq.h"
#include "tests/api/oracle.h"
#include "tests/support/testsupport.h"

namespace thkq::test {

using Fields = std::vector<std::pair<std::string, std::string>>;
using Answer = std::map<std::string, std::string>;

// A request list over the fields' texts (valid while the fields live).
class NameList {
 public:
  explicit NameList(const Fields &fields) {
    for (const auto &[name, value] : fields)
      entries_.push_back({const_cast<char *>(name.c_str()), const_cast<char *>(value.c_str())});
    entries_.push_back({nullptr, nullptr});
  }
  const THKQ_NAME *get() const { return entries_.data(); }

 private:
  std::vector<THKQ_NAME> entries_;
};

// The entries of an answer list (the last of a name wins).
inline Answer AnswerOf(const THKQ_NAME *list) {
  Answer answer;
  for (const THKQ_NAME *e = list; e && e->name; ++e) answer[e->name] = e->value ? e->value : "";
  return answer;
}

inline std::string Base64Of(const Bytes &der) {
  return OpensslBase64(std::string(der.begin(), der.end()));
}

inline std::string LowerHex(const Bytes &bytes) {
  std::string hex = ToHex(bytes);
  for (char &c : hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return hex;
}

}  // namespace thkq::test
