/*
 * Tests PipedProcess by starting copies of a fake child program that the build places beside the
 * test. Each test copies the child into a fresh temporary folder whose name holds a blank and
 * writes a script beside the copy. It starts the copy through a command line, reads the output to
 * its end with ReadAll, then calls Wait. It checks the output, the exit code, or the arguments the
 * child wrote to a ".args" file. The last test covers HeldFile alone: its digest, failed opens,
 * and Start with nothing held.
 */
#include "utils/piped_process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "utils/command_line.h"
#include "utils/held_file.h"
#include "utils/path.h"
#include "utils/text.h"
#include "utils/thread.h"

namespace {

namespace fs = std::filesystem;
using Utils::PipedProcess;

// Widens the narrow path text, because PipedProcess takes wide command lines.
std::wstring Wide(const fs::path& path) { return Utils::ToWide(path.string(), 0); }
// Quotes the text so a path holding blanks stays one token in the Windows split.
std::wstring Quoted(const std::wstring& text) { return L"\"" + text + L"\""; }

// A folder whose name holds a blank, with copies of the fake child (built
// beside this test) that follow the scripts the tests give them.
class PipedProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path here = fs::path(Utils::ExecutablePath()).parent_path();
    for (const char* name : {"fake_child.exe", "fake_child"})
      if (fs::exists(here / name)) child_ = here / name;
    ASSERT_FALSE(child_.empty()) << "fake child not built beside the test";
    // The counter gives each test in this process its own folder, and the process id keeps
    // parallel test runs apart.
    static std::atomic<int> counter{0};
    folder_ = fs::temp_directory_path() /
              ("piped process " + std::to_string(Utils::CurrentProcessId()) + "-" + std::to_string(counter++));
    // Clears a folder left behind by an earlier run that had the same process id and counter.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  // Copies the child under |name| and writes |script| to "<name>.script" next to it, in binary so
  // the bytes reach the child unchanged.
  fs::path Install(const std::string& name, const std::string& script) {
    const fs::path program = folder_ / name;
    fs::copy_file(child_, program, fs::copy_options::overwrite_existing);
    std::ofstream(program.string() + ".script", std::ios::binary) << script;
    return program;
  }

  // Reads "<program>.args", one UTF-8 argument per line. When the file does not exist the result
  // is empty, which shows the child never ran.
  static std::vector<std::wstring> Arguments(const fs::path& program) {
    std::ifstream in(program.string() + ".args", std::ios::binary);
    std::vector<std::wstring> arguments;
    std::string line;
    while (std::getline(in, line)) arguments.push_back(Utils::Utf8ToWide(line));
    return arguments;
  }

  // Reads the whole output until the pipe ends.
  static std::string ReadAll(PipedProcess& process) {
    std::string bytes;
    // kNoData only means the 100 ms wait passed, so the loop stops on kEnd alone. Draining the
    // output before Wait keeps the child from blocking on a full output pipe while Wait waits
    // without limit.
    while (process.Read(bytes, 1024, 100) != PipedProcess::ReadResult::kEnd) {
    }
    return bytes;
  }

  fs::path child_;
  fs::path folder_;
};

TEST_F(PipedProcessTest, ChildGetsTheArgumentsOfTheWindowsSplit) {
  const fs::path program = Install("p.exe", "");
  const std::wstring path = Wide(program);
  // The cases cover the Windows split rules. An unquoted blank splits "/D=C:\Program Files\X" in
  // two. Two backslashes before a quote give one backslash and open the quote. "" gives an empty
  // argument. A backslash not before a quote stays as it is. \" gives a literal quote. A tab
  // separates tokens too.
  struct Case {
    std::wstring arguments;
    std::vector<std::wstring> expected;
  } cases[] = {
      {L"/S -instdir=\"C:\\Program Files\\X\" /D=C:\\Program Files\\X",
       {L"/S", L"-instdir=C:\\Program Files\\X", L"/D=C:\\Program", L"Files\\X"}},
      {L"a\\\\\"b c\" \"\" d\\e \\\"q\\\"", {L"a\\b c", L"", L"d\\e", L"\"q\""}},
      {L"\"中文 参数\"\t x", {L"中文 参数", L"x"}},
  };
  for (const Case& c : cases) {
    PipedProcess process;
    process.CreatePipes();
    process.Start(Quoted(path) + L" " + c.arguments);
    ReadAll(process);
    process.Wait();
    // The child's first argument is the program path without its quotes.
    std::vector<std::wstring> expected = {path};
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(Arguments(program), expected) << Utils::WideToUtf8(c.arguments);
  }
}

TEST_F(PipedProcessTest, UnquotedProgramWithBlanksIsFoundAsWindowsFindsIt) {
  // The folder name "piped process N" holds a blank: the first token is only
  // the text up to it, yet the program is the whole path.
  const fs::path program = Install("u_asa.exe", "line started\n");
  // The path is left unquoted, so the first blank-delimited token names no file, and Start must
  // try longer prefixes until one names the program.
  const std::wstring command = Wide(program) + L" /S _?=C:\\Old Folder";
  PipedProcess process;
  process.CreatePipes();
  process.Start(command);
  EXPECT_EQ(ReadAll(process), "started\n");
  process.Wait();
  // Windows hands the child the text as it stands; Wine quotes the program
  // it found. Either way the arguments after the program are the same.
  const std::wstring path = Wide(program);
  const auto as_given = Utils::SplitCommandLine(command);
  // The same text with only the program part quoted: the form in which the child gets it when the
  // program is handed over quoted.
  const auto program_quoted = Utils::SplitCommandLine(Quoted(path) + command.substr(path.size()));
  const auto got = Arguments(program);
  EXPECT_TRUE(got == as_given || got == program_quoted) << Utils::WideToUtf8(got.empty() ? L"" : got[0]);
}

TEST_F(PipedProcessTest, OutputExitCodeAndStillActive) {
  // The script writes "first\n", waits until a file named "go" appears, writes 9 more bytes
  // including a zero and 0xFF, and exits with 7.
  const fs::path program = Install("p.exe", "out first\\n\nwaitfile go\nout second\\0\\xFF\\n\nexit 7\n");
  PipedProcess process;
  process.CreatePipes();
  process.Start(Quoted(Wide(program)));
  std::string bytes;
  while (bytes.size() < 6) ASSERT_NE(process.Read(bytes, 1024, 100), PipedProcess::ReadResult::kEnd);
  EXPECT_EQ(bytes, "first\n");
  EXPECT_EQ(process.ExitCode(), PipedProcess::kStillActive);
  EXPECT_FALSE(process.HasEnded());
  // A wait of 0 only looks. The child is blocked until "go" exists, so no data can be there.
  EXPECT_EQ(process.Read(bytes, 1024, 0), PipedProcess::ReadResult::kNoData);
  std::ofstream(folder_ / "go").close();
  bytes += ReadAll(process);
  // The explicit length of 15 keeps the zero byte: "first\n" is 6, "second" is 6, and the zero,
  // 0xFF and "\n" add 3.
  EXPECT_EQ(bytes, std::string("first\nsecond\0\xFF\n", 15));
  process.Wait();
  EXPECT_TRUE(process.HasEnded());
  EXPECT_EQ(process.ExitCode(), 7u);
}

TEST_F(PipedProcessTest, ReadTakesAtMostTheAskedBytes) {
  // 3000 bytes read in pieces of at most 1024 need at least three reads with data.
  const fs::path program = Install("p.exe", "repeat 3000 a\n");
  PipedProcess process;
  process.CreatePipes();
  process.Start(Quoted(Wide(program)));
  size_t total = 0;
  for (;;) {
    std::string bytes;
    const auto result = process.Read(bytes, 1024, 100);
    if (result == PipedProcess::ReadResult::kEnd) break;
    EXPECT_LE(bytes.size(), 1024u);
    total += bytes.size();
  }
  process.Wait();
  EXPECT_EQ(total, 3000u);
}

TEST_F(PipedProcessTest, AFullErrorPipeDoesNotBlockTheChild) {
  // 100000 copies of a 10-character text put 1,000,000 bytes on standard error before any output.
  // The test can only pass if Read drains the error pipe along the way.
  const fs::path program = Install("p.exe", "errrepeat 100000 0123456789\nline done\n");
  PipedProcess process;
  process.CreatePipes();
  process.Start(Quoted(Wide(program)));
  EXPECT_EQ(ReadAll(process), "done\n");
  process.Wait();
  EXPECT_EQ(process.ExitCode(), 0u);
}

TEST_F(PipedProcessTest, ClosedOutputWhileTheChildRuns) {
  // The child closes its standard output and then keeps running until "go" exists. So kEnd comes
  // from the closed pipe, not from the child ending.
  const fs::path program = Install("p.exe", "line bye\ncloseout\nwaitfile go\nexit 4\n");
  PipedProcess process;
  process.CreatePipes();
  process.Start(Quoted(Wide(program)));
  EXPECT_EQ(ReadAll(process), "bye\n");
  EXPECT_FALSE(process.HasEnded());
  std::ofstream(folder_ / "go").close();
  process.Wait();
  EXPECT_EQ(process.ExitCode(), 4u);
}

TEST_F(PipedProcessTest, CrashIsAnEndWithAFailureCode) {
  const fs::path program = Install("p.exe", "crash\n");
  PipedProcess process;
  process.CreatePipes();
  process.Start(Quoted(Wide(program)));
  ReadAll(process);
  process.Wait();
  EXPECT_TRUE(process.HasEnded());
  // A crash must give neither 0 nor kStillActive. On POSIX it gives 128 plus the signal number.
  EXPECT_NE(process.ExitCode(), 0u);
  EXPECT_NE(process.ExitCode(), PipedProcess::kStillActive);
}

TEST_F(PipedProcessTest, ProgramWithoutExecutePermissionStarts) {
  const fs::path program = Install("__Package_X.exe", "line ran\n");
  // Removes every execute bit, so the child can only run if Start grants execute permission
  // itself.
  fs::permissions(program, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::remove);
  PipedProcess process;
  process.CreatePipes();
  process.Start(Quoted(Wide(program)));
  EXPECT_EQ(ReadAll(process), "ran\n");
  process.Wait();
  EXPECT_TRUE(fs::exists(program)) << "the program keeps its name";
}

TEST_F(PipedProcessTest, StartFailuresThrow) {
  const fs::path program = Install("p.exe", "");
  const std::wstring quoted = Quoted(Wide(program));
  // The 1024 case is the quoted path, a blank, then x characters making exactly 1024 characters.
  // With the terminating zero this is one more than the buffer holds.
  struct Case {
    const char* name;
    bool create_pipes;
    std::wstring command_line;
    uint32_t os_error;  // what the failure carries: the system's "file not found" is 2 on both systems
  } cases[] = {
      {"no program file", true, Quoted(Wide(folder_ / "missing.exe")) + L" /S", 2},
      {"empty command line", true, L"", 0},
      {"1024 characters", true, quoted + L" " + std::wstring(1024 - quoted.size() - 1, L'x'), 0},
      {"no pipes", false, quoted, 0},
  };
  for (const Case& c : cases) {
    PipedProcess process;
    if (c.create_pipes) process.CreatePipes();
    try {
      process.Start(c.command_line);
      ADD_FAILURE() << c.name << ": no exception";
    } catch (const Utils::Exception& failure) {
      // It says what failed, and the system's error with its text.
      EXPECT_FALSE(failure.what_failed().empty()) << c.name;
      // Refusals decided before asking the system carry os_error 0. Only the missing program
      // carries the system's error.
      EXPECT_EQ(c.os_error, failure.os_error()) << c.name << ": " << failure.what();
      if (c.os_error != 0) {
        EXPECT_NE(std::string::npos, std::string(failure.what()).find("(error 2)")) << failure.what();
      }
    }
    // After a failed Start no child counts as started.
    EXPECT_FALSE(process.started()) << c.name;
    process.Wait();  // returns at once: nothing to wait for
  }
  // No .args file exists, so none of the refused command lines ran the child.
  EXPECT_TRUE(Arguments(program).empty()) << "a refused command line must not start the child";

  // One character less fits.
  PipedProcess process;
  process.CreatePipes();
  // 1023 characters plus the terminating zero fit exactly, so the child gets two arguments: the
  // program path and the run of x characters.
  process.Start(quoted + L" " + std::wstring(1023 - quoted.size() - 1, L'x'));
  ReadAll(process);
  process.Wait();
  EXPECT_EQ(Arguments(program).size(), 2u);
}

// A held program starts from the held file: it needs no execute permission,
// gets the arguments of the command line (its path first), and a script
// still finds itself after its path was given to another file.
TEST_F(PipedProcessTest, AHeldProgramStartsFromTheHeldFile) {
  const fs::path program = Install("p.exe", "line ran\n");
  fs::permissions(program, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::remove);
  Utils::HeldFile held;
  held.Open(Wide(program));
  PipedProcess process;
  process.CreatePipes();
  // The command line gives the arguments, including the first one, while the program is taken from
  // |held|.
  process.Start(Quoted(Wide(program)) + L" a \"b c\"", held);
  // |held| may be let go at once: the child has already started from it.
  held.Close();
  EXPECT_EQ(ReadAll(process), "ran\n");
  process.Wait();
  EXPECT_EQ(Arguments(program), (std::vector<std::wstring>{Wide(program), L"a", L"b c"}));

  // The separator '/' means POSIX, where a script can be run from the held descriptor.
  if (Utils::kPathSeparator == L'/') {
    const fs::path script = folder_ / "setup.sh";
    std::ofstream(script, std::ios::binary) << "#!/bin/sh\necho checked \"$1\"\n";
    held.Open(Wide(script));
    const fs::path impostor = folder_ / "impostor.sh";
    std::ofstream(impostor, std::ios::binary) << "#!/bin/sh\necho impostor\n";
    // The rename gives the script's path to other contents. |held| still refers to the file opened
    // before, so the shell must run that file and print "checked x".
    fs::rename(impostor, script);
    PipedProcess shell;
    shell.CreatePipes();
    shell.Start(Quoted(Wide(script)) + L" x", held);
    EXPECT_EQ(ReadAll(shell), "checked x\n");
    shell.Wait();
  }
}

TEST(HeldFile, DigestAndOpenFailures) {
  const fs::path folder = fs::temp_directory_path() / ("held file " + std::to_string(Utils::CurrentProcessId()));
  fs::create_directories(folder);
  std::ofstream(folder / "abc", std::ios::binary) << "abc";
  Utils::HeldFile held;
  // Asking for a digest while nothing is held gives empty text rather than an exception.
  EXPECT_EQ(held.DigestHex(Utils::Digest::Algorithm::kSha256), "") << "nothing held";
  held.Open(Wide(folder / "abc"));
  // Read through the handle from the first byte, each time.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(held.DigestHex(Utils::Digest::Algorithm::kSha256),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  held.Close();
  struct Case {
    const char* name;
    fs::path path;
  } cases[] = {{"missing", folder / "missing"}, {"a folder", folder}};
  for (const Case& c : cases) {
    // A missing path and a folder are both refused, and |held| stays closed after each failure.
    EXPECT_THROW(held.Open(Wide(c.path)), Utils::Exception) << c.name;
    EXPECT_FALSE(held.is_open()) << c.name;
  }
  PipedProcess process;
  process.CreatePipes();
  // A Start given a HeldFile that holds nothing throws, and the process counts as not started.
  EXPECT_THROW(process.Start(L"x.exe", held), Utils::Exception) << "nothing held";
  EXPECT_FALSE(process.started());
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

}  // namespace
