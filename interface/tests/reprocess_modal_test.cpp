// The re-processing modal on a real core with the speech service on
// loopback: the prompt filter as a table, the list's rows and dividers, the
// picker driven through the window's dispatch, the result following its own
// run (processing, the text, a failure), Copy through the X clipboard, and
// a run closed early whose text never shows in the next modal; gallery
// pictures of both faces.

#include "interface/features/transcriptions/reprocess_modal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/db/database.h"
#include "core/tests/app_speech_test_support.h"
#include "interface/app/post_gate.h"
#include "interface/app/state.h"
#include "interface/features/kit/page_event.h"
#include "interface/features/kit/transcription/transcription_detail_sheet.h"
#include "interface/framework/events.h"
#include "interface/framework/scene.h"
#include "interface/framework/window.h"
#include "interface/tests/hover_sweep.h"
#include "interface/ui/text_input.h"
#include "testing/core_home.h"
#include "testing/https_server.h"
#include "testing/interface_harness.h"
#include "testing/temp_dir.h"
#include "testing/threads.h"
#include "testing/x11_display.h"

namespace tavrin::features::transcriptions::reprocess_modal {
namespace {

using namespace framework;
using namespace std::chrono_literals;
using tavrin_core::models::PromptOption;
using tavrin_core::models::Transcription;
using tavrin_testing::ScriptedReply;
using Phase = tavrin_core::state::ReprocessingPhase;
constexpr const char* kReprocess = "/api/v1/reprocess";

// Each case compares the complete list of ids, so a missed match, an extra match and a changed
// order all fail. The order expected is that of the options.
TEST(ReprocessPromptFilter, NameOrInstructionsIgnoringCaseNotTrimmed) {
  // "none" has empty instructions, so it can match by name alone. "email" appears in the name of 1
  // and in the instructions of 2, which lets one filter exercise both fields.
  const std::vector<PromptOption> options = {
      {"none", "Clean", "", "", {}, false},
      {"1", "Email reply", "Answer politely", "", {}, false},
      {"2", "Notes", "Tidy up the email", "", {}, false},
      {"3", "Straße", "German street names", "", {}, false},
  };
  auto ids = [&](std::string_view filter) {
    std::vector<std::string> out;
    for (const auto& o : filter_prompt_options(options, filter)) out.push_back(o.id);
    return out;
  };
  // Traced: "EMAIL" becomes "email" and finds 1 and 2. " email" finds just 2, since "Email reply"
  // has no space before the word; trimming would bring 1 back. "STRASSE" becomes "strasse", which
  // "straße" does not contain, as ß turns into "ss" under case folding but not under lower-casing.
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"", {"none", "1", "2", "3"}},
      {"EMAIL", {"1", "2"}},
      {" email", {"2"}},  // the leading space counts
      {"polite", {"1"}},
      {"STRASSE", {}},  // lower-casing, not folding
      {"straße", {"3"}},
      {"nothing", {}},
  };
  for (const auto& [filter, want] : cases) EXPECT_EQ(ids(filter), want) << '"' << filter << '"';
}

// The suite shares one X display, while each test gets its own server, core home, state and
// window. SetUp stops short of opening a modal: a test first scripts replies or creates prompts,
// then calls open_modal(). After that the helpers act on the window and draw a frame, so checks
// read what is on screen.
struct Modal : ::testing::Test {
  // Runs before the first fixture is built, so DISPLAY is set before the harness exists. If the
  // display does not start, the holder stays null, DISPLAY is left as it was, and the clipboard
  // part is skipped.
  static void SetUpTestSuite() {
    auto d = tavrin_testing::X11Display::start({});
    if (d) {
      display() = std::move(*d);
      ::setenv("DISPLAY", display()->name().c_str(), 1);
    }
  }
  static void TearDownTestSuite() { display().reset(); }
  // A function-local static returned by reference, so that setup can move the display in and
  // teardown can reset it without a separate definition of a static member.
  static std::unique_ptr<tavrin_testing::X11Display>& display() {
    static std::unique_ptr<tavrin_testing::X11Display> d;
    return d;
  }

  // Declared first and so destroyed last: the entity handles and subscriptions below are released
  // while the app still exists.
  testing::InterfaceHarness h;
  tavrin_testing::HttpsServer server;
  tavrin_testing::CoreHome home;
  std::shared_ptr<app::PostGate> gate;
  std::shared_ptr<tavrin_core::app::Core> core;
  Entity<state::AppState> state;
  Entity<ReprocessModal> modal;
  // Toasts and dismissals add up over the whole test; open_modal() does not reset them.
  std::vector<std::string> toasts;
  int dismissed = 0;
  std::vector<Subscription> subs;
  Window* w = nullptr;
  Transcription stored;

  App& app() { return *h.app; }

  // The core is pointed at the loopback server through its base URL, and its event stream is moved
  // into the app state. The stored transcription has to be saved before a modal is opened on its
  // id.
  void SetUp() override {
    app().set_global(theme::Theme::for_appearance(true));
    ui::text_input::bind_keys(app());
    auto opened = tavrin_core::app::open_speech_core(home, server.base_url());
    ASSERT_TRUE(opened) << opened.error().message();
    core = opened->core;
    gate = app::PostGate::open(app());
    state = state::AppState::create(app(), core, std::move(opened->events), gate);
    stored = Transcription::create("Done text", "so um the raw words");
    ASSERT_TRUE(core->database().save_transcription(stored));
    settle();
  }
  // The order matters. Subscriptions and the modal go before their window, settle() still reads
  // the state and so comes before the state is dropped, and the state lets go of the core before
  // the fixture does.
  void TearDown() override {
    subs.clear();
    modal = {};
    if (w) app().close_window(*w);
    settle();
    gate->close();
    state = {};
    core.reset();
  }
  // Runs the app until the state has finished loading, then once more for work queued by the last
  // check. A timeout fails the test but returns from this helper alone, not from its caller.
  void settle() {
    ASSERT_TRUE(tavrin_testing::eventually([&] {
      app().run_until_idle();
      return !state.read(app()).loading();
    }));
    app().run_until_idle();
  }
  // Pending work runs before the draw, so bounds and text read afterwards reflect it. Before a
  // window is open this just runs the app.
  void frame() {
    app().run_until_idle();
    if (w) w->draw();
  }
  // Draws before each check, so a condition may look at the scene as well as the state. Callers
  // assert the result, since false means the time ran out.
  bool pump(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    return tavrin_testing::eventually(
        [&] {
          frame();
          return done();
        },
        limit);
  }
  // The window is opened before the modal is created, because the modal needs the window; until
  // then an empty div stands in.
  AnyElement root(App& a) {
    if (!modal) return div();
    return div()
        .size_full()
        .flex_row()
        .items_center()
        .justify_center()
        .bg(theme::ActiveTheme::theme(a).colors.surface)
        .child(view(modal));
  }
  // May be called again within a test: the previous subscriptions, modal and window go first, so
  // events from the old modal are no longer counted.
  void open_modal() {
    subs.clear();
    modal = {};
    if (w) app().close_window(*w);
    w = &h.open({560, 520}, [this](Window&, App& a) -> AnyElement { return root(a); });
    modal = ReprocessModal::create(state, stored.id, *w, app());
    // A page event can carry other kinds of payload; those are ignored here.
    subs.push_back(
        app().subscribe<main_window::PageEvent>(modal, [this](App&, const main_window::PageEvent& e) {
          if (auto* t = std::get_if<main_window::page_event::Toast>(&e)) toasts.push_back(t->message);
        }));
    subs.push_back(app().subscribe<DismissEvent>(modal, [this](App&, const DismissEvent&) { ++dismissed; }));
    frame();
  }
  // Empty when the id is unknown to the window or has no bounds, so tests also use it to check
  // whether an element is present.
  std::optional<Bounds> find(const ElementId& id) {
    auto g = w->global_id_for(id);
    return g ? w->bounds_of(*g) : std::nullopt;
  }
  // Needs the element in the last drawn frame. Move, press and release are sent separately with a
  // frame between, so each is handled against an up-to-date tree. The assertion guards the use of
  // the bounds below it.
  void click(const ElementId& id) {
    auto b = find(id);
    ASSERT_TRUE(b) << id.key();
    const Point p = b->center();
    w->dispatch_mouse_move({p, std::nullopt, {}});
    frame();
    w->dispatch_mouse_down({MouseButton::Left, p, {}, 1});
    frame();
    w->dispatch_mouse_up({MouseButton::Left, p, {}, 1});
    frame();
  }
  // The string must be one that Keystroke::parse accepts, as the result is used without a check.
  bool key(const std::string& keys) {
    auto stroke = Keystroke::parse(keys);
    const bool handled = w->dispatch_key_down({*stroke, false});
    frame();
    return handled;
  }
  // Replaces the filter's whole text without key events, so it needs no focus, and an empty string
  // clears the filter.
  void type(const std::string& text) {
    modal.read(app()).filter_input.update(
        app(), [&](ui::text_input::TextInput& t, auto& cx) { t.set_text(text, cx); });
    frame();
  }
  // Compares whole text runs for equality: part of a line, or a line cut with an ellipsis, does
  // not count as shown.
  bool shows(const std::string& text) {
    for (const auto& p : w->scene().primitives())
      if (auto* t = std::get_if<TextPrim>(&p); t && t->text->text() == text) return true;
    return false;
  }
  // Counts up from index 0 to the first id not found, which relies on the rows being numbered
  // without gaps. Filtered rows are renumbered: a single match is row 0.
  size_t rows() {
    size_t n = 0;
    while (find(ElementId("reprocess-prompt", n))) ++n;
    return n;
  }
  const ReprocessModal& m() { return modal.read(app()); }
  // This phase belongs to the app state, not to one modal, which is why a modal has to tell its
  // own run from another's.
  Phase phase() { return state.read(app()).snapshot.reprocessing; }
  // Pictures the live modal in whatever state the test has brought it to, and expects four results
  // for a name.
  void gallery(const std::string& name) {
    EXPECT_EQ(h.gallery(name, {560, 520}, [this](Window&, App& a) { return root(a); }).size(), 4u);
  }
};

TEST_F(Modal, ThePickerListsFiltersAndCancels) {
  ASSERT_TRUE(core->create_prompt({"Email reply", "Answer politely", "", false, false, false}));
  // Lets the state take in the new prompt before the modal lists its options.
  settle();
  open_modal();
  const size_t all = m().options(app()).size();
  // At least "Clean" and the prompt created above.
  ASSERT_GE(all, 2u);
  EXPECT_EQ(m().options(app()).front().name, "Clean");
  EXPECT_EQ(rows(), all);
  EXPECT_TRUE(shows("Run with different prompt"));
  // A limit of 240 with half a pixel of tolerance.
  EXPECT_LE(find("reprocess-prompt-list")->size.height, 240.5f);
  EXPECT_NEAR(find("reprocess-modal")->size.width, 440, 0.5);
  gallery("reprocess-modal-picker");

  type("POLITE");
  EXPECT_EQ(rows(), 1u);
  EXPECT_TRUE(shows("Email reply"));
  EXPECT_TRUE(shows("Answer politely"));
  // One row left: all four corners rounded, no divider.
  EXPECT_NEAR(find(ElementId("reprocess-prompt", 0))->size.height, find("reprocess-prompt-list")->size.height,
              0.5);
  type("no such prompt");
  EXPECT_EQ(rows(), 0u);
  EXPECT_TRUE(shows("No matching prompts"));
  EXPECT_TRUE(find("reprocess-cancel"));

  // Enter does nothing; Escape moves the focus to the modal.
  m().filter_input.read(app()).focus_handle().focus(*w);
  frame();
  key("enter");
  EXPECT_FALSE(m().run_started);
  key("escape");
  // Escape in the filter is used up by the focus change, so the modal stays open and the dismissal
  // count is still 0.
  EXPECT_TRUE(m().focus_handle.is_focused(*w));
  EXPECT_EQ(dismissed, 0);

  click("reprocess-cancel");
  EXPECT_EQ(dismissed, 1);
  // Opening, filtering, Enter and Cancel must not send a request.
  EXPECT_TRUE(server.requests().empty());
}

// The pointer over the prompt rows builds no tree: their fills fade in
// frames that repaint only the rows it leaves and enters.
TEST_F(Modal, APointerOverThePromptRowsBuildsNoTree) {
  for (int i = 0; i < 4; ++i)
    ASSERT_TRUE(core->create_prompt(
        {"Prompt " + std::to_string(i), "Instructions " + std::to_string(i), "", false, false, false}));
  settle();
  open_modal();
  // The focus off the filter and the pointer away from the rows, with
  // nothing left to draw.
  m().focus_handle.focus(*w);
  // The modal is 440 wide and centred in a 560 window, so its left edge is at about 60 and this
  // point lies outside it.
  w->dispatch_mouse_move({{2, 2}, std::nullopt, {}});
  // Steps the app's clock so running fades can finish. The bound of 50 rounds, 5 seconds of that
  // clock, keeps an endless animation from hanging the test; the assertion after the loop catches
  // it.
  for (int i = 0; i < 50 && w->needs_draw(); ++i) {
    app().advance_clock(100ms);
    frame();
  }
  ASSERT_FALSE(w->needs_draw());
  const auto list = find("reprocess-prompt-list");
  ASSERT_TRUE(list);
  // Rows scrolled out of the box still have bounds, so a point must lie in the list's box as well
  // as in the row.
  auto row_at = [&](Point p) -> std::optional<Bounds> {
    for (size_t i = 0; i < rows(); ++i)
      if (auto b = find(ElementId("reprocess-prompt", i)); b && b->contains(p) && list->contains(p)) return b;
    return std::nullopt;
  };
  testing::sweep_rows(*w, app(), row_at,
                      testing::points_down(list->center().x - 20, list->top(), list->bottom(), 40));
}

// A list taller than its box scrolls; its rows keep their height and their
// instructions line, and paragraph breaks stay apart.
TEST_F(Modal, ALongListScrollsAndItsRowsKeepTheirHeight) {
  for (int i = 0; i < 8; ++i)
    ASSERT_TRUE(
        core->create_prompt({"Prompt " + std::to_string(i), "Instructions for prompt " + std::to_string(i),
                             "", false, false, false}));
  ASSERT_TRUE(
      core->create_prompt({"Letters", "Keep it short.\n\nSign with my name.", "", false, false, false}));
  settle();
  open_modal();
  // One row alone gives the height every row with instructions keeps.
  type("Prompt 3");
  ASSERT_EQ(rows(), 1u);
  const float alone = find(ElementId("reprocess-prompt", 0))->size.height;
  EXPECT_GT(alone, 50);
  type("");
  const size_t n = rows();
  // Eight numbered prompts, "Letters" and "Clean" make ten.
  ASSERT_GE(n, 10u);
  const auto list = find("reprocess-prompt-list");
  ASSERT_TRUE(list);
  EXPECT_LE(list->size.height, 240.5f);
  for (size_t i = 0; i < n; ++i) {
    // With the filter empty, option i and row i are the same prompt.
    const auto option = m().options(app())[i];
    // Without instructions a row has no second line, so its height is not comparable.
    if (option.instructions.empty()) continue;
    EXPECT_NEAR(find(ElementId("reprocess-prompt", i))->size.height, alone, 0.5) << option.name;
  }
  // The last rows lie below the box: the list scrolls.
  EXPECT_GT(find(ElementId("reprocess-prompt", n - 1))->top(), list->bottom());
  // The instructions line of a row in view.
  const auto options = m().options(app());
  // Skips the first option and "Letters". The first 20 characters of the latter's instructions
  // include two line breaks, which the row draws as a space, so the prefix search below would not
  // find them.
  const auto plain = std::find_if(options.begin() + 1, options.end(), [](const auto& o) {
    return !o.instructions.empty() && o.name != "Letters";
  });
  ASSERT_NE(plain, options.end());
  // Cut with an ellipsis at the row's end.
  bool begins = false;
  for (const auto& p : w->scene().primitives())
    if (auto* t = std::get_if<TextPrim>(&p);
        t && t->text->text().starts_with(plain->instructions.substr(0, 20)))
      begins = true;
  EXPECT_TRUE(begins) << plain->instructions;
  gallery("reprocess-modal-long-list");
  type("letters");
  std::vector<std::string> texts;
  for (const auto& p : w->scene().primitives())
    if (auto* t = std::get_if<TextPrim>(&p)) texts.push_back(t->text->text());
  // The two line breaks become one space, so the sentences neither run together nor split the row.
  // The collected texts serve the failure message.
  EXPECT_TRUE(shows("Keep it short. Sign with my name.")) << ::testing::PrintToString(texts);
}

TEST_F(Modal, TheResultFollowsItsOwnRunAndIsCopied) {
  // The delay leaves time to draw and check the processing face before the text arrives.
  server.on(kReprocess, ScriptedReply{200, R"({"text": "Tidy result."})", 400ms, false});
  open_modal();
  click(ElementId("reprocess-prompt", 0));
  EXPECT_TRUE(m().run_started);
  ASSERT_TRUE(m().run);
  ASSERT_TRUE(pump([&] { return phase().kind == Phase::Running; }));
  EXPECT_TRUE(shows("Processing..."));
  EXPECT_TRUE(shows("Re-processed Output"));
  // While the run is going the modal offers "reprocess-close"; the result's own close and copy
  // buttons come with the outcome.
  EXPECT_FALSE(find("reprocess-result-close"));
  EXPECT_TRUE(find("reprocess-close"));
  gallery("reprocess-modal-processing");
  ASSERT_TRUE(pump([&] { return phase().kind == Phase::Finished; }));
  EXPECT_TRUE(shows("Tidy result."));
  EXPECT_TRUE(shows("Result"));
  EXPECT_TRUE(find("reprocess-result-copy"));
  gallery("reprocess-modal-result");

  if (display()) {
    click("reprocess-result-copy");
    EXPECT_EQ(toasts, (std::vector<std::string>{"Copied"}));
    EXPECT_EQ(dismissed, 0);
    tavrin_testing::TempDir dir;
    const auto out = dir.path() / "out", done = dir.path() / "done";
    // xclip gets the text from the selection's owner, which is this process, so it runs in the
    // background instead of holding up the test. The "done" file is created after xclip ends, even
    // on its 5 second timeout, so "out" is complete once "done" exists.
    ASSERT_TRUE(display()->run({"sh", "-c",
                                "(timeout 5 xclip -o -selection clipboard > '" + out.string() + "'; touch '" +
                                    done.string() + "') >/dev/null 2>&1 &"}));
    ASSERT_TRUE(tavrin_testing::eventually([&] { return std::filesystem::exists(done); }));
    std::stringstream text;
    text << std::ifstream(out).rdbuf();
    EXPECT_EQ(text.str(), "Tidy result.");
  }
  click("reprocess-result-close");
  EXPECT_EQ(dismissed, 1);
  // Closing the result also resets the shared phase.
  EXPECT_EQ(phase().kind, Phase::Idle);

  // The run is stored as a new transcription; its sheet shows the prompt.
  std::string made;
  // The new transcription's id is not known beforehand, so it is looked up by its text once the
  // state lists it.
  ASSERT_TRUE(pump([&] {
    for (const auto& t : state.read(app()).transcriptions)
      if (t.message == "Tidy result.") made = t.id;
    return !made.empty();
  }));
  auto sheet = detail::TranscriptionDetailSheet::create(state, made, app());
  ASSERT_TRUE(sheet.read(app()).record());
  // The new record carries over the raw text of the transcription it was made from.
  EXPECT_EQ(sheet.read(app()).record()->messageRaw, stored.messageRaw);
  EXPECT_EQ(
      h.gallery(
           "transcription-detail-reprocessed", {420, 760},
           [&](Window&, App& a) {
             return div().size_full().bg(theme::ActiveTheme::theme(a).colors.background).child(view(sheet));
           })
          .size(),
      4u);
}

TEST_F(Modal, ARunClosedEarlyNeverShowsInTheNextModal) {
  server.enqueue(kReprocess, ScriptedReply{200, R"({"text": "Earlier run"})", 700ms, false});
  server.enqueue(kReprocess, ScriptedReply{200, R"({"text": "Later run"})", 300ms, false});
  open_modal();
  click(ElementId("reprocess-prompt", 0));
  // Waiting for the first request to arrive before closing ties the first queued reply to the
  // first run.
  ASSERT_TRUE(pump([&] { return server.requests().size() == 1; }));
  // Closed while processing: the phase is reset, the run goes on.
  click("reprocess-close");
  EXPECT_EQ(dismissed, 1);
  ASSERT_TRUE(pump([&] { return phase().kind == Phase::Idle; }));

  open_modal();
  click(ElementId("reprocess-prompt", 0));
  // Until its own run ends the modal shows no text, though the earlier run ends first.
  ASSERT_TRUE(pump([&] {
    // Checked on each pumped frame, so even a brief flash of the earlier text fails the test.
    EXPECT_FALSE(shows("Earlier run"));
    return shows("Later run");
  }));
  EXPECT_FALSE(shows("Earlier run"));
  EXPECT_EQ(phase().text, "Later run");
}

TEST_F(Modal, AFailedRunShowsItsErrorAndARefusedStartShowsNothing) {
  server.on(kReprocess, ScriptedReply::json(422, R"({"message": "Nothing to process"})"));
  open_modal();
  click(ElementId("reprocess-prompt", 0));
  ASSERT_TRUE(pump([&] { return phase().kind == Phase::Failed; }));
  EXPECT_TRUE(shows("Error"));
  // The message from the JSON body of the 422 reply, behind a fixed prefix.
  EXPECT_TRUE(shows("Server error: Nothing to process"));
  EXPECT_TRUE(find("reprocess-result-close"));
  // A failure leaves no text to copy.
  EXPECT_FALSE(find("reprocess-result-copy"));
  gallery("reprocess-modal-failed");

  // The transcription deleted meanwhile: the start is refused and only logged.
  ASSERT_TRUE(core->delete_transcriptions(std::vector<std::string>{stored.id}));
  open_modal();
  click(ElementId("reprocess-prompt", 0));
  // run_started without a run: the modal has left the picker but has no run to follow. It
  // therefore shows the output face with the result's close button and no error, not even the one
  // from the failed run before it.
  EXPECT_TRUE(m().run_started);
  EXPECT_FALSE(m().run);
  EXPECT_TRUE(shows("Re-processed Output"));
  EXPECT_TRUE(find("reprocess-result-close"));
  EXPECT_FALSE(shows("Server error: Nothing to process"));
}

}  // namespace
}  // namespace tavrin::features::transcriptions::reprocess_modal
