/*
 * Opens the sync database and carries out the operations that report on, enter or leave a space.
 * open prepares the tables and, on an enrolled device, the triggers before an engine exists. After
 * that, conn_mutex_ guards the connection, and the methods here do not hold it while they wait for
 * the server. Enrollment stores the space key first and then writes rows, state and triggers in
 * one transaction.
 */
#include "sync_core/engine.h"

#include <chrono>

namespace tavrin_sync_core::engine {

namespace {

int64_t now_unix_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  // A system clock set before 1970 gives 0, not a negative time.
  return ms < 0 ? 0 : ms;
}

}  // namespace

// Commits if body succeeds and rolls back if it fails. It does not nest: SQLite refuses a BEGIN
// inside an open transaction, so body must not call this again on the same connection.
Result<void> in_transaction(const sqlite::Connection& conn, const std::function<Result<void>()>& body) {
  // IMMEDIATE takes the write lock at once, so a database locked by another writer fails here,
  // before body has done any work.
  if (auto begun = conn.execute_batch("BEGIN IMMEDIATE"); !begun) return begun;
  auto done = body();
  if (done) done = conn.execute_batch("COMMIT");
  // A failed COMMIT can leave the transaction open, so it is rolled back too. The rollback's own
  // result is dropped so that the caller sees the first error.
  if (!done) (void)conn.execute_batch("ROLLBACK");
  return done;
}

SyncEngine::SyncEngine(sqlite::Connection conn, std::shared_ptr<Keystore> keystore, api::Api api)
    : keystore_(std::move(keystore)), api_(std::move(api)), conn_(std::move(conn)) {}

Result<std::unique_ptr<SyncEngine>> SyncEngine::open(std::string_view database_path,
                                                     std::shared_ptr<Keystore> keystore,
                                                     std::shared_ptr<api::HttpTransport> transport,
                                                     std::shared_ptr<api::RequestSigner> signer) {
  // SQLite takes paths as C strings, so an embedded NUL would cut the path short and name a
  // different file.
  if (database_path.find('\0') != std::string_view::npos) {
    return std::unexpected(SyncError::database("the database path holds a NUL character"));
  }
  auto conn = sqlite::Connection::open(std::filesystem::path(std::string(database_path)));
  if (!conn) return std::unexpected(conn.error());
  if (auto created = store::create_tables(*conn); !created) return std::unexpected(created.error());
  auto state = store::load_state(*conn);
  if (!state) return std::unexpected(state.error());
  // Without saved state the device is not enrolled, and installing the triggers is left to
  // finish_enrollment. With it, both steps share a transaction, so a failure keeps neither.
  if (*state) {
    auto prepared = in_transaction(*conn, [&]() -> Result<void> {
      if (auto installed = store::install_triggers(*conn); !installed) return installed;
      return adopt_known_fields(*conn);
    });
    if (!prepared) return std::unexpected(prepared.error());
  }
  return std::unique_ptr<SyncEngine>(new SyncEngine(std::move(*conn), std::move(keystore),
                                                    api::Api(std::move(transport), std::move(signer))));
}

Result<SyncStatus> SyncEngine::status() {
  // Held across all the reads, so that a concurrent forget_space cannot slip in between them.
  std::lock_guard lock(conn_mutex_);
  auto state = store::load_state(conn_);
  if (!state) return std::unexpected(state.error());
  SyncStatus status;
  // Before enrollment the ids keep their defaults, while the counts below are still read.
  if (*state) {
    status.space_id = (*state)->space_id;
    status.sync_device_id = (*state)->sync_device_id;
    status.last_error = (*state)->last_error;
  }
  auto dirty = store::dirty_rows(conn_);
  if (!dirty) return std::unexpected(dirty.error());
  status.pending_changes = dirty->size();
  auto failing = store::failing_rows(conn_);
  if (!failing) return std::unexpected(failing.error());
  status.failing_changes = store::failing_changes(*failing);
  return status;
}

Result<SpaceView> SyncEngine::space_view() {
  // Copied out under the lock so that the request below can run without it.
  std::optional<store::SyncState> state;
  {
    std::lock_guard lock(conn_mutex_);
    auto loaded = store::load_state(conn_);
    if (!loaded) return std::unexpected(loaded.error());
    state = std::move(*loaded);
  }
  auto space = api_.space();
  if (!space) return std::unexpected(space.error());
  // The outer result is the request's own failure; an empty value inside a successful one means
  // there is no space.
  if (!*space) return std::unexpected(SyncError::of(SyncError::Kind::NoSpace));
  const auto& reply = **space;
  // A device that is not enrolled skips these checks and sees the reply as it is. The space is
  // compared before the device, so a reply that differs in both is reported as SpaceStartedOver.
  if (state) {
    if (reply.space_id != state->space_id)
      return std::unexpected(SyncError::of(SyncError::Kind::SpaceStartedOver));
    if (reply.me.sync_device_id != state->sync_device_id) {
      return std::unexpected(SyncError::of(SyncError::Kind::DeviceRemoved));
    }
  }
  SpaceView view;
  view.space_id = reply.space_id;
  for (const auto& device : reply.devices) {
    view.devices.push_back({device.id, device.license_device_id, device.name, device.last_synced_at,
                            device.removed_at, reply.me.sync_device_id == device.id});
  }
  for (const auto& request : reply.join_requests) {
    view.join_requests.push_back({request.pairing_id, request.candidate.device_name});
  }
  return view;
}

Result<void> SyncEngine::forget_space() {
  std::lock_guard lock(conn_mutex_);
  return in_transaction(conn_, [&] { return store::forget(conn_); });
}

Result<void> SyncEngine::start_over(std::string_view device_name) {
  // The server goes first: if the deletion fails, the local state is kept. The lock is taken only
  // afterwards, in forget_space.
  if (auto deleted = api_.delete_space(trim_device_name(device_name)); !deleted) return deleted;
  return forget_space();
}

Result<store::SyncState> SyncEngine::state() {
  std::lock_guard lock(conn_mutex_);
  auto state = store::load_state(conn_);
  if (!state) return std::unexpected(state.error());
  // Callers get either a real state or NotEnrolled, and need not handle an empty one.
  if (!*state) return std::unexpected(SyncError::of(SyncError::Kind::NotEnrolled));
  return std::move(**state);
}

Result<Key> SyncEngine::encryption_secret() { return engine::encryption_secret(*keystore_); }

Result<Key> SyncEngine::space_key() {
  // Passes a way to fetch the sealed key, not the key itself, so the request is made only if
  // engine::space_key calls it.
  return engine::space_key(*keystore_, [&]() -> Result<Bytes> {
    auto envelope = api_.envelope();
    if (!envelope) return std::unexpected(envelope.error());
    return std::move(envelope->sealed_key);
  });
}

// Takes no lock itself. Whoever shares the connection between threads must hold its lock around
// the call, as the overload below does.
Result<void> SyncEngine::finish_enrollment(Keystore& keystore, const sqlite::Connection& conn,
                                           std::string_view space_id, std::string_view sync_device_id,
                                           const Key& space_key, Enrollment enrollment) {
  // The keystore is outside the database transaction, so a rollback does not undo this step.
  // Storing the key first means that state is never saved here unless the key was stored.
  if (auto stored = keystore.store_secret(SyncSecret::SpaceKey, space_key); !stored) {
    return std::unexpected(SyncError::from(stored.error()));
  }
  return in_transaction(conn, [&]() -> Result<void> {
    if (auto forgotten = store::forget(conn); !forgotten) return forgotten;
    int64_t clock_ms = 0, clock_counter = 0;
    // A new space passes the current time for undated rows, any other enrollment passes 0. Hlc
    // compares ms first, so 0 ranks below every later time.
    const int64_t undated_ms = enrollment == Enrollment::NewSpace ? now_unix_ms() : 0;
    if (auto marked = store::mark_existing_rows(conn, sync_device_id, undated_ms, clock_ms, clock_counter);
        !marked) {
      return marked;
    }
    store::SyncState state;
    state.space_id = std::string(space_id);
    state.sync_device_id = std::string(sync_device_id);
    // The clock values are those left after mark_existing_rows, so the state must be filled in
    // after that call.
    state.hlc_ms = clock_ms;
    state.hlc_counter = clock_counter;
    if (auto saved = store::save_state(conn, state); !saved) return saved;
    // Shares the transaction with save_state, so the state and the triggers are committed together
    // or not at all.
    return store::install_triggers(conn);
  });
}

Result<void> SyncEngine::finish_enrollment(std::string_view space_id, std::string_view sync_device_id,
                                           const Key& space_key, Enrollment enrollment) {
  std::lock_guard lock(conn_mutex_);
  return finish_enrollment(*keystore_, conn_, space_id, sync_device_id, space_key, enrollment);
}

}  // namespace tavrin_sync_core::engine
