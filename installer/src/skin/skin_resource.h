// Finds a resource linked into the executable. On Windows this is the
// resource section (FindResource/LoadResource); on Linux the same bytes are
// linked in as a data object and found through this same call.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int kSkinResourceId = 147;
constexpr const wchar_t* kSkinResourceType = L"ZIPRES";
// The program's icon file (.ico bytes). Linux only: on Windows the icon is a
// resource of the system's own kind, which the window classes use directly.
constexpr int kIconResourceId = 145;
constexpr const wchar_t* kIconResourceType = L"ICONFILE";

// Points |data| and |size| at the resource; false when it is missing or empty.
// The bytes live as long as the process.
bool FindSkinResource(int id, const wchar_t* type, const uint8_t** data, size_t* size);
