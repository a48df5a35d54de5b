/*
 * Shows a small recorder pill in two forms that must look alike: a tree of live elements, and a
 * raster that is blurred and placed by hand. Both take their level from the same clock-driven
 * function, so the bars move without any audio. For the raster form, the pill without bars is
 * drawn once per scale factor into the cache, and every paint adds the bars to a copy, shrinks it,
 * blurs it and lays a shadow beneath. Sizes are logical pixels until they are multiplied by the
 * scale factor s.
 */
#include "interface/features/onboarding/welcome_recorder_panel.h"

#include <QImage>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <string_view>

#include "interface/framework/asset_source.h"
#include "interface/framework/scene.h"
#include "interface/framework/window.h"
#include "interface/ui/icon.h"
#include "interface/ui/waveform.h"

namespace tavrin::features::onboarding::welcome_recorder_panel {

namespace fw = framework;
using fw::px;
using ui::blur::Premultiplied;
using ui::blur::Raster;

namespace {

constexpr float kWidth = 178, kHeight = 44;
constexpr float kGlyph = 14, kGap = 10, kBarsWidth = 112, kBarsHeight = 20;
constexpr int kBars = 20;
constexpr double kSpeed = 4.1, kWobble = 0.22;

const fw::Hsla kRimTop = fw::rgb(0x5B5A58), kRimBottom = fw::rgb(0x2C2B29), kBody = fw::rgb(0x151311);
fw::Hsla glyph_color() { return fw::white().opacity(0.72f); }
fw::Hsla shadow_color() { return fw::black().opacity(0.28f); }

double now_clock() {
  using namespace std::chrono;
  return panel_clock(duration<double>(system_clock::now().time_since_epoch()).count());
}

// Halves away from zero at .5: ceil(|v| - 0.5) with v's sign.
float snap(float v) { return std::copysign(std::ceil(std::abs(v) - 0.5f), v); }

// The microphone's alpha at n x n pixels, or nothing.
std::optional<Raster<1>> glyph_mask(int n, fw::App& app) {
  // Each failure on the way (no asset source, no bytes, no decoded image, a wrong size) ends in
  // nothing, and draw then leaves the glyph out. The size check also keeps the pixel loop inside
  // the image.
  const auto* assets = app.asset_source();
  if (!assets) return std::nullopt;
  const auto bytes = assets->load(ui::icon::path(ui::icon::IconName::Mic));
  if (bytes.empty()) return std::nullopt;
  auto image = fw::RenderImage::decode(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), "svg", n);
  if (!image) return std::nullopt;
  const QImage alpha = image->image().convertToFormat(QImage::Format_ARGB32);
  if (alpha.width() != n || alpha.height() != n) return std::nullopt;
  Raster<1> mask(n, n);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) *mask.pixel(x, y) = qAlpha(alpha.pixel(x, y)) / 255.0f;
  return mask;
}

}  // namespace

// Times before 1970 are raised to 0 first, so the smallest result is -978307200.
double panel_clock(double unix_seconds) { return std::max(unix_seconds, 0.0) - 978307200.0; }

float synthetic_level(double c) {
  // The three waves add up to at most 11.6 dB either way, so the sum stays within -37.6 to -14.4
  // and in practice just the upper limit of -16 cuts in. The clock stays a double because floats
  // of its present size lie 64 seconds apart.
  const double db = -26 + 6.8 * std::sin(0.85 * c) + 3.1 * std::cos(0.42 * c) + 1.7 * std::sin(0.23 * c);
  return std::clamp(static_cast<float>(db), -38.0f, -16.0f);
}

float bar_height(int i, float level_db, double phase) {
  // Maps -50..0 dB to 0..1, so -26 dB gives 0.48.
  const double amplitude = std::clamp((level_db + 50.0) / 50.0, 0.0, 1.0);
  // The fraction left after the floor is a fixed pseudo-random number per bar. It shifts the bar's
  // phase, so neighbours do not swing together yet each bar keeps its own rhythm from frame to
  // frame.
  double h = std::sin((i + 1) * 12.9898) * 43758.5453;
  h -= std::floor(h);
  const double v = (kWobble * std::sin(2 * std::numbers::pi * h + phase) + (1 - kWobble)) * amplitude *
                   (1 - 0.5 * std::abs(i - 10) / 10.0);
  // The factor before this tapers from 1 at bar 10 to 0.5 at bar 0. With the floor of 0.1 the
  // height runs from 5.6 to 20, which just fits kBarsHeight.
  return static_cast<float>(std::max(v, 0.1)) * 16 + 4;
}

int halvings(float radius, float s) {
  int n = 0;
  // Halves until the radius in device pixels drops below 4, so that a wide blur works on a small
  // raster. Radius 8 at s = 2 gives 16, 8, 4, 2 and so 3 halvings; a radius already below 4 gives
  // none.
  if (radius * s >= 4)
    while (radius * s / std::pow(2.0f, static_cast<float>(n)) >= 4 || n == 0) ++n;
  return n;
}

void PanelDrawing::draw(Cache& cache, float s, fw::App& app) {
  // The mask has twice the glyph's resolution and draw_mask is told the ratio: 28 pixels for 14 at
  // s = 1, a ratio of 2.
  const int n = static_cast<int>(std::ceil(kGlyph * s * 2));
  const auto mask = glyph_mask(n, app);
  Raster<4> raster(static_cast<std::size_t>(std::ceil(kWidth * s)),
                   static_cast<std::size_t>(std::ceil(kHeight * s)));
  const auto top = Premultiplied::from_color(kRimTop), bottom = Premultiplied::from_color(kRimBottom);
  const float rows = kHeight * s;
  raster.fill_rounded_rect({{0, 0}, {kWidth * s, kHeight * s}}, 22 * s, [&](std::size_t, std::size_t row) {
    // Samples the gradient at the middle of the pixel row, so at s = 1 the first row is 0.5 / 44
    // of the way down.
    const float f = (static_cast<float>(row) + 0.5f) / rows;
    return Premultiplied{top.r + (bottom.r - top.r) * f, top.g + (bottom.g - top.g) * f,
                         top.b + (bottom.b - top.b) * f, top.a + (bottom.a - top.a) * f};
  });
  const auto body = Premultiplied::from_color(kBody);
  // Inset by one logical pixel with a radius smaller by one, which leaves the gradient visible as
  // an even rim.
  raster.fill_rounded_rect({{s, s}, {kWidth * s - 2 * s, kHeight * s - 2 * s}}, 21 * s,
                           [&](std::size_t, std::size_t) { return body; });
  const float glyph = mask ? kGlyph : 0;
  // Centres glyph, gap and bars as one group: the margin is 21 with the glyph and 28 without it.
  const float margin = (kWidth - (glyph + kGap + kBarsWidth)) / 2;
  if (mask)
    raster.draw_mask(*mask, Premultiplied::from_color(glyph_color()), snap(margin * s),
                     snap((kHeight - kGlyph) / 2 * s), static_cast<float>(n) / (kGlyph * s));
  // Snapped to whole device pixels, then divided by s again because paint works in logical units.
  // At s = 1 the bars start at x = 45, or 38 without the glyph.
  cache.bars_origin = {snap((glyph + margin + kGap) * s) / s, snap((kHeight - kBarsHeight) / 2 * s) / s};
  cache.raster = std::move(raster);
  cache.scale = s;
  ++cache.draws;
}

std::optional<ui::blurred::BlurredImage> PanelDrawing::paint(Cache& cache, fw::Bounds bounds, float radius,
                                                             fw::Window& window, fw::App& app) {
  const float s = window.scale_factor();
  if (cache.raster.empty() || cache.scale != s) draw(cache, s, app);
  // The bars change with every paint, so they go onto a copy and the cached pill stays free of
  // them.
  Raster<4> raster = cache.raster.clone();
  const double c = now_clock();
  const float amplitude = std::clamp((level + 50) / 50, 0.0f, 1.0f);
  const auto bar = Premultiplied::from_color(fw::white().opacity(0.4f + 0.6f * amplitude));
  const double phase = kSpeed * c;
  for (int i = 0; i < kBars; ++i) {
    const float h = bar_height(i, level, phase);
    // Bars are 3 wide and 5 apart, 98 in all, so an offset of 7 centres them in the 112 of
    // kBarsWidth.
    const float x = cache.bars_origin.x + 7 + 5.0f * i, y = cache.bars_origin.y + (kBarsHeight - h) / 2;
    raster.fill_rounded_rect({{x * s, y * s}, {3 * s, h * s}}, 1.5f * s,
                             [&](std::size_t, std::size_t) { return bar; });
  }
  float effective = s;
  for (int k = halvings(radius, s); k > 0; --k) {
    raster = raster.halved();
    effective /= 2;
  }
  // The finished image is enlarged by `scale` below, so the radius is divided by it here to come
  // out as asked on screen.
  auto blurred = raster.blurred(bounds.origin, effective, radius / scale);
  const fw::Point c0 = bounds.center();
  const float k = scale;
  const fw::Bounds shadow_box{{c0.x - bounds.size.width * k / 2, c0.y - bounds.size.height * k / 2},
                              {bounds.size.width * k, bounds.size.height * k}};
  // Blurs combine as the root of their squares: 16 with a radius of 12 gives 20.
  window.paint(fw::ShadowPrim{shadow_box, fw::Corners{22 * k, 22 * k, 22 * k, 22 * k},
                              fw::BoxShadow{shadow_color(), {0, 10 * k}, std::hypot(16 * k, radius), 0}});
  const auto& b = blurred.bounds;
  // The blurred image reaches past the pill, so its own bounds are scaled about the pill's centre,
  // not about their corner.
  fw::Bounds placed{{c0.x + (b.x - c0.x) * k, c0.y + (b.y - c0.y) * k}, {b.width * k, b.height * k}};
  return ui::blurred::BlurredImage{std::move(blurred.raster).into_image(), placed};
}

fw::AnyElement WelcomeRecorderPanel::render(fw::Window&, fw::App&) const {
  const float level = synthetic_level(now_clock());
  auto live = fw::div()
                  .w(px(kWidth))
                  .h(px(kHeight))
                  .rounded(px(22))
                  .p(px(1))
                  .bg(fw::Fill::linear_gradient(180, {kRimTop, 0}, {kRimBottom, 1}))
                  .shadow({fw::BoxShadow{shadow_color(), {0, 10}, 16, 0}})
                  .child(fw::div()
                             .size_full()
                             .rounded(px(21))
                             .bg(kBody)
                             .flex_row()
                             .items_center()
                             .justify_center()
                             .gap(px(kGap))
                             .child(ui::icon::Icon{12, glyph_color(), ui::icon::IconName::Mic}.render())
                             .child(fw::div()
                                        .w(px(kBarsWidth))
                                        .h(px(kBarsHeight))
                                        .child(ui::Waveform{kBars, kSpeed, kWobble, level}.render())));
  // The drawing gets the same level as the live waveform, so both forms show the same loudness.
  return ui::blurred::Blurred<PanelDrawing>("welcome-recorder-panel", fw::AnyElement(std::move(live)),
                                            PanelDrawing{level, scale}, blur);
}

}  // namespace tavrin::features::onboarding::welcome_recorder_panel
