/*
 * Lays faint noise over a background. The texture comes from a fixed formula, not a random source,
 * and is computed once per thread. On each paint the bounds are split into four quadrants, each
 * tiled from its outer corner inwards, and the tiles are drawn with their clips and radii.
 */
#include "interface/ui/grain.h"

#include <cmath>

#include "interface/framework/scene.h"
#include "interface/framework/window.h"
#include "interface/theme/theme.h"

namespace tavrin::ui::grain {

using namespace framework;

int grain_noise(int x, int y) {
  // The pattern repeats every 96 pixels and the 384 pixel texture holds exactly four repeats, so
  // tiles side by side in a quadrant join without a seam.
  const double a = x % 96, b = y % 96;
  const double v = a * 0.731 * 127.1 + b * 1.177 * 311.7;
  const double s = std::sin(v) * 43758.5453;
  const double f = s - std::floor(s);
  return static_cast<int>(f * 255);
}

// The further n is from 128, the more opaque the pixel: 0 gives black with alpha 2 * 128 / 3 = 85,
// 255 gives white with alpha 84, and 128 gives alpha 0.
GrainPixel grain_pixel_for_noise(int n) {
  return {static_cast<std::uint8_t>(n >= 129 ? 255 : 0),
          static_cast<std::uint8_t>(2 * std::abs(n - 128) / 3)};
}

std::shared_ptr<RenderImage> rasterize_grain() {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(kTextureSize) * kTextureSize * 4);
  for (int y = 0; y < kTextureSize; ++y)
    for (int x = 0; x < kTextureSize; ++x) {
      const GrainPixel p = grain_pixel_for_noise(grain_noise(x, y));
      std::uint8_t* o = bytes.data() + (static_cast<std::size_t>(y) * kTextureSize + x) * 4;
      // The three colour bytes are equal, so their order does not matter, and they are not
      // multiplied by alpha.
      o[0] = o[1] = o[2] = p.value;
      o[3] = p.alpha;
    }
  return RenderImage::from_bgra(kTextureSize, kTextureSize, bytes.data());
}

const std::shared_ptr<RenderImage>& thread_grain() {
  thread_local const std::shared_ptr<RenderImage> texture = rasterize_grain();
  return texture;
}

std::vector<GrainTile> grain_tiles(Bounds bounds, std::array<float, 4> r) {
  std::vector<GrainTile> tiles;
  const float x = bounds.origin.x, y = bounds.origin.y, w = bounds.size.width, h = bounds.size.height;
  // Written as negations so that NaN sizes return no tiles either.
  if (!(w > 0) || !(h > 0)) return tiles;
  const float cx = x + w / 2, cy = y + h / 2;
  struct Quadrant {
    float corner_x, corner_y;
    bool left, top;
    Corners radii;
  };
  const Quadrant quadrants[] = {
      {x, y, true, true, {r[0], 0, 0, 0}},
      {x + w, y, false, true, {0, r[1], 0, 0}},
      {x, y + h, true, false, {0, 0, 0, r[3]}},
      {x + w, y + h, false, false, {0, 0, r[2], 0}},
  };
  for (const Quadrant& q : quadrants) {
    // Bounds of 500 x 300 give quadrants of 250 x 150, so 2 columns and 1 row each, 8 tiles in
    // all. Tiles may run past the centre; the clip cuts them there.
    const int cols = static_cast<int>(std::ceil(std::fabs(cx - q.corner_x) / kTile));
    const int rows = static_cast<int>(std::ceil(std::fabs(cy - q.corner_y) / kTile));
    const Bounds clip{{std::min(q.corner_x, cx), std::min(q.corner_y, cy)},
                      {std::fabs(cx - q.corner_x), std::fabs(cy - q.corner_y)}};
    for (int j = 0; j < rows; ++j)
      for (int i = 0; i < cols; ++i) {
        // Right-hand quadrants step leftwards: from a corner at 500 the tiles start at 308 and
        // 116.
        const float tx = q.left ? q.corner_x + kTile * i : q.corner_x - kTile * (i + 1);
        const float ty = q.top ? q.corner_y + kTile * j : q.corner_y - kTile * (j + 1);
        // Only the tile touching the outer corner is rounded, and only at that corner.
        tiles.push_back({{{tx, ty}, {kTile, kTile}}, clip, i == 0 && j == 0 ? q.radii : Corners{}});
      }
  }
  return tiles;
}

LayoutId Grain::request_layout(Window& window, App&) {
  Style style;
  style.width = percent(100);
  style.height = percent(100);
  return window.request_layout(style, {});
}

void Grain::paint(Bounds bounds, Window& window, App&) {
  const auto& texture = thread_grain();
  for (const GrainTile& tile : grain_tiles(bounds, corner_radii_))
    window.paint_image(tile.bounds, texture, tile.clip, tile.radii);
}

AnyElement backdrop(App& app) {
  const theme::Theme& theme = theme::ActiveTheme::theme(app);
  return div()
      .absolute()
      .inset(px(0))
      .bg(theme.colors.background)
      .child(div().absolute().inset(px(0)).opacity(theme.is_dark ? 0.09f : 0.07f).child(Grain()));
}

}  // namespace tavrin::ui::grain
