/*
 * Splits and joins paths by the separator rule of IsPathSeparator, scanning from the end of the
 * path for the last separator.
 */
#include "utils/path.h"

namespace Utils {

bool IsPathSeparator(wchar_t c) { return c == L'/' || c == kPathSeparator; }

std::wstring JoinPath(const std::wstring& folder, const std::wstring& name) {
  // An empty folder gives the name unchanged, its leading separators kept.
  if (folder.empty()) return name;
  size_t start = 0;
  while (start < name.size() && IsPathSeparator(name[start])) ++start;
  std::wstring out = folder;
  if (!IsPathSeparator(out.back())) out += kPathSeparator;
  out.append(name, start, std::wstring::npos);
  return out;
}

std::wstring FileNamePart(const std::wstring& path) {
  for (size_t i = path.size(); i > 0; --i)
    if (IsPathSeparator(path[i - 1])) return path.substr(i);
  return path;
}

std::wstring FolderPart(const std::wstring& path) {
  for (size_t i = path.size(); i > 0; --i)
    if (IsPathSeparator(path[i - 1])) return path.substr(0, i == 1 ? 1 : i - 1);
  return {};
}

}  // namespace Utils
