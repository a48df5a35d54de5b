#pragma once
// The built `tavrin` program on a private X desktop for benchmarks: its
// home, its launch, its windows and what the scheduler counted for it.

#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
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
#include "testing/x11_display.h"

namespace tavrin::bench {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tavrin_core::support::ChildProcess;

// The program measured: this build's, or the one TAVRIN_BENCH_PROGRAM names
// (the static build that scripts/run.sh makes and ships, say).
inline const std::string kProgram = [] {
  const char* named = std::getenv("TAVRIN_BENCH_PROGRAM");
  return named && *named ? std::string(named) : std::string(TAVRIN_BINARY_DIR) + "/interface/tavrin";
}();
// The run's context names it.
inline const bool kProgramNamed = (benchmark::AddCustomContext("program", kProgram), true);

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A "Name:  value" field of a /proc status file, as a number.
inline long status_field(const fs::path& file, const std::string& name) {
  std::istringstream lines(read_text(file));
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(name + ":", 0) == 0) return std::stol(line.substr(name.size() + 1));
  return -1;
}

// A process's resident memory in MiB, counted page by page: VmRSS comes
// from per-CPU counters that may be megabytes off on a machine with many
// CPUs, so the sum of smaps_rollup is read where there is one.
inline double resident_mib(pid_t pid) {
  const fs::path proc = fs::path("/proc") / std::to_string(pid);
  long kib = status_field(proc / "smaps_rollup", "Rss");
  if (kib < 0) kib = status_field(proc / "status", "VmRSS");
  return static_cast<double>(kib) / 1024.0;
}

inline std::optional<long> logged_ms(const std::string& text, const std::string& what) {
  std::smatch m;
  if (std::regex_search(text, m, std::regex(what + " after (\\d+) ms"))) return std::stol(m[1]);
  return std::nullopt;
}

// What the scheduler counted for one process: the time on a CPU of all its
// threads, those that ended included, and the main thread's own time and
// the times it woke from sleep.
struct Usage {
  double process_cpu_ns = 0, main_cpu_ns = 0, main_wakeups = 0;

  static Usage of(pid_t pid) {
    Usage u;
    // The process's CPU clock keeps what ended threads ran; a sum over
    // the live threads would lose it and could even fall.
    clockid_t clock;
    timespec t{};
    if (clock_getcpuclockid(pid, &clock) == 0 && clock_gettime(clock, &t) == 0)
      u.process_cpu_ns = static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
    const fs::path main = fs::path("/proc") / std::to_string(pid) / "task" / std::to_string(pid);
    std::istringstream(read_text(main / "schedstat")) >> u.main_cpu_ns;
    u.main_wakeups = static_cast<double>(status_field(main / "status", "voluntary_ctxt_switches"));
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
inline std::vector<std::string> main_windows(const tavrin_testing::X11Display& display, pid_t pid) {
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

// The data folder of a home under `dir` whose onboarding is done (the main
// window opens on Home); an error text when it could not be written.
inline std::expected<fs::path, std::string> onboarded_home(const fs::path& dir) {
  fs::create_directories(dir / "runtime");
  fs::permissions(dir / "runtime", fs::perms::owner_all);
  const fs::path data_folder = dir / "data" / std::string(tavrin_core::app::APPLICATION_ID);
  fs::create_directories(data_folder);
  tavrin_core::settings::Preferences preferences;
  preferences.hasCompletedOnboarding = true;
  auto text = tavrin_core::settings::format_preferences(preferences);
  if (!text) return std::unexpected(text.error());
  std::ofstream(data_folder / "preferences.json", std::ios::binary) << *text;
  return data_folder;
}

// The file where the program started by `launch` counts the frames it
// presents and those that built its element trees, and their counts so far.
inline fs::path frame_counter_file(const fs::path& dir) { return dir / "frame-counts"; }
struct FrameCounts {
  std::uint64_t presented = 0, built = 0;
};
inline FrameCounts frame_counts(const fs::path& dir) {
  std::uint64_t counts[2] = {0, 0};
  std::ifstream(frame_counter_file(dir), std::ios::binary)
      .read(reinterpret_cast<char*>(counts), sizeof counts);
  return {counts[0], counts[1]};
}

// Starts the program on the home under `dir` (see onboarded_home), its
// standard error into `log`.
inline std::expected<ChildProcess, std::string> launch(const fs::path& dir, const fs::path& log,
                                                       const tavrin_testing::X11Display& display,
                                                       const std::string& bus_address,
                                                       const std::string& program = kProgram) {
  return ChildProcess::start(
      {program}, {.env = {{"XDG_RUNTIME_DIR", (dir / "runtime").string()},
                          {"XDG_DATA_HOME", (dir / "data").string()},
                          {"XDG_CONFIG_HOME", (dir / "config").string()},
                          {"HOME", dir.string()},
                          {"TAVRIN_FRAME_COUNTER", frame_counter_file(dir).string()},
                          {"USER", "bench"},
                          {"QT_QPA_PLATFORM", "xcb"},
                          {"DISPLAY", display.name()},
                          {"WAYLAND_DISPLAY", ""},
                          {"DBUS_SESSION_BUS_ADDRESS", bus_address},
                          {"SPDLOG_LEVEL",
                           "tavrin::app=info,tavrin::windows=info,tavrin::framework::platform_window=info"}},
                  .stdout_file = {},
                  .stderr_file = log});
}

// Xvfb with openbox, and a session bus with a tray host's watcher, so the
// tray icon is up as on a desktop.
struct Desktop {
  decltype(tavrin_testing::X11Display::start({}))::value_type display;
  decltype(tavrin_testing::DbusSession::start(false))::value_type bus;
  decltype(tavrin_testing::FakeStatusNotifierWatcher::start())::value_type watcher;
};
inline std::expected<Desktop, std::string> start_desktop() {
  if (auto missing = tavrin_testing::X11Display::unavailable({.window_manager = true}))
    return std::unexpected(*missing);
  if (auto missing = tavrin_testing::DbusSession::unavailable()) return std::unexpected(*missing);
  auto display = tavrin_testing::X11Display::start({.window_manager = true});
  if (!display) return std::unexpected(display.error());
  auto bus = tavrin_testing::DbusSession::start(false);
  if (!bus) return std::unexpected(bus.error());
  auto watcher = tavrin_testing::FakeStatusNotifierWatcher::start();
  if (!watcher) return std::unexpected(watcher.error());
  return Desktop{std::move(*display), std::move(*bus), std::move(*watcher)};
}

}  // namespace tavrin::bench
