// The dashboards' statistics over 100,000 stored transcriptions, read from a
// real store through a real core: the Stats snapshot, the Home page's usage
// summary and activity grid, the change key every render builds, and a
// render's lookup when the memo already holds the key. Build it in a Release
// build folder; the goal is under 100 ms for the figures.

#include <benchmark/benchmark.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "core/db/database.h"
#include "interface/app/state.h"
#include "interface/features/kit/stats/activity_grid.h"
#include "interface/features/kit/stats/cached.h"
#include "interface/features/kit/stats/change_key.h"
#include "interface/features/kit/stats/usage_summary.h"
#include "interface/features/stats/snapshot.h"
#include "testing/core_home.h"
#include "testing/dictation_history.h"

namespace {

using namespace std::chrono_literals;
using namespace tavrin::features::stats;

constexpr int kStored = 100'000;
constexpr std::int64_t kEnd = 1767225600;  // 2026-01-01 UTC

struct Stand {
  tavrin_testing::CoreHome home;
  tavrin::framework::App app;
  std::shared_ptr<tavrin::app::PostGate> gate = tavrin::app::PostGate::open(app);
  std::shared_ptr<tavrin_core::app::Core> core;
  tavrin::framework::Entity<tavrin::state::AppState> state;
  tavrin::features::kit::CivilDate today;

  Stand() {
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
    auto opened = home.open();
    if (!opened) throw std::runtime_error(opened.error().message());
    core = opened->core;
    auto filled = tavrin_testing::add_dictation_history(
        home.data_folder() / std::string(tavrin_core::db::DATABASE_FILE_NAME), {kStored, kEnd, 365});
    if (!filled) throw std::runtime_error(filled.error());
    state = tavrin::state::AppState::create(app, core, std::move(opened->events), gate);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (list().size() != kStored) {
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("timed out");
      app.run_until_idle();
      std::this_thread::sleep_for(1ms);
    }
    today = tavrin::features::kit::LocalTime::from_unix(kEnd).date;
  }
  ~Stand() { gate->close(); }
  const std::vector<tavrin_core::models::TranscriptionListItem>& list() {
    return state.read(app).transcriptions;
  }
};

Stand& stand() {
  static Stand s;
  return s;
}

void BM_StatsSnapshot(benchmark::State& st) {
  auto& s = stand();
  for (auto _ : st) benchmark::DoNotOptimize(StatsSnapshot::create(s.list(), s.today));
  st.SetItemsProcessed(st.iterations() * kStored);
}
BENCHMARK(BM_StatsSnapshot)->Unit(benchmark::kMillisecond);

void BM_UsageSummaryWeek(benchmark::State& st) {
  auto& s = stand();
  for (auto _ : st) benchmark::DoNotOptimize(UsageSummary::create(s.list(), TimeRange::Week, s.today));
}
BENCHMARK(BM_UsageSummaryWeek)->Unit(benchmark::kMillisecond);

void BM_UsageSummaryMonth(benchmark::State& st) {
  auto& s = stand();
  for (auto _ : st) benchmark::DoNotOptimize(UsageSummary::create(s.list(), TimeRange::Month, s.today));
}
BENCHMARK(BM_UsageSummaryMonth)->Unit(benchmark::kMillisecond);

void BM_ActivityGrid(benchmark::State& st) {
  auto& s = stand();
  for (auto _ : st) benchmark::DoNotOptimize(ActivityGrid::create(s.list(), s.today, 0));
}
BENCHMARK(BM_ActivityGrid)->Unit(benchmark::kMillisecond);

// What every render of either page pays: the key, then a memo hit.
void BM_CachedRender(benchmark::State& st) {
  auto& s = stand();
  Cached<TranscriptionsChangeKey, StatsSnapshot> memo;
  memo.get(TranscriptionsChangeKey::create(s.list(), s.today),
           [&] { return StatsSnapshot::create(s.list(), s.today); });
  int computed = 0;
  for (auto _ : st) {
    auto key = TranscriptionsChangeKey::create(s.list(), s.today);
    benchmark::DoNotOptimize(memo.get(key, [&] {
      ++computed;
      return StatsSnapshot::create(s.list(), s.today);
    }));
  }
  if (computed != 0) st.SkipWithError("the memo recomputed an unchanged key");
}
BENCHMARK(BM_CachedRender)->Unit(benchmark::kMicrosecond);

}  // namespace
