#pragma once
// The core's side of sync: the service opened at start-up (or none), the
// background passes and the watch of the space, and the commands that
// enrol, recover, leave, add a device and join.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/error.h"
#include "core/sync/state.h"

namespace tavrin_sync_core::engine {
class SyncEngine;
}

namespace tavrin_core::sync {
class SyncService;
struct SyncTiming;
}  // namespace tavrin_core::sync

namespace tavrin_core::app {

class Core;

class SyncCommands {
 public:
  explicit SyncCommands(Core& core) : core_(core) {}
  SyncCommands(const SyncCommands&) = delete;
  SyncCommands& operator=(const SyncCommands&) = delete;

  // Opens the sync engine on its own connection and starts the two sync
  // tasks; without it the core runs on without sync.
  static void open_sync(const std::shared_ptr<Core>& core, const sync::SyncTiming& timing);
  // Lets go of the service (its engine holds the core) once the runtime
  // has stopped.
  void close() { service_.store(nullptr); }

  // The service, or "This copy of Tavrin can't run sync." when the engine
  // could not be opened at start-up.
  std::expected<std::shared_ptr<sync::SyncService>, CommandError> sync_service() const;
  // A copy of the sync state; nothing without sync.
  std::optional<sync::state::SyncState> sync_state() const;
  // Changes the sync state under its lock and publishes SyncChanged after
  // the lock is released when it differs.
  void update_sync(sync::SyncService& service, const std::function<void(sync::state::SyncState&)>& change);
  // Enrolled and not paused.
  bool is_syncing_here(sync::SyncService& service);
  // Wakes the automatic sync while enrolled.
  void notify_change();

  // Background sync: passes after local changes and every idle period, and
  // the watch of the space.
  boost::asio::awaitable<void> sync_automatically();
  boost::asio::awaitable<void> watch_sync_space();
  // One pass; a request while another waits for its turn is dropped.
  boost::asio::awaitable<void> run_sync_pass(std::shared_ptr<sync::SyncService> service);
  void start_sync_pass();
  boost::asio::awaitable<void> refresh_sync_state(std::shared_ptr<sync::SyncService> service);
  boost::asio::awaitable<std::expected<void, CommandError>> sync_now();
  boost::asio::awaitable<std::expected<void, CommandError>> refresh_sync();
  boost::asio::awaitable<std::expected<void, CommandError>> set_sync_paused(bool paused);

  // Turning sync on, recovering, leaving and starting over.
  boost::asio::awaitable<std::expected<void, CommandError>> turn_on_sync();
  boost::asio::awaitable<std::expected<void, CommandError>> recover_sync(std::string recovery_key);
  boost::asio::awaitable<std::expected<void, CommandError>> replace_sync_recovery_key();
  boost::asio::awaitable<std::expected<void, CommandError>> leave_sync_space(
      std::optional<std::string> notice);
  boost::asio::awaitable<std::expected<void, CommandError>> start_sync_over();
  boost::asio::awaitable<void> did_enroll_in_sync(std::shared_ptr<sync::SyncService> service);
  std::expected<void, CommandError> sync_recovery_key_saved();

  // Adding a device in answer to its request. The pairing task reports
  // only through the state's add-device step.
  std::expected<void, CommandError> show_sync_code(const std::string& pairing_id);
  std::expected<void, CommandError> cancel_adding_sync_device();
  void set_add_device_step(uint64_t attempt, sync::state::AddDeviceStep step);
  boost::asio::awaitable<std::expected<void, CommandError>> decline_sync_device(std::string pairing_id);
  boost::asio::awaitable<std::expected<void, CommandError>> remove_sync_device(std::string device_id);

  // Joining the account's space with a code. The join task reports only
  // through the state's join step.
  std::expected<void, CommandError> join_sync();
  boost::asio::awaitable<std::expected<void, CommandError>> enter_sync_code(std::string code);
  std::expected<void, CommandError> cancel_joining_sync();
  void set_join_step(uint64_t attempt, sync::state::JoinStep step);

 private:
  boost::asio::awaitable<void> add_device_with_code(std::shared_ptr<sync::SyncService> service,
                                                    sync::state::JoinRequest request, uint64_t attempt);
  boost::asio::awaitable<void> join_with_code(uint64_t attempt);
  // Closes a pairing in the background; a failure is only logged.
  void close_pairing(
      std::function<std::expected<void, tavrin_sync_core::SyncError>(tavrin_sync_core::engine::SyncEngine&)>
          close);
  // Runs `work` as a task on the runtime and waits for it; a task that
  // fails gives its failure's text.
  boost::asio::awaitable<std::expected<void, CommandError>> run_sync_command(
      std::function<
          boost::asio::awaitable<std::expected<void, CommandError>>(std::shared_ptr<sync::SyncService>)>
          work);

  Core& core_;
  // Set once by open_sync; empty when the engine could not be opened.
  std::atomic<std::shared_ptr<sync::SyncService>> service_;
};

}  // namespace tavrin_core::app
