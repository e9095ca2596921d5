// The painter's image path: any bytes decoded as an image, then drawn with
// nine-patch corners, a source part, tiling and fading into a small target.
#include <memory>

#include "fuzz_support.h"
#include "skinui/bitmap.h"
#include "skinui/painter.h"

namespace {

int Small(fuzz::Input& in) { return static_cast<int8_t>(in.Byte()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Twelve bytes of drawing parameters, then the image file.
  fuzz::Input in(data, size);
  skinui::ImageDrawParams params;
  params.source = {Small(in), Small(in), Small(in), Small(in)};
  params.corner = {Small(in), Small(in), Small(in), Small(in)};
  params.fade = in.Byte();
  const uint8_t flags = in.Byte();
  params.hole = flags & 1;
  params.xtiled = flags & 2;
  params.ytiled = flags & 4;
  const skinui::Rect dest{Small(in), Small(in), 40 + (flags >> 4), 30 + (flags >> 5)};
  const uint32_t mask = (flags & 8) ? 0xFFFF00FF : 0;
  const std::string file = in.Rest();
  std::shared_ptr<skinui::Bitmap> image =
      skinui::DecodeImage(reinterpret_cast<const uint8_t*>(file.data()), file.size(), mask);
  if (!image) return 0;
  FUZZ_CHECK(image->width() > 0 && image->width() <= skinui::kMaxImageSide);
  FUZZ_CHECK(image->height() > 0 && image->height() <= skinui::kMaxImageSide);
  skinui::Bitmap target(48, 36, 0xFF808080);
  skinui::Painter painter(target);
  painter.DrawImage(*image, dest, params);
  return 0;
}
