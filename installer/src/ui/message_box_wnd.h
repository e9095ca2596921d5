// CMessageBoxWnd and ShowTipDialog: every question and message of the
// installer, a small skinned dialog shown modally over its owner. One class
// serves the five dialog skins; the skin decides which buttons and fixed
// texts there are, the caller may put a caption and a text into it.
#pragma once

#include <cstdint>
#include <string>

#include "skin/skin_frame.h"

// What closed the dialog.
enum TipResult : int32_t {
  kTipOk = 0,      // okBtn
  kTipCancel = 1,  // cancelBtn, or closed without a click (Alt+F4)
  kTipOther = 2,   // any other control's click, in practice the close button
};

class CMessageBoxWnd : public CSkinFrame {
 public:
  // |skin_file| e.g. "MessageBox2Wnd.xml"; the window class is its name up
  // to the last ".".
  explicit CMessageBoxWnd(const std::wstring& skin_file);

  void OnSkinLoaded() override;
  void OnControlClick(SkinNotify& msg) override;

  int32_t result() const { return result_; }
  CControlUI* text_label() const { return text_; }
  CControlUI* caption_label() const { return caption_; }

 private:
  int32_t result_ = kTipCancel;
  CControlUI* ok_ = nullptr;
  CControlUI* cancel_ = nullptr;
  CControlUI* text_ = nullptr;
  CControlUI* caption_ = nullptr;
};

// Shows the dialog of |skin_file| modally over |owner| (disabled meanwhile,
// enabled and focused again afterwards) and answers what closed it. A null
// |text| or |caption| keeps the skin's own. Runs on the UI thread; messages
// for other windows (the owner's posted reports among them) are handled
// while the dialog is open. A dialog whose window cannot be made answers
// kTipCancel at once.
int32_t ShowTipDialog(const std::wstring& skin_file, skinui::WindowHandle owner,
                      const wchar_t* text = nullptr, const wchar_t* caption = nullptr);

// The window class of a skin file: its name up to the last ".".
std::wstring SkinClassName(const std::wstring& skin_file);
