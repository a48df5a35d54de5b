/*
 * Creates a uniquely named folder that goes away with its object, and overrides one environment
 * variable for as long as a scope lasts.
 */
#include "testing/temp_dir.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace tavrin_testing {

TempDir::TempDir() {
  auto base = std::filesystem::temp_directory_path() / "tavrin-test-XXXXXX";
  std::string pattern = base.string();
  // mkdtemp fills in the six X's in place, so `pattern` holds the real name afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("could not create a temporary folder");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

ScopedEnv::ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) {
    // A variable that was set but empty counts as old too, so it comes back empty rather than
    // unset.
    had_old_ = true;
    old_ = old;
  }
  if (value) {
    setenv(name_.c_str(), value, 1);
  } else {
    unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (had_old_) {
    setenv(name_.c_str(), old_.c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

}  // namespace tavrin_testing
