/*
 * Shows a skinned dialog modally and records which button closed it. The window class is the skin
 * file's name without its extension. OnSkinLoaded looks up the buttons and labels, and
 * OnControlClick compares each click against them. ShowTipDialog creates the window, fills in the
 * text and caption it was given, centres the dialog, runs it modally and returns result().
 */
#include "ui/message_box_wnd.h"

#include "utils/debug_log.h"

using namespace skinui;

namespace {

constexpr wchar_t kDialogTitle[] = L"消息框";

SkinWindowInfo DialogInfo(const std::wstring& skin_file) {
  SkinWindowInfo info;
  info.skin_file = skin_file;
  info.class_name = SkinClassName(skin_file);
  return info;
}

}  // namespace

// Cuts at the last dot: "MessageBox2Wnd.xml" gives "MessageBox2Wnd" and "a.b.xml" gives "a.b". A
// name without a dot comes back whole.
std::wstring SkinClassName(const std::wstring& skin_file) {
  const size_t dot = skin_file.rfind(L'.');
  return dot == std::wstring::npos ? skin_file : skin_file.substr(0, dot);
}

CMessageBoxWnd::CMessageBoxWnd(const std::wstring& skin_file) : CSkinFrame(DialogInfo(skin_file)) {}

void CMessageBoxWnd::OnSkinLoaded() {
  CSkinFrame::OnSkinLoaded();
  SetStyle((GetStyle() & 0xFF3EFFFF) | 0x06000000);
  SetExStyle(GetExStyle() & ~kWsExTopmost);
  ok_ = FindControl(L"okBtn");
  cancel_ = FindControl(L"cancelBtn");
  text_ = FindControl(L"textLbl");
  caption_ = FindControl(L"captionLbl");
}

void CMessageBoxWnd::OnControlClick(SkinNotify& msg) {
  // A click with no sender is dropped and leaves result_ as it was.
  if (msg.sender == nullptr) return;
  if (msg.sender == ok_) {
    result_ = kTipOk;
    Close(1);
  } else if (msg.sender == cancel_) {
    result_ = kTipCancel;
    Close(1);
  } else {
    // Other controls go to the base handler first. result_ then becomes kTipOther, and the dialog
    // stays open unless that handler closes it.
    CSkinFrame::OnControlClick(msg);
    result_ = kTipOther;
  }
}

int32_t ShowTipDialog(const std::wstring& skin_file, WindowHandle owner, const wchar_t* text,
                      const wchar_t* caption) {
  DEBUG_LOG(L"ShowTipDialog: %s caption=%s text=%s", skin_file, caption ? caption : L"(skin)",
            text ? text : L"(skin)");
  CMessageBoxWnd dialog(skin_file);
  // A failed Create answers kTipCancel, the same as a Cancel click.
  if (!dialog.Create(owner, kDialogTitle, kWsVisible | kWsOverlappedWindow, 0)) {
    DEBUG_LOG(L"ShowTipDialog: the window of %s could not be made", skin_file);
    return kTipCancel;
  }
  // A null text or caption, or a skin without that label, keeps the skin's own text.
  if (text != nullptr && dialog.text_label() != nullptr) dialog.text_label()->SetText(text);
  if (caption != nullptr && dialog.caption_label() != nullptr) dialog.caption_label()->SetText(caption);
  dialog.CenterWindow();
  dialog.ShowModal();
  DEBUG_LOG(L"ShowTipDialog: %s answered %d", skin_file, dialog.result());
  // result_ starts as kTipCancel, so a dialog closed without any button click answers kTipCancel.
  return dialog.result();
}
