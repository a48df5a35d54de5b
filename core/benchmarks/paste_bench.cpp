// One paste on a private X server through the real desktop layer and the
// real clipboard: the time from paste_text to the chord being sent (reading
// and remembering the clipboard, copying, the XTEST chord), and from the
// chord to the focused window's read of the pasted text. Between pastes the
// earlier clipboard is put back, as a user would see it.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/app/core.h"
#include "core/app/open.h"
#include "core/platform/desktop.h"
#include "core/runtime/runtime.h"
#include "testing/core_home.h"
#include "testing/temp_dir.h"
#include "testing/x11_display.h"
#include "testing/x11_test_window.h"

namespace {

using Clock = std::chrono::steady_clock;
using tavrin_testing::ScopedEnv;
using tavrin_testing::X11Display;
using tavrin_testing::X11TestWindow;

void BM_PasteThroughTheClipboard(benchmark::State& state) {
  ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
  auto display = X11Display::start({});
  if (!display) {
    state.SkipWithError(display.error().c_str());
    return;
  }
  auto window = X11TestWindow::create((*display)->name(), {});
  if (!window || !(*window)->focus()) {
    state.SkipWithError("could not focus a test window");
    return;
  }
  tavrin_testing::CoreHome home;
  auto parts = home.parts();
  parts.desktop = [] { return tavrin_core::platform::desktop(); };
  auto opened = tavrin_core::app::Core::open(std::move(parts));
  if (!opened) {
    state.SkipWithError(opened.error().message().c_str());
    return;
  }
  auto core = opened->core;
  if (!core->copy_text("the user's clipboard")) {
    state.SkipWithError("no clipboard");
    return;
  }

  double to_chord = 0, to_read = 0;
  size_t pastes = 0;
  for (auto _ : state) {
    const std::string text = "dictated text " + std::to_string(pastes);
    const auto start = Clock::now();
    auto pasted = core->runtime().block_on(core->paste_text(text, std::nullopt, false));
    const auto chord = Clock::now();
    if (!pasted || !*pasted) {
      state.SkipWithError("the paste failed");
      break;
    }
    const auto reads = (*window)->wait_for_pastes(++pastes);
    const auto read = Clock::now();
    if (reads.size() != pastes || reads.back() != text) {
      state.SkipWithError("the window read another text");
      break;
    }
    to_chord += std::chrono::duration<double, std::milli>(chord - start).count();
    to_read += std::chrono::duration<double, std::milli>(read - chord).count();
    state.PauseTiming();
    // Wait out the restore so the next paste starts from the user's text.
    while (core->app_state().pending_clipboard_restores != 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    state.ResumeTiming();
  }
  if (pastes > 0) {
    state.counters["to_chord_ms"] = to_chord / static_cast<double>(pastes);
    state.counters["chord_to_read_ms"] = to_read / static_cast<double>(pastes);
  }
}
BENCHMARK(BM_PasteThroughTheClipboard)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

}  // namespace
