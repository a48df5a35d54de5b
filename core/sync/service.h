#pragma once
// What the core holds for sync once the engine is open: the engine, the sync
// state shown to the interface, the local-change signal and the locks of the
// background passes and the pairing commands. Every engine operation runs
// through `call`, on the runtime's blocking pool.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/app/lock.h"
#include "core/runtime/async_mutex.h"
#include "core/runtime/runtime.h"
#include "core/runtime/signal.h"
#include "core/sync/state.h"
#include "core/sync/timing.h"
#include "sync_core/engine.h"

namespace tavrin_core::sync {

using tavrin_sync_core::SyncError;
using tavrin_sync_core::engine::SyncEngine;

// Refusals of a request made while the same request still runs, and of a
// code typed when no pairing waits for one.
inline constexpr std::string_view already_turning_on = "Tavrin Sync is already being turned on.";
inline constexpr std::string_view already_recovering = "A join with the recovery key is already under way.";
inline constexpr std::string_view already_checking_code = "A code is already being checked.";
inline constexpr std::string_view no_code_waiting = "No device is waiting for a code.";

// One of the service's running flags, held while this lives.
class RunningFlag {
 public:
  // Nothing when the flag is already held.
  static std::optional<RunningFlag> claim(std::atomic<bool>& flag) {
    if (flag.exchange(true)) return std::nullopt;
    return RunningFlag(flag);
  }
  RunningFlag(RunningFlag&& other) noexcept : flag_(std::exchange(other.flag_, nullptr)) {}
  RunningFlag(const RunningFlag&) = delete;
  RunningFlag& operator=(const RunningFlag&) = delete;
  RunningFlag& operator=(RunningFlag&&) = delete;
  ~RunningFlag() {
    if (flag_) flag_->store(false);
  }

 private:
  explicit RunningFlag(std::atomic<bool>& flag) : flag_(&flag) {}
  std::atomic<bool>* flag_;
};

class SyncService {
 public:
  SyncService(std::shared_ptr<SyncEngine> engine, runtime::Runtime& runtime, state::SyncState initial,
              SyncTiming timing)
      : engine_(std::move(engine)), state_(std::move(initial)), runtime_(runtime), timing_(timing) {}
  SyncService(const SyncService&) = delete;
  SyncService& operator=(const SyncService&) = delete;

  // Runs `operation(engine)` on the blocking pool and gives its result; a job
  // that could not finish gives "host callback failed: {}".
  template <class Operation>
  auto call(Operation operation) -> boost::asio::awaitable<std::invoke_result_t<Operation&, SyncEngine&>>;

  bool is_enrolled() { return app::lock(state_)->is_enrolled; }
  state::SyncState state_copy() { return *app::lock(state_); }
  // Only Core::update_sync and the counters' step changes take it.
  app::Mutex<state::SyncState>& state() { return state_; }

  runtime::Signal& changes() { return changes_; }
  runtime::AsyncMutex& pass_lock() { return pass_lock_; }
  std::atomic<bool>& pass_queued() { return pass_queued_; }
  app::Mutex<uint64_t>& add_device_generation() { return add_device_generation_; }
  app::Mutex<uint64_t>& join_generation() { return join_generation_; }
  app::Mutex<std::optional<std::string>>& join_pairing_id() { return join_pairing_id_; }
  runtime::AsyncMutex& join_lock() { return join_lock_; }
  const SyncTiming& timing() const { return timing_; }
  // Set while a turn-on, a recovery or a code entry runs: a second one is
  // refused instead of racing the first.
  std::atomic<bool>& turning_on() { return turning_on_; }
  std::atomic<bool>& recovering() { return recovering_; }
  std::atomic<bool>& entering_code() { return entering_code_; }

 private:
  std::shared_ptr<SyncEngine> engine_;
  app::Mutex<state::SyncState> state_;
  runtime::Signal changes_;
  runtime::AsyncMutex pass_lock_;
  app::Mutex<uint64_t> add_device_generation_{0};
  app::Mutex<uint64_t> join_generation_{0};
  app::Mutex<std::optional<std::string>> join_pairing_id_;
  runtime::AsyncMutex join_lock_;
  std::atomic<bool> pass_queued_{false};
  std::atomic<bool> turning_on_{false};
  std::atomic<bool> recovering_{false};
  std::atomic<bool> entering_code_{false};
  runtime::Runtime& runtime_;
  SyncTiming timing_;
};

template <class Operation>
auto SyncService::call(Operation operation)
    -> boost::asio::awaitable<std::invoke_result_t<Operation&, SyncEngine&>> {
  using Result = std::invoke_result_t<Operation&, SyncEngine&>;
  auto job = [engine = engine_, operation = std::move(operation)]() mutable { return operation(*engine); };
  auto running = runtime_.run_blocking(std::move(job));
  auto joined = co_await std::move(running);
  if (!joined) co_return Result(std::unexpected(SyncError::host(joined.error().display())));
  co_return std::move(*joined);
}

}  // namespace tavrin_core::sync
