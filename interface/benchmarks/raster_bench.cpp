// Raster effects side by side: the separable Gaussian blur of a 400 x 400
// mask against a direct two-dimensional convolution and against Qt's own
// image blur (qt_blurImage, exported by Qt Widgets and declared here, on an
// ARGB32 premultiplied image of the same mask); a blurred title per frame
// while its radius animates; the grain of a window per window size.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <chrono>
#include <cstdlib>

#include "interface/features/kit/stats/dot_terrain.h"
#include "interface/features/kit/stats/plate_backdrop.h"
#include "interface/framework/scene.h"
#include "interface/ui/blur.h"
#include "interface/ui/blurred_glyphs.h"
#include "interface/ui/grain.h"
#include "interface/ui/typography.h"
#include "testing/interface_harness.h"

// Qt Widgets' blur behind QGraphicsBlurEffect.
void qt_blurImage(QImage& blurImage, qreal radius, bool quality, int transposed = 0);

namespace {

using namespace tavrin;
using namespace tavrin::ui::blur;

QApplication& widgets_application() {
  static int argc = 1;
  static char name[] = "raster-bench";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    return new QApplication(argc, argv);
  }();
  return *app;
}

constexpr std::size_t kSide = 400;

// A rounded outline and a filled block: a mask like the pulse and the panel.
Raster<1> sample_mask() {
  Raster<1> m(kSide, kSide);
  m.stroke_rounded_rect({{40, 40}, {320, 320}}, 28, 3.2f);
  for (std::size_t y = 150; y < 250; ++y)
    for (std::size_t x = 120; x < 280; ++x) *m.pixel(x, y) = 1;
  return m;
}

float sigma_of(const benchmark::State& state) { return static_cast<float>(state.range(0)); }

void BM_SeparableBlur400(benchmark::State& state) {
  const Raster<1> source = sample_mask();
  for (auto _ : state) {
    auto r = source.clone();
    r.blur(sigma_of(state));
    benchmark::DoNotOptimize(r.data());
  }
}
BENCHMARK(BM_SeparableBlur400)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime();

void BM_SeparableBlur400Colour(benchmark::State& state) {
  const Raster<1> mask = sample_mask();
  Raster<4> source(kSide, kSide);
  source.draw_mask(mask, {0.2f, 0.4f, 0.9f, 1}, 0, 0, 1);
  for (auto _ : state) {
    auto r = source.clone();
    r.blur(sigma_of(state));
    benchmark::DoNotOptimize(r.data());
  }
}
BENCHMARK(BM_SeparableBlur400Colour)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime();

void BM_DirectConvolution400(benchmark::State& state) {
  const Raster<1> source = sample_mask();
  for (auto _ : state) {
    auto r = source.clone();
    blur_direct(r, sigma_of(state));
    benchmark::DoNotOptimize(r.data());
  }
}
BENCHMARK(BM_DirectConvolution400)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

// Qt's radius is taken as the kernel's reach, 3 sigma.
void BM_QtBlurImage400(benchmark::State& state) {
  widgets_application();
  const Raster<1> mask = sample_mask();
  QImage source(kSide, kSide, QImage::Format_ARGB32_Premultiplied);
  for (std::size_t y = 0; y < kSide; ++y) {
    auto* line = reinterpret_cast<QRgb*>(source.scanLine(static_cast<int>(y)));
    for (std::size_t x = 0; x < kSide; ++x) {
      const int a = static_cast<int>(*mask.pixel(x, y) * 255 + 0.5f);
      line[x] = qRgba(a, a, a, a);
    }
  }
  for (auto _ : state) {
    QImage copy = source.copy();
    qt_blurImage(copy, 3 * sigma_of(state), true);
    benchmark::DoNotOptimize(copy.constBits());
  }
}
BENCHMARK(BM_QtBlurImage400)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

// One frame of a title coming into focus: placement from the cache, the
// halvings kept, then blur and tint at the animated radius (32 px, scale 2).
void BM_BlurredTitleFrame(benchmark::State& state) {
  widgets_application();
  static testing::InterfaceHarness harness;
  const auto& system = harness.app->text_system();
  const std::string title = "Welcome to Tavrin";
  framework::TextRun run;
  run.len = title.size();
  run.font.family = ui::face_family(ui::Face::NotoSerif);
  auto shaped = system.shape(title, 32, 40, {run});
  const auto glyphs = ui::blurred_glyphs::BlurredGlyphs::glyphs_of(*shaped, {{20, 20}, {400, 40}});
  ui::blurred_glyphs::GlyphCache cache;
  const float radius = static_cast<float>(state.range(0)) / 2;
  ui::blurred_glyphs::BlurredGlyphs::blur_run(cache, glyphs, system, 2, radius, framework::black());
  for (auto _ : state) {
    auto out =
        ui::blurred_glyphs::BlurredGlyphs::blur_run(cache, glyphs, system, 2, radius, framework::black());
    benchmark::DoNotOptimize(out->image.get());
  }
  state.SetLabel("radius " + std::to_string(radius) + ", mask " + std::to_string(cache.levels[0].width()) +
                 "x" + std::to_string(cache.levels[0].height()));
}
BENCHMARK(BM_BlurredTitleFrame)
    ->Arg(16)
    ->Arg(8)
    ->Arg(4)
    ->Arg(2)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime();

// The grain of a window: the tiles laid and drawn into a window-sized image
// at scale 2 (the texture itself is made once per thread).
void BM_GrainWindow(benchmark::State& state) {
  widgets_application();
  const auto& texture = ui::grain::thread_grain();
  const framework::Size size{static_cast<float>(state.range(0)), static_cast<float>(state.range(1))};
  QImage target(static_cast<int>(size.width * 2), static_cast<int>(size.height * 2),
                QImage::Format_ARGB32_Premultiplied);
  std::size_t tiles = 0;
  for (auto _ : state) {
    QPainter p(&target);
    p.scale(2, 2);
    p.setOpacity(0.09);
    const auto laid = ui::grain::grain_tiles({{0, 0}, size}, {12, 12, 12, 12});
    tiles = laid.size();
    for (const auto& t : laid) {
      p.save();
      p.setClipRect(QRectF(t.clip.origin.x, t.clip.origin.y, t.clip.size.width, t.clip.size.height));
      p.drawImage(QRectF(t.bounds.origin.x, t.bounds.origin.y, t.bounds.size.width, t.bounds.size.height),
                  texture->image());
      p.restore();
    }
    p.end();
    benchmark::DoNotOptimize(target.constBits());
  }
  state.SetLabel(std::to_string(tiles) + " tiles");
}
BENCHMARK(BM_GrainWindow)
    ->Args({420, 300})
    ->Args({960, 640})
    ->Args({1440, 900})
    ->Args({2560, 1440})
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime();

void BM_GrainTexture(benchmark::State& state) {
  widgets_application();
  for (auto _ : state) benchmark::DoNotOptimize(ui::grain::rasterize_grain().get());
}
BENCHMARK(BM_GrainTexture)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace

namespace {

// The Home plate's terrain picture as its layer draws it each frame: the
// dots of one phase (laid once) painted over the plate's base into a
// 992 x 195 picture.
void BM_TerrainPicture(benchmark::State& state) {
  widgets_application();
  constexpr float kWidth = 992, kHeight = 195;
  framework::Scene scene;
  framework::QuadPrim base;
  base.bounds = {{0, 0}, {kWidth, kHeight}};
  base.background = framework::Fill::solid(framework::rgb(features::stats::kPlateBase));
  base.corner_radii = {16, 16, 0, 0};
  scene.push(base);
  auto dots = features::stats::laid_dots(base.bounds, 0.5, 16);
  const std::size_t count = dots.dots().size();
  scene.push(std::move(dots));
  QImage picture(int(kWidth), int(kHeight), QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    QPainter p(&picture);
    scene.draw(p, 1);
    p.end();
    benchmark::DoNotOptimize(picture.constBits());
  }
  state.SetLabel(std::to_string(count) + " dots");
}
BENCHMARK(BM_TerrainPicture)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

// The same terrain's dots built from the noise for one phase.
void BM_TerrainDots(benchmark::State& state) {
  double phase = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(features::stats::terrain_dots(992, 195, phase).data());
    phase += 1.0 / 60;
  }
}
BENCHMARK(BM_TerrainDots)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

// The same terrain's dots laid for its picture, from the noise on.
void BM_TerrainLaidDots(benchmark::State& state) {
  double phase = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(features::stats::laid_dots({{0, 0}, {992, 195}}, phase, 16).dots().data());
    phase += 1.0 / 60;
  }
}
BENCHMARK(BM_TerrainLaidDots)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

// A frame of the Home plate's running terrain in a 1250 x 800 window, as
// the window presents it: the dots laid, the picture painted, and the plate
// painted over what lies under it with its overlay and the card's border
// over it, into a window-sized image.
void BM_PlateLayerFrame(benchmark::State& state) {
  widgets_application();
  static testing::InterfaceHarness harness;
  auto root = [](framework::Window&, framework::App&) -> framework::AnyElement {
    auto plate = framework::div()
                     .relative_pos()
                     .w_full()
                     .h(framework::px(196))
                     .flex_row()
                     .items_center()
                     .p_x(framework::px(24))
                     .child(features::stats::plate_backdrop(0.5, true))
                     .child(features::stats::plate_overlay().child(framework::text("Good evening")));
    auto card = framework::div()
                    .relative_pos()
                    .w_full()
                    .rounded(framework::px(16))
                    .bg(framework::rgb(0xFAF9F6))
                    .shadow({framework::BoxShadow{framework::black().opacity(0.06f), {0, 8}, 18, 0}})
                    .child(std::move(plate))
                    .child(framework::div().h(framework::px(500)))
                    .child(framework::div()
                               .absolute()
                               .inset(framework::px(0))
                               .rounded(framework::px(16))
                               .border(1)
                               .border_color(framework::black().opacity(0.07f)));
    return framework::div().size_full().p(framework::px(40)).pl(framework::px(113)).child(std::move(card));
  };
  framework::Window& w = harness.open({1250, 800}, root);
  QImage shown(1250, 800, QImage::Format_ARGB32_Premultiplied);
  shown.fill(Qt::white);
  w.paint_presented(shown, *w.take_damage(), 1, false);
  for (auto _ : state) {
    harness.app->advance_clock(std::chrono::milliseconds(16));
    w.draw_layers();
    if (const auto changed = w.take_damage()) w.paint_presented(shown, *changed, 1, false);
    benchmark::DoNotOptimize(shown.constBits());
  }
}
BENCHMARK(BM_PlateLayerFrame)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

}  // namespace
