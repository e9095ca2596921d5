// A bound on what the image decoder may allocate. While a DecodeBudget lives
// on a thread, an allocation of the decoder on that thread that would take
// its total past the budget fails, and the decoder reports the image as
// undecodable: no damaged or hostile file can make it ask for more.
#pragma once

#include <cstddef>

namespace skinui {

class DecodeBudget {
 public:
  explicit DecodeBudget(size_t bytes);
  ~DecodeBudget();
  DecodeBudget(const DecodeBudget&) = delete;
  DecodeBudget& operator=(const DecodeBudget&) = delete;

 private:
  const size_t saved_limit_;
  const size_t saved_used_;
};

// The decoder's allocation functions (stb_image is built with them).
void* DecoderAlloc(size_t size);
void* DecoderRealloc(void* block, size_t old_size, size_t new_size);
void DecoderFree(void* block);

}  // namespace skinui
