// The Sessions and Transcriptions pages over one store of 100,000
// transcriptions on a real core: a session of 20,000 of them beside one of
// 25, a keystroke in the open session's title field (the page drawn after
// it) for each, opening the large session's detail, and keystrokes in the
// Transcriptions search with every row stored: narrowing ones and edits that
// search every row. CPU is the whole process's
// (every thread that builds or paints) per keystroke or opening; the search
// also reports the interface thread's own.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/db/sqlite.h"
#include "interface/app/state.h"
#include "interface/benchmarks/cpu_frame.h"
#include "interface/benchmarks/list_page_stand.h"
#include "interface/features/sessions/list_model.h"
#include "interface/features/sessions/sessions_page.h"
#include "interface/features/transcriptions/page.h"
#include "interface/framework/application.h"
#include "interface/ui/text_input.h"

namespace {

namespace fw = tavrin::framework;
namespace se = tavrin::features::sessions;
namespace tr = tavrin::features::transcriptions;

constexpr int kStored = 100'000;
constexpr int kLarge = 20'000;
constexpr int kSmall = 25;
constexpr std::int64_t kNow = 1'700'200'000;
const char* const kLargeId = "SES-LARGE";
const char* const kSmallId = "SES-SMALL";

// Two sessions, the first 20,000 utterances in the large one, the next 25
// in the small one, the rest in no session.
void fill(const std::filesystem::path& database) {
  auto raw = tavrin_core::db::sqlite::Connection::open(database, SQLITE_OPEN_READWRITE);
  if (!raw) throw std::runtime_error(raw.error().message);
  const auto sql = fmt::format(
      "BEGIN;"
      "INSERT INTO sessions (id, title, createdAt, updatedAt, endedAt, duration) VALUES "
      "('{3}', 'All-day workshop', strftime('%Y-%m-%d %H:%M:%S+00:00', {2} - 90000, 'unixepoch'), "
      "strftime('%Y-%m-%d %H:%M:%S+00:00', {2} - 600, 'unixepoch'), "
      "strftime('%Y-%m-%d %H:%M:%S+00:00', {2} - 600, 'unixepoch'), 80000.0), "
      "('{4}', 'Short call', strftime('%Y-%m-%d %H:%M:%S+00:00', {2} - 4000, 'unixepoch'), "
      "strftime('%Y-%m-%d %H:%M:%S+00:00', {2} - 3000, 'unixepoch'), "
      "strftime('%Y-%m-%d %H:%M:%S+00:00', {2} - 3000, 'unixepoch'), 900.0);"
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {0} - 1) "
      "INSERT INTO transcriptions (id, message, messageRaw, createdAt, processing_time, mode_name, language, "
      "status, recording_duration, source_app_name, session_id, use_for_session_summary) "
      "SELECT printf('U-%06d', i), printf('Processed dictation %d: ', i) || substr(hex(randomblob(90)), 1, "
      "160), "
      "printf('raw dictation %d ', i) || substr(hex(randomblob(90)), 1, 160), "
      "strftime('%Y-%m-%d %H:%M:%S+00:00', {2} - 700 - i * 4, 'unixepoch'), 0.8, "
      "CASE WHEN i % 3 = 0 THEN 'Email' END, 'en', 'completed', 4.5, 'Editor', "
      "CASE WHEN i < {1} THEN '{3}' WHEN i < {1} + {5} THEN '{4}' END, 1 FROM n;"
      "COMMIT;",
      kStored, kLarge, kNow, kLargeId, kSmallId, kSmall);
  if (auto done = raw->execute_batch(sql.c_str()); !done) throw std::runtime_error(done.error().message);
}

struct Stand : tavrin::bench::ListPageStand<se::SessionsPage> {
  Stand()
      : ListPageStand(kNow, fill, [](const tavrin::state::AppState& s) {
          return s.transcriptions.size() == kStored && s.sessions.size() == 2;
        }) {
    tavrin::ui::text_input::bind_keys(*h.app);
  }
  const se::Session& session(const std::string& id) {
    for (const auto& s : state.read(*h.app).sessions)
      if (s.id == id) return s;
    throw std::runtime_error("no session " + id);
  }
  void open_detail(const std::string& id) {
    if (!w) open();
    update(
        [&](se::SessionsPage& p, fw::Context<se::SessionsPage>& cx) { p.open_session(session(id), *w, cx); });
    h.app->run_until_idle();
    w->draw();
  }
  void close_detail() {
    update([](se::SessionsPage& p, fw::Context<se::SessionsPage>& cx) { p.go_back(cx); });
    h.app->run_until_idle();
    w->draw();
  }
  // One key into the focused field, and the frame after it.
  void key(fw::Window& win, const std::string& k) {
    if (k.size() == 1)
      win.dispatch_key_down({fw::Keystroke{{}, k, k}, false});
    else
      win.dispatch_key_down({*fw::Keystroke::parse(k), false});
    h.app->run_until_idle();
    win.draw();
  }
};

Stand& stand() {
  static Stand s;
  return s;
}

// Until the core's background work (the summary checks an opening starts)
// has ended: the process spends under a millisecond in 100 ms, or 30 s passed.
void quiet() {
  auto& s = stand();
  for (int i = 0; i < 300; ++i) {
    const double before = tavrin::bench::cpu_seconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    s.h.app->run_until_idle();
    if (tavrin::bench::cpu_seconds() - before < 1e-3) return;
  }
}

double thread_cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// A letter typed into the open session's title field, then taken back, in
// turns; each is one keystroke and the page drawn after it.
void title_keystroke(benchmark::State& bench, const char* session_id, int count) {
  auto& s = stand();
  s.open_detail(session_id);
  s.page.read(*s.h.app).detail->title_input.read(*s.h.app).focus.focus(*s.w);
  s.w->draw();
  quiet();
  int i = 0;
  const double start = tavrin::bench::cpu_seconds();
  for (auto _ : bench) s.key(*s.w, i++ % 2 == 0 ? "x" : "backspace");
  tavrin::bench::report_frames(bench, start);
  // The keys reached the field.
  auto title = [&] { return s.page.read(*s.h.app).detail->title_input.read(*s.h.app).text(); };
  const std::string before = title();
  s.key(*s.w, "x");
  if (title() != before + "x") throw std::runtime_error("the title field took no key");
  s.key(*s.w, "backspace");
  const auto range = s.page.read(*s.h.app).detail->scroll_handle.visible_range();
  bench.counters["rows_in_session"] = count;
  bench.counters["rows_built"] = static_cast<double>(range.second - range.first);
  s.close_detail();
}
BENCHMARK_CAPTURE(title_keystroke, session_of_20000, kLargeId, kLarge)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(title_keystroke, session_of_25, kSmallId, kSmall)->Unit(benchmark::kMillisecond);

// The large session opened from the list: the detail and its first frame.
void BM_OpenLargeSessionDetail(benchmark::State& bench) {
  auto& s = stand();
  if (!s.w) s.open();
  double cpu = 0, background = 0;
  for (auto _ : bench) {
    bench.PauseTiming();
    quiet();
    bench.ResumeTiming();
    const double start = tavrin::bench::cpu_seconds();
    s.open_detail(kLargeId);
    cpu += tavrin::bench::cpu_seconds() - start;
    bench.PauseTiming();
    // The summary check it started, on the core's blocking pool.
    const double after = tavrin::bench::cpu_seconds();
    quiet();
    background += tavrin::bench::cpu_seconds() - after;
    s.close_detail();
    bench.ResumeTiming();
  }
  bench.counters["cpu_ms_per_open"] = cpu / double(bench.iterations()) * 1e3;
  bench.counters["background_cpu_ms_per_open"] = background / double(bench.iterations()) * 1e3;
}
BENCHMARK(BM_OpenLargeSessionDetail)->Unit(benchmark::kMillisecond)->Iterations(10);

// One edit of the Transcriptions search: the untimed steps before it (keys,
// a filter set), then the timed key and the frame after it.
struct SearchEdit {
  std::function<void(Stand&, fw::Window&, fw::Entity<tr::TranscriptionsPage>&)> before;
  std::string key;
};

// The whole query replaced by `text` from the clipboard; the paste itself is timed.
SearchEdit paste(std::string text) {
  return {[text](Stand& s, fw::Window& win, auto&) {
            fw::platform::write_clipboard(text);
            s.key(win, "ctrl-a");
          },
          "ctrl-v"};
}

// A letter typed at the end, then the completed filter set or cleared (every
// row is completed): the held narrower rows are dropped with it.
SearchEdit widen_after_filter() {
  return {[](Stand& s, fw::Window& win, fw::Entity<tr::TranscriptionsPage>& page) {
            s.key(win, "2");
            page.update(*s.h.app, [](tr::TranscriptionsPage& p, auto& cx) {
              p.update_query(
                  [](tr::TranscriptionListQuery& q) {
                    if (!q.statuses.erase(tr::list_model::FilterStatus::Completed))
                      q.statuses.insert(tr::list_model::FilterStatus::Completed);
                  },
                  cx);
            });
            s.h.app->run_until_idle();
            win.draw();
          },
          "backspace"};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The Transcriptions page in a window of its own with "dictation 4" typed,
// then the edits in turns. "interface_thread_cpu_ms" is the median of the
// interface thread's CPU per timed keystroke with its frame, the process's
// the mean.
void BM_TranscriptionsSearchKeystroke(benchmark::State& bench, std::vector<std::string> start_keys,
                                      std::vector<SearchEdit> edits) {
  auto& s = stand();
  fw::Entity<tr::TranscriptionsPage> page;
  auto& win = s.h.open({1100, 800}, [&](fw::Window& w, fw::App& app) -> fw::AnyElement {
    if (!page) page = tr::TranscriptionsPage::create(s.state, w, app);
    return fw::AnyElement(fw::view(page));
  });
  win.draw();
  page.update(*s.h.app, [&](tr::TranscriptionsPage& p, auto& cx) { p.focus_search(win, cx); });
  win.draw();
  for (char c : std::string("dictation 4")) s.key(win, std::string(1, c));
  for (const auto& k : start_keys) s.key(win, k);
  quiet();
  std::size_t i = 0, rows = 0;
  std::vector<double> thread_cpu;
  double process_cpu = 0;
  std::string text_before;
  for (auto _ : bench) {
    const auto& edit = edits[i++ % edits.size()];
    bench.PauseTiming();
    if (edit.before) edit.before(s, win, page);
    text_before = page.read(*s.h.app).search_input.read(*s.h.app).text();
    bench.ResumeTiming();
    const double process_start = tavrin::bench::cpu_seconds(), thread_start = thread_cpu_seconds();
    s.key(win, edit.key);
    thread_cpu.push_back(thread_cpu_seconds() - thread_start);
    process_cpu += tavrin::bench::cpu_seconds() - process_start;
  }
  // The timed keys reached the field.
  if (page.read(*s.h.app).search_input.read(*s.h.app).text() == text_before)
    throw std::runtime_error("the search field took no key");
  page.update(*s.h.app, [&](tr::TranscriptionsPage& p, auto& cx) {
    rows = p.presentation(cx.app()).transcriptions.size();
  });
  const double per_frame = process_cpu / double(bench.iterations());
  bench.counters["cpu_ms_per_frame"] = per_frame * 1e3;
  bench.counters["cpu_share_60hz"] = per_frame * 60;
  bench.counters["interface_thread_cpu_ms"] = median(thread_cpu) * 1e3;
  bench.counters["rows_stored"] = kStored;
  bench.counters["rows_matching"] = static_cast<double>(rows);
  s.h.app->close_window(win);
}
// "dictation 42" and back: the held rows narrowed, then the held wider result.
BENCHMARK_CAPTURE(BM_TranscriptionsSearchKeystroke, typed_at_end, {}, {{{}, "2"}, {{}, "backspace"}})
    ->Unit(benchmark::kMillisecond);
// "dictation 14" and back, the cursor before the "4": every row searched.
BENCHMARK_CAPTURE(BM_TranscriptionsSearchKeystroke, inserted_mid_text, {"left"},
                  {{{}, "1"}, {{}, "backspace"}})
    ->Unit(benchmark::kMillisecond);
// "dictation 7" and "dictation 42" pasted over each other.
BENCHMARK_CAPTURE(BM_TranscriptionsSearchKeystroke, pasted, {}, {paste("dictation 7"), paste("dictation 42")})
    ->Unit(benchmark::kMillisecond);
// "dictation 42" back to "dictation 4" with the held rows gone.
BENCHMARK_CAPTURE(BM_TranscriptionsSearchKeystroke, widened_after_filter, {}, {widen_after_filter()})
    ->Unit(benchmark::kMillisecond);

}  // namespace
