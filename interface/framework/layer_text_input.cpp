/*
 * Relays text input between the compositor and the input handler of the focused window. Outward,
 * update() takes a snapshot of the text field and sends it when it differs from the last one sent.
 * Inward, the text events just fill `pending_`, and done() applies them together, then reports the
 * field's new state. The enter and leave events choose the window, held as a raw pointer that
 * forget() must drop before the window dies. The protocol counts UTF-8 bytes and the input handler
 * UTF-16 units, so offsets are converted on the way.
 */
#include "interface/framework/layer_text_input.h"

#include <wayland-client.h>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <utility>

#include "interface/framework/text_system.h"
#include "interface/framework/window.h"
#include "text-input-unstable-v3-client.h"

namespace tavrin::framework {

namespace {

// The protocol carries at most 4000 bytes of the text around the caret.
constexpr std::size_t kSurroundingLimit = 4000;

// `at` moved back onto the start of the UTF-8 character it falls in.
std::size_t char_start(const std::string& text, std::size_t at) {
  // Offsets past the end become the end, which counts as a boundary. In "é" (2 bytes), 1 moves
  // back to 0 and 2 stays.
  at = std::min(at, text.size());
  while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  return at;
}

std::size_t utf16(const std::string& text, std::size_t bytes) {
  return text.empty() ? 0 : utf8_to_utf16_offset(text, bytes);
}

}  // namespace

// C callbacks that find their object through the listener's `data` pointer. The listener's entries
// must keep the order of the protocol's event table, since they are matched by position.
struct LayerTextInputEvents {
  static LayerTextInput& self(void* data) { return *static_cast<LayerTextInput*>(data); }
  static void enter(void* d, zwp_text_input_v3*, wl_surface* s) { self(d).enter(s); }
  static void leave(void* d, zwp_text_input_v3*, wl_surface*) { self(d).leave(); }
  static void preedit(void* d, zwp_text_input_v3*, const char* text, std::int32_t begin, std::int32_t) {
    self(d).pending_.preedit = text ? text : "";
    // A negative start is kept as it is: done() then puts the caret at the end of the composition.
    self(d).pending_.preedit_cursor = begin;
  }
  static void commit(void* d, zwp_text_input_v3*, const char* text) {
    self(d).pending_.commit = text ? text : "";
  }
  static void remove(void* d, zwp_text_input_v3*, std::uint32_t before, std::uint32_t after) {
    self(d).pending_.delete_before = before;
    self(d).pending_.delete_after = after;
  }
  static void done(void* d, zwp_text_input_v3*, std::uint32_t) { self(d).done(); }
  static constexpr zwp_text_input_v3_listener listener{enter, leave, preedit, commit, remove, done};
};

LayerTextInput::LayerTextInput(zwp_text_input_manager_v3* manager, wl_seat* seat,
                               std::function<Window*(wl_surface*)> window_of)
    : input_(zwp_text_input_manager_v3_get_text_input(manager, seat)), window_of_(std::move(window_of)) {
  // The listener keeps `this`, so the object has to stay at its address until the destructor
  // destroys the input.
  zwp_text_input_v3_add_listener(input_, &LayerTextInputEvents::listener, this);
}

LayerTextInput::~LayerTextInput() {
  if (input_) zwp_text_input_v3_destroy(input_);
}

void LayerTextInput::enter(wl_surface* surface) {
  focused_ = window_of_(surface);
  update();
}

void LayerTextInput::disable() {
  // Requests are held by the compositor until a commit, so the disable needs its own.
  if (enabled_) {
    zwp_text_input_v3_disable(input_);
    zwp_text_input_v3_commit(input_);
  }
  enabled_ = false;
  sent_.reset();
}

void LayerTextInput::leave() {
  disable();
  focused_ = nullptr;
  pending_ = {};
}

void LayerTextInput::forget(Window& window) {
  // Another window's end leaves the current focus and its pending text alone.
  if (focused_ == &window) leave();
}

std::optional<LayerTextInput::State> LayerTextInput::state_of(Window& window) const {
  InputHandler* h = window.input_handler();
  if (!h) return std::nullopt;
  // The text without what is being composed, the caret and anchor in bytes.
  std::string text = h->text_for_range({0, std::numeric_limits<std::size_t>::max()});
  auto sel = h->selected_text_range().value_or(InputHandler::Range{});
  auto bytes = [&](std::size_t units) { return text.empty() ? 0 : utf16_to_utf8_offset(text, units); };
  std::size_t cursor = bytes(sel.end), anchor = bytes(sel.start);
  if (auto marked = h->marked_text_range()) {
    // With "XY" being composed in "abXYcd", the text becomes "abcd" and both caret and anchor land
    // on 2.
    const std::size_t from = bytes(marked->start), to = bytes(marked->end);
    text.erase(from, to - from);
    cursor = anchor = from;
  }
  State s;
  std::size_t begin = 0;
  if (text.size() >= kSurroundingLimit) {
    // The cut starts about half the limit before the caret. With the caret at 5000 of 10000 ASCII
    // bytes, bytes 3000 to 6999 are kept and the caret is sent as 2000.
    begin = char_start(text, cursor > kSurroundingLimit / 2 ? cursor - kSurroundingLimit / 2 : 0);
    const std::size_t end = char_start(text, begin + kSurroundingLimit - 1);
    text = text.substr(begin, end - begin);
  }
  // An anchor outside the cut is pinned to its nearer edge.
  s.cursor = static_cast<int>(std::clamp(cursor, begin, begin + text.size()) - begin);
  s.anchor = static_cast<int>(std::clamp(anchor, begin, begin + text.size()) - begin);
  s.surrounding = std::move(text);
  if (auto b = h->bounds_for_range(sel))
    s.caret = std::array<int, 4>{static_cast<int>(b->origin.x), static_cast<int>(b->origin.y),
                                 std::max(1, static_cast<int>(b->size.width)),
                                 std::max(1, static_cast<int>(b->size.height))};
  return s;
}

void LayerTextInput::update() {
  if (!input_) return;
  auto state = focused_ ? state_of(*focused_) : std::nullopt;
  if (!state) return disable();
  // Unchanged state sends nothing, so callers may call this freely.
  if (enabled_ && state == sent_) return;
  if (!enabled_) {
    // Enabling starts from a clean state: everything is told again.
    zwp_text_input_v3_enable(input_);
    zwp_text_input_v3_set_content_type(input_, ZWP_TEXT_INPUT_V3_CONTENT_HINT_NONE,
                                       ZWP_TEXT_INPUT_V3_CONTENT_PURPOSE_NORMAL);
    enabled_ = true;
  }
  zwp_text_input_v3_set_surrounding_text(input_, state->surrounding.c_str(), state->cursor, state->anchor);
  zwp_text_input_v3_set_text_change_cause(input_, by_input_method_
                                                      ? ZWP_TEXT_INPUT_V3_CHANGE_CAUSE_INPUT_METHOD
                                                      : ZWP_TEXT_INPUT_V3_CHANGE_CAUSE_OTHER);
  if (const auto& c = state->caret)
    zwp_text_input_v3_set_cursor_rectangle(input_, (*c)[0], (*c)[1], (*c)[2], (*c)[3]);
  zwp_text_input_v3_commit(input_);
  sent_ = std::move(state);
}

// In the protocol's order: the composed text goes, the text around the
// caret is deleted, the commit is inserted, and the new composition shows
// with its caret.
void LayerTextInput::done() {
  // Taken out first, so the next batch starts empty even when no handler is there to receive this
  // one.
  const Pending p = std::exchange(pending_, {});
  InputHandler* h = focused_ ? focused_->input_handler() : nullptr;
  if (!h) return;
  std::optional<InputHandler::Range> marked = h->marked_text_range();
  if (p.delete_before > 0 || p.delete_after > 0) {
    if (marked) h->replace_text_in_range(*marked, "");
    marked.reset();
    const std::string text = h->text_for_range({0, std::numeric_limits<std::size_t>::max()});
    const auto sel = h->selected_text_range().value_or(InputHandler::Range{});
    const std::size_t from = text.empty() ? 0 : utf16_to_utf8_offset(text, sel.start);
    const std::size_t to = text.empty() ? 0 : utf16_to_utf8_offset(text, sel.end);
    // The tail is deleted first, so offsets before the caret, read from the same copy of the text,
    // still hold. In "abcdef" with the caret at 3, one before and two after: 3 to 5 goes, then 2
    // to 3, leaving "abf".
    const std::size_t after = char_start(text, to + p.delete_after);
    if (after > to) h->replace_text_in_range(InputHandler::Range{utf16(text, to), utf16(text, after)}, "");
    const std::size_t before = char_start(text, from > p.delete_before ? from - p.delete_before : 0);
    if (before < from)
      h->replace_text_in_range(InputHandler::Range{utf16(text, before), utf16(text, from)}, "");
  }
  const std::size_t preedit_units = utf16(p.preedit, p.preedit.size());
  const std::size_t caret =
      p.preedit_cursor < 0
          ? preedit_units
          : utf16(p.preedit, char_start(p.preedit, static_cast<std::size_t>(p.preedit_cursor)));
  const InputHandler::Range in_preedit{caret, caret};
  // An empty batch clears the old composition. When a commit comes with a new composition, the
  // commit takes the old one's place, so the new one is inserted with no range.
  if (!p.commit.empty() || p.preedit.empty()) {
    if (!p.commit.empty() || marked) h->replace_text_in_range(marked, p.commit);
    if (!p.preedit.empty())
      h->replace_and_mark_text_in_range(std::nullopt, p.preedit, in_preedit);
    else
      h->unmark_text();
  } else {
    h->replace_and_mark_text_in_range(marked, p.preedit, in_preedit);
  }
  focused_->refresh();
  // Raised around this update alone, so that the change is reported as the input method's own.
  by_input_method_ = true;
  update();
  by_input_method_ = false;
}

}  // namespace tavrin::framework
