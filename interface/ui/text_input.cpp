/*
 * An editable text field over a UTF-8 string. Offsets inside are bytes, while the platform's input
 * method speaks UTF-16 and is converted at the border. Key actions, mouse events and the
 * input-method handler change the selection or splice the content in the model, which then
 * notifies. Each frame the element shapes the text and works out scroll, selection and caret in
 * prepaint, then draws them in paint. Paint ends by storing the layout and scroll offset in the
 * model, so vertical moves, hit tests and range bounds answer from the last painted frame.
 */
#include "interface/ui/text_input.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>

#include "interface/framework/application.h"

namespace tavrin::ui::text_input {

using framework::FocusHandle;
using framework::Length;
using framework::Size;
using framework::TextRun;

// A CRLF pair counts as one break, so it never leaves two. "a\r\nb\rc" becomes "a\nb\nc" in a
// multi-line field and "a b c" in a single-line one.
std::string normalize_line_breaks(std::string_view text, bool multi_line) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      c = '\n';
    }
    if (c == '\n' && !multi_line) c = ' ';
    out.push_back(c);
  }
  return out;
}

namespace {

// A break iterator of `kind` over the UTF-8 text; its indices are byte offsets.
class Breaks {
 public:
  enum class Kind { Grapheme, Word };
  // The UText refers to the caller's bytes without copying them, so the string behind the view
  // must outlive this object. When ICU fails at any step iter_ stays empty, and callers must test
  // get() before use.
  Breaks(Kind kind, std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    utext_ = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    icu::BreakIterator* proto = prototype(kind);
    if (U_FAILURE(status) || !proto) return;
    iter_.reset(proto->clone());
    iter_->setText(utext_, status);
    if (U_FAILURE(status)) iter_.reset();
  }
  ~Breaks() {
    // The iterator goes first, while the text it was set on is still open.
    iter_.reset();
    if (utext_) utext_close(utext_);
  }
  Breaks(const Breaks&) = delete;
  Breaks& operator=(const Breaks&) = delete;
  icu::BreakIterator* get() const { return iter_.get(); }

 private:
  static std::unique_ptr<icu::BreakIterator> make(Kind kind) {
    UErrorCode s = U_ZERO_ERROR;
    const icu::Locale& root = icu::Locale::getRoot();
    std::unique_ptr<icu::BreakIterator> it(kind == Kind::Grapheme
                                               ? icu::BreakIterator::createCharacterInstance(root, s)
                                               : icu::BreakIterator::createWordInstance(root, s));
    return U_SUCCESS(s) ? std::move(it) : nullptr;
  }
  // Made once per kind and cloned for each text.
  static icu::BreakIterator* prototype(Kind kind) {
    // An iterator carries its own text and position, so the shared prototypes are never moved
    // themselves. Both are made on the first call, and one that could not be made stays null.
    static std::unique_ptr<icu::BreakIterator> grapheme = make(Kind::Grapheme), word = make(Kind::Word);
    return kind == Kind::Grapheme ? grapheme.get() : word.get();
  }
  UText* utext_ = nullptr;
  std::unique_ptr<icu::BreakIterator> iter_;
};

// ICU's word iterator also reports the spaces and punctuation between words as segments, and this
// test is what drops them. U8_NEXT moves i on by a whole character and gives a negative value for
// ill-formed bytes, which are skipped.
bool has_alphanumeric(std::string_view text, std::size_t a, std::size_t b) {
  auto i = static_cast<int32_t>(a);
  while (i < static_cast<int32_t>(b)) {
    UChar32 c;
    U8_NEXT(text.data(), i, static_cast<int32_t>(b), c);
    if (c < 0) continue;
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    auto type = u_charType(c);
    if (type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER) return true;
  }
  return false;
}

// fn(start, end) for each word, in order, until it returns false.
template <class F>
void each_word(std::string_view text, F&& fn) {
  Breaks breaks(Breaks::Kind::Word, text);
  auto* it = breaks.get();
  if (!it) return;
  // In "hi, you" the segments are "hi", ",", " " and "you", so fn sees (0, 2) and (4, 7). Without
  // an iterator fn is not called, and the callers keep the default they started from.
  int32_t a = it->first();
  for (int32_t b = it->next(); b != icu::BreakIterator::DONE; a = b, b = it->next())
    if (has_alphanumeric(text, static_cast<std::size_t>(a), static_cast<std::size_t>(b)) &&
        !fn(static_cast<std::size_t>(a), static_cast<std::size_t>(b)))
      return;
}

// The start of the UTF-8 character holding `offset` (or the offset itself).
std::size_t char_floor(std::string_view text, std::size_t offset) {
  // Bytes of the form 10xxxxxx continue a character, so the loop walks back to its lead byte. In a
  // text holding one two-byte letter, offset 1 becomes 0, while offset 2, the end, stays.
  offset = std::min(offset, text.size());
  while (offset > 0 && offset < text.size() && (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80)
    --offset;
  return offset;
}

}  // namespace

// Steps by grapheme cluster, so a letter with its combining marks is passed or deleted as one. If
// ICU gives no iterator, the step is a single code point.
std::size_t previous_boundary(std::string_view text, std::size_t offset) {
  if (offset == 0 || text.empty()) return 0;
  Breaks breaks(Breaks::Kind::Grapheme, text);
  auto* it = breaks.get();
  if (!it) return char_floor(text, offset - 1);
  int32_t p = it->preceding(static_cast<int32_t>(std::min(offset, text.size())));
  return p == icu::BreakIterator::DONE ? 0 : static_cast<std::size_t>(p);
}

// The end of the text is its own next boundary, so a caret there stays put.
std::size_t next_boundary(std::string_view text, std::size_t offset) {
  if (offset >= text.size()) return text.size();
  Breaks breaks(Breaks::Kind::Grapheme, text);
  auto* it = breaks.get();
  if (!it) return std::min(text.size(), offset + 1);
  int32_t n = it->following(static_cast<int32_t>(offset));
  return n == icu::BreakIterator::DONE ? text.size() : static_cast<std::size_t>(n);
}

// Keeps the last word start strictly before the offset. In "one two" offset 6 gives 4, but offset
// 4, already at a word start, gives 0. With no word before the offset the result is 0.
std::size_t previous_word_start(std::string_view text, std::size_t offset) {
  std::size_t found = 0;
  each_word(text, [&](std::size_t a, std::size_t) {
    if (a >= offset) return false;
    found = a;
    return true;
  });
  return found;
}

// Takes the first word end strictly after the offset. In "one two" offset 3, the end of "one",
// gives 7. With no word left the result is the text's end.
std::size_t next_word_end(std::string_view text, std::size_t offset) {
  std::size_t found = text.size();
  each_word(text, [&](std::size_t, std::size_t b) {
    if (b <= offset) return true;
    found = b;
    return false;
  });
  return found;
}

// The two conversions are the only bridge between the model's byte ranges and the input method's
// UTF-16 units. A two-byte letter is one unit, so bytes 2..3 after such a letter are units 1..2.
Range range_to_utf16(std::string_view text, Range bytes) {
  if (text.empty()) return {};
  return {framework::utf8_to_utf16_offset(text, bytes.start),
          framework::utf8_to_utf16_offset(text, bytes.end)};
}

Range range_from_utf16(std::string_view text, Range units) {
  if (text.empty()) return {};
  return {framework::utf16_to_utf8_offset(text, units.start),
          framework::utf16_to_utf8_offset(text, units.end)};
}

// Cuts the text at every span and mark edge, then styles each piece on its own, so no piece is
// ever half inside a span. With length 10, a span 2..6 and a mark 4..8, the cuts 0, 2, 4, 6, 8, 10
// give five runs, and 4..6 is both coloured and underlined.
std::vector<TextRun> text_runs(std::size_t len, const TextRun& base, const std::vector<ColorSpan>& spans,
                               std::optional<Range> marked) {
  std::vector<TextRun> runs;
  if (len == 0) return runs;
  std::vector<std::size_t> cuts{0, len};
  auto add = [&](std::size_t at) {
    // An edge past the end is left out as a cut, yet its span still colours the text up to the
    // end, since the last piece lies within it.
    if (at <= len) cuts.push_back(at);
  };
  for (const auto& s : spans) add(s.range.start), add(s.range.end);
  if (marked) add(marked->start), add(marked->end);
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
    const std::size_t a = cuts[i], b = cuts[i + 1];
    TextRun run = base;
    run.len = b - a;
    // Searching from the back lets the later span win where spans overlap.
    for (auto s = spans.rbegin(); s != spans.rend(); ++s)
      if (s->range.start <= a && b <= s->range.end) {
        run.color = s->color;
        break;
      }
    // The underline keeps the base colour even where a span recolours the text.
    if (marked && marked->start <= a && b <= marked->end) run.underline = framework::Underline{base.color, 1};
    runs.push_back(run);
  }
  return runs;
}

namespace {

// The last paragraph whose start is not after `offset`.
const Paragraph* paragraph_of(const InputLayout& layout, std::size_t offset) {
  // Relies on paragraphs being sorted by start. The offset of a line break belongs to the line
  // before it, as the next line starts one byte later. Where two pieces of a line meet, the offset
  // belongs to the later piece.
  const Paragraph* found = nullptr;
  for (const auto& p : layout.paragraphs) {
    if (p.start > offset) break;
    found = &p;
  }
  return found;
}

// The paragraph at (x, y): the last whose top is not below y (the first
// when y is above all), and among the pieces of that line the last whose
// left is not right of x.
const Paragraph* paragraph_at(const InputLayout& layout, float y, float x = 0) {
  if (layout.paragraphs.empty()) return nullptr;
  const Paragraph* found = &layout.paragraphs.front();
  for (const auto& p : layout.paragraphs) {
    if (p.top > y) break;
    // The first piece of a lower line is taken whatever its left edge, so an x left of all text
    // still lands on the right line. Further pieces of that line must begin at or before x.
    if (p.top > found->top || p.left <= x) found = &p;
  }
  return found;
}

// Negative coordinates are raised to 0, so a point above or left of the paragraph picks a place at
// its edge. The result is an offset into the whole text, not into the paragraph.
std::size_t index_in(const Paragraph& p, Point at) {
  std::size_t i =
      p.line->closest_index_for_position({std::max(at.x - p.left, 0.f), std::max(at.y - p.top, 0.f)});
  return p.start + std::min(i, p.line->text().size());
}

}  // namespace

// The point is in layout coordinates, before scrolling. Callers that need window coordinates add
// the bounds' origin and take off the scroll.
std::optional<Point> position_in_layout(const InputLayout& layout, std::size_t offset) {
  const Paragraph* p = paragraph_of(layout, offset);
  if (!p) return std::nullopt;
  Point at = p->line->position_for_index(std::min(offset - p->start, p->line->text().size()));
  return Point{at.x + p->left, at.y + p->top};
}

std::optional<std::size_t> vertical_offset(const InputLayout& layout, std::string_view text,
                                           std::size_t offset, int direction) {
  if (text.empty()) return std::nullopt;
  auto at = position_in_layout(layout, offset);
  if (!at) return std::nullopt;
  // Aims at the middle of the neighbouring row, so rounding at row edges cannot pick the wrong
  // one. With rows of 20 and the caret at y = 20, down aims at 50 and up at 10. From the first row
  // up aims at -10, which gives nullopt, and the callers then go to the start or end of the text.
  const float target = at->y + static_cast<float>(direction) * layout.line_height + 0.5f * layout.line_height;
  if (target < 0 || target > layout.content_height) return std::nullopt;
  const Paragraph* p = paragraph_at(layout, target, at->x);
  if (!p) return std::nullopt;
  return index_in(*p, {at->x, target});
}

// The model.

TextInput::TextInput(App& app) : focus(app.focus_handle()) { focus.tab_stop(true); }

// The builders are called on a temporary and hand it on by move, so they can be chained while the
// field is being made.
TextInput TextInput::placeholder(std::string text) && {
  placeholder_text = std::move(text);
  return std::move(*this);
}
TextInput TextInput::placeholder_color(std::function<Hsla(const theme::Theme&)> fn) && {
  placeholder_color_fn = std::move(fn);
  return std::move(*this);
}
TextInput TextInput::label(std::string text) && {
  label_text = std::move(text);
  return std::move(*this);
}
TextInput TextInput::multi_line() && {
  is_multi_line = true;
  return std::move(*this);
}
TextInput TextInput::line_spacing(float px) && {
  spacing = px;
  return std::move(*this);
}
TextInput TextInput::max_height(float px) && {
  height_limit = px;
  return std::move(*this);
}

// Replaces everything, in a read-only field too, and drops any composition. The caret goes to the
// end, but reveal_cursor is cleared so the view stays at the start instead of scrolling there.
// Edited is emitted here as well, so subscribers see a change by the program just like typing.
void TextInput::set_text(std::string text, Context<TextInput>& cx) {
  content = std::move(text);
  selected_range = {content.size(), content.size()};
  selection_reversed = false;
  marked_range.reset();
  scroll_offset = 0;
  reveal_cursor = false;
  cx.emit(TextInputEvent::Edited);
  cx.notify();
}

void TextInput::set_placeholder(std::string text, Context<TextInput>& cx) {
  placeholder_text = std::move(text);
  cx.notify();
}

void TextInput::set_highlighter(std::optional<Highlighter> fn, Context<TextInput>& cx) {
  highlighter = std::move(fn);
  cx.notify();
}

// Offsets can come from an older layout or from outside, so they may lie past the end or inside a
// character. Both are brought back to a character start.
std::size_t TextInput::clamp_offset(std::size_t offset) const { return char_floor(content, offset); }

// The flag lasts until the next frame: prepaint scrolls the caret into view because of it and
// paint clears it.
void TextInput::selection_changed(Context<TextInput>& cx) {
  reveal_cursor = true;
  framework::platform::input_method_changed();
  cx.notify();
}

void TextInput::move_to(std::size_t offset, Context<TextInput>& cx) {
  offset = clamp_offset(offset);
  selected_range = {offset, offset};
  selection_reversed = false;
  selection_changed(cx);
}

// Moves the free end and leaves the anchor alone. From 3..5 with the caret at 5, selecting to 1
// first gives 3..1, which is swapped to 1..3 and marked reversed, so 3 is still the anchor. This
// keeps start <= end, which the substr and replace calls depend on.
void TextInput::select_to(std::size_t offset, Context<TextInput>& cx) {
  offset = clamp_offset(offset);
  (selection_reversed ? selected_range.start : selected_range.end) = offset;
  if (selected_range.end < selected_range.start) {
    std::swap(selected_range.start, selected_range.end);
    selection_reversed = !selection_reversed;
  }
  selection_changed(cx);
}

void TextInput::replace_text(std::optional<Range> range, std::string_view text, Context<TextInput>& cx) {
  if (read_only) return;
  const std::string inserted = normalize_line_breaks(text, is_multi_line);
  // The given range is in UTF-16 units. Without one the composition is replaced, or else the
  // selection.
  Range r = range ? range_from_utf16(content, *range) : marked_range.value_or(selected_range);
  // Ordering and clamping keep the splice inside the text and off the middle of a character.
  r = {clamp_offset(r.start), clamp_offset(std::max(r.start, r.end))};
  content.replace(r.start, r.len(), inserted);
  // Counts the normalised text, which can be shorter than what was passed in because a CRLF
  // shrinks to one byte.
  const std::size_t caret = r.start + inserted.size();
  selected_range = {caret, caret};
  selection_reversed = false;
  // A plain replacement ends the composition, as its text is now ordinary content.
  marked_range.reset();
  reveal_cursor = true;
  framework::platform::input_method_changed();
  cx.emit(TextInputEvent::Edited);
  cx.notify();
}

void TextInput::compose_text(std::optional<Range> range, std::string_view text,
                             std::optional<Range> selection, Context<TextInput>& cx) {
  if (read_only) return;
  Range r = range ? range_from_utf16(content, *range) : marked_range.value_or(selected_range);
  r = {clamp_offset(r.start), clamp_offset(std::max(r.start, r.end))};
  content.replace(r.start, r.len(), text);
  // Composing an empty text removes the old composition and leaves no mark, so nothing empty is
  // left underlined.
  marked_range = text.empty() ? std::nullopt : std::optional(Range{r.start, r.start + text.size()});
  // The selection counts UTF-16 units from the start of the composed text, not of the content.
  // With a two-byte letter before it and "ab" composed at byte 2, base is 1, and a selection at 1
  // becomes unit 2, which is byte 3. Units past the composed text are cut to its end.
  if (selection) {
    const std::size_t units = framework::utf8_to_utf16_offset(text, text.size());
    const std::size_t base = framework::utf8_to_utf16_offset(content, r.start);
    selected_range = range_from_utf16(
        content, {base + std::min(selection->start, units), base + std::min(selection->end, units)});
    if (selected_range.end < selected_range.start) std::swap(selected_range.start, selected_range.end);
  } else {
    selected_range = {r.start + text.size(), r.start + text.size()};
  }
  selection_reversed = false;
  reveal_cursor = true;
  framework::platform::input_method_changed();
  cx.emit(TextInputEvent::Edited);
  cx.notify();
}

// The composed text stays and only its mark goes. The content is unchanged, so Edited is not
// emitted.
void TextInput::unmark_text(Context<TextInput>& cx) {
  marked_range.reset();
  framework::platform::input_method_changed();
  cx.notify();
}

// Before the first paint there is no layout and so no target. The layout may also be older than
// the content, so its answer is clamped to the present text.
std::optional<std::size_t> TextInput::vertical_target(int direction) const {
  if (!last_layout) return std::nullopt;
  auto target = vertical_offset(*last_layout, content, cursor_offset(), direction);
  if (target) return clamp_offset(*target);
  return std::nullopt;
}

// Undoes the shift prepaint applies when it places the text, so the two must change together. In a
// single-line field y is set to 0, so a drag above or below the line still selects by x. With
// empty content the layout holds the placeholder, and the answer is 0.
std::size_t TextInput::index_for_point(Point window_point) const {
  if (!last_layout || content.empty()) return 0;
  float x = window_point.x - last_layout->bounds.origin.x;
  float y = window_point.y - last_layout->bounds.origin.y;
  if (is_multi_line)
    y += scroll_offset + 0.5f * spacing;
  else
    x += scroll_offset, y = 0;
  const Paragraph* p = paragraph_at(*last_layout, y, x);
  return p ? clamp_offset(index_in(*p, {x, y})) : 0;
}

// Gives one box in window coordinates from the top of the first row to the bottom of the last.
// When the range ends on a lower row further left, the width would be negative and is set to 0.
std::optional<Bounds> TextInput::bounds_for_range(Range utf16) const {
  if (!last_layout) return std::nullopt;
  Range r = range_from_utf16(content, utf16);
  auto a = position_in_layout(*last_layout, r.start);
  auto b = position_in_layout(*last_layout, r.end);
  if (!a || !b) return std::nullopt;
  Point shift = last_layout->bounds.origin;
  if (is_multi_line)
    shift.y -= scroll_offset + 0.5f * spacing;
  else
    shift.x -= scroll_offset;
  return Bounds{{a->x + shift.x, a->y + shift.y},
                {std::max(0.f, b->x - a->x), b->y + last_layout->line_height - a->y}};
}

// Actions.

void TextInput::delete_with(std::size_t (*extend)(std::string_view, std::size_t), Context<TextInput>& cx) {
  // With neither a selection nor a composition, extend first selects what the key should remove,
  // and the replacement then deletes it. A composition skips this step, since replace_text falls
  // back to the marked range by itself.
  if (selected_range.empty() && !marked_range) select_to(extend(content, cursor_offset()), cx);
  replace_text(std::nullopt, "", cx);
}
void TextInput::backspace(Context<TextInput>& cx) { delete_with(previous_boundary, cx); }
void TextInput::delete_forward(Context<TextInput>& cx) { delete_with(next_boundary, cx); }
void TextInput::delete_word_left(Context<TextInput>& cx) { delete_with(previous_word_start, cx); }
void TextInput::delete_word_right(Context<TextInput>& cx) { delete_with(next_word_end, cx); }

// With text selected the arrow only collapses the selection to that side, without a further step.
void TextInput::left(Context<TextInput>& cx) {
  move_to(selected_range.empty() ? previous_boundary(content, cursor_offset()) : selected_range.start, cx);
}
void TextInput::right(Context<TextInput>& cx) {
  move_to(selected_range.empty() ? next_boundary(content, cursor_offset()) : selected_range.end, cx);
}
// On the first row up goes to the start of the text, and on the last row down goes to its end.
void TextInput::up(Context<TextInput>& cx) { move_to(vertical_target(-1).value_or(0), cx); }
void TextInput::down(Context<TextInput>& cx) { move_to(vertical_target(1).value_or(content.size()), cx); }
void TextInput::word_left(Context<TextInput>& cx) {
  move_to(previous_word_start(content, cursor_offset()), cx);
}
void TextInput::word_right(Context<TextInput>& cx) { move_to(next_word_end(content, cursor_offset()), cx); }
void TextInput::select_left(Context<TextInput>& cx) {
  select_to(previous_boundary(content, cursor_offset()), cx);
}
void TextInput::select_right(Context<TextInput>& cx) {
  select_to(next_boundary(content, cursor_offset()), cx);
}
void TextInput::select_up(Context<TextInput>& cx) { select_to(vertical_target(-1).value_or(0), cx); }
void TextInput::select_down(Context<TextInput>& cx) {
  select_to(vertical_target(1).value_or(content.size()), cx);
}
void TextInput::select_word_left(Context<TextInput>& cx) {
  select_to(previous_word_start(content, cursor_offset()), cx);
}
void TextInput::select_word_right(Context<TextInput>& cx) {
  select_to(next_word_end(content, cursor_offset()), cx);
}
// The first move sets the anchor to 0 and clears any reversed state, so that the second call
// extends forwards with the caret at the end.
void TextInput::select_all(Context<TextInput>& cx) {
  move_to(0, cx);
  select_to(content.size(), cx);
}
// Home and end go to the ends of the whole text, not of the current line.
void TextInput::home(Context<TextInput>& cx) { move_to(0, cx); }
void TextInput::end(Context<TextInput>& cx) { move_to(content.size(), cx); }
void TextInput::select_to_home(Context<TextInput>& cx) { select_to(0, cx); }
void TextInput::select_to_end(Context<TextInput>& cx) { select_to(content.size(), cx); }

void TextInput::paste(Context<TextInput>& cx) {
  if (auto text = framework::platform::read_clipboard()) replace_text(std::nullopt, *text, cx);
}
// The clipboard is written before the selection is erased. In a read-only field replace_text
// returns at once, so a cut there acts as a copy.
void TextInput::cut(Context<TextInput>& cx) {
  if (selected_range.empty()) return;
  framework::platform::write_clipboard(content.substr(selected_range.start, selected_range.len()));
  replace_text(std::nullopt, "", cx);
}
void TextInput::copy(Context<TextInput>&) {
  if (selected_range.empty()) return;
  framework::platform::write_clipboard(content.substr(selected_range.start, selected_range.len()));
}
// The break goes through replace_text, so it replaces a selection and leaves a read-only field
// alone. A single-line field reports Submitted and keeps its content.
void TextInput::enter(Context<TextInput>& cx) {
  if (is_multi_line)
    replace_text(std::nullopt, "\n", cx);
  else
    cx.emit(TextInputEvent::Submitted);
}
void TextInput::escape(Window& window, Context<TextInput>& cx) {
  window.blur();
  cx.emit(TextInputEvent::Escaped);
}
void TextInput::show_character_palette(Window& window, Context<TextInput>&) {
  // The desktop's own picker; a desktop without one leaves the key unused.
  (void)window.show_character_palette();
}

// Mouse.

void TextInput::on_mouse_down(const framework::MouseDownEvent& e, Window& window, Context<TextInput>& cx) {
  // Set before the caret moves, so the mouse moves that follow extend the selection from this
  // point.
  is_selecting = true;
  focus.focus(window);
  const std::size_t i = index_for_point(e.position);
  if (e.click_count <= 1) {
    if (e.modifiers.shift)
      select_to(i, cx);
    else
      move_to(i, cx);
    return;
  }
  // Stepping one boundary on first lets a click right at a word's start find that word, because
  // previous_word_start looks strictly before its offset. In "one two" a double click at 4 looks
  // from 5, finds 4 and selects 4..7. Without the step it would find 0.
  const std::size_t s = previous_word_start(content, next_boundary(content, i));
  move_to(s, cx);
  select_to(next_word_end(content, s), cx);
}

void TextInput::on_mouse_up(Context<TextInput>&) { is_selecting = false; }

void TextInput::on_mouse_move(const framework::MouseMoveEvent& e, Context<TextInput>& cx) {
  if (!is_selecting) return;
  select_to(index_for_point(e.position), cx);
}

void TextInput::on_scroll(const framework::ScrollWheelEvent& e, Context<TextInput>& cx) {
  if (!is_multi_line || !last_layout) return;
  // Wheel events count either lines or pixels. With rows of 20, a delta of -2 lines moves the view
  // 40 further down, up to the last full view of the content. reveal_cursor is not set, so the
  // next frame does not jump back to the caret.
  const float dy = e.in_lines ? e.delta.y * last_layout->line_height : e.delta.y;
  const float largest = std::max(0.f, last_layout->content_height - last_layout->bounds.size.height);
  scroll_offset = std::clamp(scroll_offset - dy, 0.f, largest);
  cx.notify();
}

// The input-method handler: UTF-16 at this boundary, bytes inside.

namespace {

using Range_ = framework::InputHandler::Range;

// Answers the platform's questions about the field and passes its edits on. It holds the input
// weakly, so a handler the platform still has does not keep a closed field alive, and questions
// about one get empty answers. The App is held by reference and must outlive the handler.
class Handler final : public framework::InputHandler {
 public:
  Handler(framework::WeakEntity<TextInput> input, App& app) : input_(std::move(input)), app_(app) {}

  std::string text_for_range(Range_ r) override {
    std::string out;
    read([&](const TextInput& t) {
      text_input::Range b = range_from_utf16(t.content, {r.start, std::max(r.start, r.end)});
      out = t.content.substr(b.start, b.len());
    });
    return out;
  }
  std::optional<Range_> selected_text_range() override {
    std::optional<Range_> out;
    read([&](const TextInput& t) {
      text_input::Range u = range_to_utf16(t.content, t.selected_range);
      // A reversed selection is reported with its ends swapped, which tells the input method that
      // the caret is at the front.
      out = t.selection_reversed ? Range_{u.end, u.start} : Range_{u.start, u.end};
    });
    return out;
  }
  std::optional<Range_> marked_text_range() override {
    std::optional<Range_> out;
    read([&](const TextInput& t) {
      if (t.marked_range) {
        text_input::Range u = range_to_utf16(t.content, *t.marked_range);
        out = Range_{u.start, u.end};
      }
    });
    return out;
  }
  void unmark_text() override {
    input_.update(app_, [](TextInput& t, Context<TextInput>& cx) { t.unmark_text(cx); });
  }
  void replace_text_in_range(std::optional<Range_> r, std::string_view text) override {
    input_.update(app_, [&](TextInput& t, Context<TextInput>& cx) { t.replace_text(convert(r), text, cx); });
  }
  void replace_and_mark_text_in_range(std::optional<Range_> r, std::string_view text,
                                      std::optional<Range_> selected) override {
    input_.update(app_, [&](TextInput& t, Context<TextInput>& cx) {
      t.compose_text(convert(r), text, convert(selected), cx);
    });
  }
  std::optional<Bounds> bounds_for_range(Range_ r) override {
    std::optional<Bounds> out;
    read([&](const TextInput& t) {
      out = t.bounds_for_range({std::min(r.start, r.end), std::max(r.start, r.end)});
    });
    return out;
  }

 private:
  template <class F>
  void read(F&& fn) {
    // When the input is gone fn is not run, and the caller returns the empty result it started
    // with.
    if (auto e = input_.upgrade()) fn(e.read(app_));
  }
  // Puts the ends in order, as a range from outside may run backwards. No range stays no range,
  // which the model takes to mean the composition or the selection.
  static std::optional<text_input::Range> convert(std::optional<Range_> r) {
    if (!r) return std::nullopt;
    return text_input::Range{std::min(r->start, r->end), std::max(r->start, r->end)};
  }
  framework::WeakEntity<TextInput> input_;
  App& app_;
};

}  // namespace

// The view.

namespace {

template <class A, class F>
framework::StatefulDiv with_action(framework::StatefulDiv div, framework::WeakEntity<TextInput> input, F fn) {
  // The weak handle matters: the input renders the element tree, and a strong one in its listeners
  // would let the tree keep the input alive.
  return std::move(div).on_action<A>([input, fn](const A&, Window& w, App& app) {
    input.update(app, [&](TextInput& t, Context<TextInput>& cx) { fn(t, w, cx); });
  });
}

}  // namespace

// The lambda captures nothing, so the call can only use t, w and c, which the macro names. Each
// use wraps root once more and stores it back, so root and weak must be in scope.
#define TAVRIN_TEXT_INPUT_ACTION(Type, call) \
  root =                                     \
      with_action<Type>(std::move(root), weak, [](TextInput& t, Window& w, Context<TextInput>& c) { call; })

framework::AnyElement TextInput::render(Window& window, Context<TextInput>& cx) {
  (void)window;
  auto weak = cx.weak_entity();
  framework::AccessibilityProps a11y;
  a11y.role = framework::Role::TextInput;
  a11y.label = label_text.value_or(placeholder_text);
  a11y.value = content;
  // Caret and anchor are the two ends of the selection by role, not by order, so a screen reader
  // can tell which end moves.
  a11y.caret = cursor_offset();
  a11y.anchor = selection_reversed ? selected_range.end : selected_range.start;
  auto root = framework::div()
                  .id("text-input")
                  .key_context("TextInput")
                  .track_focus(focus)
                  .accessibility(std::move(a11y))
                  .cursor(framework::CursorStyle::IBeam)
                  .w_full()
                  .when(is_multi_line && !height_limit, [](auto d) { return std::move(d).h_full(); });
  TAVRIN_TEXT_INPUT_ACTION(Backspace, (void)w; t.backspace(c));
  TAVRIN_TEXT_INPUT_ACTION(Delete, (void)w; t.delete_forward(c));
  TAVRIN_TEXT_INPUT_ACTION(DeleteWordLeft, (void)w; t.delete_word_left(c));
  TAVRIN_TEXT_INPUT_ACTION(DeleteWordRight, (void)w; t.delete_word_right(c));
  TAVRIN_TEXT_INPUT_ACTION(Left, (void)w; t.left(c));
  TAVRIN_TEXT_INPUT_ACTION(Right, (void)w; t.right(c));
  TAVRIN_TEXT_INPUT_ACTION(Up, (void)w; t.up(c));
  TAVRIN_TEXT_INPUT_ACTION(Down, (void)w; t.down(c));
  TAVRIN_TEXT_INPUT_ACTION(WordLeft, (void)w; t.word_left(c));
  TAVRIN_TEXT_INPUT_ACTION(WordRight, (void)w; t.word_right(c));
  TAVRIN_TEXT_INPUT_ACTION(SelectLeft, (void)w; t.select_left(c));
  TAVRIN_TEXT_INPUT_ACTION(SelectRight, (void)w; t.select_right(c));
  TAVRIN_TEXT_INPUT_ACTION(SelectUp, (void)w; t.select_up(c));
  TAVRIN_TEXT_INPUT_ACTION(SelectDown, (void)w; t.select_down(c));
  TAVRIN_TEXT_INPUT_ACTION(SelectWordLeft, (void)w; t.select_word_left(c));
  TAVRIN_TEXT_INPUT_ACTION(SelectWordRight, (void)w; t.select_word_right(c));
  TAVRIN_TEXT_INPUT_ACTION(SelectAll, (void)w; t.select_all(c));
  TAVRIN_TEXT_INPUT_ACTION(Home, (void)w; t.home(c));
  TAVRIN_TEXT_INPUT_ACTION(End, (void)w; t.end(c));
  TAVRIN_TEXT_INPUT_ACTION(SelectToHome, (void)w; t.select_to_home(c));
  TAVRIN_TEXT_INPUT_ACTION(SelectToEnd, (void)w; t.select_to_end(c));
  TAVRIN_TEXT_INPUT_ACTION(Paste, (void)w; t.paste(c));
  TAVRIN_TEXT_INPUT_ACTION(Cut, (void)w; t.cut(c));
  TAVRIN_TEXT_INPUT_ACTION(Copy, (void)w; t.copy(c));
  TAVRIN_TEXT_INPUT_ACTION(Enter, (void)w; t.enter(c));
  TAVRIN_TEXT_INPUT_ACTION(Escape, t.escape(w, c));
  TAVRIN_TEXT_INPUT_ACTION(ShowCharacterPalette, t.show_character_palette(w, c));
  using framework::MouseButton;
  // The release is also listened for outside the field. Otherwise a drag that ends elsewhere would
  // leave is_selecting set, and later moves over the field would go on selecting with no button
  // down.
  return std::move(root)
      .on_mouse_down(MouseButton::Left,
                     [weak](const framework::MouseDownEvent& e, Window& w, App& app) {
                       weak.update(app,
                                   [&](TextInput& t, Context<TextInput>& c) { t.on_mouse_down(e, w, c); });
                     })
      .on_mouse_up(MouseButton::Left,
                   [weak](const framework::MouseUpEvent&, Window&, App& app) {
                     weak.update(app, [&](TextInput& t, Context<TextInput>& c) { t.on_mouse_up(c); });
                   })
      .on_mouse_up_out(MouseButton::Left,
                       [weak](const framework::MouseUpEvent&, Window&, App& app) {
                         weak.update(app, [&](TextInput& t, Context<TextInput>& c) { t.on_mouse_up(c); });
                       })
      .on_mouse_move([weak](const framework::MouseMoveEvent& e, Window&, App& app) {
        weak.update(app, [&](TextInput& t, Context<TextInput>& c) { t.on_mouse_move(e, c); });
      })
      .on_scroll_wheel([weak](const framework::ScrollWheelEvent& e, Window&, App& app) {
        weak.update(app, [&](TextInput& t, Context<TextInput>& c) { t.on_scroll(e, c); });
      })
      .child(TextInputElement(cx.entity()));
}
#undef TAVRIN_TEXT_INPUT_ACTION

void bind_keys(App& app) {
  auto& reg = app.actions();
  reg.add<Backspace>(), reg.add<Delete>(), reg.add<DeleteWordLeft>(), reg.add<DeleteWordRight>();
  reg.add<Left>(), reg.add<Right>(), reg.add<Up>(), reg.add<Down>(), reg.add<WordLeft>(),
      reg.add<WordRight>();
  reg.add<SelectLeft>(), reg.add<SelectRight>(), reg.add<SelectUp>(), reg.add<SelectDown>();
  reg.add<SelectWordLeft>(), reg.add<SelectWordRight>(), reg.add<SelectAll>(), reg.add<Home>(),
      reg.add<End>();
  reg.add<SelectToHome>(), reg.add<SelectToEnd>(), reg.add<Paste>(), reg.add<Cut>(), reg.add<Copy>();
  reg.add<Enter>(), reg.add<Escape>(), reg.add<ShowCharacterPalette>();
  // Has to equal the key context set in render, or none of these keys would reach the field.
  const std::string c = "TextInput";
  using framework::KeyBinding;
  app.bind_keys({
      KeyBinding("backspace", Backspace{}, c),
      KeyBinding("delete", Delete{}, c),
      KeyBinding("ctrl-backspace", DeleteWordLeft{}, c),
      KeyBinding("ctrl-delete", DeleteWordRight{}, c),
      KeyBinding("left", Left{}, c),
      KeyBinding("right", Right{}, c),
      KeyBinding("up", Up{}, c),
      KeyBinding("down", Down{}, c),
      KeyBinding("ctrl-left", WordLeft{}, c),
      KeyBinding("ctrl-right", WordRight{}, c),
      KeyBinding("shift-left", SelectLeft{}, c),
      KeyBinding("shift-right", SelectRight{}, c),
      KeyBinding("shift-up", SelectUp{}, c),
      KeyBinding("shift-down", SelectDown{}, c),
      KeyBinding("ctrl-shift-left", SelectWordLeft{}, c),
      KeyBinding("ctrl-shift-right", SelectWordRight{}, c),
      KeyBinding("ctrl-a", SelectAll{}, c),
      KeyBinding("home", Home{}, c),
      KeyBinding("end", End{}, c),
      KeyBinding("cmd-left", Home{}, c),
      KeyBinding("cmd-right", End{}, c),
      KeyBinding("ctrl-home", Home{}, c),
      KeyBinding("ctrl-end", End{}, c),
      KeyBinding("shift-home", SelectToHome{}, c),
      KeyBinding("shift-end", SelectToEnd{}, c),
      KeyBinding("cmd-shift-left", SelectToHome{}, c),
      KeyBinding("cmd-shift-right", SelectToEnd{}, c),
      KeyBinding("ctrl-v", Paste{}, c),
      KeyBinding("ctrl-x", Cut{}, c),
      KeyBinding("ctrl-c", Copy{}, c),
      KeyBinding("enter", Enter{}, c),
      KeyBinding("escape", Escape{}, c),
      KeyBinding("ctrl-cmd-space", ShowCharacterPalette{}, c),
  });
  app.bind_keys({
      KeyBinding("ctrl-shift-home", SelectToHome{}, c),
      KeyBinding("ctrl-shift-end", SelectToEnd{}, c),
      KeyBinding("shift-insert", Paste{}, c),
      KeyBinding("ctrl-insert", Copy{}, c),
      KeyBinding("shift-delete", Cut{}, c),
  });
}

// The element.

namespace {

struct LineMetrics {
  float font_size, line_height;
  framework::TextStyle style;
};

TextRun base_run(std::size_t len, const framework::TextStyle& style, Hsla color) {
  TextRun run;
  run.len = len;
  run.font = {style.font_family, style.font_weight, style.font_style, style.font_features};
  run.color = color;
  return run;
}

LineMetrics metrics(Window& window) {
  framework::TextStyle ts = window.text_style();
  const float rem = window.rem_size();
  return {ts.font_size_px(rem), ts.line_height_px(rem), ts};
}

// The runs of [a, b) out of runs covering the whole text.
std::vector<TextRun> slice_runs(const std::vector<TextRun>& runs, std::size_t a, std::size_t b) {
  std::vector<TextRun> out;
  std::size_t at = 0;
  for (const auto& r : runs) {
    // Intersects the run with the wanted range in offsets of the whole text. Runs of 4 and 6 bytes
    // sliced at 2..7 give parts of 2 and 3 bytes. Runs outside the range leave nothing behind.
    const std::size_t s = std::max(at, a), e = std::min(at + r.len, b);
    if (s < e) {
      TextRun part = r;
      part.len = e - s;
      out.push_back(part);
    }
    at += r.len;
    if (at >= b) break;
  }
  return out;
}

// Unwrapped lines longer than this are shaped in pieces of about this size.
constexpr std::size_t kPieceBytes = 512;

// Right-to-left letters (from U+0580 to U+08FF, the Hebrew and Arabic
// presentation forms, and the right-to-left supplementary blocks): such a line is shaped
// whole, since pieces placed left to right would break its visual order.
bool has_right_to_left(std::string_view text) {
  // Looks at lead bytes and at most two bytes after them, without decoding, which keeps the scan
  // cheap on long lines.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0xD6) continue;      // ASCII, continuation bytes and lead bytes below U+0580
    if (c <= 0xDF) return true;  // U+0580..U+07FF: Hebrew, Arabic, Syriac, Thaana, N'Ko
    if (c == 0xE0 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA4)
      return true;  // U+0800..U+08FF: Samaritan, Mandaic, Arabic extensions
    if (c == 0xEF && i + 1 < text.size()) {
      const auto d = static_cast<unsigned char>(text[i + 1]);
      // Only the second byte is tested, so a few left-to-right characters in the same blocks count
      // too, such as the ligature U+FB01. That only means the line is shaped whole.
      if ((d >= 0xAC && d <= 0xB7) || (d >= 0xB9 && d <= 0xBB))
        return true;  // U+FB1D..U+FDFF, U+FE70..U+FEFF
    }
    if (c == 0xF0 && i + 1 < text.size()) {
      const auto d = static_cast<unsigned char>(text[i + 1]);
      if ((d == 0x90 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 2]) >= 0xA0) || d == 0x9E)
        return true;  // U+10800..U+10FFF, U+1E800..U+1EFFF
    }
  }
  return false;
}

// Where the piece starting at `start` of `line` ends: after the first space
// past kPieceBytes that an ASCII character follows (so no combining mark is
// cut from its space), or the line's end.
std::size_t piece_end(std::string_view line, std::size_t start) {
  // Up to 1024 remaining bytes stay in one piece, so a split never leaves a tiny tail. In a longer
  // line whose first space from byte 512 on is at 515, the first piece ends at 516 and keeps the
  // space. The result lies past start unless the line is used up, so the caller's loop moves on.
  if (line.size() - start <= 2 * kPieceBytes) return line.size();
  for (std::size_t space = line.find(' ', start + kPieceBytes); space != std::string_view::npos;
       space = line.find(' ', space + 1)) {
    if (space + 1 >= line.size()) break;
    if (static_cast<unsigned char>(line[space + 1]) < 0x80) return space + 1;
  }
  return line.size();
}

// One shaped line per line-break separated line of `text`.
std::vector<Paragraph> shape_paragraphs(Window& window, App& app, const std::string& text,
                                        const std::vector<TextRun>& runs, float font_size, float line_box,
                                        std::optional<float> wrap) {
  std::vector<Paragraph> out;
  std::size_t start = 0;
  float top = 0;
  auto shape = [&](std::size_t a, std::size_t b) {
    return window.shape_cache().shape(app.text_system(), std::string_view(text).substr(a, b - a), font_size,
                                      line_box, slice_runs(runs, a, b), wrap);
  };
  // Runs at least once, so an empty text still gives one empty line for the caret to stand on. A
  // trailing break gives one as well: "a\n" has lines starting at 0 and 2.
  while (true) {
    std::size_t nl = text.find('\n', start);
    std::size_t end = nl == std::string::npos ? text.size() : nl;
    const std::string_view whole = std::string_view(text).substr(start, end - start);
    float height = line_box;
    // Only an unwrapped line can be split, since wrapping has to see the whole line to choose its
    // breaks.
    if (!wrap && whole.size() > 2 * kPieceBytes && !has_right_to_left(whole)) {
      float left = 0;
      for (std::size_t a = 0; a < whole.size();) {
        const std::size_t b = piece_end(whole, a);
        auto piece = shape(start + a, start + b);
        // One failed shaping drops all the lines, so callers must cope with an empty list.
        // Positions are then nullopt and the height is 0.
        if (!piece) return {};
        out.push_back({piece, start + a, top, left});
        // The caret after the piece's last byte is where the next piece's text goes.
        left += piece->position_for_index(piece->text().size()).x;
        // The pieces share one row, so the tallest decides where the next line begins.
        height = std::max(height, piece->size().height);
        a = b;
      }
    } else {
      auto line = shape(start, end);
      if (!line) return {};
      out.push_back({line, start, top});
      height = std::max(line->size().height, line_box);
    }
    top += height;
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

// The bottom of the last line: pieces of one line share its top.
float content_bottom(const std::vector<Paragraph>& paragraphs, float line_box) {
  if (paragraphs.empty()) return 0;
  float bottom = 0;
  for (const auto& p : paragraphs)
    bottom = std::max(bottom, p.top + std::max(p.line->size().height, line_box));
  return bottom;
}

}  // namespace

framework::LayoutId TextInputElement::request_layout(Window& window, App& app) {
  const TextInput& input = input_.read(app);
  const LineMetrics m = metrics(window);
  framework::Style style;
  style.width = framework::relative(1);
  // Without a limit the height is known beforehand: the parent's for a multi-line field and one
  // row for a single-line one. Only a limited field has to be measured by shaping its text.
  if (!input.height_limit) {
    style.height = input.is_multi_line ? framework::relative(1) : framework::px(m.line_height);
    return window.request_layout(style, {});
  }
  const std::string shown = input.content.empty() ? input.placeholder_text : input.content;
  const float k = input.spacing, limit = *input.height_limit, lh = m.line_height;
  TextRun base = base_run(shown.size(), m.style, m.style.color);
  const std::vector<TextRun> runs = shown.empty() ? std::vector<TextRun>{} : std::vector<TextRun>{base};
  // The text, runs and sizes are copied because the layout pass calls this after the present
  // function has returned. The window and app are held by reference and must still be there then.
  return window.request_measured_layout(style, [shown, runs, k, limit, lh, &window, &app,
                                                size = m.font_size](const framework::MeasureInput& in) {
    // A fixed width comes first, then a finite available one. With neither, the text is measured
    // unwrapped.
    std::optional<float> wrap = in.known_width;
    if (!wrap && std::isfinite(in.available_width)) wrap = in.available_width;
    const auto paragraphs = shape_paragraphs(window, app, shown, runs, size, lh + k, wrap);
    const float sum = content_bottom(paragraphs, lh + k);
    // Each row is spacing taller than its text, half above and half below, and the outer halves do
    // not count. With a line height of 20 and spacing 4, three rows give 72 - 4 = 68, which a
    // limit of 60 cuts to 60. One row gives 20.
    return Size{wrap.value_or(0), std::min(limit, std::max(sum - k, lh))};
  });
}

void TextInputElement::prepaint(Bounds bounds, Window& window, App& app) {
  const TextInput& input = input_.read(app);
  const auto& theme = theme::ActiveTheme::theme(app);
  const LineMetrics m = metrics(window);
  const float b = m.line_height + input.spacing;
  const bool has_content = !input.content.empty();
  const std::string& shown = has_content ? input.content : input.placeholder_text;
  const Hsla base_color = has_content                  ? m.style.color
                          : input.placeholder_color_fn ? input.placeholder_color_fn(theme)
                                                       : theme.colors.text_tertiary;
  TextRun base = base_run(shown.size(), m.style, base_color);
  std::vector<ColorSpan> spans;
  if (has_content && input.highlighter) spans = (*input.highlighter)(input.content, theme);
  // The mark refers to the content, so it is left out when the placeholder is shown.
  auto runs = text_runs(shown.size(), base, spans, has_content ? input.marked_range : std::nullopt);
  const float w = bounds.size.width, h = bounds.size.height;

  pre_ = {};
  pre_.layout.bounds = bounds;
  pre_.layout.line_height = b;
  pre_.layout.paragraphs = shape_paragraphs(window, app, shown, runs, m.font_size, b,
                                            input.is_multi_line ? std::optional(w) : std::nullopt);
  pre_.layout.content_height = std::max(0.f, content_bottom(pre_.layout.paragraphs, b) - input.spacing);

  const std::size_t cursor = has_content ? input.cursor_offset() : 0;
  // With no layout to ask, the caret falls back to the top left.
  const Point caret = position_in_layout(pre_.layout, cursor).value_or(Point{0, 0});
  float s = input.scroll_offset;
  if (!input.is_multi_line) {
    // Scrolls only as far as needed to bring the caret in. The 2 pixels kept free at the right
    // leave room for the 1.5-wide caret: at width 100, a caret at x = 150 moves the scroll from 0
    // to 52 and is drawn at 98.
    if (input.reveal_cursor) {
      if (caret.x < s)
        s = caret.x;
      else if (caret.x > s + (w - 2))
        s = caret.x - (w - 2);
    }
  } else {
    if (input.reveal_cursor) {
      if (caret.y < s)
        s = caret.y;
      else if (caret.y + b > s + h)
        s = caret.y + b - h;
    }
    // Clamped even when the caret was not to be revealed, since the content may have shrunk or the
    // field grown since the last frame. With content 68 high in a field of 60 the scroll stays
    // within 0..8.
    s = std::clamp(s, 0.f, std::max(0.f, pre_.layout.content_height - h));
  }
  pre_.scroll_offset = s;
  // The half spacing moves the first row's empty upper part out of the field, so the text begins
  // at the top edge. index_for_point and bounds_for_range apply the same shift.
  pre_.draw_offset = input.is_multi_line ? Point{0, s + 0.5f * input.spacing} : Point{s, 0};
  const Point o{bounds.origin.x - pre_.draw_offset.x, bounds.origin.y - pre_.draw_offset.y};

  if (has_content && !input.selected_range.empty()) {
    const Point a = position_in_layout(pre_.layout, input.selected_range.start).value_or(Point{0, 0});
    const Point e = position_in_layout(pre_.layout, input.selected_range.end).value_or(Point{0, 0});
    auto rect = [&](float x0, float y0, float x1, float y1) {
      pre_.selection_rects.push_back({{o.x + x0, o.y + y0}, {x1 - x0, y1 - y0}});
    };
    // A selection on one row is one box. Otherwise the first row runs to the right edge, the rows
    // between are full width, and the last starts at 0. With rows of 24, a start at y = 0 and an
    // end at 72, the rows between lie at 24 and 48.
    if (a.y == e.y) {
      rect(a.x, a.y, e.x, a.y + b);
    } else {
      rect(a.x, a.y, w, a.y + b);
      for (float y = a.y + b; y < e.y; y += b) rect(0, y, w, y + b);
      rect(0, e.y, e.x, e.y + b);
    }
  } else {
    // A caret exists only when nothing is selected, so paint never draws both.
    pre_.caret = Bounds{{o.x + caret.x, o.y + caret.y}, {1.5f, b}};
  }
  pre_.caret_color = theme.colors.text_primary;
  pre_.selection_color = theme.colors.accent.opacity(0.32f);
}

void TextInputElement::paint(Bounds bounds, Window& window, App& app) {
  const TextInput& input = input_.read(app);
  // Registered again on each paint, with a new handler that holds the input weakly.
  window.handle_input(input.focus, std::make_shared<Handler>(input_.downgrade(), app));
  window.push_content_mask(bounds);
  for (const auto& r : pre_.selection_rects)
    window.paint_quad({r, framework::Fill::solid(pre_.selection_color), {}, {}, {}});
  // Paragraphs scrolled wholly out of the clip are not painted.
  const Bounds visible = window.content_mask();
  for (const auto& p : pre_.layout.paragraphs) {
    // Uses the same draw offset as the selection boxes and caret from prepaint, so the glyphs line
    // up with them.
    const float y = bounds.origin.y + p.top - pre_.draw_offset.y;
    const float x = bounds.origin.x + p.left - pre_.draw_offset.x;
    if (y > visible.origin.y + visible.size.height || y + p.line->size().height < visible.origin.y) continue;
    if (x > visible.origin.x + visible.size.width || x + p.line->size().width < visible.origin.x) continue;
    window.paint(framework::TextPrim{p.line, {x, y}});
  }
  // The focus is checked here rather than in prepaint, which sets the caret either way.
  if (pre_.caret && input.focus.is_focused(window))
    window.paint_quad({*pre_.caret, framework::Fill::solid(pre_.caret_color), {}, {}, {}});
  window.pop_content_mask();
  // Has to come last, as the layout is moved out of pre_ and the drawing above still reads it. The
  // context is left unused, because notifying here would ask for a new frame after every frame.
  input_.update(app, [&](TextInput& t, Context<TextInput>&) {
    t.last_layout = std::move(pre_.layout);
    t.scroll_offset = pre_.scroll_offset;
    t.reveal_cursor = false;
  });
}

}  // namespace tavrin::ui::text_input
