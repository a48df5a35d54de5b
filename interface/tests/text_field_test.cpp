/*
 * Checks how a text field's box looks and reacts, and how the header search opens, reports its
 * query and closes again. Input is dispatched to a harness window, the clock is moved by hand, and
 * the results are read back from the painted scene, the element ids of the last frame and the
 * accessibility nodes. Because of that, a draw has to follow each change before it can be
 * observed, and animated colours or sizes need the clock moved first. The search tests build on
 * the same fixture as the field tests and add a counter of query changes.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "interface/ui/field_chrome.h"
#include "interface/ui/header_search.h"
#include "testing/interface_harness.h"

namespace tavrin::ui {
namespace {

using namespace framework;
using namespace std::chrono_literals;
using header_search::HeaderSearch;
using header_search::QueryChanged;
using text_field::TextField;
using text_input::TextInput;

// Every test starts in the light appearance with the text input's keys bound; w is set by the test
// itself once it opens a window, and the helpers below need it.
struct Fields : ::testing::Test {
  testing::InterfaceHarness h;
  Window* w = nullptr;

  void SetUp() override {
    h.app->set_global(theme::Theme::for_appearance(false));
    text_input::bind_keys(*h.app);
  }
  void appearance(bool dark) { h.app->set_global(theme::Theme::for_appearance(dark)); }
  // Looked up again on each call, so expectations follow the last appearance() instead of the
  // theme a test began with.
  const theme::colors::Colors& colors() { return theme::ActiveTheme::theme(*h.app).colors; }
  // The box quads painted exactly over the element `id`: its background, then its border.
  std::vector<QuadPrim> quads_over(const char* id) {
    std::vector<QuadPrim> out;
    // The id must exist in the last drawn frame, as the lookup is dereferenced unchecked. Quads
    // are matched by exact origin and size, so a box inset by even one pixel is not counted.
    auto b = w->bounds_of(*w->global_id_for(id));
    for (const auto& p : w->scene().primitives())
      if (auto* q = std::get_if<QuadPrim>(&p);
          q && b && q->bounds.origin == b->origin && q->bounds.size == b->size)
        out.push_back(*q);
    return out;
  }
  Hsla background(const char* id) {
    // The box is painted as separate quads for fill and border. A quad with a top border is
    // skipped here so that the fill's colour is what comes back; with no match the result is
    // transparent black.
    for (const auto& q : quads_over(id))
      if (q.background && q.border_widths.top == 0) return q.background->color;
    return transparent_black();
  }
  Hsla border(const char* id) {
    for (const auto& q : quads_over(id))
      if (q.border_widths.top > 0) return q.border_color;
    return transparent_black();
  }
  void settle() {
    // Half a second is longer than the colour and size transitions tested here, so the draw that
    // follows shows their final state.
    h.app->advance_clock(500ms);
    h.app->run_until_idle();
    w->draw();
  }
  void key(const char* k) {
    w->dispatch_key_down({*Keystroke::parse(k), false});
    h.app->run_until_idle();
    w->draw();
  }
  void type(std::string_view s) {
    // Goes byte by byte, so it suits ASCII text alone: a multi-byte character would be sent as
    // broken pieces.
    for (char c : s) w->dispatch_key_down({Keystroke{{}, std::string(1, c), std::string(1, c)}, false});
    h.app->run_until_idle();
    w->draw();
  }
  void click(const char* id) {
    auto b = *w->bounds_of(*w->global_id_for(id));
    Point p{b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2};
    // The move comes first so that the pointer is over the element when the button goes down, and
    // the frame drawn between press and release lets the element react to the press.
    w->dispatch_mouse_move({p, std::nullopt, {}});
    w->dispatch_mouse_down({MouseButton::Left, p, {}, 1});
    w->draw();
    w->dispatch_mouse_up({MouseButton::Left, p, {}, 1});
    h.app->run_until_idle();
    w->draw();
  }
  void hover(const char* id) {
    auto b = *w->bounds_of(*w->global_id_for(id));
    w->dispatch_mouse_move({{b.origin.x + 2, b.origin.y + 2}, std::nullopt, {}});
    w->draw();
  }
};

Window& open_field(testing::InterfaceHarness& h, Entity<TextInput> input, bool invalid,
                   bool monospaced = false) {
  // The builder holds the entity handle by value and makes a new TextField on each render, so
  // state that must last lives in the input. Padding of 14 on both sides leaves 60 - 28 = 32
  // pixels of height for the field.
  return h.open({260, 60}, [input, invalid, monospaced](Window& win, App& app) -> AnyElement {
    return div().p(px(14)).child(TextField{input, "name", monospaced, invalid}.render(win, app));
  });
}

// Walks one field through rest, hover and focus in each appearance. Hover changes the light
// field's border but not its fill, while the dark fill goes from 0.035 to 0.05.
TEST_F(Fields, ChromeFollowsHoverAndFocusByAppearance) {
  for (bool dark : {false, true}) {
    appearance(dark);
    auto input = h.app->new_entity<TextInput>(TextInput(*h.app));
    w = &open_field(h, input, false);
    const Hsla tint = dark ? white() : black();
    EXPECT_EQ(background("name"), tint.opacity(0.035f)) << dark;
    EXPECT_EQ(border("name"), colors().border.opacity(0.8f));
    hover("name");
    settle();
    EXPECT_EQ(background("name"), dark ? white().opacity(0.05f) : black().opacity(0.035f));
    EXPECT_EQ(border("name"), colors().border);
    input.read(*h.app).focus.focus(*w);
    w->draw();
    // 60 ms after the focus was drawn the border is still on its way, so it must equal neither the
    // hover colour nor the focus colour.
    h.app->advance_clock(60ms);
    w->draw();
    const Hsla halfway = border("name");
    EXPECT_NE(halfway, colors().border);
    EXPECT_NE(halfway, colors().accent.opacity(dark ? 0.65f : 1.0f));
    settle();
    EXPECT_EQ(background("name"), dark ? white().opacity(0.06f) : black().opacity(0.02f));
    EXPECT_EQ(border("name"), colors().accent.opacity(dark ? 0.65f : 1.0f));
    // The next round opens its own window with a new input under the other theme.
    h.app->close_window(*w);
  }
}

// The error colour outranks hover and focus on the border, while the fill still changes to the
// focused one.
TEST_F(Fields, AnInvalidFieldKeepsItsRedBorder) {
  auto input = h.app->new_entity<TextInput>(TextInput(*h.app));
  w = &open_field(h, input, true);
  const Hsla red = colors().danger.opacity(0.6f);
  EXPECT_EQ(border("name"), red);
  hover("name");
  input.read(*h.app).focus.focus(*w);
  w->draw();
  settle();
  EXPECT_EQ(border("name"), red);
  EXPECT_EQ(background("name"), black().opacity(0.02f));
}

TEST_F(Fields, ATextFieldIs32PixelsHighAndAPressInItsPaddingFocusesTheInput) {
  auto input = h.app->new_entity<TextInput>(TextInput(*h.app));
  w = &open_field(h, input, false, true);
  auto field = *w->bounds_of(*w->global_id_for("name"));
  EXPECT_FLOAT_EQ(field.size.height, 32);
  auto text = *w->bounds_of(*w->global_id_for("text-input"));
  EXPECT_FLOAT_EQ(text.origin.x - field.origin.x, 10);
  EXPECT_NEAR(text.origin.y + text.size.height / 2, field.origin.y + 16, 0.5);
  // Four pixels in is left of the text, which starts at 10, so the press lands on the field's box
  // and not on the input itself.
  const Point padding{field.origin.x + 4, field.origin.y + 16};
  w->dispatch_mouse_move({padding, std::nullopt, {}});
  w->dispatch_mouse_down({MouseButton::Left, padding, {}, 1});
  w->draw();
  EXPECT_TRUE(input.read(*h.app).focus.is_focused(*w));
  EXPECT_EQ(w->cursor_style(), CursorStyle::IBeam);
}

struct Search : Fields {
  Entity<HeaderSearch> search;
  int changes = 0;
  Subscription sub;

  void open() {
    w = &h.open({400, 60}, [this](Window& win, App&) -> AnyElement {
      // The builder runs on every render; without this guard each frame would replace the search,
      // losing its query and its subscription.
      if (!search) {
        search = HeaderSearch::create(win, *h.app);
        sub = h.app->subscribe<QueryChanged>(search, [this](App&, const QueryChanged&) { ++changes; });
      }
      return div().flex_row().justify_end().p(px(10)).child(view(search));
    });
    w->draw();
  }
  // Presence in the last frame is what counts as shown, so during the closing animation field and
  // button can both be reported.
  bool field_shown() { return w->global_id_for("header-search-field").has_value(); }
  bool button_shown() { return w->global_id_for("header-search-button").has_value(); }
  const TextInput& model() { return search.read(*h.app).input.read(*h.app); }
};

// Typing three letters gives 3 changes, Enter adds none, Backspace makes 4 and clearing 5, however
// many letters the clear removes.
TEST_F(Search, OneQueryChangePerEditAndNoneForEnter) {
  open();
  EXPECT_TRUE(button_shown());
  EXPECT_FALSE(field_shown());
  click("header-search-button");
  EXPECT_TRUE(model().focus.is_focused(*w));
  settle();
  EXPECT_TRUE(field_shown());
  EXPECT_FALSE(button_shown());
  type("abc");
  EXPECT_EQ(changes, 3);
  EXPECT_EQ(HeaderSearch::query(search, *h.app), "abc");
  key("enter");
  EXPECT_EQ(changes, 3);
  key("backspace");
  EXPECT_EQ(changes, 4);
  // The clear button empties the query with one change.
  settle();
  click("clear-search");
  EXPECT_EQ(changes, 5);
  EXPECT_EQ(HeaderSearch::query(search, *h.app), "");
  settle();
  // The clear button goes away with the query, although the field stays open.
  EXPECT_FALSE(w->global_id_for("clear-search"));
  EXPECT_TRUE(field_shown());  // clearing while focused does not collapse it
}

TEST_F(Search, EscapeCollapsesOnlyAnEmptySearch) {
  open();
  HeaderSearch::expand(search, *w, *h.app);
  settle();
  type("x");
  key("escape");
  settle();
  EXPECT_FALSE(w->focused());
  // Escape with a query drops the focus but keeps the field open, so the text stays visible. That
  // is why the input is focused again below before it is emptied.
  EXPECT_TRUE(field_shown());
  EXPECT_FALSE(button_shown());
  model().focus.focus(*w);
  key("backspace");
  key("escape");
  h.app->advance_clock(100ms);
  w->draw();
  EXPECT_TRUE(field_shown() && button_shown());  // both while it springs closed
  settle();
  EXPECT_FALSE(field_shown());
  EXPECT_TRUE(button_shown());
  // One change for typing x and one for deleting it; neither Escape counts.
  EXPECT_EQ(changes, 2);
}

// Both buttons carry their help: the closed search's shortcut and the clear button's name.
TEST_F(Search, TheButtonsDescribeThemselvesAndShowTheirHelp) {
  open();
  // Role, label and description must all match on one node, so a label and a help text on
  // different buttons do not pass.
  auto described = [&](const char* label, const char* help) {
    for (const auto& n : w->accessibility_nodes())
      if (n.props.role == Role::Button && n.props.label == label && n.props.description == help) return true;
    return false;
  };
  auto tooltip = [&]() -> std::string {
    for (const auto& n : w->accessibility_nodes())
      if (n.props.role == Role::Tooltip) return n.props.label;
    return "";
  };
  EXPECT_TRUE(described("Search", "Search (Ctrl+F)"));
  hover("header-search-button");
  // The tooltip appears after a delay, hence the clock is moved before the frame that is searched
  // for it.
  h.app->advance_clock(500ms);
  w->draw();
  EXPECT_EQ(tooltip(), "Search (Ctrl+F)");
  click("header-search-button");
  type("a");
  settle();
  EXPECT_TRUE(described("Clear search", "Clear search"));
  hover("clear-search");
  h.app->advance_clock(500ms);
  w->draw();
  EXPECT_EQ(tooltip(), "Clear search");
}

TEST_F(Search, Gallery) {
  open();
  auto closed = HeaderSearch::create(*w, *h.app);
  // Expanding gives this search the focus, so the typed word goes to it and the second one stays
  // closed and empty.
  HeaderSearch::expand(search, *w, *h.app);
  settle();
  type("meeting");
  ASSERT_EQ(HeaderSearch::query(search, *h.app), "meeting");
  for (auto [name, entity] :
       {std::pair{"header-search-closed", closed}, std::pair{"header-search-query", search}}) {
    auto files = h.gallery(name, {300, 52}, [entity](Window&, App& app) -> AnyElement {
      return div()
          .size_full()
          .flex_row()
          .justify_end()
          .p(px(10))
          .bg(theme::ActiveTheme::theme(app).colors.background)
          .child(view(entity));
    });
    EXPECT_EQ(files.size(), 4u) << name;
  }
}

// Pictures of a field empty, focused, with a selection and composing.
TEST_F(Fields, Gallery) {
  struct Shot {
    const char* name;
    bool focused;
    std::function<void(TextInput&, Context<TextInput>&)> setup;
  } shots[] = {
      {"text-field-empty", false, [](TextInput&, auto&) {}},
      {"text-field-focused", true, [](TextInput& t, auto& cx) { t.set_text("Meeting notes", cx); }},
      {"text-field-selection", true,
       [](TextInput& t, auto& cx) {
         t.set_text("Meeting notes", cx);
         t.move_to(8, cx);
         t.select_to(13, cx);
       }},
      {"text-field-composition", true,
       [](TextInput& t, auto& cx) {
         t.set_text("Caf\xC3\xA9 ", cx);
         t.compose_text(std::nullopt, "cr\xC3\xA8me", std::nullopt, cx);
       }},
  };
  for (const auto& shot : shots) {
    auto input = h.app->new_entity<TextInput>(TextInput(*h.app).placeholder("Name this session"));
    // The text is set through update because the setups need a Context. Selecting 8 to 13 of
    // "Meeting notes" covers "notes", and the composed word goes to the caret, which set_text left
    // at the end.
    input.update(*h.app, [&](TextInput& t, Context<TextInput>& cx) { shot.setup(t, cx); });
    const bool focused = shot.focused;
    auto files = h.gallery(shot.name, {260, 60}, [input, focused](Window& win, App& app) -> AnyElement {
      // The gallery opens its own windows, and the builder is where the test gets hold of one, so
      // the focus is asked for here.
      if (focused) input.read(app).focus.focus(win);
      return div()
          .size_full()
          .p(px(14))
          .bg(theme::ActiveTheme::theme(app).colors.background)
          .child(TextField{input, "name", false, false}.render(win, app));
    });
    EXPECT_EQ(files.size(), 4u) << shot.name;
  }
}

}  // namespace
}  // namespace tavrin::ui
