// The bookkeeping's costs that the application's connection waits on: the
// change triggers on bulk writes, marking every row at enrollment, and the
// dirty-row query when almost every row is clean.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "core/db/database.h"
#include "sync_core/store.h"
#include "testing/temp_dir.h"

namespace {

using namespace tavrin_sync_core;

// Two handles on one database file: the application's Database is opened first, then the engine's
// own connection, which creates the sync tables and runs the benchmarks' SQL.
struct Fixture {
  Fixture() : path(dir / "Tavrin.sqlite") {
    auto db = tavrin_core::db::Database::open(path);
    if (!db) throw std::runtime_error(db.error().message);
    app.emplace(std::move(*db));
    engine.emplace(std::move(*sqlite::Connection::open(path)));
    if (!store::create_tables(*engine)) throw std::runtime_error("tables");
  }
  void run(const std::string& sql) {
    if (!engine->execute_batch(sql)) throw std::runtime_error(sql);
  }
  void insert_entries(int count, int offset) {
    // One transaction for the whole batch, so the time shows the work per row and not a commit per
    // row.
    run("BEGIN;");
    for (int i = 0; i < count; ++i) {
      run(fmt::format("INSERT INTO dictionary_entries (id, findText, replaceText) VALUES ('E-{}', 'f', 'r');",
                      offset + i));
    }
    run("COMMIT;");
  }

  // Declared first because path is built from it, and because members are destroyed in reverse
  // order: both connections close before the directory goes.
  tavrin_testing::TempDir dir;
  std::filesystem::path path;
  std::optional<tavrin_core::db::Database> app;
  std::optional<sqlite::Connection> engine;
};

void BM_InsertThousandEntries(benchmark::State& state) {
  Fixture fixture;
  if (state.range(0) == 1 && !store::install_triggers(*fixture.engine)) state.SkipWithError("triggers");
  int offset = 0;
  for (auto _ : state) {
    fixture.insert_entries(1000, offset);
    // Gives each iteration new ids, E-0 to E-999 and then E-1000 to E-1999, so the table grows as
    // the run goes on.
    offset += 1000;
  }
  state.SetLabel(state.range(0) == 1 ? "tracked" : "untracked");
}
BENCHMARK(BM_InsertThousandEntries)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_MarkExistingRows(benchmark::State& state) {
  Fixture fixture;
  fixture.insert_entries(static_cast<int>(state.range(0)), 0);
  for (auto _ : state) {
    fixture.run("BEGIN IMMEDIATE;");
    int64_t ms = 0, counter = 0;
    if (!store::mark_existing_rows(*fixture.engine, "dev", 1700000000000, ms, counter))
      state.SkipWithError("mark");
    // Takes the marks back, so that each iteration starts from the same unmarked rows. The
    // transaction's own cost is part of the time.
    fixture.run("ROLLBACK;");
  }
}
BENCHMARK(BM_MarkExistingRows)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_DirtyRowsAmongClean(benchmark::State& state) {
  Fixture fixture;
  fixture.run("BEGIN;");
  for (int i = 0; i < state.range(0); ++i) {
    // One row in a thousand is dirty: 100 of the 100000, at i = 0, 1000 and so on up to 99000.
    fixture.run(
        fmt::format("INSERT INTO sync_rows (\"table\", row_id, dirty) VALUES ('prompts', 'p-{}', {});", i,
                    i % 1000 == 0 ? 1 : 0));
  }
  fixture.run("COMMIT;");
  for (auto _ : state) {
    auto rows = store::dirty_rows(*fixture.engine);
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_DirtyRowsAmongClean)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace
