// The program's icon as images: the entries of the icon file linked into the
// program, for a window system that takes the pictures themselves (X11's
// _NET_WM_ICON). Windows uses the icon resource directly and gets none here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "skinui/bitmap.h"

// Decodes the entries of an .ico file: 32-bit DIB entries and PNG entries.
// Entries over |max_side| pixels, other depths and damaged entries are
// skipped. Smallest first.
std::vector<std::shared_ptr<skinui::Bitmap>> DecodeIconFile(const uint8_t* bytes, size_t size, int max_side = 256);

// The program's own icon (resource 145) up to |max_side| pixels; empty when
// the program carries none.
std::vector<std::shared_ptr<skinui::Bitmap>> LoadProgramIcon(int max_side);
