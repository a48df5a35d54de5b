// The cost of one global key event through the listener callback and the
// router: copies of the snapshot and the preferences of a core opened on a
// temporary home, routing, and, for the dictation key, the command sent to
// a stand-in controller.

#include <benchmark/benchmark.h>

#include <atomic>

#include "core/app/core.h"
#include "core/hotkeys.h"
#include "testing/controller_stand_in.h"
#include "testing/core_home.h"

namespace {

using namespace tavrin_core;
using shortcut::KeyEventKind;

void BM_KeyEvent(benchmark::State& state) {
  tavrin_testing::CoreHome home;
  tavrin_testing::ControllerStandIn controller;
  auto parts = home.parts();
  parts.controller = controller.factory();
  auto opened = app::Core::open(std::move(parts));
  if (!opened) {
    state.SkipWithError(opened.error().message().c_str());
    return;
  }
  auto target = hotkeys::core_target(opened->core);
  std::atomic<bool> held{false};
  const bool dictation_key = state.range(0) != 0;
  shortcut::KeyEvent press{dictation_key ? "ControlRight" : "KeyQ", {}, KeyEventKind::Down};
  shortcut::KeyEvent release{press.key, {}, KeyEventKind::Up};
  for (auto _ : state) {
    benchmark::DoNotOptimize(hotkeys::handle_key_event(*target, held, press));
    benchmark::DoNotOptimize(hotkeys::handle_key_event(*target, held, release));
    if (dictation_key) controller.commands();
  }
  state.SetItemsProcessed(2 * state.iterations());
}
// 0: a key no binding uses; 1: the dictation key pressed and released
// (two commands and two log lines at the default level).
BENCHMARK(BM_KeyEvent)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
