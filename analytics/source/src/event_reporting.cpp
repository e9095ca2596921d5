/*
 * Keeps the process-wide tracker behind a mutex-guarded shared pointer and turns the installer's
 * wide-string reports into tracker events. StartTracker builds a UTF-8 configuration and then
 * publishes the tracker. Each report copies the pointer under the lock and builds its event and
 * context outside it. A concurrent StopTracker therefore only drops the global reference, while
 * reports already in flight keep theirs. ApplyAbProperty and FitReason shape the optional group
 * value and the reason text before they reach the tracker.
 */
#include "event_reporting.h"

#include <mutex>

#include "kv_exception.h"
#include "usage_collect/record_sender.h"
#include "usage_tracker.h"
#include "utils/text.h"

using kavrin::usage::KvContextProperties;
using kavrin::usage::KvEventType;

namespace {

std::mutex g_tracker_lock;
std::shared_ptr<kavrin::usage::UsageTracker> g_tracker;

std::string Utf8(const std::wstring& text) {
  return Utils::ToMultiByte(text, Utils::kCodePageUtf8);
}

}  // namespace

void ApplyAbProperty(const EventExtras& extras, const std::vector<KvEventType>& types,
                     KvContextProperties& context) {
  if (extras.empty()) return;
  auto ab = extras.find(L"AB");
  if (ab == extras.end()) return;
  const std::string value = Utf8(ab->second);
  try {
    // Both calls sit inside the try, so a KvException from either one drops only the group value.
    if (!KvContextProperties::isValidABValue(value)) return;
    context.setProperty("kvc_ab", value, types);
  } catch (const kavrin::usage::KvException&) {
    // A malformed group value must not cost the event: it goes out without it.
  }
}

std::wstring FitReason(const std::wstring& reason) {
  // Up to 199 characters fit the 200-character buffer with its terminator and come back unchanged;
  // 200 or more keep the first 199.
  if (reason.size() < kReasonBufferChars) return reason;
  // Example: 198 'x' followed by a surrogate pair gives a cut ending in the high half 0xD83D,
  // which the next line drops, leaving 198 characters.
  std::wstring cut = reason.substr(0, kReasonBufferChars - 1);
  // Never keep half of a UTF-16 surrogate pair.
  if (!cut.empty() && cut.back() >= 0xD800 && cut.back() <= 0xDBFF) cut.pop_back();
  return cut;
}

std::shared_ptr<kavrin::usage::UsageTracker> GlobalTracker() {
  std::lock_guard<std::mutex> guard(g_tracker_lock);
  return g_tracker;
}

void StartTracker(const TrackerOptions& options) {
  if (!options.enabled) return;
  // The collection layer exists once per process; a second tracker would
  // share it and end it for the first.
  if (GlobalTracker()) return;
  kavrin::usage::UsageTrackerConfig config;
  // appName carries the suffix while dlAppId is the bare name, so the two ids differ by exactly
  // the suffix.
  config.appName = Utf8(options.app_name + options.app_name_suffix);
  config.appVersion = Utf8(options.app_version);
  config.appStore = Utf8(options.exe_name);
  config.dlAppId = Utf8(options.app_name);
  config.dlAppVersion = Utf8(options.dl_app_version);
  config.serverUrl = Utf8(options.server_url);
  // Edition 0 makes the tracker register the domestic edition value.
  config.edition = 0;
  // The proxy finder is installed before the tracker is created, so it is already in place when
  // the tracker starts.
  usage_collect::SetProxyFinder(options.proxy_for);
  auto tracker = kavrin::usage::CreateUsageTracker(config);
  // The lock is taken only to publish; the tracker is built outside it, so GlobalTracker callers
  // never wait on its init.
  std::lock_guard<std::mutex> guard(g_tracker_lock);
  g_tracker = std::move(tracker);
}

void StopTracker() {
  std::shared_ptr<kavrin::usage::UsageTracker> last;
  {
    std::lock_guard<std::mutex> guard(g_tracker_lock);
    // After the swap, later reports see no tracker, while the old one lives on in |last| and in
    // any report still holding it.
    last.swap(g_tracker);
  }
  // |last| goes here, outside the lock: when it is the final reference the
  // tracker makes its final uploads now.
}

void ReportTaskEvent(const std::wstring& name, float elapsed, const std::wstring& reason,
                     EventExtras extras) {
  // The local copy keeps the tracker alive until the event is handed over, even if StopTracker
  // runs meanwhile.
  auto tracker = GlobalTracker();
  if (!tracker) return;
  KvContextProperties context;
  // The group value is attached only for Task events, the type this routine sends.
  ApplyAbProperty(extras, {KvEventType::Task}, context);
  kavrin::usage::KvEventTask event;
  event.name = Utf8(name);
  // An empty reason stays empty, and the tracker leaves empty texts out of the record.
  event.reason = Utf8(FitReason(reason));
  // Always set, so 0 is sent as 0; the tracker leaves kv_task_elapsed out only for a null pointer.
  event.elapsed = std::make_shared<float>(elapsed);
  event.result = std::make_shared<kavrin::usage::KvResult>(kavrin::usage::KvResult::Success);
  tracker->trackTask(event, context);
}

void ReportClickEvent(const std::wstring& word, EventExtras extras) {
  auto tracker = GlobalTracker();
  if (!tracker) return;
  KvContextProperties context;
  ApplyAbProperty(extras, {KvEventType::Click}, context);
  kavrin::usage::KvEventClick event;
  event.name = Utf8(word);
  event.clickType = kavrin::usage::KvClickType::Button;
  tracker->trackClick(event, context);
}

void ReportViewEvent(EventExtras extras) {
  auto tracker = GlobalTracker();
  if (!tracker) return;
  KvContextProperties context;
  ApplyAbProperty(extras, {KvEventType::View}, context);
  kavrin::usage::KvEventView event;
  event.name = Utf8(L"安装中");
  tracker->trackView(event, context);
}

void ReportCrashEvent() {
  auto tracker = GlobalTracker();
  if (!tracker) return;
  // A crash carries no context, so no group value is attached; the tracker uploads right after
  // queuing it.
  tracker->trackCrash(Utf8(L"崩溃"));
}
