// Frame cost of the toolkit controls: a settings-like page of 40 rows, each
// with a label, a switch, an accessory button and a segmented control (with
// their keyed hover, press, focus and thumb states), drawn offscreen.
#include <benchmark/benchmark.h>

#include <QPainter>
#include <string>

#include "interface/theme/theme.h"
#include "interface/ui/accessory_button.h"
#include "interface/ui/primary_button.h"
#include "interface/ui/segmented_control.h"
#include "interface/ui/switch.h"
#include "testing/interface_harness.h"

namespace {

using namespace tavrin::framework;
namespace ui = tavrin::ui;

constexpr int kRows = 40;

// Serves as the window's root, so each draw builds all 40 rows afresh. The index varies the
// states: row 5 has its switch off, a count of 2 and "On" selected, as 5 % 2 is 1 and 5 % 3 is 2.
AnyElement page(Window&, App&) {
  auto col = div().flex_col().gap(px(6)).p(px(12));
  for (int i = 0; i < kRows; ++i) {
    const std::string n = std::to_string(i);
    // The numbered row id keeps the rows' controls apart, since "switch", "action" and "mode"
    // repeat in each row.
    col.add_child(
        div()
            .id(ElementId("row", static_cast<std::uint64_t>(i)))
            .flex_row()
            .items_center()
            .gap(px(8))
            .child(div().flex_1().child(text("Setting " + n)))
            .child(ui::Switch("switch", "Setting " + n, i % 2 == 0, [](bool, Window&, App&) {}))
            .child(ui::AccessoryButton("action", "Change").count(static_cast<std::size_t>(i % 3)))
            .child(div().w(px(180)).child(ui::SegmentedControl<int>(
                "mode", {{0, "Off"}, {1, "Auto"}, {2, "On"}}, i % 3, [](const int&, Window&, App&) {}))));
  }
  col.add_child(ui::PrimaryButton("save", "Save"));
  return col;
}

struct Page {
  tavrin::testing::InterfaceHarness h;
  Window* w;
  Page() {
    h.app->set_global(tavrin::theme::Theme::for_appearance(true));
    w = &h.open({640, 1800}, page);
  }
};

void BM_ControlsPageFrame(benchmark::State& state) {
  Page p;
  for (auto _ : state) {
    p.w->draw();
    // Reading the size through DoNotOptimize keeps the compiler from dropping the result as
    // unused.
    benchmark::DoNotOptimize(p.w->scene().primitives().size());
  }
  state.counters["primitives"] = static_cast<double>(p.w->scene().primitives().size());
}
BENCHMARK(BM_ControlsPageFrame)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

void BM_ControlsPageFrameWithRaster(benchmark::State& state) {
  Page p;
  QImage target(640, 1800, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    p.w->draw();
    target.fill(Qt::black);
    // The painter lives for one iteration, so it has finished with the image before the next fill.
    // The scene it replays is the one the draw above has just built.
    QPainter painter(&target);
    p.w->scene().draw(painter, 1);
  }
}
BENCHMARK(BM_ControlsPageFrameWithRaster)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

// A pointer move across two buttons, with the hover fade it starts.
void BM_ControlsPointerMove(benchmark::State& state) {
  // The bounds are taken once, as the layout stays the same while the pointer moves; the paths
  // name the "action" buttons of rows 3 and 4.
  Page p;
  const auto a = *p.w->bounds_of("root/p:row#3/s:action"), b = *p.w->bounds_of("root/p:row#4/s:action");
  bool flip = false;
  for (auto _ : state) {
    // The first iteration moves to row 3, the next to row 4 and so on, so each move leaves one
    // button and enters the other.
    flip = !flip;
    p.w->dispatch_mouse_move({(flip ? a : b).center(), std::nullopt, {}});
    // Stepping the harness clock by 16 ms moves the hover fade on by a fixed amount per frame,
    // however fast the machine draws.
    p.h.app->advance_clock(std::chrono::milliseconds(16));
    p.w->draw();
  }
}
BENCHMARK(BM_ControlsPointerMove)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

}  // namespace
