// The tracker interface and how to create one. The installer reaches it only
// through the routines of event_reporting.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "kv_context_properties.h"
#include "kv_events.h"
#include "track_logger.h"

namespace kavrin::usage {

// Set-up record; texts are UTF-8.
struct UsageTrackerConfig {
  std::string appName;
  std::string appVersion;
  std::string appStore;
  std::string dlAppId;
  std::string dlAppVersion;
  std::string logPath;    // empty: inside the tracker's data folder
  std::string serverUrl;  // empty: the default collection endpoint
  int32_t edition = 0;    // 0 domestic ("china"), 1 overseas
};

// The track operations, declared once for the interface and for each
// implementation: KV_TRACK_OPERATIONS(virtual, = 0) or KV_TRACK_OPERATIONS(, override).
#define KV_TRACK_OPERATIONS(PREFIX, SUFFIX)                                                     \
  PREFIX void trackActivity(const KvContextProperties& context) SUFFIX;                        \
  PREFIX void trackLaunch(const KvContextProperties& context) SUFFIX;                          \
  PREFIX void trackLogin(const KvUser& user, bool success, const std::string& reason,          \
                         const KvContextProperties& context) SUFFIX;                           \
  PREFIX void trackClick(const KvEventClick& event, const KvContextProperties& context) SUFFIX; \
  PREFIX void trackView(const KvEventView& event, const KvContextProperties& context) SUFFIX;   \
  PREFIX void trackCashier(const KvEventCashier& event, const KvContextProperties& context)     \
      SUFFIX;                                                                                   \
  PREFIX void trackShare(const KvEventShare& event, const KvContextProperties& context) SUFFIX; \
  PREFIX void trackTask(const KvEventTask& event, const KvContextProperties& context) SUFFIX;   \
  PREFIX void trackFile(const KvEventFile& event, const KvContextProperties& context) SUFFIX;   \
  PREFIX void trackOrder(const KvEventOrder& event, const KvContextProperties& context) SUFFIX; \
  PREFIX void trackPayment(const KvEventPayment& event, const KvContextProperties& context)     \
      SUFFIX;                                                                                   \
  PREFIX void trackUninstall(const std::string& reason, const KvContextProperties& context)     \
      SUFFIX;                                                                                   \
  PREFIX void trackCrash(const std::string& reason) SUFFIX;                                     \
  PREFIX void trackUpdate(const KvEventUpdate& event, const KvContextProperties& context)       \
      SUFFIX;                                                                                   \
  PREFIX void trackAppOpenNotification(const KvAppOpenNotification& event,                     \
                                       const KvContextProperties& context) SUFFIX;              \
  PREFIX void setLocale(const std::string& locale) SUFFIX;                                      \
  PREFIX std::string getDeviceId() SUFFIX

class UsageTracker {
 public:
  virtual ~UsageTracker() = default;
  // |locale| of setLocale is language + "_" + country. The preset properties
  // are built at init, so only an override set before init changes what is sent.
  KV_TRACK_OPERATIONS(virtual, = 0);
  virtual TrackLogger* getTrackLogger() = 0;
};

// Creates and initialises a tracker; a failed init is swallowed and the
// tracker is returned all the same (its events may then be lost). The result
// is a wrapper that never lets an error of a track operation out.
std::shared_ptr<UsageTracker> CreateUsageTracker(const UsageTrackerConfig& config);

// The endpoint used when the set-up record names none.
extern const char kDefaultServerUrl[];

}  // namespace kavrin::usage
