#include "skinui/bitmap.h"

#include <stb_image.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "skinui/decode_budget.h"

namespace skinui {

Bitmap::Bitmap(int width, int height, uint32_t fill) { Resize(width, height, fill); }

void Bitmap::Resize(int width, int height, uint32_t fill) {
  width_ = std::max(0, width);
  height_ = std::max(0, height);
  pixels_.assign(static_cast<size_t>(width_) * height_, fill);
}

void Bitmap::Clear(uint32_t fill) { std::fill(pixels_.begin(), pixels_.end(), fill); }

namespace {

// The input pixels and weights that make one output pixel along one axis.
struct FilterTap {
  int first = 0;
  std::vector<float> weights;
};

std::vector<FilterTap> TentTaps(int in, int out) {
  std::vector<FilterTap> taps(out);
  const double ratio = double(in) / out;
  const double support = std::max(1.0, ratio);
  for (int o = 0; o < out; ++o) {
    const double centre = (o + 0.5) * ratio - 0.5;
    const int first = std::max(0, static_cast<int>(std::floor(centre - support)) + 1);
    const int last = std::min(in - 1, static_cast<int>(std::ceil(centre + support)) - 1);
    FilterTap& tap = taps[o];
    tap.first = first;
    double total = 0;
    for (int i = first; i <= last; ++i) {
      const double w = std::max(0.0, 1.0 - std::abs(i - centre) / support);
      tap.weights.push_back(static_cast<float>(w));
      total += w;
    }
    if (total <= 0) {
      // Only at the very edge: take the nearest pixel.
      tap.first = std::clamp(static_cast<int>(std::lround(centre)), 0, in - 1);
      tap.weights.assign(1, 1.0f);
      continue;
    }
    for (float& w : tap.weights) w = static_cast<float>(w / total);
  }
  return taps;
}

}  // namespace

Bitmap ResampleBitmap(const Bitmap& source, int width, int height) {
  width = std::max(1, width);
  height = std::max(1, height);
  Bitmap out(width, height);
  out.set_scale(source.scale());
  if (source.empty()) return out;
  const int sw = source.width(), sh = source.height();
  const std::vector<FilterTap> columns = TentTaps(sw, width);
  const std::vector<FilterTap> rows = TentTaps(sh, height);
  // Horizontal pass into four float channels, then the vertical pass.
  std::vector<float> wide(static_cast<size_t>(width) * sh * 4);
  for (int y = 0; y < sh; ++y) {
    const uint32_t* in = source.row(y);
    float* line = wide.data() + static_cast<size_t>(y) * width * 4;
    for (int x = 0; x < width; ++x) {
      const FilterTap& tap = columns[x];
      float acc[4] = {0, 0, 0, 0};
      for (size_t k = 0; k < tap.weights.size(); ++k) {
        const uint32_t p = in[tap.first + static_cast<int>(k)];
        const float w = tap.weights[k];
        for (int c = 0; c < 4; ++c) acc[c] += w * ((p >> (8 * c)) & 0xFF);
      }
      for (int c = 0; c < 4; ++c) line[x * 4 + c] = acc[c];
    }
  }
  for (int y = 0; y < height; ++y) {
    const FilterTap& tap = rows[y];
    uint32_t* target = out.row(y);
    for (int x = 0; x < width; ++x) {
      float acc[4] = {0, 0, 0, 0};
      for (size_t k = 0; k < tap.weights.size(); ++k) {
        const float* p = wide.data() + (static_cast<size_t>(tap.first + k) * width + x) * 4;
        for (int c = 0; c < 4; ++c) acc[c] += tap.weights[k] * p[c];
      }
      uint32_t channel[4];
      for (int c = 0; c < 4; ++c) {
        channel[c] = static_cast<uint32_t>(std::clamp(std::lround(acc[c]), 0L, 255L));
      }
      // Premultiplied: no colour channel may exceed alpha.
      for (int c = 0; c < 3; ++c) channel[c] = std::min(channel[c], channel[3]);
      target[x] = channel[0] | (channel[1] << 8) | (channel[2] << 16) | (channel[3] << 24);
    }
  }
  return out;
}

namespace {

uint32_t ReadBigEndian(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Every chunk of a PNG must lie inside the data, up to IEND. A length that
// claims more is damage, and the decoder would allocate what it claims
// before finding the bytes missing.
bool PngChunksFit(const uint8_t* bytes, size_t size) {
  static const uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
  if (size < sizeof kSignature || std::memcmp(bytes, kSignature, sizeof kSignature) != 0) return false;
  size_t at = sizeof kSignature;
  while (size - at >= 12) {  // length, type and CRC
    const uint32_t length = ReadBigEndian(bytes + at);
    if (length > size - at - 12) return false;
    const bool end = std::memcmp(bytes + at + 4, "IEND", 4) == 0;
    at += 12 + length;
    if (end) return true;
  }
  return false;
}

// The most a decode of a |w| x |h| image from |size| bytes needs: the
// compressed data gathered (less than twice its size), the inflated rows
// (up to 8 bytes a pixel for 16-bit RGBA, plus a filter byte a row), the
// image itself and two conversions to 8-bit RGBA.
size_t DecodeCost(int w, int h, size_t size) {
  const size_t pixels = static_cast<size_t>(w) * static_cast<size_t>(h);
  return 2 * size + 8 * pixels + static_cast<size_t>(h) + 8 * pixels + 2 * 4 * pixels + (1u << 20);
}

}  // namespace

std::shared_ptr<Bitmap> DecodeImage(const uint8_t* bytes, size_t size, uint32_t mask) {
  if (bytes == nullptr || size == 0 || size > 0x7FFFFFFF) return nullptr;
  if (!PngChunksFit(bytes, size)) return nullptr;
  int w = 0, h = 0, comp = 0;
  // Read the header first so that an absurd size is refused before stb
  // allocates anything.
  if (!stbi_info_from_memory(bytes, static_cast<int>(size), &w, &h, &comp)) return nullptr;
  if (w <= 0 || h <= 0 || w > kMaxImageSide || h > kMaxImageSide) return nullptr;
  if (static_cast<int64_t>(w) * h > kMaxImagePixels) return nullptr;
  stbi_uc* rgba = nullptr;
  {
    // However the data inflates, the decode stays within what the header
    // said the image costs.
    DecodeBudget budget(DecodeCost(w, h, size));
    rgba = stbi_load_from_memory(bytes, static_cast<int>(size), &w, &h, &comp, 4);
  }
  if (rgba == nullptr) return nullptr;
  auto bitmap = std::make_shared<Bitmap>(w, h);
  const uint32_t key = mask != 0 ? Premultiply(mask | 0xFF000000u) : 0;
  for (int y = 0; y < h; ++y) {
    uint32_t* out = bitmap->row(y);
    const stbi_uc* in = rgba + static_cast<size_t>(y) * w * 4;
    for (int x = 0; x < w; ++x, in += 4) {
      uint32_t p = Premultiply((uint32_t(in[3]) << 24) | (uint32_t(in[0]) << 16) |
                               (uint32_t(in[1]) << 8) | in[2]);
      if (mask != 0 && p == key) p = 0;
      out[x] = p;
    }
  }
  stbi_image_free(rgba);
  return bitmap;
}

namespace {

void PutBigEndian(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v >> 24));
  out.push_back(uint8_t(v >> 16));
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}

void PutChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& body) {
  PutBigEndian(out, static_cast<uint32_t>(body.size()));
  size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), body.begin(), body.end());
  uLong crc = crc32(0, out.data() + start, static_cast<uInt>(out.size() - start));
  PutBigEndian(out, static_cast<uint32_t>(crc));
}

}  // namespace

std::vector<uint8_t> EncodePng(const Bitmap& bitmap) {
  const int w = bitmap.width(), h = bitmap.height();
  std::vector<uint8_t> raw;
  raw.reserve(static_cast<size_t>(h) * (w * 4 + 1));
  for (int y = 0; y < h; ++y) {
    raw.push_back(0);  // filter: none
    const uint32_t* row = bitmap.row(y);
    for (int x = 0; x < w; ++x) {
      uint32_t p = row[x];
      uint32_t a = p >> 24;
      auto straight = [&](int shift) -> uint8_t {
        uint32_t c = (p >> shift) & 0xFF;
        return a == 0 ? 0 : static_cast<uint8_t>(std::min<uint32_t>(255, (c * 255 + a / 2) / a));
      };
      raw.push_back(straight(16));
      raw.push_back(straight(8));
      raw.push_back(straight(0));
      raw.push_back(static_cast<uint8_t>(a));
    }
  }
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::vector<uint8_t> packed(packed_size);
  compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()), 6);
  packed.resize(packed_size);

  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> header;
  PutBigEndian(header, static_cast<uint32_t>(w));
  PutBigEndian(header, static_cast<uint32_t>(h));
  header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bit, RGBA, deflate, no filter, no interlace
  PutChunk(out, "IHDR", header);
  PutChunk(out, "IDAT", packed);
  PutChunk(out, "IEND", {});
  return out;
}

bool WritePngFile(const Bitmap& bitmap, const std::string& path) {
  std::vector<uint8_t> png = EncodePng(bitmap);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(png.data(), 1, png.size(), f) == png.size();
  ok = std::fclose(f) == 0 && ok;
  return ok;
}

}  // namespace skinui
