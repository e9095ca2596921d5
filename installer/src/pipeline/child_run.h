// One run of a hidden child program on a worker thread, following the child's
// console protocol: the lifecycle and the read loop that the package run and
// the previous-version uninstall share. Each stage keeps its own parser and
// report codes (a ChildProtocol), its command line and its checks.
//
// A run: the stage's |before| step on the worker (its first reports, its own
// checks; false ends the run there); then the program file is opened and
// held (Utils::HeldFile) and, when the stage knows what its bytes must be,
// their SHA-256 is read through the held handle and compared; then the
// stage's |ready| step (its report that the child is about to start); then
// the child is started from the held file, which is let go once the child
// has started. A refused command line, a program file that cannot be held
// and one whose bytes changed since they were checked count as a child that
// cannot start. The child's output is parsed until it ends, and it is
// waited for without a time limit.
// When the child ends without a final state the stage's success code is
// reported with kSuccessValueEnded. When the worker or the child cannot be
// started, the stage's failure code is reported with kFailValueStart, and
// start_error() says why (what failed and the system's error).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "pipeline/console_protocol.h"
#include "pipeline/stage_callback.h"
#include "utils/digest.h"

namespace Utils {
class PipedProcess;
class Thread;
}  // namespace Utils

// The program file a run starts.
struct ChildProgram {
  std::wstring path;
  // Lower-case hexadecimal: the digest the file's bytes had when they were
  // checked (the MD5 of a downloaded package, the SHA-256 of a copy made
  // here); empty when nothing was checked, and the file is only held.
  Utils::Digest::Algorithm algorithm = Utils::Digest::Algorithm::kSha256;
  std::string digest;
};

struct ChildProtocol {
  using Parser = int (*)(std::string_view, ConsoleStream&, const StageCallback&, EndOfOutput);
  const wchar_t* thread_name;  // the worker's name
  const wchar_t* child;        // what the trace calls the child ("package")
  Parser parse;
  int32_t success_code;
  int32_t fail_code;
  const wchar_t* fail_word;    // the failure code's name in the trace
  // After the first final state: true parses nothing more and only drains
  // the output until the child ends; false keeps parsing (later lines are
  // still reported, later final states are not).
  bool stop_at_final;
};

class ChildRun {
 public:
  ChildRun(StageCallback callback, const ChildProtocol& protocol);
  // Waits for a running worker, and so for its child.
  ~ChildRun();
  ChildRun(const ChildRun&) = delete;
  ChildRun& operator=(const ChildRun&) = delete;

  // Waits for the worker of an earlier run, then starts a new worker that
  // runs |program| with |command_line| and returns at once. |refused| (a
  // command line that would break its quoting) starts no child.
  void Start(std::wstring command_line, bool refused, ChildProgram program, std::function<bool()> before,
             std::function<void()> ready);
  // Waits for the current worker, if any, to end.
  void Wait();

  void Report(int32_t code, double value, const wchar_t* text = L"") const;
  // The code page the last "Encode=" line chose; it stays for later runs.
  int32_t console_code_page() const { return consoleCodePage; }
  // Why the last run could not start its child ("the package could not be
  // started: posix_spawn ...: Permission denied (error 13)"); empty when it
  // could. Set before the failure is reported, on the reporting thread, so
  // the receiver of that report may read it there.
  const std::wstring& start_error() const { return startError; }

 private:
  struct Steps {
    std::wstring command_line;
    bool refused;
    ChildProgram program;
    std::function<bool()> before;
    std::function<void()> ready;
  };
  void Run(const Steps& steps);
  bool StartChild(const Steps& steps);
  void FollowOutput(ConsoleStream& stream);
  void DrainAfterFinal();
  void FailStart(const std::wstring& why);

  const StageCallback callback;
  const ChildProtocol protocol;
  int32_t consoleCodePage = 0;
  std::wstring startError;
  std::unique_ptr<Utils::Thread> worker;
  std::unique_ptr<Utils::PipedProcess> process;
};
