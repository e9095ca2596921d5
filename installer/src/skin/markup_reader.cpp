/*
 * Reads skin markup into a flat Document in a single forward pass. ReadMarkup cuts the text at the
 * first NUL and hands it to a Reader, whose Read loop jumps over text to each '<' and dispatches
 * on the kind of markup found there. A start tag appends an Element, links it as a child of the
 * innermost open element and, unless it is self-closed, pushes its index on open_. A matching end
 * tag pops that index, so nesting costs a vector slot rather than a stack frame. Any failure
 * records its message through Fail and stops the pass, and ReadMarkup then discards the partial
 * elements.
 */
#include "skin/markup_reader.h"

#include <cstdint>

#include "utils/text.h"

namespace skin_markup {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsNameStart(char c) {
  const auto u = static_cast<unsigned char>(c);
  // Bytes from 0x80 up pass as name characters, so UTF-8 names are accepted without being decoded.
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_' || u == ':' || u >= 0x80;
}

bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

// The character an entity at |text| ("&amp;", "&#38;", "&#x26;") stands for,
// appended to |out|; the length of the entity, or 0 when it is none (the
// "&" then stands for itself).
size_t DecodeEntity(std::string_view text, std::string& out) {
  const size_t end = text.find(';');
  // The body between '&' and ';' must hold at least one character, so "&;" is refused. For
  // "&amp;x", end is 4, the body is "amp" and 5 bytes are consumed.
  if (end == std::string_view::npos || end < 2) return 0;
  const std::string_view body = text.substr(1, end - 1);
  static const std::pair<std::string_view, char> kNamed[] = {
      {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
  for (const auto& [name, c] : kNamed) {
    if (body == name) {
      out += c;
      return end + 1;
    }
  }
  // "&#;" is refused here, because its body is only "#".
  if (body[0] != '#' || body.size() < 2) return 0;
  const bool hex = body[1] == 'x';
  const std::string_view digits = body.substr(hex ? 2 : 1);
  // With at most 8 digits, the value fits in uint32_t in either base: 99999999 in decimal, or
  // 0xFFFFFFFF in hex.
  if (digits.empty() || digits.size() > 8) return 0;
  uint32_t code = 0;
  for (char c : digits) {
    int value = -1;
    if (c >= '0' && c <= '9') value = c - '0';
    else if (hex && c >= 'a' && c <= 'f') value = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F') value = c - 'A' + 10;
    if (value < 0) return 0;
    code = code * (hex ? 16 : 10) + static_cast<uint32_t>(value);
  }
  // A zero or out-of-range code leaves the '&' literal, so "&#0;" comes through unchanged.
  if (code == 0 || code > 0x10FFFF) return 0;
  Utils::AppendUtf8(out, code);
  return end + 1;
}

std::string DecodeAttribute(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size();) {
    const char c = raw[i];
    if (c == '&') {
      const size_t used = DecodeEntity(raw.substr(i), out);
      if (used != 0) {
        i += used;
        continue;
      }
      // For an unrecognised entity only the '&' is copied, and scanning resumes right after it, so
      // "&unknown;" survives as text.
      out += c;
    } else if (c == '\r') {
      // A Windows line break is one space, like any other white space.
      out += ' ';
      // This skips the '\n' of a "\r\n" pair, and the shared ++i below steps past it, so "3\r\n4"
      // becomes "3 4" rather than "3  4".
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
    } else if (c == '\t' || c == '\n') {
      out += ' ';
    } else {
      out += c;
    }
    ++i;
  }
  return out;
}

class Reader {
 public:
  Reader(std::string_view text, Document& document) : text_(text), document_(document) {}

  bool Read(std::string& error) {
    // Elements that start after the root has closed become further top-level entries, not children
    // of the root.
    while (pos_ < text_.size()) {
      if (text_[pos_] != '<') {
        const size_t next = text_.find('<', pos_);
        pos_ = next == std::string_view::npos ? text_.size() : next;
      } else if (!ReadMarkup()) {
        error = error_;
        return false;
      }
    }
    // At least one element was left unclosed, as in "<a>".
    if (!open_.empty()) {
      error = "Start-end tags mismatch";
      return false;
    }
    if (document_.elements.empty()) {
      error = "No document element found";
      return false;
    }
    return true;
  }

 private:
  bool Fail(const char* what) {
    error_ = what;
    return false;
  }

  // substr clamps at the end of the text, so a prefix that runs past the end compares unequal.
  bool At(std::string_view prefix) const { return text_.substr(pos_, prefix.size()) == prefix; }

  // Moves past |terminator|, which must come.
  bool SkipPast(std::string_view terminator, const char* what) {
    const size_t end = text_.find(terminator, pos_);
    if (end == std::string_view::npos) return Fail(what);
    pos_ = end + terminator.size();
    return true;
  }

  void SkipSpace() {
    while (pos_ < text_.size() && IsSpace(text_[pos_])) ++pos_;
  }

  // This returns an empty view, with pos_ unchanged, when no name starts here.
  std::string_view Name() {
    const size_t start = pos_;
    if (pos_ < text_.size() && IsNameStart(text_[pos_])) {
      while (pos_ < text_.size() && IsNameChar(text_[pos_])) ++pos_;
    }
    return text_.substr(start, pos_ - start);
  }

  // A document type, its internal subset in brackets included.
  bool SkipDocumentType() {
    // The depth counts the brackets of an internal subset, so a '>' inside brackets does not end
    // the declaration. Quoted strings are jumped over whole, so "<!ENTITY e 'x>'>" inside the
    // brackets is read past.
    int depth = 0;
    for (; pos_ < text_.size(); ++pos_) {
      const char c = text_[pos_];
      if (c == '"' || c == '\'') {
        const size_t end = text_.find(c, pos_ + 1);
        if (end == std::string_view::npos) break;
        pos_ = end;
      } else if (c == '[') {
        ++depth;
      } else if (c == ']') {
        --depth;
      } else if (c == '>' && depth <= 0) {
        ++pos_;
        return true;
      }
    }
    return Fail("Error parsing document type declaration");
  }

  bool ReadMarkup() {
    // These tests must run in this order: "<![CDATA[" and "<!--" before the generic "<!", and "</"
    // before the start-tag fallback.
    if (At("<!--")) return SkipPast("-->", "Error parsing comment");
    if (At("<![CDATA[")) return SkipPast("]]>", "Error parsing CDATA section");
    if (At("<?")) return SkipPast("?>", "Error parsing document declaration/processing instruction");
    if (At("<!")) return SkipDocumentType();
    if (At("</")) return ReadEndTag();
    return ReadStartTag();
  }

  bool ReadEndTag() {
    pos_ += 2;
    const std::string_view name = Name();
    SkipSpace();
    if (pos_ >= text_.size() || text_[pos_] != '>') return Fail("Error parsing end element tag");
    ++pos_;
    // The name is compared with the innermost open element only, so "<a><b></a></b>" fails here.
    if (open_.empty() || document_.elements[open_.back()].name != name)
      return Fail("Start-end tags mismatch");
    open_.pop_back();
    return true;
  }

  bool ReadStartTag() {
    ++pos_;
    const std::string_view name = Name();
    if (name.empty()) return Fail("Error parsing start element tag");
    const size_t index = document_.elements.size();
    // The element is stored before its attributes are read, which fixes its index so the parent
    // can be linked at once.
    document_.elements.push_back(Element{std::string(name), {}, {}});
    if (!open_.empty()) document_.elements[open_.back()].children.push_back(index);
    for (;;) {
      // This records whether white space preceded the current point, so "<a x='1'y='2'/>" fails:
      // each attribute must follow white space.
      const bool spaced = pos_ < text_.size() && IsSpace(text_[pos_]);
      SkipSpace();
      if (pos_ >= text_.size()) return Fail("Error parsing start element tag");
      if (text_[pos_] == '>') {
        ++pos_;
        // Only a tag closed by '>' stays open; an element ending in "/>" is already complete.
        open_.push_back(index);
        return true;
      }
      if (At("/>")) {
        pos_ += 2;
        return true;
      }
      if (!spaced) return Fail("Error parsing start element tag");
      const std::string_view attribute = Name();
      if (attribute.empty()) return Fail("Error parsing attribute");
      SkipSpace();
      if (pos_ >= text_.size() || text_[pos_] != '=') return Fail("Attribute value is missing");
      ++pos_;
      SkipSpace();
      if (pos_ >= text_.size() || (text_[pos_] != '"' && text_[pos_] != '\''))
        return Fail("Attribute value is not quoted");
      const char quote = text_[pos_];
      // A value ends at the next quote of the same kind, so the other kind may appear inside it,
      // as in z="'".
      const size_t end = text_.find(quote, pos_ + 1);
      if (end == std::string_view::npos) return Fail("Error parsing attribute");
      document_.elements[index].attributes.emplace_back(
          std::string(attribute), DecodeAttribute(text_.substr(pos_ + 1, end - pos_ - 1)));
      pos_ = end + 1;
    }
  }

  std::string_view text_;
  Document& document_;
  size_t pos_ = 0;
  std::vector<size_t> open_;  // elements whose end tag is still to come
  const char* error_ = "";
};

}  // namespace

bool ReadMarkup(std::string_view text, Document& document, std::string& error) {
  // Clearing first means the document holds only this text's elements.
  document.elements.clear();
  // A NUL ends the text, as it ends any C string the markup came from.
  text = text.substr(0, text.find('\0'));
  Reader reader(text, document);
  if (reader.Read(error)) return true;
  // Nothing partial is left behind after a failure, which the tests check.
  document.elements.clear();
  return false;
}

}  // namespace skin_markup
