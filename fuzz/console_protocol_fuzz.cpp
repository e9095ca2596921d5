// The package's and the old uninstaller's console protocols, fed in chunks
// of arbitrary size. Checks: only known codes are reported, at most one final
// state per run, text values stay within their limit, and (for output with
// no overlong line) the reports do not depend on where the reads split it.
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "pipeline/console_protocol.h"

namespace {

struct Report {
  int32_t code;
  double value;
  std::wstring text;
  bool operator==(const Report& o) const {
    return code == o.code && text == o.text && (value == o.value || (value != value && o.value != o.value));
  }
};

using Parser = int (*)(std::string_view, ConsoleStream&, const StageCallback&, EndOfOutput);

bool Known(bool package, int32_t code) {
  if (package) return (code >= 2002 && code <= 2004) || (code >= 3000 && code <= 3009);
  return code == 5002 || code == 5003 || code == 5005;
}

bool Final(bool package, int32_t code) {
  return package ? (code == 2003 || code == 2004) : (code == 5003 || code == 5005);
}

std::vector<Report> Run(Parser parse, bool package, const std::string& output, const std::vector<size_t>& cuts) {
  std::vector<Report> reports;
  StageCallback callback = [&](int32_t code, double value, const wchar_t* text) {
    FUZZ_CHECK(text != nullptr);
    reports.push_back({code, value, text});
  };
  ConsoleStream stream;
  size_t at = 0;
  for (size_t cut : cuts) {
    const size_t n = std::min(cut, output.size() - at);
    parse(std::string_view(output).substr(at, n), stream, callback, EndOfOutput::kNo);
    at += n;
  }
  parse(std::string_view(output).substr(at), stream, callback, EndOfOutput::kNo);
  parse({}, stream, callback, EndOfOutput::kYes);
  int finals = 0;
  for (const Report& r : reports) {
    FUZZ_CHECK(Known(package, r.code));
    finals += Final(package, r.code);
    FUZZ_CHECK(r.text.size() <= kMaxTextValue);
  }
  FUZZ_CHECK(finals <= 1);
  return reports;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Byte 0: bit 0 picks the package protocol; byte 1: the number of cuts
  // (up to 8), each a byte giving a read's size; then the child's output.
  fuzz::Input in(data, size);
  const bool package = in.Byte() & 1;
  std::vector<size_t> cuts(in.Byte() % 9);
  for (size_t& cut : cuts) cut = in.Byte();
  const std::string output = in.Rest();
  const Parser parse = package ? ParseConsoleChunk : ParseUninstallChunk;
  const std::vector<Report> split = Run(parse, package, output, cuts);
  if (output.size() < kMaxLineBytes) {
    const std::vector<Report> whole = Run(parse, package, output, {});
    FUZZ_CHECK(split == whole);
  }
  return 0;
}
