#include "interface/framework/scene.h"
#include "interface/framework/scene_raster.h"

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <array>
#include <QSvgRenderer>
#include <cmath>
#include <cstdint>
#include <map>
#include <numbers>
#include <optional>

#include "interface/framework/text_system.h"

namespace tavrin::framework {

std::shared_ptr<RenderImage> RenderImage::from_bgra(int width, int height, const std::uint8_t* bytes) {
  auto img = std::make_unique<QImage>(width, height, QImage::Format_ARGB32);
  for (int y = 0; y < height; ++y)
    std::memcpy(img->scanLine(y), bytes + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 4,
                static_cast<std::size_t>(width) * 4);
  return std::make_shared<RenderImage>(std::move(img));
}

std::shared_ptr<RenderImage> RenderImage::decode(std::string_view bytes, std::string_view format,
                                                 int svg_size) {
  const QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
  if (format == "svg") {
    QSvgRenderer renderer(data);
    if (!renderer.isValid()) return nullptr;
    auto img = std::make_unique<QImage>(svg_size, svg_size, QImage::Format_ARGB32_Premultiplied);
    img->fill(Qt::transparent);
    QPainter painter(img.get());
    renderer.render(&painter);
    painter.end();
    return std::make_shared<RenderImage>(std::move(img));
  }
  auto img = std::make_unique<QImage>();
  const std::string hint(format);
  if (!img->loadFromData(data, hint.c_str()) || img->isNull()) return nullptr;
  return std::make_shared<RenderImage>(std::move(img));
}

RenderImage::RenderImage(std::unique_ptr<QImage> image) : image_(std::move(image)) {}
RenderImage::~RenderImage() = default;
int RenderImage::width() const { return image_->width(); }
int RenderImage::height() const { return image_->height(); }

Path& Path::move_to(Point p) {
  segments_.push_back({Verb::Move, p, {}, {}});
  return *this;
}
Path& Path::line_to(Point p) {
  segments_.push_back({Verb::Line, p, {}, {}});
  return *this;
}
Path& Path::quadratic_to(Point c, Point to) {
  segments_.push_back({Verb::Quad, c, to, {}});
  return *this;
}
Path& Path::cubic_to(Point c1, Point c2, Point to) {
  segments_.push_back({Verb::Cubic, c1, c2, to});
  return *this;
}
Path& Path::close() {
  segments_.push_back({Verb::Close, {}, {}, {}});
  return *this;
}
Path& Path::rounded_rect(Bounds b, float r) {
  r = std::min({r, b.size.width / 2, b.size.height / 2});
  move_to({b.left() + r, b.top()});
  line_to({b.right() - r, b.top()});
  quadratic_to({b.right(), b.top()}, {b.right(), b.top() + r});
  line_to({b.right(), b.bottom() - r});
  quadratic_to({b.right(), b.bottom()}, {b.right() - r, b.bottom()});
  line_to({b.left() + r, b.bottom()});
  quadratic_to({b.left(), b.bottom()}, {b.left(), b.bottom() - r});
  line_to({b.left(), b.top() + r});
  quadratic_to({b.left(), b.top()}, {b.left() + r, b.top()});
  return close();
}

namespace {

QColor qcolor(Hsla c) {
  Rgba r = c.to_rgba();
  return QColor::fromRgbF(std::clamp(r.r, 0.f, 1.f), std::clamp(r.g, 0.f, 1.f), std::clamp(r.b, 0.f, 1.f),
                          std::clamp(r.a, 0.f, 1.f));
}

QRectF qrect(Bounds b) { return QRectF(b.origin.x, b.origin.y, b.size.width, b.size.height); }

QPainterPath rounded(Bounds b, Corners c) {
  QPainterPath p;
  QRectF r = qrect(b);
  if (c.is_zero()) {
    p.addRect(r);
    return p;
  }
  const double k = 0.5523;  // cubic approximation of a quarter circle
  auto x0 = r.left(), y0 = r.top(), x1 = r.right(), y1 = r.bottom();
  p.moveTo(x0 + c.top_left, y0);
  p.lineTo(x1 - c.top_right, y0);
  p.cubicTo(x1 - c.top_right * (1 - k), y0, x1, y0 + c.top_right * (1 - k), x1, y0 + c.top_right);
  p.lineTo(x1, y1 - c.bottom_right);
  p.cubicTo(x1, y1 - c.bottom_right * (1 - k), x1 - c.bottom_right * (1 - k), y1, x1 - c.bottom_right, y1);
  p.lineTo(x0 + c.bottom_left, y1);
  p.cubicTo(x0 + c.bottom_left * (1 - k), y1, x0, y1 - c.bottom_left * (1 - k), x0, y1 - c.bottom_left);
  p.lineTo(x0, y0 + c.top_left);
  p.cubicTo(x0, y0 + c.top_left * (1 - k), x0 + c.top_left * (1 - k), y0, x0 + c.top_left, y0);
  p.closeSubpath();
  return p;
}

QBrush brush(const Fill& f, Bounds b) {
  if (!f.angle || f.stops.size() < 2) return QBrush(qcolor(f.color));
  // Angle 0 points up, 90 to the right, as in CSS.
  double a = *f.angle * std::numbers::pi / 180;
  QPointF c(b.center().x, b.center().y);
  double half = std::abs(b.size.width * std::sin(a)) / 2 + std::abs(b.size.height * std::cos(a)) / 2;
  QPointF dir(std::sin(a), -std::cos(a));
  QLinearGradient g(c - dir * half, c + dir * half);
  for (const auto& s : f.stops) g.setColorAt(std::clamp(s.position, 0.f, 1.f), qcolor(s.color));
  return QBrush(g);
}

// Small filled circles (dots, status lights, terrain) drawn by the thousand
// per frame: each size, colour and sub-pixel offset is filled as a path once,
// then copied. Only for painters that scale evenly or not at all.
bool draw_dot(QPainter& painter, const Bounds& b, const Corners& c, const Fill& fill) {
  constexpr float kLargest = 24;
  const float d = b.size.width;
  if (fill.angle || d <= 0 || d > kLargest || std::abs(b.size.height - d) > 1e-3f) return false;
  const float half = d / 2 - 1e-3f;
  if (c.top_left < half || c.top_right < half || c.bottom_right < half || c.bottom_left < half) return false;
  const QTransform t = painter.worldTransform();
  if (t.type() > QTransform::TxScale || t.m11() != t.m22() || t.m11() <= 0) return false;
  const double scale = t.m11();
  const QPointF at = t.map(QPointF(b.origin.x, b.origin.y));
  // Quarter device pixels for the size and the offset.
  const auto quarter = [](double v) { return static_cast<int>(std::lround(v * 4)); };
  const int size4 = quarter(d * scale);
  const double fx = std::floor(at.x()), fy = std::floor(at.y());
  const int off_x4 = quarter(at.x() - fx) & 3, off_y4 = quarter(at.y() - fy) & 3;
  const int carry_x = quarter(at.x() - fx) >> 2, carry_y = quarter(at.y() - fy) >> 2;
  if (size4 <= 0) return true;
  const QRgb rgba = qcolor(fill.color).rgba();
  const std::uint64_t key = (std::uint64_t{rgba} << 32) | (std::uint64_t(size4) << 8) |
                            (std::uint64_t(off_x4) << 2) | std::uint64_t(off_y4);
  thread_local std::map<std::uint64_t, QImage> sprites;
  auto it = sprites.find(key);
  if (it == sprites.end()) {
    if (sprites.size() > 4096) sprites.clear();
    const double size = size4 / 4.0, ox = off_x4 / 4.0, oy = off_y4 / 4.0;
    const int extent = static_cast<int>(std::ceil(size + 0.75)) + 1;
    QImage sprite(extent, extent, QImage::Format_ARGB32_Premultiplied);
    sprite.fill(Qt::transparent);
    QPainter sp(&sprite);
    sp.setRenderHint(QPainter::Antialiasing, painter.testRenderHint(QPainter::Antialiasing));
    const Bounds local{{float(ox), float(oy)}, {float(size), float(size)}};
    sp.fillPath(rounded(local, Corners::all(float(size / 2))), QBrush(QColor::fromRgba(rgba)));
    sp.end();
    it = sprites.emplace(key, std::move(sprite)).first;
  }
  painter.setWorldTransform(QTransform());
  painter.drawImage(QPointF(fx + carry_x, fy + carry_y), it->second);
  painter.setWorldTransform(t);
  return true;
}

QPainterPath qpath(const Path& path) {
  QPainterPath p;
  for (const auto& s : path.segments()) switch (s.verb) {
      case Path::Verb::Move: p.moveTo(s.a.x, s.a.y); break;
      case Path::Verb::Line: p.lineTo(s.a.x, s.a.y); break;
      case Path::Verb::Quad: p.quadTo(s.a.x, s.a.y, s.b.x, s.b.y); break;
      case Path::Verb::Cubic: p.cubicTo(s.a.x, s.a.y, s.b.x, s.b.y, s.c.x, s.c.y); break;
      case Path::Verb::Close: p.closeSubpath(); break;
    }
  return p;
}

// The layered fills of a blurred shadow, in logical pixels.
void fill_shadow_layers(QPainter& painter, Bounds b, Corners radii, float blur, QColor base) {
  // Concentric layers approximate the Gaussian fall-off.
  const int steps = std::clamp(static_cast<int>(blur), 4, 16);
  for (int i = steps; i >= 1; --i) {
    float grow = blur * (static_cast<float>(i) / static_cast<float>(steps) - 0.5f);
    Bounds l = {{b.origin.x - grow, b.origin.y - grow}, {b.size.width + 2 * grow, b.size.height + 2 * grow}};
    Corners c{radii.top_left + grow, radii.top_right + grow, radii.bottom_right + grow,
              radii.bottom_left + grow};
    c = {std::max(0.f, c.top_left), std::max(0.f, c.top_right), std::max(0.f, c.bottom_right),
         std::max(0.f, c.bottom_left)};
    QColor layer = base;
    layer.setAlphaF(base.alphaF() / steps);
    painter.fillPath(rounded(l, c), layer);
  }
}

// Blurred shadows drawn once per look, size and sub-pixel phase, then
// copied: the layered fills of a panel-sized shadow cost about a
// millisecond a frame on the raster engine. Source-over is associative, so
// the copy composites as the layers would.
struct ShadowSprite {
  struct Key {
    int width, height;  // device pixels of the shadow's box, quarter-pixel phase
    int phase_x, phase_y;
    std::array<float, 4> radii;
    float blur, scale;
    QRgb color;
    auto operator<=>(const Key&) const = default;
  };
  static constexpr std::size_t kCapacity = 48;
  std::map<Key, std::pair<QImage, std::uint64_t>> sprites;
  std::uint64_t tick = 0;

  const QImage& get(const Key& key, Bounds box, Corners radii, float blur, QColor base) {
    auto it = sprites.find(key);
    if (it == sprites.end()) {
      if (sprites.size() >= kCapacity)
        sprites.erase(std::min_element(sprites.begin(), sprites.end(), [](const auto& a, const auto& b) {
          return a.second.second < b.second.second;
        }));
      const float margin = blur * 0.5f + 1;
      QImage image(int(std::ceil((box.size.width + 2 * margin) * key.scale)) + 2,
                   int(std::ceil((box.size.height + 2 * margin) * key.scale)) + 2,
                   QImage::Format_ARGB32_Premultiplied);
      image.fill(Qt::transparent);
      QPainter p(&image);
      p.setRenderHint(QPainter::Antialiasing);
      p.scale(key.scale, key.scale);
      fill_shadow_layers(p, box, radii, blur, base);
      p.end();
      it = sprites.emplace(key, std::pair{std::move(image), 0}).first;
    }
    it->second.second = ++tick;
    return it->second.first;
  }
};

// A capsule's shadow, every corner half its short side: the sprite of the
// round shadow of its width, with the middle row (or column) repeated to
// its length, moved by its sub-pixel phase along the length and tinted.
// The layers share one colour, so a white sprite at the shadow's alpha,
// tinted, composites as the layers would.
bool draw_capsule_shadow(QPainter& painter, ShadowSprite& cache, Bounds b, Corners radii, float blur, QColor base,
                         float scale) {
  const float across = std::min(b.size.width, b.size.height);
  const float r = radii.top_left;
  if (radii.top_right != r || radii.bottom_right != r || radii.bottom_left != r || std::abs(r - across / 2) > 0.01f)
    return false;
  const bool vertical = b.size.height >= b.size.width;
  blur = std::round(blur * 4) / 4;
  const float margin = blur * 0.5f + 1;
  const QPointF corner = painter.worldTransform().map(QPointF(b.origin.x - margin, b.origin.y - margin));
  const QPointF whole(std::floor(corner.x()), std::floor(corner.y()));
  const double phase = vertical ? corner.x() - whole.x() : corner.y() - whole.y();
  const double along = vertical ? corner.y() - whole.y() : corner.x() - whole.x();
  const int quarter = std::min(3, int(std::round(phase * 4)));
  const int phase_x = vertical ? quarter : 0, phase_y = vertical ? 0 : quarter;
  QColor white(255, 255, 255);
  white.setAlphaF(base.alphaF());
  const int size = int(std::lround(across * scale * 4));
  const ShadowSprite::Key key{size, size, phase_x, phase_y, {r, r, r, r}, blur, scale, white.rgba()};
  const Bounds local{{margin + phase_x / (4.f * scale), margin + phase_y / (4.f * scale)}, {across, across}};
  const QImage& sprite = cache.get(key, local, radii, blur, white);
  // The repeated line is the one through the round shadow's centre.
  const int centre = int(std::floor((margin + across / 2) * scale));
  const int extra = std::max(0, int(std::lround((std::max(b.size.width, b.size.height) - across) * scale)));
  const int length = (vertical ? sprite.height() : sprite.width()) + extra;
  const int w = vertical ? sprite.width() : length + 1, h = vertical ? length + 1 : sprite.height();
  thread_local QImage out;
  if (out.width() < w || out.height() < h)
    out = QImage(std::max(w, out.width()), std::max(h, out.height()), QImage::Format_ARGB32_Premultiplied);
  // The sprite's alpha at (i along, j across), the middle line repeated.
  const int across_px = vertical ? sprite.width() : sprite.height();
  thread_local std::vector<std::uint8_t> stretched;
  stretched.assign(std::size_t(length + 1) * std::size_t(across_px), 0);
  const uchar* from = sprite.constBits();
  const qsizetype from_stride = sprite.bytesPerLine();
  for (int i = 0; i < length; ++i) {
    const int k = i <= centre ? i : std::max(centre, i - extra);
    std::uint8_t* to = stretched.data() + std::size_t(i + 1) * std::size_t(across_px);
    for (int j = 0; j < across_px; ++j)
      to[j] = std::uint8_t(qAlpha(vertical ? reinterpret_cast<const QRgb*>(from + k * from_stride)[j]
                                            : reinterpret_cast<const QRgb*>(from + j * from_stride)[k]));
  }
  const unsigned next = unsigned(std::lround(along * 256)), here = 256 - next;
  const QRgb tint = base.rgb();
  const unsigned tr = qRed(tint), tg = qGreen(tint), tb = qBlue(tint);
  uchar* bits = out.bits();
  const qsizetype stride = out.bytesPerLine();
  for (int i = 0; i <= length; ++i) {
    // Line i of the output is line i of the stretched shadow moved by the phase.
    const std::uint8_t* prior = stretched.data() + std::size_t(i) * std::size_t(across_px);
    const std::uint8_t* line = i < length ? prior + across_px : nullptr;
    for (int j = 0; j < across_px; ++j) {
      const unsigned a = ((line ? line[j] : 0u) * here + prior[j] * next + 128) >> 8;
      const QRgb px = qRgba(int((tr * a + 127) / 255), int((tg * a + 127) / 255), int((tb * a + 127) / 255), int(a));
      const int x = vertical ? j : i, y = vertical ? i : j;
      reinterpret_cast<QRgb*>(bits + y * stride)[x] = px;
    }
  }
  painter.save();
  painter.resetTransform();
  painter.drawImage(whole, out, QRect(0, 0, w, h));
  painter.restore();
  return true;
}

void draw_shadow(QPainter& painter, const ShadowPrim& s) {
  Bounds b = s.bounds.offset(s.shadow.offset);
  b = {{b.origin.x - s.shadow.spread_radius, b.origin.y - s.shadow.spread_radius},
       {b.size.width + 2 * s.shadow.spread_radius, b.size.height + 2 * s.shadow.spread_radius}};
  const float blur = std::max(0.f, s.shadow.blur_radius);
  QColor base = qcolor(s.shadow.color);
  if (blur < 0.5f) {
    painter.fillPath(rounded(b, s.corner_radii), base);
    return;
  }
  const QTransform t = painter.worldTransform();
  const bool plain = t.type() <= QTransform::TxScale && t.m11() == t.m22() && t.m11() > 0;
  if (!plain || b.size.width <= 0 || b.size.height <= 0)
    return fill_shadow_layers(painter, b, s.corner_radii, blur, base);
  // Where the sprite's box lands in device pixels: a whole-pixel position and a quarter-pixel phase.
  const float scale = static_cast<float>(t.m11());
  thread_local ShadowSprite cache;
  if (draw_capsule_shadow(painter, cache, b, s.corner_radii, blur, base, scale)) return;
  const float margin = blur * 0.5f + 1;
  const QPointF corner = t.map(QPointF(b.origin.x - margin, b.origin.y - margin));
  const QPointF whole(std::floor(corner.x()), std::floor(corner.y()));
  const int phase_x = int(std::round((corner.x() - whole.x()) * 4)),
            phase_y = int(std::round((corner.y() - whole.y()) * 4));
  // The box in the sprite's own logical space, with the phase kept.
  const Bounds local{{margin + phase_x / (4.f * scale), margin + phase_y / (4.f * scale)}, b.size};
  const ShadowSprite::Key key{int(std::lround(b.size.width * scale * 4)),
                              int(std::lround(b.size.height * scale * 4)),
                              phase_x,
                              phase_y,
                              {s.corner_radii.top_left, s.corner_radii.top_right, s.corner_radii.bottom_right,
                               s.corner_radii.bottom_left},
                              blur,
                              scale,
                              base.rgba()};
  const QImage& sprite = cache.get(key, local, s.corner_radii, blur, base);
  painter.save();
  painter.resetTransform();
  painter.drawImage(whole, sprite);
  painter.restore();
}

}  // namespace

namespace {

// Draws one primitive; the group and stack primitives are the caller's.
void draw_one(QPainter& painter, const Primitive& prim) {
  std::visit(
      [&](const auto& p) {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, QuadPrim>) {
          const auto& bw = p.border_widths;
          const bool bordered = bw.top > 0 || bw.right > 0 || bw.bottom > 0 || bw.left > 0;
          if (p.corner_radii.is_zero()) {
            // Square boxes are rectangles: no paths.
            const QRectF r = qrect(p.bounds);
            if (p.background) painter.fillRect(r, brush(*p.background, p.bounds));
            if (bordered) {
              const QColor c = qcolor(p.border_color);
              const double inner_h = r.height() - bw.top - bw.bottom;
              painter.fillRect(QRectF(r.left(), r.top(), r.width(), bw.top), c);
              painter.fillRect(QRectF(r.left(), r.bottom() - bw.bottom, r.width(), bw.bottom), c);
              if (inner_h > 0) {
                painter.fillRect(QRectF(r.left(), r.top() + bw.top, bw.left, inner_h), c);
                painter.fillRect(QRectF(r.right() - bw.right, r.top() + bw.top, bw.right, inner_h), c);
              }
            }
            return;
          }
          if (!bordered && p.background && draw_dot(painter, p.bounds, p.corner_radii, *p.background)) return;
          QPainterPath outer = rounded(p.bounds, p.corner_radii);
          if (p.background) painter.fillPath(outer, brush(*p.background, p.bounds));
          if (bordered) {
            Bounds in{{p.bounds.origin.x + bw.left, p.bounds.origin.y + bw.top},
                      {p.bounds.size.width - bw.left - bw.right, p.bounds.size.height - bw.top - bw.bottom}};
            Corners ic{std::max(0.f, p.corner_radii.top_left - std::max(bw.top, bw.left)),
                       std::max(0.f, p.corner_radii.top_right - std::max(bw.top, bw.right)),
                       std::max(0.f, p.corner_radii.bottom_right - std::max(bw.bottom, bw.right)),
                       std::max(0.f, p.corner_radii.bottom_left - std::max(bw.bottom, bw.left))};
            painter.fillPath(outer.subtracted(rounded(in, ic)), qcolor(p.border_color));
          }
        } else if constexpr (std::is_same_v<T, ShadowPrim>) {
          draw_shadow(painter, p);
        } else if constexpr (std::is_same_v<T, PathPrim>) {
          QPainterPath path = qpath(p.path);
          const QRectF box = path.boundingRect();
          const Bounds extent{{float(box.x()), float(box.y())}, {float(box.width()), float(box.height())}};
          if (p.fill) painter.fillPath(path, brush(*p.fill, extent));
          if (p.stroke_width > 0) {
            QPen pen(p.stroke_fill ? brush(*p.stroke_fill, extent) : QBrush(qcolor(p.stroke_color)),
                     p.stroke_width);
            pen.setCapStyle(Qt::RoundCap);
            pen.setJoinStyle(Qt::RoundJoin);
            painter.strokePath(path, pen);
          }
        } else if constexpr (std::is_same_v<T, ImagePrim>) {
          if (!p.clip && p.corner_radii.is_zero())
            return painter.drawImage(qrect(p.bounds), p.image->image());
          painter.save();
          if (p.clip) painter.setClipRect(qrect(*p.clip), Qt::IntersectClip);
          if (!p.corner_radii.is_zero())
            painter.setClipPath(rounded(p.bounds, p.corner_radii), Qt::IntersectClip);
          painter.drawImage(qrect(p.bounds), p.image->image());
          painter.restore();
        } else if constexpr (std::is_same_v<T, TextPrim>) {
          p.text->paint(painter, p.origin);
        } else if constexpr (std::is_same_v<T, GlyphPrim>) {
          painter.setPen(qcolor(p.color));
          p.text->paint_glyph(painter, p.glyph_index, p.origin);
        }
      },
      prim);
}

bool draws(const Primitive& p) {
  return std::holds_alternative<QuadPrim>(p) || std::holds_alternative<ShadowPrim>(p) ||
         std::holds_alternative<PathPrim>(p) || std::holds_alternative<ImagePrim>(p) ||
         std::holds_alternative<TextPrim>(p) || std::holds_alternative<GlyphPrim>(p);
}

// Index of the PopOpacity that closes the group opened at `open`, and
// whether more than one primitive draws inside it.
std::pair<std::size_t, bool> group_end(const std::vector<Primitive>& prims, std::size_t open) {
  int depth = 0;
  int drawn = 0;
  for (std::size_t i = open + 1; i < prims.size(); ++i) {
    if (std::holds_alternative<PushOpacity>(prims[i])) ++depth;
    if (std::holds_alternative<PopOpacity>(prims[i]) && depth-- == 0) return {i, drawn > 1};
    if (draws(prims[i])) ++drawn;
  }
  return {prims.size(), drawn > 1};
}

// The device pixels that prims[begin, end) can touch, through the
// transforms pushed among them.
QRect group_extent(const std::vector<Primitive>& prims, std::size_t begin, std::size_t end,
                   const QTransform& to_device) {
  QRectF r;
  QTransform t = to_device;
  std::vector<QTransform> outer;
  auto add = [&](QRectF b, double grow) { r |= t.mapRect(b.adjusted(-grow, -grow, grow, grow)); };
  for (std::size_t i = begin; i < end; ++i) {
    const Primitive& prim = prims[i];
    if (const auto* m = std::get_if<PushTransform>(&prim)) {
      outer.push_back(t);
      const auto& x = m->transform;
      t = QTransform(x.a, x.b, x.c, x.d, x.tx, x.ty) * t;
    }
    if (const auto* sc = std::get_if<PushScale>(&prim)) {
      outer.push_back(t);
      t = QTransform::fromTranslate(-sc->center.x, -sc->center.y) * QTransform::fromScale(sc->scale, sc->scale) *
          QTransform::fromTranslate(sc->center.x, sc->center.y) * t;
    }
    if ((std::holds_alternative<PopTransform>(prim) || std::holds_alternative<PopScale>(prim)) && !outer.empty()) {
      t = outer.back();
      outer.pop_back();
    }
    if (const auto* q = std::get_if<QuadPrim>(&prim)) add(qrect(q->bounds), 0);
    if (const auto* sh = std::get_if<ShadowPrim>(&prim))
      add(qrect(sh->bounds.offset(sh->shadow.offset)),
          std::max(0.f, sh->shadow.spread_radius) + std::max(0.f, sh->shadow.blur_radius));
    if (const auto* p = std::get_if<PathPrim>(&prim)) add(qpath(p->path).boundingRect(), p->stroke_width);
    if (const auto* im = std::get_if<ImagePrim>(&prim)) add(qrect(im->bounds), 0);
    // Glyphs may reach beyond their line boxes by a part of a line.
    if (const auto* tp = std::get_if<TextPrim>(&prim))
      add(qrect({tp->origin, tp->text->size()}), tp->text->line_height());
    if (const auto* g = std::get_if<GlyphPrim>(&prim))
      add(qrect({g->origin, g->text->size()}), g->text->line_height());
  }
  if (r.isEmpty()) return {};
  return r.toAlignedRect().adjusted(-2, -2, 2, 2);
}

// Draws prims[begin, end) onto `painter`, whose opacity is `opacity`.
void draw_range(QPainter& painter, const std::vector<Primitive>& prims, std::size_t begin, std::size_t end,
                double opacity) {
  painter.setOpacity(opacity);
  for (std::size_t i = begin; i < end; ++i) {
    const Primitive& prim = prims[i];
    if (const auto* o = std::get_if<PushOpacity>(&prim)) {
      auto [close, many] = group_end(prims, i);
      const double alpha = std::clamp(o->opacity, 0.f, 1.f);
      if (!many || alpha >= 1) {
        // One primitive (or none faded) looks the same drawn directly.
        draw_range(painter, prims, i + 1, close, opacity * alpha);
        painter.setOpacity(opacity);
      } else if (alpha > 0) {
        // The group is drawn into a layer over the device pixels it can
        // touch, with the same mapping, then laid down once at its opacity.
        QPaintDevice* device = painter.device();
        const qreal dpr = device->devicePixelRatio();
        const QRect whole(0, 0, device->width(), device->height());
        const QTransform to_device = painter.deviceTransform();
        const QRect area = group_extent(prims, i + 1, close, to_device).intersected(whole);
        if (!area.isEmpty()) {
          QImage layer(area.size(), QImage::Format_ARGB32_Premultiplied);
          layer.fill(Qt::transparent);
          {
            QPainter lp(&layer);
            lp.setRenderHints(painter.renderHints());
            lp.setWorldTransform(to_device * QTransform::fromTranslate(-area.x(), -area.y()));
            draw_range(lp, prims, i + 1, close, 1.0);
          }
          layer.setDevicePixelRatio(dpr);
          painter.save();
          painter.resetTransform();
          painter.setOpacity(opacity * alpha);
          painter.drawImage(QPointF(area.x() / dpr, area.y() / dpr), layer);
          painter.restore();
        }
      }
      i = close;
      continue;
    }
    std::visit(
        [&](const auto& p) {
          using T = std::decay_t<decltype(p)>;
          if constexpr (std::is_same_v<T, PushClip>) {
            painter.save();
            if (p.corner_radii.is_zero())
              painter.setClipRect(qrect(p.bounds), Qt::IntersectClip);
            else
              painter.setClipPath(rounded(p.bounds, p.corner_radii), Qt::IntersectClip);
          } else if constexpr (std::is_same_v<T, PopClip>) {
            painter.restore();
          } else if constexpr (std::is_same_v<T, PushScale>) {
            painter.save();
            painter.translate(p.center.x, p.center.y);
            painter.scale(p.scale, p.scale);
            painter.translate(-p.center.x, -p.center.y);
          } else if constexpr (std::is_same_v<T, PopScale> || std::is_same_v<T, PopTransform>) {
            painter.restore();
          } else if constexpr (std::is_same_v<T, PushTransform>) {
            painter.save();
            const auto& m = p.transform;
            painter.setWorldTransform(QTransform(m.a, m.b, m.c, m.d, m.tx, m.ty), true);
          } else if constexpr (std::is_same_v<T, PopOpacity>) {
            // Unbalanced: nothing to close.
          } else {
            draw_one(painter, prim);
          }
        },
        prim);
    painter.setOpacity(opacity);
  }
}

}  // namespace

void Scene::draw(QPainter& painter, float scale) const {
  painter.save();
  painter.scale(scale, scale);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  draw_range(painter, prims_, 0, prims_.size(), painter.opacity());
  painter.restore();
}

void draw_into(const Scene& scene, QImage& image, float scale, std::optional<DeviceRect>& drawn) {
  const QRect whole = image.rect();
  const auto& prims = scene.primitives();
  const QRect reach = group_extent(prims, 0, prims.size(), QTransform::fromScale(scale, scale)).intersected(whole);
  const QRect clear =
      drawn ? (reach | QRect(drawn->x, drawn->y, drawn->width, drawn->height)).intersected(whole) : whole;
  QPainter painter(&image);
  if (!clear.isEmpty()) {
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(clear, Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  }
  scene.draw(painter, scale);
  drawn = DeviceRect{reach.x(), reach.y(), reach.width(), reach.height()};
}

}  // namespace tavrin::framework
