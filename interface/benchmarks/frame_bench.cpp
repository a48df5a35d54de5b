// Frame time of a 200-element view: build, layout and paint into the scene,
// then drawing the scene into an image.
#include <benchmark/benchmark.h>

#include <QPainter>

#include "interface/ui/icon.h"
#include "interface/ui/typography.h"
#include "testing/interface_harness.h"

namespace {

using namespace tavrin::framework;
using tavrin::ui::Face;
using tavrin::ui::Typography;

AnyElement list_view(int rows) {
  auto list = div().id("list").flex_col().size_full().overflow_y_scroll().p(px(8)).gap(px(4));
  // 40 rows of five elements: row, icon, two texts and a badge.
  for (int i = 0; i < rows; ++i) {
    list.add_child(
        div()
            .id(i)
            .flex_row()
            .items_center()
            .gap(px(8))
            .p(px(6))
            .rounded(px(6))
            .bg(rgb(0xF0EDE6))
            .on_click([](const ClickEvent&, Window&, App&) {})
            .child(tavrin::ui::icon::Icon{14, rgb(0x2E2B26), tavrin::ui::icon::IconName::Mic}.render())
            .child(Typography::typeface(div().flex_1().min_w(px(0)).truncate(), Face::Inter, 13, 500)
                       .child(text("Dictation number " + std::to_string(i) + " with some words in it")))
            .child(Typography::typeface(div(), Face::NotoSansMono, 11, 400)
                       .child(text("00:1" + std::to_string(i % 10))))
            .child(div().size(px(8)).rounded(px(4)).bg(rgb(0x84997A))));
  }
  return list;
}

void BM_Frame200Elements(benchmark::State& state) {
  tavrin::testing::InterfaceHarness h;
  auto& w = h.open({480, 2400}, [](Window&, App&) { return list_view(40); });
  for (auto _ : state) {
    w.draw();
    benchmark::DoNotOptimize(w.scene().primitives().size());
  }
  state.counters["primitives"] = static_cast<double>(w.scene().primitives().size());
}
BENCHMARK(BM_Frame200Elements)->Unit(benchmark::kMicrosecond);

void BM_Frame200ElementsWithRaster(benchmark::State& state) {
  tavrin::testing::InterfaceHarness h;
  auto& w = h.open({480, 2400}, [](Window&, App&) { return list_view(40); });
  QImage target(480, 2400, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    w.draw();
    target.fill(Qt::white);
    QPainter p(&target);
    w.scene().draw(p, 1);
  }
}
BENCHMARK(BM_Frame200ElementsWithRaster)->Unit(benchmark::kMicrosecond);

}  // namespace
