/*
 * Turns UTF-8 text and its styled runs into lines with Qt's QTextLayout, and reads caret
 * positions, byte indexes and glyphs back from the result. A request goes from TextSystem to its
 * ShapeCache, which looks up a key built from the inputs and calls back into shape_uncached on a
 * miss; truncated and clamped texts take the same path. Offsets are bytes outside and UTF-16 units
 * towards Qt, and fractional font sizes are laid out larger and divided back. The raw font list
 * and the font registry are shared by the whole process. Fonts are added before text that needs
 * them is shaped, as cached results are not redone.
 */
#include "interface/framework/text_system.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPainter>
#include <QRawFont>
#include <QTextLayout>
#include <array>
#include <cmath>
#include <map>
#include <mutex>
#include <unordered_map>

#include "interface/framework/font_features.h"

namespace tavrin::framework {

// Walks whole characters from the start, so the result falls on a character boundary in valid
// UTF-8. An offset inside a surrogate pair moves past the character: in "a😀b" both 2 and 3 give
// byte 5.
std::size_t utf16_to_utf8_offset(std::string_view text, std::size_t utf16) {
  std::size_t units = 0, i = 0;
  while (i < text.size() && units < utf16) {
    auto c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the character's length; four-byte characters are those outside the basic
    // plane, which take two UTF-16 units.
    std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    units += len == 4 ? 2 : 1;
    i += len;
  }
  // A last character cut short in the bytes would carry i past the end.
  return std::min(i, text.size());
}

// The inverse walk. A byte offset inside a character counts that character whole: in "a😀b" bytes 2
// and 5 both give 3 units. Offsets past the end give the length of the whole text.
std::size_t utf8_to_utf16_offset(std::string_view text, std::size_t utf8) {
  std::size_t units = 0, i = 0;
  while (i < text.size() && i < utf8) {
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    units += len == 4 ? 2 : 1;
    i += len;
  }
  return units;
}

namespace {

// Raw fonts met while listing glyphs, by key.
std::vector<QRawFont>& raw_fonts() {
  // Fonts are only appended, so an index handed out as PlacedGlyph::font keeps meaning the same
  // font for as long as the process runs.
  static std::vector<QRawFont> fonts;
  return fonts;
}

// The key is the font's index in the list, found by a linear search; a font not met before is
// appended.
std::uint32_t raw_font_key(const QRawFont& f) {
  auto& fonts = raw_fonts();
  for (std::size_t i = 0; i < fonts.size(); ++i)
    if (fonts[i] == f) return static_cast<std::uint32_t>(i);
  fonts.push_back(f);
  return static_cast<std::uint32_t>(fonts.size() - 1);
}

// The faces added to Qt's font database, which is one per process, and the
// families derived from them for font features.
struct FontRegistry {
  std::mutex mutex;
  // The spans point at the bytes the caller gave to add_fonts, and derive_face reads them again
  // later, so those bytes must stay in place.
  std::vector<std::pair<std::string, std::span<const std::byte>>> faces;  // family, bytes
  // A family whose features could not be applied is stored too, mapped to itself, so the
  // derivation is tried once per key.
  std::map<std::string, std::string> families;  // family and features: the family to ask Qt for
};

FontRegistry& font_registry() {
  static FontRegistry registry;
  return registry;
}

// Writes each feature as tag, value and a closing semicolon, such as "tnum=1;". Both the family
// key and the shaping key use it, so a change of format reaches both.
void append_features(std::string& key, const FontFeatures& features) {
  for (const auto& [tag, value] : features.features) {
    key += tag;
    key += '=';
    key += std::to_string(value);
    key += ';';
  }
}

// The family with the features applied, derived from every face of the
// family the first time it is asked for; the family itself when the
// features change none of its glyphs.
std::string family_with_features(const Font& f) {
  if (!has_features(f.features)) return f.family;
  auto& registry = font_registry();
  // Held through the whole derivation, so two callers asking for the same family and features
  // cannot both derive it and add it to Qt twice.
  std::lock_guard lock(registry.mutex);
  std::string key = f.family + '\0';
  append_features(key, f.features);
  // Faces added after this entry was made do not change it, so a family's fonts go in before the
  // first text that asks for its features.
  if (auto it = registry.families.find(key); it != registry.families.end()) return it->second;
  const std::string name = derived_family_name(f.family, f.features);
  std::vector<DerivedFace> faces;
  std::size_t changed = 0;
  for (const auto& [family, bytes] : registry.faces)
    if (family == f.family)
      if (auto face = derive_face(bytes, f.features, family, name)) {
        // Counts the changes over all faces. With a total of zero nothing is added to Qt and the
        // plain family name is kept.
        changed += face->changed;
        faces.push_back(std::move(*face));
      }
  // Turns false at the first face Qt refuses; the remaining faces are then skipped and the
  // original family is used.
  bool added = changed > 0;
  for (const auto& face : faces)
    if (added)
      added = QFontDatabase::addApplicationFontFromData(
                  QByteArray(reinterpret_cast<const char*>(face.bytes.data()),
                             static_cast<qsizetype>(face.bytes.size()))) >= 0;
  return registry.families.emplace(key, added ? name : f.family).first->second;
}

// Qt loads fonts at whole pixel sizes. A fractional size (12.5 px) is shaped
// this many times larger and everything it gives is scaled back.
constexpr float kFractionalScale = 4;
// 13 px gives 1 and is laid out as it is; 12.5 px gives 4 and is laid out at 50 px, with widths
// and positions divided by 4 afterwards.
float layout_scale(float size) { return std::round(size) == size ? 1.f : kFractionalScale; }

// Takes the size already multiplied by layout_scale. Rounding here leaves steps of a quarter pixel
// for fractional sizes: 12.3 px becomes 49.2, is set as 49 and so shows as 12.25.
QFont qfont(const Font& f, float size) {
  QFont q(QString::fromStdString(family_with_features(f)));
  // Qt rejects pixel sizes of zero or less, hence the floor of 1.
  q.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
  // Qt takes weights from 1 to 1000.
  q.setWeight(static_cast<QFont::Weight>(std::clamp(static_cast<int>(std::lround(f.weight)), 1, 1000)));
  q.setItalic(f.style == FontStyle::Italic);
  q.setHintingPreference(QFont::PreferNoHinting);
  q.setStyleStrategy(QFont::PreferAntialias);
  return q;
}

QColor qcolor(Hsla c) {
  Rgba r = c.to_rgba();
  // QColor treats an alpha outside 0 to 1 as invalid, so the channels are clamped first.
  return QColor::fromRgbF(std::clamp(r.r, 0.f, 1.f), std::clamp(r.g, 0.f, 1.f), std::clamp(r.b, 0.f, 1.f),
                          std::clamp(r.a, 0.f, 1.f));
}

}  // namespace

struct ShapedText::Impl {
  std::string text;
  QString qtext;
  std::unique_ptr<QTextLayout> layout;  // in layout units: logical pixels x scale
  float scale = 1;
  std::vector<ShapedLineInfo> lines;
  Size size;
  float line_height = 0;
  float ascent = 0, descent = 0;
  // Runs in one colour and nothing else (no background or lines) are
  // painted from their glyph runs, kept after the first paint.
  struct ColorRange {
    // In UTF-16 units, as QTextLayout::glyphRuns expects them.
    int start, length;
    QColor color;
  };
  std::optional<std::vector<ColorRange>> plain;
  // Filled by the first paint, which is const, and used by the later ones; that works because the
  // layout does not change after shaping.
  mutable std::optional<std::vector<std::pair<QGlyphRun, QColor>>> glyph_runs;
  // Paints in layout units at a point chosen by draw_scaled. Text that is not plain is drawn by
  // the layout from its own formats, so `instead` has no effect on it.
  void paint(QPainter& painter, QPointF at, std::optional<Hsla> instead = std::nullopt) const {
    if (!plain) return layout->draw(&painter, at);
    if (!glyph_runs) {
      glyph_runs.emplace();
      for (const auto& r : *plain)
        for (const QGlyphRun& g : layout->glyphRuns(r.start, r.length)) glyph_runs->emplace_back(g, r.color);
    }
    // Glyph runs take their colour from the pen, so the caller's pen is kept here and put back at
    // the end.
    const QPen before = painter.pen();
    const std::optional<QColor> one = instead ? std::optional(qcolor(*instead)) : std::nullopt;
    for (const auto& [run, color] : *glyph_runs) {
      painter.setPen(one ? *one : color);
      painter.drawGlyphRun(at, run);
    }
    painter.setPen(before);
  }
  template <class F>
  void draw_scaled(QPainter& painter, Point origin, F&& draw) const {
    if (scale == 1) return draw(QPointF(origin.x, origin.y));
    painter.save();
    painter.translate(origin.x, origin.y);
    painter.scale(1 / scale, 1 / scale);
    draw(QPointF(0, 0));
    painter.restore();
  }
};

ShapedText::ShapedText(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ShapedText::~ShapedText() = default;
const std::string& ShapedText::text() const { return impl_->text; }
const std::vector<ShapedLineInfo>& ShapedText::lines() const { return impl_->lines; }
Size ShapedText::size() const { return impl_->size; }
float ShapedText::line_height() const { return impl_->line_height; }
float ShapedText::ascent() const { return impl_->ascent; }
float ShapedText::descent() const { return impl_->descent; }

// Picks the last line that starts at or before the index, so an index on a wrap boundary gives the
// start of the lower line and not the end of the upper one. An index past the text lands on the
// last line.
Point ShapedText::position_for_index(std::size_t index) const {
  const auto& lines = impl_->lines;
  if (lines.empty()) return {0, 0};
  std::size_t li = 0;
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (index >= lines[i].start) li = i;
  QTextLine line = impl_->layout->lineAt(static_cast<int>(li));
  int u16 = static_cast<int>(utf8_to_utf16_offset(impl_->text, index));
  return {static_cast<float>(line.cursorToX(u16)) / impl_->scale, lines[li].y};
}

std::size_t ShapedText::closest_index_for_position(Point p) const {
  const auto& lines = impl_->lines;
  if (lines.empty()) return 0;
  auto li = static_cast<std::size_t>(
      std::clamp(std::floor(p.y / impl_->line_height), 0.f, static_cast<float>(lines.size() - 1)));
  QTextLine line = impl_->layout->lineAt(static_cast<int>(li));
  int u16 = line.xToCursor(p.x * impl_->scale, QTextLine::CursorBetweenCharacters);
  return utf16_to_utf8_offset(impl_->text, static_cast<std::size_t>(u16));
}

// Lists glyphs line by line, with positions and sizes divided back to logical pixels. Each raw
// font is entered in the shared list, which is what lets rasterize_glyph and glyph_raster_bounds
// find it later by key.
std::vector<PlacedGlyph> ShapedText::glyphs() const {
  std::vector<PlacedGlyph> out;
  const float s = impl_->scale;
  for (int li = 0; li < impl_->layout->lineCount(); ++li)
    for (const QGlyphRun& run : impl_->layout->lineAt(li).glyphRuns()) {
      QRawFont raw = run.rawFont();
      auto key = raw_font_key(raw);
      auto idx = run.glyphIndexes();
      auto pos = run.positions();
      for (qsizetype i = 0; i < idx.size(); ++i)
        out.push_back({key,
                       idx[i],
                       {static_cast<float>(pos[i].x()) / s, static_cast<float>(pos[i].y()) / s},
                       static_cast<float>(raw.pixelSize()) / s,
                       static_cast<std::uint32_t>(li)});
    }
  return out;
}

void ShapedText::paint(QPainter& painter, Point origin, std::optional<Hsla> color) const {
  impl_->draw_scaled(painter, origin, [&](QPointF at) { impl_->paint(painter, at, color); });
}

// Counts through the layout's own glyph runs until it reaches the one holding glyph_index, then
// draws a copy of that run reduced to the single glyph. An index past the last glyph draws
// nothing.
void ShapedText::paint_glyph(QPainter& painter, std::size_t glyph_index, Point origin) const {
  std::size_t n = 0;
  for (const QGlyphRun& run : impl_->layout->glyphRuns()) {
    auto count = static_cast<std::size_t>(run.glyphIndexes().size());
    if (glyph_index < n + count) {
      auto i = static_cast<qsizetype>(glyph_index - n);
      QGlyphRun one = run;
      one.setGlyphIndexes({run.glyphIndexes()[i]});
      one.setPositions({run.positions()[i]});
      impl_->draw_scaled(painter, origin, [&](QPointF at) { painter.drawGlyphRun(at, one); });
      return;
    }
    n += count;
  }
}

struct TextSystem::Impl {
  // Only the fonts added through this object, whereas the font registry holds those of every
  // TextSystem in the process.
  std::vector<int> font_ids;
};

namespace {
// Packs everything that is passed on to shaping into one string, with floats as their raw bytes.
// An input that comes to affect the layout or the painting must be added here, or a text shaped
// with another value would be returned from the cache.
std::string cache_key(std::string_view text, float size, float line_height, const std::vector<TextRun>& runs,
                      std::optional<float> wrap, TextAlign align = TextAlign::Left, float align_width = 0) {
  std::string k;
  k.reserve(text.size() + 64 + runs.size() * 48);
  auto num = [&](float f) { k.append(reinterpret_cast<const char*>(&f), sizeof f); };
  num(size);
  num(line_height);
  // Real widths are not negative, so -1 stands for no wrapping.
  num(wrap.value_or(-1));
  k += static_cast<char>(align);
  // Left-aligned text ignores align_width, so leaving it out lets requests that differ only there
  // share one entry.
  if (align != TextAlign::Left) num(align_width);
  for (const auto& r : runs) {
    k += std::to_string(r.len);
    k += '|';
    k += r.font.family;
    k += '|';
    num(r.font.weight);
    k += static_cast<char>(r.font.style);
    append_features(k, r.font.features);
    for (float c : {r.color.h, r.color.s, r.color.l, r.color.a}) num(c);
    if (r.background)
      for (float c : {r.background->h, r.background->s, r.background->l, r.background->a}) num(c);
    k += r.background ? 'b' : '-';
    if (r.underline)
      for (float c : {r.underline->color.h, r.underline->color.s, r.underline->color.l, r.underline->color.a,
                      r.underline->thickness})
        num(c);
    k += r.underline ? 'u' : '-';
    k += r.strikethrough ? 's' : '-';
  }
  k += '\0';
  k.append(text);
  return k;
}
}  // namespace

TextSystem::TextSystem() : impl_(std::make_unique<Impl>()) {}
TextSystem::~TextSystem() = default;

// One unreadable font does not stop the others: the good ones stay added even when an error is
// returned. The error lists positions in the argument, counted from 0, such as "0, 2".
std::expected<void, std::string> TextSystem::add_fonts(const std::vector<std::span<const std::byte>>& fonts) {
  std::string failed;
  for (std::size_t i = 0; i < fonts.size(); ++i) {
    auto data = QByteArray::fromRawData(reinterpret_cast<const char*>(fonts[i].data()),
                                        static_cast<qsizetype>(fonts[i].size()));
    int id = QFontDatabase::addApplicationFontFromData(data);
    if (id < 0) {
      failed += (failed.empty() ? "" : ", ") + std::to_string(i);
      continue;
    }
    impl_->font_ids.push_back(id);
    auto& registry = font_registry();
    std::lock_guard lock(registry.mutex);
    for (const auto& family : QFontDatabase::applicationFontFamilies(id))
      registry.faces.emplace_back(family.toStdString(), fonts[i]);
  }
  if (!failed.empty()) return std::unexpected("font data could not be read (file " + failed + ")");
  return {};
}

// Lists names font by font, so a family whose weights come in separate files appears once for each
// file.
std::vector<std::string> TextSystem::families() const {
  std::vector<std::string> out;
  for (int id : impl_->font_ids)
    for (const auto& f : QFontDatabase::applicationFontFamilies(id)) out.push_back(f.toStdString());
  return out;
}

// Goes through qfont, so a font with features may give the name of its derived family.
std::string TextSystem::resolved_family(const Font& font) const {
  return QFontInfo(qfont(font, 16)).family().toStdString();
}

// Shaped texts are immutable: the same request reuses an earlier result.
std::shared_ptr<const ShapedText> ShapeCache::find(const std::string& key) {
  if (auto it = current_.find(key); it != current_.end()) return it->second;
  auto it = previous_.find(key);
  if (it == previous_.end()) return nullptr;
  auto shaped = it->second;
  current_.emplace(key, shaped);
  previous_.erase(it);
  return shaped;
}

// Drops what was left in previous_. Texts that callers still hold live on through their shared
// pointers.
void ShapeCache::next_generation() {
  previous_ = std::move(current_);
  // A moved-from map is in an unspecified state, so it is emptied explicitly.
  current_.clear();
}

std::shared_ptr<const ShapedText> ShapeCache::shape(const TextSystem& system, std::string_view text,
                                                    float font_size, float line_height,
                                                    const std::vector<TextRun>& runs,
                                                    std::optional<float> wrap_width, TextAlign align,
                                                    float align_width) {
  auto key = cache_key(text, font_size, line_height, runs, wrap_width, align, align_width);
  if (auto found = find(key)) return found;
  auto shaped = system.shape_uncached(text, font_size, line_height, runs, wrap_width, align, align_width);
  current_.emplace(std::move(key), shaped);
  return shaped;
}

// Two entries come of one miss: the cut text under its own plain key, and the same object under
// the request's key. A repeated request then skips both eliding and shaping.
std::shared_ptr<const ShapedText> ShapeCache::shape_truncated(const TextSystem& system, std::string_view text,
                                                              float font_size, float line_height,
                                                              const TextRun& run, float width) {
  // The truncated form is kept under the request, so eliding runs once too.
  auto key = cache_key(text, font_size, line_height, {run}, width);
  // Plain shapes live in the same map, and this text wrapped at `width` would build the same key
  // without the prefix.
  key.insert(0, 1, 'T');
  if (auto found = find(key)) return found;
  std::string cut = system.elide(text, font_size, run.font, width);
  TextRun r = run;
  // The run must span the cut text, whose byte length differs from the original's and includes the
  // ellipsis.
  r.len = cut.size();
  auto shaped = shape(system, cut, font_size, line_height, {r});
  current_.emplace(std::move(key), shaped);
  return shaped;
}

namespace {

// The runs cut to `len` bytes; the last one reaches to the end.
std::vector<TextRun> runs_up_to(const std::vector<TextRun>& runs, std::size_t len, std::size_t total) {
  std::vector<TextRun> out;
  std::size_t at = 0;
  for (const auto& r : runs) {
    if (at >= len) break;
    TextRun c = r;
    c.len = std::min(r.len, len - at);
    at += c.len;
    out.push_back(c);
  }
  if (!out.empty()) out.back().len += total - at;
  return out;
}

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// The end of the last UTF-8 character before `end`.
std::size_t previous_character(std::string_view text, std::size_t end) {
  // Steps back over continuation bytes (10xxxxxx) and stops on the lead byte, so a cut there never
  // splits a character. In "aé", 3 bytes long, end 3 gives 1; end 0 stays 0.
  while (end > 0 && (static_cast<unsigned char>(text[--end]) & 0xC0) == 0x80) {
  }
  return end;
}

}  // namespace

// Shapes the text in full first and returns that when it fits or when max_lines is 0, which means
// no limit. Otherwise it shortens the text from the end of the last allowed line, adding the
// ellipsis and shaping again until the line count fits.
std::shared_ptr<const ShapedText> ShapeCache::shape_clamped(const TextSystem& system, std::string_view text,
                                                            float font_size, float line_height,
                                                            const std::vector<TextRun>& runs, float width,
                                                            std::size_t max_lines) {
  auto whole = shape(system, text, font_size, line_height, runs, width);
  if (max_lines == 0 || whole->lines().size() <= max_lines) return whole;
  std::string key = "C";
  key += std::to_string(max_lines);
  key += cache_key(text, font_size, line_height, runs, width);
  if (auto found = find(key)) return found;
  static constexpr std::string_view kEllipsis = "\u2026";
  std::size_t end = whole->lines()[max_lines - 1].end;
  std::shared_ptr<const ShapedText> cut;
  for (;;) {
    while (end > 0 && is_space(text[end - 1])) --end;
    // The ellipsis takes room of its own and may push the last word onto a further line, so each
    // candidate is shaped and its lines counted again.
    std::string candidate = std::string(text.substr(0, end)) + std::string(kEllipsis);
    cut = shape(system, candidate, font_size, line_height, runs_up_to(runs, end, candidate.size()), width);
    if (cut->lines().size() <= max_lines || end == 0) break;
    // Back to the word before; a single word is cut a character at a time.
    std::size_t word = end;
    while (word > 0 && !is_space(text[word - 1])) --word;
    // With "alpha beta" cut at 10, word is 6 and before is 5, so the next try is "alpha…". When no
    // earlier word is left, before is 0 and only the last character goes.
    std::size_t before = word;
    while (before > 0 && is_space(text[before - 1])) --before;
    end = before > 0 ? before : previous_character(text, end);
  }
  current_.emplace(std::move(key), cut);
  return cut;
}

// Without frames of its own, the system's cache turns its generation by size.
std::shared_ptr<const ShapedText> TextSystem::shape(std::string_view text, float font_size, float line_height,
                                                    const std::vector<TextRun>& runs,
                                                    std::optional<float> wrap_width, TextAlign align,
                                                    float align_width) const {
  // Turning before the lookup means that a text in the full generation is still found, now in the
  // previous one, and is moved back.
  if (cache_.current_size() >= 4096) cache_.next_generation();
  return cache_.shape(*this, text, font_size, line_height, runs, wrap_width, align, align_width);
}

// In a box of 100 a line of 60 starts at 20 when centred and at 40 when right-aligned. A line
// wider than the box gives a negative offset; shape_uncached avoids that by making the box at
// least as wide as the widest line.
float aligned_line_offset(TextAlign align, float box_width, float line_width) {
  switch (align) {
    case TextAlign::Left: return 0;
    case TextAlign::Center: return (box_width - line_width) / 2;
    case TextAlign::Right: return box_width - line_width;
  }
  return 0;
}

// Does the layout itself: runs become format ranges, lines are created one at a time in layout
// units, and their figures are stored in logical pixels. Alignment comes last, because its box
// depends on the widest line.
std::shared_ptr<const ShapedText> TextSystem::shape_uncached(std::string_view text, float font_size,
                                                             float line_height,
                                                             const std::vector<TextRun>& runs,
                                                             std::optional<float> wrap_width, TextAlign align,
                                                             float align_width) const {
  ++shaped_count_;
  auto impl = std::make_unique<ShapedText::Impl>();
  impl->text = std::string(text);
  impl->qtext = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  impl->line_height = line_height;
  const float scale = layout_scale(font_size);
  impl->scale = scale;
  // The first run's font is the layout's default and also gives the ascent and descent reported
  // for the whole text.
  Font base = runs.empty() ? Font{} : runs.front().font;
  QFont qbase = qfont(base, font_size * scale);
  impl->layout = std::make_unique<QTextLayout>(impl->qtext, qbase);
  QList<QTextLayout::FormatRange> formats;
  std::vector<ShapedText::Impl::ColorRange> plain;
  bool all_plain = true;
  std::size_t at = 0;
  for (const auto& r : runs) {
    if (at >= text.size()) break;
    // A run longer than the remaining text is cut at its end, and runs that start past the end are
    // dropped by the check above.
    std::size_t end = std::min(text.size(), at + r.len);
    QTextLayout::FormatRange fr;
    fr.start = static_cast<int>(utf8_to_utf16_offset(text, at));
    // The length is the difference of two converted offsets because bytes and units differ: in
    // "aéb" a run over bytes 1 to 3 starts at unit 1 and is 1 unit long.
    fr.length = static_cast<int>(utf8_to_utf16_offset(text, end)) - fr.start;
    fr.format.setFont(qfont(r.font, font_size * scale));
    fr.format.setForeground(qcolor(r.color));
    if (r.background) fr.format.setBackground(qcolor(*r.background));
    if (r.underline) {
      fr.format.setFontUnderline(true);
      fr.format.setUnderlineColor(qcolor(r.underline->color));
    }
    fr.format.setFontStrikeOut(r.strikethrough);
    all_plain = all_plain && !r.background && !r.underline && !r.strikethrough;
    plain.push_back({fr.start, fr.length, qcolor(r.color)});
    formats.push_back(fr);
    at = end;
  }
  impl->layout->setFormats(formats);
  // Left unset when any run has a background, underline or strikethrough, which sends painting
  // through the layout's own drawing.
  if (all_plain) impl->plain = std::move(plain);
  QTextOption option;
  option.setWrapMode(wrap_width ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
  option.setUseDesignMetrics(true);
  impl->layout->setTextOption(option);
  impl->layout->setCacheEnabled(true);
  QFontMetricsF metrics(qbase);
  impl->ascent = static_cast<float>(metrics.ascent()) / scale;
  impl->descent = static_cast<float>(metrics.descent()) / scale;
  impl->layout->beginLayout();
  float y = 0, max_w = 0;
  for (;;) {
    QTextLine line = impl->layout->createLine();
    if (!line.isValid()) break;
    // Without wrapping the line still needs a width, so it gets a very large one; with wrapping, a
    // width below 1 is raised to 1.
    line.setLineWidth(wrap_width ? std::max(1.f, *wrap_width) * scale : 1e7);
    // The glyphs sit centred in a line box of the requested height.
    float natural = static_cast<float>(line.ascent() + line.descent()) / scale;
    line.setPosition(QPointF(0, (y + (line_height - natural) / 2) * scale));
    float w = static_cast<float>(line.naturalTextWidth()) / scale;
    max_w = std::max(max_w, w);
    impl->lines.push_back(
        {utf16_to_utf8_offset(text, static_cast<std::size_t>(line.textStart())),
         utf16_to_utf8_offset(text, static_cast<std::size_t>(line.textStart() + line.textLength())), y, w});
    y += line_height;
  }
  impl->layout->endLayout();
  if (align != TextAlign::Left) {
    const float box = std::max(align_width, max_w);
    for (int i = 0; i < impl->layout->lineCount(); ++i) {
      QTextLine line = impl->layout->lineAt(i);
      auto& info = impl->lines[static_cast<std::size_t>(i)];
      info.x = aligned_line_offset(align, box, info.width);
      // Only x changes; the vertical centring set above is kept.
      line.setPosition(QPointF(info.x * scale, line.position().y()));
    }
  }
  // Readers of lines() get at least one entry.
  if (impl->lines.empty()) impl->lines.push_back({0, 0, 0, 0});
  // The width is rounded up to whole pixels, and the height is never less than one line.
  impl->size = {std::ceil(max_w), std::max(y, line_height)};
  return std::make_shared<ShapedText>(std::move(impl));
}

// Measures at the enlarged size against an equally enlarged width: 12.5 px in a width of 80 is
// measured as 50 px in 320.
std::string TextSystem::elide(std::string_view text, float font_size, const Font& font, float width) const {
  const float scale = layout_scale(font_size);
  QFontMetricsF metrics(qfont(font, font_size * scale));
  QString q = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  return metrics.elidedText(q, Qt::ElideRight, width * scale).toStdString();
}

std::shared_ptr<const ShapedText> TextSystem::shape_truncated(std::string_view text, float font_size,
                                                              float line_height, const TextRun& run,
                                                              float width) const {
  if (cache_.current_size() >= 4096) cache_.next_generation();
  return cache_.shape_truncated(*this, text, font_size, line_height, run, width);
}

std::shared_ptr<const ShapedText> TextSystem::shape_clamped(std::string_view text, float font_size,
                                                            float line_height,
                                                            const std::vector<TextRun>& runs, float width,
                                                            std::size_t max_lines) const {
  if (cache_.current_size() >= 4096) cache_.next_generation();
  return cache_.shape_clamped(*this, text, font_size, line_height, runs, width, max_lines);
}

std::optional<Bounds> TextSystem::glyph_raster_bounds(const PlacedGlyph& g, float scale) const {
  auto& fonts = raw_fonts();
  if (g.font >= fonts.size()) return std::nullopt;
  // Resizing works on a copy, so the listed font keeps its size and raw_font_key still matches it.
  QRawFont raw = fonts[g.font];
  raw.setPixelSize(g.size * scale);
  QRectF r = raw.boundingRect(g.glyph);
  // Rounds outwards to whole device pixels: edges at -0.3 and 7.2 become -1 and 8, a width of 9.
  return Bounds{{static_cast<float>(std::floor(r.left())), static_cast<float>(std::floor(r.top()))},
                {static_cast<float>(std::ceil(r.right()) - std::floor(r.left())),
                 static_cast<float>(std::ceil(r.bottom()) - std::floor(r.top()))}};
}

std::uint8_t TextSystem::recommended_dilation(Hsla color) {
  // Relative luminance of the colour, by its visible part.
  Rgba c = color.to_rgba();
  // The sRGB curve undone, as luminance weights apply to linear light.
  auto linear = [](float v) {
    v = std::clamp(v, 0.f, 1.f);
    return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
  };
  const float luminance =
      (0.2126f * linear(c.r) + 0.7152f * linear(c.g) + 0.0722f * linear(c.b)) * std::clamp(c.a, 0.f, 1.f);
  // Opaque white gives 4, black 0, white at half alpha 2; a mid grey of 0.5 has a luminance of
  // about 0.21 and gives 1.
  return static_cast<std::uint8_t>(std::lround(std::clamp(luminance, 0.f, 1.f) * 4));
}

// Renders at device size, the glyph's logical size times `scale`. Gives nothing for an unknown
// font key or when Qt returns no image for the glyph.
std::optional<GlyphMask> TextSystem::rasterize_glyph(const PlacedGlyph& g, float scale,
                                                     std::uint8_t dilation) const {
  auto& fonts = raw_fonts();
  if (g.font >= fonts.size()) return std::nullopt;
  QRawFont raw = fonts[g.font];
  raw.setPixelSize(g.size * scale);
  QImage mask = raw.alphaMapForGlyph(g.glyph, QRawFont::PixelAntialiasing);
  if (mask.isNull()) return std::nullopt;
  // One byte per pixel, which the row copy below counts on.
  mask = mask.convertToFormat(QImage::Format_Alpha8);
  QRectF r = raw.boundingRect(g.glyph);
  GlyphMask out;
  out.width = mask.width();
  out.height = mask.height();
  out.left = static_cast<int>(std::floor(r.left()));
  out.top = static_cast<int>(std::floor(r.top()));
  out.alpha.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height));
  for (int y = 0; y < out.height; ++y)
    std::memcpy(out.alpha.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(out.width),
                mask.constScanLine(y), static_cast<std::size_t>(out.width));
  if (dilation > 0) {
    // Partial coverage raised by a gamma: stems widen by a fraction of a
    // pixel, full and empty pixels stay as they are.
    const double gamma = 1.0 + 0.15 * std::min<int>(dilation, 4);
    std::array<std::uint8_t, 256> table{};
    for (int v = 0; v < 256; ++v)
      table[static_cast<std::size_t>(v)] =
          static_cast<std::uint8_t>(std::lround(255.0 * std::pow(v / 255.0, 1.0 / gamma)));
    for (auto& a : out.alpha) a = table[a];
  }
  return out;
}

}  // namespace tavrin::framework
