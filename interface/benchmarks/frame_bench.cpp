// Frame times of the framework against a Qt Widgets list view: a 200-element
// view, and a page whose list holds 10,000 or 100,000 rows drawn as a uniform
// list, beside a QListView over a model of the same rows. A frame is build,
// layout and paint into the scene, then drawing the scene into an image.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <QApplication>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStringListModel>
#include <cstdlib>

#include "interface/framework/uniform_list.h"
#include "interface/ui/icon.h"
#include "interface/ui/typography.h"
#include "testing/interface_harness.h"

namespace {

using namespace tavrin::framework;
using tavrin::ui::Face;
using tavrin::ui::Typography;

// Qt Widgets needs a QApplication; it must exist before the harness would make a QGuiApplication.
QApplication& widgets_application() {
  // QApplication keeps references to argc and argv for as long as it lives, so all three are
  // static rather than locals of this call.
  static int argc = 1;
  static char name[] = "frame-bench";
  static char* argv[] = {name, nullptr};
  // Built on the first call and shared by later ones; it is never deleted, so no Qt teardown runs
  // at exit. The platform must be set before the constructor reads it, and the 0 lets a
  // QT_QPA_PLATFORM already in the environment win.
  static QApplication* app = [] {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    return new QApplication(argc, argv);
  }();
  return *app;
}

// Bytes in blocks that malloc has handed out and not got back, so the difference of two readings
// is what was allocated in between and is still held.
std::size_t heap_in_use() { return mallinfo2().uordblks; }

// Size of both list windows and of the images they are drawn into, so the two sides fill the same
// number of pixels.
constexpr Size kPage{480, 600};

// One row of five elements: the row, an icon, two texts and a badge.
AnyElement row(std::size_t i, const std::string& title) {
  // The index is the id, which keeps sibling rows apart. The title needs min_w(0) beside flex_1: a
  // flex item does not shrink below its content by default, and then truncate would have nothing
  // to cut. The time repeats every ten rows: row 123 shows "00:13".
  return div()
      .id(static_cast<int>(i))
      .flex_row()
      .items_center()
      .gap(px(8))
      .p(px(6))
      .rounded(px(6))
      .bg(rgb(0xF0EDE6))
      .hover([](Style& s) { s.background = Fill::solid(rgb(0xE4E0D8)); })
      .on_click([](const ClickEvent&, Window&, App&) {})
      .child(tavrin::ui::icon::Icon{14, rgb(0x2E2B26), tavrin::ui::icon::IconName::Mic}.render())
      .child(Typography::typeface(div().flex_1().min_w(px(0)).truncate(), Face::Inter, 13, 500)
                 .child(text(title)))
      .child(Typography::typeface(div(), Face::NotoSansMono, 11, 400)
                 .child(text("00:1" + std::to_string(i % 10))))
      .child(div().size(px(8)).rounded(px(4)).bg(rgb(0x84997A)));
}

// Both list pages take their row text from here, so their models hold the same strings.
std::string title(std::size_t i) {
  return "Dictation number " + std::to_string(i) + " with some words in it";
}

// Builds every row on each call, in view or not. With 40 rows that is 40 * 5 = 200 elements, plus
// the list around them.
AnyElement column_view(int rows) {
  auto list = div().id("list").flex_col().size_full().overflow_y_scroll().p(px(8)).gap(px(4));
  for (int i = 0; i < rows; ++i)
    list.add_child(row(static_cast<std::size_t>(i), title(static_cast<std::size_t>(i))));
  return list;
}

void BM_Frame200Elements(benchmark::State& state) {
  widgets_application();
  tavrin::testing::InterfaceHarness h;
  // The window is tall enough for the 40 rows to fit while each is at most 55 px high: 2400 less
  // 16 of padding and 39 gaps of 4 leaves 2228.
  auto& w = h.open({480, 2400}, [](Window&, App&) { return column_view(40); });
  for (auto _ : state) {
    w.draw();
    // Keeps the compiler from dropping the read of the scene as an unused result.
    benchmark::DoNotOptimize(w.scene().primitives().size());
  }
  state.counters["primitives"] = static_cast<double>(w.scene().primitives().size());
}
// MeasureProcessCPUTime counts the CPU of all threads of the process, not just of the one running
// the loop.
BENCHMARK(BM_Frame200Elements)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

void BM_Frame200ElementsWithRaster(benchmark::State& state) {
  widgets_application();
  tavrin::testing::InterfaceHarness h;
  auto& w = h.open({480, 2400}, [](Window&, App&) { return column_view(40); });
  // Allocated once outside the loop; clearing it is part of each timed frame.
  QImage target(480, 2400, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    w.draw();
    target.fill(Qt::white);
    QPainter p(&target);
    w.scene().draw(p, 1);
  }
}
BENCHMARK(BM_Frame200ElementsWithRaster)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

// 10,000 rows in a plain scrolling column: all are built and laid out, only
// those in view are prepainted and painted.
void BM_ColumnOf10000Rows(benchmark::State& state) {
  widgets_application();
  tavrin::testing::InterfaceHarness h;
  auto& w = h.open(kPage, [](Window&, App&) { return column_view(10'000); });
  for (auto _ : state) w.draw();
  state.counters["primitives"] = static_cast<double>(w.scene().primitives().size());
}
BENCHMARK(BM_ColumnOf10000Rows)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// A page: a header and the uniform list of the model's rows.
struct ListPage {
  explicit ListPage(std::size_t rows) {
    // Read in the body, after the members are built, so the harness and the target image are left
    // out of the count while the model and the window are in it.
    heap_before = heap_in_use();
    for (std::size_t i = 0; i < rows; ++i) model->push_back(title(i));
    auto m = model;
    // The builder holds copies, not the page itself. The scrolling benchmarks steer the list
    // through `scroll`, so they rely on copies of the handle sharing one state.
    auto handle = scroll;
    window = &h.open(kPage, [m, handle](Window&, App&) -> AnyElement {
      return div()
          .flex_col()
          .size_full()
          .bg(rgb(0xF5F2ED))
          .child(Typography::typeface(div().p(px(12)), Face::Inter, 16, 600).child(text("Transcriptions")))
          .child(uniform_list("rows", m->size(),
                              [m](std::size_t first, std::size_t end, Window&, App&) {
                                std::vector<AnyElement> out;
                                // The range is half open: first 10 and end 30 give 20 rows, with
                                // ids 10 to 29.
                                out.reserve(end - first);
                                for (auto i = first; i < end; ++i) out.push_back(row(i, (*m)[i]));
                                return out;
                              })
                     .flex_1()
                     .p_x(px(8))
                     .track_scroll(handle));
    });
  }
  // Draws the scene as the last window->draw() left it, so call that first for a new frame.
  void raster() {
    target.fill(Qt::white);
    QPainter p(&target);
    window->scene().draw(p, 1);
  }

  tavrin::testing::InterfaceHarness h;
  std::size_t heap_before = 0;
  std::shared_ptr<std::vector<std::string>> model = std::make_shared<std::vector<std::string>>();
  UniformListScrollHandle scroll;
  // Not owned: it points at the window opened by `h`.
  Window* window = nullptr;
  QImage target{static_cast<int>(kPage.width), static_cast<int>(kPage.height),
                QImage::Format_ARGB32_Premultiplied};
};

void BM_UniformListFrame(benchmark::State& state) {
  widgets_application();
  ListPage page(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    page.window->draw();
    page.raster();
  }
  // The heap the model, the window and its frames took, per row.
  state.counters["heap_bytes_per_row"] =
      static_cast<double>(heap_in_use() - page.heap_before) / static_cast<double>(state.range(0));
  // Comparing this between the 10,000 and 100,000 runs shows whether the scene grows with the rows
  // stored.
  state.counters["primitives"] = static_cast<double>(page.window->scene().primitives().size());
}
BENCHMARK(BM_UniformListFrame)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime();

// The same without drawing the scene into pixels: build, layout and paint.
void BM_UniformListFrameWithoutRaster(benchmark::State& state) {
  widgets_application();
  ListPage page(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) page.window->draw();
}
BENCHMARK(BM_UniformListFrameWithoutRaster)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime();

void BM_UniformListScrollFrame(benchmark::State& state) {
  widgets_application();
  ListPage page(static_cast<std::size_t>(state.range(0)));
  float dir = -1;
  for (auto _ : state) {
    auto at = page.scroll.scroll_handle().offset().y;
    // Turns round at the ends, taking the offset as 0 at the top and growing on a negative wheel
    // delta. If both tests hold, as with offset and maximum both 0, the second wins and the list
    // heads down.
    if (at >= page.scroll.scroll_handle().max_offset().y) dir = 1;
    if (at <= 0) dir = -1;
    page.window->dispatch_scroll_wheel({{200, 300}, {0, dir * 3}, true, {}});
    page.window->draw();
    page.raster();
  }
}
BENCHMARK(BM_UniformListScrollFrame)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime();

void BM_UniformListPointerMove(benchmark::State& state) {
  widgets_application();
  ListPage page(static_cast<std::size_t>(state.range(0)));
  // The middle row, 50,000 of 100,000, leaves rows on both sides of the pointer. The draw after it
  // is untimed.
  page.scroll.scroll_to_item(static_cast<std::size_t>(state.range(0)) / 2, ScrollStrategy::Center);
  page.window->draw();
  bool odd = false;
  for (auto _ : state) {
    // Between two rows: the hover moves each time.
    page.window->dispatch_mouse_move({{200, odd ? 200.f : 260.f}, std::nullopt, {}});
    odd = !odd;
  }
}
BENCHMARK(BM_UniformListPointerMove)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime();

// The same rows in a Qt Widgets list view.
struct QtListPage {
  explicit QtListPage(std::size_t rows) {
    // As in ListPage, the members already exist here, so only filling, attaching and showing them
    // is counted.
    heap_before = heap_in_use();
    QStringList list;
    list.reserve(static_cast<qsizetype>(rows));
    for (std::size_t i = 0; i < rows; ++i) list.push_back(QString::fromStdString(title(i)));
    model.setStringList(list);
    view.setModel(&model);
    // Lets the view take one item's size for all, the counterpart of the uniform list; otherwise
    // layout would ask for the size of each row.
    view.setUniformItemSizes(true);
    // Without tracking, Qt delivers mouse moves only while a button is held, and the pointer
    // benchmark's moves hold none.
    view.setMouseTracking(true);
    view.resize(static_cast<int>(kPage.width), static_cast<int>(kPage.height));
    view.show();
    // Handles the events queued by showing the view now, so they do not fall into the first timed
    // frame.
    QCoreApplication::processEvents();
  }
  void render() {
    target.fill(Qt::white);
    // Paints synchronously into the image, with no event loop needed.
    view.render(&target);
  }
  std::size_t heap_before = 0;
  // Declared before the view, which does not own it, so that it is destroyed after the view.
  QStringListModel model;
  QListView view;
  QImage target{static_cast<int>(kPage.width), static_cast<int>(kPage.height),
                QImage::Format_ARGB32_Premultiplied};
};

void BM_QtListViewFrame(benchmark::State& state) {
  widgets_application();
  QtListPage page(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) page.render();
  state.counters["heap_bytes_per_row"] =
      static_cast<double>(heap_in_use() - page.heap_before) / static_cast<double>(state.range(0));
}
BENCHMARK(BM_QtListViewFrame)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime();

void BM_QtListViewScrollFrame(benchmark::State& state) {
  widgets_application();
  QtListPage page(static_cast<std::size_t>(state.range(0)));
  auto* bar = page.view.verticalScrollBar();
  int dir = 1;
  for (auto _ : state) {
    if (bar->value() >= bar->maximum()) dir = -1;
    if (bar->value() <= bar->minimum()) dir = 1;
    // The bar's value grows downwards, so the sign is the reverse of the wheel's. setValue clamps
    // to the range: with a maximum of 1000, 999 + 3 becomes 1000 and the next pass turns back.
    bar->setValue(bar->value() + dir * 3);
    page.render();
  }
}
BENCHMARK(BM_QtListViewScrollFrame)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime();

void BM_QtListViewPointerMove(benchmark::State& state) {
  widgets_application();
  QtListPage page(static_cast<std::size_t>(state.range(0)));
  page.view.scrollTo(page.model.index(static_cast<int>(state.range(0)) / 2),
                     QAbstractItemView::PositionAtCenter);
  bool odd = false;
  for (auto _ : state) {
    // The same two points as in the framework's pointer benchmark, 260 first, in the viewport's
    // coordinates.
    QPointF at(200, odd ? 200 : 260);
    QMouseEvent move(QEvent::MouseMove, at, page.view.viewport()->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    // Delivered before the call returns, so its handling is timed. Repaints requested through
    // update() stay queued, as the loop processes no events.
    QCoreApplication::sendEvent(page.view.viewport(), &move);
    odd = !odd;
  }
}
BENCHMARK(BM_QtListViewPointerMove)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime();

}  // namespace
