// Adding a device to the space in answer to its request to join: the code is
// shown here and the pairing followed until the other device is approved,
// the pairing fails or the user cancels.

#include <algorithm>

#include "core/app/core.h"
#include "core/app/tasks.h"
#include "core/support/log.h"
#include "core/sync/commands.h"
#include "core/sync/service.h"

namespace tavrin_core::app {

namespace {

using sync::SyncService;
using sync::state::AddDeviceStep;
using sync::state::JoinRequest;
using sync::state::SyncState;
using tavrin_sync_core::engine::OfferProgress;
using tavrin_sync_core::engine::SyncEngine;

// Erases each request with this id and does nothing when none matches, so a repeated call is
// harmless. It runs inside an update_sync change, which holds the state lock.
void forget_request(SyncState& state, const std::string& pairing_id) {
  std::erase_if(state.join_requests, [&](const JoinRequest& r) { return r.pairing_id == pairing_id; });
}

}  // namespace

// Returns as soon as the pairing task is started. The code, an approval or a failure reach the
// caller later through the state's add-device step. An id that is no longer among the join
// requests counts as success and starts nothing.
std::expected<void, CommandError> SyncCommands::show_sync_code(const std::string& pairing_id) {
  auto service = sync_service();
  if (!service) return std::unexpected(service.error());
  std::optional<JoinRequest> request;
  {
    // The request is copied out so that the state lock is released before the attempt counter is
    // locked. set_add_device_step and cancel_adding_sync_device lock the counter first and the
    // state inside it, so nesting them the other way round here could deadlock.
    auto state = lock((*service)->state());
    auto found = std::find_if(state->join_requests.begin(), state->join_requests.end(),
                              [&](const JoinRequest& r) { return r.pairing_id == pairing_id; });
    if (found != state->join_requests.end()) request = *found;
  }
  if (!request) return {};
  uint64_t attempt = 0;
  {
    auto generation = lock((*service)->add_device_generation());
    // Raising the counter makes this the current attempt and outdates an earlier one: if attempt 3
    // is still polling, the counter becomes 4, its next check fails and its later steps are
    // dropped.
    attempt = ++*generation;
  }
  // The closure holds a shared pointer to the core, since the coroutine it starts works on the
  // core's SyncCommands.
  core_.spawn([self = core_.shared_from_this(), service = *service, request = std::move(*request), attempt] {
    return self->sync_commands().add_device_with_code(service, request, attempt);
  });
  return {};
}

// Takes its arguments by value, so the coroutine owns them across every suspension. The loop ends
// on approval, an engine error or an outdated attempt, and each way out leaves its outcome in
// `result` for the single report at the end.
boost::asio::awaitable<void> SyncCommands::add_device_with_code(std::shared_ptr<SyncService> service,
                                                                JoinRequest request, uint64_t attempt) {
  const std::string pairing_id = request.pairing_id;
  auto offering =
      service->call([pairing_id](SyncEngine& engine) { return engine.offer_pairing(pairing_id); });
  auto code = co_await std::move(offering);
  AddDeviceStep result;
  if (!code) {
    // A failed offer leaves the join request in the list, so the user can answer it again.
    result = AddDeviceStep::failed(sync::state::message(code.error()));
  } else {
    // The request is dropped only once the engine has produced a code for it.
    update_sync(*service, [&](SyncState& state) { forget_request(state, pairing_id); });
    set_add_device_step(attempt, AddDeviceStep::showing_code(pairing_id, request.device_name,
                                                             sync::state::display_code(*code)));
    // Asked by the engine right before it hands out the space key, so a
    // cancelled attempt never approves.
    auto still_current = [service, attempt] { return *lock(service->add_device_generation()) == attempt; };
    while (true) {
      // Checked before each poll, so an attempt outdated during the sleep ends without another
      // call to the engine.
      if (!still_current()) {
        // This idle step is not shown: set_add_device_step finds the same counter changed and
        // drops it. The cancel has already set idle itself, or a newer attempt owns the step.
        result = AddDeviceStep::idle();
        break;
      }
      auto following = service->call([pairing_id, still_current](SyncEngine& engine) {
        return engine.offer_progress(pairing_id, still_current);
      });
      auto progress = co_await std::move(following);
      if (!progress) {
        result = AddDeviceStep::failed(sync::state::message(progress.error()));
        break;
      }
      if (*progress == OfferProgress::Approved) {
        result = AddDeviceStep::approved(request.device_name);
        break;
      }
      // Whatever progress is not Approved counts as still waiting, and the engine is asked again
      // after the pairing interval.
      auto waiting = runtime::sleep(service->timing().pairing);
      co_await std::move(waiting);
    }
  }
  // An outdated attempt changes nothing here, but the refresh below still runs for it.
  set_add_device_step(attempt, std::move(result));
  auto refreshing = refresh_sync_state(service);
  co_await std::move(refreshing);
}

// Publishes a step only for the attempt that is still current. Without a service the step is
// dropped, since there is no state to show it in.
void SyncCommands::set_add_device_step(uint64_t attempt, AddDeviceStep step) {
  auto service = service_.load();
  if (!service) return;
  // The counter stays locked through the change, so a cancel cannot come
  // between the check and the write.
  auto generation = lock(service->add_device_generation());
  if (*generation != attempt) return;
  update_sync(*service, [&](SyncState& state) { state.add_device_step = std::move(step); });
}

// Ends the current attempt whatever stage it is in and succeeds even when none is running. The
// pairing itself is closed afterwards in the background, so the caller does not wait for the
// engine.
std::expected<void, CommandError> SyncCommands::cancel_adding_sync_device() {
  auto service = sync_service();
  if (!service) return std::unexpected(service.error());
  std::optional<std::string> shown;
  {
    auto generation = lock((*service)->add_device_generation());
    // Outdates the running attempt for both its polling loop and the check the engine makes before
    // approving. The lock is kept while the step is reset, so a late step cannot land in between.
    ++*generation;
    update_sync(**service, [&](SyncState& state) {
      // The pairing id must be read before the step is overwritten with idle on the next
      // statement. Only a step that shows a code has a pairing to decline here.
      if (state.add_device_step.kind == AddDeviceStep::Kind::ShowingCode)
        shown = state.add_device_step.pairing_id;
      state.add_device_step = AddDeviceStep::idle();
    });
  }
  if (shown) {
    // Started after both locks are released.
    close_pairing([pairing_id = *shown](SyncEngine& engine) { return engine.decline_pairing(pairing_id); });
  }
  return {};
}

// The service is loaded before the task starts, so a later close() does not take it away from this
// task. With no service the task ends at once.
void SyncCommands::close_pairing(std::function<tavrin_sync_core::engine::Result<void>(SyncEngine&)> close) {
  auto service = service_.load();
  // This lambda is itself a coroutine and reads its captures from the closure, so the closure has
  // to live until the task ends.
  core_.spawn([service, close = std::move(close)]() -> boost::asio::awaitable<void> {
    if (!service) co_return;
    auto closing = service->call(close);
    auto closed = co_await std::move(closing);
    if (!closed) {
      support::log::logger("tavrin_core::sync")
          .warn("could not close a pairing: {}", sync::state::message(closed.error()));
    }
  });
}

// The request leaves the list only after the engine has declined it. On an error it stays visible
// and can be declined again.
boost::asio::awaitable<std::expected<void, CommandError>> SyncCommands::decline_sync_device(
    std::string pairing_id) {
  auto service = sync_service();
  if (!service) co_return std::unexpected(service.error());
  auto declining =
      (*service)->call([pairing_id](SyncEngine& engine) { return engine.decline_pairing(pairing_id); });
  auto declined = co_await std::move(declining);
  if (!declined) co_return std::unexpected(CommandError::from(declined.error()));
  update_sync(**service, [&](SyncState& state) { forget_request(state, pairing_id); });
  co_return std::expected<void, CommandError>{};
}

// The sync state is not edited here: after the engine has removed the device, the refresh brings
// the state up to date. A failed removal returns before that.
boost::asio::awaitable<std::expected<void, CommandError>> SyncCommands::remove_sync_device(
    std::string device_id) {
  auto service = sync_service();
  if (!service) co_return std::unexpected(service.error());
  auto removing =
      (*service)->call([device_id](SyncEngine& engine) { return engine.remove_device(device_id); });
  auto removed = co_await std::move(removing);
  if (!removed) co_return std::unexpected(CommandError::from(removed.error()));
  auto refreshing = refresh_sync_state(*service);
  co_await std::move(refreshing);
  co_return std::expected<void, CommandError>{};
}

std::expected<void, CommandError> Core::show_sync_code(const std::string& pairing_id) {
  return sync_commands_.show_sync_code(pairing_id);
}
void Core::set_add_device_step(uint64_t attempt, AddDeviceStep step) {
  sync_commands_.set_add_device_step(attempt, step);
}
std::expected<void, CommandError> Core::cancel_adding_sync_device() {
  return sync_commands_.cancel_adding_sync_device();
}
// Not a coroutine: it hands on the awaitable of SyncCommands, and the work starts only when the
// caller awaits it. The id is moved into that coroutine's own parameter, so it outlives this call.
boost::asio::awaitable<std::expected<void, CommandError>> Core::decline_sync_device(std::string pairing_id) {
  return sync_commands_.decline_sync_device(std::move(pairing_id));
}
boost::asio::awaitable<std::expected<void, CommandError>> Core::remove_sync_device(std::string device_id) {
  return sync_commands_.remove_sync_device(std::move(device_id));
}

}  // namespace tavrin_core::app
