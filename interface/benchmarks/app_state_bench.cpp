// AppState with 100,000 stored transcriptions on a real core: how long a
// DataChanged holds the interface thread (applying the event, then applying
// the reloaded list), and how long until the new list is in AppState.
// Build it in a Release build folder.

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "core/db/database.h"
#include "interface/app/state.h"
#include "testing/core_home.h"
#include "testing/stored_transcriptions.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tavrin::state::AppState;
namespace models = tavrin_core::models;

constexpr int kStored = 100'000;

struct Stand {
  tavrin_testing::CoreHome home;
  tavrin::framework::App app;
  std::shared_ptr<tavrin::app::PostGate> gate = tavrin::app::PostGate::open(app);
  std::shared_ptr<tavrin_core::app::Core> core;
  tavrin::framework::Entity<AppState> state;

  Stand() {
    auto opened = home.open();
    if (!opened) throw std::runtime_error(opened.error().message());
    core = opened->core;
    auto filled = tavrin_testing::add_transcription_rows(
        home.data_folder() / std::string(tavrin_core::db::DATABASE_FILE_NAME), 1, kStored);
    if (!filled) throw std::runtime_error(filled.error());
    state = AppState::create(app, core, std::move(opened->events), gate);
    wait_for([&] { return state.read(app).transcriptions.size() == kStored; });
  }
  ~Stand() { gate->close(); }

  // The longest turn of the interface thread, and the most time the thread
  // itself ran in one turn (the rest went to other threads on a busy machine).
  struct Turn {
    Clock::duration wall{}, cpu{};
  };

  // Runs the interface thread's pending work in turns until `done`.
  template <class Done>
  Turn wait_for(Done done) {
    Turn longest;
    const auto deadline = Clock::now() + 30s;
    while (!done()) {
      if (Clock::now() > deadline) throw std::runtime_error("timed out");
      const auto start = Clock::now();
      const auto start_cpu = thread_cpu();
      app.run_until_idle();
      longest.wall = std::max(longest.wall, Clock::now() - start);
      longest.cpu = std::max(longest.cpu, thread_cpu() - start_cpu);
      std::this_thread::sleep_for(100us);
    }
    return longest;
  }

  static Clock::duration thread_cpu() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(t.tv_sec) +
                                                       std::chrono::nanoseconds(t.tv_nsec));
  }
};

void BM_DataChangedWith100000Transcriptions(benchmark::State& bench) {
  Stand stand;
  double longest_hold_ms = 0, longest_hold_cpu_ms = 0, total_hold_ms = 0;
  auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  for (auto _ : bench) {
    const auto* before = stand.state.read(stand.app).transcriptions.data();
    const auto sent = Clock::now();
    stand.core->emit(tavrin_core::events::DataChanged{models::DataTable::Transcriptions});
    const auto hold =
        stand.wait_for([&] { return stand.state.read(stand.app).transcriptions.data() != before; });
    const auto latency = Clock::now() - sent;
    bench.SetIterationTime(std::chrono::duration<double>(latency).count());
    longest_hold_ms = std::max(longest_hold_ms, ms(hold.wall));
    longest_hold_cpu_ms = std::max(longest_hold_cpu_ms, ms(hold.cpu));
    total_hold_ms += ms(hold.wall);
  }
  bench.counters["longest_interface_turn_ms"] = longest_hold_ms;
  bench.counters["most_turn_cpu_ms"] = longest_hold_cpu_ms;
  bench.counters["mean_longest_turn_ms"] = total_hold_ms / static_cast<double>(bench.iterations());
  bench.counters["rows"] = static_cast<double>(stand.state.read(stand.app).transcriptions.size());
}
BENCHMARK(BM_DataChangedWith100000Transcriptions)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20)
    ->MeasureProcessCPUTime();

// A burst of changes (a sync pull, a bulk delete) coalesces into few reads.
void BM_BurstOf50DataChanged(benchmark::State& bench) {
  Stand stand;
  for (auto _ : bench) {
    const auto* before = stand.state.read(stand.app).transcriptions.data();
    const auto sent = Clock::now();
    for (int i = 0; i < 50; ++i)
      stand.core->emit(tavrin_core::events::DataChanged{models::DataTable::Transcriptions});
    const auto hold =
        stand.wait_for([&] { return stand.state.read(stand.app).transcriptions.data() != before; });
    // Let the one follow-up read finish too.
    std::this_thread::sleep_for(600ms);
    stand.app.run_until_idle();
    bench.SetIterationTime(std::chrono::duration<double>(Clock::now() - sent).count());
    bench.counters["longest_interface_turn_ms"] =
        std::chrono::duration<double, std::milli>(hold.wall).count();
  }
}
BENCHMARK(BM_BurstOf50DataChanged)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->MeasureProcessCPUTime();

}  // namespace
