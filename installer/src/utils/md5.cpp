/*
 * Hashes a whole file or a byte string with MD5 through Digest, and turns digest bytes into
 * lower-case hexadecimal text.
 */
#include "utils/md5.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "utils/digest.h"

namespace Utils {

std::string FileMd5(const std::string& path) {
  // An empty path gives empty text, the same as any other failure.
  if (path.empty()) return {};
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) return {};
  Digest md5(Digest::Algorithm::kMd5);
  if (!md5.ok()) return {};
  // Large reads straight past stdio's buffer keep pace with md5sum.
  std::setvbuf(file.get(), nullptr, _IONBF, 0);
  std::vector<unsigned char> block(256 * 1024);
  size_t n;
  while ((n = std::fread(block.data(), 1, block.size(), file.get())) > 0) md5.Update(block.data(), n);
  // A read error ends the loop just as end of file does; checking ferror keeps a digest of part of
  // the file from passing as the whole file's.
  if (std::ferror(file.get())) return {};
  return md5.HexFinal();
}

std::string BytesMd5(const std::string& bytes) {
  Digest md5(Digest::Algorithm::kMd5);
  md5.Update(bytes.data(), bytes.size());
  return md5.HexFinal();
}

std::string HexText(const unsigned char* bytes, size_t size) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    // High half of the byte first: byte 0xAB gives "ab".
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 15];
  }
  return out;
}

}  // namespace Utils
