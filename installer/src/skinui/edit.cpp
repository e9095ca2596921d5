/*
 * Implements the single-line edit box on top of CLabelUI. DoEvent turns mouse, key and character
 * events into edits of text_ and into moves of caret_ and anchor_; every path that moves them
 * clamps or recomputes them so they stay within [0, text_.size()]. A click is mapped to the
 * nearest character boundary by measuring text prefixes. PaintText measures the prefix up to the
 * caret and adjusts scroll_x_ so the caret stays in view. All widths are measured in device pixels
 * through TextService, at the manager's scale, or at 1.0 when there is no manager.
 */
#include "skinui/edit.h"

#include "skinui/control_manager.h"
#include "skinui/image_description.h"
#include "skinui/messages.h"
#include "skinui/painter.h"
#include "skinui/text_layout.h"

using skinui::Painter;
using skinui::Rect;

// Replaces the style set by CLabelUI's constructor: one line, centred vertically.
CEditUI::CEditUI() { text_style_ = skinui::kTextSingleLine | skinui::kTextVCenter; }

CControlUI* CEditUI::GetInterface(const std::wstring& name) {
  if (name == L"Edit") return this;
  return CLabelUI::GetInterface(name);
}

void CEditUI::SetText(const std::wstring& text) {
  CLabelUI::SetText(text);
  // Puts the caret at the end and clears any selection, since anchor and caret become equal.
  caret_ = anchor_ = static_cast<int>(text_.size());
}

// Both ends are clamped separately. For example, SetSel(-3, 99) on "abc" gives anchor 0 and caret
// 3.
void CEditUI::SetSel(int anchor, int caret) {
  const int n = static_cast<int>(text_.size());
  anchor_ = std::clamp(anchor, 0, n);
  caret_ = std::clamp(caret, 0, n);
  Invalidate();
}

void CEditUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (name == L"maxchar") {
    // The value is clamped to ±100000. A zero or negative limit leaves InsertText no room, so
    // typing and pasting add nothing.
    SetMaxChar(static_cast<int>(skinui::ParseMarkupInt(value.c_str())));
  } else if (name == L"readonly") {
    SetReadOnly(skinui::ParseMarkupBool(value));
  } else {
    CLabelUI::SetAttribute(name, value);
  }
}

// Works whichever end is first. It returns false, and changes nothing, when the selection is
// empty.
bool CEditUI::DeleteSelection() {
  if (anchor_ == caret_) return false;
  const int from = std::min(anchor_, caret_), to = std::max(anchor_, caret_);
  text_.erase(from, to - from);
  caret_ = anchor_ = from;
  return true;
}

void CEditUI::InsertText(const std::wstring& text) {
  std::wstring clean;
  for (wchar_t c : text) {
    // A pasted "a\r\nb" becomes "ab".
    if (c >= 0x20 && c != 0x7F) clean.push_back(c);  // one line: no control characters
  }
  // The selection goes before room is measured, so the selected characters count as free space for
  // the replacement.
  DeleteSelection();
  const int room = max_char_ - static_cast<int>(text_.size());
  if (room <= 0 || clean.empty()) return;
  // Extra text is cut off. For example, with max_char_ 10 and 8 characters present, pasting
  // "hello" inserts only "he".
  if (static_cast<int>(clean.size()) > room) clean.resize(room);
  text_.insert(caret_, clean);
  caret_ += static_cast<int>(clean.size());
  anchor_ = caret_;
  Notify(L"textchanged");
}

void CEditUI::MoveCaret(int to, bool extend) {
  caret_ = std::clamp(to, 0, static_cast<int>(text_.size()));
  if (!extend) anchor_ = caret_;
  Invalidate();
}

double CEditUI::Scale() const { return manager_ != nullptr ? manager_->scale() : 1.0; }

int CEditUI::DeviceTextWidth(const std::wstring& text) const {
  return skinui::TextService::Instance().MeasureWidth(skinui::ScaleFont(Font(), Scale()), text);
}

// Scans every prefix length from 0 to the text length and measures each one, keeping the closest
// boundary. The strict < means a tie goes to the earlier index. For example, at scale 1.5,
// layout_x 10 becomes device x 15.
int CEditUI::CaretFromX(int layout_x) const {
  // Compared in device pixels, where the text is drawn; the mouse is at the
  // centre of its layout unit.
  const double scale = Scale();
  const int x = static_cast<int>((layout_x + 0.5) * scale);
  // This is the device x of the first character after horizontal scrolling; it matches the origin
  // PaintText uses.
  const int origin = skinui::ScaleLength(pos_.left + text_padding_.left, scale) - scroll_x_;
  int best = 0, best_distance = std::abs(x - origin);
  for (int i = 1; i <= static_cast<int>(text_.size()); ++i) {
    int d = std::abs(x - (origin + DeviceTextWidth(text_.substr(0, i))));
    if (d < best_distance) {
      best = i;
      best_distance = d;
    }
  }
  return best;
}

void CEditUI::DoEvent(TEventUI& event) {
  using namespace skinui;
  // A disabled edit handles nothing itself, so it ignores keys and clicks.
  if (!enabled_) return CLabelUI::DoEvent(event);
  switch (event.type) {
    case UIEvent::kButtonDown:
      // Shift+click keeps the anchor, so it extends the selection to the clicked point.
      MoveCaret(CaretFromX(event.mouse.x), event.modifiers.shift);
      return;
    case UIEvent::kSetFocus:
    case UIEvent::kKillFocus:
      Invalidate();
      return;
    case UIEvent::kKeyDown: {
      const bool shift = event.modifiers.shift;
      switch (event.key) {
        case kVkLeft:
          // Left without Shift on a selection collapses it to its start rather than moving one
          // character before the caret. Right, below, does the same with the end.
          if (!shift && anchor_ != caret_) return MoveCaret(std::min(anchor_, caret_), false);
          return MoveCaret(caret_ - 1, shift);
        case kVkRight:
          if (!shift && anchor_ != caret_) return MoveCaret(std::max(anchor_, caret_), false);
          return MoveCaret(caret_ + 1, shift);
        case kVkHome:
          return MoveCaret(0, shift);
        case kVkEnd:
          return MoveCaret(static_cast<int>(text_.size()), shift);
        case kVkBack:
          if (read_only_) return;
          // Deletes the selection, or else the character before the caret. At caret 0 with no
          // selection nothing is removed, but "textchanged" is still raised.
          if (!DeleteSelection() && caret_ > 0) {
            text_.erase(--caret_, 1);
            anchor_ = caret_;
          }
          Notify(L"textchanged");
          return Invalidate();
        case kVkDelete:
          if (read_only_) return;
          // The caret does not move; the text after it shifts left.
          if (!DeleteSelection() && caret_ < static_cast<int>(text_.size())) {
            text_.erase(caret_, 1);
          }
          Notify(L"textchanged");
          return Invalidate();
        case 'A':
          // The key code of the letter with Control selects all text: anchor 0, caret at the end.
          if (event.modifiers.control) SetSel(0, static_cast<int>(text_.size()));
          return;
        case 'V':
          // Pasting needs a manager with a host to read the clipboard; without one, Ctrl+V does
          // nothing.
          if (event.modifiers.control && !read_only_ && manager_ != nullptr &&
              manager_->host() != nullptr) {
            InsertText(manager_->host()->ClipboardText());
            Invalidate();
          }
          return;
        default:
          return;
      }
    }
    case UIEvent::kChar:
      // Control combinations and codes below 0x20 (Backspace, Enter, Tab) are ignored here, so
      // they never insert text. Each event inserts one wchar_t.
      if (read_only_ || event.modifiers.control || event.key < 0x20) return;
      InsertText(std::wstring(1, static_cast<wchar_t>(event.key)));
      Invalidate();
      return;
    default:
      CLabelUI::DoEvent(event);
  }
}

void CEditUI::PaintText(Painter& painter) {
  // Everything here is in device pixels.
  const Rect area = painter.ToDevice(pos_.Deflate(text_padding_));
  if (area.empty()) return;
  skinui::TextService& ts = skinui::TextService::Instance();
  const skinui::FontSpec font = skinui::ScaleFont(Font(), painter.scale());
  const skinui::FontMetrics m = ts.Metrics(font);
  const int caret_width = skinui::ScaleLineWidth(1, painter.scale());
  // Keep the caret inside the visible part of the line.
  const int caret_x = DeviceTextWidth(text_.substr(0, caret_));
  // Scrolls so the caret's right edge meets the area's right edge. For example, with width 100,
  // caret width 1, caret_x 150 and scroll 0: 150 > 99, so scroll becomes 51 and the caret is drawn
  // in the last column.
  if (caret_x - scroll_x_ > area.width() - caret_width) {
    scroll_x_ = caret_x - area.width() + caret_width;
  }
  // A caret left of the visible part scrolls the line back so the caret sits at the left edge.
  if (caret_x < scroll_x_) scroll_x_ = caret_x;
  const int origin = area.left - scroll_x_;
  // Centres one line height vertically in the padded area.
  const int top = area.top + (area.height() - m.height) / 2;
  skinui::PainterClipSaver clip(painter, area, skinui::PainterClipSaver::Units::kDevice);
  // The selection highlight is drawn only while the edit has focus.
  if (anchor_ != caret_ && IsFocused()) {
    const int from = std::min(anchor_, caret_), to = std::max(anchor_, caret_);
    const int x0 = origin + DeviceTextWidth(text_.substr(0, from));
    const int x1 = origin + DeviceTextWidth(text_.substr(0, to));
    painter.FillDeviceRect(Rect{x0, top, x1, top + m.height}, selection_color_);
  }
  // A text colour with zero alpha, the default 0 included, is drawn as opaque black.
  uint32_t colour = (text_color_ >> 24) ? text_color_ : 0xFF000000;
  ts.DrawLine(painter, font, text_, origin, top + m.ascent, colour);
  if (IsFocused()) {
    painter.FillDeviceRect(Rect{origin + caret_x, top, origin + caret_x + caret_width, top + m.height},
                           colour);
  }
}
