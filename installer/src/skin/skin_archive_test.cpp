#include "skin/skin_archive.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "utils/path.h"
#include "utils/text.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

namespace fs = std::filesystem;

// A folder name of this run only.
std::string UniqueSuffix() { return std::to_string(std::random_device{}()); }

std::string FixtureArchivePath() {
  const char* bin = std::getenv("VANTELO_BINARY_DIR");
  return std::string(bin ? bin : ".") + "/installer/src/skin/testdata/fixture.7z";
}

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

class SkinArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bytes_ = ReadAll(FixtureArchivePath());
    ASSERT_GT(bytes_.size(), 32u) << FixtureArchivePath();
    ASSERT_TRUE(archive_.Open(bytes_.data(), bytes_.size()));
  }
  std::vector<uint8_t> bytes_;
  SkinArchive archive_;
};

TEST_F(SkinArchiveTest, ListsFilesOnlyWithTheirContent) {
  // Six files and three folders in the fixture; folders are not listed.
  ASSERT_EQ(archive_.entries().size(), 6u);
  for (const SkinArchiveEntry& e : archive_.entries()) {
    EXPECT_EQ(e.path.find(L'\\'), std::wstring::npos) << Utils::WideToUtf8(e.path);
    EXPECT_EQ(e.path_length, e.path.size() + 1);
    EXPECT_EQ(e.content.size(), e.size) << Utils::WideToUtf8(e.path);
  }
  const SkinArchiveEntry* png = archive_.Find(L"res/MessageBoxWnd/yesBtn1.png");
  ASSERT_NE(png, nullptr);
  EXPECT_EQ(png->content[1], 'P');
  EXPECT_EQ(png->content[2], 'N');
}

// The shipped package keeps the images for other screen scales behind the
// rest: they are read when first asked for, whole, and then listed too.
TEST(SkinPackageTest, ImagesForOtherScalesAreReadWhenAskedFor) {
  const char* bin = std::getenv("VANTELO_BINARY_DIR");
  const std::vector<uint8_t> bytes = ReadAll(std::string(bin ? bin : ".") + "/installer/src/skin/skin.7z");
  ASSERT_GT(bytes.size(), 32u);
  SkinArchive archive;
  ASSERT_TRUE(archive.Open(bytes.data(), bytes.size()));
  ASSERT_NE(archive.Find(L"mainWnd.xml"), nullptr);
  for (const wchar_t* name : {L"res/mainWnd/bg1@2x.png", L"res\\mainWnd\\bg1@1.5x.png", L"res/mainWnd/bg1.png"}) {
    const SkinArchiveEntry* image = archive.Find(name);
    ASSERT_NE(image, nullptr) << Utils::WideToUtf8(name);
    EXPECT_EQ(image->content.size(), image->size) << Utils::WideToUtf8(name);
    ASSERT_GT(image->content.size(), 8u);
    EXPECT_EQ(image->content[1], 'P');
  }
  size_t scaled = 0;
  for (const SkinArchiveEntry& e : archive.entries()) {
    EXPECT_EQ(e.content.size(), e.size) << Utils::WideToUtf8(e.path);
    if (e.path.find(L"@2x.") != std::wstring::npos) ++scaled;
  }
  EXPECT_GT(scaled, 10u);
  EXPECT_EQ(archive.Find(L"res/mainWnd/none@2x.png"), nullptr);
}

TEST_F(SkinArchiveTest, LookupIgnoresCaseAndSeparator) {
  const SkinArchiveEntry* wanted = archive_.Find(L"res/MessageBoxWnd/yesBtn1.png");
  struct Case { const wchar_t* path; bool same; } cases[] = {
      {L"res\\MessageBoxWnd\\yesBtn1.png", true},
      {L"RES/messageboxwnd/YESBTN1.PNG", true},
      {L"res\\MessageBoxWnd/yesBtn1.png", true},
      {L"res/MessageBoxWnd/yesBtn1.pn", false},
      {L"res/MessageBoxWnd", false},  // a folder is no entry
      {L"/res/MessageBoxWnd/yesBtn1.png", false},
  };
  for (const Case& c : cases) {
    const SkinArchiveEntry* found = archive_.Find(c.path);
    EXPECT_EQ(found == wanted, c.same) << Utils::WideToUtf8(c.path);
    if (!c.same) {
      EXPECT_EQ(found, nullptr) << Utils::WideToUtf8(c.path);
    }
  }
  EXPECT_NE(archive_.Find(L"ExitTipWnd.xml"), nullptr) << "stored as exitTipWnd.xml";
}

TEST_F(SkinArchiveTest, DamagedArchivesNeverCrash) {
  SkinArchive a;
  EXPECT_FALSE(a.Open(nullptr, 0));
  const uint8_t garbage[] = "this is not a 7z archive at all";
  EXPECT_FALSE(a.Open(garbage, sizeof garbage));
  EXPECT_TRUE(a.entries().empty());

  // Truncated: the database sits at the end, so nothing can be listed.
  std::vector<uint8_t> cut(bytes_.begin(), bytes_.begin() + bytes_.size() / 2);
  EXPECT_FALSE(a.Open(cut.data(), cut.size()));

  // Broken packed data: whatever was extracted before the damage is kept.
  std::vector<uint8_t> broken = bytes_;
  for (size_t i = 40; i < broken.size() / 2; ++i) broken[i] ^= 0x5A;
  a.Open(broken.data(), broken.size());
  EXPECT_LT(a.entries().size(), 6u);
}

TEST(SkinPackageTest, LoadRefusalsAndDiskFallback) {
  std::vector<uint8_t> bytes;
  std::wstring error;
  EXPECT_FALSE(SkinPackage::LoadSkinFile(L"exitTipWnd.xml", bytes, error));
  EXPECT_EQ(error, L"Error opening zip file");

  std::vector<uint8_t> archive = ReadAll(FixtureArchivePath());
  ASSERT_TRUE(SkinPackage::OpenFromMemory(archive.data(), archive.size()));
  struct Case { const wchar_t* name; const wchar_t* error; } cases[] = {
      {L"ExitTipWnd.xml", L""},
      {L"missing.xml", L"Could not find ziped file"},
      {L"empty.xml", L"File is empty"},
  };
  for (const Case& c : cases) {
    bool ok = SkinPackage::LoadSkinFile(c.name, bytes, error);
    EXPECT_EQ(ok, *c.error == 0) << Utils::WideToUtf8(c.name);
    EXPECT_EQ(error, c.error) << Utils::WideToUtf8(c.name);
  }
  EXPECT_EQ(SkinPackage::LastError(), L"File is empty");

  // Images come from the package first, then from the skin's folder on disk.
  const fs::path folder = fs::path(::testing::TempDir()) / ("skin_folder_" + UniqueSuffix());
  fs::create_directories(folder / "skin" / "res");
  { std::ofstream(folder / "skin" / "res" / "disk.png", std::ios::binary) << "PNGDATA"; }
  const std::wstring skin = Utils::Utf8ToWide((folder / "skin").string());
  EXPECT_TRUE(SkinPackage::ReadSkinFile(skin, L"res\\mainWnd\\BG1.png", bytes));
  ASSERT_TRUE(SkinPackage::ReadSkinFile(skin, L"res\\disk.png", bytes));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "PNGDATA");
  EXPECT_FALSE(SkinPackage::ReadSkinFile(skin, L"res/nowhere.png", bytes));
  EXPECT_FALSE(SkinPackage::ReadSkinFile(L"", L"res\\disk.png", bytes)) << "no folder, no disk";
  fs::remove_all(folder);
}

// Image files named by a skin were read from any path on disk, absolute
// paths and devices included, up to 64 MiB. Only regular files under the
// skin's own folder are read now.
TEST(SkinPackageTest, DiskImagesComeFromTheSkinFolderOnly) {
  const fs::path folder = fs::path(::testing::TempDir()) / ("skin_confined_" + UniqueSuffix());
  fs::create_directories(folder / "skin" / "res");
  { std::ofstream(folder / "skin" / "res" / "in.png", std::ios::binary) << "INSIDE"; }
  { std::ofstream(folder / "outside.png", std::ios::binary) << "OUTSIDE"; }
  { std::ofstream big(folder / "skin" / "res" / "big.png", std::ios::binary); }
  fs::resize_file(folder / "skin" / "res" / "big.png", SkinArchive::kMaxEntrySize + 1);
  const std::wstring skin = Utils::Utf8ToWide((folder / "skin").string());
  const std::wstring outside = Utils::Utf8ToWide((folder / "outside.png").string());
  std::vector<std::wstring> refused = {
      outside,                       // absolute
      L"../outside.png",             // climbing out
      L"res\\..\\..\\outside.png",
      L"res",                        // a folder
      L"res/big.png",                // more than any skin file
  };
#ifndef _WIN32
  fs::create_symlink(folder / "outside.png", folder / "skin" / "res" / "link.png");
  ASSERT_EQ(0, ::mkfifo((folder / "skin" / "res" / "pipe.png").c_str(), 0600));
  refused.insert(refused.end(), {L"/dev/zero", L"/etc/passwd", L"res/link.png", L"res/pipe.png"});
#else
  refused.insert(refused.end(), {L"C:\\windows\\win.ini", L"\\\\.\\NUL", L"NUL"});
#endif
  std::vector<uint8_t> bytes;
  for (const std::wstring& path : refused)
    EXPECT_FALSE(SkinPackage::ReadSkinFile(skin, path, bytes)) << Utils::WideToUtf8(path);
  ASSERT_TRUE(SkinPackage::ReadSkinFile(skin, L"res/in.png", bytes));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "INSIDE");
  fs::remove_all(folder);
}

// A damaged or hostile package may list any number of entries of up to the
// entry limit each; what the reader keeps in memory is bounded as a whole.
TEST(SkinPackageTest, WhatAPackageMayMakeTheReaderHoldIsBounded) {
  if (std::system("7zz i >/dev/null 2>&1") != 0) GTEST_SKIP() << "7zz not available";
  const std::string dir = ::testing::TempDir() + "skin_bounded_pkg";
  std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "/many'").c_str());
  // Three entries of 15 MiB (zeros: the package stays small) pass the total.
  ASSERT_EQ(std::system(("cd '" + dir + "' && truncate -s 15M a.bin b.bin c.bin && "
                         "7zz a -t7z -bso0 -bsp0 big.7z a.bin b.bin c.bin").c_str()), 0);
  std::vector<uint8_t> archive = ReadAll(dir + "/big.7z");
  SkinArchive big;
  ASSERT_TRUE(big.Open(archive.data(), archive.size()));
  uint64_t held = 0;
  for (const auto& e : big.entries()) held += e.content.size();
  EXPECT_LE(held, SkinArchive::kMaxTotalSize);
  EXPECT_EQ(big.entries().size(), 2u) << "reading stops before the entry that passes the total";

  // More entries than any skin package has.
  const size_t count = SkinArchive::kMaxEntries + 5;
  ASSERT_EQ(std::system(("cd '" + dir + "/many' && seq 1 " + std::to_string(count) +
                         " | sed 's/$/.png/' | xargs touch && 7zz a -t7z -bso0 -bsp0 ../many.7z .")
                            .c_str()),
            0);
  archive = ReadAll(dir + "/many.7z");
  SkinArchive many;
  ASSERT_TRUE(many.Open(archive.data(), archive.size()));
  EXPECT_EQ(many.entries().size(), SkinArchive::kMaxEntries);
  std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(SkinPackageTest, SkinOverFourMegabytesIsRefused) {
  // Needs the archiver at test time to build the oversized package.
  if (std::system("7zz i >/dev/null 2>&1") != 0) GTEST_SKIP() << "7zz not available";
  const std::string dir = ::testing::TempDir() + "skin_big_pkg";
  std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str());
  {
    std::ofstream big(dir + "/big.xml", std::ios::binary);
    big << std::string(SkinPackage::kMaxSkinFileSize + 1, ' ');
    std::ofstream edge(dir + "/edge.xml", std::ios::binary);
    edge << "<Window>" << std::string(SkinPackage::kMaxSkinFileSize - 17, ' ') << "</Window>";
  }
  // A last entry of 17 MiB (zeros, so the package stays small) is beyond
  // what a skin package may hold: reading stops before it.
  ASSERT_EQ(std::system(("cd '" + dir + "' && truncate -s 17M zz_huge.xml && "
                         "7zz a -t7z -bso0 -bsp0 p.7z big.xml edge.xml zz_huge.xml").c_str()), 0);
  std::vector<uint8_t> archive = ReadAll(dir + "/p.7z");
  ASSERT_TRUE(SkinPackage::OpenFromMemory(archive.data(), archive.size()));
  std::vector<uint8_t> bytes;
  std::wstring error;
  EXPECT_FALSE(SkinPackage::LoadSkinFile(L"big.xml", bytes, error));
  EXPECT_EQ(error, L"File too large");
  EXPECT_TRUE(SkinPackage::LoadSkinFile(L"edge.xml", bytes, error)) << "exactly 4 MiB is allowed";
  EXPECT_EQ(bytes.size(), SkinPackage::kMaxSkinFileSize);
  EXPECT_FALSE(SkinPackage::LoadSkinFile(L"zz_huge.xml", bytes, error));
  EXPECT_EQ(SkinPackage::Get()->entries().size(), 2u);
  std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
