// The installer's funnel: every analytics event an install reports, with its
// type and name, in one table. The session, the window, the silent mode and
// the entry report through ReportFunnelEvent; none of them spells an event
// name.
#pragma once

#include <string>

enum class FunnelEvent {
  kQuickInstallClick,      // click "立即安装"
  kCustomInstallClick,     // click "自定义安装"
  kCustomInstallNowClick,  // click "自定义安装_立即安装"
  kTryNowClick,            // click "立即体验"
  kInstallingView,         // view "安装中": the pipeline started
  kDownloaderStarted,      // task "下载器启动"
  kDownloadStarted,        // task "开始下载大包"
  kDownloadFinished,       // task "大包下载完毕", with the download's seconds
  kDownloadFailureReason,  // task "下载失败原因", with a reason
  kInstallFailureReason,   // task "安装失败原因", with a reason
  kInstalled,              // task "安装成功"
  kCrashed,                // task "崩溃退出", then the crash event
  kCurlInitFailed,         // task "libcurl初始化失败"
};

enum class FunnelEventType { kTask, kClick, kView };

// The event's type and name (the button word of a click, the page word of a
// view, the task's name).
FunnelEventType FunnelEventTypeOf(FunnelEvent event);
const wchar_t* FunnelEventName(FunnelEvent event);

// Reports |event| with the experiment group |ab_group|; |elapsed| seconds and
// |reason| go with task events (the reason only when not empty). Never
// throws; does nothing while no tracker runs.
void ReportFunnelEvent(FunnelEvent event, const std::wstring& ab_group, float elapsed = 0,
                       const std::wstring& reason = L"");
