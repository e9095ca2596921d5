#include "skinui/painter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif
#include <zlib.h>

#include "skinui/bitmap.h"

namespace skinui {
namespace {

constexpr uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF,
                   kWhite = 0xFFFFFFFF;

// A 3x3 source whose pixels are all different, so every sample is traceable.
Bitmap NinePixels() {
  Bitmap b(3, 3);
  const uint32_t colours[9] = {kRed, kGreen, kBlue, 0xFF111111, 0xFF222222,
                               0xFF333333, 0xFF444444, 0xFF555555, 0xFF666666};
  for (int i = 0; i < 9; ++i) b.set(i % 3, i / 3, colours[i]);
  return b;
}

TEST(PainterTest, FillBlendsPremultipliedAndRespectsClip) {
  Bitmap fb(4, 4, kWhite);
  Painter p(fb);
  p.PushClip(Rect{1, 1, 3, 3});
  p.FillRect(Rect{0, 0, 4, 4}, 0x80000000);  // half-transparent black
  p.PopClip();
  EXPECT_EQ(fb.at(0, 0), kWhite) << "outside the clip";
  // White under 50% black: 255 * 127 / 255 = 127 per channel, alpha stays 255.
  EXPECT_EQ(fb.at(1, 1), 0xFF7F7F7Fu);
  EXPECT_EQ(fb.at(3, 3), kWhite);

  Bitmap clear(1, 1, 0);
  Painter q(clear);
  q.FillRect(Rect{0, 0, 1, 1}, 0x80FF0000);
  EXPECT_EQ(clear.at(0, 0), 0x80800000u) << "red premultiplied by alpha 0x80";
}

TEST(PainterTest, NinePatchKeepsCornersAndStretchesMiddle) {
  Bitmap src = NinePixels();
  Bitmap fb(7, 5, 0);
  Painter p(fb);
  ImageDrawParams params;
  params.corner = Rect{1, 1, 1, 1};
  p.DrawImage(src, Rect{0, 0, 7, 5}, params);
  struct Case { int x, y; uint32_t want; } cases[] = {
      {0, 0, kRed},         {6, 0, kBlue},        {0, 4, 0xFF444444}, {6, 4, 0xFF666666},
      {3, 0, kGreen},       {1, 0, kGreen},       {5, 0, kGreen},     {0, 2, 0xFF111111},
      {3, 2, 0xFF222222},   {5, 3, 0xFF222222},   {6, 2, 0xFF333333}, {3, 4, 0xFF555555},
  };
  for (const Case& c : cases) EXPECT_EQ(fb.at(c.x, c.y), c.want) << c.x << "," << c.y;

  Bitmap holed(7, 5, 0);
  Painter h(holed);
  params.hole = true;
  h.DrawImage(src, Rect{0, 0, 7, 5}, params);
  EXPECT_EQ(holed.at(3, 2), 0u) << "the hole leaves the middle untouched";
  EXPECT_EQ(holed.at(0, 2), 0xFF111111u);
}

// Corner margins whose sum overflows an int once passed the clamp and the
// painter read far outside the image.
TEST(PainterTest, NinePatchCornersThatOverflowWhenAddedStayInsideTheImage) {
  const Rect corners[] = {
      {1073741824, 0, 1073741824, 0},
      {0, 1073741824, 0, 1073741824},
      {2147483647, 2147483647, 2147483647, 2147483647},
      {-2147483647 - 1, 5, 2147483647, -2147483647 - 1},
  };
  for (const Rect& corner : corners) {
    Bitmap src(4, 4, kRed);
    Bitmap fb(10, 8, 0);
    Painter p(fb);
    ImageDrawParams params;
    params.corner = corner;
    p.DrawImage(src, Rect{0, 0, 10, 8}, params);
    // The corners take the whole image and the bands between them are empty:
    // every pixel drawn comes from the image, and only from it.
    int drawn = 0;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 10; ++x) {
        const uint32_t pixel = fb.at(x, y);
        ASSERT_TRUE(pixel == kRed || pixel == 0u) << x << "," << y << " corner " << corner.left << ","
                                                  << corner.top << "," << corner.right << "," << corner.bottom;
        drawn += pixel == kRed;
      }
    EXPECT_GT(drawn, 0) << corner.left << "," << corner.top << "," << corner.right << "," << corner.bottom;
  }
}

#ifndef _WIN32
// The highest address-space size of this process so far, in KiB.
long PeakVirtualKiB() {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, status) != nullptr)
    if (std::sscanf(line, "VmPeak: %ld kB", &kib) == 1) break;
  std::fclose(status);
  return kib;
}

std::vector<uint8_t> BigEndian(uint32_t v) {
  return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

void PutChunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& body) {
  for (uint8_t b : BigEndian(static_cast<uint32_t>(body.size()))) png.push_back(b);
  const size_t start = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), body.begin(), body.end());
  const uLong crc = crc32(0, png.data() + start, static_cast<uInt>(png.size() - start));
  for (uint8_t b : BigEndian(static_cast<uint32_t>(crc))) png.push_back(b);
}

// A PNG with a valid header of |width| x |height| followed by one IDAT chunk
// that claims |claimed| bytes and holds 100; with |claimed| 0, a complete
// file whose IDAT holds |inflated| zero bytes, compressed.
std::vector<uint8_t> HostilePng(uint32_t width, uint32_t height, uint32_t claimed,
                                size_t inflated = 64) {
  std::vector<uint8_t> png = EncodePng(Bitmap(1, 1, kRed));
  png.resize(8 + 25);  // the signature and IHDR
  auto put = [&png](const std::vector<uint8_t>& bytes, size_t at) {
    std::copy(bytes.begin(), bytes.end(), png.begin() + static_cast<long>(at));
  };
  put(BigEndian(width), 16);
  put(BigEndian(height), 20);
  const uLong crc = crc32(0, png.data() + 12, 17);
  put(BigEndian(static_cast<uint32_t>(crc)), 29);
  if (claimed == 0) {
    const std::vector<uint8_t> zeros(inflated, 0);
    std::vector<uint8_t> compressed(compressBound(static_cast<uLong>(inflated)));
    uLongf length = compressed.size();
    compress2(compressed.data(), &length, zeros.data(), static_cast<uLong>(zeros.size()), 9);
    compressed.resize(length);
    PutChunk(png, "IDAT", compressed);
    PutChunk(png, "IEND", {});
    return png;
  }
  for (uint8_t b : BigEndian(claimed)) png.push_back(b);
  for (char c : std::string("IDAT")) png.push_back(static_cast<uint8_t>(c));
  png.insert(png.end(), 100, 0x78);
  return png;
}

// A PNG of a few hundred bytes made the decoder ask for what its chunk
// claimed (2 GiB), or for what a large header promised, before finding the
// data missing. What an image may cost is weighed before decoding now.
TEST(DecodeImageTest, AHostileHeaderCostsNothingBeforeItIsRefused) {
  struct Case {
    const char* what;
    std::vector<uint8_t> png;
  } cases[] = {
      {"a chunk claiming 2 GiB", HostilePng(16, 16, 0x7FFFFFF0u)},
      {"a chunk claiming 1 GiB", HostilePng(16, 16, 0x40000000u)},
      {"a 4096 x 4096 header over a few bytes of data", HostilePng(4096, 4096, 0)},
      {"a 16 x 16 header over data that inflates to 64 MiB", HostilePng(16, 16, 0, 64u << 20)},
  };
  for (const Case& c : cases) {
    // In a child of its own, so that earlier tests do not hide the peak.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const long before = PeakVirtualKiB();
      const bool decoded = DecodeImage(c.png.data(), c.png.size()) != nullptr;
      const long grown = PeakVirtualKiB() - before;
      ::_exit(decoded ? 2 : grown > 8 * 1024 ? 3 : 0);
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status)) << c.what;
    EXPECT_NE(2, WEXITSTATUS(status)) << c.what << ": decoded";
    EXPECT_NE(3, WEXITSTATUS(status)) << c.what << ": address space grew by over 8 MiB";
  }
  // A sound image still decodes.
  const std::vector<uint8_t> good = EncodePng(Bitmap(300, 200, kBlue));
  auto bitmap = DecodeImage(good.data(), good.size());
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->at(299, 199), kBlue);
}
#endif

TEST(PainterTest, TilingRepeatsInsteadOfStretching) {
  Bitmap src(2, 1);
  src.set(0, 0, kRed);
  src.set(1, 0, kBlue);
  Bitmap fb(6, 1, 0);
  Painter p(fb);
  ImageDrawParams params;
  params.xtiled = true;
  p.DrawImage(src, Rect{0, 0, 6, 1}, params);
  for (int x = 0; x < 6; ++x) EXPECT_EQ(fb.at(x, 0), x % 2 ? kBlue : kRed) << x;

  Bitmap stretched(6, 1, 0);
  Painter s(stretched);
  s.DrawImage(src, Rect{0, 0, 6, 1}, ImageDrawParams{});
  for (int x = 0; x < 6; ++x) EXPECT_EQ(stretched.at(x, 0), x < 3 ? kRed : kBlue) << x;
}

TEST(PainterTest, SourceRectAndFade) {
  Bitmap src = NinePixels();
  Bitmap fb(2, 2, 0);
  Painter p(fb);
  ImageDrawParams params;
  params.source = Rect{1, 1, 9, 9};  // clamped to the image: 2x2 from (1,1)
  params.fade = 128;
  p.DrawImage(src, Rect{0, 0, 2, 2}, params);
  EXPECT_EQ(fb.at(0, 0), ScalePixel(0xFF222222, 128));
  EXPECT_EQ(fb.at(1, 1), ScalePixel(0xFF666666, 128));
  EXPECT_EQ(fb.at(0, 0) >> 24, 128u);
}

TEST(PainterTest, RoundRectLeavesCornersOpenAndMiddleFull) {
  Bitmap fb(20, 10, 0);
  Painter p(fb);
  p.FillRoundRect(Rect{0, 0, 20, 10}, 8, 8, kRed);
  EXPECT_EQ(fb.at(0, 0), 0u);
  EXPECT_EQ(fb.at(19, 9), 0u);
  EXPECT_EQ(fb.at(10, 0), kRed);
  EXPECT_EQ(fb.at(0, 5), kRed);
  uint32_t edge = fb.at(1, 1) >> 24;
  EXPECT_GT(edge, 0u);
  EXPECT_LT(edge, 255u) << "corner pixels are anti-aliased";

  std::vector<RowSpan> spans = RoundRectSpans(20, 10, 8, 8);
  ASSERT_EQ(spans.size(), 10u);
  EXPECT_GT(spans[0].start, 0);
  EXPECT_EQ(spans[0].end, 20 - spans[0].start) << "symmetric";
  EXPECT_EQ(spans[5].start, 0);
  EXPECT_EQ(spans[5].end, 20);
  EXPECT_EQ(RoundRectSpans(5, 2, 0, 0)[1].end, 5);
}

TEST(BitmapTest, PngRoundTripKeepsPixelsAndMaskKeysColour) {
  Bitmap b(3, 2, 0);
  b.set(0, 0, kRed);
  b.set(1, 0, 0x80008000);  // premultiplied half green
  b.set(2, 1, 0xFFFF00FF);
  std::vector<uint8_t> png = EncodePng(b);
  auto back = DecodeImage(png.data(), png.size());
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(back->width(), 3);
  EXPECT_EQ(back->at(0, 0), kRed);
  EXPECT_EQ(back->at(1, 0), 0x80008000u);
  EXPECT_EQ(back->at(0, 1), 0u);

  auto keyed = DecodeImage(png.data(), png.size(), 0xFF00FF);
  ASSERT_NE(keyed, nullptr);
  EXPECT_EQ(keyed->at(2, 1), 0u) << "magenta is the colour key";
  EXPECT_EQ(keyed->at(0, 0), kRed);
}

TEST(BitmapTest, RefusesTruncatedAndOversizedImages) {
  Bitmap b(4, 4, kRed);
  std::vector<uint8_t> png = EncodePng(b);
  EXPECT_EQ(DecodeImage(png.data(), png.size() / 2), nullptr) << "truncated";
  EXPECT_EQ(DecodeImage(png.data(), 0), nullptr);
  // A header that claims 30000 pixels of width is refused before decoding.
  Bitmap wide(1, 1, kRed);
  std::vector<uint8_t> forged = EncodePng(wide);
  forged[16] = 0; forged[17] = 0; forged[18] = 0x75; forged[19] = 0x30;  // 30000
  EXPECT_EQ(DecodeImage(forged.data(), forged.size()), nullptr);
}

// ---- drawing at a screen density other than 96 DPI ---------------------------

TEST(ScaledPainterTest, LayoutUnitsLandOnDevicePixelsAndLinesStayAtLeastOnePixel) {
  struct Case {
    double scale;
    Rect fill;       // layout units
    Rect expected;   // device pixels
    int border;      // device width of a one-unit border
  };
  const Case cases[] = {
      {1.0, Rect{1, 1, 3, 3}, Rect{1, 1, 3, 3}, 1},
      {1.5, Rect{1, 1, 3, 3}, Rect{2, 2, 5, 5}, 2},  // 1.5 rounds up to 2
      {2.0, Rect{1, 1, 3, 3}, Rect{2, 2, 6, 6}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scale);
    Bitmap fb(8, 8, kWhite);
    Painter p(fb, c.scale);
    p.FillRect(c.fill, kRed);
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) {
        EXPECT_EQ(fb.at(x, y), c.expected.Contains(Point{x, y}) ? kRed : kWhite) << x << "," << y;
      }
    }
    Bitmap frame(8, 8, kWhite);
    Painter q(frame, c.scale);
    q.DrawBorder(Rect{0, 0, 4, 4}, 1, kBlue);
    const int inner = c.border, middle = ScaleLength(2, c.scale);
    EXPECT_EQ(frame.at(inner - 1, middle), kBlue);
    EXPECT_EQ(frame.at(inner, middle), kWhite) << "the border is " << c.border << " pixels wide";
  }
}

TEST(ScaledPainterTest, NinePatchCornersComeFromTheImagesOwnPixelsAtItsScale) {
  // A 2x image of a 3x3-unit nine-patch: each unit is a 2x2 block of one
  // colour. Drawn at scale 2 into 5x5 units, the one-unit corners are 2x2
  // device pixels taken whole from the image's corner blocks.
  const Bitmap units = NinePixels();
  Bitmap image(6, 6);
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 6; ++x) image.set(x, y, units.at(x / 2, y / 2));
  }
  image.set_scale(2.0);
  Bitmap fb(10, 10);
  Painter p(fb, 2.0);
  ImageDrawParams params;
  params.corner = Rect{1, 1, 1, 1};
  p.DrawImage(image, Rect{0, 0, 5, 5}, params);
  EXPECT_EQ(fb.at(0, 0), kRed);
  EXPECT_EQ(fb.at(1, 1), kRed);
  EXPECT_EQ(fb.at(9, 0), kBlue);
  EXPECT_EQ(fb.at(8, 1), kBlue);
  EXPECT_EQ(fb.at(0, 9), 0xFF444444u);
  EXPECT_EQ(fb.at(5, 5), 0xFF222222u) << "the middle stretches";
  EXPECT_EQ(fb.at(2, 0), kGreen) << "the top band";
}

TEST(ResampleTest, ShrinkingAveragesAndEdgesOfTransparencyDoNotDarken) {
  // Two columns, opaque white and fully transparent, halved: half-covered
  // white (premultiplied 0x80808080 or so), never grey with full alpha.
  Bitmap two(2, 2);
  for (int y = 0; y < 2; ++y) {
    two.set(0, y, kWhite);
    two.set(1, y, 0);
  }
  const Bitmap one = ResampleBitmap(two, 1, 1);
  const uint32_t p = one.at(0, 0);
  EXPECT_NEAR(static_cast<int>(p >> 24), 128, 1);
  EXPECT_EQ((p >> 16) & 0xFF, p >> 24) << "premultiplied white stays white";
  // A flat image stays flat at any size, without seams.
  const Bitmap flat(4, 3, kGreen);
  for (Size size : {Size{6, 5}, Size{3, 2}, Size{9, 7}}) {
    const Bitmap out = ResampleBitmap(flat, size.cx, size.cy);
    ASSERT_EQ(out.width(), size.cx);
    for (int y = 0; y < size.cy; ++y) {
      for (int x = 0; x < size.cx; ++x) EXPECT_EQ(out.at(x, y), kGreen) << x << "," << y;
    }
  }
}

}  // namespace
}  // namespace skinui
