// The Sessions page over 2,000 stored sessions with 100,000 utterances on a
// real core and store: building the page (a new page and its first frame,
// and the list model alone) and a search keystroke through the page's
// query path with the frame after it.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <stdexcept>

#include "core/db/sqlite.h"
#include "interface/app/state.h"
#include "interface/benchmarks/list_page_stand.h"
#include "interface/features/sessions/sessions_page.h"
#include "interface/features/sessions/shown.h"
#include "interface/tests/list_controls_fixture.h"

namespace {

using namespace std::chrono_literals;
namespace fw = tavrin::framework;
namespace se = tavrin::features::sessions;

constexpr int kSessions = 2'000;
constexpr int kUtterances = 100'000;
constexpr std::int64_t kNow = 1'700'200'000;

// Sessions "SES-0000".. over the last 60 days, every tenth in progress, and
// 50 utterances each with texts of a typical dictation's length.
void fill(const std::filesystem::path& database) {
  auto raw = tavrin_core::db::sqlite::Connection::open(database, SQLITE_OPEN_READWRITE);
  if (!raw) throw std::runtime_error(raw.error().message);
  const auto sql = fmt::format(
      "BEGIN;"
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {0} - 1) "
      "INSERT INTO sessions (id, title, createdAt, updatedAt, endedAt, duration) "
      "SELECT printf('SES-%04d', i), printf('Session %d about topic %d', i, i % 37), "
      "strftime('%Y-%m-%d %H:%M:%S+00:00', {2} - i * 2600 - 900, 'unixepoch'), "
      "strftime('%Y-%m-%d %H:%M:%S+00:00', {2} - i * 2600, 'unixepoch'), "
      "CASE WHEN i % 10 = 0 THEN NULL ELSE strftime('%Y-%m-%d %H:%M:%S+00:00', {2} - i * 2600, 'unixepoch') "
      "END, "
      "CASE WHEN i % 10 = 0 THEN NULL ELSE 600.0 + i % 300 END FROM n;"
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {1} - 1) "
      "INSERT INTO transcriptions (id, message, messageRaw, createdAt, processing_time, mode_name, language, "
      "status, recording_duration, source_app_name, session_id, use_for_session_summary) "
      "SELECT printf('U-%06d', i), printf('Utterance %d of the session: ', i) || substr(hex(randomblob(90)), "
      "1, "
      "160), printf('raw utterance %d ', i) || substr(hex(randomblob(90)), 1, 160), "
      "strftime('%Y-%m-%d %H:%M:%S+00:00', {2} - (i % {0}) * 2600 - 900 + i / {0}, 'unixepoch'), 0.8, "
      "CASE WHEN i % 3 = 0 THEN 'Email' END, 'en', 'completed', 4.5, "
      "CASE i % 4 WHEN 0 THEN 'Editor' WHEN 1 THEN 'Mail' WHEN 2 THEN 'Terminal' ELSE 'Notes' END, "
      "printf(CASE WHEN i % 2 = 0 THEN 'SES-%04d' ELSE 'ses-%04d' END, i % {0}), i % 7 != 0 FROM n;"
      "COMMIT;",
      kSessions, kUtterances, kNow);
  if (auto done = raw->execute_batch(sql.c_str()); !done) throw std::runtime_error(done.error().message);
}

struct Stand : tavrin::bench::ListPageStand<se::SessionsPage> {
  Stand()
      : ListPageStand(kNow, fill, [](const tavrin::state::AppState& s) {
          return s.transcriptions.size() == kUtterances && s.sessions.size() == kSessions;
        }) {}
};

Stand& stand() {
  static Stand s;
  return s;
}

// The list model from the stored lists: de-duplication, grouping by session,
// the query, sort, sections and summary.
void BM_BuildListModel(benchmark::State& bench) {
  auto& s = stand();
  const auto& st = s.state.read(*s.h.app);
  const tavrin::features::kit::LocalTime now = tavrin::features::kit::LocalTime::from_unix(kNow);
  std::size_t rows = 0;
  for (auto _ : bench) {
    auto deduped = se::list_model::sessions_by_most_recent_update(st.sessions);
    auto index = se::list_model::TranscriptionsBySession::build(st.transcriptions);
    auto shown = se::SessionsPage::Shown::build(deduped, index, {}, now);
    rows = shown.presentation.sessions.size();
    benchmark::DoNotOptimize(shown);
  }
  bench.counters["sessions"] = static_cast<double>(rows);
}
BENCHMARK(BM_BuildListModel)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// A new page and its first frame.
void BM_BuildPage(benchmark::State& bench) { stand().time_opening(bench); }
BENCHMARK(BM_BuildPage)->Unit(benchmark::kMillisecond)->Iterations(10)->MeasureProcessCPUTime();

// One more letter typed into the search box: the query, the visible list
// searched through every session's utterances, and the frame after it.
// "quarterly r" matches nothing, so every utterance is read; "utterance 12"
// is found early in many sessions.
void search_keystrokes(benchmark::State& bench, const std::string& shorter, const std::string& longer) {
  auto& s = stand();
  if (!s.w) s.open();
  const std::string texts[] = {shorter, longer};
  int i = 0;
  std::size_t rows = 0;
  for (auto _ : bench) {
    const std::string text = texts[i++ % 2];
    s.page.update(*s.h.app, [&](se::SessionsPage& p, fw::Context<se::SessionsPage>& cx) {
      p.update_query([&](auto& q) { q.search_text = text; }, cx);
      rows = p.shown(cx.app()).presentation.sessions.size();
    });
    s.w->draw();
  }
  bench.counters["sessions"] = static_cast<double>(rows);
}
BENCHMARK_CAPTURE(search_keystrokes, nothing_matches, std::string("quarterly"), std::string("quarterly r"))
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(search_keystrokes, many_match, std::string("utterance 1"), std::string("utterance 12"))
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

// One frame of the open list.
void BM_Frame(benchmark::State& bench) {
  auto& s = stand();
  if (!s.w) s.open();
  s.page.update(*s.h.app, [&](se::SessionsPage& p, fw::Context<se::SessionsPage>& cx) {
    p.update_query([&](auto& q) { q.search_text.clear(); }, cx);
  });
  for (auto _ : bench) {
    s.w->refresh();
    s.w->draw();
  }
}
BENCHMARK(BM_Frame)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace
