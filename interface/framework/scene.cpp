#include "interface/framework/scene.h"

#include <QImage>
#include <QLinearGradient>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "interface/framework/layer_picture.h"
#include "interface/framework/scene_raster.h"
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif
#include <QSvgRenderer>
#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <numbers>
#include <optional>
#include <unordered_map>
#include <vector>

#include "interface/framework/painting_thread.h"
#include "interface/framework/sprite_cache.h"
#include "interface/framework/text_system.h"

namespace tavrin::framework {

namespace {

// What empties each cache the painter keeps on this thread.
std::vector<std::function<void()>>& clear_calls() {
  thread_local std::vector<std::function<void()>> calls;
  return calls;
}

// `cache`, a thread_local cache with `clear()`, emptied by
// `release_painting_caches`.
template <class Cache>
Cache& released_with_the_rest(Cache& cache) {
  clear_calls().push_back([&cache] { cache.clear(); });
  return cache;
}

}  // namespace

void release_painting_caches() {
  const auto release = [] {
    for (const auto& clear : clear_calls()) clear();
  };
  on_painting_thread(release);
  // And those kept while painting here.
  release();
}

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

DotsPrim::DotsPrim(std::vector<Hsla> colors, std::vector<Dot> dots)
    : colors_(std::move(colors)), dots_(std::move(dots)) {
  if (dots_.empty()) return;
  float left = dots_.front().x, top = dots_.front().y, right = left, bottom = top;
  for (const Dot& d : dots_) {
    const float size = std::max(0.f, d.size);
    left = std::min(left, d.x);
    top = std::min(top, d.y);
    right = std::max(right, d.x + size);
    bottom = std::max(bottom, d.y + size);
  }
  extent_ = {{left, top}, {right - left, bottom - top}};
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

// A transform that only scales evenly and moves.
bool plain(const QTransform& t) {
  return t.type() <= QTransform::TxScale && t.m11() == t.m22() && t.m11() > 0;
}

// As std::lround(v * 4) (halves away from zero), without the library call.
[[gnu::always_inline]] inline int quarter(double v) {
  const double x = v * 4;
  if (!(std::abs(x) < 0x1p30)) return static_cast<int>(std::lround(x));
  const int i = static_cast<int>(x);
  const double rest = x - i;  // exact
  // Without branches: sub-pixel offsets come in no order.
  return i + int(rest >= 0.5) - int(rest <= -0.5);
}

// An image a painter drew on keeps the painter's engine and its buffers
// (kilobytes) for as long as it lives; a sprite kept by the thousand keeps
// only its pixels.
QImage pixels_of(const QImage& painted) { return painted.copy(); }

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

void put_image(QPainter& painter, QPoint at, const QImage& image, QRect part, QRect covered = {});

// Small filled circles (dots, status lights, terrain) drawn by the thousand
// per frame: each size, colour and sub-pixel offset is filled as a path once,
// then copied. Only for painters that scale evenly or not at all.
constexpr float kLargestDot = 24;

// A solid round box small enough to be drawn as a dot.
bool is_dot(const Bounds& b, const Corners& c, const Fill& fill) {
  const float d = b.size.width;
  if (fill.angle || d <= 0 || d > kLargestDot || std::abs(b.size.height - d) > 1e-3f) return false;
  const float half = d / 2 - 1e-3f;
  return c.top_left >= half && c.top_right >= half && c.bottom_right >= half && c.bottom_left >= half;
}

bool is_dot(const Primitive& prim) {
  const auto* q = std::get_if<QuadPrim>(&prim);
  if (!q || !q->background) return false;
  const auto& bw = q->border_widths;
  return bw.top <= 0 && bw.right <= 0 && bw.bottom <= 0 && bw.left <= 0 &&
         is_dot(q->bounds, q->corner_radii, *q->background);
}

// A dot's coverage at one device size and sub-pixel offset, and where each
// of its lines is inked: the rest is clear. Tinted as it is laid down, so
// one mask serves every colour. A view of its record in DotMasks: a header
// (width, height, stride), each line's [begin, end) of inked pixels, then
// `height` lines of `stride` bytes (a multiple of four, clear past `width`).
class DotMask {
 public:
  explicit DotMask(const std::uint8_t* record) : record_(record) {}
  int width() const { return record_[0]; }
  int height() const { return record_[1]; }
  int stride() const { return record_[2]; }
  std::pair<int, int> inked(int y) const { return {record_[4 + 2 * y], record_[5 + 2 * y]}; }
  const std::uint8_t* line(int y) const { return record_ + header(height()) + std::size_t(y) * stride(); }

  static std::size_t header(int height) { return (4 + 2 * std::size_t(height) + 3) & ~std::size_t(3); }
  // The record of a white fill's coverage (its alpha), appended to `bytes`.
  static void append(std::vector<std::uint8_t>& bytes, const QImage& drawn) {
    const int width = drawn.width(), height = drawn.height(), stride = (width + 3) & ~3;
    const std::size_t at = bytes.size();
    bytes.resize(at + header(height) + std::size_t(stride) * std::size_t(height), 0);
    std::uint8_t* record = bytes.data() + at;
    record[0] = std::uint8_t(width);
    record[1] = std::uint8_t(height);
    record[2] = std::uint8_t(stride);
    for (int y = 0; y < height; ++y) {
      const auto* from = reinterpret_cast<const QRgb*>(drawn.constScanLine(y));
      std::uint8_t* to = record + header(height) + std::size_t(y) * std::size_t(stride);
      for (int x = 0; x < width; ++x) to[x] = std::uint8_t(qAlpha(from[x]));
      int begin = 0, end = width;
      while (begin < end && to[begin] == 0) ++begin;
      while (end > begin && to[end - 1] == 0) --end;
      record[4 + 2 * y] = std::uint8_t(begin);
      record[5 + 2 * y] = std::uint8_t(end);
    }
  }

 private:
  const std::uint8_t* record_;
};

// A dot's mask and the device pixel its top left goes to; the mask stays
// valid until the next one is made.
struct DotSprite {
  std::optional<DotMask> mask;  // none: too small to show
  QPoint at;
};

// The masks drawn so far, by quarter device pixels of size and offset: a
// few hundred at most for any one size range, whatever the colours. Their
// records lie one after another, so that dots of one size range read few
// cache lines.
struct DotMasks {
  std::vector<std::uint8_t> bytes;
  // Where each record starts in `bytes`, plus one; 0 for none yet.
  std::array<std::vector<std::array<std::uint32_t, 16>>, 2> by_size;  // smooth or not
  void clear() {
    bytes = {};
    for (auto& s : by_size) s.clear();
  }
};

// The dot of box `b` through the plain transform `t`.
DotMasks& dot_masks() {
  thread_local DotMasks masks;
  thread_local auto& kept = released_with_the_rest(masks);
  return kept;
}

// The record of a dot's mask at quarter pixels of size and offset, drawn.
[[gnu::noinline]] std::uint32_t make_dot_mask(DotMasks& masks, int size4, int off_x4, int off_y4,
                                              bool smooth) {
  const double size = size4 / 4.0, ox = off_x4 / 4.0, oy = off_y4 / 4.0;
  const int extent = static_cast<int>(std::ceil(size + 0.75)) + 1;
  QImage image(extent, extent, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter sp(&image);
  sp.setRenderHint(QPainter::Antialiasing, smooth);
  const Bounds local{{float(ox), float(oy)}, {float(size), float(size)}};
  sp.fillPath(rounded(local, Corners::all(float(size / 2))), QBrush(Qt::white));
  sp.end();
  if (masks.bytes.empty()) masks.bytes.reserve(std::size_t(1) << 16);
  const auto record = std::uint32_t(masks.bytes.size()) + 1;
  DotMask::append(masks.bytes, image);
  return record;
}

// The dot of box `b` through the plain transform `t`, from `masks`.
[[gnu::always_inline]] inline DotSprite dot_mask(DotMasks& masks, const QTransform& t, const Bounds& b,
                                                 bool smooth) {
  // As QTransform::map moves and scales a point.
  const double scale = t.m11();
  const QPointF at(scale * b.origin.x + t.dx(), t.m22() * b.origin.y + t.dy());
  // Quarter device pixels for the size and the offset.
  const int size4 = quarter(b.size.width * scale);
  const double fx = std::floor(at.x()), fy = std::floor(at.y());
  const int qx = quarter(at.x() - fx), qy = quarter(at.y() - fy);
  const int off_x4 = qx & 3, off_y4 = qy & 3, carry_x = qx >> 2, carry_y = qy >> 2;
  if (size4 <= 0) return {};
  auto& sizes = masks.by_size[smooth ? 1 : 0];
  if (sizes.size() <= std::size_t(size4)) sizes.resize(std::size_t(size4) + 1);
  std::uint32_t& record = sizes[std::size_t(size4)][std::size_t(off_x4 * 4 + off_y4)];
  if (!record) record = make_dot_mask(masks, size4, off_x4, off_y4, smooth);
  return {DotMask(masks.bytes.data() + record - 1), QPoint(int(fx) + carry_x, int(fy) + carry_y)};
}

// A dot colour as the raster engine fills with it: premultiplied from its
// 16-bit form.
QRgb dot_ink(Hsla color) { return qPremultiply(QColor::fromRgba(qcolor(color).rgba()).rgba64()).toArgb32(); }

inline QRgb byte_mul(QRgb x, unsigned a);

// A pixel of a dot's mask tinted with `ink`: the pixel the fill lays on a
// clear one (all of `ink` at full coverage, nothing at none).
inline QRgb tinted(QRgb ink, std::uint8_t coverage) { return byte_mul(ink, coverage); }

bool draw_dot(QPainter& painter, const Bounds& b, const Corners& c, const Fill& fill) {
  if (!is_dot(b, c, fill)) return false;
  const QTransform& t = painter.worldTransform();
  if (!plain(t)) return false;
  const DotSprite dot = dot_mask(dot_masks(), t, b, painter.testRenderHint(QPainter::Antialiasing));
  if (!dot.mask) return true;
  const QRgb ink = dot_ink(fill.color);
  thread_local QImage sprite;
  if (sprite.width() != dot.mask->width() || sprite.height() != dot.mask->height())
    sprite = QImage(dot.mask->width(), dot.mask->height(), QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < dot.mask->height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(sprite.scanLine(y));
    const std::uint8_t* coverage = dot.mask->line(y);
    for (int x = 0; x < dot.mask->width(); ++x) line[x] = coverage[x] ? tinted(ink, coverage[x]) : 0;
  }
  put_image(painter, dot.at, sprite, sprite.rect());
  return true;
}

// The device image a raster painter draws into and the device pixels it
// may change, when source-over pixels can be laid into it directly: no
// clip but a rectangle, a premultiplied image.
struct Direct {
  QImage* image = nullptr;
  QRect area;
  unsigned opacity = 256;  // of 256
};

// The clips the scene has pushed, in device pixels while they are
// rectangles (nullopt once one is not); a layer starts unclipped.
thread_local std::vector<std::optional<QRect>> device_clips;
const QRect kUnclipped(-(1 << 28), -(1 << 28), 1 << 29, 1 << 29);

void push_device_clip(QPainter& painter, const PushClip& clip) {
  std::optional<QRect> top = device_clips.empty() ? std::optional<QRect>(kUnclipped) : device_clips.back();
  if (device_clips.empty() && painter.hasClipping()) top.reset();
  const QTransform t = painter.deviceTransform();
  if (top && clip.corner_radii.is_zero() && t.type() <= QTransform::TxScale) {
    // The raster engine rounds a rectangle clip's edges to whole pixels.
    const QRectF r = t.mapRect(qrect(clip.bounds));
    const int x0 = int(std::lround(r.left())), y0 = int(std::lround(r.top()));
    top = *top & QRect(x0, y0, int(std::lround(r.right())) - x0, int(std::lround(r.bottom())) - y0);
  } else {
    top.reset();
  }
  device_clips.push_back(top);
}

std::optional<Direct> direct(QPainter& painter) {
  QPaintEngine* engine = painter.paintEngine();
  if (!engine || engine->type() != QPaintEngine::Raster || painter.device()->devType() != QInternal::Image)
    return std::nullopt;
  if (painter.compositionMode() != QPainter::CompositionMode_SourceOver) return std::nullopt;
  auto* image = static_cast<QImage*>(painter.device());
  if (image->format() != QImage::Format_ARGB32_Premultiplied || image->devicePixelRatio() != 1)
    return std::nullopt;
  Direct d{image, image->rect(), unsigned(std::lround(std::clamp(painter.opacity(), 0.0, 1.0) * 256))};
  if (device_clips.empty()) {
    if (painter.hasClipping()) return std::nullopt;
  } else {
    if (!device_clips.back()) return std::nullopt;
    d.area &= *device_clips.back();
  }
  return d;
}

// Source-over of premultiplied pixels, rounded as the raster engine rounds:
// each channel of dst times (255 - source alpha), plus the source.
inline QRgb byte_mul(QRgb x, unsigned a) {
  unsigned t = (x & 0xff00ff) * a;
  t = ((t + ((t >> 8) & 0xff00ff) + 0x800080) >> 8) & 0xff00ff;
  unsigned u = ((x >> 8) & 0xff00ff) * a;
  u = (u + ((u >> 8) & 0xff00ff) + 0x800080) & 0xff00ff00;
  return t | u;
}
inline QRgb over(QRgb src, QRgb dst) { return src + byte_mul(dst, 255 - qAlpha(src)); }

#ifdef __SSE2__
// Eight channels (two pixels) of dst in 16-bit lanes times `keep`, rounded.
inline __m128i mul_lanes(__m128i v, __m128i keep) {
  const __m128i t = _mm_mullo_epi16(v, keep);
  return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), _mm_set1_epi16(128)), 8);
}

// Four premultiplied pixels of `src` over those of `v`.
inline __m128i over_sse2(__m128i src, __m128i v) {
  const __m128i zero = _mm_setzero_si128(), full = _mm_set1_epi16(255);
  const __m128i s_lo = _mm_unpacklo_epi8(src, zero), s_hi = _mm_unpackhi_epi8(src, zero);
  // Each pixel's alpha in its four lanes.
  const __m128i a_lo = _mm_shufflehi_epi16(_mm_shufflelo_epi16(s_lo, 0xFF), 0xFF);
  const __m128i a_hi = _mm_shufflehi_epi16(_mm_shufflelo_epi16(s_hi, 0xFF), 0xFF);
  const __m128i lo = mul_lanes(_mm_unpacklo_epi8(v, zero), _mm_sub_epi16(full, a_lo));
  const __m128i hi = mul_lanes(_mm_unpackhi_epi8(v, zero), _mm_sub_epi16(full, a_hi));
  return _mm_add_epi8(_mm_packus_epi16(lo, hi), src);
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
// The same blends eight pixels at a time where the processor has AVX2;
// each returns how many pixels it did. Asked once, after the processor's
// features are read in (this may run before the library's constructors).
bool has_avx2() {
  static const bool avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
  return avx2;
}

__attribute__((target("avx2"))) inline __m256i mul_lanes_avx2(__m256i v, __m256i keep) {
  const __m256i t = _mm256_mullo_epi16(v, keep);
  return _mm256_srli_epi16(
      _mm256_add_epi16(_mm256_add_epi16(t, _mm256_srli_epi16(t, 8)), _mm256_set1_epi16(128)), 8);
}

// Eight premultiplied pixels of `src` over those of `v`.
__attribute__((target("avx2"))) inline __m256i over_avx2(__m256i src, __m256i v) {
  const __m256i zero = _mm256_setzero_si256(), full = _mm256_set1_epi16(255);
  const __m256i s_lo = _mm256_unpacklo_epi8(src, zero), s_hi = _mm256_unpackhi_epi8(src, zero);
  const __m256i a_lo = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(s_lo, 0xFF), 0xFF);
  const __m256i a_hi = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(s_hi, 0xFF), 0xFF);
  const __m256i lo = mul_lanes_avx2(_mm256_unpacklo_epi8(v, zero), _mm256_sub_epi16(full, a_lo));
  const __m256i hi = mul_lanes_avx2(_mm256_unpackhi_epi8(v, zero), _mm256_sub_epi16(full, a_hi));
  return _mm256_add_epi8(_mm256_packus_epi16(lo, hi), src);
}

__attribute__((target("avx2"))) int over_solid_avx2(QRgb* line, QRgb c, int n) {
  const __m256i keep = _mm256_set1_epi16(short(255 - qAlpha(c))), zero = _mm256_setzero_si256();
  const __m256i src = _mm256_set1_epi32(int(c));
  int x = 0;
  for (; x + 8 <= n; x += 8) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line + x));
    const __m256i lo = mul_lanes_avx2(_mm256_unpacklo_epi8(v, zero), keep);
    const __m256i hi = mul_lanes_avx2(_mm256_unpackhi_epi8(v, zero), keep);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(line + x),
                        _mm256_add_epi8(_mm256_packus_epi16(lo, hi), src));
  }
  return x;
}

// over_under's first pixels eight at a time; returns how many it laid.
__attribute__((target("avx2"))) int over_under_avx2(QRgb* line, const QRgb* from, const QRgb* under, int n) {
  const __m256i alpha = _mm256_set1_epi32(int(0xFF000000u));
  const bool in_place = under == line;
  int x = 0;
  for (; x + 8 <= n; x += 8) {
    const __m256i src = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + x));
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_and_si256(src, alpha), alpha)) == -1) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(line + x), src);
      continue;
    }
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(under + x));
    if (_mm256_testz_si256(src, src)) {
      if (!in_place) _mm256_storeu_si256(reinterpret_cast<__m256i*>(line + x), v);
      continue;
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(line + x), over_avx2(src, v));
  }
  return x;
}
#endif

// `n` pixels of `line` under one source colour.
void over_solid(QRgb* line, QRgb c, int n) {
  int x = 0;
#if defined(__x86_64__) && defined(__GNUC__)
  if (has_avx2()) x = over_solid_avx2(line, c, n);
#endif
#ifdef __SSE2__
  const __m128i keep = _mm_set1_epi16(short(255 - qAlpha(c))), zero = _mm_setzero_si128();
  const __m128i src = _mm_set1_epi32(int(c));
  for (; x + 4 <= n; x += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + x));
    const __m128i lo = mul_lanes(_mm_unpacklo_epi8(v, zero), keep);
    const __m128i hi = mul_lanes(_mm_unpackhi_epi8(v, zero), keep);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(line + x), _mm_add_epi8(_mm_packus_epi16(lo, hi), src));
  }
#endif
  const unsigned keep_alpha = 255 - qAlpha(c);
  for (; x < n; ++x) line[x] = c + byte_mul(line[x], keep_alpha);
}

// `n` pixels of `from` over those of `under`, written to `line` (which may
// be `under` itself).
void over_under(QRgb* line, const QRgb* from, const QRgb* under, int n) {
  int x = 0;
#if defined(__x86_64__) && defined(__GNUC__)
  if (has_avx2()) x = over_under_avx2(line, from, under, n);
#endif
#ifdef __SSE2__
  const __m128i zero = _mm_setzero_si128();
  const __m128i alpha = _mm_set1_epi32(int(0xFF000000u));
  const bool in_place = under == line;
  for (; x + 4 <= n; x += 4) {
    const __m128i src = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + x));
    // Four opaque pixels replace those under them; four clear ones leave them.
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(src, alpha), alpha)) == 0xFFFF) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(line + x), src);
      continue;
    }
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(under + x));
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(src, zero)) == 0xFFFF) {
      if (!in_place) _mm_storeu_si128(reinterpret_cast<__m128i*>(line + x), v);
      continue;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(line + x), over_sse2(src, v));
  }
#endif
  for (; x < n; ++x) line[x] = over(from[x], under[x]);
}

// `n` pixels of `line` under `from`.
void over_span(QRgb* line, const QRgb* from, int n) { over_under(line, from, line, n); }

// The opaque pixels of a layer's picture that draw_unscaled lays by
// copying, not yet copied: an image laid over them next at full opacity
// is laid onto them as they are in the picture, so that each pixel is
// written once; anything else drawn first copies them.
struct Deferred {
  QImage* device = nullptr;
  const QImage* source = nullptr;
  QPoint at;     // the source's top left on the device
  QRect copied;  // device pixels
};
thread_local std::optional<Deferred> deferred;

const QRgb* deferred_line(const Deferred& p, int y, int x) {
  return reinterpret_cast<const QRgb*>(p.source->constScanLine(y - p.at.y())) + (x - p.at.x());
}

// Copies the deferred pixels of row `y` in [x0, x1].
void copy_deferred(const Deferred& p, int y, int x0, int x1) {
  if (x1 < x0) return;
  std::memcpy(reinterpret_cast<QRgb*>(p.device->scanLine(y)) + x0, deferred_line(p, y, x0),
              std::size_t(x1 - x0 + 1) * 4);
}

void flush_deferred() {
  if (!deferred) return;
  const Deferred p = *std::exchange(deferred, std::nullopt);
  for (int y = p.copied.top(); y <= p.copied.bottom(); ++y)
    copy_deferred(p, y, p.copied.left(), p.copied.right());
}

// Lays `source`'s `part` over the device with its top left at `at`, but
// for the device pixels `covered` (painted over opaque next).
void blend(const Direct& d, QPoint at, const QImage& source, QRect part, QRect covered = {}) {
  const QRect to = QRect(at, part.size()) & d.area;
  if (deferred && (deferred->device != d.image || d.opacity < 256 || !covered.isEmpty() ||
                   !to.intersects(deferred->copied)))
    flush_deferred();
  if (to.isEmpty()) return;
  if (const auto under = std::exchange(deferred, std::nullopt)) {
    const QRect& c = under->copied;
    const int x0 = std::max(c.left(), to.left()), x1 = std::min(c.right(), to.right());
    for (int y = c.top(); y <= c.bottom(); ++y) {
      if (y < to.top() || y > to.bottom()) {
        copy_deferred(*under, y, c.left(), c.right());
        continue;
      }
      copy_deferred(*under, y, c.left(), std::min(c.right(), to.left() - 1));
      copy_deferred(*under, y, std::max(c.left(), to.right() + 1), c.right());
    }
    const uchar* source_bits = source.constBits();
    const qsizetype source_line = source.bytesPerLine();
    for (int y = to.top(); y <= to.bottom(); ++y) {
      const auto* from = reinterpret_cast<const QRgb*>(source_bits + (part.y() + y - at.y()) * source_line) +
                         part.x() + (to.left() - at.x());
      auto* line = reinterpret_cast<QRgb*>(d.image->scanLine(y)) + to.left();
      if (y < c.top() || y > c.bottom()) {
        over_span(line, from, to.width());
        continue;
      }
      over_span(line, from, x0 - to.left());
      over_under(line + (x0 - to.left()), from + (x0 - to.left()), deferred_line(*under, y, x0), x1 - x0 + 1);
      over_span(line + (x1 + 1 - to.left()), from + (x1 + 1 - to.left()), to.right() - x1);
    }
    return;
  }
  thread_local std::vector<QRgb> faded;
  if (d.opacity < 256) faded.resize(std::size_t(to.width()));
  const uchar* source_bits = source.constBits();
  uchar* bits = d.image->bits();
  const qsizetype source_line = source.bytesPerLine(), device_line = d.image->bytesPerLine();
  for (int y = to.top(); y <= to.bottom(); ++y) {
    const auto* from = reinterpret_cast<const QRgb*>(source_bits + (part.y() + y - at.y()) * source_line) +
                       part.x() + (to.left() - at.x());
    auto* line = reinterpret_cast<QRgb*>(bits + y * device_line) + to.left();
    if (d.opacity < 256) {
      for (int x = 0; x < to.width(); ++x) faded[std::size_t(x)] = byte_mul(from[x], d.opacity * 255 / 256);
      from = faded.data();
    }
    if (y < covered.top() || y > covered.bottom()) {
      over_span(line, from, to.width());
      continue;
    }
    // Left and right of the covered pixels.
    const int left = std::clamp(covered.left(), to.left(), to.right() + 1);
    const int right = std::clamp(covered.right() + 1, left, to.right() + 1);
    over_span(line, from, left - to.left());
    over_span(line + (right - to.left()), from + (right - to.left()), to.right() + 1 - right);
  }
}

#ifdef __SSE2__
// Two pixels (`v`, 16-bit lanes) under `ink` (its two pixels' lanes) at
// their coverages (`c`, each in its pixel's four lanes), faded unless
// `whole`: the result's lanes.
inline __m128i over_tinted_lanes(__m128i v, __m128i c, __m128i ink, __m128i fade, bool whole) {
  __m128i src = mul_lanes(ink, c);
  if (!whole) src = mul_lanes(src, fade);
  const __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(src, 0xFF), 0xFF);
  return _mm_add_epi16(mul_lanes(v, _mm_sub_epi16(_mm_set1_epi16(255), a)), src);
}
#endif

// `n` pixels of `line` under a line of a dot's mask tinted with `ink`,
// faded to `fade` (of 255) unless `whole`.
void over_tinted(QRgb* line, const std::uint8_t* coverage, int n, QRgb ink, unsigned fade, bool whole) {
  int x = 0;
#ifdef __SSE2__
  const __m128i zero = _mm_setzero_si128();
  const __m128i ink_lanes = _mm_unpacklo_epi8(_mm_set1_epi32(int(ink)), zero);
  const __m128i fade_lanes = _mm_set1_epi16(short(fade));
  // Each pixel's coverage in its four channels' lanes, from `bytes`.
  const auto spread = [zero](std::uint32_t bytes) {
    __m128i c = _mm_cvtsi32_si128(int(bytes));
    c = _mm_unpacklo_epi8(c, c);
    return _mm_unpacklo_epi16(c, c);
  };
  for (; x + 4 <= n; x += 4) {
    std::uint32_t four;
    std::memcpy(&four, coverage + x, 4);
    if (!four) continue;
    const __m128i c = spread(four);
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + x));
    const __m128i lo = over_tinted_lanes(_mm_unpacklo_epi8(v, zero), _mm_unpacklo_epi8(c, zero), ink_lanes,
                                         fade_lanes, whole);
    const __m128i hi = over_tinted_lanes(_mm_unpackhi_epi8(v, zero), _mm_unpackhi_epi8(c, zero), ink_lanes,
                                         fade_lanes, whole);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(line + x), _mm_packus_epi16(lo, hi));
  }
  // The last two pixels and the last one alike, in the low lanes.
  for (const int step : {2, 1}) {
    if (x + step > n) continue;
    std::uint32_t bytes = 0;
    std::memcpy(&bytes, coverage + x, std::size_t(step));
    __m128i v;
    if (step == 2)
      v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(line + x));
    else
      v = _mm_cvtsi32_si128(int(line[x]));
    const __m128i out =
        _mm_packus_epi16(over_tinted_lanes(_mm_unpacklo_epi8(v, zero), _mm_unpacklo_epi8(spread(bytes), zero),
                                           ink_lanes, fade_lanes, whole),
                         zero);
    if (step == 2)
      _mm_storel_epi64(reinterpret_cast<__m128i*>(line + x), out);
    else
      line[x] = QRgb(_mm_cvtsi128_si32(out));
    x += step;
  }
#endif
  for (; x < n; ++x) {
    QRgb src = tinted(ink, coverage[x]);
    if (!whole) src = byte_mul(src, fade);
    line[x] = over(src, line[x]);
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
// over_tinted_lanes, whole, of four pixels in 16-bit lanes.
__attribute__((target("avx2"))) inline __m256i over_tinted_avx2(__m256i v, __m256i c, __m256i ink,
                                                                __m256i full) {
  const __m256i src = mul_lanes_avx2(ink, c);
  const __m256i a = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(src, 0xFF), 0xFF);
  return _mm256_add_epi16(mul_lanes_avx2(v, _mm256_sub_epi16(full, a)), src);
}

// Eight pixels `v` under `ink` (its lanes) at the eight coverages in
// `eight`, one byte each.
__attribute__((target("avx2"))) inline __m256i tinted_eight(__m256i v, std::uint64_t eight, __m256i ink) {
  const __m256i zero = _mm256_setzero_si256(), full = _mm256_set1_epi16(255);
  // Each coverage in its pixel's four bytes.
  const __m256i spread = _mm256_setr_epi8(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5,
                                          5, 6, 6, 6, 6, 7, 7, 7, 7);
  const __m256i c = _mm256_shuffle_epi8(
      _mm256_broadcastsi128_si256(_mm_cvtsi64_si128(static_cast<long long>(eight))), spread);
  const __m256i lo =
      over_tinted_avx2(_mm256_unpacklo_epi8(v, zero), _mm256_unpacklo_epi8(c, zero), ink, full);
  const __m256i hi =
      over_tinted_avx2(_mm256_unpackhi_epi8(v, zero), _mm256_unpackhi_epi8(c, zero), ink, full);
  return _mm256_packus_epi16(lo, hi);
}

// A dot's lines from `first` (a device line `stride` pixels on), wholly
// inside the device, lines and their padding: eight pixels at a time, of
// one line or of the last four pixels of two.
__attribute__((target("avx2"))) inline void blend_dot_avx2(QRgb* first, qsizetype stride, const DotMask& dot,
                                                           QRgb ink) {
  const int wide = dot.stride() & ~7, height = dot.height();
  const __m256i ink_lanes = _mm256_unpacklo_epi8(_mm256_set1_epi32(int(ink)), _mm256_setzero_si256());
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* coverage = dot.line(y);
    QRgb* line = first + y * stride;
    for (int x = 0; x < wide; x += 8) {
      std::uint64_t eight;
      std::memcpy(&eight, coverage + x, 8);
      if (!eight) continue;
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line + x));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(line + x), tinted_eight(v, eight, ink_lanes));
    }
  }
  if (wide == dot.stride()) return;
  // The last four pixels of each line, two lines at a time.
  for (int y = 0; y < height; y += 2) {
    const int next = std::min(y + 1, height - 1);
    std::uint32_t top, bottom = 0;
    std::memcpy(&top, dot.line(y) + wide, 4);
    if (next > y) std::memcpy(&bottom, dot.line(next) + wide, 4);
    if (!top && !bottom) continue;
    auto* upper = reinterpret_cast<__m128i*>(first + y * stride + wide);
    auto* lower = reinterpret_cast<__m128i*>(first + next * stride + wide);
    const __m256i v =
        _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(upper)), _mm_loadu_si128(lower), 1);
    const __m256i out = tinted_eight(v, std::uint64_t(top) | std::uint64_t(bottom) << 32, ink_lanes);
    _mm_storeu_si128(upper, _mm256_castsi256_si128(out));
    if (next > y) _mm_storeu_si128(lower, _mm256_extracti128_si256(out, 1));
  }
}
#endif

// Lays a dot's inked pixels, tinted with `ink`, over the device (its
// pixels `bits`, `stride` a line) with its top left at `at`, as blend lays
// the tinted sprite.
// Whether a dot laid at `at` lies wholly inside the area, lines and their
// padding, at full opacity.
inline bool wholly_inside(const Direct& d, QPoint at, const DotMask& dot) {
  return d.opacity >= 256 && at.x() >= d.area.left() && at.x() + dot.stride() <= d.area.right() + 1 &&
         at.y() >= d.area.top() && at.y() + dot.height() <= d.area.bottom() + 1;
}

void blend_dot(const Direct& d, QPoint at, const DotMask& dot, QRgb ink, QRgb* bits, qsizetype stride) {
  const int width = dot.width(), height = dot.height();
#ifdef __SSE2__
  // Wholly inside: eight or four pixels at a time, the clear ones laid as
  // they are (nothing over a pixel leaves it).
  if (wholly_inside(d, at, dot)) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i ink_lanes = _mm_unpacklo_epi8(_mm_set1_epi32(int(ink)), zero);
    QRgb* first = bits + at.y() * stride + at.x();
#if defined(__x86_64__) && defined(__GNUC__)
    if (has_avx2()) return blend_dot_avx2(first, stride, dot, ink);
#endif
    for (int y = 0; y < height; ++y) {
      const std::uint8_t* coverage = dot.line(y);
      QRgb* line = first + y * stride;
      for (int x = 0; x < dot.stride(); x += 4) {
        std::uint32_t four;
        std::memcpy(&four, coverage + x, 4);
        if (!four) continue;
        __m128i c = _mm_cvtsi32_si128(int(four));
        c = _mm_unpacklo_epi8(c, c);
        c = _mm_unpacklo_epi16(c, c);
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + x));
        const __m128i lo =
            over_tinted_lanes(_mm_unpacklo_epi8(v, zero), _mm_unpacklo_epi8(c, zero), ink_lanes, zero, true);
        const __m128i hi =
            over_tinted_lanes(_mm_unpackhi_epi8(v, zero), _mm_unpackhi_epi8(c, zero), ink_lanes, zero, true);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(line + x), _mm_packus_epi16(lo, hi));
      }
    }
    return;
  }
#endif
  // Within the device's area, in [left, right) and [top, bottom).
  const int left = std::max(at.x(), d.area.left()), right = std::min(at.x() + width, d.area.right() + 1);
  const int top = std::max(at.y(), d.area.top()), bottom = std::min(at.y() + height, d.area.bottom() + 1);
  const unsigned fade = d.opacity * 255 / 256;
  for (int y = top; y < bottom; ++y) {
    const auto [begin, end] = dot.inked(y - at.y());
    const int x0 = std::max(left, at.x() + begin), x1 = std::min(right, at.x() + end);
    if (x1 > x0)
      over_tinted(bits + y * stride + x0, dot.line(y - at.y()) + (x0 - at.x()), x1 - x0, ink, fade,
                  d.opacity >= 256);
  }
}

// Draws an image of device pixels untransformed at a device position.
void put_image(QPainter& painter, QPoint at, const QImage& image, QRect part, QRect covered) {
  if (const auto d = direct(painter)) return blend(*d, at, image, part, covered);
  flush_deferred();
  painter.save();
  painter.resetTransform();
  painter.drawImage(QPointF(at), image, part);
  painter.restore();
}

// Draws the dots from prims[i] on while they come one after another,
// as draw_dot draws each; returns the index after them, `i` when the
// painter cannot take them so.
std::size_t draw_dot_run(QPainter& painter, const std::vector<Primitive>& prims, std::size_t i,
                         std::size_t end) {
  if (!is_dot(prims[i])) return i;
  flush_deferred();
  const QTransform& t = painter.worldTransform();
  if (!plain(t)) return i;
  const auto d = direct(painter);
  if (!d) return i;
  const bool smooth = painter.testRenderHint(QPainter::Antialiasing);
  auto* bits = reinterpret_cast<QRgb*>(d->image->bits());
  const qsizetype stride = d->image->bytesPerLine() / 4;
  DotMasks& masks = dot_masks();
  // Dots come by the thousand in few colours, one colour after another.
  Hsla color{-1, -1, -1, -1};
  QRgb ink = 0;
  for (; i < end && is_dot(prims[i]); ++i) {
    const auto& q = std::get<QuadPrim>(prims[i]);
    const DotSprite dot = dot_mask(masks, t, q.bounds, smooth);
    if (!dot.mask) continue;
    if (!(q.background->color == color)) color = q.background->color, ink = dot_ink(color);
    blend_dot(*d, dot.at, *dot.mask, ink, bits, stride);
  }
  return i;
}

void draw_one(QPainter& painter, const Primitive& prim, QRect covered = {});

QuadPrim dot_quad(const DotsPrim& p, const DotsPrim::Dot& dot) {
  return QuadPrim{{{dot.x, dot.y}, {dot.size, dot.size}},
                  Fill::solid(p.colors()[dot.color]),
                  Corners::all(dot.size / 2),
                  {},
                  {}};
}

bool has_mask_size(const DotsPrim::Dot& dot) { return dot.size > 0 && dot.size <= kLargestDot; }

#if defined(__x86_64__) && defined(__GNUC__)
// The loop of draw_dots, each mask found and laid in one place.
__attribute__((target("avx2"))) inline void draw_dots_avx2(QPainter& painter, const DotsPrim& p,
                                                           const Direct& d, const std::vector<QRgb>& inks) {
  const QTransform& t = painter.worldTransform();
  const bool smooth = painter.testRenderHint(QPainter::Antialiasing);
  auto* bits = reinterpret_cast<QRgb*>(d.image->bits());
  const qsizetype stride = d.image->bytesPerLine() / 4;
  DotMasks& masks = dot_masks();
  for (const auto& dot : p.dots()) {
    if (dot.color >= inks.size()) continue;
    if (!has_mask_size(dot)) {
      draw_one(painter, dot_quad(p, dot));
      continue;
    }
    const DotSprite sprite = dot_mask(masks, t, {{dot.x, dot.y}, {dot.size, dot.size}}, smooth);
    if (!sprite.mask) continue;
    if (wholly_inside(d, sprite.at, *sprite.mask))
      blend_dot_avx2(bits + sprite.at.y() * stride + sprite.at.x(), stride, *sprite.mask, inks[dot.color]);
    else
      blend_dot(d, sprite.at, *sprite.mask, inks[dot.color], bits, stride);
  }
}
#endif

// Each dot as the quad it stands for; through a plain transform into an
// image the painter lays pixels into directly, from the dots' masks.
void draw_dots(QPainter& painter, const DotsPrim& p) {
  const auto& colors = p.colors();
  const QTransform& t = painter.worldTransform();
  const auto d = plain(t) ? direct(painter) : std::nullopt;
  if (!d) {
    for (const auto& dot : p.dots())
      if (dot.color < colors.size()) draw_one(painter, dot_quad(p, dot));
    return;
  }
  thread_local std::vector<QRgb> inks;
  inks.resize(colors.size());
  for (std::size_t c = 0; c < colors.size(); ++c) inks[c] = dot_ink(colors[c]);
#if defined(__x86_64__) && defined(__GNUC__)
  if (has_avx2()) return draw_dots_avx2(painter, p, *d, inks);
#endif
  const bool smooth = painter.testRenderHint(QPainter::Antialiasing);
  auto* bits = reinterpret_cast<QRgb*>(d->image->bits());
  const qsizetype stride = d->image->bytesPerLine() / 4;
  DotMasks& masks = dot_masks();
  for (const auto& dot : p.dots()) {
    if (dot.color >= colors.size()) continue;
    if (!has_mask_size(dot)) {
      draw_one(painter, dot_quad(p, dot));
      continue;
    }
    const DotSprite sprite = dot_mask(masks, t, {{dot.x, dot.y}, {dot.size, dot.size}}, smooth);
    if (sprite.mask) blend_dot(*d, sprite.at, *sprite.mask, inks[dot.color], bits, stride);
  }
}

// An image drawn through a transform that stretches or turns it (a tinted
// mask on an ellipse): the second time in a frame that the same image is
// drawn through the same transform (a shape clipped strip by strip), it is
// transformed once into device pixels and laid down from there, clipped.
thread_local std::uint64_t scene_frame = 0;

struct ImageKey {
  const RenderImage* image;
  std::uint64_t generation;
  std::array<double, 6> transform;
  std::array<float, 4> bounds;
  bool smooth;
  auto operator<=>(const ImageKey&) const = default;
};
struct Transformed {
  std::shared_ptr<RenderImage> source;  // keeps the key's image alive
  QImage image;
  QPoint at;
};

bool draw_transformed(QPainter& painter, const ImagePrim& p) {
  const QTransform t = painter.worldTransform();
  if (t.type() <= QTransform::TxScale) return false;
  const auto d = direct(painter);
  if (!d) return false;
  const bool smooth = painter.testRenderHint(QPainter::SmoothPixmapTransform);
  const ImageKey key{p.image.get(),
                     p.image->generation(),
                     {t.m11(), t.m12(), t.m21(), t.m22(), t.dx(), t.dy()},
                     {p.bounds.origin.x, p.bounds.origin.y, p.bounds.size.width, p.bounds.size.height},
                     smooth};
  struct Seen {
    std::shared_ptr<RenderImage> image;  // keeps the key's image alive
    mutable std::uint64_t frame;
    mutable int uses;
  };
  thread_local SpriteCache<ImageKey, Seen> seen_images(16);
  thread_local SpriteCache<ImageKey, Transformed> made_images(8);
  thread_local auto& seen = released_with_the_rest(seen_images);
  thread_local auto& made = released_with_the_rest(made_images);
  if (!made.holds(key)) {
    // Transformed once it is drawn a second time in the same frame.
    const Seen& s = seen.get(key, [&] { return Seen{p.image, scene_frame, 0}; });
    if (s.frame != scene_frame) s.frame = scene_frame, s.uses = 0;
    if (++s.uses < 2) return false;
    const QRect box = t.mapRect(qrect(p.bounds)).toAlignedRect();
    if (box.isEmpty() || qint64(box.width()) * box.height() > 4096 * 4096) return false;
  }
  const Transformed& done = made.get(key, [&] {
    const QRect box = t.mapRect(qrect(p.bounds)).toAlignedRect();
    QImage image(box.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter ip(&image);
    ip.setRenderHints(painter.renderHints());
    ip.setWorldTransform(t * QTransform::fromTranslate(-box.x(), -box.y()));
    ip.drawImage(qrect(p.bounds), p.image->image());
    ip.end();
    return Transformed{p.image, std::move(image), box.topLeft()};
  });
  blend(*d, done.at, done.image, done.image.rect());
  return true;
}

// An image of device pixels lying on whole device pixels (a layer's
// picture): laid down as it is.
// `opaque`: device pixels where the image is opaque, copied rather than laid over.
bool draw_unscaled(QPainter& painter, const ImagePrim& p, QRect opaque) {
  const QImage& source = p.image->image();
  if (p.clip || !p.corner_radii.is_zero() || source.format() != QImage::Format_ARGB32_Premultiplied)
    return false;
  const QTransform t = painter.worldTransform();
  if (!plain(t)) return false;
  const QRectF device = t.mapRect(qrect(p.bounds));
  const QPoint at(int(std::lround(device.x())), int(std::lround(device.y())));
  const auto near = [](double a, double b) { return std::abs(a - b) < 1e-3; };
  if (!near(device.x(), at.x()) || !near(device.y(), at.y()) || !near(device.width(), source.width()) ||
      !near(device.height(), source.height()))
    return false;
  const auto d = direct(painter);
  if (!d || d->opacity < 256) return false;
  const QRect copied = opaque & QRect(at, source.size()) & d->area;
  if (copied.isEmpty()) {
    blend(*d, at, source, source.rect());
    return true;
  }
  // Laid over, an opaque pixel replaces the device's: those are copied.
  // Around them, in the image's coordinates: above, left, right, below.
  const QRect inside = copied.translated(-at);
  const int w = source.width(), h = source.height();
  for (const QRect part :
       {QRect(0, 0, w, inside.top()), QRect(0, inside.top(), inside.left(), inside.height()),
        QRect(inside.right() + 1, inside.top(), w - inside.right() - 1, inside.height()),
        QRect(0, inside.bottom() + 1, w, h - inside.bottom() - 1)})
    if (!part.isEmpty()) blend(*d, at + part.topLeft(), source, part);
  flush_deferred();
  deferred = Deferred{d->image, &source, at, copied};
  return true;
}

// An image scaled onto whole device pixels under a transform that only
// scales evenly and moves (a grain tile): scaled once into device pixels
// for each size it is drawn at, then laid down within its clip. With no
// edge pixel partly covered, scaling onto transparent pixels and laying the
// result over gives the pixels scaling onto the device gives.
bool draw_scaled(QPainter& painter, const ImagePrim& p) {
  const QTransform t = painter.worldTransform();
  if (!p.corner_radii.is_zero() || !plain(t)) return false;
  auto d = direct(painter);
  if (!d || d->opacity < 256) return false;
  const QRectF device = t.mapRect(qrect(p.bounds));
  const QImage& source = p.image->image();
  if (device.width() == source.width() && device.height() == source.height()) return false;
  const QRect box = device.toRect();
  if (QRectF(box) != device || box.isEmpty() || qint64(box.width()) * box.height() > 1024 * 1024)
    return false;
  if (p.clip) {
    // Rounded to whole pixels as the raster engine rounds a clip rectangle.
    const QRectF c = t.mapRect(qrect(*p.clip));
    const int x0 = int(std::lround(c.left())), y0 = int(std::lround(c.top()));
    d->area &= QRect(x0, y0, int(std::lround(c.right())) - x0, int(std::lround(c.bottom())) - y0);
  }
  const ImageKey key{p.image.get(),
                     p.image->generation(),
                     {t.m11(), double(painter.renderHints().toInt()), 0, 0, 0, 0},
                     {0, 0, float(box.width()), float(box.height())},
                     painter.testRenderHint(QPainter::SmoothPixmapTransform)};
  thread_local SpriteCache<ImageKey, Transformed> scaled_images(16);
  thread_local auto& scaled = released_with_the_rest(scaled_images);
  const Transformed& done = scaled.get(key, [&] {
    QImage image(box.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter ip(&image);
    ip.setRenderHints(painter.renderHints());
    ip.setWorldTransform(t * QTransform::fromTranslate(-box.x(), -box.y()));
    ip.drawImage(qrect(p.bounds), source);
    ip.end();
    return Transformed{p.image, std::move(image), {}};
  });
  blend(*d, box.topLeft(), done.image, done.image.rect());
  return true;
}

// A gradient whose line runs along one axis of the device, sampled as the
// raster engine samples a linear gradient: premultiplied stops interpolated
// at pixel centres and held beyond the ends.
struct AxisRamp {
  enum class Axis { Down, Up, Right, Left };
  Axis axis = Axis::Down;
  std::vector<std::pair<double, std::array<double, 4>>> stops;

  static std::optional<AxisRamp> of(const Fill& f) {
    if (!f.angle) return std::nullopt;
    const double a = std::fmod(std::fmod(double(*f.angle), 360.0) + 360.0, 360.0);
    const double turns = a / 90;
    if (std::abs(turns - std::round(turns)) > 1e-4) return std::nullopt;
    AxisRamp r;
    static constexpr Axis kAxes[] = {Axis::Up, Axis::Right, Axis::Down, Axis::Left};
    r.axis = kAxes[int(std::lround(turns)) % 4];
    for (const auto& s : f.stops) {
      const QRgb c = qPremultiply(qcolor(s.color).rgba());
      r.stops.push_back({std::clamp(double(s.position), 0.0, 1.0),
                         {double(qRed(c)), double(qGreen(c)), double(qBlue(c)), double(qAlpha(c))}});
    }
    std::stable_sort(r.stops.begin(), r.stops.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    if (r.stops.empty()) r.stops.push_back({0, {0, 0, 0, 0}});
    return r;
  }
  bool vertical() const { return axis == Axis::Down || axis == Axis::Up; }
  // The premultiplied colour at a device coordinate along the axis of a
  // box spanning [from, to] on it.
  QRgb at(double v, double from, double to) const {
    double t = to > from ? (v - from) / (to - from) : 0;
    if (axis == Axis::Up || axis == Axis::Left) t = 1 - t;
    if (t <= stops.front().first) return pack(stops.front().second);
    if (t >= stops.back().first) return pack(stops.back().second);
    std::size_t k = 1;
    while (stops[k].first < t) ++k;
    const auto& [p0, c0] = stops[k - 1];
    const auto& [p1, c1] = stops[k];
    const double f = p1 > p0 ? (t - p0) / (p1 - p0) : 1;
    std::array<double, 4> c;
    for (int i = 0; i < 4; ++i)
      c[std::size_t(i)] = c0[std::size_t(i)] + (c1[std::size_t(i)] - c0[std::size_t(i)]) * f;
    return pack(c);
  }
  static QRgb pack(const std::array<double, 4>& c) {
    auto ch = [](double v) { return std::clamp(int(v + 0.5), 0, 255); };
    const int a = ch(c[3]);
    return qRgba(std::min(ch(c[0]), a), std::min(ch(c[1]), a), std::min(ch(c[2]), a), a);
  }
};

// A square box with a gradient along a device axis on whole device pixels:
// one line of the gradient, laid over each line of the box.
bool draw_axis_gradient(QPainter& painter, Bounds b, const Fill& fill) {
  if (fill.stops.size() < 2) return false;
  const QTransform t = painter.worldTransform();
  if (!plain(t)) return false;
  const auto ramp = AxisRamp::of(fill);
  if (!ramp) return false;
  const QRectF r = t.mapRect(qrect(b));
  const QRect whole(int(std::lround(r.x())), int(std::lround(r.y())), int(std::lround(r.width())),
                    int(std::lround(r.height())));
  auto off = [](double v) { return std::abs(v - std::round(v)) > 1e-3; };
  if (off(r.x()) || off(r.y()) || off(r.right()) || off(r.bottom())) return false;
  if (whole.isEmpty()) return true;
  const bool down = ramp->vertical();
  const int n = down ? whole.height() : whole.width();
  const int start = down ? whole.y() : whole.x();
  const auto d = direct(painter);
  const QRect to = d ? whole & d->area : whole;
  if (to.isEmpty()) return true;
  // Only the lines that land on the device are sampled.
  const int first = (down ? to.top() : to.left()) - start, last = (down ? to.bottom() : to.right()) - start;
  thread_local std::vector<QRgb> line;
  line.resize(std::size_t(n));
  for (int i = first; i <= last; ++i) line[std::size_t(i)] = ramp->at(start + i + 0.5, start, start + n);
  if (d) {
    if (!down && d->opacity < 256)
      for (int i = first; i <= last; ++i)
        line[std::size_t(i)] = byte_mul(line[std::size_t(i)], d->opacity * 255 / 256);
    for (int y = to.top(); y <= to.bottom(); ++y) {
      auto* px = reinterpret_cast<QRgb*>(d->image->scanLine(y)) + to.left();
      if (down) {
        QRgb c = line[std::size_t(y - whole.y())];
        if (d->opacity < 256) c = byte_mul(c, d->opacity * 255 / 256);
        if (qAlpha(c) > 0) over_solid(px, c, to.width());
      } else {
        over_span(px, line.data() + (to.left() - whole.x()), to.width());
      }
    }
    return true;
  }
  QImage strip(down ? 1 : n, down ? n : 1, QImage::Format_ARGB32_Premultiplied);
  for (int i = 0; i < n; ++i)
    reinterpret_cast<QRgb*>(strip.scanLine(down ? i : 0))[down ? 0 : i] = line[std::size_t(i)];
  painter.save();
  painter.resetTransform();
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  painter.drawImage(whole, strip);
  painter.restore();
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

// One axis of a rounded shape on the device, at quarter-pixel precision,
// drawn from a sprite: the shape's ends are drawn into the sprite once, and
// a line of its straight middle is repeated for the rest of its length.
struct Span {
  int whole = 0;   // the device pixel the sprite begins at
  int phase = 0;   // quarters into it where the shape begins
  int length = 0;  // quarters of the shape the sprite holds
  int extra = 0;   // device pixels the repeated line adds
  int line = 0;    // the sprite's repeated pixel line

  // The shape spans device [from, to]; its ends reach `head` and `tail`
  // device pixels inward before its straight middle.
  static Span of(double from, double to, double head, double tail) {
    Span s;
    const int q0 = quarter(from), q1 = std::max(q0, quarter(to));
    s.whole = q0 >= 0 ? q0 / 4 : -((3 - q0) / 4);
    s.phase = q0 - 4 * s.whole;
    const int length = q1 - q0;
    // Two whole pixels of straight middle in the sprite, so that one of its
    // lines lies wholly inside.
    const int least = 4 * static_cast<int>(std::ceil(std::max(0.0, head) + std::max(0.0, tail))) + 8;
    s.extra = length > least ? (length - least) / 4 : 0;
    s.length = length - 4 * s.extra;
    const double start = s.phase / 4.0 + head, end = (s.phase + s.length) / 4.0 - tail;
    s.line = s.extra > 0 ? static_cast<int>(std::floor((start + end) / 2)) : 0;
    return s;
  }
  int pixels() const { return static_cast<int>(std::ceil((phase + length) / 4.0)) + 1; }
  // The sprite's line for the output's line i.
  int source(int i) const { return i <= line ? i : std::max(line, i - extra); }
};

// What a sprite of a rounded shape is drawn from, in quarter device pixels.
struct ShapeKey {
  int length_x, length_y, phase_x, phase_y;
  std::array<int, 4> radii;
  int blur;   // 0 for a filled shape
  QRgb mask;  // the sprite's colour: white at the shape's alpha
  auto operator<=>(const ShapeKey&) const = default;
};

// The spans of a rounded shape on the device whose box is `b` grown by
// `margin` on each side; `reach` is how far inside the box each end's
// curve (or blur) runs.
std::pair<Span, Span> spans_of(const QTransform& t, Bounds b, float margin, const Corners& c, float blur) {
  const double s = t.m11();
  const QPointF at = t.map(QPointF(b.origin.x - margin, b.origin.y - margin));
  const double w = (b.size.width + 2 * margin) * s, h = (b.size.height + 2 * margin) * s;
  auto reach = [&](float r0, float r1) { return (margin + std::max({r0, r1, blur / 2})) * s; };
  return {Span::of(at.x(), at.x() + w, reach(c.top_left, c.bottom_left), reach(c.top_right, c.bottom_right)),
          Span::of(at.y(), at.y() + h, reach(c.top_left, c.top_right), reach(c.bottom_left, c.bottom_right))};
}

// The sprite of a rounded shape: its box in the sprite's own device
// pixels at the spans' phases and lengths, filled or blurred in white at
// the alpha of `mask`.
QImage shape_sprite(const ShapeKey& key, float scale, float margin, Corners radii, float blur) {
  QImage image(Span{0, key.phase_x, key.length_x}.pixels(), Span{0, key.phase_y, key.length_y}.pixels(),
               QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(scale, scale);
  const Bounds box{{key.phase_x / (4.f * scale) + margin, key.phase_y / (4.f * scale) + margin},
                   {key.length_x / (4.f * scale) - 2 * margin, key.length_y / (4.f * scale) - 2 * margin}};
  const QColor white = QColor::fromRgba(key.mask);
  if (blur > 0)
    fill_shadow_layers(p, box, radii, blur, white);
  else
    p.fillPath(rounded(box, radii), white);
  p.end();
  return pixels_of(image);
}

// A premultiplied colour at an alpha over 255.
QRgb at_alpha(QRgb c, unsigned a) {
  return qRgba(int((qRed(c) * a + 127) / 255), int((qGreen(c) * a + 127) / 255),
               int((qBlue(c) * a + 127) / 255), int((qAlpha(c) * a + 127) / 255));
}

// One colour over the whole shape: its pixels are looked up by alpha.
struct Solid {
  QRgb colour;
  QRgb operator()(int, int) const { return colour; }
};

// The sprite stretched by the spans and coloured: each pixel is the
// premultiplied `colour(x, y)` at the sprite's alpha over 255, for device
// coordinates x and y.
// Only the stretched shape's `part` is made, at the output's origin.
template <class Colour>
void stretch_into(QImage& out, const QImage& sprite, const Span& sx, const Span& sy, QRect part,
                  const Colour& colour) {
  const int w = part.width(), h = part.height();
  if (out.width() < w || out.height() < h)
    out = QImage(std::max(w, out.width()), std::max(h, out.height()), QImage::Format_ARGB32_Premultiplied);
  thread_local std::vector<int> columns;
  columns.resize(std::size_t(w));
  for (int x = 0; x < w; ++x) columns[std::size_t(x)] = sx.source(part.x() + x);
  [[maybe_unused]] std::array<QRgb, 256> by_alpha;
  if constexpr (std::is_same_v<Colour, Solid>)
    for (unsigned a = 0; a < 256; ++a) by_alpha[a] = at_alpha(colour.colour, a);
  for (int y = 0; y < h; ++y) {
    const auto* from = reinterpret_cast<const QRgb*>(sprite.constScanLine(sy.source(part.y() + y)));
    auto* to = reinterpret_cast<QRgb*>(out.scanLine(y));
    if constexpr (std::is_same_v<Colour, Solid>) {
      for (int x = 0; x < w; ++x) to[x] = by_alpha[qAlpha(from[columns[std::size_t(x)]])];
      continue;
    }
    for (int x = 0; x < w; ++x) {
      const unsigned a = qAlpha(from[columns[std::size_t(x)]]);
      if (a == 0) {
        to[x] = 0;
        continue;
      }
      const QRgb c = colour(sx.whole + part.x() + x, sy.whole + part.y() + y);
      to[x] = a == 255 ? c : at_alpha(c, a);
    }
  }
}

// Shapes past this many device pixels keep their coloured image from frame
// to frame; smaller ones are coloured afresh each time.
constexpr int kKeptPixels = 128 * 128;
// A kept image unused this long goes: those of a page shown before, or of
// a part of the list scrolled away, are not held for good.
constexpr std::uint64_t kKeptForMs = 5000;

struct KeptKey {
  ShapeKey shape;
  int extra_x, extra_y;
  int part_x, part_y, part_width, part_height;
  QRgb colour;
  std::uint64_t ramp;  // a hash of a gradient's stops, 0 for a solid colour
  auto operator<=>(const KeptKey&) const = default;
};

struct Sprites {
  SpriteCache<ShapeKey, QImage> shapes{1024};
  // Bounded by bytes as well: see `kept_limit`.
  SpriteCache<KeptKey, QImage> kept{128, [](const QImage& i) { return std::size_t(i.sizeInBytes()); }, 0};
  SpriteCache<KeptKey, bool> seen{128};
  QImage scratch;
  std::size_t largest_device = 0;  // pixels
  void clear() {
    shapes.clear();
    kept.clear();
    seen.clear();
    scratch = QImage();
    largest_device = 0;
  }
};

Sprites& sprites() {
  thread_local Sprites cache;
  thread_local auto& registered = released_with_the_rest(cache);
  return registered;
}

// Draws a rounded shape at the spans, from its sprite, coloured.
template <class Draw, class Colour>
void draw_shape(QPainter& painter, const ShapeKey& key, const Span& sx, const Span& sy, std::uint64_t ramp,
                QRgb colour_key, const Draw& sprite_of, const Colour& colour, QRect covered = {}) {
  Sprites& cache = sprites();
  const QImage& sprite = cache.shapes.get(key, sprite_of);
  const int w = sprite.width() + sx.extra, h = sprite.height() + sy.extra;
  // Of a shape larger than the device, only what lies on it is made: a
  // card taller than the window keeps no image of its hidden part.
  QRect part(0, 0, w, h);
  if (const QPaintDevice* device = painter.device()) {
    part &= QRect(-sx.whole, -sy.whole, device->width(), device->height());
    // Four times the largest device's pixels: a frame's cards and shadows
    // and a page scrolled a little, never every image of a long scroll.
    cache.largest_device = std::max(cache.largest_device, std::size_t(device->width()) * device->height());
    cache.kept.set_limit(4 * 4 * cache.largest_device);
  }
  if (part.isEmpty()) return;
  const auto now = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  std::chrono::steady_clock::now().time_since_epoch())
                                                  .count());
  if (now > kKeptForMs) cache.kept.drop_used_before(now - kKeptForMs);
  // In whole tiles of the shape, so that a shape scrolled a little keeps
  // its image.
  constexpr int kTile = 128;
  auto tile = [](int v) { return v / kTile * kTile; };
  part = QRect(
      QPoint(tile(part.left()), tile(part.top())),
      QPoint(std::min(w, tile(part.right()) + kTile) - 1, std::min(h, tile(part.bottom()) + kTile) - 1));
  const auto coloured = [&] {
    if constexpr (std::is_same_v<Colour, Solid>)
      return colour;
    else
      return [&](int x, int y) { return colour(x - sx.whole, y - sy.whole); };
  }();
  // One piece of a band, kept by itself: partial frames over different
  // rows of a card share them.
  const auto lay = [&](const QRect& piece) {
    // Kept images are placed by their phases, not their device position;
    // kept once seen twice, so that a shape changing size is not.
    const KeptKey kept{key,           sx.extra,       sy.extra,   piece.x(), piece.y(),
                       piece.width(), piece.height(), colour_key, ramp};
    const int pixels = piece.width() * piece.height();
    const bool keep = pixels >= kKeptPixels && (cache.kept.holds(kept) || cache.seen.holds(kept));
    if (pixels >= kKeptPixels && !keep) cache.seen.get(kept, [] { return true; });
    const QImage* image = &cache.scratch;
    if (keep) {
      image = &cache.kept.get(
          kept,
          [&] {
            QImage out;
            stretch_into(out, sprite, sx, sy, piece, coloured);
            return out;
          },
          now);
    } else {
      stretch_into(cache.scratch, sprite, sx, sy, piece, coloured);
    }
    put_image(painter, QPoint(sx.whole + piece.x(), sy.whole + piece.y()), *image,
              QRect(0, 0, piece.width(), piece.height()), covered);
    // A large shape is coloured afresh only until it is kept: its room is
    // not held for the small ones.
    if (!keep && cache.scratch.width() * cache.scratch.height() > kKeptPixels) cache.scratch = QImage();
  };
  // What is covered, in the shape's pixels: of a band wholly within its
  // rows only the tiles left and right of it are made and laid.
  const QRect inside = covered.translated(-sx.whole, -sy.whole);
  const int left_end = tile(inside.left() + kTile - 1), right_start = tile(inside.right() + 1);
  const bool splits = !inside.isEmpty() && left_end < right_start;
  for (int top = part.top(); top <= part.bottom(); top += kTile) {
    const QRect band(part.left(), top, part.width(), std::min(kTile, part.bottom() + 1 - top));
    if (!splits || band.top() < inside.top() || band.bottom() > inside.bottom() ||
        right_start <= band.left() || left_end > band.right()) {
      lay(band);
      continue;
    }
    if (left_end > band.left())
      lay(QRect(QPoint(band.left(), band.top()), QPoint(left_end - 1, band.bottom())));
    if (right_start <= band.right())
      lay(QRect(QPoint(right_start, band.top()), QPoint(band.right(), band.bottom())));
  }
}

std::array<int, 4> quarters(const Corners& c, double scale) {
  return {quarter(c.top_left * scale), quarter(c.top_right * scale), quarter(c.bottom_right * scale),
          quarter(c.bottom_left * scale)};
}

// The corners a sprite is drawn with: as quantised in its key.
Corners from_quarters(const std::array<int, 4>& q, double scale) {
  const auto f = [scale](int v) { return float(v / (4.0 * scale)); };
  return {f(q[0]), f(q[1]), f(q[2]), f(q[3])};
}

std::uint64_t hash_of(const Fill& f) {
  std::uint64_t h = 1469598103934665603ull;
  auto mix = [&h](std::uint64_t v) { h = (h ^ v) * 1099511628211ull; };
  mix(std::uint64_t(std::lround(double(f.angle.value_or(0)) * 1000)));
  for (const auto& s : f.stops) {
    mix(qcolor(s.color).rgba());
    mix(std::uint64_t(std::lround(double(s.position) * 1e6)));
  }
  return h | 1;
}

QRect inside_of(const QRectF& r, const Corners& c, double scale);

// A rounded box with a solid colour or a gradient along a device axis,
// under a transform that only scales evenly and moves: its coverage from
// a sprite of its ends, coloured. Corners must fit their sides.
// `covered`: device pixels inside its opaque inside, filled with its
// solid colour rather than laid over. An opaque box fills all its inside
// so, and only its edges are laid from the sprite.
bool draw_rounded(QPainter& painter, Bounds b, const Corners& c, const Fill& fill, QRect covered = {}) {
  const QTransform t = painter.worldTransform();
  if (!plain(t) || !painter.testRenderHint(QPainter::Antialiasing)) return false;
  if (b.size.width <= 0 || b.size.height <= 0) return true;
  const float half = std::min(b.size.width, b.size.height) / 2;
  if (std::max({c.top_left, c.top_right, c.bottom_right, c.bottom_left}) > half ||
      std::min({c.top_left, c.top_right, c.bottom_right, c.bottom_left}) < 0)
    return false;
  std::optional<AxisRamp> ramp;
  if (fill.angle && fill.stops.size() >= 2) {
    ramp = AxisRamp::of(fill);
    if (!ramp) return false;
  }
  const double scale = t.m11();
  const auto [sx, sy] = spans_of(t, b, 0, c, 0);
  const ShapeKey key{sx.length, sy.length, sx.phase, sy.phase, quarters(c, scale), 0, 0xFFFFFFFFu};
  auto sprite_of = [&] { return shape_sprite(key, float(scale), 0, from_quarters(key.radii, scale), 0); };
  const QRectF box = t.mapRect(qrect(b));
  if (!ramp) {
    const QRgb solid = qPremultiply(qcolor(fill.color).rgba());
    if (qAlpha(solid) == 0) return true;
    const auto d = qAlpha(solid) < 255 ? std::nullopt : direct(painter);
    if (d && covered.isEmpty()) covered = inside_of(box, c, scale);
    covered = d && d->opacity >= 256 ? covered & d->area : QRect();
    for (int y = covered.top(); y <= covered.bottom(); ++y)
      std::fill_n(reinterpret_cast<QRgb*>(d->image->scanLine(y)) + covered.left(), covered.width(), solid);
    draw_shape(painter, key, sx, sy, 0, solid, sprite_of, Solid{solid}, covered);
    return true;
  }
  // The gradient's colour at each device line along its axis, relative to the image.
  const bool down = ramp->vertical();
  const Span& along = down ? sy : sx;
  thread_local std::vector<QRgb> line;
  line.resize(std::size_t((down ? sy.pixels() : sx.pixels()) + along.extra));
  const double from = down ? box.top() : box.left(), to = down ? box.bottom() : box.right();
  for (std::size_t i = 0; i < line.size(); ++i) line[i] = ramp->at(along.whole + double(i) + 0.5, from, to);
  const std::uint64_t h = hash_of(fill) ^ (std::uint64_t(quarter(from - along.whole)) << 40);
  draw_shape(painter, key, sx, sy, h, 0, sprite_of,
             [down](int x, int y) { return line[std::size_t(down ? y : x)]; });
  return true;
}

// `covered`: device pixels its box paints over opaque next.
void draw_shadow(QPainter& painter, const ShadowPrim& s, QRect covered) {
  Bounds b = s.bounds.offset(s.shadow.offset);
  b = {{b.origin.x - s.shadow.spread_radius, b.origin.y - s.shadow.spread_radius},
       {b.size.width + 2 * s.shadow.spread_radius, b.size.height + 2 * s.shadow.spread_radius}};
  const float blur = std::round(std::max(0.f, s.shadow.blur_radius) * 4) / 4;
  QColor base = qcolor(s.shadow.color);
  if (blur < 0.5f) {
    painter.fillPath(rounded(b, s.corner_radii), base);
    return;
  }
  const QTransform t = painter.worldTransform();
  const Corners& given = s.corner_radii;
  const float half = std::min(b.size.width, b.size.height) / 2;
  if (!plain(t) || b.size.width <= 0 || b.size.height <= 0 ||
      std::max({given.top_left, given.top_right, given.bottom_right, given.bottom_left}) > half + 0.01f)
    return fill_shadow_layers(painter, b, given, blur, base);
  // The layers share one colour, so a white sprite at the shadow's alpha,
  // tinted, composites as the layers would.
  const double scale = t.m11();
  const float margin = blur * 0.5f + 1;
  // Under a wide blur the corners are drawn in steps of a sixteenth of
  // it, so that a box whose corners grow reuses its sprites.
  Corners c = s.corner_radii;
  if (blur >= 8) {
    const float step = blur / 16;
    for (float* r : {&c.top_left, &c.top_right, &c.bottom_right, &c.bottom_left})
      *r = std::min(std::round(*r / step) * step, half);
  }
  const auto [sx, sy] = spans_of(t, b, margin, c, blur);
  QColor white(255, 255, 255);
  white.setAlphaF(base.alphaF());
  const ShapeKey key{sx.length,          sy.length,     sx.phase,    sy.phase,
                     quarters(c, scale), quarter(blur), white.rgba()};
  auto sprite_of = [&] {
    return shape_sprite(key, float(scale), margin, from_quarters(key.radii, scale), key.blur / 4.f);
  };
  const QRgb tint = base.rgb() | 0xFF000000u;
  draw_shape(painter, key, sx, sy, 0, tint, sprite_of, Solid{tint}, covered);
}

}  // namespace

namespace {

// The ring a rounded box's border fills: `outer` less the box inside the
// border. Subtracting the paths costs more than filling them, and cards
// are drawn again frame after frame, so the rings are kept.
const QPainterPath& border_ring(const Bounds& b, const Corners& c, const Edges<float>& bw,
                                const QPainterPath& outer) {
  using Key = std::array<float, 12>;
  thread_local SpriteCache<Key, QPainterPath> rings(64);
  thread_local auto& kept = released_with_the_rest(rings);
  const Key key{b.origin.x,     b.origin.y,    b.size.width, b.size.height, c.top_left, c.top_right,
                c.bottom_right, c.bottom_left, bw.top,       bw.right,      bw.bottom,  bw.left};
  return kept.get(key, [&] {
    Bounds in{{b.origin.x + bw.left, b.origin.y + bw.top},
              {b.size.width - bw.left - bw.right, b.size.height - bw.top - bw.bottom}};
    Corners ic{std::max(0.f, c.top_left - std::max(bw.top, bw.left)),
               std::max(0.f, c.top_right - std::max(bw.top, bw.right)),
               std::max(0.f, c.bottom_right - std::max(bw.bottom, bw.right)),
               std::max(0.f, c.bottom_left - std::max(bw.bottom, bw.left))};
    return outer.subtracted(rounded(in, ic));
  });
}

// A ring as the raster engine fills it onto a clear image of the device
// pixels it can touch there: each pixel its colour at the pixel's
// coverage, to be laid over the device as the fill lays it (a card's
// border over a moving layer, frame after frame). Only its inked runs are
// kept, row by row.
struct LaidRing {
  struct Run {
    int y, x, width;     // device pixels
    std::size_t offset;  // of its first pixel in `pixels`
  };
  std::vector<Run> runs;
  std::vector<QRgb> pixels;
};

LaidRing laid_ring(const QPainterPath& ring, const QColor& color, const QTransform& t,
                   QPainter::RenderHints hints, const QRect& at) {
  QImage filled(at.size(), QImage::Format_ARGB32_Premultiplied);
  filled.fill(Qt::transparent);
  {
    QPainter rp(&filled);
    rp.setRenderHints(hints);
    rp.setTransform(t * QTransform::fromTranslate(-at.x(), -at.y()));
    rp.fillPath(ring, color);
  }
  LaidRing laid;
  for (int y = 0; y < at.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(filled.constScanLine(y));
    for (int x = 0; x < at.width();) {
      if (!line[x]) {
        ++x;
        continue;
      }
      const int first = x;
      while (x < at.width() && line[x]) ++x;
      laid.runs.push_back({at.y() + y, at.x() + first, x - first, laid.pixels.size()});
      laid.pixels.insert(laid.pixels.end(), line + first, line + x);
    }
  }
  return laid;
}

// Fills the ring of a bordered box, whole, through a plain transform onto
// a device it lays pixels into directly: from its kept pixels once it was
// filled there twice. False when it is not drawn so.
bool draw_kept_ring(QPainter& painter, const QuadPrim& p, const QPainterPath& outer) {
  const QTransform& t = painter.worldTransform();
  if (!plain(t)) return false;
  const auto d = direct(painter);
  if (!d || d->opacity < 256) return false;
  const QRect at = t.mapRect(qrect(p.bounds)).toAlignedRect().adjusted(-1, -1, 1, 1) & d->area;
  if (at.isEmpty()) return true;
  const QColor color = qcolor(p.border_color);
  const QRgba64 rgba = color.rgba64();
  const auto& b = p.bounds;
  const auto& c = p.corner_radii;
  const auto& bw = p.border_widths;
  using Key = std::array<double, 22>;
  const Key key{b.origin.x,
                b.origin.y,
                b.size.width,
                b.size.height,
                c.top_left,
                c.top_right,
                c.bottom_right,
                c.bottom_left,
                bw.top,
                bw.right,
                bw.bottom,
                bw.left,
                t.m11(),
                t.dx(),
                t.dy(),
                double(at.x()),
                double(at.y()),
                double(at.width()),
                double(at.height()),
                double(rgba.red()) * 65536 + rgba.green(),
                double(rgba.blue()) * 65536 + rgba.alpha(),
                double(painter.renderHints().toInt())};
  thread_local SpriteCache<Key, LaidRing> kept_rings(
      16,
      [](const LaidRing& r) {
        return r.pixels.size() * sizeof(QRgb) + r.runs.size() * sizeof(LaidRing::Run);
      },
      std::size_t(4) << 20);
  thread_local auto& rings = released_with_the_rest(kept_rings);
  thread_local SpriteCache<Key, bool> seen_rings(16);
  thread_local auto& seen = released_with_the_rest(seen_rings);
  if (!rings.holds(key) && !seen.holds(key)) {
    seen.get(key, [] { return true; });
    return false;
  }
  const LaidRing& laid = rings.get(
      key, [&] { return laid_ring(border_ring(b, c, bw, outer), color, t, painter.renderHints(), at); });
  auto* bits = d->image->bits();
  const qsizetype line = d->image->bytesPerLine();
  for (const auto& run : laid.runs)
    over_span(reinterpret_cast<QRgb*>(bits + run.y * line) + run.x, laid.pixels.data() + run.offset,
              run.width);
  return true;
}

// Draws one primitive; the group and stack primitives are the caller's.
// `covered`: of a shadow, the device pixels its box paints over opaque
// next; of an image, those where it is opaque; of a solid rounded box,
// those inside it.
void draw_one(QPainter& painter, const Primitive& prim, QRect covered) {
  flush_deferred();
  std::visit(
      [&](const auto& p) {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, QuadPrim>) {
          const auto& bw = p.border_widths;
          const bool bordered = bw.top > 0 || bw.right > 0 || bw.bottom > 0 || bw.left > 0;
          if (p.corner_radii.is_zero()) {
            // Square boxes are rectangles: no paths.
            const QRectF r = qrect(p.bounds);
            // Gradients: one stretched line on whole pixels, else a sprite.
            const bool gradient = p.background && p.background->angle && p.background->stops.size() >= 2;
            if (p.background &&
                !(gradient && (draw_axis_gradient(painter, p.bounds, *p.background) ||
                               draw_rounded(painter, p.bounds, p.corner_radii, *p.background))))
              painter.fillRect(r, brush(*p.background, p.bounds));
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
          if (!bordered && p.background &&
              (draw_dot(painter, p.bounds, p.corner_radii, *p.background) ||
               draw_rounded(painter, p.bounds, p.corner_radii, *p.background, covered)))
            return;
          QPainterPath outer = rounded(p.bounds, p.corner_radii);
          if (p.background) painter.fillPath(outer, brush(*p.background, p.bounds));
          if (bordered && !draw_kept_ring(painter, p, outer))
            painter.fillPath(border_ring(p.bounds, p.corner_radii, bw, outer), qcolor(p.border_color));
        } else if constexpr (std::is_same_v<T, ShadowPrim>) {
          draw_shadow(painter, p, covered);
        } else if constexpr (std::is_same_v<T, DotsPrim>) {
          draw_dots(painter, p);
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
          if (draw_unscaled(painter, p, covered) || draw_scaled(painter, p)) return;
          if (!p.clip && p.corner_radii.is_zero()) {
            if (draw_transformed(painter, p)) return;
            return painter.drawImage(qrect(p.bounds), p.image->image());
          }
          painter.save();
          if (p.clip) painter.setClipRect(qrect(*p.clip), Qt::IntersectClip);
          if (!p.corner_radii.is_zero())
            painter.setClipPath(rounded(p.bounds, p.corner_radii), Qt::IntersectClip);
          painter.drawImage(qrect(p.bounds), p.image->image());
          painter.restore();
        } else if constexpr (std::is_same_v<T, TextPrim>) {
          p.text->paint(painter, p.origin, p.color);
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
         std::holds_alternative<TextPrim>(p) || std::holds_alternative<GlyphPrim>(p) ||
         std::holds_alternative<DotsPrim>(p);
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
      t = QTransform::fromTranslate(-sc->center.x, -sc->center.y) *
          QTransform::fromScale(sc->scale, sc->scale) *
          QTransform::fromTranslate(sc->center.x, sc->center.y) * t;
    }
    if ((std::holds_alternative<PopTransform>(prim) || std::holds_alternative<PopScale>(prim)) &&
        !outer.empty()) {
      t = outer.back();
      outer.pop_back();
    }
    if (const auto* q = std::get_if<QuadPrim>(&prim)) add(qrect(q->bounds), 0);
    if (const auto* dp = std::get_if<DotsPrim>(&prim); dp && !dp->dots().empty()) add(qrect(dp->extent()), 0);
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

// The device pixels a raster painter can change, when it draws into an
// image of device pixels through no clip but rectangles.
std::optional<QRect> reach_of(QPainter& painter) {
  const QPaintDevice* device = painter.device();
  if (!device || device->devType() != QInternal::Image || device->devicePixelRatio() != 1)
    return std::nullopt;
  const QRect whole(0, 0, device->width(), device->height());
  if (device_clips.empty()) return painter.hasClipping() ? std::nullopt : std::optional<QRect>(whole);
  if (!device_clips.back()) return std::nullopt;
  return whole & *device_clips.back();
}

// The device pixels a path can touch, from the box of its points and
// control points (its curves lie within them) grown by its stroke: round
// caps and joins reach half its width beyond them.
QRect path_reach(const PathPrim& p, const QTransform& to_device) {
  float left = std::numeric_limits<float>::infinity(), top = left, right = -left, bottom = -left;
  auto add = [&](Point q) {
    left = std::min(left, q.x);
    top = std::min(top, q.y);
    right = std::max(right, q.x);
    bottom = std::max(bottom, q.y);
  };
  for (const auto& s : p.path.segments()) {
    if (s.verb == Path::Verb::Close) continue;
    add(s.a);
    if (s.verb == Path::Verb::Quad || s.verb == Path::Verb::Cubic) add(s.b);
    if (s.verb == Path::Verb::Cubic) add(s.c);
  }
  if (!(left <= right && top <= bottom)) return {};
  const double grow = std::max(0.f, p.stroke_width);
  const QRectF box =
      to_device.mapRect(QRectF(QPointF(left - grow, top - grow), QPointF(right + grow, bottom + grow)));
  // Past whole pixels' range it may reach anywhere.
  if (!(std::max({std::abs(box.left()), std::abs(box.right()), std::abs(box.top()), std::abs(box.bottom())}) <
        0x1p28))
    return kUnclipped;
  return box.toAlignedRect().adjusted(-2, -2, 2, 2);
}

// A primitive that cannot touch those pixels (one of a partial frame's many
// outside its area) is left out.
bool outside(QPainter& painter, const std::vector<Primitive>& prims, std::size_t i) {
  const auto reach = reach_of(painter);
  if (!reach) return false;
  if (const auto* p = std::get_if<PathPrim>(&prims[i]))
    return !path_reach(*p, painter.deviceTransform()).intersects(*reach);
  return !group_extent(prims, i, i + 1, painter.deviceTransform()).intersects(*reach);
}

// The primitives a partial draw (Scene::draw_part) draws; the others only
// open and close their clips and transforms.
thread_local std::size_t part_begin = 0, part_end = std::size_t(-1);

// Device pixels a partial draw need not paint: those inside an opaque box
// (drawn at prims[after]) that the caller lays down again itself. The
// primitives after the box that lie wholly inside them are left out.
struct Hidden {
  QRect area;
  std::size_t after = 0;
};
thread_local std::optional<Hidden> hide_next;  // the caller's, for its next draw_part
thread_local std::optional<Hidden> hiding;     // the painting thread's, while it draws

// Device pixels where prims[index] is opaque: of an image (a running
// layer's picture), laid by copying them; of a solid rounded box (the
// picture's base), filled with its colour.
struct Opaque {
  std::size_t index = 0;
  QRect area;
};
thread_local std::optional<Opaque> opaque_next;  // the caller's, for its next draw_part
thread_local std::optional<Opaque> opaque_laid;  // the painting thread's, while it draws

bool hidden(QPainter& painter, const std::vector<Primitive>& prims, std::size_t i) {
  return hiding && i > hiding->after &&
         hiding->area.contains(group_extent(prims, i, i + 1, painter.deviceTransform()));
}

// The whole device pixels of the box `r` (device pixels, corners `c` at
// `scale`) less its corners' reach and a pixel on every side: there it
// covers whole pixels.
QRect inside_of(const QRectF& r, const Corners& c, double scale) {
  const double inset = std::max({c.top_left, c.top_right, c.bottom_right, c.bottom_left}) * scale + 1;
  const int x0 = int(std::ceil(r.left() + inset)), y0 = int(std::ceil(r.top() + inset));
  const int x1 = int(std::floor(r.right() - inset)), y1 = int(std::floor(r.bottom() - inset));
  return x1 > x0 && y1 > y0 ? QRect(x0, y0, x1 - x0, y1 - y0) : QRect();
}

// The device pixels the box after the shadows at prims[i] paints over
// opaque (their box, drawn right after them in the same clips): the
// shadows need not be laid there.
QRect covered_by_box(QPainter& painter, const std::vector<Primitive>& prims, std::size_t i) {
  const auto& shadow = std::get<ShadowPrim>(prims[i]);
  std::size_t box = i + 1;
  while (box < prims.size() && std::holds_alternative<ShadowPrim>(prims[box])) ++box;
  if (box >= prims.size() || box >= part_end || painter.opacity() < 1) return {};
  const auto* q = std::get_if<QuadPrim>(&prims[box]);
  if (!q || !(q->bounds == shadow.bounds) || !q->background || q->background->angle ||
      q->background->color.a < 1)
    return {};
  const QTransform t = painter.deviceTransform();
  if (!plain(t)) return {};
  return inside_of(t.mapRect(qrect(q->bounds)), q->corner_radii, t.m11());
}

std::uint64_t fingerprint(const Primitive& prim, std::uint64_t state);

// An opacity group's picture before its opacity, drawn once and kept while
// the same group is drawn through the same mapping onto the same pixels
// (a plate's grain under a moving layer, frame after frame).
std::uint64_t group_key(const std::vector<Primitive>& prims, std::size_t begin, std::size_t end,
                        const QTransform& to_device, const QRect& area, int hints) {
  std::uint64_t key = 0x51ed2701;
  auto mix = [&](std::uint64_t v) { key ^= v + 0x9e3779b97f4a7c15ull + (key << 6) + (key >> 2); };
  for (double v :
       {to_device.m11(), to_device.m12(), to_device.m21(), to_device.m22(), to_device.dx(), to_device.dy()})
    mix(std::bit_cast<std::uint64_t>(v));
  for (int v : {area.x(), area.y(), area.width(), area.height(), hints}) mix(std::uint64_t(std::uint32_t(v)));
  for (std::size_t i = begin; i < end; ++i) {
    mix(fingerprint(prims[i], 0));
    if (const auto* im = std::get_if<ImagePrim>(&prims[i])) mix(im->image->generation());
  }
  return key;
}

// Draws prims[begin, end) onto `painter`, whose opacity is `opacity`.
void draw_range(QPainter& painter, const std::vector<Primitive>& prims, std::size_t begin, std::size_t end,
                double opacity) {
  painter.setOpacity(opacity);
  for (std::size_t i = begin; i < end; ++i) {
    const Primitive& prim = prims[i];
    if (i >= part_begin && i < part_end)
      if (const std::size_t after = draw_dot_run(painter, prims, i, std::min(end, part_end)); after > i) {
        i = after - 1;
        continue;
      }
    if (const auto* o = std::get_if<PushOpacity>(&prim)) {
      auto [close, many] = group_end(prims, i);
      if (close < part_begin || i >= part_end) {
        i = close;
        continue;
      }
      const double alpha = std::clamp(o->opacity, 0.f, 1.f);
      if ((!many || alpha >= 1) && !o->kept) {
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
          thread_local SpriteCache<std::uint64_t, QImage> group_pictures(2);
          thread_local auto& pictures = released_with_the_rest(group_pictures);
          auto make = [&] {
            QImage picture(area.size(), QImage::Format_ARGB32_Premultiplied);
            picture.fill(Qt::transparent);
            {
              QPainter lp(&picture);
              lp.setRenderHints(painter.renderHints());
              lp.setWorldTransform(to_device * QTransform::fromTranslate(-area.x(), -area.y()));
              // The layer's own clips, from none; all of it, kept for frames to come.
              std::vector<std::optional<QRect>> outer;
              outer.swap(device_clips);
              const auto hid = std::exchange(hiding, std::nullopt);
              const auto laid = std::exchange(opaque_laid, std::nullopt);
              draw_range(lp, prims, i + 1, close, 1.0);
              hiding = hid;
              opaque_laid = laid;
              device_clips.swap(outer);
            }
            picture.setDevicePixelRatio(dpr);
            return picture;
          };
          // Kept only up to a megapixel (a plate's grain at scale 2, not a
          // fading window).
          std::optional<QImage> unkept;
          const QImage& layer =
              qint64(area.width()) * area.height() <= (1 << 20)
                  ? pictures.get(
                        group_key(prims, i + 1, close, to_device, area, painter.renderHints().toInt()), make)
                  : unkept.emplace(make());
          if (opacity * alpha >= 1 && dpr == 1) {
            // Laid as it is, on whole device pixels.
            put_image(painter, area.topLeft(), layer, layer.rect());
          } else {
            flush_deferred();
            painter.save();
            painter.resetTransform();
            painter.setOpacity(opacity * alpha);
            painter.drawImage(QPointF(area.x() / dpr, area.y() / dpr), layer);
            painter.restore();
          }
        }
      }
      i = close;
      continue;
    }
    std::visit(
        [&](const auto& p) {
          using T = std::decay_t<decltype(p)>;
          if constexpr (std::is_same_v<T, PushClip>) {
            push_device_clip(painter, p);
            painter.save();
            if (p.corner_radii.is_zero())
              painter.setClipRect(qrect(p.bounds), Qt::IntersectClip);
            else
              painter.setClipPath(rounded(p.bounds, p.corner_radii), Qt::IntersectClip);
          } else if constexpr (std::is_same_v<T, PopClip>) {
            if (!device_clips.empty()) device_clips.pop_back();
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
          } else if (i >= part_begin && i < part_end && !outside(painter, prims, i) &&
                     !hidden(painter, prims, i)) {
            const bool laid = opaque_laid && opaque_laid->index == i;
            draw_one(painter, prim,
                     std::holds_alternative<ShadowPrim>(prim) ? covered_by_box(painter, prims, i)
                     : laid                                   ? opaque_laid->area
                                                              : QRect());
          }
        },
        prim);
    painter.setOpacity(opacity);
  }
}

}  // namespace

void Scene::draw(QPainter& painter, float scale) const { draw_part(painter, scale, 0, prims_.size()); }

bool Scene::draw_part(QPainter& painter, float scale, std::size_t begin, std::size_t end) const {
  const auto hide = std::exchange(hide_next, std::nullopt);
  const auto opaque = std::exchange(opaque_next, std::nullopt);
  // Groups are drawn whole or not at all.
  int open = 0;
  for (std::size_t i = 0; i < std::min(end, prims_.size()); ++i) {
    if (i == begin && open > 0) return false;
    if (std::holds_alternative<PushOpacity>(prims_[i])) ++open;
    if (std::holds_alternative<PopOpacity>(prims_[i]) && open > 0) --open;
  }
  if (open > 0 && end < prims_.size()) return false;
  on_painting_thread([&] {
    part_begin = begin;
    part_end = end;
    hiding = hide;
    opaque_laid = opaque;
    ++scene_frame;
    painter.save();
    painter.scale(scale, scale);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    std::vector<std::optional<QRect>> outer;
    outer.swap(device_clips);
    draw_range(painter, prims_, 0, prims_.size(), painter.opacity());
    flush_deferred();
    device_clips.swap(outer);
    painter.restore();
    part_begin = 0;
    part_end = std::size_t(-1);
    hiding.reset();
    opaque_laid.reset();
  });
  return true;
}

void draw_into(const Scene& scene, QImage& image, float scale, std::optional<DeviceRect>& drawn) {
  const QRect whole = image.rect();
  const auto& prims = scene.primitives();
  const QRect reach =
      group_extent(prims, 0, prims.size(), QTransform::fromScale(scale, scale)).intersected(whole);
  const QRect clear =
      drawn ? (reach | QRect(drawn->x, drawn->y, drawn->width, drawn->height)).intersected(whole) : whole;
  if (!clear.isEmpty() && image.depth() == 32) {
    for (int y = clear.top(); y <= clear.bottom(); ++y)
      std::memset(image.scanLine(y) + std::size_t(clear.left()) * 4, 0, std::size_t(clear.width()) * 4);
  }
  QPainter painter(&image);
  if (!clear.isEmpty() && image.depth() != 32) {
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(clear, Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  }
  scene.draw(painter, scale);
  drawn = DeviceRect{reach.x(), reach.y(), reach.width(), reach.height()};
}

namespace {

// A primitive's contents with the state it is drawn in, as one number.
class Fingerprint {
 public:
  explicit Fingerprint(std::uint64_t seed = 0x9e3779b97f4a7c15ull) : h_(seed) {}
  Fingerprint& add(std::uint64_t v) {
    h_ ^= v + 0x9e3779b97f4a7c15ull + (h_ << 6) + (h_ >> 2);
    return *this;
  }
  Fingerprint& add(float f) { return add(std::uint64_t(std::bit_cast<std::uint32_t>(f))); }
  Fingerprint& add(const void* p) { return add(std::uint64_t(reinterpret_cast<std::uintptr_t>(p))); }
  Fingerprint& add(Point p) { return add(p.x).add(p.y); }
  Fingerprint& add(Bounds b) { return add(b.origin).add(b.size.width).add(b.size.height); }
  Fingerprint& add(Hsla c) { return add(c.h).add(c.s).add(c.l).add(c.a); }
  Fingerprint& add(const Corners& c) {
    return add(c.top_left).add(c.top_right).add(c.bottom_right).add(c.bottom_left);
  }
  Fingerprint& add(const Edges<float>& e) { return add(e.top).add(e.right).add(e.bottom).add(e.left); }
  Fingerprint& add(const std::optional<Fill>& f) {
    if (!f) return add(std::uint64_t(0));
    add(std::uint64_t(1)).add(f->color).add(f->angle.value_or(-1e9f));
    for (const auto& stop : f->stops) add(stop.color).add(stop.position);
    return *this;
  }
  std::uint64_t value() const { return h_; }

 private:
  std::uint64_t h_;
};

std::uint64_t fingerprint(const Primitive& prim, std::uint64_t state) {
  Fingerprint f(state);
  f.add(std::uint64_t(prim.index()));
  if (const auto* q = std::get_if<QuadPrim>(&prim))
    f.add(q->bounds).add(q->background).add(q->corner_radii).add(q->border_widths).add(q->border_color);
  if (const auto* sh = std::get_if<ShadowPrim>(&prim))
    f.add(sh->bounds)
        .add(sh->corner_radii)
        .add(sh->shadow.color)
        .add(sh->shadow.offset)
        .add(sh->shadow.blur_radius)
        .add(sh->shadow.spread_radius);
  if (const auto* p = std::get_if<PathPrim>(&prim)) {
    for (const auto& seg : p->path.segments())
      f.add(std::uint64_t(seg.verb)).add(seg.a).add(seg.b).add(seg.c);
    f.add(p->fill).add(p->stroke_width).add(p->stroke_color).add(p->stroke_fill);
  }
  if (const auto* im = std::get_if<ImagePrim>(&prim)) {
    f.add(im->image.get()).add(im->bounds).add(im->corner_radii);
    if (im->clip) f.add(*im->clip);
  }
  if (const auto* tp = std::get_if<TextPrim>(&prim)) {
    f.add(tp->text.get()).add(tp->origin);
    if (tp->color) f.add(*tp->color);
  }
  if (const auto* dp = std::get_if<DotsPrim>(&prim)) {
    for (const Hsla& c : dp->colors()) f.add(c);
    for (const auto& d : dp->dots()) f.add(d.x).add(d.y).add(d.size).add(std::uint64_t(d.color));
  }
  if (const auto* g = std::get_if<GlyphPrim>(&prim))
    f.add(g->text.get()).add(std::uint64_t(g->glyph_index)).add(g->origin).add(g->color);
  return f.value();
}

struct Mark {
  std::uint64_t key;
  QRect extent;
};

// Each drawn primitive's fingerprint (with its clips, opacity and
// transforms) and device extent within its clips.
std::vector<Mark> marks(const std::vector<Primitive>& prims, float scale) {
  std::vector<Mark> out;
  out.reserve(prims.size());
  struct Level {
    std::uint64_t state;
    QTransform transform;
    QRect clip;
  };
  const QRect unclipped(-(1 << 28), -(1 << 28), 1 << 29, 1 << 29);
  std::vector<Level> stack{{0, QTransform::fromScale(scale, scale), unclipped}};
  for (std::size_t i = 0; i < prims.size(); ++i) {
    const Primitive& prim = prims[i];
    Level top = stack.back();
    if (const auto* c = std::get_if<PushClip>(&prim)) {
      top.state = Fingerprint(top.state).add(std::uint64_t(1)).add(c->bounds).add(c->corner_radii).value();
      top.clip &= top.transform.mapRect(qrect(c->bounds)).toAlignedRect().adjusted(-1, -1, 1, 1);
      stack.push_back(top);
    } else if (const auto* o = std::get_if<PushOpacity>(&prim)) {
      top.state =
          Fingerprint(top.state).add(std::uint64_t(2)).add(o->opacity).add(std::uint64_t(o->kept)).value();
      stack.push_back(top);
    } else if (const auto* sc = std::get_if<PushScale>(&prim)) {
      top.state = Fingerprint(top.state).add(std::uint64_t(3)).add(sc->center).add(sc->scale).value();
      top.transform = QTransform::fromTranslate(-sc->center.x, -sc->center.y) *
                      QTransform::fromScale(sc->scale, sc->scale) *
                      QTransform::fromTranslate(sc->center.x, sc->center.y) * top.transform;
      stack.push_back(top);
    } else if (const auto* m = std::get_if<PushTransform>(&prim)) {
      const auto& x = m->transform;
      Fingerprint f(top.state);
      f.add(std::uint64_t(4)).add(x.a).add(x.b).add(x.c).add(x.d).add(x.tx).add(x.ty);
      top.state = f.value();
      top.transform = QTransform(x.a, x.b, x.c, x.d, x.tx, x.ty) * top.transform;
      stack.push_back(top);
    } else if (std::holds_alternative<PopClip>(prim) || std::holds_alternative<PopOpacity>(prim) ||
               std::holds_alternative<PopScale>(prim) || std::holds_alternative<PopTransform>(prim)) {
      if (stack.size() > 1) stack.pop_back();
    } else {
      // The whole group's state goes into each member: a group's opacity
      // layer depends on all of it.
      const QRect extent = group_extent(prims, i, i + 1, top.transform) & top.clip;
      out.push_back({fingerprint(prim, top.state), extent});
    }
  }
  return out;
}

QRect qrect_of(const DeviceRect& r) { return QRect(r.x, r.y, r.width, r.height); }
DeviceRect device_rect(const QRect& r) { return {r.x(), r.y(), r.width(), r.height()}; }

}  // namespace

DeviceRect united(const DeviceRect& a, const DeviceRect& b) { return device_rect(qrect_of(a) | qrect_of(b)); }

void add_part(std::vector<DeviceRect>& parts, DeviceRect r) {
  QRect part = qrect_of(r);
  if (part.isEmpty()) return;
  for (auto it = parts.begin(); it != parts.end();) {
    const QRect other = qrect_of(*it);
    if (other.adjusted(-1, -1, 1, 1).intersects(part)) {
      part |= other;
      parts.erase(it);
      it = parts.begin();
    } else {
      ++it;
    }
  }
  if (parts.size() >= 8) {
    for (const auto& other : parts) part |= qrect_of(other);
    parts.clear();
  }
  parts.push_back(device_rect(part));
}

std::optional<DeviceRect> damage(const Scene& before, const Scene& after, float scale) {
  const auto old_marks = marks(before.primitives(), scale);
  const auto new_marks = marks(after.primitives(), scale);
  std::unordered_map<std::uint64_t, int> left;
  left.reserve(old_marks.size());
  for (const auto& m : old_marks) ++left[m.key];
  QRect area;
  for (const auto& m : new_marks) {
    auto it = left.find(m.key);
    if (it != left.end() && it->second > 0)
      --it->second;
    else
      area |= m.extent;
  }
  for (const auto& m : old_marks) {
    auto it = left.find(m.key);
    if (it->second > 0) {
      --it->second;
      area |= m.extent;
    }
  }
  if (area.isEmpty()) return std::nullopt;
  return device_rect(area);
}

namespace {

// The part `rect` of `target`, sharing its pixels.
QImage view_of(QImage& target, const QRect& rect) {
  const int pixel_bytes = target.depth() / 8;
  return QImage(
      target.bits() + qsizetype(rect.y()) * target.bytesPerLine() + qsizetype(rect.x()) * pixel_bytes,
      rect.width(), rect.height(), target.bytesPerLine(), target.format());
}

}  // namespace

namespace {

// Whether the device pixels `r` lie wholly inside the box `b` with corners
// `c` at `scale`: in the box less its corners' reach (and a pixel) on the
// left and right, or on the top and bottom.
bool holds(Bounds b, const Corners& c, float scale, const QRect& r) {
  const double radius = std::max({c.top_left, c.top_right, c.bottom_right, c.bottom_left});
  if (std::min({c.top_left, c.top_right, c.bottom_right, c.bottom_left}) < 0) return false;
  const double reach = radius > 0 ? radius * scale + 1 : 0;
  const double left = double(b.origin.x) * scale, top = double(b.origin.y) * scale;
  const double right = (double(b.origin.x) + b.size.width) * scale;
  const double bottom = (double(b.origin.y) + b.size.height) * scale;
  auto within = [&](double dx, double dy) {
    return r.left() >= left + dx && r.top() >= top + dy && r.right() + 1 <= right - dx &&
           r.bottom() + 1 <= bottom - dy;
  };
  return within(reach, 0) || within(0, reach);
}

bool opaque_box(const Primitive& prim);

}  // namespace

std::optional<std::size_t> covering(const Scene& scene, DeviceRect area, float scale) {
  const QRect r = qrect_of(area);
  if (r.isEmpty()) return std::nullopt;
  const auto& prims = scene.primitives();
  // Whether the open clips hold `r` (false once a group or a transform is open).
  std::vector<bool> open{true};
  std::optional<std::size_t> last;
  for (std::size_t i = 0; i < prims.size(); ++i) {
    const Primitive& prim = prims[i];
    if (const auto* c = std::get_if<PushClip>(&prim)) {
      open.push_back(open.back() && holds(c->bounds, c->corner_radii, scale, r));
    } else if (std::holds_alternative<PushOpacity>(prim) || std::holds_alternative<PushScale>(prim) ||
               std::holds_alternative<PushTransform>(prim)) {
      open.push_back(false);
    } else if (std::holds_alternative<PopClip>(prim) || std::holds_alternative<PopOpacity>(prim) ||
               std::holds_alternative<PopScale>(prim) || std::holds_alternative<PopTransform>(prim)) {
      if (open.size() > 1) open.pop_back();
    } else if (open.back() && opaque_box(prim)) {
      const auto& q = std::get<QuadPrim>(prim);
      if (holds(q.bounds, q.corner_radii, scale, r)) last = i;
    }
  }
  return last;
}

// Qt's rasterizer gives the first few columns of a device its own coverage
// where an antialiased edge crosses the device's left side: an area is
// painted from this many columns further left, which are then put back.
constexpr int kLeftMargin = 8;

void paint_area(const Scene& scene, QImage& target, DeviceRect area, float scale, bool transparent) {
  const QRect rect = qrect_of(area) & target.rect();
  if (rect.isEmpty()) return;
  const QRect painted = QRect(QPoint(std::max(0, rect.left() - kLeftMargin), rect.top()), rect.bottomRight());
  const QRect margin(painted.topLeft(), QPoint(rect.left() - 1, rect.bottom()));
  const QImage kept = margin.isEmpty() ? QImage() : target.copy(margin);
  QImage view = view_of(target, painted);
  {
    // What lies under an opaque box over all of the area is painted over.
    const auto cover = covering(scene, device_rect(rect), scale);
    if (!cover) view.fill(transparent ? Qt::transparent : Qt::white);
    QPainter painter(&view);
    painter.translate(-painted.x(), -painted.y());
    if (!cover || !scene.draw_part(painter, scale, *cover, scene.size())) {
      if (cover) view.fill(transparent ? Qt::transparent : Qt::white);
      scene.draw(painter, scale);
    }
  }
  if (kept.isNull()) return;
  QImage put = view_of(target, margin);
  for (int y = 0; y < margin.height(); ++y)
    std::memcpy(put.scanLine(y), kept.constScanLine(y),
                std::size_t(margin.width()) * std::size_t(target.depth() / 8));
}

namespace {

// The largest box after prims[first] whose inside is painted opaque over
// `view` (device pixels) and stays so while only what comes before it
// changes: a solid opaque quad outside any group, its inside less its
// corners and a pixel, within its clips' insides.
struct Cover {
  std::weak_ptr<QImage> backdrop;  // the backdrop it was found over
  std::size_t index = 0;
  QRect inside;                    // device pixels of the target
  std::shared_ptr<QImage> pixels;  // what the frame painted there
};

QRect inside_of(Bounds b, const Corners& c, float scale) {
  return inside_of(
      QRectF(b.origin.x * scale, b.origin.y * scale, b.size.width * scale, b.size.height * scale), c, scale);
}

bool opaque_box(const Primitive& prim) {
  const auto* q = std::get_if<QuadPrim>(&prim);
  return q && q->background && !q->background->angle && q->background->color.a >= 1;
}

// Follows the insides of the clips open at each primitive, as device
// pixels: none once a group or a transform is open, nor, when `square`,
// once a rounded clip is. True when `prim` opened or closed one.
bool follow_insides(std::vector<std::optional<QRect>>& stack, const Primitive& prim, float scale,
                    bool square) {
  if (const auto* c = std::get_if<PushClip>(&prim)) {
    const std::optional<QRect>& top = stack.back();
    const bool kept = top && (!square || c->corner_radii.is_zero());
    stack.push_back(kept ? std::optional<QRect>(*top & inside_of(c->bounds, c->corner_radii, scale))
                         : std::nullopt);
  } else if (std::holds_alternative<PushOpacity>(prim) || std::holds_alternative<PushScale>(prim) ||
             std::holds_alternative<PushTransform>(prim)) {
    stack.push_back(std::nullopt);
  } else if (std::holds_alternative<PopClip>(prim) || std::holds_alternative<PopOpacity>(prim) ||
             std::holds_alternative<PopScale>(prim) || std::holds_alternative<PopTransform>(prim)) {
    if (stack.size() > 1) stack.pop_back();
  } else {
    return false;
  }
  return true;
}

std::optional<Cover> find_cover(const std::vector<Primitive>& prims, std::size_t first, float scale,
                                const QRect& view) {
  // Open clips' insides (empty once a group or a transform is open).
  std::vector<std::optional<QRect>> stack{view};
  std::optional<Cover> best;
  for (std::size_t i = 0; i < prims.size(); ++i) {
    const Primitive& prim = prims[i];
    if (follow_insides(stack, prim, scale, false)) continue;
    const std::optional<QRect>& top = stack.back();
    if (i > first && top && opaque_box(prim)) {
      const auto& q = std::get<QuadPrim>(prim);
      const QRect inside = *top & inside_of(q.bounds, q.corner_radii, scale);
      if (inside.width() * inside.height() >= 256 &&
          (!best || inside.width() * inside.height() > best->inside.width() * best->inside.height()))
        best = Cover{{}, i, inside, nullptr};
    }
  }
  // A picture above it may be a running layer's.
  int turned = 0;
  for (std::size_t i = best ? best->index + 1 : prims.size(); i < prims.size(); ++i) {
    const Primitive& prim = prims[i];
    if (std::holds_alternative<PushScale>(prim) || std::holds_alternative<PushTransform>(prim)) ++turned;
    if (std::holds_alternative<PopScale>(prim) || std::holds_alternative<PopTransform>(prim)) --turned;
    if (std::holds_alternative<ImagePrim>(prim) &&
        (turned > 0 ||
         group_extent(prims, i, i + 1, QTransform::fromScale(scale, scale)).intersects(best->inside)))
      return std::nullopt;
  }
  return best;
}

// The cover kept with each backdrop.
std::optional<Cover>& cover_of(const std::optional<Backdrop>& backdrop) {
  thread_local std::vector<std::optional<Cover>> covers;
  std::erase_if(covers, [](const auto& c) { return !c || c->backdrop.expired(); });
  for (auto& c : covers)
    if (c->backdrop.lock() == backdrop->pixels) return c;
  return covers.emplace_back();
}

void copy_pixels(const QImage& from, QPoint from_at, QImage& to, const QRect& to_rect) {
  const auto bytes = std::size_t(to_rect.width()) * std::size_t(to.depth() / 8);
  for (int y = 0; y < to_rect.height(); ++y)
    std::memcpy(
        to.scanLine(to_rect.y() + y) + std::size_t(to_rect.x()) * std::size_t(to.depth() / 8),
        from.constScanLine(from_at.y() + y) + std::size_t(from_at.x()) * std::size_t(from.depth() / 8),
        bytes);
}

// The parts of `whole` outside `hole`: up to four rectangles, to `each`.
template <class Each>
void around(const QRect& whole, const QRect& hole, const Each& each) {
  const QRect h = hole & whole;
  if (h.isEmpty()) return each(whole);
  if (h.top() > whole.top()) each(QRect(whole.left(), whole.top(), whole.width(), h.top() - whole.top()));
  if (h.left() > whole.left()) each(QRect(whole.left(), h.top(), h.left() - whole.left(), h.height()));
  if (h.right() < whole.right()) each(QRect(h.right() + 1, h.top(), whole.right() - h.right(), h.height()));
  if (h.bottom() < whole.bottom())
    each(QRect(whole.left(), h.bottom() + 1, whole.width(), whole.bottom() - h.bottom()));
}

// The part of `opaque` (device pixels of the target) that the picture at
// prims[first] covers when it is laid down as it is (draw_unscaled): on
// whole pixels at its own size, within rectangular clips only, outside any
// group or transform; empty otherwise.
QRect laid_opaque(const std::vector<Primitive>& prims, std::size_t first, float scale,
                  const std::optional<DeviceRect>& opaque) {
  if (!opaque || first >= prims.size()) return {};
  const auto* im = std::get_if<ImagePrim>(&prims[first]);
  if (!im || im->clip || !im->corner_radii.is_zero() ||
      im->image->image().format() != QImage::Format_ARGB32_Premultiplied)
    return {};
  const QRectF device(im->bounds.origin.x * scale, im->bounds.origin.y * scale, im->bounds.size.width * scale,
                      im->bounds.size.height * scale);
  const QPoint at(int(std::lround(device.x())), int(std::lround(device.y())));
  const auto near = [](double a, double b) { return std::abs(a - b) < 1e-3; };
  if (!near(device.x(), at.x()) || !near(device.y(), at.y()) || !near(device.width(), im->image->width()) ||
      !near(device.height(), im->image->height()))
    return {};
  std::vector<std::optional<QRect>> stack{QRect(at, QSize(im->image->width(), im->image->height())) &
                                          qrect_of(*opaque)};
  for (std::size_t i = 0; i < first; ++i) follow_insides(stack, prims[i], scale, true);
  return stack.back().value_or(QRect());
}

}  // namespace

std::optional<DeviceRect> opaque_base(const Scene& scene, float scale) {
  const auto& prims = scene.primitives();
  if (prims.empty() || !opaque_box(prims.front())) return std::nullopt;
  const auto& q = std::get<QuadPrim>(prims.front());
  const auto& bw = q.border_widths;
  if (bw.top > 0 || bw.right > 0 || bw.bottom > 0 || bw.left > 0) return std::nullopt;
  const auto& c = q.corner_radii;
  const double x0 = double(q.bounds.origin.x) * scale, y0 = double(q.bounds.origin.y) * scale;
  const double x1 = x0 + double(q.bounds.size.width) * scale, y1 = y0 + double(q.bounds.size.height) * scale;
  // Between the rows of the corners, whole pixels a pixel in from the
  // edges (drawn antialiased, on quarter pixels).
  const int left = int(std::ceil(x0)) + 1, right = int(std::floor(x1)) - 1;
  const int top = int(std::ceil(y0 + double(std::max(c.top_left, c.top_right)) * scale)) + 1;
  const int bottom = int(std::floor(y1 - double(std::max(c.bottom_left, c.bottom_right)) * scale)) - 1;
  if (right <= left || bottom <= top) return std::nullopt;
  return DeviceRect{left, top, right - left, bottom - top};
}

void clear_outside(QImage& image, std::optional<DeviceRect> kept) {
  if (image.depth() != 32) return image.fill(Qt::transparent);
  around(image.rect(), kept ? qrect_of(*kept) : QRect(), [&](const QRect& r) {
    for (int y = r.top(); y <= r.bottom(); ++y)
      std::memset(image.scanLine(y) + std::size_t(r.left()) * 4, 0, std::size_t(r.width()) * 4);
  });
}

void paint_layer_picture(const Scene& scene, QImage& image, QPoint at, float scale,
                         std::optional<DeviceRect> base) {
  const std::optional<DeviceRect> kept =
      base ? std::optional<DeviceRect>({base->x - at.x(), base->y - at.y(), base->width, base->height})
           : std::nullopt;
  clear_outside(image, kept);
  QPainter painter(&image);
  painter.translate(-at.x(), -at.y());
  if (kept) opaque_next = Opaque{0, qrect_of(*kept)};
  scene.draw(painter, scale);
}

void paint_area_over(const Scene& scene, QImage& target, DeviceRect area, float scale, bool transparent,
                     std::size_t first, std::optional<Backdrop>& backdrop, std::optional<DeviceRect> opaque) {
  const QRect rect = qrect_of(area) & target.rect();
  if (rect.isEmpty()) return;
  QImage view = view_of(target, rect);
  QPainter painter(&view);
  painter.translate(-rect.x(), -rect.y());
  const bool kept = backdrop && backdrop->serves(first, scale, transparent) &&
                    qrect_of(backdrop->area) == rect && backdrop->pixels->format() == view.format();
  if (kept) {
    // Not under what the layer lays opaque over it.
    const QRect laid = laid_opaque(scene.primitives(), first, scale, opaque).translated(-rect.topLeft());
    around(view.rect(), laid, [&](const QRect& r) { copy_pixels(*backdrop->pixels, r.topLeft(), view, r); });
    // What an opaque box above covers stays as the last frame painted it.
    const std::optional<Cover>& cover = cover_of(backdrop);
    if (cover) hide_next = Hidden{cover->inside.translated(-rect.topLeft()), cover->index};
    if (!laid.isEmpty()) opaque_next = Opaque{first, laid};
    if (scene.draw_part(painter, scale, first, scene.size())) {
      if (cover) copy_pixels(*cover->pixels, {0, 0}, view, cover->inside.translated(-rect.topLeft()));
      return;
    }
  } else if (view.fill(transparent ? Qt::transparent : Qt::white);
             scene.draw_part(painter, scale, 0, first)) {
    backdrop = Backdrop{std::make_shared<QImage>(view.copy()), area, first, scale, transparent};
    if (scene.draw_part(painter, scale, first, scene.size())) {
      std::optional<Cover>& cover = cover_of(backdrop);
      cover = find_cover(scene.primitives(), first, scale, rect);
      if (cover) {
        cover->backdrop = backdrop->pixels;
        cover->pixels = std::make_shared<QImage>(view.copy(cover->inside.translated(-rect.topLeft())));
      }
      return;
    }
  }
  backdrop.reset();
  view.fill(transparent ? Qt::transparent : Qt::white);
  scene.draw(painter, scale);
}

}  // namespace tavrin::framework
