/*
 * Draws soft-edged, optionally rotated ellipses and rectangles filled with a gradient. render asks
 * image for the picture, which is rasterised and blurred on the CPU the first time and then found
 * again by a hash of the shape. Position, scale and opacity are applied only when the picture is
 * placed, so changing them reuses it. Margin, resolution and raster size must agree between these
 * steps, as the picture includes the room its blur needs.
 */
#include "interface/ui/soft_shape.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>
#include <sstream>
#include <unordered_map>

#include "interface/framework/window.h"
#include "interface/theme/theme.h"
#include "interface/ui/blur.h"
#include "interface/ui/typography.h"

namespace tavrin::ui {

using namespace framework;

namespace soft_shape {

using blur::Premultiplied;

namespace {

void write_color(std::ostringstream& out, Hsla c) {
  out << "Hsla { h: " << c.h << ", s: " << c.s << ", l: " << c.l << ", a: " << c.a << " }";
}
void write_colors(std::ostringstream& out, const std::vector<Hsla>& colors) {
  out << "[";
  for (std::size_t i = 0; i < colors.size(); ++i) {
    if (i) out << ", ";
    write_color(out, colors[i]);
  }
  out << "]";
}
void write_point(std::ostringstream& out, UnitPoint p) {
  out << "UnitPoint { x: " << p.x << ", y: " << p.y << " }";
}

// FNV-1a, 64 bits.
struct Hasher {
  std::uint64_t h = 14695981039346656037ull;
  void bytes(const void* data, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  }
  void u64(std::uint64_t v) { bytes(&v, sizeof v); }
  // Hashes the bit pattern, so 0 and -0 give different keys.
  void f32(float v) { u64(std::bit_cast<std::uint32_t>(v)); }
};

// Mixing premultiplied values keeps the hidden colour of a transparent stop from tinting the
// blend.
Premultiplied lerp(Premultiplied a, Premultiplied b, float t) {
  return {a.r + t * (b.r - a.r), a.g + t * (b.g - a.g), a.b + t * (b.b - a.b), a.a + t * (b.a - a.a)};
}

// Stops are evenly spaced and t must lie in 0..1. With 3 stops, t = 0.75 gives p = 1.5, halfway
// between stops 1 and 2. The cap on i lets t = 1 land on the last stop without reading past it.
Premultiplied stop_color(const std::vector<Premultiplied>& stops, float t) {
  if (stops.empty()) return {};
  if (stops.size() == 1) return stops.front();
  const float p = t * static_cast<float>(stops.size() - 1);
  const std::size_t i = std::min(static_cast<std::size_t>(std::floor(p)), stops.size() - 2);
  return lerp(stops[i], stops[i + 1], p - static_cast<float>(i));
}

// The negated test also sends NaN to 0. The upper limit lies just below 2^64, so the cast stays in
// range for a 64-bit size.
std::size_t saturating_size(float v) {
  if (!(v > 0)) return 0;
  if (v >= 1.8e19f) return SIZE_MAX;
  return static_cast<std::size_t>(v);
}

// One cache per thread, so it needs no lock and images are not shared between threads.
std::unordered_map<std::uint64_t, std::shared_ptr<RenderImage>>& images() {
  thread_local std::unordered_map<std::uint64_t, std::shared_ptr<RenderImage>> IMAGES;
  return IMAGES;
}

}  // namespace

// Feeds key(), so every field of a paint has to be written here; two paints differing only in an
// omitted one would share an image.
std::string debug_text(const Paint& paint) {
  std::ostringstream out;
  if (const auto* l = std::get_if<Linear>(&paint)) {
    out << "Linear { start: ";
    write_point(out, l->start);
    out << ", end: ";
    write_point(out, l->end);
    out << ", colors: ";
    write_colors(out, l->colors);
  } else {
    const auto& r = std::get<Radial>(paint);
    out << "Radial { start_radius: " << r.start_radius << ", end_radius: " << r.end_radius << ", colors: ";
    write_colors(out, r.colors);
  }
  out << " }";
  return out.str();
}

// A rotated 30 by 40 shape has a diagonal of 50 and gets (50 - 30) / 2 = 10 more on each side,
// enough for any angle. Three times the feather leaves room for the blur to run out.
float SoftShape::margin() const {
  float extra = 0;
  if (rotation != 0 || std::isnan(rotation))
    extra = std::max(0.f, (std::hypot(size.width, size.height) - std::min(size.width, size.height)) / 2);
  return extra + 3 * feather;
}

// Must cover everything rasterize reads, or a changed shape would get an old image.
std::uint64_t SoftShape::key() const {
  Hasher h;
  h.u64(static_cast<std::uint64_t>(kind));
  h.f32(size.width);
  h.f32(size.height);
  h.f32(feather);
  h.f32(rotation);
  const std::string text = debug_text(paint);
  h.bytes(text.data(), text.size());
  return h.h;
}

// Pixels per unit, at most 2. A feather of 16 gives 0.5, so the blur works with 8 px; from a
// feather of 4 upwards it stays at 8 px, however soft the shape.
float resolution(float feather) { return std::min(8 / std::max(feather, 0.01f), 2.f); }

// An unrotated 100 by 50 shape with feather 16 has a margin of 48 and becomes 98 by 73 pixels.
Size raster_size(const SoftShape& s) {
  const float k = resolution(s.feather), m = s.margin();
  return {std::max(std::ceil((s.size.width + 2 * m) * k), 1.f),
          std::max(std::ceil((s.size.height + 2 * m) * k), 1.f)};
}

std::shared_ptr<RenderImage> rasterize(const SoftShape& s) {
  const float k = resolution(s.feather), m = s.margin();
  const Size size = raster_size(s);
  blur::Raster<4> raster(saturating_size(size.width), saturating_size(size.height));
  const float w = s.size.width, h = s.size.height, a = w / 2, b = h / 2;
  // Negative because pixels are mapped back into the unrotated shape, where the inside test and
  // the gradient are simple.
  const float angle = -s.rotation * std::numbers::pi_v<float> / 180;
  const float sn = std::sin(angle), cs = std::cos(angle);
  const std::vector<Hsla>& colors =
      std::visit([](const auto& p) -> const std::vector<Hsla>& { return p.colors; }, s.paint);
  std::vector<Premultiplied> stops;
  for (Hsla c : colors) stops.push_back(Premultiplied::from_color(c));
  const auto* linear = std::get_if<Linear>(&s.paint);
  const auto* radial = std::get_if<Radial>(&s.paint);
  float dx = 0, dy = 0;
  if (linear) dx = (linear->end.x - linear->start.x) * w, dy = (linear->end.y - linear->start.y) * h;
  const float length2 = dx * dx + dy * dy;
  for (std::size_t row = 0; row < raster.height(); ++row)
    for (std::size_t col = 0; col < raster.width(); ++col) {
      // Pixel centres relative to the shape's centre: in the 98-pixel example, columns 48 and 49
      // fall at -1 and +1.
      const float px = (col + 0.5f) / k - m - w / 2, py = (row + 0.5f) / k - m - h / 2;
      const float u = px * cs - py * sn, v = px * sn + py * cs;
      const bool inside = s.kind == SoftShapeKind::Ellipse ? (u / a) * (u / a) + (v / b) * (v / b) <= 1
                                                           : std::fabs(u) <= a && std::fabs(v) <= b;
      if (!inside) continue;
      Premultiplied c;
      if (linear) {
        // Start and end coincide, so there is no direction to project on and the division below
        // would be by zero.
        if (length2 == 0) {
          c = stops.empty() ? Premultiplied{} : stops.front();
        } else {
          // Projects the point, measured from the shape's top left corner, onto the gradient line.
          // On a 100-wide shape with a horizontal gradient from 0 to 1, u = -25 gives 25 * 100 /
          // 10000 = 0.25.
          const float t = ((u + a - linear->start.x * w) * dx + (v + b - linear->start.y * h) * dy) / length2;
          c = stop_color(stops, std::clamp(t, 0.f, 1.f));
        }
      } else {
        // The tiny minimum avoids dividing by zero when both radii are equal, which then gives a
        // hard step at that radius.
        const float t = (std::hypot(u, v) - radial->start_radius) /
                        std::max(radial->end_radius - radial->start_radius, 1.1920929e-7f);
        c = stop_color(stops, std::clamp(t, 0.f, 1.f));
      }
      float* p = raster.pixel(col, row);
      p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
    }
  // The feather is in shape units and the raster in pixels, hence the factor k.
  raster.blur(s.feather * k);
  return std::move(raster).into_image();
}

std::shared_ptr<RenderImage> SoftShape::image() const {
  auto& map = images();
  const std::uint64_t k = key();
  auto it = map.find(k);
  if (it == map.end()) it = map.emplace(k, rasterize(*this)).first;
  return it->second;
}

std::size_t cached_images() { return images().size(); }

// The margin is scaled along with the shape, so the shape itself stays centred on `center`. A
// width of 100 with margin 48 at scale 0.5 gives a box 98 wide, starting 49 to the left of it.
AnyElement SoftShape::render() const {
  const float m = margin();
  const float bw = scale * (size.width + 2 * m), bh = scale * (size.height + 2 * m);
  return div()
      .absolute()
      .left(px(center.x - bw / 2))
      .top(px(center.y - bh / 2))
      .w(px(bw))
      .h(px(bh))
      .opacity(opacity)
      .child(img(image()).size(percent(100), percent(100)));
}

}  // namespace soft_shape

}  // namespace tavrin::ui
