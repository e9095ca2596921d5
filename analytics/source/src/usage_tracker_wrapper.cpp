/*
 * Forwards each tracking call to one owned UsageTrackerImpl and keeps exceptions from escaping it.
 * Each track method puts its call in a lambda and hands it, with the operation's name, to Guard.
 * Guard does nothing when no implementation is held, runs the lambda otherwise, and swallows any
 * exception. On failure it prints "Failed to <name>" to standard output, but only when the
 * implementation reports a track logger. setLocale and getDeviceId only check for a missing
 * implementation and call it directly, outside Guard.
 */
#include "usage_tracker_wrapper.h"

#include "usage_collect/diagnostic.h"
#include "usage_tracker_impl.h"

namespace kavrin::usage {

// A null impl is accepted and makes every method a no-op, with getDeviceId returning an empty
// string.
UsageTrackerWrapper::UsageTrackerWrapper(std::unique_ptr<UsageTrackerImpl> impl)
    : impl_(std::move(impl)) {}

// Defaulted here rather than in the header because the header only forward-declares
// UsageTrackerImpl, and unique_ptr needs the complete type to delete it.
UsageTrackerWrapper::~UsageTrackerWrapper() = default;

// Call is any callable taking UsageTrackerImpl&; the template is defined in this file, so only the
// calls below instantiate it.
template <typename Call>
void UsageTrackerWrapper::Guard(const char* operation, Call call) {
  if (!impl_) return;
  try {
    call(*impl_);
  } catch (...) {
    // Nothing is rethrown, so the caller cannot tell the call failed; Guard("trackView", ...)
    // prints "Failed to trackView" only when getTrackLogger returns non-null.
    if (impl_->getTrackLogger())
      usage_collect::Diagnostic(std::string("Failed to ") + operation, stdout);
  }
}

void UsageTrackerWrapper::trackActivity(const KvContextProperties& context) {
  // Capturing by reference is enough because Guard runs the lambda before trackActivity returns.
  Guard("trackActivity", [&](UsageTrackerImpl& impl) { impl.trackActivity(context); });
}
void UsageTrackerWrapper::trackLaunch(const KvContextProperties& context) {
  Guard("trackLaunch", [&](UsageTrackerImpl& impl) { impl.trackLaunch(context); });
}
void UsageTrackerWrapper::trackLogin(const KvUser& user, bool success, const std::string& reason,
                                     const KvContextProperties& context) {
  // User, success flag, reason and context pass through unchanged.
  Guard("trackLogin",
        [&](UsageTrackerImpl& impl) { impl.trackLogin(user, success, reason, context); });
}
void UsageTrackerWrapper::trackClick(const KvEventClick& event, const KvContextProperties& context) {
  Guard("trackClick", [&](UsageTrackerImpl& impl) { impl.trackClick(event, context); });
}
void UsageTrackerWrapper::trackView(const KvEventView& event, const KvContextProperties& context) {
  Guard("trackView", [&](UsageTrackerImpl& impl) { impl.trackView(event, context); });
}
void UsageTrackerWrapper::trackCashier(const KvEventCashier& event,
                                       const KvContextProperties& context) {
  Guard("trackCashier", [&](UsageTrackerImpl& impl) { impl.trackCashier(event, context); });
}
void UsageTrackerWrapper::trackShare(const KvEventShare& event, const KvContextProperties& context) {
  Guard("trackShare", [&](UsageTrackerImpl& impl) { impl.trackShare(event, context); });
}
void UsageTrackerWrapper::trackTask(const KvEventTask& event, const KvContextProperties& context) {
  Guard("trackTask", [&](UsageTrackerImpl& impl) { impl.trackTask(event, context); });
}
void UsageTrackerWrapper::trackFile(const KvEventFile& event, const KvContextProperties& context) {
  Guard("trackFile", [&](UsageTrackerImpl& impl) { impl.trackFile(event, context); });
}
void UsageTrackerWrapper::trackOrder(const KvEventOrder& event, const KvContextProperties& context) {
  Guard("trackOrder", [&](UsageTrackerImpl& impl) { impl.trackOrder(event, context); });
}
void UsageTrackerWrapper::trackPayment(const KvEventPayment& event,
                                       const KvContextProperties& context) {
  Guard("trackPayment", [&](UsageTrackerImpl& impl) { impl.trackPayment(event, context); });
}
void UsageTrackerWrapper::trackUninstall(const std::string& reason,
                                         const KvContextProperties& context) {
  Guard("trackUninstall", [&](UsageTrackerImpl& impl) { impl.trackUninstall(reason, context); });
}
// The only track operation that takes no context.
void UsageTrackerWrapper::trackCrash(const std::string& reason) {
  Guard("trackCrash", [&](UsageTrackerImpl& impl) { impl.trackCrash(reason); });
}
void UsageTrackerWrapper::trackUpdate(const KvEventUpdate& event, const KvContextProperties& context) {
  Guard("trackUpdate", [&](UsageTrackerImpl& impl) { impl.trackUpdate(event, context); });
}
void UsageTrackerWrapper::trackAppOpenNotification(const KvAppOpenNotification& event,
                                                   const KvContextProperties& context) {
  Guard("trackAppOpenNotification",
        [&](UsageTrackerImpl& impl) { impl.trackAppOpenNotification(event, context); });
}

void UsageTrackerWrapper::setLocale(const std::string& locale) {
  // No try/catch here, so an exception from setLocale reaches the caller.
  if (impl_) impl_->setLocale(locale);
}

std::string UsageTrackerWrapper::getDeviceId() {
  // The caller cannot tell a missing implementation from an implementation that returns an empty
  // id.
  return impl_ ? impl_->getDeviceId() : std::string();
}

}  // namespace kavrin::usage
