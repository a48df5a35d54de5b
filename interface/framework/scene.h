#pragma once

// The scene a frame paints: quads, shadows, paths, images, text and glyphs,
// clips, opacity groups and transforms, drawn with QPainter; and images.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "interface/framework/color.h"
#include "interface/framework/geometry.h"
#include "interface/framework/style.h"
#include "interface/framework/transform.h"

class QPainter;
class QImage;

namespace tavrin::framework {

class ShapedText;

// An image in 8-bit blue, green, red, alpha with straight alpha.
class RenderImage {
 public:
  static std::shared_ptr<RenderImage> from_bgra(int width, int height, const std::uint8_t* bytes);
  // Decodes encoded bytes of the format named by `format` ("png", "svg", ...);
  // nothing when they are not such an image. SVG is drawn `svg_size` px square.
  static std::shared_ptr<RenderImage> decode(std::string_view bytes, std::string_view format,
                                             int svg_size = 128);
  explicit RenderImage(std::unique_ptr<QImage> image);
  ~RenderImage();
  int width() const;
  int height() const;
  const QImage& image() const { return *image_; }
  // For drawing into; the scenes showing it show the new pixels.
  QImage& pixels() {
    ++generation_;
    return *image_;
  }
  // Counts the times it was handed out for drawing: what was made from it
  // before is stale when this differs.
  std::uint64_t generation() const { return generation_; }

 private:
  std::unique_ptr<QImage> image_;
  std::uint64_t generation_ = 0;
};

// Lines and curves in logical pixels.
class Path {
 public:
  enum class Verb : std::uint8_t { Move, Line, Quad, Cubic, Close };
  Path& move_to(Point p);
  Path& line_to(Point p);
  Path& quadratic_to(Point control, Point to);
  Path& cubic_to(Point c1, Point c2, Point to);
  Path& close();
  Path& rounded_rect(Bounds b, float radius);
  struct Segment {
    Verb verb;
    Point a, b, c;
  };
  const std::vector<Segment>& segments() const { return segments_; }
  bool empty() const { return segments_.empty(); }

 private:
  std::vector<Segment> segments_;
};

struct QuadPrim {
  Bounds bounds;
  std::optional<Fill> background;
  Corners corner_radii;
  Edges<float> border_widths;
  Hsla border_color;
};
// Small solid round dots by the thousand (a terrain), in a few colours:
// each drawn as a QuadPrim of its box, filled with its colour, with corners
// of half its size, in the order added.
class DotsPrim {
 public:
  struct Dot {
    float x = 0, y = 0;       // the box's top left
    float size = 0;           // its width and height
    std::uint32_t color = 0;  // into colors()
  };
  DotsPrim() = default;
  // `dots` in painting order, each colour an index into `colors` (a dot
  // whose colour is not there draws nothing).
  DotsPrim(std::vector<Hsla> colors, std::vector<Dot> dots);
  const std::vector<Hsla>& colors() const { return colors_; }
  const std::vector<Dot>& dots() const { return dots_; }
  // Holds every dot's box.
  Bounds extent() const { return extent_; }

 private:
  std::vector<Hsla> colors_;
  std::vector<Dot> dots_;
  Bounds extent_;
};
struct ShadowPrim {
  Bounds bounds;
  Corners corner_radii;
  BoxShadow shadow;
};
struct PathPrim {
  Path path;
  std::optional<Fill> fill;
  float stroke_width = 0;
  Hsla stroke_color;
  // A gradient (or solid) stroke in place of stroke_color; gradients of
  // paths span the path's bounding box.
  std::optional<Fill> stroke_fill = std::nullopt;
};
struct ImagePrim {
  std::shared_ptr<RenderImage> image;
  Bounds bounds;
  std::optional<Bounds> clip;
  Corners corner_radii;
};
struct TextPrim {
  std::shared_ptr<const ShapedText> text;
  Point origin;
  // Drawn in this colour in place of its runs' (a text of plain runs).
  std::optional<Hsla> color = std::nullopt;
};
struct GlyphPrim {
  std::shared_ptr<const ShapedText> text;  // the run the glyph belongs to
  std::size_t glyph_index;
  Point origin;
  Hsla color = black();
};
struct PushClip {
  Bounds bounds;
  Corners corner_radii;
};
struct PopClip {};
struct PushOpacity {
  float opacity;
  // Drawn as one picture even when opaque, and the picture kept while the
  // group stays the same (what lies over a moving layer).
  bool kept = false;
};
struct PopOpacity {};
struct PushScale {
  Point center;
  float scale;
};
struct PopScale {};
// Everything until the matching PopTransform is drawn through the transform
// (after the ones already pushed).
struct PushTransform {
  TransformationMatrix transform;
};
struct PopTransform {};

using Primitive =
    std::variant<QuadPrim, ShadowPrim, PathPrim, ImagePrim, TextPrim, GlyphPrim, PushClip, PopClip,
                 PushOpacity, PopOpacity, PushScale, PopScale, PushTransform, PopTransform, DotsPrim>;

// What a frame's paint phase produced, in painting order.
class Scene {
 public:
  void clear() { prims_.clear(); }
  void push(Primitive p) { prims_.push_back(std::move(p)); }
  // Copied in place, with no primitive in between (quads come by the thousand).
  void push_quad(const QuadPrim& q) { prims_.emplace_back(std::in_place_type<QuadPrim>, q); }
  const std::vector<Primitive>& primitives() const { return prims_; }
  std::size_t size() const { return prims_.size(); }
  // Puts `p` in place of the primitive at `index` (a layer's new picture).
  void replace(std::size_t index, Primitive p) { prims_.at(index) = std::move(p); }
  // Draws the scene; `scale` maps logical to device pixels. Between
  // PushOpacity and PopOpacity the primitives are composited once, as a
  // group, at that opacity.
  void draw(QPainter& painter, float scale) const;
  // Draws only the primitives in [begin, end), in the clips and transforms
  // open around them; false (nothing drawn) when an opacity group is open
  // at `begin` or at `end`. Drawing [0, n) and then [n, size) gives the
  // pixels drawing the whole scene gives.
  bool draw_part(QPainter& painter, float scale, std::size_t begin, std::size_t end) const;

 private:
  std::vector<Primitive> prims_;
};

}  // namespace tavrin::framework
