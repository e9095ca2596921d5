/*
 * Drives a frame animation on a label or button. Attributes fill a SequenceAnimation, and DoInit
 * or Start sets timer kSequenceTimerId with the span. Each timer event asks Tick for the next
 * frame, which FramePath formats into the background image path. When Tick reports stop, the timer
 * is killed and the last image stays.
 */
#include "skin/sequence_controls.h"

#include <cwchar>
#include <cwctype>

#include "skinui/control_manager.h"
#include "skinui/image_description.h"
#include "utils/text.h"

// Only sequencebkimage needs exact case; false sends an unknown name on to the base control.
bool SequenceAnimation::SetAttribute(const std::wstring& name, const std::wstring& value) {
  // Only the exact text "false" turns a flag off.
  if (name == L"sequencebkimage") {
    format = value;
  } else if (Utils::EqualsIgnoreCase(name, L"sequencecount")) {
    count = static_cast<int32_t>(skinui::ParseMarkupInt(value.c_str()));
  } else if (Utils::EqualsIgnoreCase(name, L"sequencespan")) {
    span_ = static_cast<int32_t>(skinui::ParseMarkupInt(value.c_str()));
  } else if (Utils::EqualsIgnoreCase(name, L"sequenceloop")) {
    loop = value != L"false";
  } else if (Utils::EqualsIgnoreCase(name, L"autostart")) {
    auto_start = value != L"false";
  } else if (Utils::EqualsIgnoreCase(name, L"sequenceround")) {
    back_and_forth_ = value != L"false";
  } else {
    return false;
  }
  return true;
}

int64_t SequenceAnimation::Tick(bool& stop) {
  stop = false;
  // With no format the timer keeps running and nothing is shown.
  if (format.empty()) return -1;
  // The comparison is unsigned: a count of 0 never wraps.
  if (forward && static_cast<uint32_t>(index) > static_cast<uint32_t>(count - 1)) {
    // Past the end, round mode turns back at count - 2 (count 3 gives 0,1,2,1,0,...); otherwise it
    // wraps to 0, or stops with the last frame still shown.
    if (back_and_forth_) {
      forward = false;
      index = count - 2;
    } else {
      index = 0;
      if (!loop) {
        stop = true;
        return -1;
      }
    }
  }
  // Back at 0 going backwards, round mode turns forward and shows 0 once; without loop it stops,
  // leaving frame 1 shown.
  if (!forward && index == 0) {
    if (back_and_forth_) forward = true;
    index = 0;
    if (!loop) {
      stop = true;
      return -1;
    }
  }
  const int64_t frame = index;
  index += forward ? 1 : -1;
  return frame;
}

namespace {

// True when |format| holds exactly one integer conversion (with optional
// flags, width and precision) and otherwise only text and "%%": anything
// else would make the formatter read arguments that are not there.
bool IsFrameFormat(const std::wstring& format) {
  int conversions = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != L'%') continue;
    // The ++i skips the '%'; "%%" is no conversion.
    if (++i < format.size() && format[i] == L'%') continue;
    while (i < format.size() && std::wcschr(L"-+ #0", format[i])) ++i;
    while (i < format.size() && (std::iswdigit(format[i]) || format[i] == L'.')) ++i;
    // A '%' at the end or a non-integer conversion such as %s or %n fails; "%.3d.png" passes.
    if (i >= format.size() || !std::wcschr(L"diuxXo", format[i])) return false;
    ++conversions;
  }
  return conversions == 1;
}

}  // namespace

std::wstring SequenceAnimation::FramePath(int64_t frame) const {
  wchar_t buffer[261] = {0};
  // A rejected format gives an empty path, which clears the image.
  if (!IsFrameFormat(format)) return {};
  std::swprintf(buffer, 261, format.c_str(), static_cast<int>(frame));
  return buffer;
}

template <class Base>
void SequenceControl<Base>::Start() {
  // The direction is not reset.
  anim_.index = 0;
  if (this->manager_ != nullptr) this->manager_->SetTimer(this, kSequenceTimerId, static_cast<uint32_t>(anim_.span_));
}

template <class Base>
void SequenceControl<Base>::Stop() {
  if (this->manager_ != nullptr) this->manager_->KillTimer(this, kSequenceTimerId);
}

template <class Base>
void SequenceControl<Base>::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (!anim_.SetAttribute(name, value)) Base::SetAttribute(name, value);
}

template <class Base>
void SequenceControl<Base>::DoInit() {
  if (anim_.auto_start && this->manager_ != nullptr)
    this->manager_->SetTimer(this, kSequenceTimerId, static_cast<uint32_t>(anim_.span_));
}

template <class Base>
void SequenceControl<Base>::DoEvent(TEventUI& event) {
  Base::DoEvent(event);
  if (event.type != UIEvent::kTimer) return;
  bool stop = false;
  const int64_t frame = anim_.Tick(stop);
  if (stop) {
    Stop();
    return;
  }
  if (frame < 0) return;
  this->SetBkImage(anim_.FramePath(frame));
  this->Invalidate();
}

// The header's extern declarations rely on these instantiations.
template class SequenceControl<CLabelUI>;
template class SequenceControl<CButtonUI>;

CControlUI* CSequenceLabelUI::GetInterface(const std::wstring& name) {
  if (name == L"SequenceLabel") return this;
  return CLabelUI::GetInterface(name);
}

CControlUI* CSequenceButtonUI::GetInterface(const std::wstring& name) {
  if (name == L"SequenceButton") return this;
  return CButtonUI::GetInterface(name);
}
