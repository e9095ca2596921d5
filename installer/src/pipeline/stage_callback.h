// The report channel of every pipeline stage: a code, a value and a wide text.
// Stages call it on their own worker threads; the text lives only for the call.
#pragma once

#include <cstdint>
#include <functional>

#include "download/download_cause.h"

using StageCallback = std::function<void(int32_t code, double value, const wchar_t* text)>;

// A report as the controller hands it to its observer: the stage's code,
// value and text, and what the failing stage knows about why it failed.
// The texts live only for the call.
struct StageReport {
  int32_t code = 0;
  double value = 0.0;
  const wchar_t* text = L"";
  // DL_CODE_FAIL and DL_CODE_RETRY: why the download failed; kNone otherwise.
  DownloadCause cause = DownloadCause::kNone;
  // A stage that could not start its child (IST_CODE_FAIL or UNIST_CODE_FAIL
  // with kFailValueStart), or whose uninstaller could not be copied
  // (UNIST_CODE_FAIL with kFailValueMissing): what failed and the system's
  // error, in plain words. Empty otherwise.
  const wchar_t* detail = L"";
};
using StageObserver = std::function<void(const StageReport& report)>;
