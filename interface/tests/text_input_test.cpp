/*
 * Checks the text input from the inside out: first the pure text rules, then the model's edits on
 * an entity without a window, then the drawn element driven by keys, mouse, wheel and Qt input
 * method events. Offsets and ranges are bytes of UTF-8, apart from those an input method passes
 * in, which count UTF-16 units. The drawn tests read geometry from last_layout, which belongs to
 * the latest draw, so their helpers draw after each action. Edits are observed both in the model's
 * fields and in the events it emits.
 */
#include "interface/ui/text_input.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QInputMethodQueryEvent>
#include <QKeyEvent>
#include <QWindow>

#include "interface/framework/application.h"
#include "interface/framework/platform_window.h"
#include "testing/interface_harness.h"

namespace tavrin::ui::text_input {
namespace {

using namespace framework;

// Text rules, pure.

TEST(TextRules, LineBreaksAreNormalisedForTheKindOfInput) {
  // A CR LF pair counts as one break and a lone CR as another, so "\r\r\n\n" holds three: CR, CR
  // LF and LF. Each break becomes a newline in a multi-line input and one space in a single-line
  // one.
  struct Case {
    std::string in;
    bool multi;
    std::string out;
  } cases[] = {
      {"a\r\nb\rc", true, "a\nb\nc"}, {"a\r\nb\rc", false, "a b c"}, {"\r\n\r\n", true, "\n\n"},
      {"\r\r\n\n", true, "\n\n\n"},   {"a\nb", false, "a b"},        {"plain", false, "plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_line_breaks(c.in, c.multi), c.out) << c.in;
}

TEST(TextRules, GraphemeBoundariesKeepClustersWhole) {
  const std::string acute = "e\xCC\x81x";  // e + combining acute, x
  const std::string family =
      "a\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"
      "b";  // a, man ZWJ woman ZWJ girl (18 bytes), b
  const std::string flags = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";  // FR DE
  const std::string shin = "\xD7\xA9\xD6\xB8\xD7\x81\xD7\x9C";  // shin with qamats and shin dot, lamed
  const std::string jamo = "\xE1\x84\x80\xE1\x85\xA1";          // a decomposed Hangul syllable
  // An offset inside a cluster goes to that cluster's own edges: 10 lies within the family at 1 to
  // 19 and gives 1 and 19. Flags pair up from the start of the text, so the boundaries are 0, 8
  // and 16. At either end of the text the offset stays where it is.
  struct Case {
    const std::string* text;
    std::size_t offset, previous, next;
  } cases[] = {
      {&acute, 0, 0, 3},    {&acute, 2, 0, 3},    {&acute, 3, 0, 4}, {&acute, 4, 3, 4},  {&family, 1, 0, 19},
      {&family, 19, 1, 20}, {&family, 10, 1, 19}, {&flags, 0, 0, 8}, {&flags, 8, 0, 16}, {&flags, 16, 8, 16},
      {&shin, 0, 0, 6},     {&shin, 6, 0, 8},     {&shin, 8, 6, 8},  {&jamo, 0, 0, 6},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(previous_boundary(*c.text, c.offset), c.previous) << *c.text << " @" << c.offset;
    EXPECT_EQ(next_boundary(*c.text, c.offset), c.next) << *c.text << " @" << c.offset;
  }
  const std::string crlf = "a\r\nb";
  // CR LF is a single cluster, so one step from 1 passes both bytes.
  EXPECT_EQ(next_boundary(crlf, 1), 3u);
  EXPECT_EQ(previous_boundary("", 0), 0u);
  EXPECT_EQ(next_boundary("", 0), 0u);
}

TEST(TextRules, WordsNeedALetterOrDigit) {
  // "Hello" 0-5, "," " ", "wörld_2" 7-15, " ", em dash 16-19, " ", "ok" 20-22, "!".
  const std::string mixed = "Hello, w\xC3\xB6rld_2 \xE2\x80\x94 ok!";
  const std::string under = "a __ b";
  const std::string hebrew =
      "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D";  // two words
  // Runs without a letter or digit are stepped over: from 16, before the dash, the previous word
  // starts at 7 and the next ends at 22, and from 5 in "a __ b" the way back skips the underscores
  // to 0. An underscore inside a word does not split it. With no further word the result is the
  // end of the text, as from 22, which gives 23.
  struct Case {
    const std::string* text;
    std::size_t offset, word_start, word_end;
  } cases[] = {
      {&mixed, 23, 20, 23}, {&mixed, 22, 20, 23}, {&mixed, 20, 7, 22}, {&mixed, 16, 7, 22},
      {&mixed, 7, 0, 15},   {&mixed, 6, 0, 15},   {&mixed, 3, 0, 5},   {&mixed, 0, 0, 5},
      {&mixed, 5, 0, 15},   {&under, 6, 5, 6},    {&under, 5, 0, 6},   {&under, 1, 0, 6},
      {&hebrew, 17, 9, 17}, {&hebrew, 0, 0, 8},   {&hebrew, 8, 0, 17}, {&hebrew, 9, 0, 17},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(previous_word_start(*c.text, c.offset), c.word_start) << *c.text << " @" << c.offset;
    EXPECT_EQ(next_word_end(*c.text, c.offset), c.word_end) << *c.text << " @" << c.offset;
  }
}

TEST(TextRules, Utf16ConversionWalksCharacters) {
  const std::string text = "\xC3\xA9\xF0\x9F\x98\x80x";  // é (2 bytes), grinning face (4), x
  // The emoji takes four bytes but two UTF-16 units, so bytes 2 to 6 are units 1 to 3. Each pair
  // is checked in both directions.
  struct Case {
    Range bytes, units;
  } cases[] = {
      {{0, 0}, {0, 0}}, {{2, 2}, {1, 1}}, {{6, 6}, {3, 3}},
      {{2, 6}, {1, 3}}, {{7, 7}, {4, 4}}, {{0, 7}, {0, 4}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(range_to_utf16(text, c.bytes), c.units);
    EXPECT_EQ(range_from_utf16(text, c.units), c.bytes);
  }
  // Ranges beyond the text collapse to its end instead of running past it.
  EXPECT_EQ(range_from_utf16(text, {9, 12}), (Range{7, 7}));  // past the end
  EXPECT_EQ(range_to_utf16("", {3, 5}), (Range{}));
  EXPECT_EQ(range_from_utf16("", {3, 5}), (Range{}));
}

TEST(TextRules, RunsSplitAtSpansAndTheMarkedRange) {
  TextRun base;
  base.color = rgb(0x808080);
  const Hsla red = rgb(0xff0000), blue = rgb(0x0000ff);
  auto lengths = [](const std::vector<TextRun>& runs) {
    std::vector<std::size_t> out;
    for (const auto& r : runs) out.push_back(r.len);
    return out;
  };
  // The red span covers part of the base span, cutting five bytes at 1 and 3 into runs of 1, 2 and
  // 2. The lengths must add up to the text's length.
  auto runs = text_runs(5, base, {{{0, 5}, base.color}, {{1, 3}, red}}, std::nullopt);
  EXPECT_EQ(lengths(runs), (std::vector<std::size_t>{1, 2, 2}));
  EXPECT_EQ(runs[0].color, base.color);
  EXPECT_EQ(runs[1].color, red);
  EXPECT_EQ(runs[2].color, base.color);
  for (const auto& r : runs) EXPECT_FALSE(r.underline);

  // The marked range starts where the red span ends, so no new cut appears; its run gains an
  // underline in the run's own colour.
  runs = text_runs(5, base, {{{0, 5}, base.color}, {{1, 3}, red}}, Range{3, 5});
  EXPECT_EQ(lengths(runs), (std::vector<std::size_t>{1, 2, 2}));
  EXPECT_FALSE(runs[0].underline || runs[1].underline);
  ASSERT_TRUE(runs[2].underline);
  EXPECT_EQ(runs[2].underline->color, base.color);
  EXPECT_EQ(runs[2].underline->thickness, 1);

  // The later of two overlapping spans wins; spans past the end add only what lies inside.
  runs = text_runs(5, base, {{{0, 4}, red}, {{2, 9}, blue}, {{7, 9}, red}}, std::nullopt);
  // Cuts fall at 2, where blue starts, at 4, where the first red span ends, and at the text's end,
  // 5. The last two runs are both blue and still stay separate: neighbours of one colour are not
  // merged.
  EXPECT_EQ(lengths(runs), (std::vector<std::size_t>{2, 2, 1}));
  EXPECT_EQ(runs[0].color, red);
  EXPECT_EQ(runs[1].color, blue);
  EXPECT_EQ(runs[2].color, blue);
  // An empty text gives no runs, even when a span claims bytes.
  EXPECT_TRUE(text_runs(0, base, {{{0, 3}, red}}, std::nullopt).empty());
}

// The model and its actions, on an entity without a window.

struct Model : ::testing::Test {
  testing::InterfaceHarness h;
  std::vector<TextInputEvent> events;
  Subscription sub;

  // Events of every input made in a test go into the same list, which is not emptied here, so a
  // test interested in one action clears it beforehand.
  Entity<TextInput> make(bool multi = false) {
    auto input = h.app->new_entity<TextInput>(multi ? TextInput(*h.app).multi_line() : TextInput(*h.app));
    sub = h.app->subscribe<TextInputEvent>(input,
                                           [this](App&, const TextInputEvent& e) { events.push_back(e); });
    return input;
  }
  template <class F>
  void with(const Entity<TextInput>& input, F&& fn) {
    // Editing methods need a Context, which update supplies. What fn emits has reached the events
    // list by the time this returns, and several tests rely on that.
    input.update(*h.app, [&](TextInput& t, Context<TextInput>& cx) { fn(t, cx); });
  }
  static void place(TextInput& t, Context<TextInput>& cx, std::string text, Range sel,
                    bool reversed = false) {
    // The text goes first, because set_text moves the caret to the end and would undo the
    // selection set after it. It also reports an edit, so each call to place adds one to edited().
    t.set_text(std::move(text), cx);
    t.selected_range = sel;
    t.selection_reversed = reversed;
  }
  int edited() const {
    return static_cast<int>(std::count(events.begin(), events.end(), TextInputEvent::Edited));
  }
};

// Builder results assigned back to the input they came from keep everything.
TEST_F(Model, BuildersAssignedBackToTheirInputKeepEveryString) {
  TextInput input(*h.app);
  const auto focus = input.focus.id();
  // If a builder hands back its own object, the assignment moves the input onto itself, and the
  // standard leaves a string moved onto itself with an unspecified value. Long texts matter
  // because short ones are commonly stored inside the string, where the damage may not show.
  input = std::move(input).placeholder("A placeholder long enough to live outside the string itself");
  input = std::move(input).label("A label long enough to live outside the string itself as well");
  input = std::move(input).multi_line().line_spacing(3);
  input = std::move(input).max_height(80).placeholder_color([](const theme::Theme&) { return black(); });
  EXPECT_EQ(input.placeholder_text, "A placeholder long enough to live outside the string itself");
  EXPECT_EQ(input.label_text, "A label long enough to live outside the string itself as well");
  EXPECT_TRUE(input.is_multi_line);
  EXPECT_EQ(input.spacing, 3);
  EXPECT_EQ(input.height_limit, 80);
  EXPECT_TRUE(input.placeholder_color_fn);
  // The focus handle has to survive as well, or an input that was configured again would no longer
  // be the one that holds the focus.
  EXPECT_EQ(input.focus.id(), focus);
  EXPECT_TRUE(input.focus.is_tab_stop());
}

TEST_F(Model, ReplacingTheSelectionNormalisesLineBreaks) {
  for (bool multi : {true, false}) {
    auto input = make(multi);
    with(input, [&](TextInput& t, auto& cx) {
      place(t, cx, "<xx>", {1, 3});
      t.replace_text(std::nullopt, "a\r\nb\rc", cx);
      EXPECT_EQ(t.content, multi ? "<a\nb\nc>" : "<a b c>");
      // The caret is placed by the normalised length: the six bytes passed in shrink to five, so
      // it lands at 1 + 5 = 6, before the closing bracket.
      EXPECT_EQ(t.selected_range, (Range{6, 6}));
      EXPECT_TRUE(t.reveal_cursor);
    });
  }
}

TEST_F(Model, ReplacementTakesTheMarkedTextBeforeTheSelectionAndUtf16Ranges) {
  auto input = make();
  with(input, [&](TextInput& t, auto& cx) {
    place(t, cx, "hello", {0, 1});
    t.marked_range = Range{2, 4};
    t.replace_text(std::nullopt, "Z", cx);
    // With no range given, the marked bytes 2 to 4 are replaced and the selection at 0 to 1 is
    // ignored: "he" + "Z" + "o".
    EXPECT_EQ(t.content, "heZo");
    EXPECT_EQ(t.selected_range, (Range{3, 3}));
    EXPECT_FALSE(t.marked_range);
    // The range is UTF-16: units 1..3 are the emoji after é.
    place(t, cx, "\xC3\xA9\xF0\x9F\x98\x80x", {0, 0});
    t.replace_text(Range{1, 3}, "o", cx);
    EXPECT_EQ(t.content, "\xC3\xA9ox");
    // Units 1 to 3 become bytes 2 to 6; the one-byte replacement then ends at 3.
    EXPECT_EQ(t.selected_range, (Range{3, 3}));
  });
}

TEST_F(Model, CompositionMarksItsTextAndPlacesTheSelectionInIt) {
  auto input = make();
  with(input, [&](TextInput& t, auto& cx) {
    place(t, cx, "ab", {1, 1});
    // The selection passed in counts UTF-16 units from the start of the composed text, not of the
    // whole content: one unit into it is three bytes, so the caret is at 1 + 3 = 4.
    t.compose_text(std::nullopt, "\xE3\x81\x8B\xE3\x81\xAA", Range{1, 1}, cx);  // かな, caret after か
    EXPECT_EQ(t.content,
              "a\xE3\x81\x8B\xE3\x81\xAA"
              "b");
    EXPECT_EQ(t.marked_range, (Range{1, 7}));
    EXPECT_EQ(t.selected_range, (Range{4, 4}));
    // A new composition replaces the marked text of the one before, so the content does not grow
    // by both.
    t.compose_text(std::nullopt, "\xE6\xBC\xA2", Range{5, 9}, cx);  // 漢, selection clamped to it
    EXPECT_EQ(t.content,
              "a\xE6\xBC\xA2"
              "b");
    EXPECT_EQ(t.marked_range, (Range{1, 4}));
    EXPECT_EQ(t.selected_range, (Range{4, 4}));
    t.replace_text(std::nullopt, "\xE6\xBC\xA2\xE5\xAD\x97", cx);  // committed as 漢字
    EXPECT_EQ(t.content,
              "a\xE6\xBC\xA2\xE5\xAD\x97"
              "b");
    EXPECT_FALSE(t.marked_range);
    EXPECT_EQ(t.selected_range, (Range{7, 7}));
    t.compose_text(std::nullopt, "\r", std::nullopt, cx);  // marked text is not normalised
    EXPECT_EQ(t.marked_range, (Range{7, 8}));
    // Composing an empty text removes what was marked and leaves no empty marked range behind.
    t.compose_text(std::nullopt, "", std::nullopt, cx);
    EXPECT_FALSE(t.marked_range);
    EXPECT_EQ(t.content,
              "a\xE6\xBC\xA2\xE5\xAD\x97"
              "b");
  });
  // Lets pending work finish before the events are counted.
  h.app->run_until_idle();
  EXPECT_EQ(edited(), 6);  // set_text and five changes
}

TEST_F(Model, SetTextPutsTheCaretAtTheEndButShowsTheStart) {
  auto input = make();
  with(input, [&](TextInput& t, auto& cx) {
    // Stale scroll and marked range are put in by hand to show that set_text clears both. Writing
    // the fields directly emits nothing, so one edit is counted at the end.
    t.scroll_offset = 40;
    t.marked_range = Range{0, 1};
    t.set_text("a long text", cx);
    EXPECT_EQ(t.selected_range, (Range{11, 11}));
    EXPECT_FALSE(t.marked_range);
    EXPECT_EQ(t.scroll_offset, 0);
    EXPECT_FALSE(t.reveal_cursor);
  });
  EXPECT_EQ(edited(), 1);
}

// The anchor is the end opposite the active one: from a caret at 5, selecting to 2 gives 2 to 5
// reversed, and selecting on to 7 crosses the anchor and gives 5 to 7 forward. Moves and
// selections report no edit.
TEST_F(Model, SelectionMovesItsActiveEndAndNeverTheAnchor) {
  auto input = make();
  with(input, [&](TextInput& t, auto& cx) {
    place(t, cx, "0123456789", {5, 5});
    t.select_to(2, cx);
    EXPECT_EQ(t.selected_range, (Range{2, 5}));
    EXPECT_TRUE(t.selection_reversed);
    EXPECT_EQ(t.cursor_offset(), 2u);
    t.select_to(7, cx);
    EXPECT_EQ(t.selected_range, (Range{5, 7}));
    EXPECT_FALSE(t.selection_reversed);
    // A stale offset inside a character comes back to its start.
    place(t, cx, "a\xC3\xA9", {0, 0});
    t.move_to(2, cx);
    EXPECT_EQ(t.selected_range, (Range{1, 1}));
    t.move_to(99, cx);
    EXPECT_EQ(t.selected_range, (Range{3, 3}));
  });
  EXPECT_EQ(edited(), 2);  // only the two set_text calls
}

TEST_F(Model, ActionsOnTheModel) {
  auto input = make();
  const std::string cluster = "e\xCC\x81";
  // Home and end go to the ends of the whole text, newlines included. Selecting actions move the
  // active end, so select to end on a reversed 1 to 2 keeps the anchor at 2 and gives 2 to 3. Left
  // and right on a selection collapse to that side, whatever its direction.
  struct Case {
    const char* name;
    std::string text;
    Range sel;
    bool reversed;
    void (TextInput::*action)(Context<TextInput>&);
    std::string after;
    Range sel_after;
  } cases[] = {
      {"backspace at 0", "ab", {0, 0}, false, &TextInput::backspace, "ab", {0, 0}},
      {"backspace a cluster", "x" + cluster, {4, 4}, false, &TextInput::backspace, "x", {1, 1}},
      {"delete a cluster", cluster + "x", {0, 0}, false, &TextInput::delete_forward, "x", {0, 0}},
      {"backspace a selection", "abcd", {1, 3}, false, &TextInput::backspace, "ad", {1, 1}},
      {"delete word left",
       "foo bar, baz",
       {12, 12},
       false,
       &TextInput::delete_word_left,
       "foo bar, ",
       {9, 9}},
      {"delete word right", "foo bar", {0, 0}, false, &TextInput::delete_word_right, " bar", {0, 0}},
      {"left collapses", "abcd", {1, 3}, false, &TextInput::left, "abcd", {1, 1}},
      {"right collapses", "abcd", {1, 3}, true, &TextInput::right, "abcd", {3, 3}},
      {"left over a cluster", cluster, {3, 3}, false, &TextInput::left, cluster, {0, 0}},
      {"word left", "foo, bar", {8, 8}, false, &TextInput::word_left, "foo, bar", {5, 5}},
      {"word right", "foo, bar", {1, 1}, false, &TextInput::word_right, "foo, bar", {3, 3}},
      {"select left", "abc", {1, 2}, false, &TextInput::select_left, "abc", {1, 1}},
      {"select word right", "ab cd", {0, 0}, false, &TextInput::select_word_right, "ab cd", {0, 2}},
      {"select all", "abc", {1, 1}, false, &TextInput::select_all, "abc", {0, 3}},
      {"home", "a\nb", {3, 3}, false, &TextInput::home, "a\nb", {0, 0}},
      {"end", "a\nb", {0, 0}, false, &TextInput::end, "a\nb", {3, 3}},
      {"up without a layout is home", "abc", {2, 2}, false, &TextInput::up, "abc", {0, 0}},
      {"down without a layout is end", "abc", {1, 1}, false, &TextInput::down, "abc", {3, 3}},
      {"select to home", "abc", {1, 2}, false, &TextInput::select_to_home, "abc", {0, 1}},
      {"select to end", "abc", {1, 2}, true, &TextInput::select_to_end, "abc", {2, 3}},
  };
  for (const auto& c : cases) {
    with(input, [&](TextInput& t, auto& cx) {
      // One entity serves all the cases, so text, selection and direction are set anew for each.
      place(t, cx, c.text, c.sel, c.reversed);
      (t.*c.action)(cx);
      EXPECT_EQ(t.content, c.after) << c.name;
      EXPECT_EQ(t.selected_range, c.sel_after) << c.name;
    });
  }
}

TEST_F(Model, BackspaceThatChangesNothingStillReportsAnEdit) {
  auto input = make();
  with(input, [&](TextInput& t, auto& cx) { place(t, cx, "ab", {0, 0}); });
  // Drops the edit that placing the text reported, so that what remains comes from the backspace.
  events.clear();
  with(input, [&](TextInput& t, auto& cx) { t.backspace(cx); });
  EXPECT_EQ(events, (std::vector<TextInputEvent>{TextInputEvent::Edited}));
}

TEST_F(Model, ClipboardCutCopyAndPaste) {
  auto input = make();
  // A known text is put on the clipboard so that a write by the empty copy or cut would be
  // noticed.
  platform::write_clipboard("before");
  with(input, [&](TextInput& t, auto& cx) {
    place(t, cx, "hello world", {0, 0});
    t.copy(cx);
    t.cut(cx);  // an empty selection: nothing happens
    EXPECT_EQ(t.content, "hello world");
    EXPECT_EQ(platform::read_clipboard(), "before");
    t.selected_range = {0, 5};
    t.copy(cx);
    EXPECT_EQ(platform::read_clipboard(), "hello");
    // A cut while a range is marked writes the selection and deletes the marked text.
    t.marked_range = Range{6, 11};
    // The deletion goes through the same rule as any replacement, marked text before selection, so
    // "world" goes although "hello" was written.
    t.cut(cx);
    EXPECT_EQ(t.content, "hello ");
    EXPECT_EQ(platform::read_clipboard(), "hello");
    platform::write_clipboard("a\r\nb");
    t.paste(cx);
    // After the cut the caret is at 6, and the pasted line break becomes a space in this
    // single-line input.
    EXPECT_EQ(t.content, "hello a b");
  });
  events.clear();
  QGuiApplication::clipboard()->clear();
  with(input, [&](TextInput& t, auto& cx) { t.paste(cx); });
  // Pasting from an empty clipboard is no edit at all, unlike a backspace with nothing to delete.
  EXPECT_TRUE(events.empty());
}

// In a single line Enter submits and leaves the text alone; in a multi-line input it replaces the
// selection with a newline and reports an edit.
TEST_F(Model, EnterAndEscape) {
  auto single = make();
  with(single, [&](TextInput& t, auto& cx) {
    place(t, cx, "ab", {1, 1});
    t.enter(cx);
    EXPECT_EQ(t.content, "ab");
  });
  EXPECT_EQ(events.back(), TextInputEvent::Submitted);
  auto multi = make(true);
  with(multi, [&](TextInput& t, auto& cx) {
    place(t, cx, "ab", {1, 2});
    t.enter(cx);
    EXPECT_EQ(t.content, "a\n");
  });
  EXPECT_EQ(events.back(), TextInputEvent::Edited);
}

// The element and its input, drawn.

struct Drawn : ::testing::Test {
  testing::InterfaceHarness h;
  Entity<TextInput> input;
  Window* w = nullptr;
  std::vector<TextInputEvent> events;
  Subscription sub;

  void open(TextInput model, Size size = {200, 100}, bool platform = false) {
    // Theme and key bindings are set before the window opens, as its first frame already reads the
    // theme.
    h.app->set_global(theme::Theme::for_appearance(false));
    bind_keys(*h.app);
    input = h.app->new_entity<TextInput>(std::move(model));
    sub = h.app->subscribe<TextInputEvent>(input,
                                           [this](App&, const TextInputEvent& e) { events.push_back(e); });
    auto in = input;
    const bool multi = in.read(*h.app).is_multi_line;
    // The padding of 10 leaves the field 20 pixels narrower than the window. The line height is
    // fixed at 20, which the positions and heights expected below depend on, and a multi-line
    // input sits in a box 60 high.
    w = &h.open(
        size,
        [in, multi, size](Window&, App&) -> AnyElement {
          return div()
              .flex_col()
              .size_full()
              .p(px(10))
              .text_size(px(16))
              .line_height(px(20))
              .text_color(black())
              .child(div()
                         .w(px(size.width - 20))
                         .when(multi, [](auto d) { return std::move(d).h(px(60)); })
                         .child(view(in)));
        },
        platform);
  }
  // Gives direct access to the model without a Context, for reading fields and taking the focus;
  // changes that must notify go through with().
  TextInput& t() { return input.slot()->value; }
  template <class F>
  void with(F&& fn) {
    input.update(*h.app, [&](TextInput& x, Context<TextInput>& cx) { fn(x, cx); });
  }
  void set(std::string text) {
    with([&](TextInput& x, auto& cx) { x.set_text(std::move(text), cx); });
    w->draw();
  }
  void key(const char* k) {
    w->dispatch_key_down({*Keystroke::parse(k), false});
    w->draw();
  }
  void type(std::string_view s) {
    for (char c : s) {
      // Each byte is sent as its own key, so the text has to be ASCII.
      Keystroke ks{{}, std::string(1, c), std::string(1, c)};
      w->dispatch_key_down({ks, false});
    }
    w->draw();
  }
  void focus() {
    t().focus.focus(*w);
    w->draw();
  }
  Point at(std::size_t offset) {
    // Turns a byte offset into a window point for the mouse. A single line subtracts its
    // horizontal scroll, and the added 10 is half the line height, so the point lies in the middle
    // of the line. It uses the layout of the last draw and needs an offset within that text.
    auto p = position_in_layout(*t().last_layout, offset);
    auto o = t().last_layout->bounds.origin;
    return {o.x + p->x - (t().is_multi_line ? 0 : t().scroll_offset), o.y + p->y + 10};
  }
  // The count tells the input whether this is a single or a double click, and shift extends the
  // selection instead of moving the caret.
  void click(Point p, int count = 1, bool shift = false) {
    Modifiers m;
    m.shift = shift;
    w->dispatch_mouse_move({p, std::nullopt, m});
    w->dispatch_mouse_down({MouseButton::Left, p, m, count});
    w->dispatch_mouse_up({MouseButton::Left, p, m, count});
    w->draw();
  }
  int quads_of(Hsla color) const {
    int n = 0;
    // Counts quads by exact fill colour, so caret and selection are told apart by colour alone.
    for (const auto& p : w->scene().primitives())
      if (auto* q = std::get_if<QuadPrim>(&p); q && q->background && q->background->color == color) ++n;
    return n;
  }
  Hsla caret_color() { return theme::ActiveTheme::theme(*h.app).colors.text_primary; }
  Hsla selection_color() { return theme::ActiveTheme::theme(*h.app).colors.accent.opacity(0.32f); }
};

TEST_F(Drawn, KeysTypeAndEditThroughTheTextInputBindings) {
  open(TextInput(*h.app));
  // The number covers every binding that bind_keys adds to this fresh app, so adding or removing a
  // shortcut means changing it here.
  EXPECT_EQ(h.app->keymap().size(), 38u);
  for (const auto* name : {"text_input::Backspace", "text_input::ShowCharacterPalette"})
    EXPECT_TRUE(h.app->actions().build(name)) << name;
  focus();
  type("hello world");
  EXPECT_EQ(t().content, "hello world");
  key("ctrl-left");
  EXPECT_EQ(t().cursor_offset(), 6u);
  key("ctrl-shift-right");
  EXPECT_EQ(t().selected_range, (Range{6, 11}));
  // The cut puts "world" on the clipboard, and shift-insert further down pastes it over the
  // selected "hello ".
  key("ctrl-x");
  EXPECT_EQ(t().content, "hello ");
  key("shift-home");
  EXPECT_EQ(t().selected_range, (Range{0, 6}));
  key("shift-insert");
  EXPECT_EQ(t().content, "world");
  key("ctrl-a");
  key("ctrl-insert");
  EXPECT_EQ(platform::read_clipboard(), "world");
  key("up");
  EXPECT_EQ(t().selected_range, (Range{0, 0}));  // a single line: up is home
  key("down");
  EXPECT_EQ(t().selected_range, (Range{5, 5}));
  key("ctrl-backspace");
  EXPECT_EQ(t().content, "");
  events.clear();
  key("enter");
  EXPECT_EQ(events, (std::vector<TextInputEvent>{TextInputEvent::Submitted}));
  key("escape");
  EXPECT_EQ(events.back(), TextInputEvent::Escaped);
  // Escape reports its event and also gives up the focus.
  EXPECT_FALSE(w->focused());
}

TEST_F(Drawn, VerticalMovementFollowsTheLaidOutLines) {
  open(TextInput(*h.app).multi_line(), {300, 120});
  set("a much longer first line\nshort");
  focus();
  // The first line is 24 bytes long, so this is its end; the second runs from 25 to 30.
  with([](TextInput& x, auto& cx) { x.move_to(24, cx); });
  w->draw();
  key("down");
  EXPECT_EQ(t().cursor_offset(), 30u);  // the end of the short line
  key("up");
  // Going back up starts from the short line's end, so the caret lands at that width within the
  // long line and not at 24 again.
  EXPECT_LT(t().cursor_offset(), 24u);  // no column is remembered
  EXPECT_GT(t().cursor_offset(), 0u);
  key("up");
  EXPECT_EQ(t().cursor_offset(), 0u);  // nothing above: to the start
  EXPECT_FALSE(t().vertical_target(-1));
  key("end");
  EXPECT_FALSE(t().vertical_target(1));
  key("shift-up");
  // Shift-up moves the active end, and the anchor stays at the end of the text, 30.
  EXPECT_EQ(t().selected_range.end, 30u);
  EXPECT_TRUE(t().selection_reversed);
  // An empty input has no target even with a wrapping placeholder.
  with([](TextInput& x, auto& cx) {
    // The placeholder wraps to several lines, but they are not the input's text and the caret must
    // not move through them.
    x.set_placeholder("a placeholder long enough to wrap onto a second and a third line", cx);
    x.set_text("", cx);
  });
  w->draw();
  EXPECT_FALSE(t().vertical_target(1));
}

TEST_F(Drawn, MouseClicksWordsAndDrags) {
  open(TextInput(*h.app), {300, 60});
  set("  hello world");
  click(at(9));  // inside "world"
  EXPECT_TRUE(t().focus.is_focused(*w));
  EXPECT_EQ(t().selected_range, (Range{9, 9}));
  EXPECT_FALSE(t().is_selecting);
  // The shift-click keeps the anchor from the click before it, at 9, so the selection runs back to
  // 4.
  click(at(4), 1, true);
  EXPECT_EQ(t().selected_range, (Range{4, 9}));
  EXPECT_TRUE(t().selection_reversed);
  click(at(11));
  EXPECT_EQ(t().selected_range, (Range{11, 11}));
  click(at(10), 2);
  EXPECT_EQ(t().selected_range, (Range{8, 13}));
  // Offset 7 is the boundary between the word and the space; the word that ends there is taken,
  // not the one after it.
  click(at(7), 2);  // right after "hello"
  EXPECT_EQ(t().selected_range, (Range{2, 7}));
  click(at(1), 2);  // in the leading spaces
  // There is no word before this point, so the selection begins at 0 and reaches to the end of the
  // next word, 7.
  EXPECT_EQ(t().selected_range, (Range{0, 7}));
  // A drag to the left of the anchor reverses the selection.
  w->dispatch_mouse_down({MouseButton::Left, at(9), {}, 1});
  w->draw();
  w->dispatch_mouse_move({at(4), MouseButton::Left, {}});
  w->draw();
  EXPECT_EQ(t().selected_range, (Range{4, 9}));
  EXPECT_TRUE(t().selection_reversed);
  // Released away from the text, the drag still ends, and the move without a button below leaves
  // the selection as it was.
  w->dispatch_mouse_up({MouseButton::Left, {290, 50}, {}, 1});
  w->draw();
  EXPECT_FALSE(t().is_selecting);
  w->dispatch_mouse_move({at(12), std::nullopt, {}});
  EXPECT_EQ(t().selected_range, (Range{4, 9}));
}

TEST_F(Drawn, TheInputMethodComposesThroughThePlatformWindow) {
  // This test needs a platform window, because Qt delivers input method events and queries to a
  // QWindow.
  open(TextInput(*h.app), {300, 60}, true);
  focus();
  type("ab");
  with([](TextInput& x, auto& cx) { x.move_to(1, cx); });
  w->draw();
  QWindow* qw = w->platform()->qwindow();
  {
    QInputMethodEvent pre("ka", {});
    QCoreApplication::sendEvent(qw, &pre);
  }
  w->draw();
  EXPECT_EQ(t().content, "akab");
  // The composed text goes in at the caret and is part of the content while it is marked: "ka" at
  // 1 covers 1 to 3.
  EXPECT_EQ(t().marked_range, (Range{1, 3}));
  QInputMethodQueryEvent q(Qt::ImEnabled | Qt::ImCursorRectangle | Qt::ImCursorPosition);
  QCoreApplication::sendEvent(qw, &q);
  EXPECT_TRUE(q.value(Qt::ImEnabled).toBool());
  // No cursor was given with the composition, so the caret is after it, at 1 + 2 = 3. The
  // rectangle is what the input method can place its window by, and it has the height of a line.
  EXPECT_EQ(q.value(Qt::ImCursorPosition).toInt(), 3);
  const QRectF r = q.value(Qt::ImCursorRectangle).toRectF();
  EXPECT_GT(r.x(), 10);
  EXPECT_EQ(r.height(), 20);
  {
    QInputMethodEvent commit;
    commit.setCommitString("\xE3\x81\x8B");
    QCoreApplication::sendEvent(qw, &commit);
  }
  w->draw();
  EXPECT_EQ(t().content,
            "a\xE3\x81\x8B"
            "b");
  EXPECT_FALSE(t().marked_range);
  // The commit replaces the marked "ka", so the caret stands after one three-byte character: 1 + 3
  // = 4.
  EXPECT_EQ(t().selected_range, (Range{4, 4}));
  // The input method places the caret inside what it composes; an empty
  // composition without a commit takes the composed text away.
  {
    QInputMethodEvent pre("\xE3\x81\x8B\xE3\x81\xAA", {{QInputMethodEvent::Cursor, 1, 1, {}}});
    QCoreApplication::sendEvent(qw, &pre);
  }
  EXPECT_EQ(t().marked_range, (Range{4, 10}));
  // The cursor attribute counts UTF-16 units within the composition: one unit is three bytes here,
  // so 4 + 3 = 7.
  EXPECT_EQ(t().selected_range, (Range{7, 7}));
  {
    QInputMethodEvent cancel("", {});
    QCoreApplication::sendEvent(qw, &cancel);
  }
  EXPECT_EQ(t().content,
            "a\xE3\x81\x8B"
            "b");
  EXPECT_FALSE(t().marked_range);
}

// What reaches the window, in order: an input method event (commit,
// composition) or a key the input method let through (press or release).
struct ImStep {
  // A Compose step sends both texts in one event, and either may be empty; for Press and Release
  // they are not used.
  enum Kind { Compose, Press, Release } kind;
  const char* commit = "";
  const char* preedit = "";
};

// Each case starts with a marked "á" and sends its steps in order. A key that arrives during the
// composition must wait for the commit, or its letter would end up in front of the committed text
// or replace it. When commit and new composition come together, the letter goes between them: "á"
// at 0 to 2, "b" at 2 to 3, and "c" marked at 3 to 4.
TEST_F(Drawn, AKeyLetThroughBeforeTheInputMethodsCommitComesAfterIt) {
  const std::string a_acute = "\xC3\xA1";
  struct Case {
    const char* name;
    std::vector<ImStep> steps;
    std::string content;
    std::optional<Range> marked;
  };
  const std::vector<Case> cases = {
      {"commit before the key",
       {{ImStep::Compose, "", ""}, {ImStep::Compose, "\xC3\xA1", ""}, {ImStep::Press}, {ImStep::Release}},
       a_acute + "b",
       std::nullopt},
      // An asynchronous input method: the key it let through comes first,
      // then the composition it redraws and its commit.
      {"key before the commit",
       {{ImStep::Press},
        {ImStep::Compose, "", ""},
        {ImStep::Compose, "", "\xC3\xA1"},
        {ImStep::Compose, "", ""},
        {ImStep::Compose, "\xC3\xA1", ""},
        {ImStep::Compose, "", ""},
        {ImStep::Release}},
       a_acute + "b",
       std::nullopt},
      {"commit and composition at once",
       {{ImStep::Press}, {ImStep::Compose, "\xC3\xA1", "c"}, {ImStep::Release}},
       a_acute + "bc",
       Range{3, 4}},
      // The key and its release may both come before the commit.
      {"key and release before the commit",
       {{ImStep::Press}, {ImStep::Release}, {ImStep::Compose, "", ""}, {ImStep::Compose, "\xC3\xA1", ""}},
       a_acute + "b",
       std::nullopt},
      // No commit comes: a moment later the key takes the composition's place.
      {"no commit", {{ImStep::Press}, {ImStep::Release}}, "b", std::nullopt},
  };
  open(TextInput(*h.app), {300, 60}, true);
  focus();
  QWindow* qw = w->platform()->qwindow();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set("");
    {
      QInputMethodEvent pre(QString::fromStdString(a_acute), {});
      QCoreApplication::sendEvent(qw, &pre);
    }
    w->draw();
    // The starting state is asserted, since without a composition the key would simply be typed
    // and the case would prove nothing.
    ASSERT_EQ(t().marked_range, (Range{0, 2}));
    for (const auto& step : c.steps) {
      if (step.kind == ImStep::Compose) {
        QInputMethodEvent im(QString::fromUtf8(step.preedit), {});
        im.setCommitString(QString::fromUtf8(step.commit));
        QCoreApplication::sendEvent(qw, &im);
      } else {
        QKeyEvent k(step.kind == ImStep::Press ? QEvent::KeyPress : QEvent::KeyRelease, Qt::Key_B,
                    Qt::NoModifier, "b");
        QCoreApplication::sendEvent(qw, &k);
      }
      w->draw();
    }
    // Waits on the event loop because with no commit the letter is put in after a delay, not
    // during the key event.
    EXPECT_TRUE(testing::process_events_until(*h.app, [&] { return t().content == c.content; }))
        << "content \"" << t().content << "\"";
    EXPECT_EQ(t().marked_range, c.marked);
    EXPECT_EQ(t().selected_range, (Range{c.content.size(), c.content.size()}));
  }
}

TEST_F(Drawn, ASingleLineScrollsToKeepTheCaretTwoPixelsInside) {
  open(TextInput(*h.app), {120, 60});
  focus();
  type("the quick brown fox jumps");
  const float width = t().last_layout->bounds.size.width;
  const float caret = position_in_layout(*t().last_layout, t().cursor_offset())->x;
  // The text is wider than the field, so it scrolls just far enough to put the caret two pixels
  // from the right edge.
  EXPECT_FLOAT_EQ(t().scroll_offset, caret - (width - 2));
  // Deleting the end does not pull the text back.
  const float before = t().scroll_offset;
  key("backspace");
  // After the backspace the caret is still within view, so the offset is left alone.
  EXPECT_FLOAT_EQ(t().scroll_offset, before);
  key("home");
  EXPECT_EQ(t().scroll_offset, 0);
  // set_text shows the start with the caret at the end.
  set("another text that is long enough to scroll");
  // The caret is at the end and out of view here; it takes a caret movement, such as the End key
  // below, to scroll to it.
  EXPECT_EQ(t().scroll_offset, 0);
  key("end");
  EXPECT_GT(t().scroll_offset, 0);
}

// A long single line is shaped in pieces: the caret, clicks and the
// selection must land where they would on the line shaped whole, an edit
// reshapes one piece, and only the pieces in view are painted.
TEST_F(Drawn, ALongSingleLineBehavesAsOneLine) {
  std::string text;
  for (int i = 0; text.size() < 6000; ++i) text += "word" + std::to_string(i) + " ";
  open(TextInput(*h.app), {300, 60});
  focus();
  set(text);
  const InputLayout& layout = *t().last_layout;
  // Makes sure the text is split at all, as the comparisons below would otherwise hold trivially.
  ASSERT_GT(layout.paragraphs.size(), 3u);
  // The same line shaped whole, in the field's font.
  const auto& first = layout.paragraphs.front();
  // Font, size and line height have to match those the field draws with, or the reference
  // positions mean nothing.
  auto whole = h.app->text_system().shape(text, 16, layout.line_height,
                                          {framework::TextRun{text.size(), {"Inter"}, black()}});
  ASSERT_TRUE(whole);
  for (std::size_t offset :
       {std::size_t{0}, std::size_t{700}, std::size_t{2000}, text.size() / 2, text.size() - 3, text.size()}) {
    SCOPED_TRACE(offset);
    const Point pieces = *position_in_layout(layout, offset);
    // Each piece may add a small rounding error to the ones before it, so the tolerance grows with
    // their number.
    EXPECT_NEAR(pieces.x, whole->position_for_index(offset).x,
                0.05f * static_cast<float>(layout.paragraphs.size()));
    EXPECT_EQ(pieces.y, 0);
  }
  // The first piece ends in a space, so the cut falls between words and not inside one.
  EXPECT_EQ(first.line->text().back(), ' ');

  // Caret at the end, in view; a click lands on the offset under it.
  key("end");
  EXPECT_EQ(t().cursor_offset(), text.size());
  const std::size_t target = text.size() - 10;
  click(at(target));
  EXPECT_EQ(t().cursor_offset(), target);
  click(at(target - 4), 1, true);
  EXPECT_EQ(t().selected_range.start, target - 4);
  EXPECT_EQ(t().selected_range.end, target);
  EXPECT_EQ(quads_of(selection_color()), 1);

  // A letter typed at the end reshapes the last piece alone.
  key("end");
  // Remembers the shaped lines by address: an unchanged address after the edit shows that the
  // piece was reused and not shaped again.
  std::vector<const framework::ShapedText*> kept;
  for (const auto& p : t().last_layout->paragraphs) kept.push_back(p.line.get());
  const auto shaped = h.app->text_system().shaped_count();
  type("x");
  EXPECT_EQ(h.app->text_system().shaped_count() - shaped, 1u);
  const auto& now = t().last_layout->paragraphs;
  ASSERT_EQ(now.size(), kept.size());
  // The last piece is left out of the loop because it holds the edit; it is checked on its own to
  // be a new one.
  for (std::size_t i = 0; i + 1 < now.size(); ++i) EXPECT_EQ(now[i].line.get(), kept[i]) << i;
  EXPECT_NE(now.back().line.get(), kept.back());
  // Only what is in the 280-pixel field is painted.
  int painted = 0;
  for (const auto& p : w->scene().primitives())
    if (std::holds_alternative<TextPrim>(p)) ++painted;
  // A field this narrow can lie across the seam between two pieces, so two are allowed.
  EXPECT_LE(painted, 2);
  EXPECT_GE(painted, 1);
}

TEST_F(Drawn, ALongRightToLeftLineIsShapedWhole) {
  // In right-to-left text the start of the string is drawn at the right, so pieces set side by
  // side in string order would appear in the wrong order. Hence one paragraph is expected,
  // although the text has at least 4000 bytes.
  std::string text;
  while (text.size() < 4000) text += "\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd ";
  open(TextInput(*h.app), {300, 60});
  set(text);
  EXPECT_EQ(t().last_layout->paragraphs.size(), 1u);
}

TEST_F(Drawn, CaretAndSelectionArePaintedByFocusAndSelection) {
  open(TextInput(*h.app).placeholder("Type here"));
  w->draw();
  EXPECT_EQ(quads_of(caret_color()), 0);  // not focused
  focus();
  // The caret and the selection exclude each other: an empty selection shows the caret while
  // focused, and a non-empty one shows its rectangle instead. Losing the focus hides the caret but
  // not the rectangle.
  EXPECT_EQ(quads_of(caret_color()), 1);  // at the start, over the placeholder
  type("abc");
  key("shift-left");
  EXPECT_EQ(quads_of(caret_color()), 0);
  EXPECT_EQ(quads_of(selection_color()), 1);
  w->blur();
  w->draw();
  EXPECT_EQ(quads_of(selection_color()), 1);  // kept without the focus
  EXPECT_EQ(quads_of(caret_color()), 0);
}

TEST_F(Drawn, ASelectionOverThreeVisualLinesPaintsThreeRectangles) {
  open(TextInput(*h.app).multi_line(), {140, 120});
  set("one two three four five six seven eight nine");
  focus();
  // Wrapping depends on the font's widths, so the third line is asserted to exist before its start
  // is used.
  ASSERT_GE(t().last_layout->paragraphs.front().line->lines().size(), 3u);
  const auto& lines = t().last_layout->paragraphs.front().line->lines();
  with([&](TextInput& x, auto& cx) {
    x.move_to(1, cx);
    // From offset 1 to one byte into the third line, the selection touches three visual lines and
    // gets a rectangle on each.
    x.select_to(lines[2].start + 1, cx);
  });
  w->draw();
  EXPECT_EQ(quads_of(selection_color()), 3);
}

TEST_F(Drawn, LineSpacingAddsToEveryLineOfAMeasuredInput) {
  open(TextInput(*h.app).multi_line().line_spacing(3).max_height(160), {300, 400});
  set("one\ntwo");
  // The spacing is added to the line height, 20 + 3 = 23, but left off below the last line: two
  // lines make 2 * 23 - 3 = 43 and an empty input 20. The input takes this height itself and is
  // not held to the 60-pixel box around it.
  EXPECT_FLOAT_EQ(t().last_layout->line_height, 23);
  EXPECT_FLOAT_EQ(t().last_layout->content_height, 43);
  EXPECT_FLOAT_EQ(t().last_layout->bounds.size.height, 43);
  set("");
  EXPECT_FLOAT_EQ(t().last_layout->bounds.size.height, 20);
  set("1\n2\n3\n4\n5\n6\n7\n8\n9\n10");
  // Ten lines would need 10 * 23 - 3 = 227 pixels, so the limit of 160 applies.
  EXPECT_FLOAT_EQ(t().last_layout->bounds.size.height, 160);
  // The wheel scrolls within the text, and a moved caret comes back into view.
  w->dispatch_mouse_move({{50, 50}, std::nullopt, {}});
  w->dispatch_scroll_wheel({{50, 50}, {0, -1000}, false, {}});
  w->draw();
  // The wheel asks for 1000 pixels, but scrolling stops where the last line meets the bottom: 227
  // - 160 = 67.
  EXPECT_FLOAT_EQ(t().scroll_offset, 23 * 10 - 3 - 160);
  focus();
  key("ctrl-home");
  EXPECT_EQ(t().scroll_offset, 0);
}

}  // namespace
}  // namespace tavrin::ui::text_input
