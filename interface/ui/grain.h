#pragma once

// The film-grain backdrop: a noise texture tiled over a window's background.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "interface/framework/element.h"

namespace tavrin::ui::grain {

inline constexpr int kTextureSize = 384;
inline constexpr float kTile = 192;  // logical pixels per texture tile

// The grain value and its pixel: colour byte (0 or 255) and alpha.
struct GrainPixel {
  std::uint8_t value = 0, alpha = 0;
};
GrainPixel grain_pixel_for_noise(int n);
int grain_noise(int x, int y);

// A new 384 x 384 noise texture.
std::shared_ptr<framework::RenderImage> rasterize_grain();
// The thread's texture, made on first use.
const std::shared_ptr<framework::RenderImage>& thread_grain();

// One tile to draw: where, the quadrant it is clipped to, and the corner
// radii it is drawn with.
struct GrainTile {
  framework::Bounds bounds;
  framework::Bounds clip;
  framework::Corners radii;
};
// Tiles covering `bounds` from each outer corner towards the centre.
std::vector<GrainTile> grain_tiles(framework::Bounds bounds, std::array<float, 4> corner_radii);

// The texture tiled over the parent, rounded at the outer corners.
class Grain : public framework::Element {
 public:
  explicit Grain(std::array<float, 4> corner_radii = {0, 0, 0, 0}) : corner_radii_(corner_radii) {}
  framework::LayoutId request_layout(framework::Window& window, framework::App& app) override;
  void paint(framework::Bounds bounds, framework::Window& window, framework::App& app) override;

 private:
  std::array<float, 4> corner_radii_;  // top-left, top-right, bottom-right, bottom-left
};

// The theme's background under a translucent grain.
framework::AnyElement backdrop(framework::App& app);

}  // namespace tavrin::ui::grain
