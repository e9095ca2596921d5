/*
 * Builds the content of a borderless skinned window from a skin file while the window is being
 * created, then keeps it in step with the native window. OnCreate loads and builds the markup into
 * manager_, sizes the window to the skin's initial size at the current scale, and calls the
 * OnSkinLoaded hook, which may create the shadow. HandleWindowMessage passes each message to the
 * shadow first, then handles hit testing, the rounded region on resize, density changes and
 * closing before handing the rest to SkinWindowBase. ShowModal and Close share modal_ and
 * modal_result_: Close posts kWmClose, and the modal loop records its wParam as the result.
 */
#include "skin/skin_frame.h"

#include <cstdlib>

#include "skin/markup_builder.h"
#include "skin/skin_archive.h"
#include "skinui/image_description.h"
#include "utils/debug_log.h"
#include "utils/path.h"
#include "utils/text.h"

using namespace skinui;

namespace {

// The default failure handler ends the process, so OnCreate returns after a load failure only when
// a custom handler returns.
void DefaultLoadFailure(const std::wstring& skin_file) {
  DEBUG_LOG(L"skin %s failed to load: %s", skin_file, SkinPackage::LastError());
  ShowSystemMessageBox(L"加载资源文件失败", L"SkinUI");
  std::exit(1);
}

CSkinFrame::LoadFailureHandler g_load_failure = DefaultLoadFailure;

}  // namespace

// Passing nullptr puts back the default handler, so g_load_failure is never null.
void CSkinFrame::SetLoadFailureHandler(LoadFailureHandler handler) {
  g_load_failure = handler != nullptr ? handler : DefaultLoadFailure;
}

CSkinFrame::CSkinFrame(const SkinWindowInfo& info) : info_(info) {}

// Destroys the native window only if it still has a handle.
CSkinFrame::~CSkinFrame() {
  if (GetHWND() != kNoWindow) DestroyWindow();
}

bool CSkinFrame::Create(WindowHandle parent, const std::wstring& title, uint32_t style,
                        uint32_t ex_style, int x, int y, int cx, int cy) {
  return CNativeWindow::Create(parent, info_.class_name, title, style, ex_style, x, y, cx, cy);
}

// The folder is computed once per call and captured by value, so the returned reader does not
// depend on this frame staying alive.
SkinFileReader CSkinFrame::FileReader() const {
  const std::wstring skin_folder =
      Utils::JoinPath(Utils::FolderPart(Utils::ExecutablePath()), info_.skin_folder);
  return [skin_folder](const std::wstring& path, std::vector<uint8_t>& bytes) {
    return SkinPackage::ReadSkinFile(skin_folder, path, bytes);
  };
}

void CSkinFrame::OnCreate() {
  // A borderless window: no caption.
  SetStyle((GetStyle() & 0xFF3FFFFF) | 0x06000000);
  // The filter goes in before any check that can end creation, so Escape is swallowed even when
  // the window stays blank.
  manager_.AddMessageFilter(this);
  if (info_.source_kind == 4) {
    if (!SkinPackage::Open()) {
      // No package in the resources: the window stays blank.
      DEBUG_LOG(L"CSkinFrame::OnCreate: no skin package");
      return;
    }
  }
  // The reader and the scale are set on manager_ before Build, which receives the manager.
  manager_.SetFileReader(FileReader());
  manager_.SetScale(GetDpiScale());
  std::vector<uint8_t> xml;
  std::wstring error;
  CControlUI* root = nullptr;
  if (SkinPackage::LoadSkinFile(info_.skin_file, xml, error)) {
    root = CMarkupBuilder::Build(xml, manager_, this, &error);
  }
  if (root == nullptr) {
    DEBUG_LOG(L"CSkinFrame::OnCreate: %s: %s", info_.skin_file, error);
    // Reached both when the file cannot be loaded and when the markup cannot be built; error holds
    // whichever message was set.
    g_load_failure(info_.skin_file);
    return;
  }
  manager_.AttachDialog(root);
  manager_.AddNotifier(this);
  skin_loaded_ = true;
  // The skin's initial size is in layout units. At scale 1.5, a 360 x 180 skin gives a 540 x 270
  // window. The window keeps its position, and a zero size on either axis leaves it unsized.
  const Size init = ScaleSize(manager_.GetInitSize(), manager_.scale());
  if (init.cx > 0 && init.cy > 0) {
    const Rect r = GetWindowRect();
    SetWindowPos(r.left, r.top, init.cx, init.cy);
  }
  OnSkinLoaded();
}

void CSkinFrame::OnSkinLoaded() {
  // Clears style bits once more after the skin is built.
  SetStyle(GetStyle() & 0xFF3EFFFF);
  if (Utils::EqualsIgnoreCase(manager_.GetWindowCustomAttribute(L"showshadow"), L"true")) {
    // The shadow exists only when the skin's showshadow attribute equals true, ignoring case.
    shadow_.Create(this);
    shadow_.SetScale(manager_.scale());
    ApplyShadowAttributes();
  }
}

// Each attribute is applied only when it is present and non-empty, so any shadow setting the skin
// omits stays at the shadow's own value.
void CSkinFrame::ApplyShadowAttributes() {
  auto attr = [this](const wchar_t* name) { return manager_.GetWindowCustomAttribute(name); };
  if (!attr(L"shadowsize").empty()) shadow_.SetSize(static_cast<int>(ParseMarkupInt(attr(L"shadowsize").c_str())));
  if (!attr(L"shadowsharpness").empty()) {
    shadow_.SetSharpness(static_cast<int>(ParseMarkupInt(attr(L"shadowsharpness").c_str())));
  }
  if (!attr(L"shadowdarkness").empty()) {
    shadow_.SetDarkness(static_cast<int>(ParseMarkupInt(attr(L"shadowdarkness").c_str())));
  }
  if (!attr(L"shadowposition").empty()) {
    Size pos = ParseMarkupSize(attr(L"shadowposition"));
    shadow_.SetPosition(pos.cx, pos.cy);
  }
  if (!attr(L"shadowcolor").empty()) shadow_.SetColor(ParseMarkupColor(attr(L"shadowcolor")));
}

void CSkinFrame::OnNotify(SkinNotify& msg) {
  if (msg.type == L"click") OnControlClick(msg);
}

// Only the four standard button names act, and the match is case-sensitive. Close(1) posts the
// close and does not destroy the window directly.
void CSkinFrame::OnControlClick(SkinNotify& msg) {
  if (msg.sender == nullptr) return;
  const std::wstring& name = msg.sender->GetName();
  if (name == L"closebtn") {
    Close(1);
  } else if (name == L"minbtn") {
    SendMessage(GetHWND(), kWmSysCommand, kScMinimize, 0);
  } else if (name == L"maxbtn") {
    SendMessage(GetHWND(), kWmSysCommand, kScMaximize, 0);
  } else if (name == L"restorebtn") {
    SendMessage(GetHWND(), kWmSysCommand, kScRestore, 0);
  }
}

void CSkinFrame::Close(uint32_t code) {
  // Posting rather than sending means a modal loop in ShowModal sees the kWmClose and records its
  // code.
  if (IsWindow(GetHWND())) PostMessage(GetHWND(), kWmClose, code, 0);
}

intptr_t CSkinFrame::MessageFilter(uint32_t message, uintptr_t wParam, intptr_t lParam,
                                   bool& handled) {
  // Escape does nothing at all in a skinned window.
  if (message == kWmKeyDown && wParam == kVkEscape) {
    // Returns 1 with handled set. Every other message returns 0 and leaves handled as it was.
    handled = true;
    return 1;
  }
  return 0;
}

intptr_t CSkinFrame::HitTest(intptr_t lParam) {
  const Rect window = GetWindowRect();
  // The caption and the controls are in layout units.
  const Point p = manager_.ToLayout(Point{LParamX(lParam) - window.left, LParamY(lParam) - window.top});
  const Rect caption = manager_.GetCaptionRect();
  const Size client = manager_.GetLayoutSize();
  // caption.right is an inset from the right edge. With a caption of {0,0,0,35} on a 600-unit
  // layout, points with x from 0 to 599 and y from 0 to 34 are in the band.
  if (p.x >= caption.left && p.x < client.cx - caption.right && p.y >= caption.top &&
      p.y < caption.bottom) {
    CControlUI* control = manager_.FindControl(p);
    if (control != nullptr) {
      const std::wstring cls = control->GetClass();
      // Buttons, options and text in the band stay clickable. Other controls there, such as
      // layouts, drag the window. A point with no control is client area.
      if (!Utils::EqualsIgnoreCase(cls, L"Button") && !Utils::EqualsIgnoreCase(cls, L"Option") &&
          !Utils::EqualsIgnoreCase(cls, L"Text")) {
        return kHtCaption;
      }
    }
  }
  return kHtClient;
}

void CSkinFrame::UpdateRegion(Size client) {
  const Size round = ScaleSize(manager_.GetRoundCorner(), manager_.scale());
  if (round.cx == 0 && round.cy == 0) return;
  // A rounded rectangle from (0,0) to (width + 1, height + 1).
  std::vector<RowSpan> spans = RoundRectSpans(client.cx + 1, client.cy + 1, round.cx, round.cy);
  // Keeps the first client.cy spans and caps each span's end at the client width. A 360 x 180
  // client gets spans built for 361 x 181, cut back to 180 rows ending at or before 360.
  spans.resize(std::max(0, client.cy));
  for (RowSpan& s : spans) s.end = std::min(s.end, client.cx);
  SetRegion(spans);
}

intptr_t CSkinFrame::HandleWindowMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  // The shadow follows its owner (it sees each message first, as a
  // subclassed window procedure would).
  shadow_.OnOwnerMessage(message, wParam, lParam);
  switch (message) {
    case kWmCreate:
      OnCreate();
      return 0;
    case kWmNcHitTest:
      return HitTest(lParam);
    case kWmSize:
      // Skipped when minimized, so the region is not rebuilt for a collapsed size.
      if (wParam != kSizeMinimized) UpdateRegion(Size{LParamX(lParam), LParamY(lParam)});
      break;
    case kWmDpiChanged:
      // The backend sizes the window to the system's suggestion next; the
      // layout, the images and the shadow follow the new density.
      manager_.SetScale(ScaleForDpi(static_cast<int>(wParam & 0xFFFF)));
      shadow_.SetScale(manager_.scale());
      UpdateRegion(GetClientSize());
      Invalidate();
      return 0;
    case kWmClose:
      // Re-enables the owner when a modal frame closes by a path other than the ShowModal loop.
      if (modal_ && GetOwner() != kNoWindow) {
        if (CNativeWindow* owner = FromHandle(GetOwner())) {
          owner->EnableWindow(true);
          owner->SetForeground();
        }
      }
      break;
    default:
      break;
  }
  return SkinWindowBase::HandleWindowMessage(message, wParam, lParam);
}

uint32_t CSkinFrame::ShowModal() {
  const WindowHandle self = GetHWND();
  if (self == kNoWindow) return 0;
  ShowWindow(true);
  CNativeWindow* owner = FromHandle(GetOwner());
  if (owner != nullptr) owner->EnableWindow(false);
  modal_ = true;
  modal_result_ = 0;
  Message msg;
  bool quit = false;
  int quit_code = 0;
  while (IsWindow(self)) {
    // A false GetMessage means a quit message. The loop stops, and the quit is posted again after
    // cleanup so an outer loop also ends.
    if (!GetMessage(msg)) {
      quit = true;
      quit_code = static_cast<int>(msg.wParam);
      break;
    }
    if (msg.window == self && msg.message == kWmClose) {
      modal_result_ = static_cast<uint32_t>(msg.wParam);
      // The owner is re-enabled before the close is dispatched, while this window still exists.
      if ((owner = FromHandle(GetOwner())) != nullptr) {
        owner->EnableWindow(true);
        owner->SetForeground();
      }
    }
    DispatchMessage(msg);
  }
  modal_ = false;
  if ((owner = FromHandle(GetOwner())) != nullptr) {
    owner->EnableWindow(true);
    owner->SetForeground();
  }
  if (quit) PostQuitMessage(quit_code);
  return modal_result_;
}

void CSkinFrame::CenterWindow() {
  const Rect self = GetWindowRect();
  const Rect work = GetWorkArea();
  Rect reference = work;
  CNativeWindow* owner = FromHandle(GetOwner());
  if (owner != nullptr && !owner->IsMinimized()) reference = owner->GetWindowRect();
  // For a 1920 x 1040 work area with no owner, a 360 x 180 window goes to x = 780 and y = 430. The
  // clamps then keep it inside the work area when it is centred over an owner near the edge.
  int x = reference.left + (reference.width() - self.width()) / 2;
  int y = reference.top + (reference.height() - self.height()) / 2;
  if (x < work.left) {
    x = work.left;
  } else if (x + self.width() > work.right) {
    x = work.right - self.width();
  }
  if (y < work.top) {
    y = work.top;
  } else if (y + self.height() > work.bottom) {
    y = work.bottom - self.height();
  }
  MoveTo(x, y);
}
