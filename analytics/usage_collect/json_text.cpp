/*
 * Checks whether a whole string is one JSON text without building any value. IsJsonText wraps the
 * view in a JsonCheck, and Whole skips whitespace, asks Value to read one value, and requires the
 * shared cursor at_ to reach the end. Value picks a reader by the first character and recurses
 * through Items for objects and arrays, passing a depth that caps nesting.
 */
#include "json_text.h"

namespace usage_collect {

namespace {

// A recursive-descent check of the grammar; nesting deeper than 64 levels is
// refused (no record of ours comes near it).
class JsonCheck {
 public:
  explicit JsonCheck(std::string_view text) : s_(text) {}
  bool Whole() {
    Space();
    if (!Value(0)) return false;
    Space();
    // Text after the value is refused: for "1 2" the cursor stops at the 2, so the result is
    // false.
    return at_ == s_.size();
  }

 private:
  bool More() const { return at_ < s_.size(); }
  // Returning '\0' at the end makes every reader's character test fail there, so empty text fails
  // in Number.
  char Peek() const { return More() ? s_[at_] : '\0'; }
  void Space() {
    while (More() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r')) ++at_;
  }
  bool Eat(char c) {
    if (Peek() != c) return false;
    ++at_;
    return true;
  }
  bool Word(std::string_view w) {
    if (s_.substr(at_, w.size()) != w) return false;
    at_ += w.size();
    return true;
  }
  bool Digits() {
    const size_t start = at_;
    while (Peek() >= '0' && Peek() <= '9') ++at_;
    return at_ > start;
  }
  bool Number() {
    Eat('-');
    // A leading '0' is taken alone, so in "01" the '1' is left behind and the caller fails on it.
    // "-1.5e+3" passes the sign, digits, fraction and exponent steps in turn.
    if (!Eat('0') && !Digits()) return false;
    if (Eat('.') && !Digits()) return false;
    if (Peek() == 'e' || Peek() == 'E') {
      ++at_;
      if (!Eat('+')) Eat('-');
      if (!Digits()) return false;
    }
    return true;
  }
  bool String() {
    if (!Eat('"')) return false;
    while (More()) {
      const unsigned char c = static_cast<unsigned char>(s_[at_++]);
      if (c == '"') return true;
      // Raw bytes below 0x20 are refused inside strings, while bytes from 0x80 upward pass
      // unchecked.
      if (c < 0x20) return false;
      if (c != '\\') continue;
      const char e = Peek();
      ++at_;
      if (e == 'u') {
        for (int i = 0; i < 4; ++i, ++at_) {
          const char h = Peek();
          if (!((h >= '0' && h <= '9') || (h >= 'a' && h <= 'f') || (h >= 'A' && h <= 'F'))) return false;
        }
      } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
        return false;
      }
    }
    return false;
  }
  // The members of an object or the elements of an array, from the opening
  // bracket to |close|, each read by |item|.
  template <typename Item>
  bool Items(char close, Item item) {
    // Skips the opening bracket; Value calls this only after Peek matched it.
    ++at_;
    Space();
    if (Eat(close)) return true;
    do {
      Space();
      if (!item()) return false;
      Space();
    } while (Eat(','));
    // "[]" ends at the early Eat(close). In "[1,]" the item after the comma reads ']' through
    // Number and fails, so trailing commas are refused.
    return Eat(close);
  }
  bool Value(int depth) {
    // The outermost value is depth 0, so 65 nested brackets pass and a 66th reaches Value(65) and
    // fails.
    if (depth > 64) return false;
    switch (Peek()) {
      case '{':
        return Items('}', [&] {
          if (!String()) return false;
          Space();
          if (!Eat(':')) return false;
          Space();
          return Value(depth + 1);
        });
      case '[':
        return Items(']', [&] { return Value(depth + 1); });
      case '"':
        return String();
      case 't':
        return Word("true");
      case 'f':
        return Word("false");
      case 'n':
        return Word("null");
      default:
        return Number();
    }
  }

  std::string_view s_;
  size_t at_ = 0;
};

}  // namespace

bool IsJsonText(std::string_view text) { return JsonCheck(text).Whole(); }

}  // namespace usage_collect
