// The store with 100,000 stored transcriptions: saving one, reading one
// session's, listing all, and deleting 1,000 by id. The file lives on disk in a temporary folder, with
// the store's own journal and sync settings.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "core/db/database.h"
#include "core/db/sqlite.h"
#include "testing/stored_transcriptions.h"

namespace {

using tavrin_core::db::Database;
namespace fs = std::filesystem;

constexpr int STORED = 100'000;
constexpr int DELETED = 1'000;

class Store {
 public:
  Store() {
    std::string pattern = (fs::temp_directory_path() / "tavrin-db-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
    dir_ = pattern;
    auto db = Database::open(dir_ / "Tavrin.sqlite");
    if (!db) throw std::runtime_error(db.error().message);
    db_.emplace(std::move(*db));
    fill(0, STORED, 1);
  }
  ~Store() {
    db_.reset();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  const Database& db() const { return *db_; }

  // As a file made before the createdAt index: the store adds it again
  // when it is next opened.
  void drop_created_at_index() const { raw_batch("DROP INDEX IF EXISTS transcriptions_createdAt_index;"); }
  void create_created_at_index() const {
    raw_batch("CREATE INDEX IF NOT EXISTS transcriptions_createdAt_index ON transcriptions (createdAt);");
  }
  // As a file made before the indexes for lookups ignoring ASCII case.
  void drop_nocase_indexes() const {
    raw_batch(
        "DROP INDEX IF EXISTS transcriptions_id_nocase_index;"
        "DROP INDEX IF EXISTS transcriptions_session_id_nocase_createdAt_index;");
  }
  void create_nocase_indexes() const {
    raw_batch(
        "CREATE INDEX IF NOT EXISTS transcriptions_id_nocase_index ON transcriptions (id COLLATE NOCASE);"
        "CREATE INDEX IF NOT EXISTS transcriptions_session_id_nocase_createdAt_index "
        "ON transcriptions (session_id COLLATE NOCASE, createdAt);");
  }

  // `count` rows "B-<n>" for n = from, from + step, ..., a second apart, some in sessions and
  // some with kept audio, with texts of a typical dictation's length.
  void fill(int from, int count, int step) const {
    if (auto done = tavrin_testing::add_transcription_rows(dir_ / "Tavrin.sqlite", from, count, step); !done)
      throw std::runtime_error(done.error());
  }
  void raw_batch(const char* sql) const {
    auto raw = tavrin_core::db::sqlite::Connection::open(dir_ / "Tavrin.sqlite", SQLITE_OPEN_READWRITE);
    if (!raw) throw std::runtime_error(raw.error().message);
    if (auto done = raw->execute_batch(sql); !done) throw std::runtime_error(done.error().message);
  }

 private:
  fs::path dir_;
  std::optional<Database> db_;
};

Store& store() {
  static Store instance;
  return instance;
}

// Saves one new transcription; with the argument 0, on a file without the
// indexes for lookups ignoring ASCII case.
void BM_SaveTranscription(benchmark::State& state) {
  const auto& s = store();
  const bool indexed = state.range(0) != 0;
  if (!indexed) s.drop_nocase_indexes();
  const auto& db = s.db();
  auto record = tavrin_core::models::Transcription::create(
      "Thanks for the demo yesterday. We'd like to start the pilot next month; when are you free to talk?",
      "thanks for the demo yesterday we'd like to start the pilot next month when are you free to talk");
  record.source_app_name = "Editor";
  record.recording_duration = 4.2;
  int64_t n = 0;
  for (auto _ : state) {
    record.id = fmt::format("SAVE-{}", n++);
    if (auto saved = db.save_transcription(record); !saved)
      state.SkipWithError(saved.error().message.c_str());
  }
  // After the timed loop: leave the table as it was for the other benchmarks.
  std::vector<std::string> ids;
  for (int64_t i = 0; i < n; ++i) ids.push_back(fmt::format("SAVE-{}", i));
  (void)db.delete_by_ids(tavrin_core::models::DataTable::Transcriptions, ids);
  if (!indexed) s.create_nocase_indexes();
}
BENCHMARK(BM_SaveTranscription)->ArgName("indexed")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// A delivered dictation's writes: the transcription and its prompt's use
// count, as two commits (argument 0) or as one (argument 1).
void BM_SaveTranscriptionAndCountUse(benchmark::State& state) {
  const auto& db = store().db();
  tavrin_core::models::Prompt prompt;
  prompt.id = "BENCH-PROMPT";
  prompt.name = "Bench";
  if (auto saved = db.save_prompt(prompt); !saved) state.SkipWithError(saved.error().message.c_str());
  auto record = tavrin_core::models::Transcription::create("Thanks for the demo yesterday.",
                                                           "thanks for the demo yesterday");
  const bool one_commit = state.range(0) != 0;
  int64_t n = 0;
  for (auto _ : state) {
    record.id = fmt::format("COUNTED-{}", n++);
    if (one_commit) {
      if (auto both = db.save_transcription_counting(record, prompt.id); !both.saved || !both.counted)
        state.SkipWithError("the save or the count failed");
    } else if (!db.save_transcription(record) || !db.increment_prompt_usage(prompt.id)) {
      state.SkipWithError("the save or the count failed");
    }
  }
  std::vector<std::string> ids;
  for (int64_t i = 0; i < n; ++i) ids.push_back(fmt::format("COUNTED-{}", i));
  (void)db.delete_by_ids(tavrin_core::models::DataTable::Transcriptions, ids);
  (void)db.delete_prompt(prompt.id);
}
BENCHMARK(BM_SaveTranscriptionAndCountUse)
    ->ArgName("one_commit")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond);

// Reads one session's ten transcriptions, in order, as a session summary
// does; with the argument 0, on a file without the indexes.
void BM_SessionTranscriptions(benchmark::State& state) {
  const auto& s = store();
  const bool indexed = state.range(0) != 0;
  if (!indexed) s.drop_nocase_indexes();
  int64_t n = 0;
  for (auto _ : state) {
    auto list = s.db().session_transcriptions(fmt::format("s-{}", n++ % (STORED / 100)));
    if (!list || list->size() != 10) state.SkipWithError("the session's transcriptions were not read");
    benchmark::DoNotOptimize(list);
  }
  if (!indexed) s.create_nocase_indexes();
}
BENCHMARK(BM_SessionTranscriptions)->ArgName("indexed")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

void BM_ListTranscriptions(benchmark::State& state) {
  const auto& db = store().db();
  for (auto _ : state) {
    auto list = db.list_transcriptions();
    if (!list || list->size() != STORED) state.SkipWithError("list failed");
    benchmark::DoNotOptimize(list);
  }
  state.SetItemsProcessed(state.iterations() * STORED);
}
BENCHMARK(BM_ListTranscriptions)->Unit(benchmark::kMillisecond);

// The same list on a file without the createdAt index (a sort of all rows).
void BM_ListTranscriptionsWithoutCreatedAtIndex(benchmark::State& state) {
  const auto& s = store();
  s.drop_created_at_index();
  for (auto _ : state) {
    auto list = s.db().list_transcriptions();
    if (!list) state.SkipWithError(list.error().message.c_str());
    if (list && list->size() != STORED) state.SkipWithError("not every row listed");
    benchmark::DoNotOptimize(list);
  }
  s.create_created_at_index();
  state.SetItemsProcessed(state.iterations() * STORED);
}
BENCHMARK(BM_ListTranscriptionsWithoutCreatedAtIndex)->Unit(benchmark::kMillisecond);

// Deletes 1,000 of the stored rows, spread over the table, then puts them
// back outside the timed part.
template <typename Delete>
void delete_thousand(benchmark::State& state, Delete remove) {
  const auto& s = store();
  std::vector<std::string> ids;
  for (int i = 0; i < DELETED; ++i) ids.push_back(fmt::format("B-{:06}", i * (STORED / DELETED)));
  for (auto _ : state) {
    remove(s.db(), ids);
    if (state.error_occurred()) break;
    state.PauseTiming();
    s.fill(0, DELETED, STORED / DELETED);
    state.ResumeTiming();
  }
}

void BM_DeleteTranscriptions1000(benchmark::State& state) {
  delete_thousand(state, [&](const Database& db, const std::vector<std::string>& ids) {
    auto paths = db.delete_transcriptions(ids);
    if (!paths || paths->size() != 334) state.SkipWithError("delete failed");
  });
}
BENCHMARK(BM_DeleteTranscriptions1000)->Unit(benchmark::kMillisecond);

void BM_DeleteByIds1000(benchmark::State& state) {
  delete_thousand(state, [&](const Database& db, const std::vector<std::string>& ids) {
    if (!db.delete_by_ids(tavrin_core::models::DataTable::Transcriptions, ids))
      state.SkipWithError("delete failed");
  });
}
BENCHMARK(BM_DeleteByIds1000)->Unit(benchmark::kMillisecond);

}  // namespace
