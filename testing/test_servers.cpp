/*
 * Starts and stops the local servers that tests download from: nginx, configured from a template,
 * and a Python fault server, each a child process reached through the port it listens on.
 * Readiness, shutdown and request logs are checked over HTTP with curl. Ports come from the
 * platform or from files a Python process writes. Paths bound for those processes go through
 * internal::ServerPath, since under Wine they are Linux processes. For the same reason RunProgram
 * learns a program's exit status from a file. Alongside, it makes reproducible package bytes,
 * temporary folders and small file helpers.
 */
#include "test_servers.h"

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "test_process.h"
#include "utils/md5.h"

namespace fs = std::filesystem;

namespace vantelo_testing {
namespace {

constexpr char kNginx[] = "/usr/sbin/nginx";
constexpr char kPython[] = "/usr/bin/python3";

// This is the curl write callback, appending each chunk to the std::string given as WRITEDATA.
// Returning the full size tells curl all bytes were taken; any other count aborts the transfer.
size_t Collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// GET |url|; the status (0 when nothing answered) and the body.
long HttpGet(const std::string& url, std::string* body, long timeout_ms) {
  CURL* handle = curl_easy_init();
  if (!handle) return 0;
  std::string ignored;
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Collect);
  // With no body wanted, the answer still goes into a local string that is then dropped.
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, body ? body : &ignored);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, timeout_ms);
  // Lets curl apply timeouts without using signals, which it needs in a program with several
  // threads.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  // The servers' own requests (readiness, log markers) go to test
  // certificates that no system trusts.
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 0L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 0L);
  long status = 0;
  // The status stays 0 when nothing answered or the transfer failed. Any HTTP answer, even a 404
  // for "/_ready", gives a non-zero status, and that is all the waits below check.
  if (curl_easy_perform(handle) == CURLE_OK) curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(handle);
  return status;
}

// Waits until something answers HTTP on |port|.
bool WaitUntilServing(int port) {
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/_ready";
  // Up to 200 tries, 25 ms apart. With connections refused at once that is about 5 seconds; with
  // every try hitting its 500 ms timeout it is at most about 105 seconds.
  for (int i = 0; i < 200; ++i) {
    if (HttpGet(url, nullptr, 500) != 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

// Waits until nothing answers on |port| any more.
void WaitUntilGone(int port) {
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/_ready";
  // Stops at the first try that gets no answer, or after 200 tries. Neither case is reported.
  for (int i = 0; i < 200 && HttpGet(url, nullptr, 300) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  // The search resumes past the inserted text, so a replacement that contains |from| is not
  // replaced again. Quoting "it's" with "'" to "'\''" gives "it'\''s" and ends.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Blank lines are dropped, and a line ending in "\r" keeps that character.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

// Converts through u8string so the bytes stay UTF-8 whatever the narrow code page is; P does the
// reverse.
std::string U8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

fs::path P(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

// Each byte is the top 8 bits of the 64-bit state after one multiply-add step. The same starting
// state always yields the same bytes, and passing the state on continues the same stream.
void Fill(char* out, size_t size, uint64_t& state) {
  for (size_t i = 0; i < size; ++i) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    out[i] = static_cast<char>(state >> 56);
  }
}

// Removes a folder and what it holds as far as it can, in one pass. The
// library's remove_all can loop for ever under Wine on an entry it cannot
// delete (a server's folder holds folders of the user the server runs its
// workers as); what cannot go stays behind in the temp folder.
void RemoveTree(const fs::path& folder) {
  std::error_code error;
  std::vector<fs::path> entries;
  // A listing error ends the listing, but the entries gathered so far are still handled.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    entries.push_back(it->path());
  for (const fs::path& entry : entries) {
    std::error_code ignored;
    // symlink_status makes a link to a folder count as a file, so the link itself is removed
    // rather than followed.
    if (fs::is_directory(fs::symlink_status(entry, ignored))) {
      RemoveTree(entry);
    } else {
      fs::remove(entry, ignored);
    }
  }
  // The folder itself goes only if it is empty by now, and any error is ignored.
  fs::remove(folder, error);
}

// Waits for a file that a Linux process writes, and returns the number in it.
int ReadPortFile(const std::string& path) {
  // Up to 400 tries, 25 ms apart, about 10 seconds in all. Only a number above 0 is taken, and the
  // file is then deleted so it cannot be read twice. Returns 0 on timeout.
  for (int i = 0; i < 400; ++i) {
    std::ifstream in(P(path));
    int port = 0;
    if (in >> port && port > 0) {
      in.close();
      std::error_code ignored;
      fs::remove(P(path), ignored);
      return port;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return 0;
}

std::string PortFilePath() {
  // The counter keeps names apart within this process, and the random number keeps them apart
  // between processes sharing the temp folder.
  static std::atomic<int> serial{0};
  return U8(fs::temp_directory_path() / ("vantelo-port-" + std::to_string(serial++) + "-" +
                                         std::to_string(std::random_device()())));
}

std::string FaultScript();

// A free port, from the platform or else from the fault server's helper mode.
int PickPort() {
  // A zero from FreeLoopbackPort falls through to the helper. The helper's process handle is
  // released at once and only its port file is awaited, giving 0 if none comes.
  if (const int port = internal::FreeLoopbackPort()) return port;
  const std::string file = PortFilePath();
  internal::ReleaseProcess(internal::SpawnProcess(
      {kPython, internal::ServerPath(FaultScript()), "--free-port", internal::ServerPath(file)}));
  return ReadPortFile(file);
}

}  // namespace

bool UnderWine() { return internal::UnderWine(); }

namespace {
// The path lies under the source folder; with VANTELO_SOURCE_DIR unset it becomes "/testing/...".
std::string FaultScript() { return SourceDir() + "/testing/fault_server/fault_server.py"; }
}  // namespace

std::string SourceDir() {
  const char* dir = std::getenv("VANTELO_SOURCE_DIR");
  return dir ? internal::LocalPath(dir) : "";
}

std::unique_ptr<NginxServer> NginxServer::Start(const std::string& root, const Options& options,
                                                std::string* error) {
  std::string template_text = ReadFileBytes(SourceDir() + "/testing/nginx/nginx.conf.in");
  // A missing or empty template ends Start before any server is started.
  if (template_text.empty()) {
    if (error) *error = "no nginx.conf.in (is VANTELO_SOURCE_DIR set?)";
    return nullptr;
  }
  // A port picked now may be taken before nginx binds it: try a few.
  for (int attempt = 0; attempt < 5; ++attempt) {
    std::unique_ptr<NginxServer> server(new NginxServer());
    server->port_ = PickPort();
    // The counter is shared across attempts and servers, so two attempts that draw the same port
    // still get separate folders.
    static std::atomic<int> serial{0};
    server->prefix_ = U8(fs::temp_directory_path() / ("vantelo-nginx-" + std::to_string(server->port_) +
                                                      "-" + std::to_string(serial++)));
    // Clears a leftover folder of the same name before use.
    RemoveTree(P(server->prefix_));
    fs::create_directories(server->prefix_);
    const std::string prefix = internal::ServerPath(server->prefix_);
    std::string text = template_text;
    text = ReplaceAll(text, "@PREFIX@", prefix);
    text = ReplaceAll(text, "@ROOT@", internal::ServerPath(root));
    text = ReplaceAll(text, "@PORT@", std::to_string(server->port_));
    // TLS is on when a certificate is given; the placeholder then holds the ssl flag with
    // certificate and key paths, otherwise only ";".
    server->tls_ = !options.tls_certificate.empty();
    text = ReplaceAll(text, "@TLS@",
                      server->tls_ ? "ssl; ssl_certificate \"" + internal::ServerPath(options.tls_certificate) +
                                         "\"; ssl_certificate_key \"" + internal::ServerPath(options.tls_key) + "\";"
                                   : ";");
    text = ReplaceAll(text, "@RATE@", options.limit_rate.empty() ? "0" : options.limit_rate);
    std::string range_rates;
    // Each pair becomes one line: pattern "\.zip$" with rate "50k" gives "\"~\.zip$\" 50k;"
    // followed by a newline and indent.
    for (const auto& [pattern, rate] : options.range_rates) range_rates += "\"~" + pattern + "\" " + rate + ";\n    ";
    text = ReplaceAll(text, "@RANGE_RATES@", range_rates);
    text = ReplaceAll(text, "@SEND_TIMEOUT@", options.send_timeout.empty() ? "60s" : options.send_timeout);
    // A forward proxy passes "/software/222" on like any other path.
    text = ReplaceAll(text, "@REDIRECT@",
                      options.forward_proxy             ? "proxy_pass http://$http_host;"
                      : options.redirect_target.empty() ? "return 404;"
                                                        : "return 302 " + options.redirect_target + ";");
    text = ReplaceAll(text, "@GZIP@",
                      options.gzip ? "gzip on; gzip_types *; gzip_min_length 0; gzip_proxied any;" : "gzip off;");
    text = ReplaceAll(text, "@PROXY@",
                      options.forward_proxy
                          ? "location / { proxy_pass http://$http_host; proxy_buffering off; }"
                          : "");
    // config_ is the server-side path put on nginx's command line, while the file itself is
    // written through the local prefix_.
    server->config_ = prefix + "/nginx.conf";
    std::ofstream(P(server->prefix_) / "nginx.conf") << text;
    server->process_ = internal::SpawnProcess(
        {kNginx, "-p", prefix, "-c", server->config_, "-e", prefix + "/error.log"});
    // Success needs both a started process and some HTTP answer on the chosen port.
    if (server->process_ && WaitUntilServing(server->port_)) return server;
    if (error) *error = "nginx did not start: " + ReadFileBytes(server->prefix_ + "/error.log");
    // Stop also deletes this attempt's folder before the next try.
    server->Stop();
  }
  return nullptr;
}

NginxServer::~NginxServer() { Stop(); }

// Does nothing once stopped. When EndProcess cannot end nginx, nginx is asked to stop through "-s
// stop" with the same prefix and config. The port is then waited on until it goes quiet, before
// the handle is released and the folder removed.
void NginxServer::Stop() {
  if (!process_) return;
  if (!internal::EndProcess(process_)) {
    const intptr_t stopper = internal::SpawnProcess({kNginx, "-p", internal::ServerPath(prefix_),
                                                     "-c", config_, "-s", "stop"});
    internal::ReleaseProcess(stopper);
    WaitUntilGone(port_);
  }
  internal::ReleaseProcess(process_);
  process_ = 0;
  RemoveTree(P(prefix_));
}

std::string NginxServer::BaseUrl() const {
  return (tls_ ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(port_);
}

bool MakeTestCertificates(const std::string& folder, std::string* error) {
  const intptr_t process = internal::SpawnProcess(
      {"/bin/bash", internal::ServerPath(SourceDir() + "/testing/tls/make-certs.sh"), internal::ServerPath(folder)});
  if (!process) {
    if (error) *error = "cannot start make-certs.sh";
    return false;
  }
  // The script names its end with a file; openssl's keys take a moment each.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  bool ready = false, failed = false;
  while (!ready && !failed && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ready = fs::exists(P(folder) / "ready");
    failed = fs::exists(P(folder) / "failed");
  }
  internal::ReleaseProcess(process);
  if (!ready && error) *error = "make-certs.sh failed: " + ReadFileBytes(folder + "/make-certs.log");
  return ready;
}

std::vector<std::string> NginxServer::RequestLog() const {
  // nginx writes a request's line only after it has sent the answer, so the
  // client may be done before the line is there. Its one process handles
  // requests in turn: once the line of a marker request made now is in the
  // log, so are the lines of every request answered before it.
  static std::atomic<int> serial{0};
  const std::string marker = "/_logged-" + std::to_string(serial++);
  HttpGet(BaseUrl() + marker, nullptr, 30000);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::string text = ReadFileBytes(prefix_ + "/access.log");
  // Waits at most 60 seconds; if the marker never shows up, the lines read last are returned
  // anyway.
  while (text.find(" " + marker + " ") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    text = ReadFileBytes(prefix_ + "/access.log");
  }
  std::vector<std::string> lines;
  // Readiness probes and markers are left out, so tests see only their own requests.
  for (const std::string& line : Lines(text))
    if (line.find(" /_ready ") == std::string::npos && line.find(" /_logged-") == std::string::npos)
      lines.push_back(line);
  return lines;
}

std::unique_ptr<FaultServer> FaultServer::Start(const std::string& root, std::string* error) {
  std::unique_ptr<FaultServer> server(new FaultServer());
  server->folder_ = root;
  // The server picks its own port and names it in a file: no race for it.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::string file = PortFilePath();
    server->process_ = internal::SpawnProcess({kPython, internal::ServerPath(FaultScript()), "--root",
                                               internal::ServerPath(root), "--port", "0", "--port-file",
                                               internal::ServerPath(file)});
    server->port_ = server->process_ ? ReadPortFile(file) : 0;
    if (server->port_ && WaitUntilServing(server->port_)) return server;
    server->Stop();
  }
  if (error) *error = "the fault server did not start";
  return nullptr;
}

FaultServer::~FaultServer() { Stop(); }

void FaultServer::Stop() {
  if (!process_) return;
  // If EndProcess fails, the server is asked to exit through "/_quit" and then waited on until its
  // port is silent.
  if (!internal::EndProcess(process_)) {
    HttpGet(BaseUrl() + "/_quit", nullptr, 2000);
    WaitUntilGone(port_);
  }
  internal::ReleaseProcess(process_);
  process_ = 0;
}

std::string FaultServer::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string FaultServer::Url(const std::string& faults, const std::string& digest,
                             const std::string& name) const {
  // An empty fault list becomes "-", so the path always has three segments: Url("", "abc",
  // "a.bin") gives BaseUrl() + "/-/abc/a.bin".
  return BaseUrl() + "/" + (faults.empty() ? "-" : faults) + "/" + digest + "/" + name;
}

std::vector<std::string> FaultServer::RequestLog() const {
  std::string body;
  // A failed fetch leaves the body empty, and so the result is empty.
  HttpGet(BaseUrl() + "/_log", &body, 5000);
  std::vector<std::string> lines;
  for (const std::string& line : Lines(body))
    if (line.find(" /_ready ") == std::string::npos) lines.push_back(line);
  return lines;
}

std::string PackageBytes(int64_t size, uint32_t seed) {
  std::string bytes(static_cast<size_t>(size), '\0');
  // The seed is spread by a fixed multiplier and 1 is added, so seed 0 starts from state 1.
  // WritePackage starts the same way, so PackageBytes(n, s) equals the file that
  // WritePackage(path, n, s) writes.
  uint64_t state = seed * 0x9E3779B97F4A7C15ULL + 1;
  Fill(bytes.data(), bytes.size(), state);
  return bytes;
}

std::string WritePackage(const std::string& path, int64_t size, uint32_t seed) {
  fs::create_directories(P(path).parent_path());
  std::ofstream out(P(path), std::ios::binary | std::ios::trunc);
  uint64_t state = seed * 0x9E3779B97F4A7C15ULL + 1;
  // Writes in 1 MiB blocks, carrying the state across them so the bytes do not depend on the block
  // size.
  std::vector<char> block(1 << 20);
  for (int64_t left = size; left > 0;) {
    // The last block may be shorter: a size of 2.5 MiB writes 1, 1 and 0.5 MiB.
    const size_t n = static_cast<size_t>(std::min<int64_t>(left, block.size()));
    Fill(block.data(), n, state);
    out.write(block.data(), n);
    left -= n;
  }
  out.close();
  // The MD5 is computed from the file as written on disk.
  return Utils::FileMd5(path);
}

TempFolder::TempFolder(const std::string& tag) {
  static std::atomic<int> serial{0};
  std::random_device random;
  // Tries new names until create_directory makes one. A name that already exists makes it return
  // false, and the next try draws a new random number and serial.
  for (;;) {
    const fs::path candidate = fs::temp_directory_path() /
                               (tag + "-" + std::to_string(random()) + "-" + std::to_string(serial++));
    std::error_code ignored;
    if (fs::create_directory(candidate, ignored)) {
      path_ = U8(candidate);
      return;
    }
  }
}

TempFolder::~TempFolder() {
  // Removal is best effort; whatever cannot be deleted stays in the temp folder.
  RemoveTree(P(path_));
}

std::string TempFolder::File(const std::string& name) const {
  // Only joins the paths; nothing is created.
  return U8(P(path_) / P(name));
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(P(path), std::ios::binary);
  // A missing file and an empty one both give "".
  if (!in) return {};
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

int64_t FileSizeOf(const std::string& path) {
  std::error_code error;
  const auto size = fs::file_size(P(path), error);
  // Returns -1 when the size cannot be read, for example when the file is missing.
  return error ? -1 : static_cast<int64_t>(size);
}

// Runs |argv| through a generated shell script with all standard streams on /dev/null and returns
// the exit status. Returns -1 when the script cannot be spawned or timeout_seconds pass first.
int RunProgram(const std::vector<std::string>& argv, int timeout_seconds) {
  // Wine hands out no handle of a Linux process, so the program's status
  // comes back through a file that a shell writes when it ends; the same
  // path serves the native build.
  static std::atomic<int> serial{0};
  const std::string base = U8(fs::temp_directory_path() / ("vantelo-run-" + std::to_string(serial++) + "-" +
                                                         std::to_string(std::random_device()())));
  const std::string status_file = base + ".status";
  std::string script = "#!/bin/sh\n";
  auto quote = [](const std::string& text) { return "'" + ReplaceAll(text, "'", "'\\''") + "'"; };
  for (const std::string& arg : argv)
    script += (arg.size() > 1 && arg[0] == '@' ? quote(internal::ServerPath(arg.substr(1))) : quote(arg)) + " ";
  // The status goes to a ".tmp" file first and is then renamed, so a reader never sees a partly
  // written number.
  script += "</dev/null >/dev/null 2>&1\necho $? >" + quote(internal::ServerPath(status_file) + ".tmp") +
            " && mv " + quote(internal::ServerPath(status_file) + ".tmp") + " " +
            quote(internal::ServerPath(status_file)) + "\n";
  std::ofstream(P(base + ".sh"), std::ios::binary) << script;
  const intptr_t process = internal::SpawnProcess({"/bin/sh", internal::ServerPath(base + ".sh")});
  int status = -1;
  if (process) {
    // The handle is released at once; only the status file tells when the program has ended.
    internal::ReleaseProcess(process);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    while (std::chrono::steady_clock::now() < deadline) {
      std::ifstream in(P(status_file));
      // A missing file fails the read, and the loop polls again after 20 ms.
      if (in >> status) break;
      status = -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  std::error_code ignored;
  // The script and status file are removed whatever the result.
  fs::remove(P(base + ".sh"), ignored);
  fs::remove(P(status_file), ignored);
  return status;
}

}  // namespace vantelo_testing
