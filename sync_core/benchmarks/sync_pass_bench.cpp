// A sync pass over loopback: one device pushes 10,000 changed rows, a second
// device of the same account pulls and merges them.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "testing/sync_devices.h"

namespace {

using namespace tavrin_sync_core;
using tavrin_testing::SyncService;
using tavrin_testing::SyncTestDevice;

constexpr int kRows = 10'000;

void insert_entries(SyncTestDevice& device) {
  auto conn = sqlite::Connection::open(device.database_path());
  if (!conn) throw std::runtime_error(conn.error().display());
  std::string sql = "BEGIN;";
  for (int i = 0; i < kRows; ++i) {
    sql += fmt::format(
        "INSERT INTO dictionary_entries (id, findText, replaceText) VALUES ('E-{}', 'find {}', "
        "'replace {}');",
        i, i, i);
  }
  sql += "COMMIT;";
  if (auto done = conn->execute_batch(sql); !done) throw std::runtime_error(done.error().display());
}

engine::SyncReport run_pass(SyncTestDevice& device, benchmark::State& state) {
  auto report = device.engine().sync();
  if (!report) {
    state.SkipWithError(report.error().display().c_str());
    return {};
  }
  return *report;
}

void BM_PassPushingTenThousandRows(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    SyncService service;
    SyncTestDevice desk(service, "txn-bench", "dev-desk");
    desk.create_space();
    insert_entries(desk);
    state.ResumeTiming();
    auto report = run_pass(desk, state);
    state.counters["pushed"] = report.pushed;
  }
}
BENCHMARK(BM_PassPushingTenThousandRows)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_PassPullingTenThousandRows(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    SyncService service;
    SyncTestDevice desk(service, "txn-bench", "dev-desk");
    desk.create_space();
    insert_entries(desk);
    run_pass(desk, state);
    SyncTestDevice laptop(service, "txn-bench", "dev-laptop");
    laptop.join_space(desk.recovery_key());
    state.ResumeTiming();
    auto report = run_pass(laptop, state);
    state.counters["pulled"] = report.pulled;
  }
}
BENCHMARK(BM_PassPullingTenThousandRows)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
