/*
 * Installs a lookup whose callers block until the destructor sets the flag or ten seconds pass,
 * and then get no answer.
 */
#include "testing/stalled_lookup.h"

#include <chrono>
#include <thread>

#include "core/net/resolve.h"

namespace tavrin_testing {

using namespace std::chrono_literals;

StalledLookup::StalledLookup() {
  tavrin_core::net::set_name_lookup([this](const std::string&) -> std::optional<std::vector<std::string>> {
    std::unique_lock lock(mutex_);
    ++waiting_;
    released_.wait_for(lock, 10s, [this] { return released; });
    --waiting_;
    changed_.notify_all();
    return std::nullopt;
  });
}

StalledLookup::~StalledLookup() {
  std::unique_lock lock(mutex_);
  released = true;
  released_.notify_all();
  // Waiting gives up mutex_, which the woken lookups need to count themselves out before the
  // members they use are destroyed.
  changed_.wait_for(lock, 10s, [this] { return waiting_ == 0; });
  lock.unlock();
  tavrin_core::net::set_name_lookup({});
  // The lookups' threads hand their answers to the runtime right after.
  std::this_thread::sleep_for(50ms);
}

}  // namespace tavrin_testing
