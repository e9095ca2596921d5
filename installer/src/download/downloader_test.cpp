// The parts of the downloaders that are pure rules: selection by type, the cut
// into ranges, the URL forms handed to libcurl and to the system service, and
// the causes of failures.
#include "download/downloader.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cerrno>

#include "download/curl_client.h"
#include "download/curl_downloader.h"
#include "download/mt_curl_downloader.h"
#include "download/proxy_rules.h"
#include "download/resume_store.h"
#include "utils/path.h"
#include "utils/system.h"
#include "download/win_downloader.h"

namespace {

// The table mixes the two special settings with neighbours, zero, a negative and a large value,
// and each of those must become the single stream.
TEST(DownloaderSelection, TypeTwoIsSystemThreeIsSegmentedAnyOtherSingleStream) {
  struct Case {
    int type;
    const char* expected;
  } cases[] = {{2, "win"}, {3, "mt"}, {1, "curl"}, {0, "curl"}, {4, "curl"}, {-1, "curl"}, {99, "curl"}};
  for (const Case& c : cases) {
    // Nothing is started: construction alone touches no network.
    auto downloader = CreateDownloader(DownloadTypeFromSetting(c.type), nullptr, L"http://127.0.0.1:9/x", L"unused-dl-target");
    // The casts are tried in this order, and the first that succeeds names the kind; "none" marks
    // an object that is none of the three.
    const char* actual = dynamic_cast<CWinDownloader*>(downloader.get())      ? "win"
                         : dynamic_cast<CMTCurlDownloader*>(downloader.get()) ? "mt"
                         : dynamic_cast<CCurlDownloader*>(downloader.get())   ? "curl"
                                                                               : "none";
    EXPECT_STREQ(c.expected, actual) << "DownloadType " << c.type;
  }
}

// Every actual cause is computed while the table is built, so the loop only compares. Status 0
// stands for a request that got no answer, which counts as no connection.
TEST(DownloadCauses, FromLibcurlResultsStatusesAndSystemResults) {
  struct Case {
    DownloadCause actual;
    DownloadCause expected;
    const char* name;
  } cases[] = {
      {download_internal::CauseOfCurlCode(CURLE_COULDNT_CONNECT), DownloadCause::kNoConnection, "refused"},
      {download_internal::CauseOfCurlCode(CURLE_COULDNT_RESOLVE_HOST), DownloadCause::kNoConnection, "no name"},
      {download_internal::CauseOfCurlCode(CURLE_OPERATION_TIMEDOUT), DownloadCause::kNoConnection, "timeout"},
      {download_internal::CauseOfCurlCode(CURLE_RECV_ERROR), DownloadCause::kNoConnection, "dropped"},
      {download_internal::CauseOfCurlCode(CURLE_PEER_FAILED_VERIFICATION), DownloadCause::kCertificate, "peer"},
      {download_internal::CauseOfCurlCode(CURLE_SSL_CACERT_BADFILE), DownloadCause::kCertificate, "CA file"},
      {download_internal::CauseOfCurlCode(CURLE_SSL_ISSUER_ERROR), DownloadCause::kCertificate, "issuer"},
      {download_internal::CauseOfCurlCode(CURLE_PARTIAL_FILE), DownloadCause::kDamaged, "short"},
      {download_internal::CauseOfCurlCode(CURLE_HTTP_RETURNED_ERROR), DownloadCause::kServerError, "status"},
      {download_internal::CauseOfCurlCode(CURLE_RANGE_ERROR), DownloadCause::kServerError, "no ranges"},
      {download_internal::CauseOfCurlCode(CURLE_ABORTED_BY_CALLBACK), DownloadCause::kCancelled, "stopped"},
      {download_internal::CauseOfCurlCode(CurlClient::kNoHandle), DownloadCause::kUnknown, "no handle"},
      {download_internal::CauseOfHttpStatus(404), DownloadCause::kNotFound, "404"},
      {download_internal::CauseOfHttpStatus(410), DownloadCause::kNotFound, "410"},
      {download_internal::CauseOfHttpStatus(403), DownloadCause::kServerError, "403"},
      {download_internal::CauseOfHttpStatus(503), DownloadCause::kServerError, "503"},
      {download_internal::CauseOfHttpStatus(0), DownloadCause::kNoConnection, "no answer"},
      {download_internal::CauseOfWriteError(ENOSPC, Utils::GetTempFolder()), DownloadCause::kDiskFull, "ENOSPC"},
      {download_internal::CauseOfWriteError(EACCES, Utils::GetTempFolder()), DownloadCause::kCannotWrite, "EACCES"},
      {download_internal::CauseOfSystemResult(download_internal::kResultNotFound, L"."), DownloadCause::kNotFound,
       "system: not found"},
      {download_internal::CauseOfSystemResult(download_internal::kResultCannotConnect, L"."),
       DownloadCause::kNoConnection, "system: cannot connect"},
      {download_internal::CauseOfSystemResult(download_internal::kResultTimeout, L"."), DownloadCause::kNoConnection,
       "system: timeout"},
      {download_internal::CauseOfSystemResult(download_internal::kResultDownloadFailure, L"."),
       DownloadCause::kServerError, "system: download failure"},
      {download_internal::CauseOfSystemResult(download_internal::kResultAccessDenied, L"."),
       DownloadCause::kCannotWrite, "system: access denied"},
      {download_internal::CauseOfSystemResult(12345, L"."), DownloadCause::kUnknown, "system: other"},
  };
  // The row's name tells which mapping failed.
  for (const Case& c : cases) EXPECT_EQ(c.expected, c.actual) << c.name;
}

// The cases show one range below 20 MiB. From 20 MiB on there are two ranges: the first is half
// the length rounded down and the second starts where it ends and takes any odd byte. For example,
// 20 MiB + 1 gives 10 MiB and 10 MiB + 1. For 5 GiB + 3, half is 2684354561 bytes (2560 MiB + 1),
// which is past the 32-bit range.
TEST(SegmentedCut, AtMostTwoRangesInUnitsOfTenMebibytesWithTheRemainderInTheLast) {
  constexpr int64_t kMiB = 1048576;
  struct Case {
    int64_t length;
    std::vector<std::pair<int64_t, int64_t>> ranges;  // (offset, size)
  } cases[] = {
      {256, {{0, 256}}},
      {15 * kMiB, {{0, 15 * kMiB}}},
      {20 * kMiB - 1, {{0, 20 * kMiB - 1}}},
      {20 * kMiB, {{0, 10 * kMiB}, {10 * kMiB, 10 * kMiB}}},
      {20 * kMiB + 1, {{0, 10 * kMiB}, {10 * kMiB, 10 * kMiB + 1}}},
      {100 * kMiB, {{0, 50 * kMiB}, {50 * kMiB, 50 * kMiB}}},
      // Packages of 2 GiB and more keep exact 64-bit offsets.
      {5 * 1024 * kMiB + 3, {{0, 2560 * kMiB + 1}, {2560 * kMiB + 1, 2560 * kMiB + 2}}},
  };
  for (const Case& c : cases) {
    // The whole vectors of (offset, size) are compared, so the count and the order of the ranges
    // matter too.
    EXPECT_EQ(c.ranges, CMTCurlDownloader::CutRanges(c.length)) << "length " << c.length;
  }
}

// With an empty folder, piece files sit beside the destination: segment i gets "_i", and the
// single stream gets ".part". With a folder given, the same names move into it, and
// InDestinationFolder reports which of the two cases holds.
TEST(ResumeStore, PartFilesAreNamedAfterTheDestinationInTheirFolder) {
  const std::wstring destination = Utils::JoinPath(L"dir", L"setup.exe");
  const download_internal::ResumeStore beside(destination, L"");
  EXPECT_EQ(Utils::NarrowPath(destination + L"_0"), beside.SegmentPath(0));
  EXPECT_EQ(Utils::NarrowPath(destination + L"_1"), beside.SegmentPath(1));
  EXPECT_EQ(Utils::NarrowPath(destination + L".part"), beside.PartPath());
  EXPECT_TRUE(beside.InDestinationFolder());
  const download_internal::ResumeStore cached(destination, L"cache");
  EXPECT_EQ(Utils::NarrowPath(Utils::JoinPath(L"cache", L"setup.exe_1")), cached.SegmentPath(1));
  EXPECT_EQ(Utils::NarrowPath(Utils::JoinPath(L"cache", L"setup.exe.resume")), cached.RecordPath());
  EXPECT_FALSE(cached.InDestinationFolder());
}

// The record's fields are kind, request URL, SHA-256, final URL, size, ETag and Last-Modified, in
// the order the change table below names them.
TEST(ResumeRecord, RoundTripAndWhatCountsAsTheSameFile) {
  const download_internal::ResumeRecord record{"single", "http://h/software/222", "", "http://h/0123/x.exe",
                                               67108864, "\"5f-1\"", "Sat, 12 Dec 2026 10:00:00 GMT"};
  const auto parsed = download_internal::ResumeRecord::Parse(record.Serialize());
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(parsed->SameFile(record));
  EXPECT_EQ("\"5f-1\"", record.IfRange());
  // Cut short by a crash, or not ours: no record.
  const std::string text = record.Serialize();
  // Half of a valid text, and a lone "size=5" line, must both parse to nothing rather than to a
  // partial record.
  EXPECT_FALSE(download_internal::ResumeRecord::Parse(text.substr(0, text.size() / 2)));
  EXPECT_FALSE(download_internal::ResumeRecord::Parse("size=5\n"));
  struct Case {
    const char* what;
    void (*change)(download_internal::ResumeRecord&);
  } changes[] = {
      {"kind", [](download_internal::ResumeRecord& r) { r.kind = "segmented"; }},
      {"url", [](download_internal::ResumeRecord& r) { r.request_url += "?v=2"; }},
      {"sha256", [](download_internal::ResumeRecord& r) { r.sha256 = std::string(64, 'a'); }},
      {"final url", [](download_internal::ResumeRecord& r) { r.final_url = "http://h/4567/x.exe"; }},
      {"size", [](download_internal::ResumeRecord& r) { r.size += 1; }},
      {"etag", [](download_internal::ResumeRecord& r) { r.etag = "\"60-1\""; }},
      {"last modified", [](download_internal::ResumeRecord& r) { r.last_modified = "x"; }},
  };
  // Each change alters one field of a copy, so SameFile has to compare all seven fields; a record
  // matching in six is a different file.
  for (const Case& c : changes) {
    download_internal::ResumeRecord other = record;
    c.change(other);
    EXPECT_FALSE(other.SameFile(record)) << c.what;
  }
  // The pieces of the segmented downloader come back as written; a record of
  // the earlier format, or a piece line that is not three plain numbers
  // with a file number below the bound, is no record.
  download_internal::ResumeRecord pieces = record;
  // Segment {2,100,149} is written before {1,150,299} and must come back in that same order: Parse
  // keeps the written order rather than sorting.
  pieces.segments = {{0, 0, 99}, {2, 100, 149}, {1, 150, 299}};
  const auto pieces_parsed = download_internal::ResumeRecord::Parse(pieces.Serialize());
  ASSERT_TRUE(pieces_parsed);
  EXPECT_EQ(pieces.segments, pieces_parsed->segments);
  std::string old_format = record.Serialize();
  // Only the first line, the format marker, is replaced, so the rest is still well formed; the
  // marker alone decides the rejection.
  old_format.replace(0, old_format.find('\n'), "vantelo-resume 1");
  EXPECT_FALSE(download_internal::ResumeRecord::Parse(old_format));
  // A single bad line spoils the whole record. These lines have two numbers, four numbers, a
  // negative file number, file number 64, a doubled space, a non-digit, and a 20-digit value that
  // overflows 64 bits.
  for (const char* line : {"segment=1 2", "segment=1 2 3 4", "segment=-1 0 9", "segment=64 0 9", "segment=1  2 3",
                           "segment=1 2 x", "segment=1 99999999999999999999 3"})
    EXPECT_FALSE(download_internal::ResumeRecord::Parse(record.Serialize() + line + "\n")) << line;
  // A weak ETag is no validator for a range; Last-Modified stands in.
  download_internal::ResumeRecord weak = record;
  // An ETag starting with "W/" is weak, so IfRange falls back to the Last-Modified text.
  weak.etag = "W/\"5f\"";
  EXPECT_EQ(record.last_modified, weak.IfRange());
}

// An entry without "scheme=" serves every scheme, and an entry with a scheme serves only that
// scheme. Entries may be split by ";" or by a space. When nothing fits, or the list is empty, the
// result is empty, meaning no proxy.
TEST(SystemProxyRules, PickTheSchemesEntryAndHonourTheBypassList) {
  struct Pick {
    const char* list;
    const char* scheme;
    const char* proxy;
  } picks[] = {
      {"127.0.0.1:3128", "https", "127.0.0.1:3128"},
      {"http=p1:80;https=p2:443", "https", "p2:443"},
      {"http=p1:80;https=p2:443", "http", "p1:80"},
      {"ftp=p3:21 p4:8080", "http", "p4:8080"},
      {"ftp=p3:21", "http", ""},
      {"", "http", ""},
  };
  for (const Pick& p : picks) EXPECT_EQ(p.proxy, download_internal::PickProxy(p.list, p.scheme)) << p.list;
  struct Bypass {
    const char* list;
    const char* host;
    bool bypassed;
  } bypasses[] = {
      {"<local>", "intranet", true},
      {"<local>", "example.com", false},
      {"*.example.com;10.*", "dl.example.com", true},
      {"*.example.com;10.*", "10.1.2.3", true},
      {"*.example.com;10.*", "example.org", false},
      {"http://127.0.0.1", "127.0.0.1", true},
      {"", "127.0.0.1", false},
  };
  // "<local>" bypasses "intranet" but not "example.com". Wildcard entries match by prefix or
  // suffix, a bypass entry with a scheme still matches its bare host, and an empty list bypasses
  // nothing.
  for (const Bypass& b : bypasses)
    EXPECT_EQ(b.bypassed, download_internal::Bypassed(b.list, b.host)) << b.list << " " << b.host;
  std::string scheme, host;
  // SplitUrl lower-cases both the scheme and the host, and drops the user part and the port.
  download_internal::SplitUrl("HTTPS://user@Dl.Example.com:8443/a/b", &scheme, &host);
  EXPECT_EQ("https", scheme);
  EXPECT_EQ("dl.example.com", host);
}

// File URLs keep their spaces and non-ASCII text. Other URLs turn a space into '+' and
// percent-encode the UTF-8 bytes of non-ASCII characters, while '?', '=', '&' and '~' stay as they
// are.
TEST(SystemDownloaderUrl, FileUrlsPassUnchangedOthersAreEscaped) {
  struct Case {
    const wchar_t* url;
    const wchar_t* expected;
  } cases[] = {
      {L"file:///C:/a b/包.exe", L"file:///C:/a b/包.exe"},
      {L"http://h/a b.exe", L"http://h/a+b.exe"},
      {L"http://h/包.exe", L"http://h/%E5%8C%85.exe"},
      {L"http://h/x?a=1&b=~", L"http://h/x?a=1&b=~"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(std::wstring(c.expected), CWinDownloader::SourceUrl(c.url));
  }
}

TEST(ClientRequestUrl, Utf8ExceptFileUrlsWhichUseTheAnsiCodePage) {
  // Unlike SourceUrl, RequestUrl only converts to UTF-8 and escapes nothing: the space in the next
  // case reaches libcurl as it is.
  EXPECT_EQ("http://h/\xE5\x8C\x85.exe", CurlClient::RequestUrl(L"http://h/包.exe"));
  EXPECT_EQ("http://h/a b", CurlClient::RequestUrl(L"http://h/a b"));
  // The ANSI code page is the locale's character set here: plain ASCII is
  // the same either way.
  EXPECT_EQ("file:///tmp/a.exe", CurlClient::RequestUrl(L"file:///tmp/a.exe"));
}

// The arguments are read as (abort, callback, current, maximum). A maximum of 0 reports nothing
// even with a current of 5, and 1 of 4 reports 0.25.
TEST(BindProgress, AbortWinsAndAnEmptyMaximumIsNotReported) {
  std::vector<double> seen;
  DownloadCallback callback = [&](int32_t code, double value, const wchar_t*, DownloadCause) {
    EXPECT_EQ(DL_CODE_PROGRESS, code);
    seen.push_back(value);
  };
  // BindProgress reads this flag on each call, and the test sets it before the last one.
  std::atomic<bool> abort{false};
  EXPECT_EQ(download_internal::kResultOk, download_internal::BindProgress(abort, callback, 5, 0));
  EXPECT_EQ(download_internal::kResultOk, download_internal::BindProgress(abort, callback, 1, 4));
  // Counts are unsigned 32-bit: a maximum above 2^31 stays positive.
  EXPECT_EQ(download_internal::kResultOk,
            download_internal::BindProgress(abort, callback, 0x80000000u, 0xFFFFFFFFu));
  abort = true;
  // With abort set, the result is kResultAbort and no value is reported, so exactly two values
  // were recorded.
  EXPECT_EQ(download_internal::kResultAbort, download_internal::BindProgress(abort, callback, 2, 4));
  ASSERT_EQ(2u, seen.size());
  EXPECT_DOUBLE_EQ(0.25, seen[0]);
  // The large call gives 2147483648 / 4294967295 ≈ 0.5000000001, which is within 1e-9 of one half.
  EXPECT_NEAR(0.5, seen[1], 1e-9);
}

}  // namespace
