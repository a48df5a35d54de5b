#pragma once
// Session summaries: whether a session's summary is stale, the requests
// debounced per session, and the speech service asked. A request is never
// sent twice at once for one session; one asked for meanwhile runs once
// more right after.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "core/app/lock.h"
#include "core/failure.h"
#include "core/state.h"

namespace tavrin_core::app {

class Core;

class SessionSummaries {
 public:
  SessionSummaries(Core& core, std::chrono::milliseconds delay, std::chrono::milliseconds limit)
      : core_(core), delay_(delay), limit_(limit) {}
  SessionSummaries(const SessionSummaries&) = delete;
  SessionSummaries& operator=(const SessionSummaries&) = delete;

  // Asks only when the stored summary is missing or older than the newest
  // eligible transcription.
  void refresh(std::string_view session_id, bool immediate);
  // Always asks, after the delay unless `immediate`.
  void schedule(std::string_view session_id, bool immediate);
  void set_refresh_state(std::string_view session_id, state::SessionSummaryRefreshState state);

 private:
  boost::asio::awaitable<void> perform(std::string key, std::string session_id,
                                       std::chrono::nanoseconds delay, uint64_t ticket);
  boost::asio::awaitable<std::expected<void, Failure>> request(std::string session_id);

  // Keyed by the session id in lower case.
  struct Refreshes {
    struct Waiting {
      std::function<void()> cancel;
      uint64_t ticket = 0;
    };
    std::map<std::string, Waiting> tasks;
    std::set<std::string> in_flight;
    std::set<std::string> rerun_requested;
    uint64_t tickets = 0;
  };

  Core& core_;
  Mutex<Refreshes> refreshes_;
  std::chrono::milliseconds delay_;
  std::chrono::milliseconds limit_;
};

}  // namespace tavrin_core::app
