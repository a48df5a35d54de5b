/*
 * Builds outlines as point lists in double precision and hands them to the window as paths,
 * narrowing to float only while tracing. Soft radial glows take another route: an SVG mask is
 * decoded once per size, tinted into an image per colour, and stretched into an ellipse by a
 * transform when painted. Two caches, one for masks and one for tinted images, keep both steps
 * from being repeated each frame. The paint functions return without painting when there is
 * nothing to show.
 */
#include "interface/features/recording/paint.h"

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <numbers>

#include "interface/framework/sprite_cache.h"
#include "interface/framework/window.h"

namespace tavrin::features::recording::paint {

namespace {

// The two radial masks: black radial gradients over a 100-unit square.
constexpr std::string_view kEvenMask =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100" viewBox="0 0 100 100"><defs><radialGradient id="g" cx="50" cy="50" r="50" gradientUnits="userSpaceOnUse">
<stop offset="0" stop-color="#000"/>
<stop offset="1" stop-color="#000" stop-opacity="0"/>
</radialGradient></defs><rect width="100" height="100" fill="url(#g)"/></svg>
)svg";
// The first stop names no colour and so takes SVG's default, black. Tinting reads only the alpha,
// which falls from 0.75 to 0.2 halfway out and to 0 at the rim.
constexpr std::string_view kBloomMask =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100" viewBox="0 0 100 100"><defs><radialGradient id="g" cx="50" cy="50" r="50" gradientUnits="userSpaceOnUse">
<stop offset="0" stop-opacity="0.75"/>
<stop offset="0.5" stop-color="#000" stop-opacity="0.2"/>
<stop offset="1" stop-color="#000" stop-opacity="0"/>
</radialGradient></defs><rect width="100" height="100" fill="url(#g)"/></svg>
)svg";

// Masks drawn no larger than this many device pixels: the gradients are
// smooth, so the painter's filtering scales them up unchanged.
constexpr int kMaskPixels = 256;

// Two levels of cache: a new tint reuses the decoded mask and repeats only the pixel loop. The key
// holds the tint at 8 bits per channel, so colours that round to the same value share one image.
struct TintedMasks {
  struct Key {
    bool bloom;
    int pixels;
    QRgb tint;
    auto operator<=>(const Key&) const = default;
  };
  framework::SpriteCache<std::pair<bool, int>, std::shared_ptr<framework::RenderImage>> masks{8};
  framework::SpriteCache<Key, std::shared_ptr<framework::RenderImage>> tinted{16};

  std::shared_ptr<framework::RenderImage> get(bool bloom, int pixels, QColor tint) {
    return tinted.get({bloom, pixels, tint.rgba()}, [&]() -> std::shared_ptr<framework::RenderImage> {
      const auto& mask = masks.get({bloom, pixels}, [&] {
        return framework::RenderImage::decode(radial_mask_svg(bloom), "svg", pixels);
      });
      if (!mask) return nullptr;
      // The tint at the mask's alpha, rounded as the painter's
      // destination-in does; the tint changes every frame, and a painter
      // here would hand its rows to Qt's thread pool.
      const QImage& alpha = mask->image();
      // The loop below reads `pixels` rows of `pixels` 32-bit values, so another format or a
      // smaller image would be misread or read past its end.
      if (alpha.format() != QImage::Format_ARGB32_Premultiplied || alpha.width() < pixels ||
          alpha.height() < pixels)
        return nullptr;
      auto image = std::make_unique<QImage>(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
      // The tint is premultiplied first because the result is stored premultiplied; scaling all
      // four channels by the mask's alpha then keeps it so.
      const QRgb premultiplied = qPremultiply(tint.rgba());
      std::array<QRgb, 256> by_alpha;
      for (unsigned a = 0; a < 256; ++a) {
        QRgb out = 0;
        for (int k = 0; k < 4; ++k) {
          // Divides by 255 with rounding, using shifts. For channel 200 and alpha 128, v is 25600
          // and the result (25600 + 100 + 128) >> 8 is 100; alpha 255 gives back 200 unchanged.
          const unsigned v = ((premultiplied >> (8 * k)) & 0xFF) * a;
          out |= QRgb(((v + (v >> 8) + 0x80) >> 8) & 0xFF) << (8 * k);
        }
        by_alpha[a] = out;
      }
      for (int y = 0; y < pixels; ++y) {
        const auto* from = reinterpret_cast<const QRgb*>(alpha.constScanLine(y));
        auto* to = reinterpret_cast<QRgb*>(image->scanLine(y));
        // The table holds one finished pixel for each of the 256 alphas, so a pixel costs one
        // lookup.
        for (int x = 0; x < pixels; ++x) to[x] = by_alpha[qAlpha(from[x])];
      }
      return std::make_shared<framework::RenderImage>(std::move(image));
    });
  }
};

}  // namespace

std::vector<Point> rounded_rect_outline(Rect rect, double radius) {
  // A radius of 30 on a 100 by 40 rectangle becomes 20. Width and height must not be negative, as
  // std::clamp needs its upper limit at or above 0.
  const double r = std::clamp(radius, 0.0, std::min(rect.width, rect.height) / 2);
  const double left = rect.origin.x + r, right = rect.origin.x + rect.width - r;
  const double top = rect.origin.y + r, bottom = rect.origin.y + rect.height - r;
  const Point centres[4] = {{right, top}, {right, bottom}, {left, bottom}, {left, top}};
  // With y pointing down, growing angles run clockwise on screen, so each arc ends where the
  // straight side to the next centre begins. The order must match `centres`.
  const double starts[4] = {-std::numbers::pi / 2, 0, std::numbers::pi / 2, std::numbers::pi};
  std::vector<Point> points;
  points.reserve(52);
  for (int corner = 0; corner < 4; ++corner)
    for (int k = 0; k <= 12; ++k) {
      const double angle = starts[corner] + (k / 12.0) * (std::numbers::pi / 2);
      points.push_back({centres[corner].x + r * std::cos(angle), centres[corner].y + r * std::sin(angle)});
    }
  return points;
}

void trace(framework::Path& path, const std::vector<Point>& points) {
  if (points.empty()) return;
  // A sub-path left open by earlier drawing is closed before the new one starts.
  if (!path.empty() && path.segments().back().verb != framework::Path::Verb::Close) path.close();
  auto at = [](Point p) { return framework::Point{static_cast<float>(p.x), static_cast<float>(p.y)}; };
  path.move_to(at(points.front()));
  for (std::size_t i = 1; i < points.size(); ++i) path.line_to(at(points[i]));
  path.close();
}

void fill_outline(const std::vector<Point>& points, framework::Hsla color, framework::Window& window) {
  framework::PathPrim prim;
  trace(prim.path, points);
  if (prim.path.empty()) return;
  prim.fill = framework::Fill::solid(color);
  window.paint(std::move(prim));
}

void stroke_outline(const std::vector<Point>& points, float line_width, const framework::Fill& background,
                    framework::Window& window) {
  framework::PathPrim prim;
  trace(prim.path, points);
  // Written as a negation so that a NaN width is refused along with zero and negative ones.
  if (prim.path.empty() || !(line_width > 0)) return;
  prim.stroke_width = line_width;
  prim.stroke_color = background.color;
  prim.stroke_fill = background;
  window.paint(std::move(prim));
}

std::string_view radial_mask_svg(bool bloom) { return bloom ? kBloomMask : kEvenMask; }

void paint_radial(bool bloom, Point u, Point v, framework::Hsla tint, framework::Window& window,
                  Point centre) {
  const double ru = std::hypot(u.x, u.y), rv = std::hypot(v.x, v.y);
  if (!(ru > 0) || !(rv > 0) || !(tint.a > 0)) return;
  // Rounds the square up to a multiple of 32, so a slowly changing radius keeps hitting the same
  // cached image: radii 50 and 20 give 128, as does any larger radius from just above 48 to 64.
  const double side = std::ceil(2 * std::max(ru, rv) / 32) * 32;
  // Device pixels, so 128 at scale 2 asks for 256; at scale 3 the limit holds it at 256 and the
  // painter scales up.
  const int pixels = std::clamp(int(std::ceil(side * window.scale_factor())), 1, kMaskPixels);
  const framework::Rgba c = tint.to_rgba();
  const QColor colour = QColor::fromRgbF(std::clamp(c.r, 0.f, 1.f), std::clamp(c.g, 0.f, 1.f),
                                         std::clamp(c.b, 0.f, 1.f), std::clamp(c.a, 0.f, 1.f));
  // One cache per painting thread, so no lock is needed.
  thread_local TintedMasks cache;
  auto image = cache.get(bloom, pixels, colour);
  if (!image) return;
  // A point at offset (p, q) from the square's centre lands at (2/S) (p u.x + q u.y, p v.x + q v.y).
  const float k = float(2 / side);
  const framework::TransformationMatrix linear{
      k * float(u.x), k * float(v.x), k * float(u.y), k * float(v.y), 0, 0};
  const framework::Point at{float(centre.x), float(centre.y)};
  // Must be matched by the pop below, or later drawing would inherit the stretch.
  window.push_transform(linear.about(at));
  window.paint(framework::ImagePrim{
      image,
      {{float(centre.x - side / 2), float(centre.y - side / 2)}, {float(side), float(side)}},
      std::nullopt,
      {}});
  window.pop_transform();
}

}  // namespace tavrin::features::recording::paint
