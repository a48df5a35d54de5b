// The built `tavrin` program on Xvfb with openbox and a session bus with a
// tray host, on a fresh home whose onboarding is done: time from the launch
// to the core open, to the end of start-up and to the main window's first
// frame; the idle cost with the Home page open; then, after the user closed
// the main window through the window manager, the idle cost with no window:
// resident memory and wake-ups per second of the interface (main) thread.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/app/application.h"
#include "core/settings/preferences.h"
#include "core/support/process.h"
#include "testing/dbus_session.h"
#include "testing/status_notifier.h"
#include "testing/temp_dir.h"
#include "testing/x11_display.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tavrin_core::support::ChildProcess;

const std::string kProgram = std::string(TAVRIN_BINARY_DIR) + "/interface/tavrin";
constexpr auto kIdleSpan = 10s;

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A "Name:  value" field of a /proc status file, as a number.
long status_field(const fs::path& file, const std::string& name) {
  std::istringstream lines(read_text(file));
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(name + ":", 0) == 0) return std::stol(line.substr(name.size() + 1));
  return -1;
}

std::optional<long> logged_ms(const std::string& text, const std::string& what) {
  std::smatch m;
  if (std::regex_search(text, m, std::regex(what + " after (\\d+) ms"))) return std::stol(m[1]);
  return std::nullopt;
}

// What the scheduler counted for one process: every thread's time on a CPU,
// and the main thread's own time and the times it woke from sleep.
struct Usage {
  double process_cpu_ns = 0, main_cpu_ns = 0, main_wakeups = 0;

  static Usage of(pid_t pid) {
    Usage u;
    const fs::path tasks = fs::path("/proc") / std::to_string(pid) / "task";
    std::error_code ec;
    for (const auto& task : fs::directory_iterator(tasks, ec)) {
      double ns = 0;
      std::istringstream(read_text(task.path() / "schedstat")) >> ns;
      u.process_cpu_ns += ns;
      if (task.path().filename() == std::to_string(pid)) {
        u.main_cpu_ns = ns;
        u.main_wakeups = static_cast<double>(status_field(task.path() / "status", "voluntary_ctxt_switches"));
      }
    }
    return u;
  }
};

// The usage over `span` of quiet, as shares of one CPU and wake-ups per second.
struct Idle {
  double process_cpu_percent = 0, main_cpu_percent = 0, main_wakeups_per_s = 0;

  static Idle measure(pid_t pid, Clock::duration span) {
    const Usage before = Usage::of(pid);
    const auto start = Clock::now();
    std::this_thread::sleep_for(span);
    const Usage after = Usage::of(pid);
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    return {100 * (after.process_cpu_ns - before.process_cpu_ns) / ns,
            100 * (after.main_cpu_ns - before.main_cpu_ns) / ns,
            (after.main_wakeups - before.main_wakeups) / (ns / 1e9)};
  }
};

// The program's visible top-level windows named "Tavrin", as X window ids.
std::vector<std::string> main_windows(const tavrin_testing::X11Display& display, pid_t pid) {
  auto found = tavrin_core::support::run_process(
      {"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid), "--name", "^Tavrin$"},
      {.env = {{"DISPLAY", display.name()}}, .timeout = 10s});
  std::vector<std::string> ids;
  if (!found) return ids;
  std::istringstream lines(found->out);
  for (std::string id; std::getline(lines, id);)
    if (!id.empty()) ids.push_back(id);
  return ids;
}

template <class Done>
bool wait_until(Done done, Clock::duration limit) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

void BM_StartHomeAndIdleWithoutAWindow(benchmark::State& bench) {
  if (auto missing = tavrin_testing::X11Display::unavailable({.window_manager = true}))
    return bench.SkipWithError(missing->c_str());
  if (auto missing = tavrin_testing::DbusSession::unavailable()) return bench.SkipWithError(missing->c_str());
  auto display = tavrin_testing::X11Display::start({.window_manager = true});
  if (!display) return bench.SkipWithError(display.error().c_str());
  // A session bus with a tray host's watcher, so the tray icon is up as on a desktop.
  auto bus = tavrin_testing::DbusSession::start(false);
  if (!bus) return bench.SkipWithError(bus.error().c_str());
  auto watcher = tavrin_testing::FakeStatusNotifierWatcher::start();
  if (!watcher) return bench.SkipWithError(watcher.error().c_str());
  std::vector<double> core_open, started, first_frame, home_process_cpu, home_main_cpu, home_wakeups, rss,
      closed_main_cpu, closed_wakeups, tray_up;
  for (auto _ : bench) {
    tavrin_testing::TempDir dir;
    const fs::path runtime = dir / "runtime", log = dir / "stderr.txt";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    // A home whose onboarding is done opens the main window on Home.
    const fs::path data_folder = dir / "data" / std::string(tavrin_core::app::APPLICATION_ID);
    fs::create_directories(data_folder);
    tavrin_core::settings::Preferences preferences;
    preferences.hasCompletedOnboarding = true;
    auto text = tavrin_core::settings::format_preferences(preferences);
    if (!text) return bench.SkipWithError(text.error().c_str());
    std::ofstream(data_folder / "preferences.json", std::ios::binary) << *text;

    const auto launched = Clock::now();
    auto child = ChildProcess::start(
        {kProgram},
        {.env = {{"XDG_RUNTIME_DIR", runtime.string()},
                 {"XDG_DATA_HOME", (dir / "data").string()},
                 {"XDG_CONFIG_HOME", (dir / "config").string()},
                 {"HOME", dir.path().string()},
                 {"USER", "bench"},
                 {"QT_QPA_PLATFORM", "xcb"},
                 {"DISPLAY", display.value()->name()},
                 {"WAYLAND_DISPLAY", ""},
                 {"DBUS_SESSION_BUS_ADDRESS", bus.value()->address()},
                 {"SPDLOG_LEVEL",
                  "tavrin::app=info,tavrin::windows=info,tavrin::framework::platform_window=info"}},
         .stdout_file = {},
         .stderr_file = log});
    if (!child) return bench.SkipWithError(child.error().c_str());
    // The core open and the end of start-up are logged against the process
    // start; the first frame is seen here, when its line appears.
    std::optional<long> opened, ready;
    std::optional<Clock::time_point> drawn;
    const bool up = wait_until(
        [&] {
          const auto logged = read_text(log);
          if (!drawn && logged.find("first frame of \"Tavrin\"") != std::string::npos) drawn = Clock::now();
          opened = logged_ms(logged, "core open");
          ready = logged_ms(logged, "started");
          return (opened && ready && drawn) || !child->running();
        },
        30s);
    if (!up || !drawn)
      return bench.SkipWithError(("tavrin did not draw its main window: " + read_text(log)).c_str());
    bench.SetIterationTime(std::chrono::duration<double>(*drawn - launched).count());
    core_open.push_back(static_cast<double>(*opened));
    started.push_back(static_cast<double>(*ready));
    first_frame.push_back(std::chrono::duration<double, std::milli>(*drawn - launched).count());

    tray_up.push_back(watcher.value()->wait_for_registrations(tray_up.size() + 1, 5s) ? 1 : 0);

    // The Home page in the active window, once the first loads settled.
    std::this_thread::sleep_for(2s);
    const auto home = Idle::measure(child->pid(), kIdleSpan);
    home_process_cpu.push_back(home.process_cpu_percent);
    home_main_cpu.push_back(home.main_cpu_percent);
    home_wakeups.push_back(home.main_wakeups_per_s);

    // The user closes the window: openbox turns alt-F4 into WM_DELETE_WINDOW.
    // On a busy machine the window manager may take the focus late, so the
    // key goes again.
    const auto windows = main_windows(**display, child->pid());
    if (windows.size() != 1) return bench.SkipWithError("the main window was not found");
    bool closed = false;
    for (int attempt = 0; attempt < 3 && !closed; ++attempt) {
      (void)display.value()->xdotool({"windowactivate", "--sync", windows.front()});
      (void)display.value()->xdotool({"key", "--delay", "30", "alt+F4"});
      closed =
          wait_until([&] { return read_text(log).find("the main window closed") != std::string::npos; }, 2s);
    }
    if (!closed || !child->running()) return bench.SkipWithError("the main window did not close");

    std::this_thread::sleep_for(2s);
    const auto quiet = Idle::measure(child->pid(), kIdleSpan);
    closed_main_cpu.push_back(quiet.main_cpu_percent);
    closed_wakeups.push_back(quiet.main_wakeups_per_s);
    rss.push_back(static_cast<double>(
                      status_field(fs::path("/proc") / std::to_string(child->pid()) / "status", "VmRSS")) /
                  1024.0);
    child->stop();
  }
  auto mean = [](const std::vector<double>& v) {
    return v.empty() ? 0.0 : std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
  };
  bench.counters["tray_icon_registered"] = mean(tray_up);
  bench.counters["core_open_ms"] = mean(core_open);
  bench.counters["started_ms"] = mean(started);
  bench.counters["launch_to_first_frame_ms"] = mean(first_frame);
  bench.counters["home_process_cpu_pct"] = mean(home_process_cpu);
  bench.counters["home_main_thread_cpu_pct"] = mean(home_main_cpu);
  bench.counters["home_main_thread_wakeups_per_s"] = mean(home_wakeups);
  bench.counters["no_window_rss_MB"] = mean(rss);
  bench.counters["no_window_main_thread_cpu_pct"] = mean(closed_main_cpu);
  bench.counters["no_window_main_thread_wakeups_per_s"] = mean(closed_wakeups);
}
BENCHMARK(BM_StartHomeAndIdleWithoutAWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
