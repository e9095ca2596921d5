/*
 * Tests ReadMarkup by rendering each parsed tree as text. Accepted markup is compared with an
 * expected name[attr=value,...](children) string. Malformed markup must fail with a non-empty
 * error and an empty Document. A nesting 100000 levels deep must read without recursion.
 */
#include "skin/markup_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using skin_markup::Document;
using skin_markup::ReadMarkup;

// The tree as text: name[attr=value,...](children).
std::string Describe(const Document& d, size_t index = 0) {
  // The rendering starts from elements[0], so elements after the root, such as the "<b/>" in "
  // <a/> trailing <b/>", do not appear in it.
  const auto& e = d.elements[index];
  std::string out = e.name;
  if (!e.attributes.empty()) {
    out += '[';
    for (size_t i = 0; i < e.attributes.size(); ++i)
      out += (i ? "," : "") + e.attributes[i].first + "=" + e.attributes[i].second;
    out += ']';
  }
  if (!e.children.empty()) {
    out += '(';
    for (size_t i = 0; i < e.children.size(); ++i) out += (i ? " " : "") + Describe(d, e.children[i]);
    out += ')';
  }
  return out;
}

TEST(MarkupReaderTest, ReadsElementsAndAttributesPastEverythingElse) {
  const struct {
    const char* markup;
    const char* tree;
  } cases[] = {
      {"<a/>", "a"},
      {"<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Window size='1,2'><Label/></Window>",
       "Window[size=1,2](Label)"},
      {"<a x=\"1\" y = '2' z=\"'\" w='\"'/>", "a[x=1,y=2,z=',w=\"]"},
      {"<a v='&lt;&gt;&amp;&quot;&apos;&#65;&#x4e2d;'/>", "a[v=<>&\"'A\xe4\xb8\xad]"},
      {"<a v='&unknown; & &#xZZ; &#0;'/>", "a[v=&unknown; & &#xZZ; &#0;]"},
      {"<a v='1\t2\n3\r\n4\r5'/>", "a[v=1 2 3 4 5]"},
      {"<a v='\xe5\xae\x89\xe8\xa3\x85 <b>'/>", "a[v=\xe5\xae\x89\xe8\xa3\x85 <b>]"},
      {"<!DOCTYPE a [<!ENTITY e 'x>'>]><!-- <b/> --><a>text<![CDATA[<c/>]]><?pi <d/>?><e/></a>", "a(e)"},
      {"<a><b><c/></b><d k='v'></d></a>", "a(b(c) d[k=v])"},
      {"  <a/> trailing <b/>", "a"},
      {"<a:b.c-d _e='1'></a:b.c-d>", "a:b.c-d[_e=1]"},
  };
  for (const auto& c : cases) {
    Document d;
    std::string error;
    ASSERT_TRUE(ReadMarkup(c.markup, d, error)) << c.markup << ": " << error;
    EXPECT_EQ(Describe(d), c.tree) << c.markup;
  }
  // A NUL ends the text.
  Document d;
  std::string error;
  // The explicit length of 12 keeps the bytes after the NUL inside the view, so this checks that
  // ReadMarkup cuts them off itself.
  ASSERT_TRUE(ReadMarkup(std::string_view("<a/>\0<broken", 12), d, error)) << error;
  EXPECT_EQ(Describe(d), "a");
}

TEST(MarkupReaderTest, RefusesMalformedMarkup) {
  const char* cases[] = {
      "", "just text", "<a>", "<a></b>", "</a>", "<a><b></a></b>", "<a x></a>", "<a x=1/>",
      "<a x='1/>", "<a x='1'y='2'/>", "<1a/>", "< a/>", "<a", "<!-- open", "<a><![CDATA[x</a>",
      "<?xml", "<!DOCTYPE a [", "<a></a",
  };
  for (const char* markup : cases) {
    Document d;
    std::string error;
    EXPECT_FALSE(ReadMarkup(markup, d, error)) << markup;
    EXPECT_FALSE(error.empty()) << markup;
    // A failed read must not leave partial elements behind.
    EXPECT_TRUE(d.elements.empty()) << markup;
  }
}

TEST(MarkupReaderTest, DeepNestingNeedsNoRecursion) {
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<v>";
  for (int i = 0; i < 100000; ++i) deep += "</v>";
  Document d;
  std::string error;
  ASSERT_TRUE(ReadMarkup(deep, d, error)) << error;
  EXPECT_EQ(d.elements.size(), 100000u);
  // Element 99998 is the second deepest, and its only child is the last element, which shows that
  // indexes follow start-tag order.
  EXPECT_EQ(d.elements[99998].children, std::vector<size_t>{99999});
}

}  // namespace
