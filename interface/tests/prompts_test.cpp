// The Prompts page and its editor on a real core and store: presentation and
// previews as tables, then the page driven through the window's dispatch
// with the injected clock for the 300 ms save, the loopback speech service
// for optimisation, a second core on the same data folder as sync would
// write, and a restart; gallery pictures of the page and the editor.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/db/database.h"
#include "core/tests/app_speech_test_support.h"
#include "interface/app/post_gate.h"
#include "interface/app/state.h"
#include "interface/features/prompts/presentation.h"
#include "interface/features/prompts/prompts_page.h"
#include "interface/features/prompts/row_preview.h"
#include "interface/framework/scene.h"
#include "interface/framework/window.h"
#include "interface/ui/menu_list.h"
#include "interface/ui/text_input.h"
#include "testing/core_home.h"
#include "testing/https_server.h"
#include "testing/interface_harness.h"
#include "testing/sqlite_cli.h"
#include "testing/threads.h"

namespace tavrin::features::prompts {
namespace {

using namespace framework;
using namespace std::chrono_literals;
using tavrin_core::models::Prompt;
using tavrin_core::models::PromptDraft;
using tavrin_testing::ScriptedReply;
using transcriptions::preview_text::grapheme_count;

constexpr const char* kOptimizePath = "/api/v1/optimize";

Prompt prompt_of(std::string name, std::string instructions, std::string text, std::int64_t usage = 0,
                 bool pinned = false) {
  Prompt p;
  p.id = name;
  p.name = std::move(name);
  p.instructions = std::move(instructions);
  p.prompt = std::move(text);
  p.usage = usage;
  p.isPinned = pinned;
  return p;
}

std::vector<std::string> names(const std::vector<Prompt>& prompts) {
  std::vector<std::string> out;
  for (const auto& p : prompts) out.push_back(p.name);
  return out;
}

// Presentation and previews.

TEST(PromptsPresentation, FiltersOrdersAndSplitsPinned) {
  const std::vector<Prompt> list = {
      prompt_of("beta", "", "", 5),
      prompt_of("Email reply", "Answer politely", "", 5),
      prompt_of("Alpha", "Summarise", "Keep the email short", 5),
      prompt_of("Notes", "Tidy up", "", 12, true),
      prompt_of("Éclair", "Dessert menu", "", 0),
      prompt_of("Spaced", "reply to  email", "", 1),
  };
  struct Case {
    std::string query;
    std::vector<std::string> pinned, others;
  };
  const Case cases[] = {
      {"", {"Notes"}, {"Alpha", "beta", "Email reply", "Spaced", "Éclair"}},
      {"EMAIL", {}, {"Alpha", "Email reply", "Spaced"}},
      // Not trimmed: the leading space must be in the text.
      {" email", {}, {"Alpha", "Spaced"}},
      {"  email", {}, {"Spaced"}},
      {"éCLAIR", {}, {"Éclair"}},
      {"tidy", {"Notes"}, {}},
      {"nothing like it", {}, {}},
  };
  for (const auto& c : cases) {
    const auto shown = PromptListPresentation::create(list, c.query);
    EXPECT_EQ(names(shown.pinned), c.pinned) << '"' << c.query << '"';
    EXPECT_EQ(names(shown.others), c.others) << '"' << c.query << '"';
  }
  // Equal in usage and name: list order is kept.
  auto a = prompt_of("same", "x", "", 1), b = prompt_of("Same", "y", "", 1);
  a.id = "1", b.id = "2";
  EXPECT_EQ(filtered_prompts({a, b}, "")[0].id, "1");
  EXPECT_EQ(filtered_prompts({b, a}, "")[0].id, "2");
}

TEST(PromptsPreview, EllipsisAndRowPreviews) {
  struct Case {
    std::string text, want;
  };
  const Case ellipsis[] = {
      {"Done :)", "Done..."},
      {"!!! ?", "..."},
      {"", "..."},
      {"  ok  ", "ok..."},
      {"Nice 👍🏽", "Nice..."},
      {"Step 3.", "Step 3..."},
      {"Café…", "Café..."},
      // A keycap sequence goes whole, its digit included.
      {"Go 1\uFE0F\u20E3", "Go..."},
  };
  for (const auto& c : ellipsis) EXPECT_EQ(appending_ellipsis_whole_graphemes(c.text), c.want) << c.text;

  const std::string sentence40 = "This sentence has exactly forty letters.";  // 40
  const std::string sentence70 = "A first sentence that runs for seventy graphemes, give or take a few.";
  ASSERT_EQ(grapheme_count(sentence40), 40u);
  ASSERT_EQ(grapheme_count(sentence70), 69u);
  std::string many_words;
  for (int i = 1; i <= 20; ++i) many_words += "word" + std::to_string(i) + " ";
  const Case previews[] = {
      {"Hello there. This is it.", "Hello there. This is it."},
      {"  spaced \n\t out  ", "spaced out"},
      {"", ""},
      // A short sentence is extended with up to six words and an ellipsis.
      {sentence40 + " Then a b c d e f g h.", sentence40 + " Then a b c d e..."},
      // A sentence past 59 graphemes stands alone.
      {sentence70 + " More text follows here.", sentence70},
      // No sentence or clause fits: the first sixteen words.
      {many_words,
       "word1 word2 word3 word4 word5 word6 word7 word8 word9 word10 word11 word12 word13 word14 "
       "word15 word16..."},
  };
  for (const auto& c : previews) EXPECT_EQ(prompt_row_preview(c.text), c.want) << c.text;

  EXPECT_EQ(prompt_preview_source("", "  Prompt text "), "Prompt text");
  EXPECT_EQ(prompt_preview_source(" \n", "Prompt text"), "No instructions or prompt.");
  EXPECT_EQ(prompt_preview_source("", ""), "No instructions or prompt.");
  EXPECT_EQ(prompt_preview_source(" Do it ", "Prompt"), "Do it");
}

// The page on a real core.

struct PromptsUi : ::testing::Test {
  testing::InterfaceHarness h;
  tavrin_testing::HttpsServer server;
  std::unique_ptr<tavrin_testing::CoreHome> home = std::make_unique<tavrin_testing::CoreHome>();
  std::shared_ptr<app::PostGate> gate;
  std::shared_ptr<tavrin_core::app::Core> core;
  Entity<state::AppState> state;
  Entity<PromptsPage> page;
  std::vector<main_window::PageEvent> events;
  Subscription events_sub;
  Window* w = nullptr;

  App& app() { return *h.app; }

  void SetUp() override {
    app().set_global(theme::Theme::for_appearance(false));
    ui::text_input::bind_keys(app());
    ui::menu_list::bind_keys(app());
    open_core();
    // A new store comes with starter prompts; the tests begin without them.
    for (const auto& p : stored()) ASSERT_TRUE(core->delete_prompt(p.id));
    settle();
    open_page();
    synced();
  }
  void TearDown() override { close_core(); }

  void open_core() {
    auto opened = tavrin_core::app::open_speech_core(*home, server.base_url());
    ASSERT_TRUE(opened) << opened.error().message();
    core = opened->core;
    gate = app::PostGate::open(app());
    state = state::AppState::create(app(), core, std::move(opened->events), gate);
    settle();
  }
  void close_core() {
    if (!state) return;
    page = {};
    settle();
    gate->close();
    state = {};
    core.reset();
  }
  void open_page(Size size = {1180, 760}) {
    w = &h.open(size, [this](Window& win, App& a) -> AnyElement { return root(win, a); });
    page = PromptsPage::create(state, *w, app());
    events_sub = app().subscribe<main_window::PageEvent>(
        page, [this](App&, const main_window::PageEvent& e) { events.push_back(e); });
    frame();
  }
  AnyElement root(Window& win, App& a) {
    auto out = div().flex_row().size_full().bg(theme::ActiveTheme::theme(a).colors.background);
    if (!page) return out;
    std::move(out).child(div().flex_1().min_w(px(0)).h_full().child(view(page)));
    if (auto panel = page.read(a).right_panel(a))
      std::move(out).child(div().w(px(420)).h_full().flex_shrink_0().child(panel->render(win, a)));
    if (auto layer = ui::menu_list::layer(win, a)) std::move(out).child(std::move(*layer));
    return out;
  }

  void frame() {
    app().run_until_idle();
    w->draw();
  }
  // Lets the core's published changes reach AppState and the window.
  bool pump(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    return tavrin_testing::eventually(
        [&] {
          frame();
          return done();
        },
        limit);
  }
  void settle() {
    ASSERT_TRUE(tavrin_testing::eventually([&] {
      app().run_until_idle();
      return !state.read(app()).loading();
    }));
    app().run_until_idle();
  }
  // The stored list as the core reads it now.
  std::vector<Prompt> stored() {
    auto listed = core->list_prompts();
    EXPECT_TRUE(listed);
    return listed.value_or(std::vector<Prompt>{});
  }
  std::optional<Prompt> stored_named(const std::string& name) {
    for (auto& p : stored())
      if (p.name == name) return p;
    return std::nullopt;
  }
  // AppState has caught up with the store.
  void synced() {
    ASSERT_TRUE(pump([&] { return state.read(app()).prompts == stored(); }));
  }
  Prompt add(std::string name, std::string instructions, bool pinned = false, std::string text = "") {
    auto made = core->create_prompt(PromptDraft{name, instructions, text, pinned, false, false});
    EXPECT_TRUE(made);
    return *made;
  }

  // A stored prompt, shown in the list and opened in the editor.
  Prompt open_stored(std::string name, std::string instructions) {
    Prompt p = add(std::move(name), std::move(instructions));
    synced();
    frame();
    click("prompt-row-" + p.id);
    EXPECT_TRUE(editor());
    return p;
  }

  std::optional<Bounds> find(const ElementId& id) const {
    auto g = w->global_id_for(id);
    return g ? w->bounds_of(*g) : std::nullopt;
  }
  Bounds of(const ElementId& id) const {
    auto b = find(id);
    EXPECT_TRUE(b) << id.key();
    return b.value_or(Bounds{});
  }
  void click(const ElementId& id, MouseButton button = MouseButton::Left) {
    click_at(of(id).center(), button);
  }
  void click_at(Point p, MouseButton button = MouseButton::Left) {
    w->dispatch_mouse_move({p, std::nullopt, {}});
    w->dispatch_mouse_down({button, p, {}, 1});
    frame();
    w->dispatch_mouse_up({button, p, {}, 1});
    frame();
  }
  // The pointer over an element, its hover transition run to the end.
  void hover(const ElementId& id) {
    w->dispatch_mouse_move({of(id).center(), std::nullopt, {}});
    frame();
    advance(500ms);
  }
  void type(std::string_view s) {
    for (char ch : s) w->dispatch_key_down({Keystroke{{}, std::string(1, ch), std::string(1, ch)}, false});
    frame();
  }
  // Tabs until the element labelled `label` holds the focus.
  bool tab_to(const std::string& label) {
    for (int i = 0; i < 40; ++i) {
      w->focus_next();
      frame();
      for (const auto& n : w->accessibility_nodes())
        if (n.focused && n.props.label == label) return true;
    }
    return false;
  }
  void key(const char* k) {
    w->dispatch_key_down({*Keystroke::parse(k), false});
    frame();
  }
  void advance(std::chrono::milliseconds ms) {
    app().advance_clock(ms);
    frame();
  }
  bool painted_text(const std::string& s) const {
    // Plain texts, and tracked texts drawn glyph by glyph.
    for (const auto& p : w->scene().primitives()) {
      if (auto* t = std::get_if<TextPrim>(&p); t && t->text->text() == s) return true;
      if (auto* g = std::get_if<GlyphPrim>(&p); g && g->glyph_index == 0 && g->text->text() == s) return true;
    }
    return false;
  }
  std::optional<Entity<PromptEditor>> editor() { return page.read(app()).editor; }
  const PromptEditor& ed() { return editor()->read(app()); }
  std::string input_text(Entity<ui::text_input::TextInput> PromptEditor::*field) {
    return (ed().*field).read(app()).content;
  }
  // Chooses a row menu entry by keys, after a right click on the row.
  void row_menu(const Prompt& p, const std::string& label) {
    click("prompt-row-" + p.id, MouseButton::Right);
    auto menu = ui::menu_list::open_menu(app());
    ASSERT_TRUE(menu);
    std::vector<std::string> labels;
    for (const auto& e : menu->entries) labels.push_back(e.label);
    const bool pinned = p.isPinned;
    EXPECT_EQ(labels,
              (std::vector<std::string>{"Edit", "Duplicate", pinned ? "Unpin" : "Pin", "", "Delete"}));
    for (const auto& e : menu->entries) {
      if (!e.selectable()) continue;
      key("down");
      if (e.label == label) break;
    }
    key("enter");
  }
};

TEST_F(PromptsUi, EmptyAndNoMatchStates) {
  EXPECT_TRUE(painted_text("Prompts"));
  EXPECT_TRUE(painted_text("No prompts yet"));
  EXPECT_TRUE(painted_text("Create a prompt to customize your transcriptions."));
  EXPECT_FALSE(painted_text("PINNED"));
  h.gallery("prompts-page-empty", {980, 560}, [this](Window& win, App& a) { return root(win, a); });

  add("Email reply", "Answer politely");
  synced();
  frame();
  EXPECT_TRUE(painted_text("Email reply"));
  EXPECT_FALSE(painted_text("No prompts yet"));
  page.update(app(), [&](PromptsPage& p, Context<PromptsPage>& cx) { p.focus_search(*w, cx); });
  frame();
  type("zzz");
  EXPECT_TRUE(painted_text("No matching prompts"));
  EXPECT_TRUE(painted_text("Try a different search phrase."));
  EXPECT_FALSE(painted_text("Email reply"));
}

TEST_F(PromptsUi, CardsHeadersCountsAndRoundedLastRow) {
  const Prompt notes = add("Notes", "Tidy up", true);
  const Prompt email = add("Email reply", "Answer politely");
  const Prompt alpha = add("Alpha", "Summarise the text");
  synced();
  frame();
  EXPECT_TRUE(painted_text("PINNED"));
  EXPECT_TRUE(painted_text("ALL PROMPTS"));
  EXPECT_TRUE(painted_text("1"));
  EXPECT_TRUE(painted_text("2"));
  // Rows in order: pinned first, then by name at equal usage.
  EXPECT_LT(of("prompt-row-" + notes.id).origin.y, of("prompt-row-" + alpha.id).origin.y);
  EXPECT_LT(of("prompt-row-" + alpha.id).origin.y, of("prompt-row-" + email.id).origin.y);
  auto corners = [&](const Prompt& p) {
    const Bounds b = of("prompt-row-" + p.id);
    for (const auto& prim : w->scene().primitives())
      if (auto* q = std::get_if<QuadPrim>(&prim); q && q->bounds == b) return q->corner_radii.bottom_left;
    return -1.f;
  };
  // Hover the rows so their surfaces paint.
  hover("prompt-row-" + email.id);
  EXPECT_FLOAT_EQ(corners(email), 16);
  hover("prompt-row-" + notes.id);
  EXPECT_FLOAT_EQ(corners(notes), 0);

  // Only pinned ones match: one card, its last row rounded.
  page.update(app(), [&](PromptsPage& p, Context<PromptsPage>& cx) { p.focus_search(*w, cx); });
  frame();
  type("tidy");
  EXPECT_TRUE(painted_text("PINNED"));
  EXPECT_FALSE(painted_text("ALL PROMPTS"));
  EXPECT_FALSE(painted_text("No prompts yet"));
  hover("prompt-row-" + notes.id);
  EXPECT_FLOAT_EQ(corners(notes), 16);
}

TEST_F(PromptsUi, GalleryOfAFewPromptsWithOneOpen) {
  add("Notes", "Tidy up the dictation into clean meeting notes with headings.", true);
  add("Email reply", "Answer politely and briefly, signing with my first name.");
  const Prompt alpha =
      add("Action items", "", false, "Extract the action items from the following transcription:");
  add("Engineering task", "Turn this into a ticket with a title, context and acceptance criteria.");
  synced();
  frame();
  h.gallery("prompts-page-list", {980, 620}, [this](Window& win, App& a) { return root(win, a); });
  click("prompt-row-" + alpha.id);
  h.gallery("prompts-page-with-editor", {1180, 760}, [this](Window& win, App& a) { return root(win, a); });
}

TEST_F(PromptsUi, NewPromptSavesThreeHundredMillisecondsAfterTheLastKeystroke) {
  click("new-prompt");
  ASSERT_TRUE(editor());
  EXPECT_TRUE(painted_text("New Prompt"));
  click("prompt-name");
  type("  Email reply ");
  advance(400ms);
  // A name without instructions is never stored; no footer yet.
  EXPECT_TRUE(stored().empty());
  EXPECT_FALSE(find("prompt-delete"));
  click("prompt-text-area");
  for (char ch : std::string("Be brief")) {
    type(std::string(1, ch));
    advance(200ms);
  }
  EXPECT_TRUE(stored().empty()) << "typing continuously stores nothing";
  advance(99ms);
  EXPECT_TRUE(stored().empty());
  advance(1ms);
  ASSERT_EQ(stored().size(), 1u);
  EXPECT_EQ(stored()[0].name, "Email reply");
  EXPECT_EQ(stored()[0].instructions, "Be brief");
  synced();
  frame();
  EXPECT_TRUE(find("prompt-optimize"));
  EXPECT_TRUE(find("prompt-delete"));
  EXPECT_TRUE(painted_text("Used 0 times"));
  EXPECT_TRUE(painted_text("New Prompt")) << "the title follows how it was opened";
  // No row is selected for the new-prompt editor, and New Prompt again keeps it.
  const EntityId first = editor()->id();
  click("new-prompt");
  EXPECT_EQ(editor()->id(), first);
  const Prompt made = stored()[0];
  // Clicking the stored row replaces the new-prompt editor.
  click("prompt-row-" + made.id);
  ASSERT_TRUE(editor());
  EXPECT_NE(editor()->id(), first);
  EXPECT_TRUE(painted_text("Edit Prompt"));
  // A second click on the selected row closes it.
  click("prompt-row-" + made.id);
  EXPECT_FALSE(editor());
}

TEST_F(PromptsUi, AListReadBeforeTheLastSaveThatLandsAfterItChangesNothingShown) {
  const Prompt p = open_stored("Email reply", "Answer politely");
  // The list as it was read before the rename below; the optimised mark
  // stands for any field that changed since.
  std::vector<Prompt> late = state.read(app()).prompts;
  ASSERT_EQ(late.size(), 1u);
  late[0].optimized = true;
  click("prompt-name");
  type("!");
  advance(300ms);
  ASSERT_EQ(stored()[0].name, "Email reply!");
  click("prompt-text-area");
  state.update(app(), [&](state::AppState& s, Context<state::AppState>& cx) {
    s.prompts = late;
    cx.notify();
  });
  frame();
  EXPECT_EQ(input_text(&PromptEditor::name_input), "Email reply!");
  EXPECT_FALSE(ed().optimized);
  EXPECT_TRUE(ed().can_optimize_prompt());
  advance(1s);
  EXPECT_EQ(stored()[0].name, "Email reply!");
  EXPECT_FALSE(stored()[0].optimized);
}

TEST_F(PromptsUi, ClosingStoresAPendingEditAtOnceAndOtherwiseWritesNothing) {
  const Prompt p = add("Email reply", "Answer politely");
  synced();
  frame();
  // Open and close with no edit: the record a second core changed meanwhile survives.
  click("prompt-row-" + p.id);
  ASSERT_TRUE(editor());
  auto other = home->open();
  ASSERT_TRUE(other) << other.error().message();
  ASSERT_TRUE(other->core->update_prompt(
      p.id, PromptDraft{"Renamed elsewhere", "Changed elsewhere", "Text", false, false, true}));
  // As sync would announce it: the fields not being edited show the stored change.
  state.update(app(), [](state::AppState& s, Context<state::AppState>& cx) {
    s.reload(tavrin_core::models::DataTable::Prompts, cx);
  });
  ASSERT_TRUE(pump([&] { return input_text(&PromptEditor::name_input) == "Renamed elsewhere"; }));
  EXPECT_EQ(input_text(&PromptEditor::instructions_input), "Changed elsewhere");
  EXPECT_TRUE(ed().only_when_asked);
  advance(1s);
  EXPECT_EQ(stored()[0].name, "Renamed elsewhere") << "showing it is no edit";
  page.update(app(), [](PromptsPage& pg, Context<PromptsPage>& cx) { pg.close_editor(cx); });
  frame();
  EXPECT_EQ(stored_named("Renamed elsewhere")->instructions, "Changed elsewhere");

  // An edit of one field lands on the record as stored now, 100 ms before its save.
  frame();
  page.update(app(), [&](PromptsPage& pg, Context<PromptsPage>& cx) { pg.open_prompt(p.id, cx); });
  frame();
  ASSERT_TRUE(editor());
  ASSERT_TRUE(other->core->update_prompt(
      p.id, PromptDraft{"Renamed twice", "Changed elsewhere", "Text", false, false, true}));
  click("prompt-text-area");
  type(" now");
  advance(100ms);
  click("prompt-editor-close");
  ASSERT_FALSE(editor());
  const auto after = stored();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].name, "Renamed twice") << "the name was not edited here";
  EXPECT_EQ(after[0].instructions, "Changed elsewhere now");
  EXPECT_TRUE(after[0].onlyWhenAsked);
  advance(1s);
  EXPECT_EQ(stored()[0].instructions, "Changed elsewhere now");
}

TEST_F(PromptsUi, PinFromEditorAndRowMenuNeitherUndoesTheOther) {
  const Prompt p = open_stored("Email reply", "Answer politely");
  click("prompt-name");
  type("!");  // pending edit, not yet saved
  click("prompt-pin");
  // Only the pin was stored.
  EXPECT_TRUE(stored()[0].isPinned);
  EXPECT_EQ(stored()[0].name, "Email reply");
  synced();
  frame();
  EXPECT_TRUE(painted_text("Unpin"));
  EXPECT_TRUE(painted_text("PINNED"));
  // The row menu unpins; the editor's later save keeps that.
  row_menu(stored()[0], "Unpin");
  EXPECT_FALSE(stored()[0].isPinned);
  synced();
  frame();
  EXPECT_TRUE(find("prompt-pin"));
  EXPECT_TRUE(painted_text("Pin"));
  advance(300ms);
  EXPECT_EQ(stored()[0].name, "Email reply!");
  EXPECT_FALSE(stored()[0].isPinned);
  // Pinned from the menu while open, then an edit: still pinned.
  row_menu(stored()[0], "Pin");
  click("prompt-name");
  type("?");
  advance(300ms);
  EXPECT_TRUE(stored()[0].isPinned);
  EXPECT_EQ(stored()[0].name, "Email reply!?");
}

TEST_F(PromptsUi, DuplicateDeleteAndRestart) {
  const Prompt p = add("Email reply", "Answer politely", true);
  synced();
  frame();
  row_menu(p, "Duplicate");
  synced();
  ASSERT_EQ(stored().size(), 2u);
  const auto copy = stored_named("Email reply copy");
  ASSERT_TRUE(copy);
  EXPECT_TRUE(copy->isPinned);
  EXPECT_EQ(copy->usage, 0);
  frame();
  EXPECT_TRUE(painted_text("2")) << "the pinned card counts the copy";
  EXPECT_FALSE(editor()) << "a copy is not opened";

  // Deleting the prompt shown in the editor closes the editor first.
  click("prompt-row-" + p.id);
  ASSERT_TRUE(editor());
  click("prompt-name");
  type(" unsaved");
  row_menu(p, "Delete");
  EXPECT_FALSE(editor());
  ASSERT_EQ(stored().size(), 1u);
  EXPECT_EQ(stored()[0].name, "Email reply copy");

  // The editor's own Delete.
  synced();
  frame();
  click("prompt-row-" + copy->id);
  click("prompt-delete");
  EXPECT_FALSE(editor());
  EXPECT_TRUE(stored().empty());

  // Created and edited records come back after a restart.
  click("new-prompt");
  click("prompt-name");
  type("Kept");
  click("prompt-text-area");
  type("Across restarts");
  advance(300ms);
  synced();
  frame();
  click("only-when-asked-switch");
  advance(300ms);
  close_core();
  app().close_window(*w);
  open_core();
  open_page();
  ASSERT_EQ(state.read(app()).prompts.size(), 1u);
  const Prompt kept = state.read(app()).prompts[0];
  EXPECT_EQ(kept.name, "Kept");
  EXPECT_EQ(kept.instructions, "Across restarts");
  EXPECT_TRUE(kept.onlyWhenAsked);
  EXPECT_TRUE(painted_text("Kept"));
}

TEST_F(PromptsUi, ARecordDeletedElsewhereClosesItsEditor) {
  const Prompt p = open_stored("Email reply", "Answer politely");
  click("prompt-name");
  type(" edited");
  ASSERT_TRUE(core->delete_prompt(p.id));
  ASSERT_TRUE(pump([&] { return !editor(); }));
  advance(1s);
  EXPECT_TRUE(stored().empty()) << "the closed editor did not write it back";

  // Deleted by a second core: the next save finds it gone and closes too.
  const Prompt q = open_stored("Notes", "Tidy up");
  auto other = home->open();
  ASSERT_TRUE(other) << other.error().message();
  ASSERT_TRUE(other->core->delete_prompt(q.id));
  click("prompt-name");
  type("!");
  advance(300ms);
  EXPECT_FALSE(editor());
  EXPECT_TRUE(stored().empty());
}

TEST_F(PromptsUi, FailedWritesShowTheCoresReasonAndKeepWhatIsStored) {
  if (!tavrin_testing::sqlite3_cli_available()) GTEST_SKIP() << "the sqlite3 tool is not installed";
  const auto db = home->data_folder() / std::string(tavrin_core::db::DATABASE_FILE_NAME);
  auto sql = [&](const std::string& statement) { ASSERT_TRUE(tavrin_testing::sqlite3_cli(db, statement)); };
  const Prompt p = open_stored("Email reply", "Answer politely");
  // The store refuses every change from now on.
  sql("CREATE TRIGGER no_update BEFORE UPDATE ON prompts BEGIN SELECT RAISE(ABORT, 'disk says no'); END;"
      "CREATE TRIGGER no_delete BEFORE DELETE ON prompts BEGIN SELECT RAISE(ABORT, 'disk says no'); END;");
  click("prompt-name");
  type(" kept");
  advance(300ms);
  ASSERT_TRUE(ed().error);
  EXPECT_TRUE(ed().error->starts_with("Failed to save prompt. ")) << *ed().error;
  EXPECT_NE(ed().error->find("disk says no"), std::string::npos) << *ed().error;
  EXPECT_TRUE(painted_text(*ed().error));
  EXPECT_EQ(input_text(&PromptEditor::name_input), "Email reply kept") << "nothing typed is lost";
  EXPECT_TRUE(painted_text("Email reply")) << "the row shows what is stored";
  click("prompt-delete");
  ASSERT_TRUE(editor()) << "a failed delete leaves the editor open";
  EXPECT_TRUE(ed().error->starts_with("Failed to delete prompt. ")) << *ed().error;
  // The row menu's delete is told in a toast; the row stays, and the closed
  // editor's last save failed as well.
  row_menu(p, "Delete");
  EXPECT_FALSE(editor());
  ASSERT_FALSE(events.empty());
  const auto* toast = std::get_if<main_window::page_event::Toast>(&events.back());
  ASSERT_TRUE(toast);
  EXPECT_TRUE(toast->message.starts_with("Could not delete the prompt: ")) << toast->message;
  synced();
  frame();
  EXPECT_TRUE(find("prompt-row-" + p.id));
  // Once the store takes changes again, the next edit saves everything pending.
  sql("DROP TRIGGER no_update; DROP TRIGGER no_delete;");
  page.update(app(), [&](PromptsPage& pg, Context<PromptsPage>& cx) { pg.open_prompt(p.id, cx); });
  frame();
  click("prompt-name");
  type("!");
  EXPECT_FALSE(ed().error) << "an edit clears the message";
  advance(300ms);
  EXPECT_EQ(stored()[0].name, "Email reply!");
}

TEST_F(PromptsUi, EscapeLeavesTheFieldFirstThenClosesTheEditor) {
  const Prompt p = open_stored("Email reply", "Answer politely");
  click("prompt-name");
  key("escape");
  ASSERT_TRUE(editor());
  EXPECT_TRUE(ed().focus_handle.is_focused(*w));
  key("escape");
  EXPECT_FALSE(editor());
}

TEST_F(PromptsUi, ValidationMessagesFollowTheTouchedFields) {
  click("new-prompt");
  click("prompt-name");
  type("   ");
  EXPECT_TRUE(painted_text("Name is required."));
  click("prompt-text-area");
  type("x");
  key("backspace");
  EXPECT_TRUE(painted_text("Instructions are required."));
  // The selector's second half is "Prompt".
  const Bounds section = of("prompt-section");
  click_at({section.origin.x + section.size.width * 0.75f, section.center().y});
  EXPECT_TRUE(ed().show_prompt_text);
  EXPECT_FALSE(painted_text("Instructions are required.")) << "hidden while the prompt text shows";
  advance(400ms);
  EXPECT_TRUE(stored().empty());
}

TEST_F(PromptsUi, OptimisationRunsReadOnlyAndStoresTheServiceTexts) {
  const Prompt p = open_stored("Email reply", "make it short");
  ScriptedReply slow = ScriptedReply::json(200, R"({"instructions": "Be brief.", "prompt": "Summarise:"})");
  slow.hold = std::make_shared<tavrin_testing::ReplyHold>();
  server.enqueue(kOptimizePath, slow);
  click("prompt-optimize");
  EXPECT_TRUE(ed().is_optimizing);
  EXPECT_TRUE(painted_text("Optimizing"));
  h.gallery("prompts-editor-optimizing", {1180, 760}, [this](Window& win, App& a) { return root(win, a); });
  // Read-only meanwhile: typing changes nothing, the switch refuses.
  click("prompt-text-area");
  type("zzz");
  EXPECT_EQ(input_text(&PromptEditor::instructions_input), "make it short");
  click("only-when-asked-switch");
  EXPECT_FALSE(ed().only_when_asked);
  slow.hold->release();
  ASSERT_TRUE(pump([&] { return !ed().is_optimizing; }));
  EXPECT_EQ(stored()[0].instructions, "Be brief.");
  EXPECT_EQ(stored()[0].prompt, "Summarise:");
  EXPECT_TRUE(stored()[0].optimized);
  EXPECT_EQ(input_text(&PromptEditor::instructions_input), "Be brief.");
  EXPECT_FALSE(ed().can_optimize_prompt());
  advance(400ms);
  EXPECT_TRUE(stored()[0].optimized) << "the texts it set are no edit, even in the focused field";
  // Renaming keeps the mark; one more character of the instructions clears it.
  click("prompt-name");
  type("!");
  advance(300ms);
  EXPECT_TRUE(stored()[0].optimized);
  click("prompt-text-area");
  type("x");
  EXPECT_TRUE(ed().can_optimize_prompt());
  key("backspace");
  EXPECT_FALSE(ed().optimized) << "undoing does not set it again";
  advance(300ms);
  EXPECT_FALSE(stored()[0].optimized);

  // A failing answer shows the service's message and changes nothing.
  server.enqueue(kOptimizePath, ScriptedReply::json(402, R"({"error": "Licence expired"})"));
  click("prompt-optimize");
  ASSERT_TRUE(pump([&] { return !ed().is_optimizing; }));
  EXPECT_TRUE(pump([&] { return painted_text("Server error: Licence expired"); }))
      << "the editor's error: " << ed().error.value_or("none");
  EXPECT_EQ(stored()[0].instructions, "Be brief.");
  EXPECT_FALSE(stored()[0].optimized);
  h.gallery("prompts-editor", {1180, 760}, [this](Window& win, App& a) { return root(win, a); });
}

// Keys alone: Return on a row opens its editor, Tab reaches the name, typing
// edits it and the edit is stored; Return on the editor's Delete removes it.
TEST_F(PromptsUi, KeysAloneEditAPromptAndDeleteIt) {
  const Prompt p = add("Alpha", "One");
  synced();
  frame();
  auto focused = [&] {
    for (const auto& n : w->accessibility_nodes())
      if (n.focused) return n.props.label;
    return std::string();
  };
  auto walk_to = [&](const std::function<bool()>& there) {
    for (int i = 0; i < 60 && !there(); ++i) key("tab");
    return there();
  };
  ASSERT_TRUE(walk_to([&] { return focused() == "Alpha"; }));
  key("enter");
  ASSERT_TRUE(editor());
  ASSERT_TRUE(walk_to([&] { return editor()->read(app()).name_input.read(app()).focus.is_focused(*w); }));
  key("end");
  type(" edited");
  advance(300ms);
  synced();
  EXPECT_TRUE(stored_named("Alpha edited"));
  ASSERT_TRUE(walk_to([&] { return focused() == "Delete"; }));
  key("enter");
  synced();
  EXPECT_FALSE(editor());
  EXPECT_TRUE(stored().empty());
}

TEST_F(PromptsUi, OpeningRulesAndKeys) {
  const Prompt a = add("Alpha", "One");
  const Prompt b = add("Beta", "Two");
  synced();
  frame();
  page.update(app(), [&](PromptsPage& pg, Context<PromptsPage>& cx) { pg.open_prompt("missing", cx); });
  EXPECT_FALSE(editor());
  page.update(app(), [&](PromptsPage& pg, Context<PromptsPage>& cx) { pg.open_prompt(a.id, cx); });
  frame();
  ASSERT_TRUE(editor());
  const EntityId first = editor()->id();
  click("prompt-name");
  type(" draft");
  // Edit of the same prompt keeps the editor and its unsaved text.
  row_menu(a, "Edit");
  EXPECT_EQ(editor()->id(), first);
  EXPECT_EQ(input_text(&PromptEditor::name_input), "Alpha draft");
  // Another prompt replaces it; the replaced one saved what it had.
  click("prompt-row-" + b.id);
  EXPECT_NE(editor()->id(), first);
  EXPECT_TRUE(stored_named("Alpha draft"));
  // Escape inside the page (Tab onto a row) closes the editor.
  ASSERT_TRUE(tab_to("Alpha draft"));
  frame();
  key("escape");
  EXPECT_FALSE(editor());
  // A failed row action is logged and told in a toast.
  const Prompt gone = stored_named("Beta").value();
  ASSERT_TRUE(core->delete_prompt(gone.id));
  page.update(app(), [&](PromptsPage& pg, Context<PromptsPage>& cx) { pg.toggle_prompt_pinned(gone, cx); });
  frame();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), (main_window::PageEvent{main_window::page_event::Toast{
                               "Could not pin the prompt: This prompt no longer exists."}}));
}

}  // namespace
}  // namespace tavrin::features::prompts
