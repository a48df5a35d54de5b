/*
 * Turns positioned glyphs into one coverage mask, then blurs and tints it. Logical positions from
 * `glyphs_of` are snapped to device pixels by `place`, which also fills the raster cache;
 * `compose` merges the rasters, and `blur_run` blurs a halved copy when the radius is large. The
 * composed mask and its halvings stay in the cache while the glyphs keep their rasters and
 * relative positions, so a new radius or a move by whole pixels reuses them. Blurring and tinting
 * run on each call.
 */
#include "interface/ui/blurred_glyphs.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "interface/framework/window.h"

namespace tavrin::ui::blurred_glyphs {

using namespace framework;

namespace {

// Nearest whole number, halves toward zero.
float round_half_toward_zero(float v) { return v > 0 ? std::ceil(v - 0.5f) : std::floor(v + 0.5f); }

// The glyph as the text system rasters it, moved right by variant / 4 of a
// pixel with a linear blend (the system places masks on whole pixels).
std::optional<GlyphMask> raster_glyph(const TextSystem& system, const GlyphRenderParams& p) {
  framework::PlacedGlyph g{static_cast<std::uint32_t>(p.font_id), p.glyph_id, {0, 0}, p.font_size};
  const auto bounds = system.glyph_raster_bounds(g, p.scale_factor);
  // A glyph without bounds, or under a pixel either way, yields nothing; `place` stores that
  // result too and leaves the glyph out of the run.
  if (!bounds || bounds->size.width < 1 || bounds->size.height < 1) return std::nullopt;
  auto mask = system.rasterize_glyph(g, p.scale_factor, p.dilation);
  if (!mask || p.subpixel_x == 0) return mask;
  const float f = p.subpixel_x / 4.f;
  // One column wider, because moving right by a fraction spills the last column into the next.
  GlyphMask shifted{mask->width + 1, mask->height, mask->left, mask->top, {}};
  shifted.alpha.resize(static_cast<std::size_t>(shifted.width) * static_cast<std::size_t>(shifted.height));
  for (int y = 0; y < mask->height; ++y)
    for (int x = 0; x < shifted.width; ++x) {
      // Columns outside the mask read as zero, so the first and the added last column need no case
      // of their own.
      const auto at = [&](int c) -> float {
        return c < 0 || c >= mask->width ? 0.f : mask->alpha[static_cast<std::size_t>(y * mask->width + c)];
      };
      // Variant 1 gives f = 0.25: a lone column of 200 becomes 150, with 50 in the column to its
      // right.
      shifted.alpha[static_cast<std::size_t>(y * shifted.width + x)] =
          static_cast<std::uint8_t>(std::lround(at(x) * (1 - f) + at(x - 1) * f));
    }
  return shifted;
}

}  // namespace

// Mixes in every field that equality compares, floats by their bit patterns. A new field left out
// here would still compare correctly but cause more collisions.
std::size_t GlyphRenderParamsHash::operator()(const GlyphRenderParams& p) const {
  std::uint64_t h = p.font_id * 0x9E3779B97F4A7C15ull;
  const auto mix = [&](std::uint64_t v) { h = (h ^ v) * 0x100000001B3ull; };
  mix(p.glyph_id);
  mix(std::bit_cast<std::uint32_t>(p.font_size));
  mix(std::bit_cast<std::uint32_t>(p.scale_factor));
  // Each small field gets bits of its own, so variant 1 with dilation 2 packs to 0x01000200.
  mix(static_cast<std::uint64_t>(p.subpixel_x) << 24 | static_cast<std::uint64_t>(p.subpixel_y) << 16 |
      static_cast<std::uint64_t>(p.dilation) << 8 | (p.is_emoji ? 1u : 0u));
  return static_cast<std::size_t>(h);
}

std::optional<GlyphRaster> GlyphRaster::render(int width, int height, const std::vector<std::uint8_t>& bytes,
                                               int offset_x, int offset_y) {
  if (width < 0 || height < 0) return std::nullopt;
  // At least 1, so the division below is defined for an empty mask; an empty mask with no bytes
  // then returns nothing.
  const std::size_t n =
      std::max<std::size_t>(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 1);
  if (bytes.size() < n) return std::nullopt;
  // Bytes per pixel, rounded down: 80 bytes for 10 x 2 pixels give 4, and the loop reads bytes 3,
  // 7, 11 and so on.
  const std::size_t b = bytes.size() / n;
  GlyphRaster out{blur::Raster<1>(static_cast<std::size_t>(width), static_cast<std::size_t>(height)),
                  offset_x, offset_y};
  float* m = out.mask.data();
  for (std::size_t i = 0; i < static_cast<std::size_t>(width) * static_cast<std::size_t>(height); ++i)
    m[i] = bytes[i * b + b - 1] / 255.f;
  return out;
}

// Device pixels in quarter steps: x = 10.3 at s = 2 is 20.6, times 4 is 82.4, rounded to 82,
// giving 20.5.
float quantise_x(float x, float s) { return round_half_toward_zero(x * s * 4) / 4; }
float quantise_y(float y, float s) { return round_half_toward_zero(y * s); }

// The quarter steps past the whole pixel: 20.5 gives variant 2, 20.75 gives 3.
std::uint8_t subpixel_variant(float xq) {
  const float v = (xq - std::trunc(xq)) * 4;
  return static_cast<std::uint8_t>(std::clamp(v, 0.f, 255.f));
}

GlyphRasters GlyphRasters::place(const std::vector<PlacedGlyph>& glyphs, RasterMap& rasters,
                                 const TextSystem& system, float s, Hsla color) {
  // Dilation depends on the colour and is part of the raster key, so a colour change can select
  // other rasters and force a new composition.
  const std::uint8_t dilation = TextSystem::recommended_dilation(color);
  struct Device {
    GlyphRenderParams params;
    long long x, y;
  };
  std::vector<Device> placed;
  for (const PlacedGlyph& g : glyphs) {
    const float xq = quantise_x(g.position.x, s), yq = quantise_y(g.position.y, s);
    GlyphRenderParams params{g.font_id, g.glyph_id, g.font_size, s, subpixel_variant(xq), 0, dilation, false};
    auto it = rasters.find(params);
    if (it == rasters.end()) {
      std::optional<GlyphRaster> raster;
      if (auto mask = raster_glyph(system, params))
        raster = GlyphRaster::render(mask->width, mask->height, mask->alpha, mask->left, mask->top);
      // Failures are stored as empty entries, so the text system is not asked again for the same
      // parameters.
      it = rasters.emplace(params, std::move(raster)).first;
    }
    if (!it->second) continue;
    // Only the whole pixels count here; the quarter steps are already blended into the raster the
    // variant selected.
    placed.push_back({params, static_cast<long long>(std::trunc(xq)) + it->second->offset_x,
                      static_cast<long long>(std::trunc(yq)) + it->second->offset_y});
  }
  GlyphRasters run;
  if (placed.empty()) return run;
  long long min_x = std::numeric_limits<long long>::max(), min_y = min_x;
  for (const Device& d : placed) min_x = std::min(min_x, d.x), min_y = std::min(min_y, d.y);
  run.origin_x = static_cast<int>(min_x);
  run.origin_y = static_cast<int>(min_y);
  // Subtracting the minimum keeps the unsigned positions from going below zero and makes the list
  // independent of where the run stands, which is what `blur_run` compares.
  for (const Device& d : placed)
    run.glyphs.push_back(
        {d.params, {static_cast<std::uint32_t>(d.x - min_x), static_cast<std::uint32_t>(d.y - min_y)}});
  return run;
}

blur::Raster<1> GlyphRasters::compose(const GlyphRasters& run, const RasterMap& rasters) {
  std::size_t width = 0, height = 0;
  // Pointers into the map, valid because nothing is inserted or erased before the drawing loop
  // ends.
  std::vector<std::pair<const GlyphRaster*, PlacedPosition>> found;
  for (const auto& [params, pos] : run.glyphs) {
    auto it = rasters.find(params);
    if (it == rasters.end() || !it->second) continue;
    found.emplace_back(&*it->second, pos);
    width = std::max(width, pos.x + it->second->mask.width());
    height = std::max(height, pos.y + it->second->mask.height());
  }
  blur::Raster<1> out(width, height);
  for (const auto& [g, pos] : found)
    for (std::size_t y = 0; y < g->mask.height(); ++y) {
      const float* src = g->mask.pixel(0, y);
      float* dst = out.pixel(pos.x, pos.y + y);
      // Overlapping glyphs combine as coverage, not as a sum: 0.5 over 0.5 gives 0.75, and the
      // result cannot pass 1.
      for (std::size_t x = 0; x < g->mask.width(); ++x) dst[x] = src[x] * (1 - dst[x]) + dst[x];
    }
  return out;
}

// Halves the mask scale until the deviation is under 4 mask pixels, which bounds the kernel size.
// Radius 5 at s = 2 goes 10, 5, 2.5: index 2, scale 0.5.
Level choose_level(float radius, float s) {
  Level level{0, s};
  while (radius * level.scale >= 4) {
    level.scale /= 2;
    ++level.index;
  }
  return level;
}

std::vector<PlacedGlyph> BlurredGlyphs::glyphs_of(const ShapedText& text, Bounds bounds, TextAlign align) {
  std::vector<PlacedGlyph> out;
  const auto& lines = text.lines();
  for (const framework::PlacedGlyph& g : text.glyphs()) {
    // The clamp sends a line index past the end to the last line; a text with glyphs must have at
    // least one line.
    const ShapedLineInfo& line = lines[std::min<std::size_t>(g.line, lines.size() - 1)];
    const float start = bounds.origin.x + aligned_line_offset(align, bounds.size.width, line.width);
    // Swaps the line's laid-out start for the aligned one: a glyph at 30 in a line with x = 20
    // lands 10 past `start`.
    out.push_back({g.font, {start + g.position.x - line.x, bounds.origin.y + g.position.y}, g.glyph, g.size});
  }
  return out;
}

std::vector<PlacedGlyph> BlurredGlyphs::glyphs_of(const TrackedText::GlyphRun& run) {
  std::vector<PlacedGlyph> out;
  const auto glyphs = run.shaped->glyphs();
  // Stops at the shorter list, so a glyph without an origin is dropped.
  for (std::size_t i = 0; i < glyphs.size() && i < run.origins.size(); ++i) {
    const framework::PlacedGlyph& g = glyphs[i];
    out.push_back(
        {g.font, {run.origins[i].x + g.position.x, run.origins[i].y + g.position.y}, g.glyph, g.size});
  }
  return out;
}

std::optional<blurred::BlurredImage> BlurredGlyphs::blur_run(Cache& cache,
                                                             const std::vector<PlacedGlyph>& glyphs,
                                                             const TextSystem& system, float s, float radius,
                                                             Hsla color) {
  // Must come first: it puts into `cache.rasters` the rasters that `compose` looks up.
  GlyphRasters run = GlyphRasters::place(glyphs, cache.rasters, system, s, color);
  if (cache.levels.empty() || run.glyphs != cache.placed) {
    cache.levels.clear();
    cache.levels.push_back(GlyphRasters::compose(run, cache.rasters));
    ++cache.compositions;
  }
  // Moved only after `compose` has read the run. The origin is refreshed on every call because the
  // comparison above ignores it.
  cache.placed = std::move(run.glyphs);
  cache.origin_x = run.origin_x;
  cache.origin_y = run.origin_y;
  // Missing levels are halved from the last one and kept, so a radius that shrinks again finds its
  // level ready.
  const Level level = choose_level(radius, s);
  while (cache.levels.size() <= level.index) cache.levels.push_back(cache.levels.back().halved());
  // The origin is divided by `s`, not by the level's scale, since it was measured in full-size
  // device pixels.
  const auto out =
      cache.levels[level.index].blurred({cache.origin_x / s, cache.origin_y / s}, level.scale, radius);
  return blurred::BlurredImage{out.raster.tinted_image(color),
                               {{out.bounds.x, out.bounds.y}, {out.bounds.width, out.bounds.height}}};
}

std::optional<blurred::BlurredImage> BlurredGlyphs::paint(Cache& cache, Bounds bounds, float radius,
                                                          Window& window, App& app) {
  const auto* platform = app.try_global<PlatformText>();
  // Returning nothing makes `Blurred` paint the sharp element instead.
  if (!platform || !platform->system) return std::nullopt;
  // A tracked text brings its own run and colour; otherwise the layout given to `bind` is used
  // with the window's current text style.
  if (tracked_) {
    const auto run = tracked_->glyph_run(bounds, window, app);
    return blur_run(cache, glyphs_of(run), *platform->system, window.scale_factor(), radius, run.color);
  }
  if (!layout_) return std::nullopt;
  const TextStyle& style = window.text_style();
  return blur_run(cache, glyphs_of(*layout_, bounds, style.text_align), *platform->system,
                  window.scale_factor(), radius, style.color);
}

BlurredText text(ElementId id, std::string content, float radius) {
  // Copied before `content` is moved into the text element.
  std::string accessible = content;
  return BlurredText(std::move(id), framework::text(std::move(content)), BlurredGlyphs{}, radius,
                     std::move(accessible));
}

BlurredTrackedText tracked_text(ElementId id, TrackedText tracked, float radius) {
  // The content takes a copy, because the original is moved into the sharp element on the next
  // line. No accessible text is passed, so the wrapper adds no node of its own.
  BlurredGlyphs content(tracked);
  return BlurredTrackedText(std::move(id), std::move(tracked), std::move(content), radius);
}

}  // namespace tavrin::ui::blurred_glyphs
