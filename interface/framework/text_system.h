#pragma once

// The text system: fonts, shaping coloured runs into wrapped lines, the
// position of a byte index and the index at a point, glyph masks, and a
// cache of shaped texts from frame to frame.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "interface/framework/color.h"
#include "interface/framework/geometry.h"
#include "interface/framework/style.h"

class QPainter;

namespace tavrin::framework {

struct Font {
  std::string family = "Inter";
  float weight = 400;
  FontStyle style = FontStyle::Normal;
  // Features that substitute single glyphs (figures, alternates).
  FontFeatures features{};
  friend bool operator==(const Font&, const Font&) = default;
};

// A stretch of text (len bytes of UTF-8) in one look.
struct TextRun {
  std::size_t len = 0;
  Font font{};
  Hsla color = black();
  std::optional<Hsla> background{};
  std::optional<Underline> underline{};
  bool strikethrough = false;
};

struct ShapedLineInfo {
  std::size_t start = 0;  // byte range of the line
  std::size_t end = 0;
  float y = 0;  // top of the line box
  float width = 0;
  float x = 0;  // left of the line, after alignment
};

struct PlacedGlyph {
  std::uint32_t font = 0;  // the text system's font key
  std::uint32_t glyph = 0;
  Point position;          // baseline origin, relative to the text's origin
  float size = 0;          // pixel size
  std::uint32_t line = 0;  // index of its line
};

struct GlyphMask {
  int width = 0, height = 0;
  int left = 0, top = 0;  // offset of the mask from the glyph's origin, device pixels
  std::vector<std::uint8_t> alpha;
};

// Text laid out into lines (byte offsets inside, UTF-16 only at Qt's boundary).
class ShapedText {
 public:
  ~ShapedText();
  const std::string& text() const;
  const std::vector<ShapedLineInfo>& lines() const;
  Size size() const;
  float line_height() const;
  float ascent() const;
  float descent() const;
  // Top-left of the caret before byte `index`.
  Point position_for_index(std::size_t index) const;
  // The byte offset nearest to `point` (relative to the text's origin).
  std::size_t closest_index_for_position(Point point) const;
  std::vector<PlacedGlyph> glyphs() const;
  // In `color` in place of the runs' colours, when given, for a text of
  // runs that only colour it.
  void paint(QPainter& painter, Point origin, std::optional<Hsla> color = std::nullopt) const;
  void paint_glyph(QPainter& painter, std::size_t glyph_index, Point origin) const;

  struct Impl;
  explicit ShapedText(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

class TextSystem;

// Shaped texts kept for two generations: a text shaped again while its
// generation or the one before is kept is not shaped anew. A window turns
// the generation after each frame, so it keeps this frame's texts and the
// last frame's.
class ShapeCache {
 public:
  std::shared_ptr<const ShapedText> shape(const TextSystem& system, std::string_view text, float font_size,
                                          float line_height, const std::vector<TextRun>& runs,
                                          std::optional<float> wrap_width = std::nullopt,
                                          TextAlign align = TextAlign::Left, float align_width = 0);
  std::shared_ptr<const ShapedText> shape_truncated(const TextSystem& system, std::string_view text,
                                                    float font_size, float line_height, const TextRun& run,
                                                    float width);
  std::shared_ptr<const ShapedText> shape_clamped(const TextSystem& system, std::string_view text,
                                                  float font_size, float line_height,
                                                  const std::vector<TextRun>& runs, float width,
                                                  std::size_t max_lines);
  // The texts not used since the last turn go with the next one.
  void next_generation();
  std::size_t size() const { return current_.size() + previous_.size(); }
  std::size_t current_size() const { return current_.size(); }

 private:
  std::shared_ptr<const ShapedText> find(const std::string& key);
  std::unordered_map<std::string, std::shared_ptr<const ShapedText>> current_, previous_;
};

// Shapes text with the fonts the application added.
class TextSystem {
 public:
  TextSystem();
  ~TextSystem();
  // Adds fonts from bytes that outlive the program (they are not copied).
  std::expected<void, std::string> add_fonts(const std::vector<std::span<const std::byte>>& fonts);
  std::vector<std::string> families() const;
  // The family Qt resolves for a font: a missing family falls back silently.
  std::string resolved_family(const Font& font) const;
  // font_size and line_height in logical pixels; wrap_width wraps when set.
  // A centred or right-aligned text places each line in a box `align_width`
  // wide (the widest line when that is narrower).
  std::shared_ptr<const ShapedText> shape(std::string_view text, float font_size, float line_height,
                                          const std::vector<TextRun>& runs,
                                          std::optional<float> wrap_width = std::nullopt,
                                          TextAlign align = TextAlign::Left, float align_width = 0) const;
  // Shapes one line and cuts it with an ellipsis to fit `width`.
  std::shared_ptr<const ShapedText> shape_truncated(std::string_view text, float font_size, float line_height,
                                                    const TextRun& run, float width) const;
  // Wraps at `width`; beyond `max_lines` lines the text ends at the last
  // word that fits with an ellipsis (a word longer than a line is cut).
  std::shared_ptr<const ShapedText> shape_clamped(std::string_view text, float font_size, float line_height,
                                                  const std::vector<TextRun>& runs, float width,
                                                  std::size_t max_lines) const;
  // Texts shaped so far, cache hits not counted.
  std::uint64_t shaped_count() const { return shaped_count_; }
  // The text cut with an ellipsis to fit `width`, as shape_truncated shapes it.
  std::string elide(std::string_view text, float font_size, const Font& font, float width) const;
  std::optional<Bounds> glyph_raster_bounds(const PlacedGlyph& glyph, float scale) const;
  // `dilation` thickens the glyph's coverage (0: as the font draws it).
  std::optional<GlyphMask> rasterize_glyph(const PlacedGlyph& glyph, float scale,
                                           std::uint8_t dilation = 0) const;
  // The dilation that keeps glyphs of this colour as heavy to the eye as
  // dark ones: light text on a dark ground looks thinner. 0 to 4.
  static std::uint8_t recommended_dilation(Hsla color);

  struct Impl;

 private:
  friend class ShapeCache;
  std::shared_ptr<const ShapedText> shape_uncached(std::string_view text, float font_size, float line_height,
                                                   const std::vector<TextRun>& runs,
                                                   std::optional<float> wrap_width, TextAlign align,
                                                   float align_width) const;
  std::unique_ptr<Impl> impl_;
  // Shaping caches hold no state of the system's own; counting is not a change.
  mutable ShapeCache cache_;
  mutable std::uint64_t shaped_count_ = 0;
};

// Where a line `line_width` wide starts in a box `box_width` wide.
float aligned_line_offset(TextAlign align, float box_width, float line_width);

// UTF-8 byte offsets and UTF-16 code-unit offsets of the same text.
std::size_t utf16_to_utf8_offset(std::string_view text, std::size_t utf16);
std::size_t utf8_to_utf16_offset(std::string_view text, std::size_t utf8);

}  // namespace tavrin::framework
