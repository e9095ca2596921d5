/*
 * Turns a JSON batch into the form body that the upload sends. The text is gzip-compressed at
 * level 9, and the compressed bytes are Base64-encoded. The Base64 text is then percent-encoded
 * into a data_list field, followed by gzip=1. GzipCompress reports each failure through Diagnostic
 * and leaves out empty.
 */
#include "upload_body.h"

#include <zlib.h>

#include "diagnostic.h"

namespace usage_collect {

namespace {
constexpr size_t kChunk = 32768;
}

bool GzipCompress(const std::string& data, std::string& out) {
  out.clear();
  z_stream stream{};
  // Window bits 15 + 16 asks zlib for a gzip header and trailer instead of the zlib wrapper, and
  // level 9 is the strongest compression.
  if (deflateInit2(&stream, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    Diagnostic("deflateInit2 failed while compressing.");
    return false;
  }
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  unsigned char buffer[kChunk];
  int result = Z_OK;
  // With Z_FINISH, Z_OK means the buffer filled before the stream ended, so the loop drains 32768
  // bytes at a time until Z_STREAM_END or an error code ends it.
  do {
    stream.next_out = buffer;
    stream.avail_out = kChunk;
    result = deflate(&stream, Z_FINISH);
    out.append(reinterpret_cast<const char*>(buffer), kChunk - stream.avail_out);
  } while (result == Z_OK);
  // Taken before deflateEnd tears down the stream.
  const char* message = stream.msg;
  deflateEnd(&stream);
  if (result != Z_STREAM_END) {
    Diagnostic("Exception during zlib compression: (" + std::to_string(result) + ") " +
               (message ? message : ""));
    out.clear();
    return false;
  }
  return true;
}

std::string Base64Encode(const std::string& data) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  for (; i + 3 <= data.size(); i += 3) {
    uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  // One or two leftover bytes are padded. For "Ma", n is 0x4D6100, which gives T, W and E plus one
  // '=', so the result is "TWE=".
  const size_t rest = data.size() - i;
  if (rest == 1) {
    uint32_t n = bytes[i] << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string PercentEncode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3 / 2);
  for (unsigned char c : text) {
    // Only unreserved characters pass through. Base64's '+', '/' and '=' become %2B, %2F and %3D,
    // so a form decoder cannot read them as a space or a separator.
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

bool BuildUploadBody(const std::string& json, std::string& body) {
  std::string compressed;
  if (!GzipCompress(json, compressed)) return false;
  body = "data_list=" + PercentEncode(Base64Encode(compressed)) + "&gzip=1";
  return true;
}

}  // namespace usage_collect
