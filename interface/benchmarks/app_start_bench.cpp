// The built `tavrin` program started on a fresh home without a display:
// time from the launch to the core open and to the end of start-up (the
// first turn of the run loop, since no window opens yet), and then its idle
// cost with no window: resident memory and wake-ups per second of the
// interface (main) thread.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "core/support/process.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tavrin_core::support::ChildProcess;

const std::string kProgram = std::string(TAVRIN_BINARY_DIR) + "/interface/tavrin";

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

void BM_StartAndIdleWithoutAWindow(benchmark::State& bench) {
  double core_open_ms = 0, started_ms = 0, ready_ms = 0, rss_mb = 0, wakeups = 0;
  for (auto _ : bench) {
    tavrin_testing::TempDir dir;
    const fs::path runtime = dir / "runtime", log = dir / "stderr.txt";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    const auto launched = Clock::now();
    auto child =
        ChildProcess::start({kProgram}, {.env = {{"XDG_RUNTIME_DIR", runtime.string()},
                                                 {"XDG_DATA_HOME", (dir / "data").string()},
                                                 {"HOME", dir.path().string()},
                                                 {"USER", "bench"},
                                                 {"QT_QPA_PLATFORM", "offscreen"},
                                                 {"DISPLAY", ""},
                                                 {"WAYLAND_DISPLAY", ""},
                                                 {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"},
                                                 {"SPDLOG_LEVEL", "tavrin::app=info"}},
                                         .stdout_file = {},
                                         .stderr_file = log});
    if (!child) return bench.SkipWithError(child.error().c_str());
    std::optional<long> opened, started;
    while (!started) {
      if (Clock::now() - launched > 30s || !child->running())
        return bench.SkipWithError("tavrin did not start");
      std::this_thread::sleep_for(1ms);
      const auto text = read_text(log);
      opened = logged_ms(text, "core open");
      started = logged_ms(text, "started");
    }
    const auto ready = Clock::now();
    bench.SetIterationTime(std::chrono::duration<double>(ready - launched).count());
    core_open_ms += static_cast<double>(*opened);
    started_ms += static_cast<double>(*started);
    ready_ms += std::chrono::duration<double, std::milli>(ready - launched).count();

    // Idle: let the first loads settle, then count the main thread's
    // context switches over ten seconds.
    std::this_thread::sleep_for(2s);
    const fs::path main_status =
        fs::path("/proc") / std::to_string(child->pid()) / "task" / std::to_string(child->pid()) / "status";
    auto switches = [&] {
      return status_field(main_status, "voluntary_ctxt_switches") +
             status_field(main_status, "nonvoluntary_ctxt_switches");
    };
    const long before = switches();
    std::this_thread::sleep_for(10s);
    const long after = switches();
    wakeups += static_cast<double>(after - before) / 10.0;
    rss_mb += static_cast<double>(
                  status_field(fs::path("/proc") / std::to_string(child->pid()) / "status", "VmRSS")) /
              1024.0;
    child->stop();
  }
  const double n = static_cast<double>(bench.iterations());
  bench.counters["core_open_ms"] = core_open_ms / n;
  bench.counters["started_ms"] = started_ms / n;
  bench.counters["launch_to_started_ms"] = ready_ms / n;
  bench.counters["idle_rss_MB"] = rss_mb / n;
  bench.counters["idle_main_thread_wakeups_per_s"] = wakeups / n;
}
BENCHMARK(BM_StartAndIdleWithoutAWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
