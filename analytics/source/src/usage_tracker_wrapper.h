// Wraps one UsageTrackerImpl (owned) and catches every exception of the
// fifteen track operations; when the implementation has a logger a line
// "Failed to track<Operation>" goes to standard output.
#pragma once

#include <memory>

#include "usage_tracker.h"

namespace kavrin::usage {

class UsageTrackerImpl;

class UsageTrackerWrapper : public UsageTracker {
 public:
  explicit UsageTrackerWrapper(std::unique_ptr<UsageTrackerImpl> impl);
  ~UsageTrackerWrapper() override;

  KV_TRACK_OPERATIONS(, override);
  TrackLogger* getTrackLogger() override { return nullptr; }

 private:
  template <typename Call>
  void Guard(const char* operation, Call call);

  std::unique_ptr<UsageTrackerImpl> impl_;
};

}  // namespace kavrin::usage
