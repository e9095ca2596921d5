// The skin's markup read into its elements and attributes: a small reader
// for the XML the skins are written in. Text, comments, CDATA sections,
// processing instructions and a document type are read past; the builder
// needs only the elements.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace skin_markup {

struct Element {
  std::string name;
  // In document order, entities and character references decoded, white
  // space (tab, line breaks) in values turned into spaces.
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<size_t> children;  // indexes into Document::elements
};

struct Document {
  // Flat, so that deep nesting needs no deep recursion; the first element
  // of the text is elements[0] (the root).
  std::vector<Element> elements;
};

// Reads UTF-8 markup (without a byte order mark). False, with a short
// description in |error|, for malformed markup or markup without an element.
bool ReadMarkup(std::string_view text, Document& document, std::string& error);

}  // namespace skin_markup
