/*
 * Implements the basic skin controls. CLabelUI draws text with the font, colour, padding and
 * alignment set by markup. CButtonUI adds hot, pushed and captured states driven by manager
 * events, and activates on a click released inside it or on Space or Enter. COptionUI toggles a
 * selected state on each activation, and CProgressUI lays its fore image over the part
 * proportional to its value. Each SetAttribute handles its own names and passes the rest to its
 * base. Each GetInterface answers its own name, then defers up the chain.
 */
#include "skinui/controls.h"

#include "skinui/control_manager.h"
#include "skinui/image_description.h"
#include "skinui/painter.h"
#include "skinui/text_layout.h"
#include "skinui/text_layout.h"

using skinui::Painter;
using skinui::Rect;

// ---- CLabelUI ---------------------------------------------------------------

CLabelUI::CLabelUI() : text_style_(skinui::kTextVCenter | skinui::kTextSingleLine) {}

CControlUI* CLabelUI::GetInterface(const std::wstring& name) {
  if (name == L"Label") return this;
  return CControlUI::GetInterface(name);
}

skinui::FontSpec CLabelUI::Font() const {
  // Without a manager the font is a default-constructed FontSpec; otherwise it is the manager's
  // font for the id, or its default.
  return manager_ != nullptr ? manager_->GetFont(font_) : skinui::FontSpec{};
}

int CLabelUI::MeasureTextWidth(const std::wstring& text) const {
  // Measured where it is drawn, in device pixels, and answered in the layout
  // units that cover it.
  const double scale = manager_ != nullptr ? manager_->scale() : 1.0;
  // Font and width are scaled to device pixels first, so the measure matches what DrawTextInRect
  // will render at this scale.
  const int device = skinui::TextService::Instance().MeasureWidth(skinui::ScaleFont(Font(), scale), text);
  return skinui::UnscaleLengthCovering(device, scale);
}

void CLabelUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
  using namespace skinui;
  if (name == L"font") {
    SetFont(static_cast<int>(ParseMarkupInt(value.c_str())));
  } else if (name == L"textcolor") {
    SetTextColor(ParseMarkupColor(value));
  } else if (name == L"disabledtextcolor") {
    disabled_text_color_ = ParseMarkupColor(value);
  } else if (name == L"textpadding") {
    SetTextPadding(ParseMarkupRect(value));
  } else if (name == L"align") {
    // The value is searched for the words, the last one found wins.
    if (value.find(L"left") != std::wstring::npos) {
      text_style_ &= ~(kTextCenter | kTextRight);
    }
    if (value.find(L"center") != std::wstring::npos) {
      text_style_ = (text_style_ & ~kTextRight) | kTextCenter;
    }
    if (value.find(L"right") != std::wstring::npos) {
      text_style_ = (text_style_ & ~kTextCenter) | kTextRight;
    }
  } else if (name == L"valign") {
    // Only the word "vcenter" sets vertical centring here; "center" alone does not.
    if (value.find(L"top") != std::wstring::npos) {
      text_style_ &= ~(kTextVCenter | kTextBottom);
    }
    if (value.find(L"vcenter") != std::wstring::npos) {
      text_style_ = (text_style_ & ~kTextBottom) | kTextVCenter;
    }
    if (value.find(L"bottom") != std::wstring::npos) {
      text_style_ = (text_style_ & ~kTextVCenter) | kTextBottom;
    }
  } else if (name == L"multiline") {
    // Word breaking and single-line are swapped as a pair, so the two are never set together.
    if (ParseMarkupBool(value)) {
      text_style_ = (text_style_ & ~kTextSingleLine) | kTextWordBreak;
    } else {
      text_style_ = (text_style_ & ~kTextWordBreak) | kTextSingleLine;
    }
  } else {
    CControlUI::SetAttribute(name, value);
  }
}

void CLabelUI::PaintTextColored(Painter& painter, uint32_t argb) {
  if (text_.empty()) return;
  // A colour with zero alpha counts as unset, so the disabled colour is used only when the skin
  // gave one.
  if (!enabled_ && (disabled_text_color_ >> 24) != 0) argb = disabled_text_color_;
  if ((argb >> 24) == 0) argb = 0xFF000000;  // no colour set: black, like the system default
  // Text is drawn inside the control's rectangle less its text padding.
  skinui::DrawTextInRect(painter, skinui::TextService::Instance(), Font(), text_,
                         pos_.Deflate(text_padding_), argb, text_style_);
}

void CLabelUI::PaintText(Painter& painter) { PaintTextColored(painter, text_color_); }

// ---- CButtonUI --------------------------------------------------------------

CButtonUI::CButtonUI() { text_style_ = skinui::kTextSingleLine | skinui::kTextVCenter | skinui::kTextCenter; }

CControlUI* CButtonUI::GetInterface(const std::wstring& name) {
  if (name == L"Button") return this;
  return CLabelUI::GetInterface(name);
}

bool CButtonUI::Activate() {
  // A button on a hidden page or in a disabled group is out of a person's
  // reach, whatever key or stale capture asks for it.
  if (!IsReachable()) return false;
  Notify(L"click");
  return true;
}

void CButtonUI::SetEnabled(bool enabled) {
  // Clearing the states means a button enabled again does not paint as hot or pushed from before
  // it was disabled.
  if (!enabled) hot_ = pushed_ = captured_ = false;
  CLabelUI::SetEnabled(enabled);
}

void CButtonUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
  using namespace skinui;
  if (name == L"normalimage") {
    SetNormalImage(value);
  } else if (name == L"hotimage") {
    SetHotImage(value);
  } else if (name == L"pushedimage") {
    SetPushedImage(value);
  } else if (name == L"disabledimage") {
    SetDisabledImage(value);
  } else if (name == L"hotbkcolor") {
    hot_bk_color_ = ParseMarkupColor(value);
  } else if (name == L"pushedbkcolor") {
    pushed_bk_color_ = ParseMarkupColor(value);
  } else if (name == L"hottextcolor") {
    hot_text_color_ = ParseMarkupColor(value);
  } else if (name == L"pushedtextcolor") {
    pushed_text_color_ = ParseMarkupColor(value);
  } else {
    CLabelUI::SetAttribute(name, value);
  }
}

void CButtonUI::DoEvent(TEventUI& event) {
  switch (event.type) {
    case UIEvent::kMouseEnter:
      // A disabled button never turns hot, but leaving always clears hot.
      if (enabled_) {
        hot_ = true;
        Invalidate();
      }
      return;
    case UIEvent::kMouseLeave:
      hot_ = false;
      Invalidate();
      return;
    case UIEvent::kButtonDown:
    case UIEvent::kDoubleClick:
      // A press counts only inside the button's own rectangle.
      if (enabled_ && pos_.Contains(event.mouse)) {
        pushed_ = captured_ = true;
        Invalidate();
      }
      return;
    case UIEvent::kMouseMove:
      // While captured, moving out un-pushes the button and moving back in pushes it again.
      if (captured_) {
        bool inside = pos_.Contains(event.mouse);
        if (inside != pushed_) {
          pushed_ = inside;
          Invalidate();
        }
      }
      return;
    case UIEvent::kButtonUp:
      if (captured_) {
        const bool inside = pos_.Contains(event.mouse);
        pushed_ = captured_ = false;
        Invalidate();
        // Activation happens only when the release is inside, so dragging off the button cancels
        // the click.
        if (inside) Activate();
      }
      return;
    case UIEvent::kKeyDown:
      if (event.key == skinui::kVkSpace || event.key == skinui::kVkReturn) Activate();
      return;
    case UIEvent::kSetFocus:
    // Focus changes repaint the button because ShowsHot depends on focus.
    case UIEvent::kKillFocus:
      Invalidate();
      return;
    default:
      CLabelUI::DoEvent(event);
  }
}

bool CButtonUI::ShowsHot() const {
  // A button reached with Tab looks as it does under the mouse, so a person
  // sees which one Enter presses.
  return hot_ || (IsFocused() && manager_->KeyboardFocusShown());
}

void CButtonUI::PaintBkColor(Painter& painter) {
  uint32_t colour = bk_color_;
  // Pushed beats hot; a zero-alpha colour counts as unset and falls back to the plain background.
  if (enabled_ && pushed_ && (pushed_bk_color_ >> 24) != 0) {
    colour = pushed_bk_color_;
  } else if (enabled_ && ShowsHot() && (hot_bk_color_ >> 24) != 0) {
    colour = hot_bk_color_;
  }
  if ((colour >> 24) != 0) {
    painter.FillRoundRect(pos_, border_round_.cx, border_round_.cy, colour);
  }
}

void CButtonUI::PaintStatusImage(Painter& painter) {
  // A state without its own image falls back to the normal one.
  if (!enabled_ && !disabled_image_.empty() && DrawImage(painter, disabled_image_)) return;
  if (enabled_ && pushed_ && !pushed_image_.empty() && DrawImage(painter, pushed_image_)) return;
  if (enabled_ && ShowsHot() && !hot_image_.empty() && DrawImage(painter, hot_image_)) return;
  if (!normal_image_.empty()) DrawImage(painter, normal_image_);
}

void CButtonUI::PaintText(Painter& painter) {
  uint32_t colour = text_color_;
  // Same priority as the background: pushed, then hot, then the label's own colour.
  if (enabled_ && pushed_ && (pushed_text_color_ >> 24) != 0) {
    colour = pushed_text_color_;
  } else if (enabled_ && ShowsHot() && (hot_text_color_ >> 24) != 0) {
    colour = hot_text_color_;
  }
  PaintTextColored(painter, colour);
}

// ---- COptionUI --------------------------------------------------------------

CControlUI* COptionUI::GetInterface(const std::wstring& name) {
  if (name == L"Option") return this;
  return CButtonUI::GetInterface(name);
}

void COptionUI::Selected(bool selected) {
  // An unchanged state neither repaints nor sends selectchanged.
  if (selected_ == selected) return;
  selected_ = selected;
  Invalidate();
  Notify(L"selectchanged");
}

bool COptionUI::Activate() {
  // The click notification goes out first, then the toggle. An unreachable option does neither.
  if (!CButtonUI::Activate()) return false;
  Selected(!selected_);
  return true;
}

void COptionUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
  using namespace skinui;
  if (name == L"selected") {
    // The markup sets the initial state; no one listens yet.
    selected_ = ParseMarkupBool(value);
  } else if (name == L"selectedimage") {
    selected_image_ = value;
  } else if (name == L"selectedtextcolor") {
    selected_text_color_ = ParseMarkupColor(value);
  } else {
    CButtonUI::SetAttribute(name, value);
  }
}

void COptionUI::PaintStatusImage(Painter& painter) {
  // The selected image takes precedence over every state image, disabled included.
  if (selected_ && !selected_image_.empty() && DrawImage(painter, selected_image_)) return;
  CButtonUI::PaintStatusImage(painter);
}

void COptionUI::PaintText(Painter& painter) {
  if (selected_ && (selected_text_color_ >> 24) != 0) {
    PaintTextColored(painter, selected_text_color_);
  } else {
    CButtonUI::PaintText(painter);
  }
}

CControlUI* CCheckBoxUI::GetInterface(const std::wstring& name) {
  if (name == L"CheckBox") return this;
  return COptionUI::GetInterface(name);
}

// ---- CProgressUI ------------------------------------------------------------

CControlUI* CProgressUI::GetInterface(const std::wstring& name) {
  if (name == L"Progress") return this;
  return CLabelUI::GetInterface(name);
}

void CProgressUI::SetValue(int value) {
  // For example, with range 0..100, SetValue(150) stores 100; a clamped value equal to the current
  // one does nothing.
  value = std::clamp(value, min_, max_);
  if (value == value_) return;
  value_ = value;
  Invalidate();
}

void CProgressUI::SetForeImage(const std::wstring& description) {
  fore_image_ = description;
  Invalidate();
}

void CProgressUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
  using namespace skinui;
  if (name == L"foreimage") {
    SetForeImage(value);
  } else if (name == L"value") {
    SetValue(static_cast<int>(ParseMarkupInt(value.c_str())));
  } else {
    CLabelUI::SetAttribute(name, value);
  }
}

void CProgressUI::PaintStatusImage(Painter& painter) {
  // Nothing is drawn without a fore image, with an empty or inverted range, or at the minimum.
  if (fore_image_.empty() || max_ <= min_ || value_ <= min_) return;
  // The product is taken in 64 bits so a wide control with a large range cannot overflow. Width
  // 200 with range 0..100 and value 37 gives 200*37/100 = 74 units filled.
  const int filled = static_cast<int>(static_cast<long long>(pos_.width()) * (value_ - min_) /
                                      (max_ - min_));
  if (filled <= 0) return;
  // The fore image is laid over the filled part only, so its rounded end
  // moves with the value.
  const Rect full = pos_;
  // pos_ is narrowed only for the draw so the image is limited to the filled part. It is restored
  // at once so layout and hit testing keep the full rectangle.
  pos_.right = pos_.left + filled;
  DrawImage(painter, fore_image_);
  pos_ = full;
}
