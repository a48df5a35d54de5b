// The built `tavrin` program on Xvfb with openbox, 100,000 stored
// transcriptions, its main window active: for each page, while nothing is
// touched and while the pointer moves across its rows (dictionary entries,
// application defaults and sessions stored beside them; the Home page
// scrolled to its lists), the frames it presented a second and those that
// built its element tree (counted by the program itself,
// TAVRIN_FRAME_COUNTER), the CPU of all its threads per frame and
// as % of a core, and the wake-ups of its interface thread; the CPU of one
// pointer move. In the same run, in this process on the same display, the
// anchors: a Qt Widgets list view with as many rows under the same pointer
// moves, swept right after each sweep of the long lists (Transcriptions and
// Sessions), and a Qt window animating ~3,500 dots from a cached sprite in a
// 992x195 plate of a 1250x800 window, updating only the plate at the
// display's rate (the Home and Stats terrain), shown for a span right after
// the idle spans of Home and Stats while the program rests on Prompts. Also
// the program's resident memory with the list loaded: on Home at the start,
// and the most it held after showing the pages.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QListView>
#include <QPainter>
#include <QPixmap>
#include <QStringListModel>
#include <QTimer>
#include <cmath>
#include <functional>
#include <map>
#include <set>

#include "core/db/database.h"
#include "interface/benchmarks/program_stand.h"
#include "testing/dbus_session.h"
#include "testing/status_notifier.h"
#include "testing/stored_transcriptions.h"
#include "testing/temp_dir.h"

namespace {

using namespace tavrin::bench;

constexpr int kStored = 100'000;
constexpr auto kSpan = 4s;
constexpr int kMoves = 120;

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

std::optional<Geometry> geometry_of(const tavrin_testing::X11Display& display, const std::string& window) {
  auto shown = tavrin_core::support::run_process({"xdotool", "getwindowgeometry", "--shell", window},
                                                 {.env = {{"DISPLAY", display.name()}}, .timeout = 10s});
  if (!shown) return std::nullopt;
  Geometry g;
  std::istringstream lines(shown->out);
  for (std::string line; std::getline(lines, line);) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    const int value = std::stoi(line.substr(eq + 1));
    if (key == "X") g.x = value;
    if (key == "Y") g.y = value;
    if (key == "WIDTH") g.width = value;
    if (key == "HEIGHT") g.height = value;
  }
  return g;
}

// One xdotool run of `kMoves` pointer moves down and across the rows of a
// list in `g`, each waiting until the pointer is there.
std::vector<std::string> pointer_sweep(Geometry g, int left, int top) {
  std::vector<std::string> argv{"xdotool"};
  for (int i = 0; i < kMoves; ++i) {
    const int x = g.x + left + (i % 2) * 40;
    const int y = g.y + top + (i * 7) % std::max(1, g.height - top - 40);
    for (std::string a :
         {std::string("mousemove"), std::string("--sync"), std::to_string(x), std::to_string(y)})
      argv.push_back(std::move(a));
  }
  return argv;
}

// This process's CPU time in seconds.
double process_cpu() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Serves this process's Qt events (blocking while there are none) until
// `done`, checked every 50 ms; without an application object, sleeps.
void serve_until(const std::function<bool()>& done) {
  if (!QCoreApplication::instance()) {
    while (!done()) std::this_thread::sleep_for(5ms);
    return;
  }
  QEventLoop loop;
  QTimer check;
  QObject::connect(&check, &QTimer::timeout, [&] {
    if (done()) loop.quit();
  });
  check.start(50);
  loop.exec();
}

// Runs `argv` on the display to its end and a second more, for the events
// it sent to be handled; false when it could not start.
bool run_serving_qt(const tavrin_testing::X11Display& display, const std::vector<std::string>& argv) {
  auto child =
      ChildProcess::start(argv, {.env = {{"DISPLAY", display.name()}}, .stdout_file = {}, .stderr_file = {}});
  if (!child) return false;
  std::optional<Clock::time_point> ended;
  serve_until([&] {
    if (!ended && !child->running()) ended = Clock::now();
    return ended && Clock::now() - *ended >= 1s;
  });
  return true;
}

// Shows `widget` over the other windows and serves its first frames.
void show_settled(QWidget& widget) {
  widget.show();
  widget.raise();
  const auto settled = Clock::now() + 2s;
  serve_until([&] { return Clock::now() >= settled; });
}

// Counts the paint events of the object it filters.
class PaintCounter : public QObject {
 public:
  int frames = 0;

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++frames;
    return false;
  }
};

// The terrain's anchor: dots from one cached sprite, moving.
class DotPlate : public QWidget {
 public:
  DotPlate() {
    resize(1250, 800);
    sprite_ = QPixmap(6, 6);
    sprite_.fill(Qt::transparent);
    QPainter p(&sprite_);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(90, 120, 220));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(0.5, 0.5, 5, 5));
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] {
      phase_ += 1.0 / 60;
      update(plate_);
    });
    timer_.start(16);
    clock_.start();
  }
  int frames = 0;

 protected:
  void paintEvent(QPaintEvent*) override {
    ++frames;
    QPainter p(this);
    p.fillRect(plate_, Qt::white);
    for (int row = 0; row < 28; ++row)
      for (int col = 0; col < 125; ++col) {
        const double lift = 4 * std::sin(phase_ * 2 + col * 0.15 + row * 0.3);
        p.drawPixmap(
            QPoint(plate_.x() + 4 + col * 79 / 10, plate_.y() + 6 + row * 67 / 10 + static_cast<int>(lift)),
            sprite_);
      }
  }

 private:
  QRect plate_{129, 300, 992, 195};  // as the Home page's plate in a 1250x800 window
  QPixmap sprite_;
  QTimer timer_;
  QElapsedTimer clock_;
  double phase_ = 0;
};

// What the program did while `during` ran: frames it presented and the
// CPU time of all its threads.
struct Span {
  double seconds = 0, frames = 0, builds = 0;
  Usage before, after;

  template <class During>
  static Span of(const fs::path& dir, pid_t pid, During during) {
    Span s;
    const FrameCounts first = frame_counts(dir);
    s.before = Usage::of(pid);
    const auto began = Clock::now();
    during();
    s.seconds = std::chrono::duration<double>(Clock::now() - began).count();
    s.after = Usage::of(pid);
    const FrameCounts last = frame_counts(dir);
    s.frames = static_cast<double>(last.presented - first.presented);
    s.builds = static_cast<double>(last.built - first.built);
    return s;
  }
  double cpu_ms() const { return (after.process_cpu_ns - before.process_cpu_ns) / 1e6; }
  double fps() const { return frames / seconds; }
  double cpu_percent() const { return cpu_ms() / 10 / seconds; }
  double cpu_ms_per_frame() const { return frames > 0 ? cpu_ms() / frames : 0; }
  double main_wakeups_per_s() const { return (after.main_wakeups - before.main_wakeups) / seconds; }
};

void BM_PagesIdleAndUnderThePointer(benchmark::State& bench) {
  auto desktop = start_desktop();
  if (!desktop) return bench.SkipWithError(desktop.error().c_str());
  auto& display = desktop->display;
  auto& bus = desktop->bus;

  tavrin_testing::TempDir dir;
  const fs::path log = dir / "stderr.txt";
  auto home = onboarded_home(dir.path());
  if (!home) return bench.SkipWithError(home.error().c_str());
  const fs::path database = *home / std::string(tavrin_core::db::DATABASE_FILE_NAME);
  if (auto made = tavrin_core::db::Database::open(database); !made)
    return bench.SkipWithError(made.error().message.c_str());
  if (auto stored = tavrin_testing::add_transcription_rows(database, 1, kStored); !stored)
    return bench.SkipWithError(stored.error().c_str());
  if (auto stored = tavrin_testing::add_page_rows(database, 40); !stored)
    return bench.SkipWithError(stored.error().c_str());

  auto child = launch(dir.path(), log, *display, bus->address());
  if (!child) return bench.SkipWithError(child.error().c_str());
  if (!wait_until([&] { return read_text(log).find("first frame of \"Tavrin\"") != std::string::npos; }, 60s))
    return bench.SkipWithError(("tavrin did not draw its main window: " + read_text(log)).c_str());
  const auto windows = main_windows(*display, child->pid());
  if (windows.size() != 1) return bench.SkipWithError("the main window was not found");
  const auto where = geometry_of(*display, windows.front());
  if (!where) return bench.SkipWithError("the main window's geometry is unknown");
  // The list loads and the first frames settle.
  std::this_thread::sleep_for(5s);

  // Shortcuts of the sidebar's entries, in its order with the history on;
  // the settings last, as they stay open over the pages.
  const std::vector<std::pair<std::string, std::string>> pages = {
      {"home", "ctrl+1"},       {"transcriptions", "ctrl+2"}, {"sessions", "ctrl+3"},
      {"stats", "ctrl+4"},      {"prompts", "ctrl+5"},        {"apps", "ctrl+6"},
      {"dictionary", "ctrl+7"}, {"settings", "ctrl+comma"}};
  // Pages whose rows lie below the fold: the pointer sweeps them scrolled
  // to their end, after their idle span.
  const std::set<std::string> scrolled = {"home"};
  // Where the pointer sweeps down a page, from the window's middle: the
  // settings dialog's rows are its tabs, along its left side.
  const std::map<std::string, int> column = {{"settings", -400}};
  std::map<std::string, double> counters;

  // The anchors, in this process on the same display. The list view stands
  // hidden over the program's window and is swept in turn with the long
  // lists, so that each pair of sweeps sees the same stretch of load.
  ::setenv("DISPLAY", display->name().c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  static int argc = 1;
  static char name[] = "pages-bench";
  static char* argv[] = {name, nullptr};
  QApplication qt(argc, argv);
  QStringList rows;
  rows.reserve(kStored);
  for (int i = 0; i < kStored; ++i)
    rows.push_back(QString("Processed dictation %1: a line of text as long as a typical one").arg(i));
  QStringListModel model(rows);
  QListView view;
  view.setModel(&model);
  view.setUniformItemSizes(true);
  view.setMouseTracking(true);
  view.setStyleSheet("QListView::item:hover { background: #dde6ff; }");
  view.setGeometry(where->x, where->y, where->width, where->height);
  PaintCounter painted;
  view.viewport()->installEventFilter(&painted);
  double list_cpu = 0, list_seconds = 0, list_drawn = 0;
  int list_sweeps = 0;
  auto sweep_list_view = [&] {
    show_settled(view);
    const auto anchor = geometry_of(*display, std::to_string(view.winId())).value_or(*where);
    const int frames = painted.frames;
    const double start = process_cpu();
    const auto began = Clock::now();
    const bool swept = run_serving_qt(*display, pointer_sweep(anchor, anchor.width / 2, 160));
    list_seconds += std::chrono::duration<double>(Clock::now() - began).count();
    list_cpu += process_cpu() - start;
    list_drawn += painted.frames - frames;
    ++list_sweeps;
    view.hide();
    return swept;
  };
  // Lists whose sweeps the list view's follow.
  const std::set<std::string> long_lists = {"transcriptions", "sessions"};
  // The terrain's anchor, shown over the program's window for a span right
  // after each idle span of the pages with a terrain.
  DotPlate plate;
  plate.move(where->x, where->y);
  double plate_cpu = 0, plate_seconds = 0, plate_drawn = 0;
  auto run_plate = [&] {
    show_settled(plate);
    const int frames = plate.frames;
    const double start = process_cpu();
    QElapsedTimer span;
    span.start();
    serve_until([&] { return span.elapsed() >= std::chrono::milliseconds(kSpan).count(); });
    plate_cpu += process_cpu() - start;
    plate_seconds += double(span.elapsed()) / 1e3;
    plate_drawn += plate.frames - frames;
    plate.hide();
  };
  const std::set<std::string> terrains = {"home", "stats"};

  // Resident memory in MiB: on Home once the list is in, and the most seen
  // after any page has been shown and swept.
  const double rss_at_start = resident_mib(child->pid());
  double rss_after_pages = rss_at_start;
  std::map<std::string, double> rss_by_page;
  auto add = [&](const std::string& key, const Span& span) {
    counters[key + "_fps"] += span.fps();
    counters[key + "_builds_per_s"] += span.builds / span.seconds;
    counters[key + "_cpu_pct"] += span.cpu_percent();
    counters[key + "_cpu_ms_per_frame"] += span.cpu_ms_per_frame();
  };
  for (auto _ : bench) {
    for (const auto& [page, keys] : pages) {
      (void)display->xdotool({"windowactivate", "--sync", windows.front()});
      // The pointer rests on the sidebar's empty foot, away from the page.
      (void)display->xdotool({"mousemove", "--sync", std::to_string(where->x + 40),
                              std::to_string(where->y + where->height - 10)});
      (void)display->xdotool({"key", keys});
      std::this_thread::sleep_for(1500ms);
      const Span idle = Span::of(dir.path(), child->pid(), [&] { std::this_thread::sleep_for(kSpan); });
      add(page + "_idle", idle);
      counters[page + "_idle_main_wakeups_per_s"] += idle.main_wakeups_per_s();
      if (terrains.contains(page)) {
        // The program rests on a still page meanwhile.
        (void)display->xdotool({"key", "ctrl+5"});
        run_plate();
        (void)display->xdotool({"windowactivate", "--sync", windows.front()});
        (void)display->xdotool({"key", keys});
        std::this_thread::sleep_for(1500ms);
      }
      // Lists below the fold come up under the pointer first.
      if (scrolled.contains(page)) {
        (void)display->xdotool({"mousemove", "--sync", std::to_string(where->x + where->width / 2),
                                std::to_string(where->y + where->height / 2)});
        (void)display->xdotool({"click", "--repeat", "40", "--delay", "5", "5"});
        (void)display->xdotool({"mousemove", "--sync", std::to_string(where->x + 40),
                                std::to_string(where->y + where->height - 10)});
        std::this_thread::sleep_for(1500ms);
      }
      bool swept = true;
      const Span moving = Span::of(dir.path(), child->pid(), [&] {
        const auto shift = column.find(page);
        swept = run_serving_qt(
            *display,
            pointer_sweep(*where, where->width / 2 + (shift == column.end() ? 0 : shift->second), 160));
      });
      if (!swept) return bench.SkipWithError("xdotool did not run");
      add(page + "_pointer", moving);
      counters[page + "_cpu_ms_per_pointer_move"] += moving.cpu_ms() / kMoves;
      const double rss = resident_mib(child->pid());
      rss_after_pages = std::max(rss_after_pages, rss);
      rss_by_page[page] = std::max(rss_by_page[page], rss);
      if (long_lists.contains(page) && !sweep_list_view()) return bench.SkipWithError("xdotool did not run");
    }
    // The settings close again: under them the next round's plates would
    // stand still.
    (void)display->xdotool({"key", "Escape"});
  }
  child->stop();

  for (const auto& [key, sum] : counters) bench.counters[key] = sum / static_cast<double>(bench.iterations());
  if (plate_seconds > 0) {
    bench.counters["qt_dot_plate_cpu_pct"] = 100 * plate_cpu / plate_seconds;
    bench.counters["qt_dot_plate_fps"] = plate_drawn / plate_seconds;
    bench.counters["qt_dot_plate_cpu_ms_per_frame"] = plate_drawn > 0 ? 1e3 * plate_cpu / plate_drawn : 0;
  }
  if (list_sweeps > 0) {
    bench.counters["qt_list_view_cpu_ms_per_pointer_move"] = 1e3 * list_cpu / kMoves / list_sweeps;
    bench.counters["qt_list_view_pointer_cpu_pct"] = 100 * list_cpu / list_seconds;
    bench.counters["qt_list_view_pointer_fps"] = list_drawn / list_seconds;
    bench.counters["qt_list_view_pointer_cpu_ms_per_frame"] =
        list_drawn > 0 ? 1e3 * list_cpu / list_drawn : 0;
  }
  bench.counters["rss_MiB_with_100000_stored_at_start"] = rss_at_start;
  bench.counters["rss_MiB_with_100000_stored"] = rss_after_pages;
  for (const auto& [page, rss] : rss_by_page) bench.counters[page + "_rss_MiB"] = rss;
  // The goals' ratios: the terrain against the sprite anchor, a pointer
  // move over the long list against the list view's.
  auto ratio = [&](const std::string& of, const std::string& to) {
    const double base = bench.counters[to];
    return base > 0 ? bench.counters[of] / base : 0.0;
  };
  for (const std::string page : {"home", "stats"}) {
    bench.counters[page + "_idle_cpu_pct_x_qt_dot_plate"] =
        ratio(page + "_idle_cpu_pct", "qt_dot_plate_cpu_pct");
    bench.counters[page + "_idle_cpu_ms_per_frame_x_qt_dot_plate"] =
        ratio(page + "_idle_cpu_ms_per_frame", "qt_dot_plate_cpu_ms_per_frame");
  }
  for (const std::string page : {"transcriptions", "sessions"})
    bench.counters[page + "_cpu_ms_per_pointer_move_x_qt_list_view"] =
        ratio(page + "_cpu_ms_per_pointer_move", "qt_list_view_cpu_ms_per_pointer_move");
}
BENCHMARK(BM_PagesIdleAndUnderThePointer)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace
