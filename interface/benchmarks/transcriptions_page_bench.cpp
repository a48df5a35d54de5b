// The Transcriptions page over 100,000 stored transcriptions on a real core
// and store: building the presentation, a search of every row (in ASCII and
// in other scripts), a search keystroke and a filter change; opening the page, one frame, and scrolling to
// the end page by page. CPU is the interface thread's time.

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <vector>

#include "interface/app/state.h"
#include "interface/benchmarks/list_page_stand.h"
#include "interface/features/transcriptions/page.h"
#include "interface/tests/list_controls_fixture.h"
#include "testing/stored_transcriptions.h"

namespace {

using namespace std::chrono_literals;
namespace fw = tavrin::framework;
namespace tr = tavrin::features::transcriptions;

constexpr int kStored = 100'000;

// The rows "B-000001".. straight into the database.
void fill(const std::filesystem::path& database) {
  auto filled = tavrin_testing::add_transcription_rows(database, 1, kStored);
  if (!filled) throw std::runtime_error(filled.error());
}

struct Stand : tavrin::bench::ListPageStand<tr::TranscriptionsPage> {
  Stand()
      : ListPageStand(1'700'200'000, fill,
                      [](const tavrin::state::AppState& s) { return s.transcriptions.size() == kStored; }) {}
};

Stand& stand() {
  static Stand s;
  return s;
}

void BM_BuildPresentation(benchmark::State& bench) {
  auto& s = stand();
  const auto& all = s.state.read(*s.h.app).transcriptions;
  tr::list_model::TranscriptionListQuery query;
  std::size_t rows = 0;
  for (auto _ : bench) {
    auto p = tr::list_model::TranscriptionListPresentation::build(all, query, {2023, 11, 17});
    rows = p.transcriptions.size();
    benchmark::DoNotOptimize(p);
  }
  bench.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_BuildPresentation)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// This thread's CPU time.
double thread_cpu_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The stored rows with an accented letter and a dash in each text, as
// dictations in most languages have.
const std::vector<tr::list_model::Item>& rows_in_other_scripts() {
  static const auto rows = [] {
    auto copy = stand().state.read(*stand().h.app).transcriptions;
    for (auto& item : copy) {
      item.message = item.message.str() + " caf\u00E9 \u2014 d\u00E9j\u00E0";
      item.messageRaw = item.messageRaw.str() + " caf\u00E9 \u2014 d\u00E9j\u00E0";
    }
    return copy;
  }();
  return rows;
}

// A search that no held rows can serve: every stored row is searched.
void BM_SearchEveryRow(benchmark::State& bench, bool other_scripts) {
  auto& s = stand();
  const auto& all = other_scripts ? rows_in_other_scripts() : s.state.read(*s.h.app).transcriptions;
  tr::list_model::TranscriptionListQuery query;
  query.search_text = "dictation 42";
  std::size_t rows = 0;
  const double start = thread_cpu_ms();
  for (auto _ : bench) {
    auto p = tr::list_model::TranscriptionListPresentation::build(all, query, {2023, 11, 17});
    rows = p.transcriptions.size();
    benchmark::DoNotOptimize(p);
  }
  bench.counters["interface_thread_cpu_ms"] = (thread_cpu_ms() - start) / double(bench.iterations());
  bench.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK_CAPTURE(BM_SearchEveryRow, ascii, false)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(BM_SearchEveryRow, other_scripts, true)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

// One more letter typed into the search box, through the page's query path.
void BM_SearchKeystroke(benchmark::State& bench) {
  auto& s = stand();
  if (!s.w) s.open();
  const std::string texts[] = {"dictation 4", "dictation 42"};
  int i = 0;
  std::size_t rows = 0;
  for (auto _ : bench) {
    const std::string text = texts[i++ % 2];
    s.update([&](auto& p, auto& cx) {
      p.update_query([&](auto& q) { q.search_text = text; }, cx);
      rows = p.presentation(cx.app()).transcriptions.size();
    });
  }
  bench.counters["rows"] = static_cast<double>(rows);
  s.update([](auto& p, auto& cx) { p.update_query([](auto& q) { q.search_text.clear(); }, cx); });
}
BENCHMARK(BM_SearchKeystroke)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_FilterChange(benchmark::State& bench) {
  auto& s = stand();
  if (!s.w) s.open();
  bool on = false;
  std::size_t rows = 0;
  for (auto _ : bench) {
    on = !on;
    s.update([&](auto& p, auto& cx) {
      p.update_query(
          [&](auto& q) {
            q.session_filter =
                on ? tr::list_model::SessionFilter::InSession : tr::list_model::SessionFilter::All;
          },
          cx);
      rows = p.presentation(cx.app()).transcriptions.size();
    });
  }
  bench.counters["rows"] = static_cast<double>(rows);
  s.update([](auto& p, auto& cx) { p.update_query([](auto& q) { q.clear_filters(); }, cx); });
}
BENCHMARK(BM_FilterChange)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// A new page and its first frame (the presentation built, the visible rows drawn).
void BM_OpenPage(benchmark::State& bench) { stand().time_opening(bench); }
BENCHMARK(BM_OpenPage)->Unit(benchmark::kMillisecond)->Iterations(10)->MeasureProcessCPUTime();

// One frame of the open page: render, layout and paint.
void BM_Frame(benchmark::State& bench) {
  auto& s = stand();
  if (!s.w) s.open();
  for (auto _ : bench) {
    s.w->refresh();
    s.w->draw();
  }
  const auto range = s.page.read(*s.h.app).scroll_handle.visible_range();
  bench.counters["rows_drawn"] = static_cast<double>(range.second - range.first);
  bench.counters["rows_stored"] = kStored;
}
BENCHMARK(BM_Frame)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// From the top to the last of 100,000 rows, a page of 30 loaded each time
// the sentinel comes into view; each step (scroll, frame, the page it loads
// and the frame after) has its CPU time kept: the slowest, the 99th
// percentile, the mean and the means of the first and last tenth.
void BM_ScrollToEnd(benchmark::State& bench) {
  auto& s = stand();
  std::vector<double> frame_ms;
  for (auto _ : bench) {
    bench.PauseTiming();
    if (s.w) s.h.app->close_window(*s.w);
    s.page = {};
    s.open();
    bench.ResumeTiming();
    frame_ms.clear();
    while (s.page.read(*s.h.app).visible_limit < kStored ||
           s.page.read(*s.h.app).scroll_handle.visible_range().second < kStored) {
      const double start = thread_cpu_ms();
      auto handle = s.page.read(*s.h.app).scroll_handle.scroll_handle();
      handle.set_offset({0, handle.max_offset().y});
      s.w->refresh();
      s.w->draw();
      s.h.app->run_until_idle();
      frame_ms.push_back(thread_cpu_ms() - start);
      if (frame_ms.size() > 10'000) throw std::runtime_error("the end was never reached");
    }
  }
  auto mean_of = [&](std::size_t from, std::size_t to) {
    double sum = 0;
    for (std::size_t i = from; i < to; ++i) sum += frame_ms[i];
    return to > from ? sum / static_cast<double>(to - from) : 0.0;
  };
  const std::size_t tenth = frame_ms.size() / 10;
  bench.counters["first_tenth_mean_ms"] = mean_of(0, tenth);
  bench.counters["last_tenth_mean_ms"] = mean_of(frame_ms.size() - tenth, frame_ms.size());
  std::vector<double> sorted = frame_ms;
  std::sort(sorted.begin(), sorted.end());
  double total = 0;
  for (double ms : sorted) total += ms;
  bench.counters["frames"] = static_cast<double>(sorted.size());
  bench.counters["mean_frame_cpu_ms"] = sorted.empty() ? 0 : total / static_cast<double>(sorted.size());
  bench.counters["p99_frame_cpu_ms"] = sorted.empty() ? 0 : sorted[sorted.size() * 99 / 100];
  bench.counters["slowest_frame_cpu_ms"] = sorted.empty() ? 0 : sorted.back();
}
BENCHMARK(BM_ScrollToEnd)->Unit(benchmark::kMillisecond)->Iterations(1)->MeasureProcessCPUTime();

}  // namespace
