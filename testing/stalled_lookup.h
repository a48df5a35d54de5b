#pragma once
// A name lookup that never answers until released, as a resolver whose
// server is silent. It replaces the system's resolver while it lives.

#include <condition_variable>
#include <mutex>

namespace tavrin_testing {

class StalledLookup {
 public:
  StalledLookup();
  // Releases the waiting lookups and puts the system's resolver back.
  ~StalledLookup();
  StalledLookup(const StalledLookup&) = delete;
  StalledLookup& operator=(const StalledLookup&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable released_, changed_;
  bool released = false;
  int waiting_ = 0;
};

}  // namespace tavrin_testing
