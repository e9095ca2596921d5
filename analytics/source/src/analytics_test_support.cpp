/*
 * Holds one collector for the whole test program, created and destroyed by a gtest global
 * environment that is registered during static initialisation. It also offers the tests access to
 * that collector, a reset of it, random name suffixes, and whole-file read and write. Off Windows,
 * the environment points XDG_DATA_HOME at a fresh temporary folder before the collector exists, so
 * tracker files of the run land there.
 */
#include "analytics_test_support.h"

#include <cstdlib>
#include <fstream>

namespace analytics_test {

namespace {

testing_support::Collector* g_collector = nullptr;

class CollectorEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
#ifndef _WIN32
    // The trackers' files go to a folder of this run, removed at the end, so
    // the test writes nothing into the build or the home folder.
    data_home_ = std::filesystem::temp_directory_path() / UniqueName("analytics_test-");
    std::filesystem::create_directories(data_home_);
    setenv("XDG_DATA_HOME", data_home_.c_str(), 1);
#endif
    g_collector = new testing_support::Collector;
  }
  void TearDown() override {
    delete g_collector;
    g_collector = nullptr;
    std::error_code ignored;
    if (!data_home_.empty()) std::filesystem::remove_all(data_home_, ignored);
  }

 private:
  std::filesystem::path data_home_;
};

// Registering from a namespace-scope initialiser makes gtest run SetUp before the first test and
// TearDown after the last; gtest owns the environment object.
const auto* const g_environment =
    ::testing::AddGlobalTestEnvironment(new CollectorEnvironment);

}  // namespace

testing_support::Collector& SharedCollector() { return *g_collector; }

void ResetCollector() {
  // A fatal failure here returns from ResetCollector and marks the running test failed, with the
  // collector's error text explaining why it did not start.
  ASSERT_TRUE(g_collector->ok()) << g_collector->error();
  ASSERT_TRUE(g_collector->SetMode("ok"));
  ASSERT_TRUE(g_collector->Clear());
}

std::string UniqueName(const std::string& prefix) {
  static std::mt19937 engine{std::random_device{}()};
  // The suffix is below 100000000, so at most eight digits; two names can still collide by chance.
  return prefix + std::to_string(engine() % 100000000);
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::filesystem::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

}  // namespace analytics_test
