// Looks up a function of a library loaded with dlopen, as the type of the
// pointer it is stored in. The libraries the program loads on first use
// (libcurl, libcrypto, FreeType, fontconfig) resolve their functions here.
#pragma once

#include <dlfcn.h>

#include <string>

namespace Utils {

// Stores |name| from |library| in |function|; false when the library has no
// such symbol, and then |missing| names it unless it named one before (the
// first missing name is the one worth reporting).
template <typename Function>
bool FindSymbol(void* library, const char* name, Function& function, std::string& missing) {
  function = reinterpret_cast<Function>(::dlsym(library, name));
  if (function == nullptr && missing.empty()) missing = name;
  return function != nullptr;
}

}  // namespace Utils
