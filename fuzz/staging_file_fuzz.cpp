// The analytics staging file: any bytes loaded into the record queue, which
// then writes the file again. Checks: only record lines are kept, no more
// than the queue holds, and loading the rewritten file gives the same queue.
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_support.h"
#include "usage_collect/json_text.h"
#include "usage_collect/record_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Byte 0: how many records are queued before the file is loaded; then the
  // file's content.
  fuzz::Input in(data, size);
  const int queued = in.Byte() % 4;
  const std::string content = in.Rest();
  const std::filesystem::path path = fuzz::ScratchFolder() / "fuzz_staging.dat";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  // The port is closed: nothing is ever sent.
  usage_collect::RecordStore store(path.string(), "http://127.0.0.1:9/");
  for (int i = 0; i < queued; ++i) store.Add("{\"n\":" + std::to_string(i) + "}");
  store.Persist();
  const std::vector<std::string> first = store.Snapshot();
  FUZZ_CHECK(first.size() <= usage_collect::kQueueCapacity);
  for (const std::string& record : first) {
    FUZZ_CHECK(!record.empty() && record.front() == '{' && record.back() == '}');
    FUZZ_CHECK(record.find('\n') == std::string::npos);
    FUZZ_CHECK(usage_collect::IsJsonText(record));
  }
  usage_collect::RecordStore again(path.string(), "http://127.0.0.1:9/");
  again.Persist();
  FUZZ_CHECK(again.Snapshot() == first);
  return 0;
}
