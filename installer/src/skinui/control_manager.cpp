/*
 * Runs one window's skin UI. It owns the control tree given to AttachDialog, indexes it by name,
 * and caches fonts, decoded images and parsed image descriptions. MessageHandler turns window
 * messages into events for controls. It maps device coordinates to layout units, tracks the
 * hovered, captured and focused controls, sends keys to the focus, and takes timer and
 * queued-notification wake-ups. Controls call back through ReapObjects, SetTimer, SendNotify and
 * Invalidate, and ReapObjects clears the focus, hover and capture pointers before a control goes
 * away. Paint lays the tree out only when flagged, then paints it at the current scale.
 */
#include "skinui/control_manager.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "skinui/messages.h"
#include "skinui/painter.h"
#include "utils/debug_log.h"
#include "utils/system.h"
#include "utils/text.h"

using skinui::Point;

CSkinManagerUI::CSkinManagerUI() = default;

CSkinManagerUI::~CSkinManagerUI() {
  // Controls reap themselves from this manager while the tree goes away.
  std::unique_ptr<CControlUI> root = std::move(root_);
  // Moving the tree out first leaves root_ empty while controls are destroyed, so any call they
  // make back into the manager during teardown sees no tree.
  root.reset();
  // Only timers still recorded and not killed have a host timer to stop; killed entries were
  // already stopped by KillTimer.
  for (const Timer& t : timers_) {
    if (!t.killed && host_ != nullptr) host_->KillSystemTimer(t.system_id);
  }
}

bool CSkinManagerUI::AttachDialog(CControlUI* root) {
  if (root == nullptr) return false;
  // Clearing these before the old tree is replaced means its destruction cannot leave them
  // pointing at freed controls.
  focus_ = hover_ = captured_ = nullptr;
  root_.reset(root);
  root_->SetManager(this, nullptr);
  names_.clear();
  IndexNames(root_.get());
  // DoInit runs only after every name is indexed, so an init step can find any other control by
  // name.
  root_->ForEach([](CControlUI* c) { c->DoInit(); });
  need_layout_ = true;
  Invalidate();
  return true;
}

void CSkinManagerUI::IndexNames(CControlUI* root) {
  root->ForEach([this](CControlUI* c) {
    // The first control of a name wins, as the markup lists them.
    if (!c->GetName().empty()) names_.emplace(c->GetName(), c);
  });
}

CControlUI* CSkinManagerUI::FindControl(const std::wstring& name) const {
  auto it = names_.find(name);
  return it == names_.end() ? nullptr : it->second;
}

// Delegates hit testing to the tree; with no tree attached nothing is ever under the point.
CControlUI* CSkinManagerUI::FindControl(Point point) const {
  if (root_ == nullptr) return nullptr;
  return root_->FindControlAt(point);
}

void CSkinManagerUI::ReapObjects(CControlUI* control) {
  if (focus_ == control) focus_ = nullptr;
  if (hover_ == control) hover_ = nullptr;
  if (captured_ == control) captured_ = nullptr;
  KillTimers(control);
  // The map is keyed by name, so the scan goes by value and removes every entry pointing at the
  // control; erase returns the next iterator, which keeps the walk valid.
  for (auto it = names_.begin(); it != names_.end();) {
    it = it->second == control ? names_.erase(it) : std::next(it);
  }
}

// Keeps insertion order; a repeated name overwrites its value in place rather than adding a second
// entry.
void CSkinManagerUI::AddWindowCustomAttribute(const std::wstring& name, const std::wstring& value) {
  for (auto& [n, v] : custom_attributes_) {
    if (n == name) {
      v = value;
      return;
    }
  }
  custom_attributes_.emplace_back(name, value);
}

std::wstring CSkinManagerUI::GetWindowCustomAttribute(const std::wstring& name) const {
  for (const auto& [n, v] : custom_attributes_) {
    if (n == name) return v;
  }
  return {};
}

// A repeated id replaces the earlier font. The default is a copy, so re-adding the same id later
// without the flag leaves the default as it was.
void CSkinManagerUI::AddFont(int id, const skinui::FontSpec& font, bool is_default) {
  fonts_[id] = font;
  if (is_default) default_font_ = font;
}

// Any id never added, -1 included, falls back to default_font_, which stays default-constructed
// until a font is added with is_default.
skinui::FontSpec CSkinManagerUI::GetFont(int id) const {
  auto it = fonts_.find(id);
  return it == fonts_.end() ? default_font_ : it->second;
}

void CSkinManagerUI::SetScale(double scale) {
  // Out-of-range scales are pinned, e.g. 0.8 becomes 1.0 and 5 becomes 4. An unchanged scale
  // returns early, which keeps the image cache.
  scale = std::clamp(scale, 1.0, 4.0);
  if (scale == scale_) return;
  scale_ = scale;
  // Every cached bitmap was decoded or resampled for the old scale, so all of them go; the next
  // paint reloads each through GetImage.
  images_.clear();
  NeedUpdate();
}

// For example, at scale 2 the device point (7, 3) gives layout x = 3.
skinui::Point CSkinManagerUI::ToLayout(skinui::Point device) const {
  return Point{skinui::UnscaleCoordinate(device.x, scale_),
               skinui::UnscaleCoordinate(device.y, scale_)};
}

skinui::Size CSkinManagerUI::GetLayoutSize() const {
  return skinui::Size{skinui::UnscaleLengthCovering(client_size_.cx, scale_),
                      skinui::UnscaleLengthCovering(client_size_.cy, scale_)};
}

namespace {

// The densities the skin images are drawn at, and the file of each beside
// the 96-DPI one ("a\\b.png" -> "a\\b@2x.png").
struct ImageVariant {
  double scale;
  const wchar_t* suffix;
};
constexpr ImageVariant kImageVariants[] = {{1.0, L""}, {1.5, L"@1.5x"}, {2.0, L"@2x"}};

std::wstring VariantPath(const std::wstring& path, const wchar_t* suffix) {
  if (*suffix == 0) return path;
  const size_t dot = path.rfind(L'.');
  const size_t folder = path.find_last_of(L"\\/");
  if (dot == std::wstring::npos || (folder != std::wstring::npos && dot < folder)) {
    return path + suffix;
  }
  return path.substr(0, dot) + suffix + path.substr(dot);
}

// The variants to try for |scale|, nearest first; between two equally near
// the larger wins (shrinking loses less than enlarging).
std::vector<ImageVariant> VariantsByDistance(double scale) {
  // For scale 1.25 the distances are 0.25, 0.25 and 0.75, so the order is 1.5, 1.0, 2.0. For 3.0
  // it is 2.0, 1.5, 1.0.
  std::vector<ImageVariant> order(std::begin(kImageVariants), std::end(kImageVariants));
  std::stable_sort(order.begin(), order.end(), [scale](const ImageVariant& a, const ImageVariant& b) {
    const double da = std::abs(a.scale - scale), db = std::abs(b.scale - scale);
    if (da != db) return da < db;
    return a.scale > b.scale;
  });
  return order;
}

}  // namespace

// The first variant that both reads and decodes wins, even if it is far from the scale. Without a
// file reader nothing is ever found.
std::shared_ptr<skinui::Bitmap> CSkinManagerUI::LoadScaledImage(const std::wstring& path,
                                                                uint32_t mask) {
  if (!file_reader_) return nullptr;
  std::vector<uint8_t> bytes;
  for (const ImageVariant& variant : VariantsByDistance(scale_)) {
    bytes.clear();
    if (!file_reader_(VariantPath(path, variant.suffix), bytes)) continue;
    std::shared_ptr<skinui::Bitmap> image = skinui::DecodeImage(bytes.data(), bytes.size(), mask);
    if (image == nullptr) continue;
    image->set_scale(variant.scale);
    // An exact density match is handed out as decoded, without resampling.
    if (variant.scale == scale_) return image;
    // Another density: resample to this one from the image's layout size,
    // so that source rectangles and corners land where the skin says.
    const int layout_w = std::max(1, skinui::ScaleLength(image->width(), 1.0 / variant.scale));
    const int layout_h = std::max(1, skinui::ScaleLength(image->height(), 1.0 / variant.scale));
    auto scaled = std::make_shared<skinui::Bitmap>(skinui::ResampleBitmap(
        *image, skinui::ScaleLength(layout_w, scale_), skinui::ScaleLength(layout_h, scale_)));
    scaled->set_scale(scale_);
    return scaled;
  }
  return nullptr;
}

// The colour key is part of the key, so one file used with two masks is decoded twice. Entries
// stay until SetScale clears the cache.
std::shared_ptr<skinui::Bitmap> CSkinManagerUI::GetImage(const std::wstring& path, uint32_t mask) {
  auto key = std::make_pair(path, mask);
  auto it = images_.find(key);
  if (it != images_.end()) return it->second;
  std::shared_ptr<skinui::Bitmap> image = LoadScaledImage(path, mask);
  // A miss is cached too: skins name images that do not exist (disabled
  // states), and they are asked for at every paint.
  images_.emplace(key, image);
  return image;
}

// Each distinct text is parsed once. The reference returned points into a std::map that this code
// never erases from, so it stays valid across later inserts.
const skinui::ImageDescription& CSkinManagerUI::GetImageDescription(const std::wstring& text) {
  auto it = descriptions_.find(text);
  if (it != descriptions_.end()) return it->second;
  return descriptions_.emplace(text, skinui::ParseImageDescription(text)).first->second;
}

// Entries are matched by control and local id. A killed entry is still in the list, so re-arming
// it reuses its old system id.
bool CSkinManagerUI::SetTimer(CControlUI* control, uint32_t id, uint32_t interval_ms) {
  for (Timer& t : timers_) {
    if (t.control != control || t.local_id != id) continue;
    if (!t.killed) return false;  // running: the interval stays
    t.killed = false;
    t.interval = interval_ms;
    if (host_ != nullptr) host_->SetSystemTimer(t.system_id, interval_ms);
    return true;
  }
  // System ids run 1, 2, ..., 254, then 0, then 1 again, since 254 + 1 wraps to 0.
  timer_counter_ = (timer_counter_ + 1) % 255;
  timers_.push_back(Timer{control, id, timer_counter_, interval_ms, false});
  // Without a host the timer is only recorded and never fires.
  if (host_ != nullptr) host_->SetSystemTimer(timer_counter_, interval_ms);
  return true;
}

// Marks the entry killed rather than removing it, and answers true for any known timer, even one
// already killed; false only when the pair was never set.
bool CSkinManagerUI::KillTimer(CControlUI* control, uint32_t id) {
  for (Timer& t : timers_) {
    if (t.control != control || t.local_id != id) continue;
    if (!t.killed && host_ != nullptr) host_->KillSystemTimer(t.system_id);
    t.killed = true;
    return true;
  }
  return false;
}

// Unlike KillTimer, this removes every entry of the control, so a later SetTimer for it starts
// with a fresh system id.
void CSkinManagerUI::KillTimers(CControlUI* control) {
  for (auto it = timers_.begin(); it != timers_.end();) {
    if (it->control == control) {
      if (!it->killed && host_ != nullptr) host_->KillSystemTimer(it->system_id);
      it = timers_.erase(it);
    } else {
      ++it;
    }
  }
}

// Killed entries are skipped, so a timer message that arrives after KillTimer reaches no control.
void CSkinManagerUI::OnSystemTimer(uint32_t system_id) {
  for (const Timer& t : timers_) {
    if (t.system_id == system_id && !t.killed) {
      SendEvent(t.control, UIEvent::kTimer, t.local_id);
      return;
    }
  }
}

uint32_t CSkinManagerUI::TimerInterval(CControlUI* control, uint32_t id) const {
  for (const Timer& t : timers_) {
    if (t.control == control && t.local_id == id) return t.killed ? 0 : t.interval;
  }
  return 0;
}

// Adding the same notifier twice keeps one entry, so it is notified once per message.
void CSkinManagerUI::AddNotifier(ISkinNotifier* notifier) {
  if (std::find(notifiers_.begin(), notifiers_.end(), notifier) == notifiers_.end()) {
    notifiers_.push_back(notifier);
  }
}

void CSkinManagerUI::RemoveNotifier(ISkinNotifier* notifier) {
  notifiers_.erase(std::remove(notifiers_.begin(), notifiers_.end(), notifier), notifiers_.end());
}

void CSkinManagerUI::SendNotify(CControlUI* sender, const std::wstring& type, uintptr_t wParam,
                                intptr_t lParam, bool async) {
  SkinNotify msg;
  msg.type = type;
  msg.sender = sender;
  msg.wParam = wParam;
  msg.lParam = lParam;
  SendNotify(msg, async);
}

void CSkinManagerUI::SendNotify(SkinNotify& msg, bool async) {
  // Time and mouse position are stamped when the message is sent, so a queued message carries the
  // values from the moment it was sent, not from delivery.
  msg.timestamp = Utils::TickCount();
  msg.mouse = mouse_;
  if (async) {
    {
      std::lock_guard<std::mutex> lock(queue_mutex_);
      queued_.push_back(msg);
    }
    // The wake-up is posted after the lock is released, so the window's thread can take the queue
    // without waiting on this one.
    if (host_ != nullptr) host_->PostNotifyWakeup();
    return;
  }
  if (msg.sender != nullptr) {
    // Copy: a listener may add listeners.
    auto listeners = msg.sender->OnNotify;
    for (auto& listener : listeners) listener(msg);
  }
  // Copied so that a notifier that removes itself or another one during Notify cannot invalidate
  // the loop.
  auto notifiers = notifiers_;
  for (ISkinNotifier* n : notifiers) n->Notify(msg);
}

void CSkinManagerUI::DeliverQueuedNotifications() {
  std::vector<SkinNotify> batch;
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    // Swapping under the lock means handlers run without the mutex held. Messages they queue while
    // running wait for the next wake-up instead of growing this batch.
    batch.swap(queued_);
  }
  for (SkinNotify& msg : batch) {
    if (msg.sender != nullptr) {
      auto listeners = msg.sender->OnNotify;
      for (auto& listener : listeners) listener(msg);
    }
    auto notifiers = notifiers_;
    for (ISkinNotifier* n : notifiers) n->Notify(msg);
  }
}

void CSkinManagerUI::AddMessageFilter(ISkinMessageFilter* filter) {
  if (std::find(filters_.begin(), filters_.end(), filter) == filters_.end()) {
    filters_.push_back(filter);
  }
}

void CSkinManagerUI::RemoveMessageFilter(ISkinMessageFilter* filter) {
  filters_.erase(std::remove(filters_.begin(), filters_.end(), filter), filters_.end());
}

bool CSkinManagerUI::PreMessageHandler(uint32_t message, uintptr_t wParam, intptr_t lParam,
                                       intptr_t& result) {
  // Filters run in the order they were added; the first one that sets handled stops the rest, and
  // result is written only then.
  for (ISkinMessageFilter* f : filters_) {
    bool handled = false;
    intptr_t r = f->MessageFilter(message, wParam, lParam, handled);
    if (handled) {
      result = r;
      return true;
    }
  }
  return false;
}

void CSkinManagerUI::SendEvent(CControlUI* control, UIEvent type, uintptr_t wParam,
                               intptr_t lParam, uint32_t key,
                               const skinui::KeyModifiers& modifiers) {
  // A null control is ignored, so callers can pass an old hover, focus or capture pointer without
  // checking it.
  if (control == nullptr) return;
  TEventUI event;
  event.type = type;
  event.sender = control;
  event.timestamp = Utils::TickCount();
  event.mouse = mouse_;
  event.key = key;
  event.modifiers = modifiers;
  event.wParam = wParam;
  event.lParam = lParam;
  control->DoEvent(event);
}

namespace {

// The control under the mouse that takes input: the topmost hit, or the
// nearest ancestor of it that takes the mouse.
CControlUI* MouseTarget(CControlUI* hit) {
  // A disabled control or one that takes no mouse passes the event up to the nearest enabled
  // ancestor that does.
  for (CControlUI* c = hit; c != nullptr; c = c->GetParent()) {
    if (c->IsMouseTarget() && c->IsEnabled()) return c;
  }
  return nullptr;
}

}  // namespace

void CSkinManagerUI::OnMouseMove(Point point) {
  mouse_ = point;
  CControlUI* target = MouseTarget(FindControl(point));
  // hover_ is updated before the events go out, so the leave and enter handlers already see the
  // new hover; leave is always sent before enter.
  if (target != hover_) {
    CControlUI* old = hover_;
    hover_ = target;
    SendEvent(old, UIEvent::kMouseLeave);
    SendEvent(target, UIEvent::kMouseEnter);
  }
  // While a control holds the capture, it alone gets the moves, even when the pointer is outside
  // it.
  if (captured_ != nullptr) {
    SendEvent(captured_, UIEvent::kMouseMove);
  } else if (target != nullptr) {
    SendEvent(target, UIEvent::kMouseMove);
  }
}

bool CSkinManagerUI::MessageHandler(uint32_t message, uintptr_t wParam, intptr_t lParam,
                                    intptr_t& result, const skinui::KeyModifiers& modifiers) {
  using namespace skinui;
  switch (message) {
    case kWmMouseMove:
      OnMouseMove(ToLayout(Point{LParamX(lParam), LParamY(lParam)}));
      return true;
    case kWmMouseLeave:
      if (hover_ != nullptr) {
        CControlUI* old = hover_;
        hover_ = nullptr;
        SendEvent(old, UIEvent::kMouseLeave);
      }
      return true;
    case kWmLButtonDown:
    case kWmLButtonDblClk: {
      // Treated as a move first, so hover_ matches the click point even when no move message came
      // before the press.
      OnMouseMove(ToLayout(Point{LParamX(lParam), LParamY(lParam)}));
      CControlUI* target = hover_;
      // A click ends the keyboard focus display, and the old focus is repainted so its Tab
      // highlight goes away.
      if (keyboard_focus_) {
        keyboard_focus_ = false;
        if (focus_ != nullptr) focus_->Invalidate();
      }
      if (target == nullptr) {
        SetFocus(nullptr);
        return true;
      }
      if (target->IsFocusable()) SetFocus(target);
      // Capture is taken even by a control that cannot take focus, so its release comes back to
      // it.
      captured_ = target;
      SendEvent(target, message == kWmLButtonDown ? UIEvent::kButtonDown : UIEvent::kDoubleClick);
      return true;
    }
    case kWmLButtonUp: {
      // The release goes to the control that took the press, not the one now under the pointer.
      // With no capture, SendEvent drops the null target.
      mouse_ = ToLayout(Point{LParamX(lParam), LParamY(lParam)});
      CControlUI* target = captured_;
      captured_ = nullptr;
      SendEvent(target, UIEvent::kButtonUp);
      return true;
    }
    case kWmKeyDown:
      // Tab without Ctrl or Alt moves focus forward, and Shift+Tab moves it back.
      if (wParam == kVkTab && !modifiers.control && !modifiers.alt) {
        MoveFocus(!modifiers.shift);
        return true;
      }
      // With no reachable focus the key is left unused (false), so the window can handle it.
      if (ReachableFocus() == nullptr) return false;
      SendEvent(focus_, UIEvent::kKeyDown, wParam, lParam, static_cast<uint32_t>(wParam),
                modifiers);
      return true;
    case kWmChar:
      // The Tab character is not passed on because Tab already moved focus on key down.
      if (wParam == L'\t' || ReachableFocus() == nullptr) return false;
      SendEvent(focus_, UIEvent::kChar, wParam, lParam, static_cast<uint32_t>(wParam), modifiers);
      return true;
    case kWmTimer:
      OnSystemTimer(static_cast<uint32_t>(wParam));
      return true;
    case kWmSkinNotifyQueued:
      DeliverQueuedNotifications();
      return true;
    case kWmKillFocus:
      // Losing window focus ends the capture with a mouse position outside the client area, so a
      // control testing the release point, such as CButtonUI, finds it outside and does not
      // activate. It returns false so the window still handles the message.
      if (captured_ != nullptr) {
        CControlUI* target = captured_;
        captured_ = nullptr;
        mouse_ = Point{-1, -1};
        SendEvent(target, UIEvent::kButtonUp);
      }
      return false;
    default:
      return false;
  }
}

CControlUI* CSkinManagerUI::ReachableFocus() {
  // SetFocus(nullptr) sends kKillFocus to the control that has become unreachable.
  if (focus_ != nullptr && !focus_->IsReachable()) SetFocus(nullptr);
  return focus_;
}

void CSkinManagerUI::MoveFocus(bool forward) {
  if (root_ == nullptr) return;
  std::vector<CControlUI*> ring;
  // The ring follows the order of ForEach, so Tab order is tree order.
  root_->ForEach([&ring](CControlUI* c) {
    if (c->IsFocusable() && c->IsReachable()) ring.push_back(c);
  });
  if (ring.empty()) {
    SetFocus(nullptr);
    return;
  }
  // Set before SetFocus so the new control's kSetFocus handler already sees the keyboard display
  // on.
  keyboard_focus_ = true;
  auto at = std::find(ring.begin(), ring.end(), focus_);
  size_t next;
  if (at == ring.end()) {
    // With three controls, forward from index 2 gives (2+1)%3 = 0 and backward from 0 gives
    // (0+3-1)%3 = 2. A focus outside the ring starts at the first control, or at the last when
    // going backward.
    next = forward ? 0 : ring.size() - 1;
  } else {
    const size_t here = static_cast<size_t>(at - ring.begin());
    next = forward ? (here + 1) % ring.size() : (here + ring.size() - 1) % ring.size();
  }
  SetFocus(ring[next]);
}

void CSkinManagerUI::SetFocus(CControlUI* control) {
  // Setting the same control again sends no events. Otherwise focus_ changes first, then the old
  // control gets kKillFocus and the new one kSetFocus.
  if (control == focus_) return;
  CControlUI* old = focus_;
  focus_ = control;
  SendEvent(old, UIEvent::kKillFocus);
  SendEvent(control, UIEvent::kSetFocus);
}

void CSkinManagerUI::SetClientSize(skinui::Size size) {
  // An unchanged size causes no layout and no repaint.
  if (size == client_size_) return;
  client_size_ = size;
  need_layout_ = true;
  Invalidate();
}

void CSkinManagerUI::NeedUpdate() {
  need_layout_ = true;
  Invalidate();
}

void CSkinManagerUI::Invalidate() {
  // Layout during a paint moves controls, which invalidates them; that paint
  // covers them already.
  if (host_ != nullptr && !painting_) host_->RequestRepaint();
}

void CSkinManagerUI::Paint(skinui::Bitmap& framebuffer) {
  // The framebuffer always ends up the client size in device pixels. With no tree it is only
  // cleared.
  if (framebuffer.width() != client_size_.cx || framebuffer.height() != client_size_.cy) {
    framebuffer.Resize(client_size_.cx, client_size_.cy);
  } else {
    framebuffer.Clear();
  }
  if (root_ == nullptr) return;
  // While this is set, Invalidate asks the host for no repaint.
  painting_ = true;
  // Layout runs only when flagged, on the client area in layout units.
  if (need_layout_) {
    need_layout_ = false;
    const skinui::Size layout = GetLayoutSize();
    root_->SetPos(skinui::Rect{0, 0, layout.cx, layout.cy});
  }
  skinui::Painter painter(framebuffer, scale_);
  const skinui::Size layout = GetLayoutSize();
  root_->DoPaint(painter, skinui::Rect{0, 0, layout.cx, layout.cy});
  painting_ = false;
}
