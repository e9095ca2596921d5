// A strict check of one JSON text (RFC 8259 grammar; the bytes of strings are
// not decoded, so pair it with IsValidUtf8 where UTF-8 matters). Used where
// stored records come back in, and by the tests and harnesses whose output
// must stay parseable whatever went in.
#pragma once

#include <string_view>

namespace usage_collect {

bool IsJsonText(std::string_view text);

}  // namespace usage_collect
