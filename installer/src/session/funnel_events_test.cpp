/*
 * Pins every funnel event's name and type to a table of its own and checks that no two events
 * share a name.
 */
#include "session/funnel_events.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// Each event has a row of its own: a missing row would report another
// event's name.
TEST(FunnelEvents, EveryEventHasItsOwnNameAndType) {
  const struct {
    FunnelEvent event;
    FunnelEventType type;
    const wchar_t* name;
  } expected[] = {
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
  std::set<std::wstring> names;
  for (const auto& e : expected) {
    // Comparing as wstring checks the text, not the pointer.
    EXPECT_EQ(std::wstring(e.name), FunnelEventName(e.event)) << static_cast<int>(e.event);
    EXPECT_EQ(e.type, FunnelEventTypeOf(e.event)) << static_cast<int>(e.event);
    names.insert(FunnelEventName(e.event));
  }
  // Thirteen events must yield thirteen distinct names. A duplicate, such as a fallback to the
  // first row, would leave the set smaller.
  EXPECT_EQ(std::size(expected), names.size());
}

}  // namespace
