#include "utils/posix/curl_library.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

bool CurlMapped() {
  std::ifstream maps("/proc/self/maps");
  std::stringstream text;
  text << maps.rdbuf();
  return text.str().find("/libcurl.so") != std::string::npos;
}

// Runs in a fresh process (the threadsafe death-test style runs the program
// again), where nothing has called libcurl yet. Exits with the number of the
// first step that went wrong, 0 when none did.
void CallsBeforeTheFirstTransfer() {
  if (CurlMapped()) std::_Exit(1);
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) std::_Exit(2);
  curl_easy_cleanup(nullptr);
  curl_slist_free_all(nullptr);
  curl_url_cleanup(nullptr);
  curl_free(nullptr);
  if (CurlMapped()) std::_Exit(3);
  CURL* handle = curl_easy_init();
  if (handle == nullptr) std::_Exit(4);
  if (!CurlMapped()) std::_Exit(5);
  curl_easy_cleanup(handle);
  curl_global_cleanup();
  std::_Exit(0);
}

TEST(CurlLibrary, LoadedOnlyByTheFirstCallThatNeedsIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(CallsBeforeTheFirstTransfer(), ::testing::ExitedWithCode(0), "");
}

TEST(CurlLibrary, LibrariesThatCannotServe) {
  const struct {
    const char* file;
    std::string error;
  } cases[] = {
      {"libvantelo-absent.so.4", "libvantelo-absent.so.4 could not be loaded: "},
      // A real library, but not libcurl.
      {"libz.so.1", "libz.so.1 is not a usable libcurl: it has no curl_global_init"},
  };
  for (const auto& c : cases) {
    const Utils::CurlLibrary library(c.file);
    EXPECT_FALSE(library.loaded()) << c.file;
    EXPECT_EQ(0u, library.error().rfind(c.error, 0)) << c.file << ": " << library.error();
    EXPECT_EQ(nullptr, library.functions().easy_init) << c.file;
    EXPECT_EQ(nullptr, library.functions().url_set) << c.file;
  }
}

size_t Collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// Each option travels with the argument type of its range: a long, an object
// pointer, a function pointer, a curl_off_t and a blob. A wrong type would
// show as a wrong offset, no data, or a refused option.
TEST(CurlLibrary, ForwardsEveryArgumentType) {
  ASSERT_TRUE(Utils::ProcessCurlLibrary().loaded()) << Utils::ProcessCurlLibrary().error();
  EXPECT_TRUE(Utils::ProcessCurlLibrary().error().empty());

  const fs::path file = fs::temp_directory_path() / ("vantelo_curl_library_" + std::to_string(::getpid()));
  std::ofstream(file) << "0123456789";
  CURL* handle = curl_easy_init();
  ASSERT_NE(nullptr, handle);
  std::string body;
  const std::string url = "file://" + file.string();
  EXPECT_EQ(CURLE_OK, curl_easy_setopt(handle, CURLOPT_URL, url.c_str()));
  EXPECT_EQ(CURLE_OK, curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Collect));
  EXPECT_EQ(CURLE_OK, curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body));
  EXPECT_EQ(CURLE_OK, curl_easy_setopt(handle, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(3)));
  EXPECT_EQ(CURLE_OK, curl_easy_setopt(handle, CURLOPT_MAXFILESIZE, 100L));
  char certificates[] = "not a certificate";
  curl_blob blob{certificates, sizeof certificates - 1, CURL_BLOB_COPY};
  EXPECT_EQ(CURLE_OK, curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &blob));
  // A number outside every range is refused, not read as anything.
  EXPECT_NE(CURLE_OK, curl_easy_setopt(handle, static_cast<CURLoption>(90000), 1L));

  EXPECT_EQ(CURLE_OK, curl_easy_perform(handle));
  EXPECT_EQ("3456789", body);
  curl_off_t downloaded = -1;
  EXPECT_EQ(CURLE_OK, curl_easy_getinfo(handle, CURLINFO_SIZE_DOWNLOAD_T, &downloaded));
  EXPECT_EQ(7, downloaded);
  char* effective = nullptr;
  EXPECT_EQ(CURLE_OK, curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective));
  EXPECT_STREQ(url.c_str(), effective);
  EXPECT_STREQ("Couldn't connect to server", curl_easy_strerror(CURLE_COULDNT_CONNECT));
  curl_easy_cleanup(handle);
  fs::remove(file);
}

}  // namespace
