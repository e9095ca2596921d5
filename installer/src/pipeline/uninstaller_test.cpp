/*
 * Drives UnInstaller against a fake child program installed in a folder whose name holds a blank.
 * The tests check the exact command line, the order of (code, value) reports, their texts and
 * threads, and which file actually ran. Each case installs a script for the fake child to follow,
 * calls StartUninstall and then Wait, and reads the recorder's reports. The recorder keeps adding
 * reports until Clear, so looped cases clear it first.
 */
#include "pipeline/uninstaller.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pipeline/fake_child_fixture.h"
#include "utils/command_line.h"
#include "utils/path.h"
#include "utils/system.h"
#include "utils/thread.h"

namespace {

using testing_support::Describe;
using testing_support::FakeChildFolder;
using testing_support::Recorder;
using testing_support::Report;
using testing_support::Wide;

const char kCopyName[] = "VanteloPDFconverter_un_asa.exe";

// Drops texts and threads so that cases compare only the sequence of codes and values.
std::vector<std::pair<int32_t, double>> Codes(const std::vector<Report>& reports) {
  std::vector<std::pair<int32_t, double>> codes;
  for (const Report& r : reports) codes.emplace_back(r.code, r.value);
  return codes;
}

class UnInstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without the fake child every run would fail to start, so the whole suite stops here.
    ASSERT_FALSE(testing_support::FakeChildProgram().empty()) << "fake child not built beside the test";
  }

  std::vector<Report> Run(const std::wstring& copy, const std::wstring& old_folder = L"C:\\Old") {
    UnInstaller uninstaller(recorder_.callback(), copy, old_folder);
    uninstaller.StartUninstall();
    // Wait returns only after the worker ends, so every report is recorded before reports() is
    // read.
    uninstaller.Wait();
    command_line_ = uninstaller.command_line();
    return recorder_.reports();
  }

  std::vector<Report> RunScript(const std::string& script) {
    return Run(Wide(folder_.Install(kCopyName, script)));
  }

  // The blank in the folder name puts a blank in every copy path, so the unquoted paths are always
  // exercised.
  FakeChildFolder folder_{"un install"};
  Recorder recorder_;
  std::wstring command_line_;
};

TEST(UnInstallerCommandLine, IsBuiltToTheCharacter) {
  EXPECT_EQ(UnInstaller::BuildCommandLine(L"C:\\Users\\A B\\Temp\\x_un_asa.exe", true, false, L"C:\\Program Files\\V"),
            L"C:\\Users\\A B\\Temp\\x_un_asa.exe /S -adminact=true -authorizationact=false -console=show"
            L" _?=C:\\Program Files\\V");
  // An empty old folder leaves nothing after _?=.
  EXPECT_EQ(UnInstaller::BuildCommandLine(L"u.exe", false, true, L""),
            L"u.exe /S -adminact=false -authorizationact=true -console=show _?=");
}

TEST_F(UnInstallerTest, CopyPathWithBlanksStartsAndTheChildSeesTheWindowsSplit) {
  // The copy path stands unquoted; the folder name holds a blank, so the
  // program is found the way CreateProcessW finds it.
  const auto copy = folder_.Install(kCopyName, "line State=Success\n");
  const auto reports = Run(Wide(copy), L"C:\\Program Files\\Old V");
  std::wstring console_user;
  // The flags depend on the machine that runs the test, so the expected text is rebuilt from the
  // same queries the uninstaller makes.
  const bool console_admin = Utils::GetConsoleUserName(console_user) && Utils::IsUserAdmin(console_user);
  EXPECT_EQ(command_line_, Wide(copy) + L" /S -adminact=" + (console_admin ? L"true" : L"false") +
                               L" -authorizationact=" + (Utils::IsRunAsAdmin() ? L"true" : L"false") +
                               L" -console=show _?=C:\\Program Files\\Old V");
  // Windows hands the child the text as it stands; Wine quotes the program
  // it found. Either way the arguments after the program are the same.
  const std::wstring path = Wide(copy);
  const auto as_given = Utils::SplitCommandLine(command_line_);
  // The same command line with the program path wrapped in quotes, the form passed on when the
  // found program is quoted.
  const auto program_quoted = Utils::SplitCommandLine(L"\"" + path + L"\"" + command_line_.substr(path.size()));
  const auto got = FakeChildFolder::Arguments(copy);
  EXPECT_TRUE(got == as_given || got == program_quoted) << Utils::WideToUtf8(got.empty() ? L"" : got[0]);
  // C:\Program Files\Old V splits at its blanks, so its last word is the last argument.
  EXPECT_EQ(got.back(), L"V") << "the old folder stands unquoted after _?=";
  EXPECT_EQ(Codes(reports), (std::vector<std::pair<int32_t, double>>{{5002, 0}, {5003, 0}})) << Describe(reports);
}

// The false-then-success script shows that only the first final state is reported while later
// progress still is. "Progress=0." and "5" arriving in separate reads join into 0.5. Twenty
// thousand lines on each pipe must not stall the run. Exiting, crashing and closing the output all
// end with 5003/1.
TEST_F(UnInstallerTest, Outcomes) {
  struct Case {
    const char* name;
    std::string script;
    std::vector<std::pair<int32_t, double>> codes;
    std::wstring last_text;
  } cases[] = {
      {"writes nothing and exits", "exit 5\n", {{5002, 0}, {5003, 1}}, L""},
      {"fail, then more output", "line State=Fail\nline Progress=0.7\nline State=Success\n",
       {{5002, 0}, {5005, 0}, {5002, 0.7}}, L""},
      {"error text, exit at once", "out Error=locked\n", {{5002, 0}, {5005, 0}}, L"locked"},
      {"crash without a final state", "crash\n", {{5002, 0}, {5003, 1}}, L""},
      {"closes its output and keeps running", "closeout\nsleep 300\n", {{5002, 0}, {5003, 1}}, L""},
      {"UTF-8 error text", "line Encode=UTF8\nline Error=\\xE4\\xB8\\xAD\\xE6\\x96\\x87\n", {{5002, 0}, {5005, 0}},
       L"中文"},
      {"a line split across reads", "out Progress=0.\nsleep 300\nout 5\\nState=Success\\n\n",
       {{5002, 0}, {5002, 0.5}, {5003, 0}}, L""},
      {"large output on both pipes", "errrepeat 20000 0123456789\nrepeat 20000 noise\\n\nline State=Success\n",
       {{5002, 0}, {5003, 0}}, L""},
  };
  for (const Case& c : cases) {
    recorder_.Clear();
    const auto reports = RunScript(c.script);
    EXPECT_EQ(Codes(reports), c.codes) << c.name << "\n" << Describe(reports);
    // A case with no reports has no last text to compare.
    if (!reports.empty()) {
      EXPECT_EQ(reports.back().text, c.last_text) << c.name;
    }
  }
}

TEST_F(UnInstallerTest, SuccessArrivesWhileTheChildRunsAndLaterOutputIsParsed) {
  // The child waits for the release file, which is touched only once 5003 has been recorded, so
  // success is shown to arrive while the child still runs.
  recorder_.on_report = [this](const Report& r) {
    if (r.code == 5003) folder_.Touch("release");
  };
  const auto reports = RunScript("line State=Success\nwaitfile release\nline Progress=0.9\nline State=Success\n");
  // The second State=Success, after 0.9, is not reported, since only the first final state counts.
  EXPECT_EQ(Codes(reports), (std::vector<std::pair<int32_t, double>>{{5002, 0}, {5003, 0}, {5002, 0.9}}))
      << Describe(reports);
  const uint32_t caller = Utils::CurrentThreadId();
  // Every report must come from one worker thread that is not the test's own thread.
  for (const Report& r : reports) {
    EXPECT_NE(r.thread, caller) << r.code << " reached the callback on the caller's thread";
    EXPECT_EQ(r.thread, reports.front().thread) << r.code;
    // Only Linux shows thread names to a test.
    if (!r.thread_name.empty()) {
      EXPECT_EQ(r.thread_name, "UnInstaller");
    }
  }
}

TEST_F(UnInstallerTest, AProgramLeftRunningWithTheOutputDoesNotHoldTheUninstall) {
  folder_.InstallLingeringProgram();
  // The spawned program is left running with the child's output after the child ends, yet the run
  // still ends with 5003/1 instead of waiting for it.
  const auto reports = RunScript("line Progress=0.5\nspawn grand.exe\n");
  EXPECT_EQ(Codes(reports), (std::vector<std::pair<int32_t, double>>{{5002, 0}, {5002, 0.5}, {5003, 1}}))
      << Describe(reports);
  // Its done marker is absent here, so it was still running when Wait returned; touching release
  // lets it finish.
  EXPECT_FALSE(std::filesystem::exists(folder_.path() / "grand-done"));
  folder_.Touch("release");
  EXPECT_TRUE(folder_.WaitForFile("grand-done"));
}

TEST_F(UnInstallerTest, MissingCopyAndStartFailures) {
  const auto copy = folder_.Install(kCopyName, "line State=Success\n");
  struct Case {
    const char* name;
    std::wstring copy, old_folder;
    std::pair<int32_t, double> last;
    std::wstring text;
    size_t count;
  } cases[] = {
      {"empty copy path", L"", L"C:\\Old", {5004, 1}, L"可执行卸载文件不存在", 1},
      {"no file at the copy path", Wide(folder_.path() / "gone.exe"), L"C:\\Old", {5004, 1}, L"可执行卸载文件不存在", 1},
      // Refused before the copy is held: nothing is about to start.
      {"quote in the old folder", Wide(copy), L"C:\\Old\" /evil \"x", {5004, 2}, L"", 1},
      {"command line of 1024 characters", Wide(copy), std::wstring(1024, L'o'), {5004, 2}, L"", 2},
  };
  for (const Case& c : cases) {
    recorder_.Clear();
    const auto reports = Run(c.copy, c.old_folder);
    ASSERT_EQ(reports.size(), c.count) << c.name << "\n" << Describe(reports);
    // The quote case is refused before anything is about to start, so it has only 5004/2. The
    // too-long line fails only at the start itself, so 5002/0 comes first.
    if (c.count == 2) {
      EXPECT_EQ(Codes(reports)[0], (std::pair<int32_t, double>{5002, 0})) << c.name;
    }
    EXPECT_EQ(Codes(reports).back(), c.last) << c.name;
    EXPECT_EQ(reports.back().text, c.text) << c.name;
  }
  // The copy installed above served every case that reached it, so an empty argument record shows
  // that none of them ran it.
  EXPECT_TRUE(FakeChildFolder::Arguments(copy).empty()) << "a refused command line must not start the child";
}

// The copy runs only while its bytes are the ones written to it, and a swap
// attempt between that check and the start (the 5002/0 report comes right
// there) does not change what runs: Windows refuses it while the copy is
// held; elsewhere the copy runs from wherever it was moved.
TEST_F(UnInstallerTest, OnlyTheCopyThatWasWrittenRuns) {
  const auto copy = folder_.Install(kCopyName, "line State=Success\n");
  const auto moved = folder_.path() / "moved.exe";
  FakeChildFolder::WriteScript(moved, "line State=Success\n");
  const auto impostor = folder_.Install("impostor.exe", "line State=Fail\n");
  // Appending a byte keeps the impostor's SHA-256 different from the copy's.
  std::ofstream(impostor, std::ios::binary | std::ios::app) << "x";
  {
    // Expecting the impostor's digest makes the held copy fail its check, so only 5004/2 arrives
    // and never 5002/0.
    UnInstaller uninstaller(recorder_.callback(), Wide(copy), L"C:\\Old", testing_support::FileSha256(impostor));
    uninstaller.StartUninstall();
    uninstaller.Wait();
    EXPECT_EQ(Codes(recorder_.reports()), (std::vector<std::pair<int32_t, double>>{{5004, 2}}))
        << Describe(recorder_.reports());
    EXPECT_NE(uninstaller.start_error().find(L"is not the file that was checked"), std::wstring::npos);
    EXPECT_TRUE(FakeChildFolder::Arguments(copy).empty()) << "a copy that is not the one written ran";
  }

  recorder_.Clear();
  testing_support::SwapAttempt attempt;
  recorder_.on_report = [&](const Report& report) {
    // At the 5002/0 report the copy is held and checked. The swap then tries to move it aside and
    // put the impostor in its place.
    if (report.code == 5002 && report.value == 0) attempt = testing_support::TrySwap(copy, moved, impostor);
  };
  UnInstaller uninstaller(recorder_.callback(), Wide(copy), L"C:\\Old", testing_support::FileSha256(copy));
  uninstaller.StartUninstall();
  uninstaller.Wait();
  // The lambda captures attempt by reference, so no later report may call it.
  recorder_.on_report = nullptr;
  EXPECT_EQ(Codes(recorder_.reports()), (std::vector<std::pair<int32_t, double>>{{5002, 0}, {5003, 0}}))
      << Describe(recorder_.reports());
  // A backslash separator marks Windows, where the held copy can be neither moved nor opened for
  // writing.
  if (Utils::kPathSeparator == L'\\') {
    EXPECT_FALSE(attempt.moved) << "a held copy could be moved";
    EXPECT_FALSE(attempt.written) << "a held copy could be opened for writing";
  } else {
    EXPECT_TRUE(attempt.moved);
  }
  // Arguments recorded at the path where the held file ended up show that it ran. After a move,
  // none under the copy's name shows that the impostor did not run.
  EXPECT_FALSE(FakeChildFolder::Arguments(attempt.moved ? moved : copy).empty());
  if (attempt.moved) {
    EXPECT_TRUE(FakeChildFolder::Arguments(copy).empty()) << "the impostor ran";
  }
}

}  // namespace
