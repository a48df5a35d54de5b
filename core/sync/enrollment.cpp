// Putting this device into the account's sync space and taking it out.

#include "core/app/core.h"
#include "core/app/tasks.h"
#include "core/support/log.h"
#include "core/sync/commands.h"
#include "core/sync/host.h"
#include "core/sync/service.h"

namespace tavrin_core::app {

namespace {

using sync::SyncService;
using sync::state::AddDeviceStep;
using sync::state::SyncPhase;
using sync::state::SyncState;
using tavrin_sync_core::engine::SyncEngine;

spdlog::logger& log() { return support::log::logger("tavrin_core::sync"); }

}  // namespace

// Creates the space, publishes its recovery key and then marks the device enrolled. An error from
// the engine returns before the state is touched.
boost::asio::awaitable<std::expected<void, CommandError>> SyncCommands::turn_on_sync() {
  auto service = sync_service();
  if (!service) co_return std::unexpected(service.error());
  // The claim is kept in a local, so it spans every suspension below. A second call that cannot
  // claim the flag returns the already-turning-on error instead of creating another space.
  auto running = sync::RunningFlag::claim((*service)->turning_on());
  if (!running) co_return std::unexpected(CommandError(std::string(sync::already_turning_on)));
  std::string name = core_.desktop().device_name();
  auto creating = (*service)->call([name](SyncEngine& engine) { return engine.create_space(name); });
  auto key = co_await std::move(creating);
  if (!key) co_return std::unexpected(CommandError::from(key.error()));
  // Stored before did_enroll_in_sync, so whoever sees the device become enrolled already finds the
  // key to show. It stays in the state until sync_recovery_key_saved clears it.
  update_sync(**service, [&](SyncState& state) { state.new_recovery_key = std::move(*key); });
  auto enrolling = did_enroll_in_sync(*service);
  co_await std::move(enrolling);
  co_return std::expected<void, CommandError>{};
}

// Follows the same path as turn_on_sync, with a flag of its own, but publishes no recovery key
// because the user has just entered one.
boost::asio::awaitable<std::expected<void, CommandError>> SyncCommands::recover_sync(
    std::string recovery_key) {
  auto service = sync_service();
  if (!service) co_return std::unexpected(service.error());
  auto running = sync::RunningFlag::claim((*service)->recovering());
  if (!running) co_return std::unexpected(CommandError(std::string(sync::already_recovering)));
  std::string name = core_.desktop().device_name();
  auto recovering = (*service)->call([name, recovery_key = std::move(recovery_key)](SyncEngine& engine) {
    return engine.recover(recovery_key, name);
  });
  auto recovered = co_await std::move(recovering);
  if (!recovered) co_return std::unexpected(CommandError::from(recovered.error()));
  auto enrolling = did_enroll_in_sync(*service);
  co_await std::move(enrolling);
  co_return std::expected<void, CommandError>{};
}

// The key shown so far is overwritten only when the engine returns a new one. Enrolment and phase
// stay as they are.
boost::asio::awaitable<std::expected<void, CommandError>> SyncCommands::replace_sync_recovery_key() {
  auto service = sync_service();
  if (!service) co_return std::unexpected(service.error());
  auto replacing = (*service)->call([](SyncEngine& engine) { return engine.replace_recovery_key(); });
  auto key = co_await std::move(replacing);
  if (!key) co_return std::unexpected(CommandError::from(key.error()));
  update_sync(**service, [&](SyncState& state) { state.new_recovery_key = std::move(*key); });
  co_return std::expected<void, CommandError>{};
}

// The engine forgets the space first, and a failure there returns with the keys, preferences and
// state untouched. From then on the device has left, so later failures must not leave it shown as
// enrolled.
boost::asio::awaitable<std::expected<void, CommandError>> SyncCommands::leave_sync_space(
    std::optional<std::string> notice) {
  auto service = sync_service();
  if (!service) co_return std::unexpected(service.error());
  auto forgetting = (*service)->call([](SyncEngine& engine) { return engine.forget_space(); });
  auto forgotten = co_await std::move(forgetting);
  if (!forgotten) co_return std::unexpected(CommandError::from(forgotten.error()));

  // A device that left keeps no key of the space.
  auto deleting = core_.run_blocking(
      [](const std::shared_ptr<Core>& core) { return sync::host::delete_sync_keys(*core); });
  auto deleted = co_await std::move(deleting);
  // There are two ways to fail: the blocking job itself gave an error, or it ran and
  // delete_sync_keys returned false. Either is only logged, because the engine has already
  // forgotten the space and leaving goes on.
  if (!deleted || !*deleted)
    log().error("could not delete the Tavrin Sync keys of the space this device left");

  // Clears the pause along with the space, so that a later enrolment does not start out paused.
  auto saved = core_.update_preferences([](settings::Preferences& p) { p.isSyncPaused = false; });
  if (!saved) {
    // The engine has forgotten the space: never show this device as enrolled.
    update_sync(**service, [](SyncState& state) { state.is_enrolled = false; });
    co_return std::unexpected(saved.error());
  }
  // The pending and failing changes shown were the left space's: what the
  // engine counts now replaces them.
  auto reading = (*service)->call([](SyncEngine& engine) { return engine.status(); });
  auto status = co_await std::move(reading);
  update_sync(**service, [&](SyncState& state) {
    state.is_enrolled = false;
    // If the status cannot be read, the counts are emptied instead: 5 pending changes of the left
    // space become 0 rather than staying on screen.
    if (status) {
      state.apply(std::move(*status));
    } else {
      state.pending_changes = 0;
      state.failing_changes.clear();
    }
    // Set after apply, so these values stand whatever the engine's status wrote.
    state.last_error.reset();
    state.add_device_step = AddDeviceStep::idle();
    // With no notice given, this clears an earlier one. The notice is moved out, so the change may
    // run only once.
    state.notice = std::move(notice);
  });
  co_return std::expected<void, CommandError>{};
}

// Tells the engine to start over, then goes through the whole of leave_sync_space, with no notice,
// to clear keys, preferences and state. If leaving fails, its error is returned and the last
// refresh is skipped.
boost::asio::awaitable<std::expected<void, CommandError>> SyncCommands::start_sync_over() {
  auto service = sync_service();
  if (!service) co_return std::unexpected(service.error());
  std::string name = core_.desktop().device_name();
  auto starting = (*service)->call([name](SyncEngine& engine) { return engine.start_over(name); });
  auto started = co_await std::move(starting);
  if (!started) co_return std::unexpected(CommandError::from(started.error()));
  auto leaving = leave_sync_space(std::nullopt);
  auto left = co_await std::move(leaving);
  if (!left) co_return std::unexpected(left.error());
  auto refreshing = refresh_sync_state(*service);
  co_await std::move(refreshing);
  co_return std::expected<void, CommandError>{};
}

// The shared last step of turning sync on and recovering. It reports no error, so by this point
// the engine must already have enrolled the device.
boost::asio::awaitable<void> SyncCommands::did_enroll_in_sync(std::shared_ptr<SyncService> service) {
  update_sync(*service, [](SyncState& state) {
    state.is_enrolled = true;
    state.phase = SyncPhase::of(SyncPhase::Kind::On);
    state.notice.reset();
  });
  // Started after the state says enrolled, so the pass does not begin on a device still marked as
  // outside the space. It is not awaited here; only the refresh is.
  start_sync_pass();
  auto refreshing = refresh_sync_state(service);
  co_await std::move(refreshing);
}

// Removes the recovery key from the state once the user has kept it. The engine is not involved,
// and calling it with no key present changes nothing.
std::expected<void, CommandError> SyncCommands::sync_recovery_key_saved() {
  auto service = sync_service();
  if (!service) return std::unexpected(service.error());
  update_sync(**service, [](SyncState& state) { state.new_recovery_key.reset(); });
  return {};
}

// This and the functions below only forward. Those that return an awaitable start nothing until it
// is awaited.
boost::asio::awaitable<std::expected<void, CommandError>> Core::turn_on_sync() {
  return sync_commands_.turn_on_sync();
}
boost::asio::awaitable<std::expected<void, CommandError>> Core::recover_sync(std::string recovery_key) {
  return sync_commands_.recover_sync(std::move(recovery_key));
}
boost::asio::awaitable<std::expected<void, CommandError>> Core::replace_sync_recovery_key() {
  return sync_commands_.replace_sync_recovery_key();
}
boost::asio::awaitable<std::expected<void, CommandError>> Core::leave_sync_space(
    std::optional<std::string> notice) {
  return sync_commands_.leave_sync_space(std::move(notice));
}
boost::asio::awaitable<std::expected<void, CommandError>> Core::start_sync_over() {
  return sync_commands_.start_sync_over();
}
boost::asio::awaitable<void> Core::did_enroll_in_sync(std::shared_ptr<SyncService> service) {
  return sync_commands_.did_enroll_in_sync(std::move(service));
}
std::expected<void, CommandError> Core::sync_recovery_key_saved() {
  return sync_commands_.sync_recovery_key_saved();
}

}  // namespace tavrin_core::app
