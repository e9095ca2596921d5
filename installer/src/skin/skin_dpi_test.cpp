// The skinned window on screens of 96, 144 and 192 DPI: a real skin viewer
// window under a private Xvfb whose resource database says Xft.dpi (or
// GDK_SCALE overrides it). The window grows with the density, and its text is
// rendered at the density, not enlarged from a 96-DPI bitmap.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "posix/xvfb_environment.h"
#include "skinui/bitmap.h"

extern char** environ;

namespace {

using vantelo_testing::XvfbEnvironment;

constexpr int kPatienceMs = 60000;

std::string RunCommand(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

// A running skin viewer, killed when the test is done with it.
class Viewer {
 public:
  Viewer(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    std::vector<char*> argv, envp;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::string(*e).rfind("GDK_SCALE=", 0) != 0) envp.push_back(*e);
    }
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
  }
  ~Viewer() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

struct Capture {
  int width = 0;
  int height = 0;
  std::shared_ptr<skinui::Bitmap> pixels;
};

// Waits for the viewer's window, then reads its size and its pixels once the
// text has been painted into |probe| (device pixels).
Capture CaptureWindow(const std::string& folder, const skinui::Rect& probe_layout, double scale) {
  Capture capture;
  const std::string id = RunCommand("xdotool search --sync --onlyvisible --name '^skin_viewer$' | head -n1");
  if (id.empty()) return capture;
  const std::string window = id.substr(0, id.find('\n'));
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
  const std::string png = folder + "/capture.png";
  while (std::chrono::steady_clock::now() < end) {
    std::istringstream geometry(RunCommand("xdotool getwindowgeometry --shell " + window));
    std::string line;
    while (std::getline(geometry, line)) {
      if (line.rfind("WIDTH=", 0) == 0) capture.width = std::atoi(line.c_str() + 6);
      if (line.rfind("HEIGHT=", 0) == 0) capture.height = std::atoi(line.c_str() + 7);
    }
    RunCommand("import -window " + window + " png:" + png + " 2>/dev/null");
    std::ifstream in(png, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    capture.pixels = skinui::DecodeImage(bytes.data(), bytes.size());
    // Painted once the probe holds dark text.
    if (capture.pixels != nullptr && capture.pixels->width() == capture.width) {
      const skinui::Rect probe = skinui::ScaleRect(probe_layout, scale).Intersect(capture.pixels->bounds());
      for (int y = probe.top; y < probe.bottom; ++y) {
        for (int x = probe.left; x < probe.right; ++x) {
          if (((capture.pixels->at(x, y) >> 8) & 0xFF) < 0x80) return capture;
        }
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return capture;
}

int Grey(uint32_t p) { return (((p >> 16) & 0xFF) * 3 + ((p >> 8) & 0xFF) * 6 + (p & 0xFF)) / 10; }

// What the text in |area| looks like.
struct TextShape {
  int ink_height = 0;      // rows holding ink
  double sharpest = 0;     // largest step between neighbours / text contrast
  double split_blocks = 0; // aligned 2x2 blocks with ink that are not one colour
};

TextShape MeasureText(const skinui::Bitmap& image, const skinui::Rect& area) {
  TextShape shape;
  const skinui::Rect r = area.Intersect(image.bounds());
  int lightest = 0, darkest = 255;
  for (int y = r.top; y < r.bottom; ++y) {
    for (int x = r.left; x < r.right; ++x) {
      lightest = std::max(lightest, Grey(image.at(x, y)));
      darkest = std::min(darkest, Grey(image.at(x, y)));
    }
  }
  const int contrast = lightest - darkest;
  if (contrast <= 0) return shape;
  const int ink = lightest - contrast / 4;
  int top = r.bottom, bottom = r.top, steepest = 0;
  for (int y = r.top; y < r.bottom; ++y) {
    for (int x = r.left; x < r.right; ++x) {
      if (Grey(image.at(x, y)) < ink) {
        top = std::min(top, y);
        bottom = std::max(bottom, y + 1);
      }
      if (x + 1 < r.right) {
        steepest = std::max(steepest, std::abs(Grey(image.at(x, y)) - Grey(image.at(x + 1, y))));
      }
    }
  }
  shape.ink_height = std::max(0, bottom - top);
  shape.sharpest = double(steepest) / contrast;
  int blocks = 0, split = 0;
  for (int y = r.top; y + 1 < r.bottom; y += 2) {
    for (int x = r.left; x + 1 < r.right; x += 2) {
      const int a = Grey(image.at(x, y)), b = Grey(image.at(x + 1, y));
      const int c = Grey(image.at(x, y + 1)), d = Grey(image.at(x + 1, y + 1));
      if (std::min({a, b, c, d}) >= ink) continue;
      ++blocks;
      if (std::max({a, b, c, d}) - std::min({a, b, c, d}) > 8) ++split;
    }
  }
  shape.split_blocks = blocks == 0 ? 0 : double(split) / blocks;
  return shape;
}

struct DpiCase {
  int xft_dpi;
  const char* gdk_scale;  // nullptr: unset
  double scale;
};

class SkinDpiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (XvfbEnvironment::display().empty()) GTEST_SKIP() << "no Xvfb";
    const char* bin = std::getenv("VANTELO_BINARY_DIR");
    viewer_ = std::string(bin ? bin : ".") + "/tools/skin_viewer/skin_viewer";
    if (access(viewer_.c_str(), X_OK) != 0) GTEST_SKIP() << "skin_viewer not built";
    if (RunCommand("command -v xrdb").empty()) GTEST_SKIP() << "xrdb not installed";
    folder_ = std::filesystem::temp_directory_path() /
              ("skin_dpi_test_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override {
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  static void SetXftDpi(int dpi) {
    RunCommand("echo 'Xft.dpi: " + std::to_string(dpi) + "' | xrdb -merge");
  }
  std::string viewer_;
  std::filesystem::path folder_;
};

TEST_F(SkinDpiTest, WindowAndTextFollowXftDpiAndGdkScale) {
  // The dialog is 360 x 180 units; its text label fills the middle.
  const skinui::Rect text_area{30, 48, 330, 150};
  const DpiCase cases[] = {
      {96, nullptr, 1.0}, {144, nullptr, 1.5}, {192, nullptr, 2.0}, {96, "2", 2.0}};
  int base_ink = 0;
  for (const DpiCase& c : cases) {
    SCOPED_TRACE("Xft.dpi " + std::to_string(c.xft_dpi) + " GDK_SCALE " +
                 (c.gdk_scale ? c.gdk_scale : "unset"));
    SetXftDpi(c.xft_dpi);
    std::vector<std::string> env;
    if (c.gdk_scale != nullptr) env.push_back(std::string("GDK_SCALE=") + c.gdk_scale);
    Viewer viewer({viewer_, "--text", "captionLbl=Caption", "--text",
                   "textLbl=Installer HIGH-DPI text 0123", "MessageBox1Wnd.xml"},
                  env);
    ASSERT_GT(viewer.pid(), 0);
    const Capture capture = CaptureWindow(folder_.string(), text_area, c.scale);
    EXPECT_EQ(capture.width, static_cast<int>(360 * c.scale));
    EXPECT_EQ(capture.height, static_cast<int>(180 * c.scale));
    ASSERT_NE(capture.pixels, nullptr);
    const TextShape text = MeasureText(*capture.pixels, skinui::ScaleRect(text_area, c.scale));
    ASSERT_GT(text.ink_height, 5) << "no text found";
    if (c.scale == 1.0) {
      base_ink = text.ink_height;
      continue;
    }
    // The glyphs grow with the density...
    // (hinting rounds each size to whole pixels on its own)
    EXPECT_NEAR(text.ink_height, base_ink * c.scale, 1.0 + 0.15 * base_ink * c.scale);
    // ...and their edges stay one pixel wide: an enlarged bitmap would
    // smear each edge over several pixels (filtered) or repeat every pixel
    // (nearest), leaving 2x2 blocks of one colour.
    EXPECT_GT(text.sharpest, 0.75);
    if (c.scale == 2.0) EXPECT_GT(text.split_blocks, 0.3);
  }
  SetXftDpi(96);
}

const auto* const kXvfb = ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

}  // namespace
