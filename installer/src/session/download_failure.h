// What a failed download means for the user: one table from the cause the
// downloader reported (download/download_cause.h) to the user's text and the
// silent mode's exit code. Nothing here looks at codes or texts of the
// downloaders.
#pragma once

#include <string>

#include "download/download_cause.h"

// The user's text for a failed download with this cause; the network text
// "当前网络环境较差，请在网络通畅时进行重试" when the cause is a connection or unknown.
std::wstring DownloadFailureMessage(DownloadCause cause);
// The silent mode's exit code for a failed download with this cause.
int DownloadFailureExitCode(DownloadCause cause);
