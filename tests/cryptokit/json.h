// A tiny JSON reader for test vectors: objects, arrays, strings (with the
// common escapes), numbers, true, false and null. Throws on malformed input.
#pragma once

#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace kittest::json {

// One node of the parsed tree. Only the field that goes with type carries data; the others keep
// their defaults, so a Null has an empty text, number 0 and no children.
struct Value {
  enum class Type { Null, Bool, Number, String, Array, Object } type = Type::Null;
  bool boolean = false;
  double number = 0;
  std::string text;
  std::vector<Value> items;
  std::map<std::string, Value> members;

  // A missing key gives a shared Null instead of throwing, and so does a lookup in a value that
  // isn't an object. Lookups can therefore be chained: v["a"]["b"] is Null when "a" is absent. Use
  // has() to tell an absent key from an explicit null.
  const Value &operator[](const std::string &key) const {
    static const Value null;
    auto it = members.find(key);
    return it == members.end() ? null : it->second;
  }
  bool has(const std::string &key) const { return members.count(key) != 0; }
  const std::string &str() const { return text; }
  // Drops the fraction, so 2.9 gives 2. The number must fit an int.
  int integer() const { return static_cast<int>(number); }
};

// Recursive descent with a single cursor, i_. Each parsing step leaves the cursor just past what
// it consumed, and the next step relies on that.
class Parser {
 public:
  explicit Parser(const std::string &s) : s_(s) {}
  Value Parse() {
    Value v = ParseValue();
    Skip();
    if (i_ != s_.size()) throw std::runtime_error("json: trailing text");
    return v;
  }

 private:
  void Skip() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t')) ++i_;
  }
  // Skips white space but doesn't consume the character it returns. The inside of a string must
  // not be read through it, or leading blanks there would be lost.
  char Peek() {
    Skip();
    if (i_ >= s_.size()) throw std::runtime_error("json: unexpected end");
    return s_[i_];
  }
  void Expect(char c) {
    if (Peek() != c) throw std::runtime_error(std::string("json: expected ") + c);
    ++i_;
  }
  // Moves the cursor only on a match, so the caller can try one word after another from the same
  // place.
  bool Word(const char *w) {
    std::string_view rest(s_.data() + i_, s_.size() - i_);
    if (rest.rfind(w, 0) == 0) {
      i_ += std::string_view(w).size();
      return true;
    }
    return false;
  }
  std::string ParseString() {
    Expect('"');
    std::string out;
    while (true) {
      if (i_ >= s_.size()) throw std::runtime_error("json: open string");
      char c = s_[i_++];
      if (c == '"') return out;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (i_ >= s_.size()) throw std::runtime_error("json: open escape");
      char e = s_[i_++];
      switch (e) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        // Turns four hex digits into UTF-8 of one, two or three bytes. For example 00E9 takes the
        // middle branch and gives C3 A9, and 20AC takes the last and gives E2 82 AC.
        case 'u': {
          if (i_ + 4 > s_.size()) throw std::runtime_error("json: short \\u");
          unsigned code = static_cast<unsigned>(std::stoul(s_.substr(i_, 4), nullptr, 16));
          i_ += 4;
          if (code < 0x80) {
            out += static_cast<char>(code);
          } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
          } else {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
          }
          break;
        }
        // Covers the escaped quote, backslash and slash, which stand for themselves.
        default: out += e; break;
      }
    }
  }
  Value ParseValue() {
    Value v;
    char c = Peek();
    if (c == '{') {
      ++i_;
      v.type = Value::Type::Object;
      // The empty object is handled first because the loop below insists on a key.
      if (Peek() == '}') {
        ++i_;
        return v;
      }
      while (true) {
        std::string key = ParseString();
        Expect(':');
        // If a key is repeated, the last value wins.
        v.members[key] = ParseValue();
        // After a comma the loop demands another key, so {"a":1,} throws at the closing brace.
        if (Peek() == ',') {
          ++i_;
          continue;
        }
        Expect('}');
        return v;
      }
    }
    if (c == '[') {
      ++i_;
      v.type = Value::Type::Array;
      if (Peek() == ']') {
        ++i_;
        return v;
      }
      while (true) {
        v.items.push_back(ParseValue());
        if (Peek() == ',') {
          ++i_;
          continue;
        }
        Expect(']');
        return v;
      }
    }
    if (c == '"') {
      v.type = Value::Type::String;
      v.text = ParseString();
      return v;
    }
    if (Word("true")) {
      v.type = Value::Type::Bool;
      v.boolean = true;
      return v;
    }
    if (Word("false")) {
      v.type = Value::Type::Bool;
      return v;
    }
    if (Word("null")) return v;
    char *end = nullptr;
    v.number = std::strtod(s_.c_str() + i_, &end);
    // No progress means that no number starts here. This is also where [1,] ends up, since the
    // bracket after the comma is tried as a value.
    if (end == s_.c_str() + i_) throw std::runtime_error("json: bad value");
    i_ = static_cast<std::size_t>(end - s_.c_str());
    v.type = Value::Type::Number;
    return v;
  }

  // A reference, not a copy: the text must outlive the parser.
  const std::string &s_;
  std::size_t i_ = 0;
};

inline Value Parse(const std::string &text) { return Parser(text).Parse(); }

}  // namespace kittest::json
