// The system's folder chooser. Windows: the shell's folder browser. Linux:
// the desktop's own chooser (zenity, else kdialog) when one is installed;
// without one the install folder is typed into the edit field.
#pragma once

#include <optional>
#include <string>

#include "skinui/native_window.h"

// Shows the chooser modally over |owner| with |title|; the chosen folder's
// file-system path, or nothing when the user cancelled or no chooser exists.
// The owner's messages keep being handled while the chooser is open.
std::optional<std::wstring> BrowseForFolder(skinui::WindowHandle owner, const std::wstring& title,
                                            const std::wstring& start_folder);
