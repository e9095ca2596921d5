// The one translation unit that holds stb_image's implementation, with the
// allocation functions that keep every decode within its budget.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "skinui/decode_budget.h"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STBI_MALLOC(size) skinui::DecoderAlloc(size)
#define STBI_REALLOC_SIZED(block, old_size, new_size) skinui::DecoderRealloc(block, old_size, new_size)
#define STBI_FREE(block) skinui::DecoderFree(block)
#include <stb_image.h>

namespace skinui {
namespace {

// Outside a budget there is no limit.
thread_local size_t t_limit = SIZE_MAX;
thread_local size_t t_used = 0;

// Each block starts with its size, so that a free can give it back.
constexpr size_t kHeader = 16;

bool Take(size_t size) {
  if (size > t_limit || t_used > t_limit - size) return false;
  t_used += size;
  return true;
}

void GiveBack(size_t size) { t_used -= std::min(size, t_used); }

size_t BlockSize(void* block) {
  size_t size = 0;
  std::memcpy(&size, static_cast<char*>(block) - kHeader, sizeof size);
  return size;
}

}  // namespace

DecodeBudget::DecodeBudget(size_t bytes) : saved_limit_(t_limit), saved_used_(t_used) {
  t_limit = bytes;
  t_used = 0;
}

DecodeBudget::~DecodeBudget() {
  t_limit = saved_limit_;
  t_used = saved_used_;
}

void* DecoderAlloc(size_t size) {
  if (size > SIZE_MAX - kHeader || !Take(size)) return nullptr;
  char* raw = static_cast<char*>(std::malloc(size + kHeader));
  if (raw == nullptr) {
    GiveBack(size);
    return nullptr;
  }
  std::memcpy(raw, &size, sizeof size);
  return raw + kHeader;
}

void* DecoderRealloc(void* block, size_t, size_t new_size) {
  if (block == nullptr) return DecoderAlloc(new_size);
  const size_t old_size = BlockSize(block);
  if (new_size > SIZE_MAX - kHeader) return nullptr;
  if (new_size > old_size && !Take(new_size - old_size)) return nullptr;
  char* raw = static_cast<char*>(std::realloc(static_cast<char*>(block) - kHeader, new_size + kHeader));
  if (raw == nullptr) {
    if (new_size > old_size) GiveBack(new_size - old_size);
    return nullptr;
  }
  if (new_size < old_size) GiveBack(old_size - new_size);
  std::memcpy(raw, &new_size, sizeof new_size);
  return raw + kHeader;
}

void DecoderFree(void* block) {
  if (block == nullptr) return;
  GiveBack(BlockSize(block));
  std::free(static_cast<char*>(block) - kHeader);
}

}  // namespace skinui
