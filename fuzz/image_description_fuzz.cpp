// The skins' image-description language and the markup's number, rectangle,
// size and colour syntaxes, on any text.
#include <string>

#include "fuzz_support.h"
#include "skinui/image_description.h"
#include "utils/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Byte 0: bit 0 reads the text as pairs of bytes (any character), else as
  // UTF-8; then the text.
  fuzz::Input in(data, size);
  const bool wide = in.Byte() & 1;
  const std::string bytes = in.Rest();
  const std::wstring text = wide ? fuzz::WideFrom(bytes) : Utils::Utf8ToWide(bytes);
  const skinui::ImageDescription d = skinui::ParseImageDescription(text);
  FUZZ_CHECK(d.file.size() <= text.size());
  skinui::ParseMarkupRect(text);
  skinui::ParseMarkupSize(text);
  skinui::ParseMarkupColor(text);
  skinui::ParseMarkupBool(text);
  const wchar_t* end = nullptr;
  skinui::ParseMarkupInt(text.c_str(), &end);
  FUZZ_CHECK(end >= text.c_str() && end <= text.c_str() + text.size());
  return 0;
}
