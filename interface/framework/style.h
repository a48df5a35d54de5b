#pragma once

// Styles: lengths in pixels, rems and fractions, the flex properties,
// boxes, fills, borders, shadows, cursors and the inherited text style.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "interface/framework/color.h"
#include "interface/framework/geometry.h"

namespace tavrin::framework {

inline constexpr float kDefaultRem = 16;

// A length as written in a style: automatic, logical pixels, rems or a
// fraction of the parent's size.
struct Length {
  enum class Kind : std::uint8_t { Auto, Px, Rem, Fraction };
  Kind kind = Kind::Auto;
  float value = 0;

  bool is_auto() const { return kind == Kind::Auto; }
  // Pixels for this length; a fraction of an unknown parent size is unknown.
  std::optional<float> resolve(std::optional<float> parent, float rem) const {
    switch (kind) {
      case Kind::Auto: return std::nullopt;
      case Kind::Px: return value;
      case Kind::Rem: return value * rem;
      case Kind::Fraction:
        if (!parent) return std::nullopt;
        return value * *parent;
    }
    return std::nullopt;
  }
  float resolve_or_zero(std::optional<float> parent, float rem) const {
    return resolve(parent, rem).value_or(0);
  }
  friend bool operator==(const Length&, const Length&) = default;
};

inline Length auto_length() { return {}; }
inline Length px(float v) { return {Length::Kind::Px, v}; }
inline Length rems(float v) { return {Length::Kind::Rem, v}; }
// A fraction 0..1 of the parent's size.
inline Length relative(float f) { return {Length::Kind::Fraction, f}; }
inline Length percent(float p) { return {Length::Kind::Fraction, p / 100}; }

enum class Display : std::uint8_t { Block, Flex, None };
enum class FlexDirection : std::uint8_t { Row, Column };
enum class FlexWrap : std::uint8_t { NoWrap, Wrap };
enum class Align : std::uint8_t { Start, End, Center, Stretch };
enum class Justify : std::uint8_t { Start, End, Center, SpaceBetween, SpaceAround, SpaceEvenly };
enum class Position : std::uint8_t { Relative, Absolute };
enum class Overflow : std::uint8_t { Visible, Hidden, Scroll };

enum class CursorStyle : std::uint8_t {
  Arrow,
  PointingHand,
  IBeam,
  Crosshair,
  ClosedHand,
  OpenHand,
  ResizeLeftRight,
  ResizeUpDown,
  ResizeColumn,
  ResizeRow,
  NotAllowed,
  ResizeUpLeftDownRight,
  ResizeUpRightDownLeft,
};

struct LinearGradientStop {
  Hsla color;
  float position = 0;  // 0..1 along the gradient
};

// A solid colour or a linear gradient at an angle in degrees (0 points up,
// 90 to the right).
struct Fill {
  Hsla color;
  std::optional<float> angle;
  std::vector<LinearGradientStop> stops;

  static Fill solid(Hsla c) { return {c, std::nullopt, {}}; }
  static Fill linear_gradient(float degrees, LinearGradientStop from, LinearGradientStop to) {
    return {from.color, degrees, {from, to}};
  }
};

struct BoxShadow {
  Hsla color;
  Point offset;
  float blur_radius = 0;
  float spread_radius = 0;
};

enum class FontStyle : std::uint8_t { Normal, Italic };
// OpenType features by tag ("tnum") and value; 0 leaves a feature to the font.
struct FontFeatures {
  std::vector<std::pair<std::string, std::uint32_t>> features;
  friend bool operator==(const FontFeatures&, const FontFeatures&) = default;
};
enum class WhiteSpace : std::uint8_t { Normal, NoWrap };
// Where each line of a text sits in the text's box.
enum class TextAlign : std::uint8_t { Left, Center, Right };

struct Underline {
  Hsla color;
  float thickness = 1;
};

// Text properties that children inherit; unset fields come from the parent.
struct TextStyleRefinement {
  std::optional<Hsla> color;
  std::optional<std::string> font_family;
  std::optional<Length> font_size;
  std::optional<float> font_weight;
  std::optional<FontStyle> font_style;
  std::optional<FontFeatures> font_features;
  std::optional<Length> line_height;
  std::optional<Hsla> background;
  std::optional<Underline> underline;
  std::optional<bool> strikethrough;
  std::optional<WhiteSpace> white_space;
  std::optional<bool> truncate;
  std::optional<std::uint32_t> line_clamp;
  std::optional<TextAlign> text_align;
};

struct TextStyle {
  Hsla color = black();
  std::string font_family = "Inter";
  Length font_size = rems(1);
  float font_weight = 400;
  FontStyle font_style = FontStyle::Normal;
  FontFeatures font_features{};
  Length line_height = relative(1.3f);  // relative to the font size
  std::optional<Hsla> background;
  std::optional<Underline> underline;
  bool strikethrough = false;
  WhiteSpace white_space = WhiteSpace::Normal;
  bool truncate = false;
  // Wrapped text longer than this many lines ends at a word with an ellipsis.
  std::optional<std::uint32_t> line_clamp;
  TextAlign text_align = TextAlign::Left;

  void refine(const TextStyleRefinement& r);
  float font_size_px(float rem) const { return font_size.resolve_or_zero(std::nullopt, rem); }
  float line_height_px(float rem) const { return line_height.resolve_or_zero(font_size_px(rem), rem); }
};

struct Style {
  // Layout.
  Display display = Display::Block;
  FlexDirection flex_direction = FlexDirection::Row;
  FlexWrap flex_wrap = FlexWrap::NoWrap;
  float flex_grow = 0;
  float flex_shrink = 1;
  Length flex_basis;
  Align align_items = Align::Stretch;
  std::optional<Align> align_self;
  Justify justify_content = Justify::Start;
  Length row_gap = px(0);
  Length column_gap = px(0);
  Edges<Length> padding = Edges<Length>::all(px(0));
  Edges<Length> margin = Edges<Length>::all(px(0));
  Edges<float> border_widths;
  Length width, height;
  Length min_width, min_height;
  Length max_width, max_height;
  Position position = Position::Relative;
  Edges<Length> inset;
  Overflow overflow_x = Overflow::Visible;
  Overflow overflow_y = Overflow::Visible;

  // Paint.
  std::optional<Fill> background;
  Hsla border_color;
  Edges<Length> corner_radius_lengths;  // top-left, top-right, bottom-right, bottom-left
  std::vector<BoxShadow> box_shadows;
  float opacity = 1;
  // The subtree is drawn as one picture, kept while it stays the same.
  bool kept_picture = false;
  std::optional<CursorStyle> cursor;
  TextStyleRefinement text;
  std::optional<float> rem_size;  // a rem-size override for the subtree
};

}  // namespace tavrin::framework
