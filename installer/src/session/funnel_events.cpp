/*
 * Holds the funnel table of event, type and name. It sends each event to the click, view or task
 * reporter according to its row's type, always with the AB group as the one extra. RowOf finds the
 * row by a linear scan that the two lookups and the reporter share.
 */
#include "session/funnel_events.h"

#include "event_reporting.h"

namespace {

struct FunnelRow {
  FunnelEvent event;
  FunnelEventType type;
  const wchar_t* name;
};

constexpr FunnelRow kFunnel[] = {
    {FunnelEvent::kQuickInstallClick, FunnelEventType::kClick, L"立即安装"},
    {FunnelEvent::kCustomInstallClick, FunnelEventType::kClick, L"自定义安装"},
    {FunnelEvent::kCustomInstallNowClick, FunnelEventType::kClick, L"自定义安装_立即安装"},
    {FunnelEvent::kTryNowClick, FunnelEventType::kClick, L"立即体验"},
    {FunnelEvent::kInstallingView, FunnelEventType::kView, L"安装中"},
    {FunnelEvent::kDownloaderStarted, FunnelEventType::kTask, L"下载器启动"},
    {FunnelEvent::kDownloadStarted, FunnelEventType::kTask, L"开始下载大包"},
    {FunnelEvent::kDownloadFinished, FunnelEventType::kTask, L"大包下载完毕"},
    {FunnelEvent::kDownloadFailureReason, FunnelEventType::kTask, L"下载失败原因"},
    {FunnelEvent::kInstallFailureReason, FunnelEventType::kTask, L"安装失败原因"},
    {FunnelEvent::kInstalled, FunnelEventType::kTask, L"安装成功"},
    {FunnelEvent::kCrashed, FunnelEventType::kTask, L"崩溃退出"},
    {FunnelEvent::kCurlInitFailed, FunnelEventType::kTask, L"libcurl初始化失败"},
};

const FunnelRow& RowOf(FunnelEvent event) {
  for (const FunnelRow& row : kFunnel)
    if (row.event == event) return row;
  return kFunnel[0];  // every event has a row; the table test sees to it
}

}  // namespace

FunnelEventType FunnelEventTypeOf(FunnelEvent event) { return RowOf(event).type; }

const wchar_t* FunnelEventName(FunnelEvent event) { return RowOf(event).name; }

void ReportFunnelEvent(FunnelEvent event, const std::wstring& ab_group, float elapsed, const std::wstring& reason) {
  const FunnelRow& row = RowOf(event);
  // The group is sent even when it is empty.
  const EventExtras extras = {{L"AB", ab_group}};
  switch (row.type) {
    case FunnelEventType::kClick:
      ReportClickEvent(row.name, extras);
      break;
    case FunnelEventType::kView:
      // The view routine knows its one page word.
      ReportViewEvent(extras);
      break;
    // Only task events take the elapsed seconds and the reason.
    case FunnelEventType::kTask:
      ReportTaskEvent(row.name, elapsed, reason, extras);
      break;
  }
  // A crash sends its task event first and then the separate crash event.
  if (event == FunnelEvent::kCrashed) ReportCrashEvent();
}
