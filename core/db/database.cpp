#include "core/db/database.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "core/db/connection.h"
#include "core/support/log.h"
#include "core/support/thread.h"

namespace tavrin_core::db {

namespace {

// A new database file is made readable by its owner alone; SQLite gives its
// -wal and -shm files the database file's mode. An existing file, or one
// that cannot be made here, is left to SQLite.
void create_private_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return;
  ::fchmod(fd, 0600);
  ::close(fd);
}

constexpr int OPEN_FLAGS = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
constexpr int BUSY_TIMEOUT_MS = 5000;
constexpr int BACKUP_PAGES_PER_STEP = 100;
// The first 256 MiB of the file; SQLite reads anything past it as usual.
constexpr const char* MMAP_SIZE_PRAGMA = "PRAGMA mmap_size = 268435456;";
constexpr const char* READER_CACHE_PRAGMA = "PRAGMA cache_size = -128;";

constexpr const char* SCHEMA = R"sql(
CREATE TABLE IF NOT EXISTS "prompts" (
  "id" TEXT PRIMARY KEY NOT NULL,
  "name" TEXT NOT NULL,
  "instructions" TEXT NOT NULL,
  "prompt" TEXT NOT NULL,
  "reasoning" TEXT NOT NULL DEFAULT 'fast',
  "usage" INTEGER NOT NULL DEFAULT 0,
  "isPinned" INTEGER NOT NULL DEFAULT 0,
  "optimized" INTEGER NOT NULL DEFAULT 0,
  "reasoningAuto" INTEGER NOT NULL DEFAULT 0,
  "reasoningAutoFingerprint" TEXT,
  "onlyWhenAsked" INTEGER NOT NULL DEFAULT 0
) STRICT;
CREATE TABLE IF NOT EXISTS "dictionary_entries" (
  "id" TEXT PRIMARY KEY NOT NULL,
  "findText" TEXT NOT NULL,
  "replaceText" TEXT NOT NULL,
  "isRegex" INTEGER NOT NULL DEFAULT 0,
  "isCaseSensitive" INTEGER NOT NULL DEFAULT 1,
  "isSmart" INTEGER NOT NULL DEFAULT 0
) STRICT;
CREATE TABLE IF NOT EXISTS "app_prompt_defaults" (
  "id" TEXT PRIMARY KEY NOT NULL,
  "appName" TEXT NOT NULL,
  "bundleIdentifier" TEXT NOT NULL,
  "appPath" TEXT NOT NULL,
  "dictationPromptId" TEXT NOT NULL DEFAULT 'none',
  "anchoredPromptId" TEXT NOT NULL DEFAULT 'none',
  "sessionPromptId" TEXT NOT NULL DEFAULT 'none',
  "preventAutoPaste" INTEGER NOT NULL DEFAULT 0,
  "autoPauseDictationSessions" INTEGER NOT NULL DEFAULT 0,
  "autoPromptIds" TEXT NOT NULL DEFAULT ''
) STRICT;
CREATE TABLE IF NOT EXISTS "sessions" (
  "id" TEXT PRIMARY KEY NOT NULL,
  "title" TEXT NOT NULL,
  "createdAt" TEXT NOT NULL,
  "updatedAt" TEXT NOT NULL,
  "endedAt" TEXT,
  "duration" REAL,
  "summary_headline" TEXT,
  "summary_text" TEXT,
  "summary_key_topics_json" TEXT,
  "summary_action_items_json" TEXT,
  "summary_confidence" REAL,
  "summary_updated_at" TEXT
) STRICT;
CREATE TABLE IF NOT EXISTS "transcriptions" (
  "id" TEXT PRIMARY KEY NOT NULL,
  "message" TEXT NOT NULL,
  "messageRaw" TEXT NOT NULL,
  "createdAt" TEXT NOT NULL,
  "processing_time" REAL,
  "mode_name" TEXT,
  "language" TEXT,
  "status" TEXT NOT NULL DEFAULT 'completed',
  "audioFilePath" TEXT,
  "recording_duration" REAL,
  "source_app_name" TEXT,
  "source_bundle_identifier" TEXT,
  "source_app_path" TEXT,
  "session_id" TEXT,
  "route_kind" TEXT,
  "route_action" TEXT,
  "route_confidence" REAL,
  "use_for_session_context" INTEGER NOT NULL DEFAULT 1,
  "use_for_session_summary" INTEGER NOT NULL DEFAULT 1,
  "auto_prompt_id" TEXT,
  "auto_prompt_probability" REAL
) STRICT;
CREATE INDEX IF NOT EXISTS "transcriptions_status_createdAt_index"
  ON "transcriptions" ("status", "createdAt");
CREATE INDEX IF NOT EXISTS "transcriptions_session_id_createdAt_index"
  ON "transcriptions" ("session_id", "createdAt");
-- The list of all transcriptions, newest first, without a sort. An extra
-- index leaves the file readable by versions that do not know it.
CREATE INDEX IF NOT EXISTS "transcriptions_createdAt_index"
  ON "transcriptions" ("createdAt");
-- Identifiers compare ignoring ASCII case: these serve every lookup by id
-- and by session without a scan.
CREATE INDEX IF NOT EXISTS "prompts_id_nocase_index" ON "prompts" ("id" COLLATE NOCASE);
CREATE INDEX IF NOT EXISTS "dictionary_entries_id_nocase_index"
  ON "dictionary_entries" ("id" COLLATE NOCASE);
CREATE INDEX IF NOT EXISTS "app_prompt_defaults_id_nocase_index"
  ON "app_prompt_defaults" ("id" COLLATE NOCASE);
CREATE INDEX IF NOT EXISTS "sessions_id_nocase_index" ON "sessions" ("id" COLLATE NOCASE);
CREATE INDEX IF NOT EXISTS "transcriptions_id_nocase_index" ON "transcriptions" ("id" COLLATE NOCASE);
CREATE INDEX IF NOT EXISTS "transcriptions_session_id_nocase_createdAt_index"
  ON "transcriptions" ("session_id" COLLATE NOCASE, "createdAt");
)sql";

spdlog::logger& db_log() {
  static spdlog::logger& log = support::log::logger("tavrin_core::db");
  return log;
}

// Logs every statement the store issues at trace level (without its values).
int trace_statement(unsigned kind, void*, void*, void* sql) {
  if (kind != SQLITE_TRACE_STMT || !db_log().should_log(spdlog::level::trace)) return 0;
  std::string_view text(static_cast<const char*>(sql));
  if (!text.starts_with("--")) db_log().trace("sql: {}", text);  // trigger bodies come as comments
  return 0;
}

bool is_busy_or_locked(int code) {
  int primary = code & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

}  // namespace

std::string_view table_name(models::DataTable table) {
  switch (table) {
    case models::DataTable::Prompts: return "prompts";
    case models::DataTable::DictionaryEntries: return "dictionary_entries";
    case models::DataTable::Transcriptions: return "transcriptions";
    case models::DataTable::Sessions: return "sessions";
    case models::DataTable::AppPromptDefaults: return "app_prompt_defaults";
  }
  return "prompts";  // unreachable: the switch covers every table
}

std::string placeholders(size_t n) {
  std::string out;
  out.reserve(n * 3);
  for (size_t i = 0; i < n; ++i) out += i == 0 ? "?" : ", ?";
  return out;
}

Checkpointer::~Checkpointer() {
  if (watched_ != nullptr) sqlite3_wal_hook(watched_, nullptr, nullptr);
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wanted_changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Checkpointer::watch(const sqlite::Connection& connection) {
  // Replaces the automatic checkpoint, which would run inside a commit.
  watched_ = connection.get();
  sqlite3_wal_hook(watched_, &Checkpointer::on_commit, this);
}

int Checkpointer::on_commit(void* self, sqlite3* db, const char* name, int pages) {
  if (pages >= kLogLimitPages) {
    (void)sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  } else if (pages >= kCheckpointPages) {
    static_cast<Checkpointer*>(self)->wake();
  }
  return SQLITE_OK;
}

void Checkpointer::wake() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    wanted_ = true;
    if (!thread_.joinable()) thread_ = support::spawn_named("tavrin-wal", [this] { run(); });
  }
  wanted_changed_.notify_all();
}

void Checkpointer::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    wanted_changed_.wait(lock, [&] { return wanted_ || stopping_; });
    if (stopping_) return;
    wanted_ = false;
    lock.unlock();
    checkpoint();
    lock.lock();
  }
}

void Checkpointer::checkpoint() const {
  // Opened for each checkpoint: one comes every thousand pages written.
  // Never creates a file: one moved away or deleted is left alone.
  auto connection =
      sqlite::Connection::open(path_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
  if (!connection) {
    db_log().warn("could not open the database to checkpoint its log: {}", connection.error().message);
    return;
  }
  sqlite3_busy_timeout(connection->get(), BUSY_TIMEOUT_MS);
  int pages = 0, copied = 0;
  if (int rc =
          sqlite3_wal_checkpoint_v2(connection->get(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &pages, &copied);
      rc != SQLITE_OK) {
    db_log().warn("could not checkpoint the database's log: {}",
                  sqlite::last_error(connection->get()).message);
    return;
  }
  db_log().trace("checkpoint: {} of {} pages copied", copied, pages);
}

Database::Database(std::unique_ptr<Shared> shared) : shared_(std::move(shared)) {}
Database::Database(Database&&) noexcept = default;
Database& Database::operator=(Database&&) noexcept = default;
Database::~Database() = default;

DbResult<Database> Database::open(const std::filesystem::path& path) {
  std::error_code ignored;  // opening the file reports a folder that could not be made
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ignored);
  create_private_file(path);

  auto connection = sqlite::Connection::open(path, OPEN_FLAGS);
  if (!connection) return std::unexpected(connection.error());
  sqlite3_trace_v2(connection->get(), SQLITE_TRACE_STMT, trace_statement, nullptr);
  if (int rc = sqlite3_busy_timeout(connection->get(), BUSY_TIMEOUT_MS); rc != SQLITE_OK) {
    return std::unexpected(sqlite::last_error(connection->get()));
  }
  if (auto wal = connection->execute_batch("PRAGMA journal_mode = WAL;"); !wal) {
    return std::unexpected(wal.error());
  }
  // With the log, a commit needs no flush to disk to survive a crash of the
  // program, and a power loss can only drop the latest commits, never
  // damage the file; only checkpoints flush. Any other journal keeps FULL.
  if (auto mode = query_text(*connection, "PRAGMA journal_mode;"); mode && *mode == "wal") {
    if (auto normal = connection->execute_batch("PRAGMA synchronous = NORMAL;"); !normal)
      return std::unexpected(normal.error());
  }
  // Pages read straight from the file's mapping instead of copied in one
  // read call each: listing every transcription reads the whole file. Only
  // a speed-up, so a refusal leaves the connection as it is.
  if (auto mapped = connection->execute_batch(MMAP_SIZE_PRAGMA); !mapped) {
    db_log().warn("reading the database through a memory map is off: {}", mapped.error().message);
  }
  if (auto schema = connection->execute_batch(SCHEMA); !schema) return std::unexpected(schema.error());
  return Database(std::make_unique<Shared>(std::move(*connection), path));
}

std::vector<const sqlite::Connection*> Database::Shared::readers(size_t count) {
  while (reader_connections.size() < count && !readers_failed) {
    auto opened =
        sqlite::Connection::open(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
    if (!opened) {
      db_log().warn("lists are read on fewer connections: another one did not open: {}",
                    opened.error().message);
      readers_failed = true;
      break;
    }
    sqlite3_trace_v2(opened->get(), SQLITE_TRACE_STMT, trace_statement, nullptr);
    sqlite3_busy_timeout(opened->get(), BUSY_TIMEOUT_MS);
    // Read without a map of the file: the pages a whole list read touches
    // would stay in the program's resident memory (about the file's size
    // with 100,000 stored), where read calls leave only the page cache.
    // For the same reason a small cache of pages: a list is read once
    // from end to end, and the kernel keeps the file's pages anyway.
    if (auto small = opened->execute_batch(READER_CACHE_PRAGMA); !small)
      db_log().warn("a list reader keeps the default page cache: {}", small.error().message);
    reader_connections.push_back(std::move(*opened));
  }
  std::vector<const sqlite::Connection*> out;
  for (size_t i = 0; i < std::min(count, reader_connections.size()); ++i)
    out.push_back(&reader_connections[i]);
  return out;
}

DbResult<void> Database::copy_file(const std::filesystem::path& source,
                                   const std::filesystem::path& destination) {
  auto from = sqlite::Connection::open(source, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
  if (!from) return std::unexpected(from.error());
  create_private_file(destination);
  auto to = sqlite::Connection::open(destination, OPEN_FLAGS);
  if (!to) return std::unexpected(to.error());

  sqlite3_backup* backup = sqlite3_backup_init(to->get(), "main", from->get(), "main");
  if (backup == nullptr) return std::unexpected(sqlite::last_error(to->get()));
  int rc = SQLITE_OK;
  while (true) {
    rc = sqlite3_backup_step(backup, BACKUP_PAGES_PER_STEP);
    db_log().trace("backup step: {} of {} pages left", sqlite3_backup_remaining(backup),
                   sqlite3_backup_pagecount(backup));
    if (rc != SQLITE_OK) break;
  }
  sqlite3_backup_finish(backup);
  if (rc == SQLITE_DONE) return {};
  if (is_busy_or_locked(rc)) return std::unexpected(sqlite::error_from_code(rc));
  // The destination connection carries the failed step's own message.
  DbError error = sqlite::last_error(to->get());
  if (error.code == SQLITE_OK) error = sqlite::error_from_code(rc);
  return std::unexpected(std::move(error));
}

DbResult<void> Database::delete_by_ids(models::DataTable table, std::span<const std::string> ids) const {
  if (ids.empty()) return {};
  auto connection = shared_->lock();
  return in_transaction(*connection, [&] {
    return for_each_run(ids, [&](std::span<const std::string> run_ids) -> DbResult<void> {
      auto deleted = run(*connection,
                         fmt::format(R"(DELETE FROM "{}" WHERE "id" COLLATE NOCASE IN ({}))",
                                     table_name(table), placeholders(run_ids.size())),
                         run_ids);
      if (!deleted) return std::unexpected(deleted.error());
      return {};
    });
  });
}

}  // namespace tavrin_core::db
