// Opening sync at start-up, and the core's accessors of the sync service.

#include "core/sync/service.h"

#include "core/app/core.h"
#include "core/app/tasks.h"
#include "core/db/database.h"
#include "core/support/log.h"
#include "core/support/unicode.h"
#include "core/sync/commands.h"
#include "core/sync/host.h"

namespace tavrin_core::app {

namespace {

namespace fs = std::filesystem;
using sync::SyncService;
using sync::state::SyncState;

// The engine takes its database path as text.
std::expected<std::string, CommandError> sync_database_path(const fs::path& data_dir) {
  fs::path path = data_dir / db::DATABASE_FILE_NAME;
  // Bytes that aren't valid UTF-8 come back replaced, so a difference means the text would name
  // another path than the real folder.
  if (support::unicode::lossy_utf8(path.native()) != path.native()) {
    return std::unexpected(CommandError("Tavrin Sync can't open a data folder with this name."));
  }
  return path.native();
}

std::expected<std::shared_ptr<SyncService>, CommandError> open_service(const std::shared_ptr<Core>& core,
                                                                       const sync::SyncTiming& timing) {
  auto transport = sync::host::api_transport(core);
  auto path = sync_database_path(core->data_dir());
  if (!path) return std::unexpected(path.error());
  auto keystore = std::make_shared<sync::host::CoreKeystore>(core);
  auto signer = std::make_shared<sync::host::CoreSigner>(core);
  auto opened = sync::SyncEngine::open(*path, std::move(keystore), std::move(transport), std::move(signer));
  if (!opened) return std::unexpected(CommandError::from(opened.error()));
  // Shared, because each job made by SyncService::call holds its own reference and may still be
  // running when the service goes.
  std::shared_ptr<sync::SyncEngine> engine(std::move(*opened));
  // Called directly, not through SyncService::call, as there is no service yet; it blocks the
  // calling thread.
  auto status = engine->status();
  if (!status) return std::unexpected(CommandError::from(status.error()));

  SyncState first;
  // Has to be right from the start: SyncState::apply ignores a space's status while this is false,
  // and sync_automatically would skip its passes. The phase stays Checking until the first
  // refresh.
  first.is_enrolled = status->space_id.has_value();
  first.last_synced = core->preferences().lastSyncDate;
  return std::make_shared<SyncService>(std::move(engine), core->runtime(), std::move(first), timing);
}

}  // namespace

// A failure to open is logged and leaves service_ empty. The core runs on without sync: commands
// get the error of sync_service, and sync_state gives nothing.
void SyncCommands::open_sync(const std::shared_ptr<Core>& core, const sync::SyncTiming& timing) {
  auto service = open_service(core, timing);
  if (!service) {
    support::log::logger("tavrin_core::app").error("Tavrin Sync unavailable: {}", service.error().message());
    return;
  }
  // Stored before the two tasks are spawned, since each loads service_ once at its start and ends
  // for good if it is empty.
  core->sync_commands().service_.store(std::move(*service));
  core->spawn([core]() -> boost::asio::awaitable<void> {
    auto syncing = core->sync_automatically();
    co_await std::move(syncing);
  });
  core->spawn([core]() -> boost::asio::awaitable<void> {
    auto watching = core->watch_sync_space();
    co_await std::move(watching);
  });
}

std::expected<std::shared_ptr<SyncService>, CommandError> SyncCommands::sync_service() const {
  auto service = service_.load();
  if (!service) return std::unexpected(CommandError("This copy of Tavrin can't run sync."));
  return service;
}

std::optional<SyncState> SyncCommands::sync_state() const {
  auto service = service_.load();
  if (!service) return std::nullopt;
  return service->state_copy();
}

void SyncCommands::update_sync(SyncService& service, const std::function<void(SyncState&)>& change) {
  // Sent under the lock: two changes from two threads reach the interface
  // in the order they were made, so an older state never lands last.
  auto state = lock(service.state());
  // Kept for the comparison below: a change that leaves the state equal sends no event, so callers
  // needn't check first.
  SyncState before = *state;
  // Runs with the state lock held, so a change reads state.is_enrolled and must not call
  // service.is_enrolled(), which takes that lock too.
  change(*state);
  if (!(*state == before)) core_.emit(events::SyncChanged{*state});
}

void SyncCommands::notify_change() {
  // Also signals while paused; sync_automatically then wakes, finds is_syncing_here false and runs
  // no pass.
  if (auto service = service_.load(); service && service->is_enrolled()) service->changes().notify();
}

bool SyncCommands::is_syncing_here(SyncService& service) {
  // The state lock is released before the preferences are read, so the answer can be outdated by
  // the time it is used; refresh_sync_state checks the pause again for that reason.
  return service.is_enrolled() && !core_.preferences().isSyncPaused;
}

boost::asio::awaitable<std::expected<void, CommandError>> SyncCommands::run_sync_command(
    std::function<boost::asio::awaitable<std::expected<void, CommandError>>(std::shared_ptr<SyncService>)>
        work) {
  auto service = sync_service();
  if (!service) co_return std::unexpected(service.error());
  // The work runs as a task of its own and gets the service opened above, so it needn't check for
  // an empty one.
  auto task = core_.spawn([work = std::move(work), service = std::move(*service)] { return work(service); });
  auto joining = task.join();
  auto joined = co_await std::move(joining);
  // Two failures are kept apart: this one means the task itself didn't finish, while an error the
  // command returned lies inside the joined value and is passed on below.
  if (!joined) co_return std::unexpected(CommandError(joined.error().display()));
  co_return std::move(*joined);
}

std::expected<std::shared_ptr<SyncService>, CommandError> Core::sync_service() const {
  return sync_commands_.sync_service();
}
std::optional<SyncState> Core::sync_state() const { return sync_commands_.sync_state(); }
void Core::update_sync(SyncService& service, const std::function<void(SyncState&)>& change) {
  sync_commands_.update_sync(service, change);
}
bool Core::is_syncing_here(SyncService& service) { return sync_commands_.is_syncing_here(service); }

}  // namespace tavrin_core::app
