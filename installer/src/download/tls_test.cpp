// Servers whose certificate must not be trusted (self-signed, expired, for
// another host name), served by nginx over HTTPS on 127.0.0.1: every
// downloader and the analytics upload refuse them before sending a request,
// natively and in the Windows build under Wine (where the TLS layer's own
// check accepted anything). Under Wine the test authority is also trusted for
// the test's length, so a good certificate from it must still work there:
// the refusals come from the defects, not from a check that refuses all.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "download/download_test_support.h"
#include "download/downloader.h"
#include "test_servers.h"
#include "usage_collect/record_sender.h"
#include "utils/md5.h"

#ifdef _WIN32
#include <windows.h>
#include <wincrypt.h>
#endif

namespace {

using download_testing::Recorder;
using download_testing::Wide;
using vantelo_testing::NginxServer;
using vantelo_testing::TempFolder;

constexpr char kName[] = "VanteloPDFconverter_setup.exe";
constexpr int64_t kPackageSize = 1048576 + 77;
constexpr const char* kRefused[] = {"self-signed", "expired", "wrong-host"};

// The test authority in the current user's root store for as long as the
// object lives (Windows build only; a Wine prefix never asks the user).
class TrustedAuthority {
 public:
  explicit TrustedAuthority(const std::string& der) {
#ifdef _WIN32
    store_ = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    if (store_)
      CertAddEncodedCertificateToStore(store_, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                       static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING, &added_);
#endif
  }
  ~TrustedAuthority() {
#ifdef _WIN32
    if (added_) CertDeleteCertificateFromStore(added_);  // also frees it
    if (store_) CertCloseStore(store_, 0);
#endif
  }
  bool trusted() const {
#ifdef _WIN32
    return added_ != nullptr;
#else
    return false;
#endif
  }

 private:
#ifdef _WIN32
  HCERTSTORE store_ = nullptr;
  PCCERT_CONTEXT added_ = nullptr;
#endif
};

class ServerCertificates : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    certs_ = new TempFolder("certs");
    site_ = new TempFolder("site");
    std::string error;
    ASSERT_TRUE(vantelo_testing::MakeTestCertificates(certs_->path(), &error)) << error;
    const std::string md5 = vantelo_testing::WritePackage(site_->File("t/" + std::string(kName)), kPackageSize);
    std::filesystem::rename(site_->File("t"), site_->File(md5));
    md5_ = new std::string(md5);
    servers_ = new std::map<std::string, std::unique_ptr<NginxServer>>();
    for (const char* name : {"good", "self-signed", "expired", "wrong-host"}) {
      NginxServer::Options options;
      options.redirect_target = "/" + md5 + "/" + kName;
      options.tls_certificate = certs_->File(std::string(name) + ".pem");
      options.tls_key = certs_->File(std::string(name) + ".key");
      auto server = NginxServer::Start(site_->path(), options, &error);
      ASSERT_TRUE(server) << name << ": " << error;
      (*servers_)[name] = std::move(server);
    }
    authority_ = new TrustedAuthority(vantelo_testing::ReadFileBytes(certs_->File("ca.der")));
  }
  static void TearDownTestSuite() {
    delete authority_;
    delete servers_;
    delete md5_;
    delete site_;
    delete certs_;
  }

  static NginxServer& Server(const std::string& name) { return *servers_->at(name); }

  // Downloads with |type| from |server|'s redirect into a fresh folder; true
  // when it succeeded, and the folder is left empty on failure.
  static bool Download(int type, const std::string& server, std::string* trace,
                       DownloadCause* cause = nullptr) {
    TempFolder target;
    Recorder recorder;
    const std::string destination = target.File(kName);
    auto downloader = CreateDownloader(DownloadTypeFromSetting(type), recorder.Callback(), Wide(Server(server).BaseUrl() + "/software/222"),
                                       Wide(destination));
    recorder.Attach(downloader.get());
    downloader->Start();
    EXPECT_TRUE(recorder.WaitForEnd(std::chrono::seconds(180))) << recorder.Describe();
    downloader.reset();
    *trace = recorder.Describe();
    const bool succeeded = recorder.Last(DL_CODE_SUCCESS).code == DL_CODE_SUCCESS;
    if (cause) *cause = recorder.Last(DL_CODE_FAIL).cause;
    if (succeeded) {
      EXPECT_EQ(*md5_, Utils::FileMd5(destination));
    } else {
      EXPECT_TRUE(std::filesystem::is_empty(target.path())) << "type " << type << " left files behind";
    }
    return succeeded;
  }

  static TempFolder* certs_;
  static TempFolder* site_;
  static std::string* md5_;
  static std::map<std::string, std::unique_ptr<NginxServer>>* servers_;
  static TrustedAuthority* authority_;
};

TempFolder* ServerCertificates::certs_ = nullptr;
TempFolder* ServerCertificates::site_ = nullptr;
std::string* ServerCertificates::md5_ = nullptr;
std::map<std::string, std::unique_ptr<NginxServer>>* ServerCertificates::servers_ = nullptr;
TrustedAuthority* ServerCertificates::authority_ = nullptr;

TEST_F(ServerCertificates, EveryDownloaderRefusesAnUntrustedServerBeforeAskingIt) {
  for (const char* name : kRefused) {
    for (int type : {1, 2, 3}) {
      std::string trace;
      DownloadCause cause = DownloadCause::kNone;
      EXPECT_FALSE(Download(type, name, &trace, &cause)) << name << ", type " << type << "\n" << trace;
      // Its own cause, not a network failure.
      EXPECT_EQ(DownloadCause::kCertificate, cause) << name << ", type " << type << "\n" << trace;
    }
    // Not even the header request reached the server.
    const auto log = Server(name).RequestLog();
    EXPECT_TRUE(log.empty()) << name << ": " << ::testing::PrintToString(log);
  }
}

TEST_F(ServerCertificates, TheAnalyticsUploadRefusesAnUntrustedServer) {
  for (const char* name : kRefused) {
    const usage_collect::RecordSender sender(Server(name).BaseUrl() + "/collect");
    EXPECT_EQ(usage_collect::RecordSender::Result::kFailed, sender.Send("{}", "", usage_collect::RecordSender::Limit::kUsual))
        << name;
    const auto log = Server(name).RequestLog();
    EXPECT_TRUE(log.empty()) << name << ": " << ::testing::PrintToString(log);
  }
}

// The other half of the rule, where the test can make the system trust its
// authority: a good certificate from it is accepted by the same checks.
TEST_F(ServerCertificates, ATrustedServerStillWorks) {
  if (!authority_->trusted()) GTEST_SKIP() << "the system's root store cannot take the test authority here";
  for (int type : {1, 3}) {
    std::string trace;
    EXPECT_TRUE(Download(type, "good", &trace)) << "type " << type << "\n" << trace;
  }
  const usage_collect::RecordSender sender(Server("good").BaseUrl() + "/collect");
  sender.Send("{}", "", usage_collect::RecordSender::Limit::kUsual);
  EXPECT_EQ(1, download_testing::CountLines(Server("good").RequestLog(), {"POST /collect"}));
}

}  // namespace
