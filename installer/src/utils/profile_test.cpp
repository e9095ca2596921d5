/*
 * Tests for the ini reader and writer. Each test writes the exact bytes of a file, or starts with
 * no file, then calls the profile functions and checks the values they return or the bytes they
 * leave behind. The fixture gives every test its own file, named after the test, and removes it
 * before and after the test. Each Get asks for "dflt" as the default, so an absent key shows up as
 * that text.
 */
#include "utils/profile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "utils/text.h"

namespace {

namespace fs = std::filesystem;

class Ini : public ::testing::Test {
 protected:
  void SetUp() override {
    // The file name carries the test's name, so tests never share a file, and a file left over
    // from an earlier run is removed first.
    path_ = fs::temp_directory_path() / ("vantelo_profile_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".ini");
    fs::remove(path_);
  }
  void TearDown() override { fs::remove(path_); }
  // Writes in binary mode so the CR, LF, BOM and NUL bytes a test writes reach the file unchanged.
  void Write(const std::string& bytes) { std::ofstream(path_, std::ios::binary) << bytes; }
  std::string Read() {
    std::ifstream in(path_, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  std::wstring Get(const std::wstring& section, const std::wstring& key, size_t size = 260) {
    return Utils::GetProfileString(section, key, L"dflt", path_.wstring(), size);
  }
  fs::path path_;
};

// Reading rules, checked against the system's functions under Wine.
TEST_F(Ini, ReadRules) {
  // Each line checks one reading rule: blanks around keys and values, quotes, missing "=",
  // repeated keys and sections, and the case of names.
  Write("top=outside\r\n"
        "[Install]\r\n"
        "DownloadUrl = http://h/a b  \r\n"
        "Quoted=\"  spaced  \"\r\n"
        "Single='x'\r\n"
        "Half=\"open\r\n"
        "Mixed=\"a'\r\n"
        "Empty=\r\n"
        "NoEquals\r\n"
        "dup=first\r\n"
        "dup=second\r\n"
        "  [ Other ]  \r\n"
        "dup=other\r\n"
        "[install]\r\n"
        "Late=hidden\r\n");
  struct Case {
    std::wstring section, key, expected;
  } cases[] = {
      {L"Install", L"DownloadUrl", L"http://h/a b"},
      {L"INSTALL", L"downloadurl", L"http://h/a b"},
      {L"Install", L"Quoted", L"  spaced  "},
      {L"Install", L"Single", L"x"},
      {L"Install", L"Half", L"\"open"},
      {L"Install", L"Mixed", L"\"a'"},
      {L"Install", L"Empty", L""},
      {L"Install", L"NoEquals", L"dflt"},
      {L"Install", L"dup", L"first"},
      {L"Install", L"Missing", L"dflt"},
      {L"Install", L"Late", L"dflt"},  // only the first section of a name counts
      {L"Other", L"dup", L"other"},
      {L"Nowhere", L"dup", L"dflt"},
  };
  // The section and key are added to a failure message so the failing case can be told apart.
  for (const auto& c : cases) EXPECT_EQ(c.expected, Get(c.section, c.key)) << c.section << "/" << c.key;
}

TEST_F(Ini, ValueIsCutToTheBuffer) {
  // The value is 300 characters long: the default 260-character buffer gives back 259 of them, and
  // a 5-character buffer gives back 4.
  Write("[s]\nk=" + std::string(300, 'v') + "\n");
  EXPECT_EQ(std::wstring(259, L'v'), Get(L"s", L"k"));
  EXPECT_EQ(L"vvvv", Get(L"s", L"k", 5));
}

TEST_F(Ini, MissingFileGivesDefaults) {
  EXPECT_EQ(L"dflt", Get(L"s", L"k"));
  // With no file, the default comes back with its trailing blanks removed.
  EXPECT_EQ(L"trimmed", Utils::GetProfileString(L"s", L"k", L"trimmed   ", path_.wstring()));
  EXPECT_EQ(5, Utils::GetProfileInt(L"s", L"k", 5, path_.wstring()));
}

TEST_F(Ini, Integers) {
  // The key "big" holds 2^32 + 1 and is expected to read as 1, that number modulo 2^32. "letters"
  // has no digits and gives 0; "empty" and "missing" give the default 9.
  Write("[s]\nplain=42\nneg=-7\nspace=  12xyz\nhex=0x1F\nletters=abc\nempty=\nbig=4294967297\n");
  struct Case {
    std::wstring key;
    int expected;
  } cases[] = {{L"plain", 42}, {L"neg", -7}, {L"space", 12}, {L"hex", 31},
               {L"letters", 0}, {L"empty", 9}, {L"missing", 9}, {L"big", 1}};
  for (const auto& c : cases)
    EXPECT_EQ(c.expected, Utils::GetProfileInt(L"s", c.key, 9, path_.wstring())) << c.key;
}

TEST_F(Ini, UnicodeValues) {
  const std::wstring value = L"D:\\软件\\Vantelo";
  // The test is skipped when a round trip through the ANSI code page loses the Chinese characters.
  if (Utils::ToWide(Utils::ToMultiByte(value, Utils::kCodePageAnsi), Utils::kCodePageAnsi) != value)
    GTEST_SKIP() << "the system writes ini files in the ANSI code page, which cannot hold Chinese here";
  ASSERT_TRUE(Utils::WriteProfileString(L"Install", L"Path", L"D:\\软件\\Vantelo", path_.wstring()));
  EXPECT_EQ(L"D:\\软件\\Vantelo", Get(L"Install", L"Path"));
}

TEST_F(Ini, WriterKeepsEverythingElse) {
  Write("; comment\r\n[A]\r\nx=1\r\n\r\n[B]\r\ny=2\r\n");
  // The section and key are given in a different case, so the existing "x=1" under [A] is replaced
  // instead of a second line being added.
  ASSERT_TRUE(Utils::WriteProfileString(L"a", L"X", L"10", path_.wstring()));
  ASSERT_TRUE(Utils::WriteProfileString(L"A", L"new", L"n", path_.wstring()));
  ASSERT_TRUE(Utils::WriteProfileString(L"C", L"z", L"3", path_.wstring()));
  EXPECT_EQ(L"10", Get(L"A", L"x"));
  EXPECT_EQ(L"n", Get(L"A", L"new"));
  EXPECT_EQ(L"2", Get(L"B", L"y"));
  EXPECT_EQ(L"3", Get(L"C", L"z"));
  const std::string text = Read();
  EXPECT_NE(std::string::npos, text.find("; comment")) << text;
  // The new key must stay inside [A], ahead of the next section header.
  EXPECT_LT(text.find("new=n"), text.find("[B]")) << text;
}

// The batch writer gives the very file that one write per key gives, and
// refuses a batch with an empty key without touching the file.
TEST_F(Ini, BatchWriteMatchesOneWritePerKey) {
  const std::string original = "; comment\r\n[A]\r\nx=1\r\n\r\n[B]\r\ny=2\r\n";
  const std::vector<Utils::ProfileEntry> entries = {
      {L"a", L"X", L"10"}, {L"A", L"new", L"n"}, {L"C", L"z", L"3"}, {L"B", L"y", L"two\nlines"}};
  Write(original);
  for (const auto& e : entries) ASSERT_TRUE(Utils::WriteProfileString(e.section, e.key, e.value, path_.wstring()));
  const std::string one_by_one = Read();
  Write(original);
  ASSERT_TRUE(Utils::WriteProfileStrings(entries, path_.wstring()));
  // The batch writer must give byte for byte the same file as one WriteProfileString call per
  // entry.
  EXPECT_EQ(one_by_one, Read());

  Write(original);
  // A key of a single blank is refused like an empty one, even after a valid entry, and the file
  // keeps its original bytes.
  EXPECT_FALSE(Utils::WriteProfileStrings({{L"A", L"x", L"5"}, {L"A", L" ", L"6"}}, path_.wstring()));
  EXPECT_EQ(original, Read());
}

TEST_F(Ini, WriterCreatesTheFile) {
  ASSERT_TRUE(Utils::WriteProfileString(L"Install", L"UpdateTime", L"2024-03-05", path_.wstring()));
  EXPECT_EQ(L"2024-03-05", Get(L"Install", L"UpdateTime"));
}

// A last line ending in a bare CR once made the writer append lines its own
// reader could not split: the value never read back, and every write added
// it once more (a new device id on every run of the tracker).
TEST_F(Ini, WritesAfterALastLineEndingInABareCarriageReturn) {
  // Each sample file ends in a CR with no LF after it. Three writes in a row must replace the one
  // "k" line each time.
  const std::string files[] = {"[s]\r", "[s]\r\nold=1\r", "[t]\nx=1\r", "top=1\r"};
  for (const std::string& original : files) {
    Write(original);
    for (const wchar_t* value : {L"first", L"second", L"third"}) {
      ASSERT_TRUE(Utils::WriteProfileString(L"s", L"k", value, path_.wstring())) << original;
      EXPECT_EQ(value, Get(L"s", L"k")) << original;
    }
    ASSERT_TRUE(Utils::WriteProfileString(L"s", L"other", L"o", path_.wstring())) << original;
    EXPECT_EQ(L"third", Get(L"s", L"k")) << original;
    EXPECT_EQ(L"o", Get(L"s", L"other")) << original;
    const std::string text = Read();
    // The first and last "k=" are at the same offset, so the file holds exactly one such line.
    EXPECT_EQ(text.find("k="), text.rfind("k=")) << "one key line: " << text;
  }
}

#ifndef _WIN32
// What only our own reader and writer promise.
TEST_F(Ini, GarbageAndLineBreaksAreHarmless) {
  // A BOM, two bytes that are not valid UTF-8, a NUL in a value and a line of control bytes.
  static const char kText[] = "\xEF\xBB\xBF[s]\nbad=\xFF\xFE\nnul=a\0b\nk=v\n\x01\x02 garbage\n";
  Write(std::string(kText, sizeof kText - 1));
  EXPECT_EQ(L"v", Get(L"s", L"k"));
  // Each invalid byte reads back as one U+FFFD replacement character.
  EXPECT_EQ(L"\uFFFD\uFFFD", Get(L"s", L"bad"));
  // Reading stops at the NUL, but the writer keeps its raw bytes (checked below).
  EXPECT_EQ(L"a", Get(L"s", L"nul"));
  ASSERT_TRUE(Utils::WriteProfileString(L"s", L"k", L"x\r\n[s]\r\nk=evil", path_.wstring()));
  // Each CR and LF in a written value becomes a blank, so the value stays on one line and cannot
  // add a section or key.
  EXPECT_EQ(L"x  [s]  k=evil", Get(L"s", L"k"));
  const std::string text = Read();
  EXPECT_NE(std::string::npos, text.find(std::string("nul=a\0b", 7)));
  // The BOM is still at offset 0 after the rewrite.
  EXPECT_EQ(0u, text.find("\xEF\xBB\xBF"));
}

TEST_F(Ini, UnwritableFolderFailsCleanly) {
  // The folder cannot be created under /proc, so the write must return false.
  EXPECT_FALSE(Utils::WriteProfileString(L"s", L"k", L"v", L"/proc/no-such-dir/file.ini"));
}
#endif

}  // namespace
