#pragma once

// The one editable text of the interface: text, selection and input-method
// composition in UTF-8 byte offsets (UTF-16 only where the input method
// speaks it), the "TextInput" actions, the mouse and the element that lays
// out and paints it.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "interface/framework/element.h"
#include "interface/framework/window.h"
#include "interface/theme/theme.h"

namespace tavrin::ui::text_input {

using framework::App;
using framework::Bounds;
using framework::Context;
using framework::Entity;
using framework::Hsla;
using framework::Point;
using framework::Window;

struct Range {
  std::size_t start = 0, end = 0;
  bool empty() const { return start == end; }
  std::size_t len() const { return end - start; }
  friend bool operator==(const Range&, const Range&) = default;
};

struct ColorSpan {
  Range range;
  Hsla color;
};

using Highlighter = std::function<std::vector<ColorSpan>(std::string_view, const theme::Theme&)>;

// One line-break separated line of the displayed text, shaped (and wrapped).
// A long unwrapped line is shaped in pieces cut after spaces, placed side by
// side, so a keystroke reshapes one piece and only visible pieces paint.
struct Paragraph {
  std::shared_ptr<const framework::ShapedText> line;
  std::size_t start = 0;  // byte offset in the displayed text
  float top = 0;
  float left = 0;  // the piece's x within its line
};

// What the last paint laid out; every geometric query answers from it.
struct InputLayout {
  std::vector<Paragraph> paragraphs;
  Bounds bounds;
  float line_height = 0;  // one visual line, spacing included
  float content_height = 0;
};

enum class TextInputEvent { Edited, Submitted, Escaped };

// Text rules, pure.
// CR LF and lone CR become LF; a single-line input takes a space for each LF.
std::string normalize_line_breaks(std::string_view text, bool multi_line);
// Extended grapheme cluster boundaries around `offset`.
std::size_t previous_boundary(std::string_view text, std::size_t offset);
std::size_t next_boundary(std::string_view text, std::size_t offset);
// Words are word-break segments holding a letter or digit.
std::size_t previous_word_start(std::string_view text, std::size_t offset);
std::size_t next_word_end(std::string_view text, std::size_t offset);
Range range_to_utf16(std::string_view text, Range bytes);
Range range_from_utf16(std::string_view text, Range units);
// The runs covering a text of `len` bytes: colour spans (the later wins) and
// the marked range underlined.
std::vector<framework::TextRun> text_runs(std::size_t len, const framework::TextRun& base,
                                          const std::vector<ColorSpan>& spans, std::optional<Range> marked);
// Offset one visual line up (-1) or down (+1) from `offset`, if there is one.
std::optional<std::size_t> vertical_offset(const InputLayout& layout, std::string_view text,
                                           std::size_t offset, int direction);
// Position of `offset` within the layout's text (paragraph top added).
std::optional<Point> position_in_layout(const InputLayout& layout, std::size_t offset);

// Actions of the "TextInput" key context.
TAVRIN_ACTION(Backspace, "text_input::Backspace");
TAVRIN_ACTION(Delete, "text_input::Delete");
TAVRIN_ACTION(DeleteWordLeft, "text_input::DeleteWordLeft");
TAVRIN_ACTION(DeleteWordRight, "text_input::DeleteWordRight");
TAVRIN_ACTION(Left, "text_input::Left");
TAVRIN_ACTION(Right, "text_input::Right");
TAVRIN_ACTION(Up, "text_input::Up");
TAVRIN_ACTION(Down, "text_input::Down");
TAVRIN_ACTION(WordLeft, "text_input::WordLeft");
TAVRIN_ACTION(WordRight, "text_input::WordRight");
TAVRIN_ACTION(SelectLeft, "text_input::SelectLeft");
TAVRIN_ACTION(SelectRight, "text_input::SelectRight");
TAVRIN_ACTION(SelectUp, "text_input::SelectUp");
TAVRIN_ACTION(SelectDown, "text_input::SelectDown");
TAVRIN_ACTION(SelectWordLeft, "text_input::SelectWordLeft");
TAVRIN_ACTION(SelectWordRight, "text_input::SelectWordRight");
TAVRIN_ACTION(SelectAll, "text_input::SelectAll");
TAVRIN_ACTION(Home, "text_input::Home");
TAVRIN_ACTION(End, "text_input::End");
TAVRIN_ACTION(SelectToHome, "text_input::SelectToHome");
TAVRIN_ACTION(SelectToEnd, "text_input::SelectToEnd");
TAVRIN_ACTION(Paste, "text_input::Paste");
TAVRIN_ACTION(Cut, "text_input::Cut");
TAVRIN_ACTION(Copy, "text_input::Copy");
TAVRIN_ACTION(Enter, "text_input::Enter");
TAVRIN_ACTION(Escape, "text_input::Escape");
TAVRIN_ACTION(ShowCharacterPalette, "text_input::ShowCharacterPalette");

// Registers the actions and the 38 "TextInput" key bindings.
void bind_keys(App& app);

class TextInput {
 public:
  explicit TextInput(App& app);

  // Builders.
  [[nodiscard]] TextInput placeholder(std::string text) &&;
  [[nodiscard]] TextInput placeholder_color(std::function<Hsla(const theme::Theme&)> fn) &&;
  [[nodiscard]] TextInput label(std::string text) &&;
  [[nodiscard]] TextInput multi_line() &&;
  [[nodiscard]] TextInput line_spacing(float px) &&;
  [[nodiscard]] TextInput max_height(float px) &&;

  // For owners.
  const std::string& text() const { return content; }
  void set_text(std::string text, Context<TextInput>& cx);
  void set_placeholder(std::string text, Context<TextInput>& cx);
  void set_highlighter(std::optional<Highlighter> fn, Context<TextInput>& cx);
  const framework::FocusHandle& focus_handle() const { return focus; }

  // The model.
  std::size_t cursor_offset() const { return selection_reversed ? selected_range.start : selected_range.end; }
  void move_to(std::size_t offset, Context<TextInput>& cx);
  void select_to(std::size_t offset, Context<TextInput>& cx);
  // Ranges in UTF-16 code units.
  void replace_text(std::optional<Range> range, std::string_view text, Context<TextInput>& cx);
  void compose_text(std::optional<Range> range, std::string_view text, std::optional<Range> selection,
                    Context<TextInput>& cx);
  void unmark_text(Context<TextInput>& cx);
  std::optional<std::size_t> vertical_target(int direction) const;
  std::size_t index_for_point(Point window_point) const;
  std::optional<Bounds> bounds_for_range(Range utf16) const;

  // Action handlers.
  void backspace(Context<TextInput>& cx);
  void delete_forward(Context<TextInput>& cx);
  void delete_word_left(Context<TextInput>& cx);
  void delete_word_right(Context<TextInput>& cx);
  void left(Context<TextInput>& cx);
  void right(Context<TextInput>& cx);
  void up(Context<TextInput>& cx);
  void down(Context<TextInput>& cx);
  void word_left(Context<TextInput>& cx);
  void word_right(Context<TextInput>& cx);
  void select_left(Context<TextInput>& cx);
  void select_right(Context<TextInput>& cx);
  void select_up(Context<TextInput>& cx);
  void select_down(Context<TextInput>& cx);
  void select_word_left(Context<TextInput>& cx);
  void select_word_right(Context<TextInput>& cx);
  void select_all(Context<TextInput>& cx);
  void home(Context<TextInput>& cx);
  void end(Context<TextInput>& cx);
  void select_to_home(Context<TextInput>& cx);
  void select_to_end(Context<TextInput>& cx);
  void paste(Context<TextInput>& cx);
  void cut(Context<TextInput>& cx);
  void copy(Context<TextInput>& cx);
  void enter(Context<TextInput>& cx);
  void escape(Window& window, Context<TextInput>& cx);
  void show_character_palette(Window& window, Context<TextInput>& cx);

  // Mouse.
  void on_mouse_down(const framework::MouseDownEvent& e, Window& window, Context<TextInput>& cx);
  void on_mouse_up(Context<TextInput>& cx);
  void on_mouse_move(const framework::MouseMoveEvent& e, Context<TextInput>& cx);
  void on_scroll(const framework::ScrollWheelEvent& e, Context<TextInput>& cx);

  framework::AnyElement render(Window& window, Context<TextInput>& cx);

  std::string content;
  std::string placeholder_text;
  std::function<Hsla(const theme::Theme&)> placeholder_color_fn;
  std::optional<std::string> label_text;
  bool is_multi_line = false;
  // Typing, pasting and input-method text change nothing; set_text still does.
  bool read_only = false;
  float spacing = 0;
  std::optional<float> height_limit;
  std::optional<Highlighter> highlighter;
  framework::FocusHandle focus;
  Range selected_range;
  bool selection_reversed = false;
  std::optional<Range> marked_range;
  std::optional<InputLayout> last_layout;
  float scroll_offset = 0;
  bool is_selecting = false;
  bool reveal_cursor = false;

 private:
  void selection_changed(Context<TextInput>& cx);
  void delete_with(std::size_t (*extend)(std::string_view, std::size_t), Context<TextInput>& cx);
  // Brings a stored offset back into the text, on a character boundary.
  std::size_t clamp_offset(std::size_t offset) const;
};

// Lays out, scrolls and paints one input; rebuilt every frame.
class TextInputElement : public framework::Element {
 public:
  explicit TextInputElement(Entity<TextInput> input) : input_(std::move(input)) {}
  framework::LayoutId request_layout(Window& window, App& app) override;
  void prepaint(Bounds bounds, Window& window, App& app) override;
  void paint(Bounds bounds, Window& window, App& app) override;

 private:
  Entity<TextInput> input_;
  struct Prepaint {
    InputLayout layout;
    std::vector<Bounds> selection_rects;
    Hsla caret_color, selection_color;
    std::optional<Bounds> caret;
    float scroll_offset = 0;
    Point draw_offset;
  } pre_;
};

}  // namespace tavrin::ui::text_input
