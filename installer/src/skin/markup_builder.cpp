/*
 * Turns skin XML into a tree of controls for a skin manager. Build parses the bytes with pugixml
 * and hands the root element to a Builder. For a "window" root it applies the window's attributes,
 * reads its font and default children in document order and builds the first other element as the
 * one root control; any other root is built as a control itself. Default lists from earlier
 * "default" elements are stored per lower-cased class and set on each later control before its own
 * attributes, so the control's own values win. Element names match without case, attribute names
 * as written.
 */
#include "skin/markup_builder.h"

#include <algorithm>
#include <cwctype>
#include <map>
#include <memory>

#include <pugixml.hpp>

#include "skinui/container.h"
#include "skinui/control_manager.h"
#include "skinui/controls.h"
#include "skinui/edit.h"
#include "skinui/image_description.h"
#include "skinui/text_service.h"
#include "utils/debug_log.h"
#include "utils/text.h"

namespace {

using Attributes = std::vector<std::pair<std::wstring, std::wstring>>;

std::wstring Lower(std::wstring s) {
  for (wchar_t& c : s) c = static_cast<wchar_t>(std::towlower(c));
  return s;
}

using Element = pugi::xml_node;

std::wstring Wide(const char* utf8) { return Utils::Utf8ToWide(utf8); }

// The first kMaxAttributes attributes of |node|, in document order.
Attributes ReadAttributes(const Element& node) {
  Attributes out;
  for (const pugi::xml_attribute& attribute : node.attributes()) {
    // Attributes past the limit are dropped unread, so a name given after that many others has no
    // effect.
    if (static_cast<int>(out.size()) >= CMarkupBuilder::kMaxAttributes) break;
    out.emplace_back(Wide(attribute.name()), Wide(attribute.value()));
  }
  return out;
}

CControlUI* CreateBuiltIn(const std::wstring& lower) {
  // The caller passes the name lower-cased, so "Button" and "BUTTON" both make a button; an
  // unknown name gives nullptr and goes on to the callback.
  if (lower == L"control") return new CControlUI;
  if (lower == L"container") return new CContainerUI;
  if (lower == L"verticallayout") return new CVerticalLayoutUI;
  if (lower == L"horizontallayout") return new CHorizontalLayoutUI;
  if (lower == L"tablayout") return new CTabLayoutUI;
  if (lower == L"label") return new CLabelUI;
  if (lower == L"button") return new CButtonUI;
  if (lower == L"option") return new COptionUI;
  if (lower == L"checkbox") return new CCheckBoxUI;
  if (lower == L"edit") return new CEditUI;
  if (lower == L"progress") return new CProgressUI;
  return nullptr;
}

// Default attribute lists ("Default" elements): name="value" pairs applied
// to every control of a class before its own attributes.
Attributes ParseAttributeList(const std::wstring& text) {
  Attributes out;
  size_t i = 0;
  // Example: "text='Hi'  width=\"5\"" gives ("text","Hi") and ("width","5"); white space before a
  // name and before '=' is dropped, but a space after '=' fails the quote check and ends the list
  // there.
  while (i < text.size()) {
    while (i < text.size() && std::iswspace(text[i])) ++i;
    size_t eq = text.find(L'=', i);
    // A missing or final '=' ends the list; pairs already read are kept.
    if (eq == std::wstring::npos || eq + 1 >= text.size()) break;
    std::wstring name = text.substr(i, eq - i);
    while (!name.empty() && std::iswspace(name.back())) name.pop_back();
    wchar_t quote = text[eq + 1];
    if (quote != L'"' && quote != L'\'') break;
    // The value runs to the next quote of the same kind, so the other kind may appear inside it.
    size_t close = text.find(quote, eq + 2);
    if (close == std::wstring::npos) break;
    out.emplace_back(name, text.substr(eq + 2, close - eq - 2));
    i = close + 1;
  }
  return out;
}

constexpr int kMaxWindowSide = 8192;

class Builder {
 public:
  Builder(CSkinManagerUI& manager, ISkinBuilderCallback* callback) : manager_(manager), callback_(callback) {}

  void ApplyWindow(const Element& window) {
    for (const auto& [name, value] : ReadAttributes(window)) {
      if (name == L"size") {
        // A window's frame buffer is allocated at this size.
        const skinui::Size size = skinui::ParseMarkupSize(value);
        // Each side is clamped on its own to 0..kMaxWindowSide, so "100000,-5" becomes 8192 by 0.
        manager_.SetInitSize(skinui::Size{std::clamp(size.cx, 0, kMaxWindowSide),
                                          std::clamp(size.cy, 0, kMaxWindowSide)});
      } else if (name == L"caption") {
        manager_.SetCaptionRect(skinui::ParseMarkupRect(value));
      } else if (name == L"roundcorner") {
        manager_.SetRoundCorner(skinui::ParseMarkupSize(value));
      } else if (name == L"sizebox") {
        manager_.SetSizeBox(skinui::ParseMarkupRect(value));
      } else if (name == L"mininfo" || name == L"maxinfo" || name == L"showdirty" ||
                 name == L"alpha" || name == L"bktrans") {
        // Known to the library, without effect in this program.
      } else {
        // Any other window attribute is kept, name and value as written, as a custom attribute for
        // the program to read.
        manager_.AddWindowCustomAttribute(name, value);
      }
    }
  }

  void ApplyFont(const Element& node) {
    int id = -1;
    bool has_id = false, is_default = false;
    skinui::FontSpec font;
    font.face.clear();
    for (const auto& [name, value] : ReadAttributes(node)) {
      if (name == L"id") {
        id = static_cast<int>(skinui::ParseMarkupInt(value.c_str()));
        has_id = true;
      } else if (name == L"name") {
        // The face name keeps at most its first 32 characters.
        font.face = value.substr(0, 32);
      } else if (name == L"size") {
        // Sizes outside 1..kMaxFontSize are pulled to the nearest bound, so "0" gives 1.
        font.size = std::clamp(static_cast<int>(skinui::ParseMarkupInt(value.c_str())), 1,
                               skinui::kMaxFontSize);
      } else if (name == L"bold") {
        font.bold = skinui::ParseMarkupBool(value);
      } else if (name == L"underline") {
        font.underline = skinui::ParseMarkupBool(value);
      } else if (name == L"italic") {
        font.italic = skinui::ParseMarkupBool(value);
      } else if (name == L"default") {
        is_default = skinui::ParseMarkupBool(value);
      }
    }
    // A font needs an id of zero or more and a face name; otherwise nothing is added, as for a
    // Font with id='3' and only a size.
    if (!has_id || id < 0 || font.face.empty()) return;
    manager_.AddFont(id, font, is_default);
  }

  void ApplyDefault(const Element& node) {
    std::wstring cls, value;
    for (const auto& [name, v] : ReadAttributes(node)) {
      if (name == L"name") cls = Lower(v);
      if (name == L"value") value = v;
    }
    // A later default for the same class replaces the earlier list entirely; a default without a
    // name is ignored.
    if (!cls.empty()) defaults_[cls] = ParseAttributeList(value);
  }

  // Creates the control of |node| with its subtree; nullptr when skipped.
  CControlUI* BuildControl(const Element& node, int depth) {
    // Past the depth limit the element and its whole subtree are dropped, which bounds the
    // recursion on deeply nested markup.
    if (depth > CMarkupBuilder::kMaxDepth) return nullptr;
    const std::wstring element = Wide(node.name());
    const std::wstring lower = Lower(element);
    // The unique_ptr owns the control until release hands it to the caller or to a parent
    // container.
    std::unique_ptr<CControlUI> control(CreateBuiltIn(lower));
    if (control == nullptr && callback_ != nullptr) {
      // The callback gets the element name as written, not lower-cased.
      control.reset(callback_->CreateSkinControl(element));
    }
    // An element that neither the built-ins nor the callback can create is skipped together with
    // all its children.
    if (control == nullptr) return nullptr;
    // Children first, so that attributes such as a tab's selection find them.
    if (auto* container = static_cast<CContainerUI*>(control->GetInterface(L"Container"))) {
      // Text, comments and other non-element nodes are passed over; child elements of a control
      // that is not a container are never looked at.
      for (const Element& child : node.children()) {
        if (child.type() != pugi::node_element) continue;
        // A skipped child leaves no gap; the container receives only the controls that were built.
        if (CControlUI* c = BuildControl(child, depth + 1)) container->Add(c);
      }
    }
    // Defaults are found by the control's class, not by the element name, so a callback's control
    // gets the defaults of the class it reports.
    auto defaults = defaults_.find(Lower(control->GetClass()));
    if (defaults != defaults_.end()) {
      for (const auto& [name, value] : defaults->second) control->SetAttribute(name, value);
    }
    for (const auto& [name, value] : ReadAttributes(node)) control->SetAttribute(name, value);
    return control.release();
  }

  CControlUI* BuildWindow(const Element& root) {
    // The root's name is compared lower-cased, so "wINDOW" counts as a window.
    const bool is_window = Lower(Wide(root.name())) == L"window";
    if (!is_window) return BuildControl(root, 0);
    ApplyWindow(root);
    CControlUI* result = nullptr;
    for (const Element& child : root.children()) {
      if (child.type() != pugi::node_element) continue;
      const std::wstring lower = Lower(Wide(child.name()));
      if (lower == L"font") {
        ApplyFont(child);
      } else if (lower == L"default") {
        ApplyDefault(child);
      } else if (lower == L"image" || lower == L"multilanguage" || lower == L"include") {
        // Accepted; the program's skins do not use them.
      } else if (result == nullptr) {
        // A child that cannot be built leaves result nullptr, so the next candidate is tried; once
        // one is built, later control elements are ignored.
        result = BuildControl(child, 1);
      }
    }
    // nullptr when no child element gave a control.
    return result;
  }

 private:
  CSkinManagerUI& manager_;
  ISkinBuilderCallback* callback_;
  std::map<std::wstring, Attributes> defaults_;
};

}  // namespace

CControlUI* CMarkupBuilder::Build(const std::vector<uint8_t>& xml, CSkinManagerUI& manager,
                                  ISkinBuilderCallback* callback, std::wstring* error) {
  // The library finds the encoding by the byte-order mark or the
  // declaration, UTF-8 otherwise; the builder reads only the elements and
  // their attributes.
  pugi::xml_document document;
  const pugi::xml_parse_result parsed = document.load_buffer(xml.data(), xml.size());
  const Element root = document.document_element();
  // A failed parse and a parsed document with no element both end here with nullptr and an error
  // text.
  if (!parsed || !root) {
    const std::wstring problem =
        parsed ? std::wstring(L"no element")
               : Utils::FormatWide(L"%s at byte %lld", Wide(parsed.description()), static_cast<long long>(parsed.offset));
    if (error != nullptr) *error = L"XML parse error: " + problem;
    DEBUG_LOG(L"CMarkupBuilder::Build: %s", problem);
    return nullptr;
  }
  // The builder lives only for this call, so default lists never carry over from one Build to the
  // next.
  Builder builder(manager, callback);
  CControlUI* control = builder.BuildWindow(root);
  // The error text is set here only when the markup parsed but held nothing that could be built.
  if (control == nullptr && error != nullptr) *error = L"No control in the skin";
  return control;
}
