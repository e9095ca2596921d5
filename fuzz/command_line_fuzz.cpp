// The Windows-rules command-line splitter, the switch reader, the settings'
// ApplyCommandLine and the route expansion. Checks: QuoteArgument gives back
// every argument through SplitCommandLine, and the download share stays a
// usable fraction whatever the switches say.
#include <algorithm>
#include <string>
#include <vector>

#include "app/installer_settings.h"
#include "fuzz_support.h"
#include "utils/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Byte 0: bit 0 reads the line as pairs of bytes (any character), else as
  // one byte a character; then the system's version name up to a newline;
  // then the command line.
  fuzz::Input in(data, size);
  const bool wide = in.Byte() & 1;
  const std::string version_bytes = in.Field(32);
  const std::string bytes = in.Rest();
  const std::wstring line = wide ? fuzz::WideFrom(bytes) : std::wstring(bytes.begin(), bytes.end());
  if (line.find(L'\0') != std::wstring::npos) return 0;

  const std::vector<std::wstring> parts = Utils::SplitCommandLine(line);
  // Every argument after the program survives quoting and splitting again.
  std::wstring rebuilt = L"program.exe";
  for (size_t i = 1; i < parts.size(); ++i) rebuilt += L" " + Utils::QuoteArgument(parts[i]);
  const std::vector<std::wstring> again = Utils::SplitCommandLine(rebuilt);
  FUZZ_CHECK(again.size() == std::max<size_t>(parts.size(), 1));
  for (size_t i = 1; i < parts.size(); ++i) FUZZ_CHECK(again[i] == parts[i]);

  const Utils::CommandLine switches(line);
  for (const auto& [key, value] : switches.switches()) {
    switches.GetInt(key);
    switches.GetDouble(key, 0.5);
    switches.GetBool(key);
  }

  InstallerSettings settings(L"/nonexistent-folder/VanteloInstaller.exe");
  settings.ApplyCommandLine(line);
  FUZZ_CHECK(settings.DownloadScale >= 0.0 && settings.DownloadScale <= 1.0);
  InstallerSettings::ExpandRoute(settings.DownloadUrl, std::wstring(version_bytes.begin(), version_bytes.end()));
  return 0;
}
