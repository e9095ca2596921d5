// The skin viewer as a designer runs it: arguments in Chinese reach the skin
// unchanged (on Windows they come from the wide command line).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "utils/path.h"
#include "utils/piped_process.h"
#include "utils/text.h"

namespace {

// Detects Windows by its backslash path separator; the result picks the viewer's file name with or
// without the .exe suffix.
constexpr bool kWindows = Utils::kPathSeparator == L'\\';

TEST(SkinViewerTest, ChineseArgumentsReachTheSkin) {
  const std::wstring folder = Utils::FolderPart(Utils::ExecutablePath());
  const std::wstring viewer = Utils::JoinPath(folder, kWindows ? L"skin_viewer.exe" : L"skin_viewer");
  ASSERT_TRUE(Utils::FileExists(viewer));
  // The gtest random seed goes into the file name, so runs with different seeds write different
  // PNGs.
  const std::filesystem::path out =
      std::filesystem::temp_directory_path() / ("skin_viewer_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + ".png");

  Utils::PipedProcess child;
  child.CreatePipes();
  child.Start(L"\"" + viewer + L"\" --render \"" + out.wstring() +
              L"\" --tab mainTabLt=1 --text installDirEdit=D:\\软件\\转换器 --list MainWnd.xml");
  std::string output;
  // Reads until Read reports kEnd, which drains the child's output before Wait is called.
  while (child.Read(output, 65536, 1000) != Utils::PipedProcess::ReadResult::kEnd) {
  }
  child.Wait();
  EXPECT_EQ(child.ExitCode(), 0u) << output;
  // The error_code overload of remove reports a failed delete in this variable instead of
  // throwing.
  std::error_code ignored;
  EXPECT_TRUE(std::filesystem::exists(out)) << "rendered";
  std::filesystem::remove(out, ignored);
  EXPECT_NE(output.find("installDirEdit Edit "), std::string::npos) << output;
  const std::string text = " D:\\软件\\转换器";
  const size_t at = output.find(text);
  ASSERT_NE(at, std::string::npos) << output;
  // The next character must end the line, so the text was reported exactly, with nothing appended;
  // if the match ends the output, operator[] returns '\0' and the check fails.
  EXPECT_TRUE(output[at + text.size()] == '\n' || output[at + text.size()] == '\r') << output;
}

}  // namespace
