/*
 * A hand-written JSON scanner checks the first value of a body one character at a time and returns
 * Go-style error text at the first problem, or "" once one complete value has been read; text
 * after that value is never examined. expect_ holds which token may come next, and stack_ holds
 * the open brackets. run skips whitespace and hands each character to step, which dispatches on
 * expect_. value, string, literal and number consume whole tokens, and after_value chooses the
 * next state from the innermost open bracket.
 */
#include "go/json_syntax.h"

#include <cstdio>
#include <vector>

namespace pctl::sim {
namespace {

// The "OrEnd" states occur only right after an opening bracket, so "[]" and "{}" pass. After a
// comma the state is kValue or kKey, so "[1,]" and {"a":1,} fail.
enum class Expect {
  kValue,
  kValueOrArrayEnd,
  kKeyOrObjectEnd,
  kKey,
  kColon,
  kCommaOrObjectEnd,
  kCommaOrArrayEnd,
  kDone,
};

// A single quote is escaped, and control characters are shown in hex, so a newline prints as
// '\x0a'.
std::string quote(char c) {
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  if (static_cast<unsigned char>(c) < 0x20) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "'\\x%02x'", static_cast<unsigned char>(c));
    return buffer;
  }
  return std::string("'") + c + "'";
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Any state not listed, including kValue, kValueOrArrayEnd and kDone, uses the default text.
std::string context_of(Expect expect) {
  switch (expect) {
    case Expect::kKeyOrObjectEnd:
    case Expect::kKey:
      return "looking for beginning of object key string";
    case Expect::kColon:
      return "after object key";
    case Expect::kCommaOrObjectEnd:
      return "after object key:value pair";
    case Expect::kCommaOrArrayEnd:
      return "after array element";
    default:
      return "looking for beginning of value";
  }
}

class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  // Input that ends before kDone is reached gives "unexpected EOF", as with "[1," or "{".
  std::string run() {
    while (expect_ != Expect::kDone) {
      while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
      if (pos_ >= text_.size()) return "unexpected EOF";
      std::string error = step(text_[pos_]);
      if (!error.empty()) return error;
    }
    return "";
  }

 private:
  std::string invalid(const std::string& context) const {
    return "invalid character " + quote(text_[pos_]) + " " + context;
  }

  // An empty stack means the top-level value is finished, so scanning stops and trailing text is
  // ignored.
  void after_value() {
    if (stack_.empty()) {
      expect_ = Expect::kDone;
    } else {
      expect_ = stack_.back() == '{' ? Expect::kCommaOrObjectEnd : Expect::kCommaOrArrayEnd;
    }
  }

  std::string step(char c) {
    switch (expect_) {
      case Expect::kValue:
      case Expect::kValueOrArrayEnd:
        if (c == ']' && expect_ == Expect::kValueOrArrayEnd) {
          ++pos_;
          stack_.pop_back();
          after_value();
          return "";
        }
        return value(c);
      case Expect::kKeyOrObjectEnd:
      case Expect::kKey:
        if (c == '}' && expect_ == Expect::kKeyOrObjectEnd) {
          ++pos_;
          stack_.pop_back();
          after_value();
          return "";
        }
        // A key must be a string: {a:1} fails with "invalid character 'a' looking for beginning of
        // object key string".
        if (c != '"') return invalid(context_of(expect_));
        if (std::string error = string(); !error.empty()) return error;
        expect_ = Expect::kColon;
        return "";
      case Expect::kColon:
        if (c != ':') return invalid(context_of(expect_));
        ++pos_;
        expect_ = Expect::kValue;
        return "";
      case Expect::kCommaOrObjectEnd:
      case Expect::kCommaOrArrayEnd: {
        const bool object = expect_ == Expect::kCommaOrObjectEnd;
        if (c == ',') {
          ++pos_;
          expect_ = object ? Expect::kKey : Expect::kValue;
          return "";
        }
        if (c == (object ? '}' : ']')) {
          ++pos_;
          stack_.pop_back();
          after_value();
          return "";
        }
        return invalid(context_of(expect_));
      }
      // run's loop exits before step can be called in kDone; this case only completes the switch.
      case Expect::kDone:
        return "";
    }
    return "";
  }

  std::string value(char c) {
    if (c == '{' || c == '[') {
      stack_.push_back(c);
      ++pos_;
      expect_ = c == '{' ? Expect::kKeyOrObjectEnd : Expect::kValueOrArrayEnd;
      return "";
    }
    std::string error;
    if (c == '"') {
      error = string();
    } else if (c == 't' || c == 'f' || c == 'n') {
      error = literal(c == 't' ? "true" : c == 'f' ? "false" : "null");
    } else if (c == '-' || is_digit(c)) {
      error = number();
    } else {
      // A character that cannot start a value fails here, as ']' does after a comma in "[1,]".
      return invalid(context_of(expect_));
    }
    if (error.empty()) after_value();
    return error;
  }

  // Each character must match the word: "trux" gives "invalid character 'x' in literal true
  // (expecting 'e')", while "tru" at the end of input gives "unexpected EOF". What follows the
  // word is left to the next step.
  std::string literal(std::string_view word) {
    for (std::size_t i = 0; i < word.size(); ++i, ++pos_) {
      if (pos_ >= text_.size()) return "unexpected EOF";
      if (text_[pos_] != word[i]) {
        return invalid("in literal " + std::string(word) + " (expecting " + quote(word[i]) + ")");
      }
    }
    return "";
  }

  // Bytes at or above 0x20, including non-ASCII bytes, pass as they are; after a backslash only
  // the escape letter is checked before the next character is consumed.
  std::string string() {
    ++pos_;  // opening quote
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == '"') {
        ++pos_;
        return "";
      }
      if (static_cast<unsigned char>(c) < 0x20) return invalid("in string literal");
      if (c == '\\') {
        ++pos_;
        if (pos_ >= text_.size()) return "unexpected EOF";
        static const std::string_view kEscapes = "\"\\/bfnrtu";
        if (kEscapes.find(text_[pos_]) == std::string_view::npos) {
          return invalid("in string escape code");
        }
      }
      ++pos_;
    }
    return "unexpected EOF";
  }

  std::string number() {
    if (text_[pos_] == '-') {
      ++pos_;
      if (pos_ >= text_.size()) return "unexpected EOF";
      if (!is_digit(text_[pos_])) return invalid("in numeric literal");
    }
    // A leading zero consumes only the '0', so in "[01]" the '1' reaches kCommaOrArrayEnd and
    // fails as "invalid character '1' after array element".
    if (text_[pos_] == '0') {
      ++pos_;
    } else {
      while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    }
    if (pos_ < text_.size() && text_[pos_] == '.') {
      ++pos_;
      if (pos_ >= text_.size()) return "unexpected EOF";
      if (!is_digit(text_[pos_])) return invalid("after decimal point in numeric literal");
      while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      if (pos_ >= text_.size()) return "unexpected EOF";
      if (!is_digit(text_[pos_])) return invalid("in exponent of numeric literal");
      while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    }
    return "";
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  Expect expect_ = Expect::kValue;
  std::vector<char> stack_;
};

}  // namespace

// Each call uses a new Scanner, so no state carries over between bodies.
std::string go_syntax_error(std::string_view body) { return Scanner(body).run(); }

}  // namespace pctl::sim
