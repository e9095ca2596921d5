// The tracker's persistence file (the device identity, the login and the
// server it was saved for): any bytes as that file, then the tracker starts
// and records one event. Checks: the tracker starts, has a device id, and
// every queued record is valid JSON whatever the file held.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_support.h"
#include "kv_context_properties.h"
#include "usage_collect/json_text.h"
#include "usage_collect/sdk.h"
#include "usage_tracker_impl.h"

namespace {

constexpr char kApp[] = "FuzzApp";
// A closed port: the final upload attempts fail at once.
constexpr char kServer[] = "http://127.0.0.1:9/";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The tracker keeps its files under the data folder: a private one.
  ::setenv("XDG_DATA_HOME", fuzz::ScratchFolder().c_str(), 1);
  ::setenv("DISPLAY", "", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::filesystem::path folder = fuzz::ScratchFolder() / "KVLocal" / kApp;
  std::filesystem::create_directories(folder);
  {
    std::ofstream out(folder / (std::string(kApp) + "_KVSConfigure.ini"), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  std::error_code ignored;
  std::filesystem::remove(folder / (std::string(kApp) + "_KVSLog.txt"), ignored);

  kavrin::usage::UsageTrackerConfig config;
  config.appName = kApp;
  config.appVersion = "1.0";
  config.appStore = "fuzz";
  config.serverUrl = kServer;
  {
    kavrin::usage::UsageTrackerImpl tracker(config);
    try {
      tracker.init();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "init raised: %s\n", e.what());
      fuzz::Fail("init raised");
    }
    FUZZ_CHECK(!tracker.getDeviceId().empty());
    tracker.trackLaunch(kavrin::usage::KvContextProperties());
    for (const std::string& record : usage_collect::Sdk::QueuedRecords()) {
      if (!usage_collect::IsJsonText(record)) {
        std::fprintf(stderr, "not JSON: %s\n", record.c_str());
        fuzz::Fail("a queued record is not JSON");
      }
    }
  }
  // Records the failed upload left behind would pile up across runs.
  std::filesystem::remove(folder / (std::string(kApp) + kavrin::usage::kStagingFileSuffix), ignored);
  return 0;
}
