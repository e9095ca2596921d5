#include "skinui/control_manager.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "skinui/bitmap.h"

namespace {

using skinui::Bitmap;

std::vector<uint8_t> Png(int width, int height, uint32_t colour) {
  return skinui::EncodePng(Bitmap(width, height, colour));
}

// The image a window asks for comes at the window's scale: the variant drawn
// for the nearest density, resampled when it is not the density itself.
TEST(ControlManagerImageTest, TakesTheNearestVariantAndResamplesTheRest) {
  constexpr uint32_t kOne = 0xFFFF0000, kTwo = 0xFF00FF00, kOneAndHalf = 0xFF0000FF;
  struct Case {
    std::map<std::wstring, std::vector<uint8_t>> files;
    double scale;
    uint32_t colour;  // which variant was read
    int width;        // pixels of the image handed out
  };
  const std::map<std::wstring, std::vector<uint8_t>> all = {
      {L"res\\a.png", Png(4, 2, kOne)},
      {L"res\\a@1.5x.png", Png(6, 3, kOneAndHalf)},
      {L"res\\a@2x.png", Png(8, 4, kTwo)}};
  const std::map<std::wstring, std::vector<uint8_t>> no_half = {
      {L"res\\a.png", Png(4, 2, kOne)}, {L"res\\a@2x.png", Png(8, 4, kTwo)}};
  const std::map<std::wstring, std::vector<uint8_t>> only_one = {{L"res\\a.png", Png(4, 2, kOne)}};
  const Case cases[] = {
      {all, 1.0, kOne, 4},
      {all, 1.5, kOneAndHalf, 6},
      {all, 2.0, kTwo, 8},
      {all, 1.25, kOneAndHalf, 5},   // between 1 and 1.5: the larger, shrunk
      {all, 3.0, kTwo, 12},          // beyond 2: the largest, enlarged
      {no_half, 1.5, kTwo, 6},       // equally near 1 and 2: the larger
      {only_one, 2.0, kOne, 8},      // only the 96-DPI image: enlarged
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scale);
    CSkinManagerUI manager;
    manager.SetFileReader([&c](const std::wstring& path, std::vector<uint8_t>& bytes) {
      auto it = c.files.find(path);
      if (it == c.files.end()) return false;
      bytes = it->second;
      return true;
    });
    manager.SetScale(c.scale);
    const std::shared_ptr<Bitmap> image = manager.GetImage(L"res\\a.png");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width(), c.width);
    EXPECT_EQ(image->height(), skinui::ScaleLength(2, c.scale));
    EXPECT_DOUBLE_EQ(image->scale(), c.scale);
    EXPECT_EQ(image->at(c.width / 2, 0), c.colour);
  }
}

TEST(ControlManagerImageTest, ChangingTheScaleDropsImagesOfTheOldOne) {
  CSkinManagerUI manager;
  manager.SetFileReader([](const std::wstring& path, std::vector<uint8_t>& bytes) {
    if (path != L"b.png" && path != L"b@2x.png") return false;
    bytes = Png(path == L"b.png" ? 3 : 6, 3, 0xFF123456);
    return true;
  });
  EXPECT_EQ(manager.GetImage(L"b.png")->width(), 3);
  manager.SetScale(2.0);
  EXPECT_EQ(manager.GetImage(L"b.png")->width(), 6);
  // The mouse is mapped back to layout units.
  EXPECT_EQ(manager.ToLayout(skinui::Point{7, 3}).x, 3);
}

}  // namespace
