// The template parser on outside text: tokens are the pieces between "$$"
// pairs (taken from the left), text and names in turn, empty pieces left
// out; a lone "$" or a name without its closing pair ends the run with a
// syntax error after the tokens before it, and every call after the end
// answers the end. Reset gives the same run again.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/tparser.h"
#include "fuzz/fuzzcheck.h"

namespace {

using fuzzcheck::Check;

struct Token {
  int type;
  std::string text;
  bool operator==(const Token &o) const { return type == o.type && text == o.text; }
};

struct Run {
  std::vector<Token> tokens;
  int end = TEMPLATE_E_END;  // or TEMPLATE_E_SYNTAX
  bool operator==(const Run &o) const { return tokens == o.tokens && end == o.end; }
};

// The tokens as the rule above gives them.
Run Expected(const std::string &text) {
  std::vector<std::string> pieces;
  size_t from = 0;
  for (size_t at; (at = text.find("$$", from)) != std::string::npos; from = at + 2)
    pieces.push_back(text.substr(from, at - from));
  pieces.push_back(text.substr(from));
  Run run;
  for (size_t i = 0; i < pieces.size(); ++i) {
    const bool name = i % 2 == 1;
    const bool last = i + 1 == pieces.size();
    if (pieces[i].find('$') != std::string::npos || (last && name)) {
      run.end = TEMPLATE_E_SYNTAX;
      return run;
    }
    if (!pieces[i].empty())
      run.tokens.push_back({name ? TTemplateParser::eName : TTemplateParser::eText, pieces[i]});
  }
  return run;
}

Run Parse(TTemplateParser &parser) {
  Run run;
  for (;;) {
    char *token = nullptr;
    TTemplateParser::ETokenType type = TTemplateParser::eNone;
    const int status = parser.GetNextToken(token, type);
    if (status != 0) {
      run.end = status;
      Check(token == nullptr && type == TTemplateParser::eNone, "a token with a failure");
      Check(parser.GetNextToken(token, type) == TEMPLATE_E_END, "a call after the end");
      return run;
    }
    Check(token != nullptr && *token != '\0', "an empty token");
    run.tokens.push_back({type, token});
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 1 << 16) return 0;
  const std::string text(reinterpret_cast<const char *>(data),
                         strnlen(reinterpret_cast<const char *>(data), size));
  TTemplateParser parser(text.c_str());
  const Run first = Parse(parser);
  Check(first == Expected(text), "tokens differ from the rule");
  Check(parser.Reset() == 0, "reset failed");
  Check(Parse(parser) == first, "a reset run differs");
  return 0;
}
