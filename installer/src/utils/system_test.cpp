/*
 * Exercises the helpers declared in system.h with GoogleTest: the version-name table, GUID
 * formatting, folder creation, free space, the private temp folder, the single-instance lock, the
 * elapsed timer, the network probe and the account queries. Filesystem tests work in a fresh
 * folder that the TempDir fixture makes under the system temp path in SetUp and removes in
 * TearDown. The POSIX-only tests fork children, wait for them over a pipe and kill them, to show
 * that what other users or dead processes left behind never blocks this one. Cases that need root
 * skip themselves when not run as root.
 */
#include "utils/system.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#ifndef _WIN32
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <cstddef>
#include <cstring>
#include <unistd.h>
#endif

#include "utils/path.h"
#include "utils/text.h"

namespace {

namespace fs = std::filesystem;

// Each row pairs version numbers with the expected name. The r2 flag only changes 5.2, 7.0 falls
// through to the numeric form, and build 0x12345 shows that only the low 16 bits are kept: 0x12345
// & 0xFFFF = 0x2345 = 9029.
TEST(WindowsVersionName, Table) {
  struct Case {
    uint32_t major, minor, build;
    bool r2;
    std::wstring name;
  } cases[] = {
      {0, 0, 0, false, L"XP-"}, {4, 9, 0, false, L"XP-"},   {5, 0, 0, false, L"2K"},
      {5, 1, 0, false, L"XP"},  {5, 2, 0, false, L"Server 2003"}, {5, 2, 0, true, L"Server 2003 R2"},
      {5, 3, 0, false, L"XP+"}, {6, 0, 0, false, L"Vista"}, {6, 1, 7601, false, L"7"},
      {6, 2, 0, false, L"8"},   {6, 3, 0, false, L"8.1"},   {6, 4, 0, false, L"8.1+"},
      {10, 0, 19045, false, L"10"}, {10, 1, 0, false, L"10+"}, {7, 0, 9600, false, L"7.0.9600"},
      {11, 2, 0x12345, false, L"11.2.9029"},
  };
  // The streamed numbers name the failing row in the test output.
  for (const auto& c : cases)
    EXPECT_EQ(c.name, Utils::WindowsVersionNameFromNumbers(c.major, c.minor, c.build, c.r2))
        << c.major << "." << c.minor << "." << c.build;
}

// The name depends on the machine, so only the family and a non-empty name are checked.
TEST(WindowsVersionName, ThisSystem) {
  std::wstring family, name;
  Utils::GetWindowsVersionName(family, name);
#ifdef _WIN32
  EXPECT_EQ(L"Windows", family);
#else
  EXPECT_EQ(L"Linux", family);
#endif
  EXPECT_FALSE(name.empty());
}

TEST(Guid, ShapeAndCase) {
  const uint8_t tail[8] = {0xAB, 1, 2, 3, 4, 5, 6, 0xEF};
  // Worked example: 0x0A0B0C0D gives "0A0B0C0D", 0xEF is zero-padded to "00EF", 0xBEEF comes out
  // lower case as "beef", and each tail byte gives two upper-case digits.
  EXPECT_EQ(L"0A0B0C0D00EFbeef" L"AB010203040506EF", Utils::FormatGuid(0x0A0B0C0D, 0xEF, 0xBEEF, tail));
  const std::wstring a = Utils::CreateGuidString(), b = Utils::CreateGuidString();
  ASSERT_EQ(32u, a.size());
  EXPECT_NE(a, b);
  for (size_t i = 0; i < a.size(); ++i) {
    const wchar_t c = a[i];
    // Digits 12 to 15 (after 8 + 4) form the third group, the only lower-case one.
    const bool lower_part = i >= 12 && i < 16;
    EXPECT_TRUE((c >= L'0' && c <= L'9') || (lower_part ? (c >= L'a' && c <= L'f') : (c >= L'A' && c <= L'F'))) << a;
  }
}

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("vantelo_system_test_" + std::to_string(std::rand()));
    // Removing first means a leftover folder of the same name starts empty.
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  std::wstring Root() const { return root_.wstring(); }
  fs::path root_;
};

TEST_F(TempDir, CreateDirectoriesMakesEveryComponentAFolder) {
  const std::wstring path = Utils::JoinPath(Utils::JoinPath(Utils::JoinPath(Root(), L"a"), L"b"), L"c.txt");
  EXPECT_TRUE(Utils::CreateDirectories(path));
  // The last component "c.txt" has no trailing separator yet becomes a folder.
  EXPECT_TRUE(fs::is_directory(root_ / "a" / "b" / "c.txt"));
  EXPECT_TRUE(Utils::CreateDirectories(path + Utils::kPathSeparator));  // exists already

  // The root, separator, "long" and separator are padded with 'x' to exactly 261 characters, one
  // over the 260 limit.
  std::wstring long_path = Utils::JoinPath(Root(), L"long");
  long_path += Utils::kPathSeparator;
  long_path += std::wstring(261 - long_path.size(), L'x');
  ASSERT_EQ(261u, long_path.size());
  EXPECT_FALSE(Utils::CreateDirectories(long_path));
  // The length is refused before anything is made, so not even "long" exists.
  EXPECT_FALSE(fs::exists(root_ / "long"));
}

TEST_F(TempDir, CreateDirectoriesFailsUnderAFile) {
  const std::wstring file = Utils::JoinPath(Root(), L"file");
  { std::FILE* f = std::fopen(Utils::NarrowPath(file).c_str(), "wb"); ASSERT_TRUE(f); std::fclose(f); }
  // A regular file where a folder is needed stops the creation.
  EXPECT_FALSE(Utils::CreateDirectories(Utils::JoinPath(file, L"sub")));
}

TEST_F(TempDir, FreeSpace) {
  Utils::HardDiskManager disk;
  ASSERT_TRUE(disk.CheckFreeSpace(Root()));
  EXPECT_GT(disk.total_bytes(), 0u);
  // The caller's free space can never exceed the volume's total.
  EXPECT_LE(disk.free_bytes_for_caller(), disk.total_bytes());
  EXPECT_FALSE(disk.CheckFreeSpace(Utils::JoinPath(Root(), L"missing-folder")));
}

TEST(TempFolder, IsCreatedAndNamed) {
  const std::wstring folder = Utils::GetTempFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_TRUE(Utils::IsDirectory(folder));
  EXPECT_EQ(Utils::kPathSeparator, folder.back());
  EXPECT_NE(std::wstring::npos, folder.find(L"~KavrinTemp.92482B06FB471E17"));
}

#ifndef _WIN32
// Another user's folder (or a link) under the usual name in the shared temp
// folder: this user gets a folder of its own, never the other one.
TEST(TempFolder, AnotherUsersFolderIsNotUsed) {
  // A private 0700 folder becomes TMPDIR, so GetTempFolder builds under it; |usual| is the name it
  // normally takes.
  const std::string base = testing::TempDir() + "temp-folder-" + std::to_string(::getpid());
  ASSERT_EQ(0, ::mkdir(base.c_str(), 0700));
  const std::string usual = base + "/" + Utils::WideToUtf8(Utils::kTempFolderName);
  const std::string elsewhere = base + "/elsewhere";
  ASSERT_EQ(0, ::mkdir(elsewhere.c_str(), 0700));
  // TMPDIR is saved and restored at the end so later tests see the environment unchanged.
  const char* saved = std::getenv("TMPDIR");
  const std::string saved_value = saved ? saved : "";
  ::setenv("TMPDIR", base.c_str(), 1);
  struct Case {
    const char* what;
    std::function<bool()> plant;
  };
  // Each case plants something at the usual name that this user must not take over.
  const Case cases[] = {
      {"a link to a folder", [&] { return ::symlink(elsewhere.c_str(), usual.c_str()) == 0; }},
      {"a folder others may write", [&] { return ::mkdir(usual.c_str(), 0777) == 0 && ::chmod(usual.c_str(), 0777) == 0; }},
      {"a file", [&] { return std::ofstream(usual).good(); }},
      // Only root can give a folder away to test the plainest case.
      {"another user's folder",
       [&] { return ::geteuid() == 0 && ::mkdir(usual.c_str(), 0700) == 0 && ::chown(usual.c_str(), 65534, 65534) == 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(usual);
    // Both the usual name and the per-user fallback (usual name + "." + effective uid) are cleared
    // so each case starts fresh.
    std::filesystem::remove_all(usual + "." + std::to_string(::geteuid()));
    // A plant that cannot be made, such as the chown case without root, skips its case.
    if (!c.plant()) continue;
    const std::wstring folder = Utils::GetTempFolder();
    // The fallback carries the uid, e.g. effective uid 1000 gives usual + ".1000/".
    EXPECT_EQ(Utils::Utf8ToWide(usual + "." + std::to_string(::geteuid()) + "/"), folder);
  }
  // The usual name is used when it is free or this user's own.
  std::filesystem::remove_all(usual);
  EXPECT_EQ(Utils::Utf8ToWide(usual + "/"), Utils::GetTempFolder());
  // The first call creates the usual folder; the second finds it is this user's own and takes it
  // again.
  EXPECT_EQ(Utils::Utf8ToWide(usual + "/"), Utils::GetTempFolder());
  if (saved) ::setenv("TMPDIR", saved_value.c_str(), 1); else ::unsetenv("TMPDIR");
  std::filesystem::remove_all(base);
}
#endif

// A name of this run only: a fixed name would meet what earlier runs, or
// other users, did with it.
std::wstring UniqueInstanceName() {
  // A random number and the tick make the name unique to this run.
  return L"Installer_Test_" + std::to_wstring(std::random_device{}()) + L"_" +
         std::to_wstring(Utils::TickCount());
}

TEST(SingleInstance, SecondHolderIsRefusedUntilTheFirstReleases) {
  const std::wstring name = UniqueInstanceName();
  // Two objects in one process are enough: the lock is taken per Create, not per process.
  Utils::SingleInstance first(name), second(name);
  first.Create();
  EXPECT_TRUE(first.Held());
  second.Create();
  EXPECT_FALSE(second.Held());
  first.Release();
  second.Create();
  EXPECT_TRUE(second.Held());
}

#ifndef _WIN32
// Runs |body| in a child process (as |uid| when it is not -1) and answers its
// exit code; -1 when the child could not run.
int InChild(uid_t uid, const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // The group is set before the user: once the uid is no longer root, setgid would be refused.
    // Exit code 100 marks a failed switch.
    if (uid != static_cast<uid_t>(-1) && (::setgid(uid) != 0 || ::setuid(uid) != 0)) ::_exit(100);
    ::_exit(body());
  }
  int status = 0;
  // A child ended by a signal, or a failed wait, counts as -1.
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(SingleInstance, NothingIsLeftBehindByAProcessThatDied) {
  const std::wstring name = UniqueInstanceName();
  int ready[2];
  ASSERT_EQ(0, ::pipe(ready));
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    Utils::SingleInstance instance(name);
    instance.Create();
    // The child reports over the pipe and then blocks in pause until the parent kills it.
    const char held = instance.Held() ? 'y' : 'n';
    (void)!::write(ready[1], &held, 1);
    ::pause();
    ::_exit(0);
  }
  char held = 0;
  // Reading blocks until the child has tried the lock, so the parent's attempt always comes
  // second.
  ASSERT_EQ(1, ::read(ready[0], &held, 1));
  EXPECT_EQ('y', held);
  Utils::SingleInstance mine(name);
  mine.Create();
  EXPECT_FALSE(mine.Held()) << "another process holds it";
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  // After SIGKILL and waitpid the holder is gone, and the lock must be free without any cleanup.
  mine.Create();
  EXPECT_TRUE(mine.Held()) << "the lock goes with the process that held it";
}

// After one run as root, with no XDG_RUNTIME_DIR, an ordinary user could not
// start the installer at all: root's lock file stayed in the shared temp
// folder, and the user could not even open it.
TEST(SingleInstance, AnotherUsersLockNeverBlocks) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as two users";
  const uid_t other = 65534;  // nobody
  const std::wstring name = UniqueInstanceName();
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved = runtime ? runtime : "";
  ::unsetenv("XDG_RUNTIME_DIR");
  // The lambda's result becomes the child's exit code: 0 when the lock was held, 1 when refused.
  auto take = [&name] {
    Utils::SingleInstance instance(name);
    instance.Create();
    return instance.Held() ? 0 : 1;
  };
  // Each child exits, and so drops its lock, before the next one starts.
  EXPECT_EQ(0, InChild(static_cast<uid_t>(-1), take)) << "root, first";
  EXPECT_EQ(0, InChild(other, take)) << "an ordinary user after root";
  // While root holds it, the other user still runs their own copy.
  Utils::SingleInstance root_copy(name);
  root_copy.Create();
  EXPECT_TRUE(root_copy.Held());
  // The lock name carries the uid, so root's copy and uid 65534's copy use different names.
  EXPECT_EQ(0, InChild(other, take)) << "an ordinary user while root runs";
  root_copy.Release();

  // Another user who binds root's own lock name first does not lock root out,
  // and root's copies still exclude each other.
  int ready[2];
  ASSERT_EQ(0, ::pipe(ready));
  const pid_t squatter = ::fork();
  ASSERT_GE(squatter, 0);
  if (squatter == 0) {
    if (::setgid(other) != 0 || ::setuid(other) != 0) ::_exit(1);
    // The squatter builds root's name: prefix + name + ".0", 0 being root's uid.
    const std::string lock = Utils::ToMultiByte(Utils::kMutexPrefix + name, Utils::kCodePageUtf8) + ".0";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // address{} leaves sun_path[0] zero, which makes this an abstract socket; the name is copied
    // from offset 1.
    std::memcpy(address.sun_path + 1, lock.data(), lock.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // The length counts the leading zero and the name with no terminator, since abstract names are
    // matched by length.
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address),
                              static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + lock.size())) == 0 &&
                       ::listen(fd, 1) == 0;
    const char answer = bound ? 'y' : 'n';
    (void)!::write(ready[1], &answer, 1);
    ::pause();
    ::_exit(0);
  }
  char bound = 0;
  ASSERT_EQ(1, ::read(ready[0], &bound, 1));
  EXPECT_EQ('y', bound);
  Utils::SingleInstance first(name), second(name);
  first.Create();
  second.Create();
  EXPECT_TRUE(first.Held()) << "the squatted name is passed over";
  // The refusal of the second copy shows that root's copies still exclude each other despite the
  // squatter.
  EXPECT_FALSE(second.Held());
  ::kill(squatter, SIGKILL);
  ::waitpid(squatter, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  // The variable is set back only when it existed before.
  if (runtime) ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
}
#endif

TEST(ElapsedTimer, ZeroUntilStarted) {
  Utils::ElapsedTimer timer;
  // An unstarted timer reads 0 rather than time since some arbitrary tick.
  EXPECT_EQ(0.0f, timer.Seconds());
  timer.Start();
  const float s = timer.Seconds();
  EXPECT_GE(s, 0.0f);
  EXPECT_LT(s, 5.0f);
}

TEST(NetworkProbe, VerdictIsOneOfTheKnownValues) {
  const int result = Utils::CheckNetwork();
  // The verdict is in the high 16 bits, the connectivity flags in the low 16.
  const int verdict = result >> 16;
  EXPECT_TRUE(verdict == 0 || verdict == 1 || verdict == 2) << result;
  if (verdict == 1) {
    // A disconnected verdict carries no connectivity flags.
    EXPECT_EQ(0, result & 0xFFFF);
  }
}

TEST(Accounts, ConsoleUserAndAdminQueriesAnswer) {
  std::wstring user;
  ASSERT_TRUE(Utils::GetConsoleUserName(user));
  EXPECT_FALSE(user.empty());
  EXPECT_FALSE(Utils::IsUserAdmin(L"no-such-user-anywhere"));
#ifndef _WIN32
  // On POSIX uid 0 always counts as an administrator.
  EXPECT_TRUE(Utils::IsUserAdmin(L"root"));
#endif
  (void)Utils::IsRunAsAdmin();
  (void)Utils::Is64BitSystem();
}

}  // namespace
