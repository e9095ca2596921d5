/*
 * Checks the cause table over every DownloadCause: which causes keep the network text, that each
 * cause's silent exit code is 4, and that DownloadCauseText names each known cause.
 */
#include "session/download_failure.h"

#include <gtest/gtest.h>

namespace {

const DownloadCause kEveryCause[] = {
    DownloadCause::kNone,       DownloadCause::kNoConnection, DownloadCause::kCertificate, DownloadCause::kNotFound,
    DownloadCause::kServerError, DownloadCause::kDamaged,     DownloadCause::kNotPinned,   DownloadCause::kSignature,
    DownloadCause::kDiskFull,   DownloadCause::kCannotWrite,  DownloadCause::kCancelled,   DownloadCause::kNoHttpLibrary,
    DownloadCause::kUnknown,
};

TEST(DownloadFailure, OnlyAConnectionProblemKeepsTheNetworkText) {
  const std::wstring network = L"当前网络环境较差，请在网络通畅时进行重试";
  for (DownloadCause cause : kEveryCause) {
    // Exactly these three causes must map to the network text, and any other cause that shares it
    // fails the check.
    const bool connection = cause == DownloadCause::kNoConnection || cause == DownloadCause::kUnknown ||
                            cause == DownloadCause::kNone;
    EXPECT_EQ(connection, network == DownloadFailureMessage(cause)) << static_cast<int>(cause);
    // Only kUnknown may be described as unknown.
    if (cause != DownloadCause::kUnknown) EXPECT_NE(L"unknown", DownloadCauseText(cause)) << static_cast<int>(cause);
  }
  EXPECT_EQ(L"the server's certificate is not trusted", DownloadCauseText(DownloadCause::kCertificate));
}

TEST(DownloadFailure, EveryCauseEndsTheSilentModeAsAFailedDownload) {
  for (DownloadCause cause : kEveryCause) EXPECT_EQ(4, DownloadFailureExitCode(cause)) << static_cast<int>(cause);
}

}  // namespace
