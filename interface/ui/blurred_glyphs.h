#pragma once

// Blurred text: the glyphs of a text or a tracked text rasterised into one
// mask, blurred and tinted with the text colour.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "interface/framework/element.h"
#include "interface/framework/text_system.h"
#include "interface/ui/blur.h"
#include "interface/ui/blurred.h"
#include "interface/ui/tracked_text.h"

namespace tavrin::ui::blurred_glyphs {

// The text system that rasterises glyphs, as an application-wide value.
struct PlatformText {
  const framework::TextSystem* system = nullptr;
};

// One glyph to draw; y is the baseline, logical pixels.
struct PlacedGlyph {
  std::uint64_t font_id = 0;
  framework::Point position;
  std::uint32_t glyph_id = 0;
  float font_size = 0;
};

struct GlyphRenderParams {
  std::uint64_t font_id = 0;
  std::uint32_t glyph_id = 0;
  float font_size = 0;
  float scale_factor = 1;
  std::uint8_t subpixel_x = 0, subpixel_y = 0;
  std::uint8_t dilation = 0;
  bool is_emoji = false;
  friend bool operator==(const GlyphRenderParams&, const GlyphRenderParams&) = default;
};
struct GlyphRenderParamsHash {
  std::size_t operator()(const GlyphRenderParams& p) const;
};

// One rasterised glyph: its mask and the mask's offset from the pen.
struct GlyphRaster {
  blur::Raster<1> mask;
  int offset_x = 0, offset_y = 0;
  // The mask from `bytes`, the last byte of each pixel's group as its
  // coverage; nothing when fewer than one byte per pixel came.
  static std::optional<GlyphRaster> render(int width, int height, const std::vector<std::uint8_t>& bytes,
                                           int offset_x, int offset_y);
};

using RasterMap = std::unordered_map<GlyphRenderParams, std::optional<GlyphRaster>, GlyphRenderParamsHash>;

struct PlacedPosition {
  std::uint32_t x = 0, y = 0;
  friend bool operator==(const PlacedPosition&, const PlacedPosition&) = default;
};

// A placed run: glyphs at device positions relative to its origin.
struct GlyphRasters {
  std::vector<std::pair<GlyphRenderParams, PlacedPosition>> glyphs;
  int origin_x = 0, origin_y = 0;

  static GlyphRasters place(const std::vector<PlacedGlyph>& glyphs, RasterMap& rasters,
                            const framework::TextSystem& system, float scale_factor, framework::Hsla color);
  static blur::Raster<1> compose(const GlyphRasters& run, const RasterMap& rasters);
};

// The quarter-pixel pen position and its subpixel variant.
float quantise_x(float x, float scale_factor);
float quantise_y(float y, float scale_factor);
std::uint8_t subpixel_variant(float quantised_x);

struct GlyphCache {
  std::vector<std::pair<GlyphRenderParams, PlacedPosition>> placed;
  int origin_x = 0, origin_y = 0;
  std::vector<blur::Raster<1>> levels;
  RasterMap rasters;
  std::size_t compositions = 0;
};

// The level of halving for a radius and its mask scale.
struct Level {
  std::size_t index = 0;
  float scale = 1;
};
Level choose_level(float radius, float scale_factor);

// Glyphs blurred as one mask, tinted with the text colour: a text element's
// layout, or a tracked text placed exactly as it paints itself.
class BlurredGlyphs {
 public:
  using Cache = GlyphCache;
  BlurredGlyphs() = default;
  explicit BlurredGlyphs(TrackedText tracked) : tracked_(std::move(tracked)) {}
  void bind(const framework::Text& text) { layout_ = text.layout(); }
  std::optional<blurred::BlurredImage> paint(Cache& cache, framework::Bounds bounds, float radius,
                                             framework::Window& window, framework::App& app);
  // The glyphs of a laid-out text placed in `bounds`, each line (as wrapped)
  // at the left, centre or right of the bounds.
  static std::vector<PlacedGlyph> glyphs_of(const framework::ShapedText& text, framework::Bounds bounds,
                                            framework::TextAlign align = framework::TextAlign::Left);
  // The glyphs of a tracked text's run, letter spacing included.
  static std::vector<PlacedGlyph> glyphs_of(const TrackedText::GlyphRun& run);
  // The image of a run already placed in the cache, for tests and benchmarks.
  static std::optional<blurred::BlurredImage> blur_run(Cache& cache, const std::vector<PlacedGlyph>& glyphs,
                                                       const framework::TextSystem& system,
                                                       float scale_factor, float radius,
                                                       framework::Hsla color);

 private:
  std::shared_ptr<const framework::ShapedText> layout_;
  std::optional<TrackedText> tracked_;
};

using BlurredText = blurred::Blurred<BlurredGlyphs, framework::Text>;
// Text that is drawn blurred by `radius` logical pixels, in the inherited
// text style (its alignment included).
BlurredText text(framework::ElementId id, std::string text, float radius);

using BlurredTrackedText = blurred::Blurred<BlurredGlyphs, TrackedText>;
// A tracked text drawn blurred; the tracked text describes itself.
BlurredTrackedText tracked_text(framework::ElementId id, TrackedText tracked, float radius);

}  // namespace tavrin::ui::blurred_glyphs
