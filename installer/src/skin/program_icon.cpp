/*
 * Turns an icon file (a 6-byte header, 16-byte directory entries, then PNG or 32-bit DIB images)
 * into premultiplied bitmaps sorted by width. DecodeIconFile skips entries larger than max_side or
 * lying outside the buffer, and picks a decoder by checking for a PNG signature. LoadProgramIcon
 * feeds it the icon resource that FindSkinResource returns.
 */
#include "skin/program_icon.h"

#include <algorithm>

#include "skin/skin_resource.h"

namespace {

// Little-endian, as in the icon and DIB formats.
uint32_t Read32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

constexpr int kLargestEntry = 256;

// A 32-bit DIB entry: a BITMAPINFOHEADER, then the rows bottom-up in BGRA
// (the height counts the AND mask too, which 32-bit entries do not need).
std::shared_ptr<skinui::Bitmap> DecodeDib(const uint8_t* p, size_t size) {
  // The header size at offset 0 must be at least 40, and it also gives the offset where the pixels
  // begin.
  if (size < 40 || Read32(p) < 40) return nullptr;
  const uint32_t header = Read32(p);
  const int width = static_cast<int>(Read32(p + 4));
  // For example, a 32x32 entry stores a height of 64.
  const int height = static_cast<int>(Read32(p + 8)) / 2;
  const uint16_t bits = Read16(p + 14);
  if (bits != 32 || width <= 0 || height <= 0 || width > kLargestEntry || height > kLargestEntry) return nullptr;
  // With both sides at most 256, this is at most 262144 bytes, so it cannot overflow.
  const size_t pixels = static_cast<size_t>(width) * height * 4;
  if (header > size || size - header < pixels) return nullptr;
  auto bitmap = std::make_shared<skinui::Bitmap>(width, height);
  const uint8_t* rows = p + header;
  for (int y = 0; y < height; ++y) {
    // Rows are stored bottom-up, so output row 0 reads the last stored row.
    const uint8_t* in = rows + static_cast<size_t>(height - 1 - y) * width * 4;
    uint32_t* out = bitmap->row(y);
    for (int x = 0; x < width; ++x, in += 4) {
      const uint32_t a = in[3];
      // Premultiplied, as every bitmap of the control library.
      out[x] = a << 24 | (in[2] * a / 255) << 16 | (in[1] * a / 255) << 8 | (in[0] * a / 255);
    }
  }
  return bitmap;
}

}  // namespace

std::vector<std::shared_ptr<skinui::Bitmap>> DecodeIconFile(const uint8_t* bytes, size_t size, int max_side) {
  std::vector<std::shared_ptr<skinui::Bitmap>> images;
  if (bytes == nullptr || size < 6 || Read16(bytes) != 0 || Read16(bytes + 2) != 1) return images;
  const size_t count = Read16(bytes + 4);
  // count is at most 65535, so 6 + count * 16 cannot overflow.
  if (size < 6 + count * 16) return images;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* entry = bytes + 6 + i * 16;
    // The directory's 0 stands for 256.
    const int side = std::max(entry[0] == 0 ? 256 : entry[0], entry[1] == 0 ? 256 : entry[1]);
    if (side > max_side) continue;
    const uint32_t length = Read32(entry + 8);
    const uint32_t offset = Read32(entry + 12);
    // offset is checked first, so size - offset cannot underflow, and at least 8 bytes keep the
    // 4-byte signature read inside the data.
    if (offset > size || length > size - offset || length < 8) continue;
    const uint8_t* data = bytes + offset;
    static const uint8_t kPng[] = {0x89, 'P', 'N', 'G'};
    std::shared_ptr<skinui::Bitmap> image =
        std::equal(kPng, kPng + 4, data) ? skinui::DecodeImage(data, length) : DecodeDib(data, length);
    // The size is checked again because a PNG carries its own dimensions, which can differ from
    // the directory's.
    if (image && !image->empty() && image->width() <= std::min(max_side, kLargestEntry) &&
        image->height() <= std::min(max_side, kLargestEntry))
      images.push_back(std::move(image));
  }
  // Smallest first; std::sort leaves the order of equal widths unspecified.
  std::sort(images.begin(), images.end(), [](const auto& a, const auto& b) { return a->width() < b->width(); });
  return images;
}

std::vector<std::shared_ptr<skinui::Bitmap>> LoadProgramIcon(int max_side) {
  const uint8_t* data = nullptr;
  size_t size = 0;
  if (!FindSkinResource(kIconResourceId, kIconResourceType, &data, &size)) return {};
  return DecodeIconFile(data, size, max_side);
}
