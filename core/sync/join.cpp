// Joining the account's space from this device: a request to join, followed
// every pairing period until another device shows a code, the user types it
// here and the other device approves.

#include "core/app/core.h"
#include "core/app/tasks.h"
#include "core/sync/commands.h"
#include "core/sync/service.h"

namespace tavrin_core::app {

namespace {

using sync::SyncService;
using sync::state::JoinStep;
using sync::state::SyncPhase;
using sync::state::SyncState;
using tavrin_sync_core::engine::JoinProgress;
using tavrin_sync_core::engine::SyncEngine;

// The step a poll's answer shows; nothing for Joined.
std::optional<JoinStep> step_of(const JoinProgress& progress) {
  switch (progress.kind) {
    case JoinProgress::Kind::Requested: return JoinStep::of(JoinStep::Kind::WaitingForCode);
    case JoinProgress::Kind::Offered: return JoinStep::enter_code(progress.device_name);
    case JoinProgress::Kind::Answered: return JoinStep::of(JoinStep::Kind::CheckingCode);
    case JoinProgress::Kind::Joined: return std::nullopt;
  }
  // A kind outside the four cases also gives nothing, which join_with_code takes as joined.
  return std::nullopt;
}

// Forgets the attempt's pairing once it ended, so a late code finds none;
// a newer attempt keeps its own.
void forget_pairing(SyncService& service, uint64_t attempt) {
  auto generation = app::lock(service.join_generation());
  // The generation lock is held across the clearing, so join_sync can't number a newer attempt
  // between the check and the write.
  if (*generation == attempt) *app::lock(service.join_pairing_id()) = std::nullopt;
}

}  // namespace

// Returns once the attempt is spawned; what goes wrong later shows as a Failed join step, not in
// this result.
std::expected<void, CommandError> SyncCommands::join_sync() {
  auto service = sync_service();
  if (!service) return std::unexpected(service.error());
  uint64_t attempt = 0;
  {
    auto generation = lock((*service)->join_generation());
    // The new number supersedes an attempt still running: if the counter stood at 4, this one is
    // 5, and attempt 4 stops at its next check. Asking is shown under the same lock, so a late
    // step of attempt 4 can't replace it.
    attempt = ++*generation;
    update_sync(**service, [](SyncState& state) { state.join_step = JoinStep::of(JoinStep::Kind::Asking); });
  }
  core_.spawn(
      [self = core_.shared_from_this(), attempt] { return self->sync_commands().join_with_code(attempt); });
  return {};
}

boost::asio::awaitable<void> SyncCommands::join_with_code(uint64_t attempt) {
  auto service = service_.load();
  if (!service) co_return;
  std::string name = core_.desktop().device_name();
  auto requesting = service->call([name](SyncEngine& engine) { return engine.request_to_join(name); });
  auto requested = co_await std::move(requesting);
  if (!requested) {
    set_join_step(attempt, JoinStep::failed(sync::state::message(requested.error())));
    co_return;
  }
  const std::string pairing_id = *requested;
  *lock(service->join_pairing_id()) = pairing_id;

  while (true) {
    // One hold of join_lock covers the poll and the step it shows. enter_sync_code takes the same
    // lock, so an answer polled before the code was sent can't put EnterCode back over
    // CheckingCode.
    auto locking = service->join_lock().lock();
    auto held = co_await std::move(locking);
    // Checked once the lock is held, since a cancel doesn't take join_lock and may come during the
    // sleep or the wait for the lock.
    if (*lock(service->join_generation()) != attempt) co_return;  // cancelled
    auto polling =
        service->call([pairing_id](SyncEngine& engine) { return engine.join_progress(pairing_id); });
    auto progress = co_await std::move(polling);
    // One failed poll ends the attempt; the loop doesn't retry it.
    if (!progress) {
      forget_pairing(*service, attempt);
      set_join_step(attempt, JoinStep::failed(sync::state::message(progress.error())));
      co_return;
    }
    auto step = step_of(*progress);
    if (!step) break;  // joined
    set_join_step(attempt, std::move(*step));
    { auto released = std::move(held); }
    // join_lock is free during the sleep, which gives a typed code its turn.
    auto waiting = runtime::sleep(service->timing().pairing);
    co_await std::move(waiting);
  }

  forget_pairing(*service, attempt);
  set_join_step(attempt, JoinStep::of(JoinStep::Kind::Idle));
  // is_enrolled must be set before the pass and the refresh below: SyncState::apply drops the
  // status of a space while it is false.
  update_sync(*service, [](SyncState& state) {
    state.is_enrolled = true;
    state.phase = SyncPhase::of(SyncPhase::Kind::On);
    state.notice.reset();
  });
  start_sync_pass();
  auto refreshing = refresh_sync_state(service);
  co_await std::move(refreshing);
}

boost::asio::awaitable<std::expected<void, CommandError>> SyncCommands::enter_sync_code(std::string code) {
  auto service = sync_service();
  if (!service) co_return std::unexpected(service.error());
  // Held until this coroutine ends, whichever return it takes, so a second code is refused at once
  // instead of queueing for join_lock.
  auto running = sync::RunningFlag::claim((*service)->entering_code());
  if (!running) co_return std::unexpected(CommandError(std::string(sync::already_checking_code)));
  auto locking = (*service)->join_lock().lock();
  auto held = co_await std::move(locking);
  uint64_t attempt = *lock((*service)->join_generation());
  // Copied out, so the pairing id's lock isn't held while the engine answers.
  std::optional<std::string> pairing_id = *lock((*service)->join_pairing_id());
  if (!pairing_id) co_return std::unexpected(CommandError(std::string(sync::no_code_waiting)));
  auto answering = (*service)->call([pairing_id = *pairing_id, code = std::move(code)](SyncEngine& engine) {
    return engine.answer_pairing(pairing_id, code);
  });
  auto answered = co_await std::move(answering);
  // The error goes to the caller alone: the join step stays as it was, and the next poll of
  // join_with_code decides what is shown.
  if (!answered) co_return std::unexpected(CommandError::from(answered.error()));
  set_join_step(attempt, JoinStep::of(JoinStep::Kind::CheckingCode));
  co_return std::expected<void, CommandError>{};
}

// Compares and changes under one hold of the generation lock, so a superseded attempt can't write
// its step after a newer one began. The locks are taken generation first, then state; taking them
// the other way round elsewhere could deadlock.
void SyncCommands::set_join_step(uint64_t attempt, JoinStep step) {
  auto service = service_.load();
  if (!service) return;
  auto generation = lock(service->join_generation());
  if (*generation != attempt) return;
  update_sync(*service, [&](SyncState& state) { state.join_step = std::move(step); });
}

std::expected<void, CommandError> SyncCommands::cancel_joining_sync() {
  auto service = sync_service();
  if (!service) return std::unexpected(service.error());
  {
    // Raising the counter is what stops join_with_code: its next check finds a mismatch, and a
    // step it still sends is dropped.
    auto generation = lock((*service)->join_generation());
    ++*generation;
    update_sync(**service, [](SyncState& state) { state.join_step = JoinStep::of(JoinStep::Kind::Idle); });
  }
  // Taking the id and emptying it happen under one lock, so of two cancels only one closes the
  // pairing.
  std::optional<std::string> pairing_id = std::exchange(*lock((*service)->join_pairing_id()), std::nullopt);
  if (pairing_id) {
    close_pairing(
        [pairing_id = *pairing_id](SyncEngine& engine) { return engine.cancel_joining(pairing_id); });
  }
  return {};
}

std::expected<void, CommandError> Core::join_sync() { return sync_commands_.join_sync(); }
boost::asio::awaitable<std::expected<void, CommandError>> Core::enter_sync_code(std::string code) {
  return sync_commands_.enter_sync_code(std::move(code));
}
void Core::set_join_step(uint64_t attempt, JoinStep step) { sync_commands_.set_join_step(attempt, step); }
std::expected<void, CommandError> Core::cancel_joining_sync() { return sync_commands_.cancel_joining_sync(); }

}  // namespace tavrin_core::app
