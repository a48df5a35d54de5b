// The Add App picker over 500 desktop entries (each with an icon in the
// icon theme) on a real core whose desktop layer is this system's: from
// opening the picker to its first frame showing the loaded list, which is
// the listing on the core's blocking pool, the hand-over to the interface
// thread and one frame (build, layout, paint) of the virtualised list.

#include <benchmark/benchmark.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/platform/linux.h"
#include "interface/app/post_gate.h"
#include "interface/app/state.h"
#include "interface/features/apps/picker.h"
#include "interface/framework/window.h"
#include "interface/theme/theme.h"
#include "interface/ui/text_input.h"
#include "testing/core_home.h"
#include "testing/interface_harness.h"
#include "testing/xdg_tree.h"

namespace {

using namespace std::chrono_literals;
using namespace tavrin::framework;
using tavrin::features::apps::InstalledApplicationsPicker;

constexpr int kEntries = 500;
constexpr std::string_view kSvg =
    "<svg xmlns='http://www.w3.org/2000/svg' width='16' height='16'><rect width='16' height='16' "
    "fill='#3060d0'/></svg>";

// Everything one picker needs, built once: the core, the AppState fed by its events, the icon tree
// and a window whose root follows `picker`.
struct Stand {
  tavrin::testing::InterfaceHarness h;
  tavrin_testing::CoreHome home;
  // Both display variables are overridden before the constructor opens the core, whose desktop
  // layer is made from the environment.
  tavrin_testing::ScopedEnv no_wayland{"WAYLAND_DISPLAY", nullptr};
  tavrin_testing::ScopedEnv no_display{"DISPLAY", nullptr};
  std::shared_ptr<tavrin::app::PostGate> gate = tavrin::app::PostGate::open(*h.app);
  std::shared_ptr<tavrin_core::app::Core> core;
  Entity<tavrin::state::AppState> state;
  std::unique_ptr<tavrin_testing::XdgTree> tree;
  std::optional<Entity<InstalledApplicationsPicker>> picker;
  Window* w = nullptr;

  Stand() {
    h.app->set_global(tavrin::theme::Theme::for_appearance(false));
    tavrin::ui::text_input::bind_keys(*h.app);
    auto parts = home.parts();
    parts.desktop = []() -> std::unique_ptr<tavrin_core::platform::Desktop> {
      return tavrin_core::platform::Linux::from_environment();
    };
    auto opened = tavrin_core::app::Core::open(std::move(parts));
    if (!opened) throw std::runtime_error(opened.error().message());
    core = opened->core;
    state = tavrin::state::AppState::create(*h.app, core, std::move(opened->events), gate);
    tree = std::make_unique<tavrin_testing::XdgTree>();
    for (int i = 0; i < kEntries; ++i) {
      const std::string id = "app-" + std::to_string(i);
      // The first argument alternates between 1 and 2, so each gets 250 of the 500 entries; an
      // entry and its icon share the same one. The icon file is named after the id, which is what
      // the Icon line refers to.
      tree->app(1 + i % 2, id + ".desktop", "Application " + std::to_string(i), "Icon=" + id + "\n");
      tree->file(1 + i % 2, "icons/hicolor/scalable/apps/" + id + ".svg", kSvg);
    }
    // The root looks at `picker` on every build, so setting or resetting it changes what the next
    // draw shows without opening another window.
    w = &h.open({720, 640}, [this](Window&, App&) -> AnyElement {
      if (!picker) return AnyElement(div());
      return AnyElement(view(*picker));
    });
    // AppState's own first load ends here, so it does not count towards the first picker.
    pump([&] { return !state.read(*h.app).loading(); });
  }
  ~Stand() {
    // The picker goes first and the work still pending runs while the gate is open; closing the
    // gate comes last.
    picker.reset();
    h.app->run_until_idle();
    gate->close();
  }
  // Runs the interface thread's work until `done` holds and throws after 30 seconds. The short
  // sleep gives the core's threads time to run and adds little to the measured time.
  template <class Done>
  void pump(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("timed out");
      h.app->run_until_idle();
      std::this_thread::sleep_for(20us);
    }
  }
};

void BM_PickerOpenToFirstFrame(benchmark::State& bench) {
  // Static, so the 500 entries are written once even when the library calls this function again
  // with another iteration count.
  static Stand stand;
  for (auto _ : bench) {
    stand.picker = InstalledApplicationsPicker::create(stand.state, *stand.w, *stand.h.app);
    stand.pump([&] { return !stand.picker->read(*stand.h.app).is_loading; });
    stand.w->draw();
    // Dropping the picker and drawing the empty window is left out of the time, and the next round
    // again starts with no picker shown.
    bench.PauseTiming();
    if (stand.picker->read(*stand.h.app).applications.size() != kEntries)
      bench.SkipWithError("the picker did not list every entry");
    stand.picker.reset();
    stand.h.app->run_until_idle();
    stand.w->draw();
    bench.ResumeTiming();
  }
}
// Real time is used because the listing runs on another thread, whose work this thread's CPU time
// would miss.
BENCHMARK(BM_PickerOpenToFirstFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
