#include "pipeline/child_run.h"

#include <exception>

#include "pipeline/report_codes.h"
#include "utils/debug_log.h"
#include "utils/held_file.h"
#include "utils/piped_process.h"
#include "utils/text.h"
#include "utils/thread.h"

namespace {

// Reads that are parsed take at most this many bytes; a read waits this long
// for output before the worker looks at the child again.
constexpr size_t kReadBytes = 1024;
constexpr uint32_t kPollMs = 100;
// Output that is only drained is read in larger pieces.
constexpr size_t kDrainBytes = 64 * 1024;
// Once the child has ended, at most this much is still read: more than any
// pipe holds, so only a program the child left writing into it is cut off.
constexpr size_t kLeftoverBytes = 1024 * 1024;

}  // namespace

ChildRun::ChildRun(StageCallback callback, const ChildProtocol& protocol)
    : callback(std::move(callback)), protocol(protocol) {}

ChildRun::~ChildRun() { Wait(); }

void ChildRun::Start(std::wstring command_line, bool refused, ChildProgram program, std::function<bool()> before,
                     std::function<void()> ready) {
  // The earlier worker may still be using the process; it ends first.
  Wait();
  worker = std::make_unique<Utils::Thread>(
      nullptr, protocol.thread_name,
      [this, steps = Steps{std::move(command_line), refused, std::move(program), std::move(before),
                           std::move(ready)}](void*) -> uint32_t {
        Run(steps);
        return 0;
      });
  if (!worker->Resume()) {
    // No worker means no report from one; the caller's thread is the only one left.
    DEBUG_LOG(L"the worker thread could not be started");
    worker.reset();
    startError = L"the worker thread could not be started";
    Report(protocol.fail_code, kFailValueStart);
  }
}

void ChildRun::Wait() {
  if (worker) {
    worker->Wait();
    worker.reset();
  }
}

void ChildRun::Report(int32_t code, double value, const wchar_t* text) const {
  if (callback) callback(code, value, text);
}

void ChildRun::Run(const Steps& steps) {
  if (steps.before && !steps.before()) return;
  startError.clear();
  if (!StartChild(steps)) return;
  ConsoleStream stream;
  stream.code_page = consoleCodePage;
  FollowOutput(stream);
  if (stream.final_result != kConsoleResultNone && protocol.stop_at_final) DrainAfterFinal();
  process->Wait();
  DEBUG_LOG(L"%s ended with exit code %u, result %d", protocol.child, process->ExitCode(), stream.final_result);
  process->Close();
  consoleCodePage = stream.code_page;
  process.reset();
  if (stream.final_result == kConsoleResultNone) Report(protocol.success_code, kSuccessValueEnded);
}

// Holds the program file from its check until the child has started from
// it, so nobody can put another program in its place in between. False
// (after the failure report) when no child started.
bool ChildRun::StartChild(const Steps& steps) {
  Utils::HeldFile program;
  try {
    if (steps.refused) throw Utils::Exception(L"a double quote in the path or folder would break the command line");
    program.Open(steps.program.path);
    if (!steps.program.digest.empty() && program.DigestHex(steps.program.algorithm) != steps.program.digest)
      throw Utils::Exception(steps.program.path + L" is not the file that was checked");
  } catch (const Utils::Exception& failure) {
    FailStart(failure.message());
    return false;
  }
  if (steps.ready) steps.ready();
  try {
    process = std::make_unique<Utils::PipedProcess>();
    process->CreatePipes();
    process->Start(steps.command_line, program);
  } catch (const Utils::Exception& failure) {
    FailStart(failure.message());
    return false;
  } catch (const std::exception& failure) {
    FailStart(Utils::ToWide(failure.what(), Utils::kCodePageUtf8));
    return false;
  }
  return true;
}

void ChildRun::FailStart(const std::wstring& why) {
  process.reset();
  startError = L"the " + std::wstring(protocol.child) + L" could not be started: " + why;
  DEBUG_LOG(L"%s start: %s", protocol.fail_word, startError);
  Report(protocol.fail_code, kFailValueStart);
}

// Parses the child's output until the child has ended (or, for a protocol
// that stops there, until a final state). When the child has ended, what it
// left in the pipe is still parsed, and its unterminated last line counts.
void ChildRun::FollowOutput(ConsoleStream& stream) {
  std::string bytes;
  size_t leftover = 0;
  for (;;) {
    const bool ended = process->HasEnded();
    bytes.clear();
    const Utils::PipedProcess::ReadResult read = process->Read(bytes, kReadBytes, ended ? 0 : kPollMs);
    if (read == Utils::PipedProcess::ReadResult::kData) {
      if (protocol.parse(bytes, stream, callback, EndOfOutput::kNo) != kConsoleResultNone &&
          protocol.stop_at_final)
        return;
      if (!ended || (leftover += bytes.size()) < kLeftoverBytes) continue;
    }
    if (read == Utils::PipedProcess::ReadResult::kEnd) {
      // The child closed its output; whether it ends now or later, only the
      // last line is left to parse.
      process->Wait();
    } else if (!ended) {
      continue;
    }
    protocol.parse({}, stream, callback, EndOfOutput::kYes);
    return;
  }
}

// After a final state nothing is reported, but a child that keeps writing
// must not block on a full pipe: read and drop until the child ends.
void ChildRun::DrainAfterFinal() {
  std::string bytes;
  for (;;) {
    bytes.clear();
    const Utils::PipedProcess::ReadResult read = process->Read(bytes, kDrainBytes, kPollMs);
    if (read == Utils::PipedProcess::ReadResult::kEnd) return;
    if (read == Utils::PipedProcess::ReadResult::kNoData && process->HasEnded()) {
      size_t leftover = 0;
      do {
        leftover += bytes.size();
        bytes.clear();
      } while (leftover < kLeftoverBytes &&
               process->Read(bytes, kDrainBytes, 0) == Utils::PipedProcess::ReadResult::kData);
      return;
    }
  }
}
