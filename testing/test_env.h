// Small helpers for tests that set up their own environment.
#pragma once

#include <cstdlib>
#include <string>

namespace vantelo_testing {

// Sets the environment variable |name| to |value| for this process (and the
// programs it starts from now on).
inline void SetEnv(const char* name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name, value.c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

}  // namespace vantelo_testing
