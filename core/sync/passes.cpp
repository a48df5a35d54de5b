// The core's schedule for sync: automatic passes after local changes and
// every idle period, the watch of the space, one pass, the refresh of the
// sync state and the commands that drive them.

#include "core/app/core.h"
#include "core/app/tasks.h"
#include "core/support/log.h"
#include "core/sync/commands.h"
#include "core/sync/service.h"

namespace tavrin_core::app {

namespace {

using sync::SyncService;
using sync::state::SyncPhase;
using sync::state::SyncState;
using tavrin_sync_core::SyncError;
using tavrin_sync_core::engine::SyncEngine;

spdlog::logger& log() { return support::log::logger("tavrin_core::sync"); }

// The pass report is read only for its count of pulled changes, so one pulled change announces all
// of these tables.
constexpr models::DataTable synced_tables[] = {
    models::DataTable::Prompts, models::DataTable::DictionaryEntries, models::DataTable::Transcriptions,
    models::DataTable::Sessions, models::DataTable::AppPromptDefaults};

// The notice of a space view that says this device is out of the space.
std::optional<std::string_view> leaving_notice(const SyncError& error) {
  switch (error.kind) {
    case SyncError::Kind::NoSpace:
    case SyncError::Kind::SpaceStartedOver: return sync::state::started_over_notice;
    case SyncError::Kind::DeviceRemoved: return sync::state::removed_notice;
    // Other kinds, Unavailable among them, don't say that the device is out, so it stays in its
    // space.
    default: return std::nullopt;
  }
}

}  // namespace

// Runs without end once a service is open. The first refresh replaces the Checking phase; after
// that each round is a pass, a wait for a change or the idle period, and a quiet period if
// something changed.
boost::asio::awaitable<void> SyncCommands::sync_automatically() {
  auto service = service_.load();
  if (!service) co_return;
  auto refreshing = refresh_sync_state(service);
  co_await std::move(refreshing);
  const auto& timing = service->timing();
  while (true) {
    // Asked again each round, so pausing or leaving only skips passes, and the loop takes them up
    // again after a resume or a join.
    if (is_syncing_here(*service)) {
      auto pass = run_sync_pass(service);
      co_await std::move(pass);
    }
    auto waiting = service->changes().wait_for(timing.idle);
    bool changed = co_await std::move(waiting);
    // Each further change starts the quiet period again.
    while (changed) {
      // With a quiet period of 2 s, say, and changes at 0, 1 and 2.5 s, the waits end at 4.5 s and
      // one pass covers all three. Changes that keep coming closer together than that put the pass
      // off for as long as they last.
      auto quiet = service->changes().wait_for(timing.quiet);
      changed = co_await std::move(quiet);
    }
  }
}

boost::asio::awaitable<void> SyncCommands::watch_sync_space() {
  auto service = service_.load();
  if (!service) co_return;
  while (true) {
    // Sleeps before the first refresh, because sync_automatically already does one at its start.
    auto sleeping = runtime::sleep(service->timing().watch);
    co_await std::move(sleeping);
    if (!is_syncing_here(*service)) continue;
    auto refreshing = refresh_sync_state(service);
    co_await std::move(refreshing);
  }
}

boost::asio::awaitable<void> SyncCommands::run_sync_pass(std::shared_ptr<SyncService> service) {
  // A pass already waiting for its turn covers this request too.
  if (service->pass_queued().exchange(true)) co_return;
  auto locking = service->pass_lock().lock();
  auto permit = co_await std::move(locking);
  // Cleared once the lock is held but before the engine syncs, so a change made during this pass
  // can still queue another. If A is syncing, B sets the flag and waits, and C returns at once;
  // B's pass then covers both. C's caller therefore resumes before that pass has run.
  service->pass_queued().store(false);
  update_sync(*service, [](SyncState& state) { state.is_syncing = true; });

  auto syncing = service->call([](SyncEngine& engine) { return engine.sync(); });
  auto report = co_await std::move(syncing);
  if (!report) {
    // The caller gets no error from a pass; the log and the sync state are where a failure shows.
    log().error("sync pass failed: {}", sync::state::message(report.error()));
  } else {
    // Announced without waking automatic sync again.
    if (report->pulled != 0) {
      for (auto table : synced_tables) core_.announce_data_change(table);
    }
    auto now = support::now_utc();
    // Written only after a successful pass. If saving fails, the page still shows the new time,
    // but open_service will read the older date at the next start.
    auto saved = core_.update_preferences([&](settings::Preferences& p) { p.lastSyncDate = now; });
    if (!saved) log().error("could not save the last sync date: {}", saved.error().message());
    update_sync(*service, [&](SyncState& state) { state.last_synced = now; });
  }

  // Read after a failed pass as well, so the pending and failing changes shown are current either
  // way.
  auto reading = service->call([](SyncEngine& engine) { return engine.status(); });
  auto status = co_await std::move(reading);
  bool unavailable = !report && report.error().kind == SyncError::Kind::Unavailable;
  update_sync(*service, [&](SyncState& state) {
    // Stays true when another pass is already waiting for the lock, so the indicator doesn't go
    // off between the two.
    state.is_syncing = service->pass_queued().load();
    if (status) state.apply(std::move(*status));
    // Other failures leave the phase alone; it is refresh_sync_state that works it out anew.
    if (unavailable) state.phase = SyncPhase::of(SyncPhase::Kind::ServerNotice);
  });
}

// Returns before the pass has run; a caller that needs its end awaits run_sync_pass instead.
void SyncCommands::start_sync_pass() {
  auto service = service_.load();
  core_.spawn([self = core_.shared_from_this(), service]() -> boost::asio::awaitable<void> {
    if (!service) co_return;
    auto pass = self->run_sync_pass(service);
    co_await std::move(pass);
  });
}

// Works in two stages: the engine's status updates the change counts and last error, then the
// space view decides the phase and the device lists. A failed status read skips only the first
// stage.
boost::asio::awaitable<void> SyncCommands::refresh_sync_state(std::shared_ptr<SyncService> service) {
  auto reading = service->call([](SyncEngine& engine) { return engine.status(); });
  auto status = co_await std::move(reading);
  if (status) update_sync(*service, [&](SyncState& state) { state.apply(std::move(*status)); });

  // The space isn't read while paused, so the devices and join requests keep their last values.
  if (service->is_enrolled() && core_.preferences().isSyncPaused) {
    update_sync(*service, [](SyncState& state) { state.phase = SyncPhase::of(SyncPhase::Kind::Paused); });
    co_return;
  }

  auto viewing = service->call([](SyncEngine& engine) { return engine.space_view(); });
  auto view = co_await std::move(viewing);
  if (!view) {
    auto notice = leaving_notice(view.error());
    // A device that isn't enrolled has no space to leave; its error goes on to SyncPhase::resolve,
    // where NoSpace gives Off.
    if (notice && service->is_enrolled()) {
      auto leaving = leave_sync_space(std::string(*notice));
      auto left = co_await std::move(leaving);
      // The first error was about the space just left, so the view is read again for the phase
      // below. If leaving failed, that first error stands.
      if (left) {
        auto again = service->call([](SyncEngine& engine) { return engine.space_view(); });
        view = co_await std::move(again);
      }
    }
  }

  update_sync(*service, [&](SyncState& state) {
    std::optional<SyncError> error;
    if (!view) error = view.error();
    // Paused while the space was read: the pause holds, not this older answer.
    const bool paused_meanwhile = state.is_enrolled && core_.preferences().isSyncPaused;
    state.phase = paused_meanwhile ? SyncPhase::of(SyncPhase::Kind::Paused)
                                   : SyncPhase::resolve(state.is_enrolled, error);
    // An enrolled device whose view failed keeps the lists it last read; they are emptied only
    // when it is not enrolled.
    if (view) {
      state.devices = view->devices;
      state.join_requests = view->join_requests;
    } else if (!state.is_enrolled) {
      state.devices.clear();
      state.join_requests.clear();
    }
  });
}

// Success means that the pass ended or that a waiting one covers it, not that syncing worked; a
// failed pass is not returned here.
boost::asio::awaitable<std::expected<void, CommandError>> SyncCommands::sync_now() {
  return run_sync_command([self = core_.shared_from_this()](std::shared_ptr<SyncService> service)
                              -> boost::asio::awaitable<std::expected<void, CommandError>> {
    auto pass = self->run_sync_pass(std::move(service));
    co_await std::move(pass);
    co_return std::expected<void, CommandError>{};
  });
}

boost::asio::awaitable<std::expected<void, CommandError>> SyncCommands::refresh_sync() {
  return run_sync_command([self = core_.shared_from_this()](std::shared_ptr<SyncService> service)
                              -> boost::asio::awaitable<std::expected<void, CommandError>> {
    auto refreshing = self->refresh_sync_state(std::move(service));
    co_await std::move(refreshing);
    co_return std::expected<void, CommandError>{};
  });
}

boost::asio::awaitable<std::expected<void, CommandError>> SyncCommands::set_sync_paused(bool paused) {
  return run_sync_command([self = core_.shared_from_this(), paused](std::shared_ptr<SyncService> service)
                              -> boost::asio::awaitable<std::expected<void, CommandError>> {
    {
      // Not a setting: no SettingsChanged follows.
      auto store = lock(self->settings_commands().store());
      auto written = store->update([paused](settings::Preferences& p) { p.isSyncPaused = paused; });
      // Nothing shown has changed yet at this point, so a failed write leaves the old phase in
      // place.
      if (!written) co_return std::unexpected(CommandError::from(written.error()));
    }
    // The preference must be written first: the refresh reads it to choose between Paused and the
    // phase of the space.
    auto refreshing = self->refresh_sync_state(service);
    co_await std::move(refreshing);
    // True only after a resume on an enrolled device, which then syncs without waiting for the
    // idle period. Pausing doesn't stop a pass that is already running.
    if (self->is_syncing_here(*service)) self->start_sync_pass();
    co_return std::expected<void, CommandError>{};
  });
}

boost::asio::awaitable<void> Core::sync_automatically() { return sync_commands_.sync_automatically(); }
boost::asio::awaitable<void> Core::watch_sync_space() { return sync_commands_.watch_sync_space(); }
boost::asio::awaitable<void> Core::run_sync_pass(std::shared_ptr<SyncService> service) {
  return sync_commands_.run_sync_pass(std::move(service));
}
void Core::start_sync_pass() { sync_commands_.start_sync_pass(); }
boost::asio::awaitable<void> Core::refresh_sync_state(std::shared_ptr<SyncService> service) {
  return sync_commands_.refresh_sync_state(std::move(service));
}
boost::asio::awaitable<std::expected<void, CommandError>> Core::sync_now() {
  return sync_commands_.sync_now();
}
boost::asio::awaitable<std::expected<void, CommandError>> Core::refresh_sync() {
  return sync_commands_.refresh_sync();
}
boost::asio::awaitable<std::expected<void, CommandError>> Core::set_sync_paused(bool paused) {
  return sync_commands_.set_sync_paused(paused);
}

}  // namespace tavrin_core::app
