// Tavrin's windows read through AT-SPI as a screen reader reads them, on an
// X server with openbox and a real core: the main window with each page
// (and an open transcription), the settings dialog with each tab, the
// onboarding with each step, the recording panel in each state and the
// session settings window. Each view is checked against a table of the
// nodes a user meets (role, name, value, states): a listed node missing or a
// showing control or text not listed fails, as does a node that is not
// sound (a control without a name, an empty text). The trees read are kept
// in the build folder's atspi/.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QAccessible>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/support/process.h"
#include "interface/app/app.h"
#include "interface/app/windows/session_settings_window.h"
#include "interface/features/main_window/main_window.h"
#include "interface/features/recording/dictation_state.h"
#include "interface/features/recording/measured_bounds.h"
#include "interface/features/recording/panel/panel.h"
#include "interface/framework/platform_window.h"
#include "interface/tests/atspi_fixture.h"
#include "interface/tests/keyboard_walk.h"
#include "interface/tests/main_window_fixture.h"
#include "interface/ui/confirmation_dialog.h"
#include "interface/ui/menu_list.h"
#include "interface/ui/text_input.h"

namespace tavrin::features::main_window {
namespace {

namespace fs = std::filesystem;
namespace atspi = testing::atspi;
using namespace framework;
using tavrin_core::support::ChildProcess;
using Lines = std::vector<std::vector<std::string>>;

// Holds the desktop for the whole suite; null after a failed start, with the reason left in
// skip_reason().
std::unique_ptr<atspi::Desktop>& desktop() {
  static std::unique_ptr<atspi::Desktop> d;
  return d;
}
std::string& skip_reason() {
  static std::string r;
  return r;
}

// A node the user meets: its role and name, its value when given, states it
// must have and states it must not.
struct Expect {
  // An omitted value, written {} in the tables, accepts whatever the node has, while "" demands an
  // empty one: {"text", "Search", ""} fails once something is typed. The states need not be
  // complete; a node may have others that neither list mentions.
  std::string role, name;
  std::optional<std::string> value{};
  std::vector<std::string> states{}, not_states{};
};

// Nodes of these roles must have a name, whether they are showing or not, since a screen reader
// would have nothing to say for them but the role. The strings are AT-SPI's role names as the
// script prints them.
const char* const kControls[] = {"push button", "check box", "radio button", "page tab",
                                 "menu item",   "slider",    "list item",    "text"};

// A test opens its windows through opened(), brings them to a state, and calls read(), which runs
// the script in a child while pump() keeps this process answering. check() then compares the lines
// with a table in both directions. The desktop and the Qt application are shared by the suite,
// while the fixture f, with its core and windows, is made anew for each test.
class ViewsOnAtSpi : public ::testing::Test {
 protected:
  // Qt joins the accessibility bus when its application is made, before
  // the core's home points the environment at a bus of its own.
  static void SetUpTestSuite() {
    // The order matters: the desktop sets up the buses first, then the Qt application is made,
    // then its bridge connects to the bus found in the environment at that moment.
    desktop() = atspi::Desktop::start(true, skip_reason());
    if (!desktop()) return;
    testing::qt_application();
    // Asking makes Qt's bridge, which connects to the bus there is now.
    (void)QAccessible::isActive();
  }
  static void TearDownTestSuite() { desktop().reset(); }
  void SetUp() override {
    if (!desktop()) GTEST_SKIP() << "no accessibility desktop: " << skip_reason();
    // The main window's views and the key bindings are installed on the new application before a
    // test opens a window. The tests that move through the windows with keys depend on them.
    f = std::make_unique<testing::MainWindowFixture>();
    app::install_main_window_views(f->app());
    ui::text_input::bind_keys(f->app());
    ui::menu_list::bind_keys(f->app());
    ui::confirmation_dialog::bind_keys(f->app());
  }
  void TearDown() override {
    // The windows are closed and the application is run until idle before the fixture is
    // destroyed, because their render callbacks use its state and this object. A handle whose
    // window has already gone gives null and is passed over. After a skipped SetUp there are no
    // handles and f is null, hence the test of f below.
    for (auto& h : handles)
      if (Window* w = h.get()) f->app().close_window(*w);
    if (f) f->app().run_until_idle();
    f.reset();
  }

  // The core's home points the environment at a bus of its own; the
  // accessibility bus is found through the desktop's.
  static tavrin_core::support::EnvOverrides bus_env() {
    // The child inherits an environment that the core's home has changed, so the desktop's own bus
    // address is put back for it.
    return {{"DBUS_SESSION_BUS_ADDRESS", desktop()->bus->address()}};
  }
  // Pumps the application, its clock and its windows' frames until `done`.
  bool pump(const std::function<bool()>& done, int ms = 40000) {
    // The condition is checked after the clock and the windows have moved on, so even a condition
    // that is true at once gets one full pass. The orca test uses this to let a key take effect.
    return testing::process_events_until(
        f->app(),
        [&] {
          // The application's clock is moved by hand, 50 ms a pass, so timers and animations
          // progress at the pace of the passes rather than of real time.
          f->app().advance_clock(std::chrono::milliseconds(50));
          for (auto& h : handles)
            h.update([](Window& w) {
              // Windows are drawn here as needed, because the accessibility tree follows what was
              // last drawn.
              if (w.needs_draw()) w.draw();
            });
          return done();
        },
        ms);
  }
  // Use this for every window a test opens: a window that is not in handles is neither drawn by
  // pump(), searched by press() nor closed by TearDown().
  Window& opened(std::optional<WindowHandle> handle) {
    EXPECT_TRUE(handle);
    handles.push_back(*handle);
    Window* w = handle->get();
    QWindow* qw = w->platform()->qwindow();
    // The handle is stored before this wait, since pump() draws the windows it finds in handles.
    EXPECT_TRUE(pump([&] { return qw->isExposed() && w->frame_count() > 1; }, 10000));
    return *w;
  }

  // Presses the first node of `role` named `label` in any window, as a
  // screen reader's action does; false when none can be pressed.
  bool press(Role role, const std::string& label) {
    // The flag keeps the press to one node although the loops run on through the remaining nodes
    // and windows. A node without a press action is passed over, so a disabled control may make
    // this false and callers can try again.
    bool pressed = false;
    for (auto& h : handles)
      h.update([&](Window& win) {
        for (const auto& n : win.accessibility_nodes())
          if (!pressed && n.props.role == role && n.props.label == label && n.press) {
            App::UpdateScope scope(win.app());
            n.press();
            pressed = true;
          }
      });
    return pressed;
  }

  // The trees of this process's windows once every `until` (ROLE:NAME or
  // ROLE:NAME:STATE) is there; kept as atspi/`stage`.txt.
  Lines read(const std::string& stage, const std::vector<std::string>& until,
             const std::vector<std::string>& gone = {}) {
    // The child writes its output into this directory, so the directory has to live until the
    // files have been read below.
    tavrin_testing::TempDir dir;
    std::vector<std::string> argv{"/usr/bin/python3",
                                  std::string(TAVRIN_SOURCE_DIR) + "/interface/tests/atspi_views.py",
                                  std::to_string(::getpid())};
    // Each condition gets a flag of its own: two entries in `until` become --until A --until B.
    for (const auto& u : until) argv.insert(argv.end(), {"--until", u});
    for (const auto& g : gone) argv.insert(argv.end(), {"--gone", g});
    auto reader =
        ChildProcess::start(argv, {.env = bus_env(), .stdout_file = dir / "out", .stderr_file = dir / "err"});
    EXPECT_TRUE(reader) << reader.error();
    if (!reader) return {};
    // The script reads the tree from this process, so the application has to be pumped until the
    // script exits; blocking here would leave it without answers.
    EXPECT_TRUE(pump([&] { return !reader->running(); }, 60000)) << stage;
    const std::string text = atspi::read_file(dir / "out");
    const fs::path kept = fs::path(TAVRIN_BINARY_DIR) / "atspi";
    fs::create_directories(kept);
    // Written before the marker is checked, so that a read that never reached its state also
    // leaves its tree behind to look at.
    std::ofstream(kept / (stage + ".txt")) << text;
    EXPECT_NE(text.find("done\tok\n"), std::string::npos) << stage << ": the tree never reached its state\n"
                                                          << text << atspi::read_file(dir / "err");
    return atspi::lines_of(text);
  }

  // Every expected node is there, every showing node a user meets (a
  // control, a text, a named group) is in the table, and every node is
  // sound. A name or value starting with "~" is a regular expression.
  static bool matches(const std::string& pattern, const std::string& text) {
    // The expression must match the whole text, not a part: "~Good (morning|afternoon|evening)\\."
    // accepts "Good evening." but not "Good evening. Hello".
    if (pattern.starts_with('~')) return std::regex_match(text, std::regex(pattern.substr(1)));
    return text == pattern;
  }
  static bool named(const Expect& e, const std::vector<std::string>& l) {
    // Six fields are required so that check() can read the value at index 4 and the states at
    // index 5 of a line that passes.
    return l.size() >= 6 && l[2] == e.role && matches(e.name, l[3]);
  }
  // Works in two passes. The first looks for each table entry in the tree, the second looks for
  // each showing node in the table. A table therefore has to be complete for what is visible, but
  // may also list nodes that are not showing, such as the page behind a modal dialog.
  static void check(const std::string& stage, const Lines& lines, const std::vector<Expect>& table) {
    SCOPED_TRACE(stage);
    for (const Expect& e : table) {
      bool found = false;
      // Collects why nodes of the right role and name were turned down, so the message can tell a
      // wrong value or state from a node that is missing altogether.
      std::string near;
      for (const auto& l : lines) {
        if (!named(e, l)) continue;
        // A mismatch goes on to the next line instead of failing, as several nodes may share a
        // role and name; one that fits is enough.
        if (e.value && !matches(*e.value, l[4])) {
          near += " value \"" + l[4] + "\"";
          continue;
        }
        bool states = true;
        for (const auto& s : e.states) states &= atspi::listed(l[5], s);
        for (const auto& s : e.not_states) states &= !atspi::listed(l[5], s);
        if (!states) {
          near += " states " + l[5];
          continue;
        }
        found = true;
        break;
      }
      EXPECT_TRUE(found) << e.role << " \"" << e.name << "\"" << (e.value ? " = \"" + *e.value + "\"" : "")
                         << (near.empty() ? " is not in the tree" : " differs:" + near);
    }
    for (const auto& l : lines) {
      // Drops lines that are not full node lines, such as the closing "done" marker, before the
      // fields are read.
      if (l.size() < 6) continue;
      const std::string& role = l[2];
      for (const char* c : kControls) {
        if (role == c) {
          EXPECT_FALSE(l[3].empty()) << "an unnamed " << role << " (value \"" << l[4] << "\")";
        }
      }
      if (role == "label") {
        EXPECT_FALSE(l[3].empty()) << "an empty text";
      }
      // Unnamed panels, fillers and scroll panes are layout that a user does not meet, so they
      // need no entry. Once such a node has a name it counts as content: the panel "Sidebar" must
      // be listed.
      const bool structure = l[3].empty() && (role == "panel" || role == "filler" || role == "scroll pane");
      if (!atspi::listed(l[5], "showing") || structure) continue;
      // Compares role, name and value but not states; wrong states have already been reported by
      // the first pass. The value still matters here: a second node with a listed name but a
      // different value is reported as not in the table.
      const bool listed = std::any_of(table.begin(), table.end(), [&](const Expect& e) {
        return named(e, l) && (!e.value || matches(*e.value, l[4]));
      });
      EXPECT_TRUE(listed) << "not in the table: {\"" << role << "\", \"" << l[3] << "\", \"" << l[4] << "\"} "
                          << l[5];
    }
  }

  // A window showing the recording panel, following every state of the dictation.
  void open_panel() {
    WindowOptions o;
    o.bounds = {{40, 40}, {480, 420}};
    o.title = "Dictation";
    o.transparent = true;
    auto& w = f->app().open_window(o, [this](Window& win, App& a) -> AnyElement {
      // The panel needs its window, so it is made at the first draw and kept in the member. Later
      // draws show the same entity, which lets it follow one state after another.
      if (!panel) panel = recording::panel::RecordingPanel::create(f->state, panel_menu, win, a);
      return view(panel);
    });
    opened(WindowHandle(w));
  }

  std::unique_ptr<testing::MainWindowFixture> f;
  // The windows that pump() draws, press() searches and TearDown() closes.
  std::vector<WindowHandle> handles;
  recording::MeasuredBounds panel_menu;
  Entity<recording::panel::RecordingPanel> panel;
};

// The window's own caption buttons.
std::vector<Expect> chrome(const std::string& title) {
  return {{"frame", title, {}, {"showing"}},
          {"push button", "Minimize", {}, {"showing", "enabled", "focusable"}},
          {"push button", "Maximize", {}, {"showing", "enabled", "focusable"}},
          {"push button", "Close", {}, {"showing", "enabled", "focusable"}}};
}

// The sidebar with `selected` the chosen row: each row has its shortcut as
// its value.
std::vector<Expect> sidebar(const std::string& selected) {
  std::vector<Expect> rows = {{"panel", "Sidebar", {}, {"showing"}},
                              {"panel", "Tavrin", {}, {"showing"}},
                              {"label", "Tavrin", {}, {"showing"}},
                              {"push button", "Hide Sidebar", {}, {"showing", "focusable"}},
                              {"heading", "Workspace", {}, {"showing"}},
                              {"heading", "Configure", {}, {"showing"}},
                              {"push button", "Settings", {}, {"showing", "focusable"}}};
  const std::pair<const char*, const char*> entries[] = {
      {"Home", "Ctrl+1"},    {"Transcriptions", "Ctrl+2"}, {"Sessions", "Ctrl+3"},  {"Stats", "Ctrl+4"},
      {"Prompts", "Ctrl+5"}, {"Apps", "Ctrl+6"},           {"Dictionary", "Ctrl+7"}};
  for (const auto& [name, keys] : entries) {
    // The chosen row must be "selected". The others must be "selectable" and must not be
    // "selected", so two rows marked at once would fail.
    if (name == selected)
      rows.push_back({"push button", name, keys, {"selected", "showing", "enabled", "focusable"}});
    else
      rows.push_back(
          {"push button", name, keys, {"selectable", "showing", "enabled", "focusable"}, {"selected"}});
  }
  return rows;
}

// A dictation of two sentences: a row and the detail sheet give it whole.
const std::string kDictation = "Send the draft to Maria by Friday. Then book the room for the review.";

TEST_F(ViewsOnAtSpi, TheMainWindowWithEachPage) {
  // A fresh core starts in onboarding, and the main window would show its steps instead of the
  // pages. The wait lets the change reach the interface's own snapshot before the window is
  // opened.
  ASSERT_TRUE(f->core->complete_onboarding());
  ASSERT_TRUE(f->pump([&] { return !f->s().snapshot.is_onboarding; }));
  auto stored = tavrin_core::models::Transcription::create(kDictation, "send the draft to maria by friday");
  // Several expected texts come from these 5 seconds: the header's "00:05 total", and with the
  // dictation's 14 words an average of 14 * 60 / 5 = 168 words per minute.
  stored.recording_duration = 5;
  ASSERT_TRUE(f->core->save_transcription(stored));
  ASSERT_TRUE(f->core->create_dictionary_entry("tavrin", "Tavrin", false, true, false));
  // Saving happens in the core, and the lists reach the interface later. Opening the window before
  // that could give empty pages.
  ASSERT_TRUE(
      f->pump([&] { return f->s().transcriptions.size() == 1 && f->s().dictionary_entries.size() == 1; }));
  opened(open(f->app(), f->state));
  // `stage` names the kept file and the messages, while `sidebar_row` is the row expected to be
  // selected. They differ for the open transcription, which is shown within the Transcriptions
  // page.
  struct Case {
    tavrin_core::events::MainWindowTarget target;
    std::string stage, sidebar_row, until;
    std::vector<Expect> nodes;
  };
  const std::vector<std::string> focusable = {"showing", "enabled", "focusable"};
  // A list page's header: its title and count, filter, order, selection and search.
  auto list_header = [&](const std::string& title, const std::string& count, const std::string& order) {
    // The empty value of Search also checks that moving between pages leaves no text in the field.
    return std::vector<Expect>{{"heading", title, {}, {"showing"}},
                               {"label", count, {}, {"showing"}},
                               {"push button", "Filter", {}, focusable},
                               {"push button", order, {}, focusable},
                               {"push button", "Select", {}, focusable},
                               {"text", "Search", "", {"editable", "focusable", "showing"}}};
  };
  auto with = [](std::vector<Expect> a, const std::vector<Expect>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // The value is a preview cut short with "..." followed by the age. The age depends on how fast
  // the test runs, so the expression takes "1 second ago", "12 seconds ago" or "in 0 seconds".
  const std::vector<Expect> transcriptions = with(
      list_header("Transcriptions", "1 transcription · 00:05 total", "Newest first"),
      // The row is named by the whole dictation; its value adds when it was
      // made (in the same second: "in 0 seconds").
      {{"push button", kDictation,
        "~Send the draft to Maria by Friday\\. .*\\.\\.\\. (\\d+ seconds? ago|in 0 seconds)", focusable}});
  // A page of prompt rows: each named by its prompt, its preview as value.
  const std::pair<const char*, const char*> prompts[] = {
      {"Action Items", "Extract only the concrete, actionable follow-up items from the transcription."},
      {"Decisions & Next Steps",
       "You are a transcription analysis assistant. Identify the decisions that were made..."},
      {"Email", "Turn the transcription into a polished, well-written email."},
      {"Engineering Task",
       "Turn the transcription into a concise implementation brief for an engineering or product task."},
      {"Markdown", "Convert the transcription into clean, readable Markdown."},
      {"Meeting Notes",
       "You are a meeting notes assistant. Turn the transcription into clean, structured..."},
      {"Reply", "You are a writing assistant that drafts a polished reply from a spoken transcription."},
      {"Slack / Message",
       "You are a workplace messaging assistant. Turn the transcription into a concise..."},
      {"Summarize", "Summarize the transcription into a clear, concise overview."}};
  // The rows below are made from the prompts table, whose first five entries also serve as Home's
  // top prompts, so a changed name or a changed order affects both pages.
  std::vector<Expect> prompt_rows = {{"heading", "Prompts", {}, {"showing"}},
                                     {"push button", "Search", {}, focusable},
                                     {"push button", "New Prompt", {}, focusable}};
  for (const auto& [name, preview] : prompts)
    prompt_rows.push_back({"push button", name, preview, {"selectable", "showing", "focusable"}});
  // Home's top prompts: rank then uses.
  std::vector<Expect> home = {
      {"heading", "~Good (morning|afternoon|evening)\\.", {}, {"showing"}},
      {"label", "Hold Right Ctrl or tap Alt Space to dictate. Alt D opens a session.", {}, {"showing"}},
      {"label", "RECENT ACTIVITY", "RECENT ACTIVITY", {"showing"}},
      {"image", "Recent activity", "14 words in 18 weeks", {"showing"}},
      {"label", "14 words in 18 weeks", {}, {"showing"}},
      {"label", "USAGE", "USAGE", {"showing"}},
      {"push button", "Open Stats", {}, focusable},
      {"label", "Start Dictating", {}, {"showing"}},
      {"label",
       "Hold Right Ctrl to dictate. Build a few recordings to unlock usage insights.",
       {},
       {"showing"}},
      {"label", "TOP PROMPTS", "TOP PROMPTS", {"showing"}},
      {"push button", "Open Prompts", {}, focusable}};
  // The value joins the rank and the count: "Action Items", first in the table, is expected with
  // "1 0 uses". No prompt has been used, so the counts are 0 and the order is that of the table.
  for (int i = 0; i < 5; ++i)
    home.push_back({"push button", prompts[i].first, std::to_string(i + 1) + " 0 uses", focusable});
  // The open transcription's sheet: the whole text, its versions and fields.
  const std::vector<Expect> detail = {
      {"label", "Transcription", {}, {"showing"}},
      {"label", kDictation, {}, {"showing"}},
      {"label", "14 words", {}, {"showing"}},
      {"push button", "Copy", {}, focusable},
      {"radio button", "Processed", {}, {"selected", "checked", "focusable", "showing"}},
      {"radio button", "Diff", {}, {"selectable", "focusable", "showing"}, {"selected"}},
      {"radio button", "Raw", {}, {"selectable", "focusable", "showing"}, {"selected"}},
      {"label", "Created", {}, {"showing"}},
      {"label", "~\\S+ \\d{1,2}, \\d{1,2}:\\d\\d [AP]M", {}, {"showing"}},
      {"label", "Mode", {}, {"showing"}},
      {"label", "Language", {}, {"showing"}},
      {"label", "Not set", {}, {"showing"}},
      {"label", "Processed in", {}, {"showing"}},
      {"label", "Not available", {}, {"showing"}},
      {"push button", "Reprocess", {}, focusable},
      {"push button", "Delete", {}, focusable}};
  // A Stats figure: a group named by its label with the figure as value,
  // the figure and the caption.
  auto figure = [](const std::string& name, const std::string& caption, const std::string& value) {
    // The figure is expected twice, as the group's value and as a label of its own, because the
    // group and the texts within it are separate nodes. For the speed this means a panel "Average
    // WPM" with value 168, a label "168" and a label "AVERAGE WPM".
    return std::vector<Expect>{{"panel", name, value, {"showing"}},
                               {"label", value, {}, {"showing"}},
                               {"label", caption, caption, {"showing"}}};
  };
  std::vector<Expect> stats = {
      {"label", "ALL TIME", "ALL TIME", {"showing"}},
      {"heading", "14 words.", {}, {"showing"}},
      {"label", "About 0m you didn't spend typing.", {}, {"showing"}},
      {"label", "RECENT ACTIVITY", "RECENT ACTIVITY", {"showing"}},
      {"label", "Last 35 days", {}, {"showing"}},
      {"label", "WORD ACTIVITY", "WORD ACTIVITY", {"showing"}},
      {"radio button", "Week", {}, {"selectable", "focusable", "showing"}, {"selected"}},
      {"radio button", "Month", {}, {"selected", "focusable", "showing"}},
      {"label", "TOP APPS", "TOP APPS", {"showing"}},
      {"label", "No source data yet", {}, {"showing"}},
      {"label",
       "Enable source tracking and new transcriptions will appear here. Source app names stay on your "
       "devices.",
       {},
       {"showing"}}};
  for (const auto& more :
       {figure("Time Saved", "TIME SAVED", "0m"), figure("Average WPM", "AVERAGE WPM", "168"),
        figure("Transcriptions", "TRANSCRIPTIONS", "1"),
        figure("Words / Transcription", "WORDS / TRANSCRIPTION", "14"),
        figure("Active Days", "ACTIVE DAYS", "1")})
    stats.insert(stats.end(), more.begin(), more.end());
  // Named: built inside the list, g++ 12 -O2 takes its optional for uninitialized.
  const tavrin_core::events::MainWindowTarget open_stored{stored.id, false, 1};
  // The last number of a target is the page, and its order is not the sidebar's: Stats is page 6
  // although its row has Ctrl+4. The open transcription follows its list and expects the nodes of
  // both, since the list still shows beside the sheet.
  const std::vector<Case> pages = {
      {{std::nullopt, false, 0}, "Home", "Home", "notification:Home page:showing", home},
      {{std::nullopt, false, 1},
       "Transcriptions",
       "Transcriptions",
       "notification:Transcriptions page:showing",
       transcriptions},
      {open_stored, "Transcription", "Transcriptions", "label:" + kDictation + ":showing",
       with(transcriptions, detail)},
      {{std::nullopt, false, 2},
       "Sessions",
       "Sessions",
       "notification:Sessions page:showing",
       with(list_header("Sessions", "0 sessions · 0 transcriptions · 00:00 total", "Recently updated"),
            {{"label", "No sessions yet", {}, {"showing"}},
             {"label", "Start a dictation session and it will appear here.", {}, {"showing"}}})},
      {{std::nullopt, false, 3}, "Prompts", "Prompts", "notification:Prompts page:showing", prompt_rows},
      {{std::nullopt, false, 4},
       "Apps",
       "Apps",
       "notification:Apps page:showing",
       {{"heading", "Apps", {}, {"showing"}},
        {"push button", "Search", {}, focusable},
        {"push button", "Add App", {}, focusable},
        {"label", "No apps configured", {}, {"showing"}},
        {"label", "Add an app to control pasting and session pausing in it.", {}, {"showing"}}}},
      {{std::nullopt, false, 5},
       "Dictionary",
       "Dictionary",
       "notification:Dictionary page:showing",
       {{"heading", "Dictionary", {}, {"showing"}},
        {"push button", "Search", {}, focusable},
        {"push button", "New Entry", {}, focusable},
        // An entry is named by what it finds, its replacement as value.
        {"push button", "tavrin", "Tavrin", {"selectable", "showing", "focusable"}}}},
      {{std::nullopt, false, 6}, "Stats", "Stats", "notification:Stats page:showing", stats},
  };
  for (const Case& c : pages) {
    // One window goes through the pages in turn, so `until` has to name something the page before
    // did not have. The page's notification does that, except for the open transcription: its page
    // is already there, so the sheet's full text is awaited instead.
    navigate(f->app(), handles.front(), c.target);
    auto lines = read("main-" + c.stage, {c.until});
    // What is common to the pages, the frame, the sidebar and the page's notification, is put
    // together here, so a case lists just its own content.
    auto table = chrome("Tavrin");
    const auto rows = sidebar(c.sidebar_row);
    table.insert(table.end(), rows.begin(), rows.end());
    table.push_back({"notification", c.sidebar_row + " page", {}, {"showing"}});
    table.insert(table.end(), c.nodes.begin(), c.nodes.end());
    check("page " + c.stage, lines, table);
  }
}

TEST_F(ViewsOnAtSpi, TheSettingsDialogWithEachTabIsModal) {
  ASSERT_TRUE(f->core->complete_onboarding());
  ASSERT_TRUE(f->pump([&] { return !f->s().snapshot.is_onboarding; }));
  opened(open(f->app(), f->state));
  // Opens the dialog through the state rather than a click on Settings; the notify is what tells
  // the observers of the state to draw it.
  f->state.update(f->app(), [](state::AppState& s, Context<state::AppState>& cx) {
    s.settings_open = true;
    cx.notify();
  });
  const std::vector<std::string> focusable = {"showing", "enabled", "focusable"};
  // A row's title and description, and its control named by the title.
  auto described = [&](const std::string& title, const std::string& description, const std::string& value) {
    // The control is a button named by the row's title, with the present choice as its value:
    // "Microphone" with "System Default". The title and the description are labels beside it.
    return std::vector<Expect>{{"label", title, {}, {"showing"}},
                               {"label", description, {}, {"showing"}},
                               {"push button", title, value, focusable}};
  };
  // A switch row: the row, its description as value, and the switch.
  // A switch row's title is a button the pointer presses; the keyboard stops
  // on its switch alone.
  auto toggle = [&](const std::string& title, const std::string& description, bool on) {
    // The title appears twice under different roles. The button must not be focusable, or Tab
    // would stop twice in one row; the check box carries the on or off state.
    std::vector<Expect> out = {{"push button", title, description, {"showing", "enabled"}, {"focusable"}}};
    if (on)
      out.push_back({"check box", title, {}, {"checked", "showing", "enabled", "focusable"}});
    else
      out.push_back({"check box", title, {}, focusable, {"checked"}});
    // A switch that is off must not have "checked"; merely leaving the state out of the list would
    // let a switch that is on pass.
    return out;
  };
  auto section = [](const std::string& title) { return Expect{"label", title, title, {"showing"}}; };
  // Flattens groups of nodes into one table. Single entries such as a section title have to be
  // wrapped in braces to form a group.
  auto join = [](std::initializer_list<std::vector<Expect>> parts) {
    std::vector<Expect> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  auto shortcut = [&](const std::string& name, const std::string& description) {
    return std::vector<Expect>{{"push button", name, description, focusable}};
  };
  // Keyed by the tab's label, which the loop below looks up with at(); a tab added to the list
  // without an entry here throws instead of passing unchecked.
  const std::map<std::string, std::vector<Expect>> tab_contents = {
      {"Audio",
       join(
           {{section("INPUT")},
            described("Microphone", "The input Tavrin records from.", "System Default"),
            described("Transcription language", "The language Tavrin listens for.", "English"),
            {section("RECORDING")},
            toggle("Show Dictation visuals", "Show the edge glow while you hold the Dictation shortcut.",
                   true),
            described("Anchored panel opens on",
                      "The screen edge the Anchored Dictation panel starts on. Tossing it moves it for that "
                      "dictation only.",
                      "Bottom"),
            toggle("Play audio cues", "Plays start and stop sounds for Dictation and Sessions.", true),
            described("Other audio",
                      "Lowers other audio to about 5% while recording, then restores it when recording ends.",
                      "Lower volume"),
            described("Leave alone on",
                      "Outputs where other audio keeps playing, like headphones the microphone can't hear.",
                      "None")})},
      {"App",
       join({{section("TRANSCRIPTION")},
             toggle("Intelligent paste", "Detect focused input fields before inserting text.", true),
             toggle("Submit after each transcription", "Press Return after each transcription is pasted.",
                    false),
             {section("PRIVACY")},
             toggle("Keep transcription history",
                    "Store transcripts in Tavrin and show the Transcriptions section.", true),
             toggle("Track source apps",
                    "Store the local app name so Stats can show top apps. This is never sent to Tavrin.",
                    true),
             {section("PERMISSIONS"),
              {"label", "Microphone", {}, {"showing"}},
              {"label", "Lets Tavrin record your voice.", {}, {"showing"}},
              {"label", "Allowed", {}, {"showing"}},
              section("BACKUP")},
             described("Import backup",
                       "Bring prompts, app defaults, and dictionary replacements into Tavrin.", "Import..."),
             described("Export backup", "Create a backup file for another Tavrin install.", "Export...")})},
      {"Preferences",
       join({{{"label",
               "Tavrin adds these rules to every dictation, Clean included, so even a short prompt captures "
               "what "
               "you meant. Say otherwise in a dictation to skip a rule for it.",
               {},
               {"showing"}},
              section("PROMPT GUIDANCE")},
             toggle("Keep every constraint",
                    "Keeps every requirement, preference, and reason you give, including what to avoid and "
                    "what you "
                    "already ruled out.",
                    true),
             toggle("Use your final answer",
                    "When you correct yourself or change your mind, only the final version is kept.", true),
             toggle("Drop tangents",
                    "Leaves out asides that have nothing to do with the result. Anything that might matter "
                    "is kept.",
                    true),
             toggle(
                 "Write names exactly",
                 "Writes file names, code, products, and people exactly when it is clear what you meant, and "
                 "never guesses.",
                 true),
             toggle("Never invent details",
                    "Never adds facts, requirements, or details you did not say or clearly imply.", true),
             toggle("Ask for variations",
                    "When you ask an agent to design or redesign a page or screen, it asks for several "
                    "versions to "
                    "compare. Copy changes and small tweaks are left alone.",
                    true),
             toggle(
                 "Remove swearing",
                 "Replaces swear words with plain words that keep your meaning, or drops them when they add "
                 "nothing.",
                 true),
             toggle("Write version numbers",
                    "Writes a release or version you read out, like \u201cone zero six six\u201d, as 1.0.66. "
                    "Other "
                    "numbers are left alone.",
                    true)})},
      {"Shortcuts",
       join({{section("RECORDING")},
             shortcut("Dictation shortcut, Right Ctrl", "Hold to talk, release to paste."),
             shortcut("Anchored dictation shortcut, Alt Space", "Press to start, press again to paste."),
             shortcut("Session shortcut, Alt D", "Start or end a Session."),
             {section("WHILE RECORDING")},
             shortcut("Pause or continue shortcut, Alt P", ""),
             shortcut("Session settings shortcut, Alt I", ""),
             {section("ANYTIME")},
             shortcut("Resume last Session shortcut, Alt Shift D", ""),
             shortcut("Copy latest transcription shortcut, Alt C", ""),
             {{"push button", "Reset to defaults", {}, focusable}}})},
      {"Feedback",
       {{"label", "Email", {}, {"showing"}},
        {"text", "Email", "", {"editable", "focusable", "showing"}},
        {"label", "Description", {}, {"showing"}},
        {"text", "Bug description", "", {"editable", "focusable", "showing"}},
        // Nothing to send yet.
        {"push button", "Submit", {}, {"showing"}, {"enabled", "focusable"}}}},
      {"Sync",
       {section("TAVRIN SYNC"),
        {"label", "Sync isn't available", {}, {"showing"}},
        {"label", "This copy of Tavrin can't run sync.", {}, {"showing"}}}},
  };
  const std::vector<std::string> tabs = {"Audio", "App", "Preferences", "Shortcuts", "Feedback", "Sync"};
  for (const auto& tab : tabs) {
    // Audio is the tab the dialog opens with, so it is checked first and without a press. This
    // ties the order of `tabs` to the dialog's initial tab.
    if (tab != "Audio") {
      // The tab is pressed as a screen reader presses it.
      ASSERT_TRUE(press(Role::Tab, tab)) << tab;
    }
    // The selected tab and the heading of its content are both awaited, so that the new tab is not
    // checked against the content of the one before.
    auto lines = read("settings-" + tab, {"page tab:" + tab + ":selected", "heading:" + tab + ":showing"});
    std::vector<Expect> table = {
        {"dialog", "Settings", {}, {"modal", "showing"}},
        {"page tab list", "Settings sections", {}, {"showing"}},
        {"page tab", tab, {}, {"selected", "showing"}},
    };
    // The other tabs stay in the tree as selectable, and none of them may be selected as well.
    for (const auto& other : tabs)
      if (other != tab) table.push_back({"page tab", other, {}, {"selectable", "showing"}, {"selected"}});
    // The page behind the dialog is there but not showing.
    table.push_back({"push button", "Home", {}, {}, {"showing"}});
    table.push_back({"heading", "Settings", {}, {"showing"}});
    table.push_back({"heading", tab, {}, {"showing"}});
    const auto content = tab_contents.at(tab);
    table.insert(table.end(), content.begin(), content.end());
    // The window's own buttons are expected to show while the dialog is modal, unlike the page
    // behind it; the user can still minimize or close the window.
    const auto caption = chrome("Tavrin");
    table.insert(table.end(), caption.begin(), caption.end());
    check("settings " + tab, lines, table);
  }
}

TEST_F(ViewsOnAtSpi, TheOnboardingWithEachStep) {
  // The test depends on a fresh core that has not been onboarded; otherwise the same open() call
  // would show the pages.
  ASSERT_TRUE(f->s().snapshot.is_onboarding);
  opened(open(f->app(), f->state));
  struct Step {
    std::string stage, until;
    std::vector<Expect> nodes;
  };
  const std::vector<std::string> focusable = {"showing", "enabled", "focusable"};
  // The first step lists only Continue. A Back button showing there would be reported as not in
  // the table.
  const Expect back{"push button", "Back", {}, focusable}, next{"push button", "Continue", {}, focusable};
  // A permission card: a group named by the permission, its state as value.
  auto permission = [](const std::string& name, const std::string& what) {
    // "Enabled" is expected both as the group's value and as a drawn label, so the state is heard
    // with the card's name and can also be read on its own.
    return std::vector<Expect>{{"panel", name, "Enabled", {"showing"}},
                               {"label", name, {}, {"showing"}},
                               {"label", what, {}, {"showing"}},
                               {"label", "Enabled", {}, {"showing"}}};
  };
  auto join = [](std::initializer_list<std::vector<Expect>> parts) {
    std::vector<Expect> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  // A practice step: the practice area is named by what to say, and the
  // hint is one sentence with the key caps within it.
  auto practice = [&](const std::string& step, const std::string& heading, const std::string& subtitle,
                      const std::string& say, const std::string& hint, const std::vector<Expect>& more) {
    // The step's place is expected as a panel and as a notification: the panel holds the content,
    // the notification is what gets announced. The text field must be empty, as nothing has been
    // dictated in this test.
    return join({{{"panel", step, {}, {"showing"}},
                  {"notification", step, {}, {"showing"}},
                  {"heading", heading, {}, {"showing"}},
                  {"label", subtitle, {}, {"showing"}},
                  {"text", "Try saying: " + say, "", {"editable", "focusable", "showing"}},
                  {"label", hint, {}, {"showing"}},
                  back,
                  next},
                 more});
  };
  // Listed in the order in which Continue leads through them; the loop cannot reach a step out of
  // turn.
  const std::vector<Step> steps = {
      {"welcome",
       "label:Welcome to Tavrin:showing",
       {
           {"panel", "Step 1 of 4", {}, {"showing"}},
           // Each step is announced as it comes.
           {"notification", "Step 1 of 4", {}, {"showing"}},
           {"label", "Welcome to Tavrin", {}, {"showing"}},
           // One text, though it is drawn in two lines.
           {"label",
            "Capture your ideas in your own voice and turn them into polished text.",
            {},
            {"showing"}},
           {"label", "Hold Right Ctrl to dictate", {}, {"showing"}},
           next,
       }},
      {"permissions", "heading:Let's Set Up Permissions:showing",
       join({{{"panel", "Step 2 of 4", {}, {"showing"}},
              {"notification", "Step 2 of 4", {}, {"showing"}},
              {"heading", "Let's Set Up Permissions", {}, {"showing"}},
              {"label", "The microphone activates for recording and briefly during setup.", {}, {"showing"}},
              {"label",
               "Accessibility lets Tavrin insert transcriptions into apps. Tavrin also checks permission "
               "status in "
               "the background.",
               {},
               {"showing"}}},
             permission("Microphone", "Capture audio for transcription."),
             permission("Accessibility", "Type transcriptions into apps where you are writing."),
             {{"label", "Both permissions are required to continue.", {}, {"showing"}}, back, next}})},
      {"try-it-out", "heading:Try It Out:showing",
       practice("Step 3 of 4", "Try It Out", "Use Dictation to capture your voice anywhere.",
                "\u201cRemind me to send the team the invoice on Friday, and book a table for four at "
                "seven\u2026\u201d",
                "Hold Right Ctrl to dictate, then release to transcribe.", {})},
      {"try-prompt", "heading:Try a Prompt:showing",
       practice("Step 4 of 4", "Try a Prompt", "Pick a prompt, then dictate to see it rewrite your words.",
                "\u201cCreate a UserController that has CRUD actions, validation, and tests for each "
                "action\u2026\u201d",
                "Press Alt Space to start, speak, then press again to finish.",
                {{"radio button", "Engineering Task", {}, {"selected", "checked", "focusable", "showing"}},
                 {"radio button", "Markdown", {}, {"selectable", "focusable", "showing"}, {"selected"}},
                 {"radio button", "Email", {}, {"selectable", "focusable", "showing"}, {"selected"}}})},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    // The button may not take presses at once, so the press is tried on each pass until it
    // succeeds. The first success ends the wait, so a step is not skipped by a second press.
    if (i > 0) {
      // Continue is pressed as a screen reader presses it, once it takes presses.
      ASSERT_TRUE(pump([&] { return press(Role::Button, "Continue"); }, 10000)) << step.stage;
    }
    auto lines = read("onboarding-" + step.stage, {step.until});
    auto table = chrome("Tavrin");
    table.insert(table.end(), step.nodes.begin(), step.nodes.end());
    check("onboarding " + step.stage, lines, table);
  }
}

TEST_F(ViewsOnAtSpi, TheSessionSettingsWindow) {
  ASSERT_TRUE(f->core->complete_onboarding());
  // This window has an open function of its own and no caption buttons in its table, so a Minimize
  // or Close button showing there would fail the check.
  opened(tavrin::windows::session_settings_window::open(f->state, f->app()));
  auto lines = read("session-settings", {"frame:Dictation Session:showing"});
  check("session settings", lines,
        {
            {"frame", "Dictation Session", {}, {"showing", "active"}},
            {"text", "Dictation session name", "", {"editable", "focusable", "showing"}},
            {"push button", "Microphone", "System Default", {"focusable", "showing"}},
            {"check box", "Press Return after each transcription", {}, {"focusable", "showing"}},
            {"label", "Dictation Session", {}, {"showing"}},
            {"label", "Session", {}, {"showing"}},
            {"label", "NAME", {}, {"showing"}},
            {"label", "MICROPHONE", {}, {"showing"}},
            {"label", "Press Return after each transcription", {}, {"showing"}},
        });
}

TEST_F(ViewsOnAtSpi, TheRecordingPanelInEachState) {
  using RecordingPhase = recording::Phase;
  // One panel goes through the states in turn, as it does in use, so what a state leaves behind in
  // the panel would show up in the next check.
  open_panel();
  struct Case {
    // `state` is the name the panel itself must have, `set` brings the core's state there, and
    // `nodes` lists what shows besides the frame and the panel.
    std::string stage, state;
    std::function<void(tavrin_core::state::AppStateSnapshot&)> set;
    std::vector<Expect> nodes;
  };
  using tavrin_core::state::SessionRecordingState;
  const std::vector<std::string> focusable = {"showing", "enabled", "focusable"};
  const std::vector<Case> cases = {
      {"listening", "Listening", [](auto& s) { s.recording_phase = RecordingPhase::Recording; }, {}},
      {"paused",
       "Paused",
       [](auto& s) {
         // Pausing is a flag beside the phase: the phase stays Recording, and the flag is what
         // brings the panel's name "Paused" and the button to continue.
         s.recording_phase = RecordingPhase::Recording;
         s.is_paused = true;
       },
       {{"push button", "Continue dictation", {}, focusable}}},
      {"transcribing", "Transcribing", [](auto& s) { s.recording_phase = RecordingPhase::Processing; }, {}},
      {"error",
       "Dictation failed",
       [](auto& s) { s.recording_phase = RecordingPhase::error("The microphone stopped."); },
       {{"notification", "The microphone stopped.", {}, {"showing"}},
        {"push button", "Dismiss", {}, focusable}}},
      {"paste-ready",
       "Ready to paste",
       [](auto& s) {
         // A waiting paste has no phase of its own; the pending text alone brings up the editor.
         // The prompt id "none" is what the picker shows as "Clean".
         s.pending_paste_text = "Meeting moved to 3 pm.";
         s.pending_paste_source = "meeting moved to three pm";
         s.last_prompt_id = "none";
       },
       // The editor holds the focus; the prompt picker names the prompt.
       {{"text", "Transcription", "Meeting moved to 3 pm.", {"editable", "focused", "showing"}},
        {"push button", "Clean", {}, focusable},
        {"push button", "Re-run", {}, focusable},
        {"push button", "Paste", {}, focusable},
        {"push button", "Dismiss", {}, focusable}}},
      {"session",
       "Dictation session",
       [](auto& s) {
         s.recording_phase = RecordingPhase::Recording;
         s.is_session = true;
         s.session_recording_state = SessionRecordingState::Listening;
         // A listening session shows "Waiting" and no clock. With 125.4 seconds gone a time label
         // would have something to show, and the check would report it as not in the table.
         s.session_elapsed_seconds = 125.4;
       },
       {{"image", "Dictation session status", "Listening", {"showing"}},
        {"label", "Waiting", {}, {"showing"}}}},
      {"session-paused",
       "Dictation session",
       [](auto& s) {
         s.recording_phase = RecordingPhase::Recording;
         s.is_session = true;
         s.session_recording_state = SessionRecordingState::PausedSpeaking;
         // The held draft is expected as the value of a named panel and again as a label, like the
         // other groups with drawn text.
         s.paused_transcript = "so far we said this";
       },
       {{"image", "Dictation session status", "Paused with transcription", {"showing"}},
        {"label", "00:00", {}, {"showing"}},
        {"panel", "Paused transcription", "so far we said this", {"showing"}},
        {"label", "Paused draft", {}, {"showing"}},
        {"label", "Held", {}, {"showing"}},
        {"label", "so far we said this", {}, {"showing"}}}},
      {"session-processing",
       "Processing dictation session",
       [](auto& s) {
         s.recording_phase = RecordingPhase::Processing;
         s.is_session = true;
       },
       {{"image", "Dictation session status", "Session", {"showing"}}, {"label", "00:00", {}, {"showing"}}}},
  };
  // Each case starts again from this state, so the flags of one, such as is_session or a pending
  // paste, do not carry over into the next.
  const auto base = f->core->app_state();
  for (const Case& c : cases) {
    f->core->update_state([&](tavrin_core::state::AppStateSnapshot& s) {
      s = base;
      c.set(s);
    });
    const auto want = f->core->app_state();
    // The panel's name alone cannot tell that the new state has arrived: "session" and
    // "session-paused" are both "Dictation session". The whole snapshot is compared before the
    // tree is read.
    ASSERT_TRUE(pump([&] { return f->s().snapshot == want; }, 10000));
    auto lines = read("recording-" + c.stage, {"panel:" + c.state + ":showing"});
    auto table = c.nodes;
    table.push_back({"frame", "Dictation", {}, {"showing"}});
    table.push_back({"panel", c.state, {}, {"showing"}});
    check("recording " + c.stage, lines, table);
  }
}

// What orca says, from its debug log's speech lines.
std::vector<std::string> spoken(const fs::path& log) {
  // Parses the whole log each time, so an index into the result stays valid while the log grows,
  // and callers can use the size as a mark.
  std::vector<std::string> out;
  std::istringstream in(atspi::read_file(log));
  const std::string mark = "SPEECH OUTPUT: '";
  for (std::string line; std::getline(in, line);)
    if (auto at = line.find(mark); at != std::string::npos) {
      // The text, then its voice as a Python dict: '...'{'established': False}
      auto text = line.substr(at + mark.size());
      // Searched from the end so that apostrophes in the speech survive: Let's Set Up
      // Permissions'{'established': False} is cut to Let's Set Up Permissions. Without a voice
      // after it, the text ends at the last quote.
      auto end = text.rfind("'{");
      if (end == std::string::npos) end = text.rfind('\'');
      if (end != std::string::npos) text.resize(end);
      out.push_back(text);
    }
  return out;
}

bool said(const std::vector<std::string>& speech, const std::string& words) {
  // Looks for the words within single utterances; a phrase that orca splits over two of them is
  // not found.
  return std::any_of(speech.begin(), speech.end(),
                     [&](const std::string& s) { return s.find(words) != std::string::npos; });
}

// Debian's orca reads the windows while a user moves through them with keys
// alone: the main window's controls with their role, name and state, an
// open transcription's whole text, the settings
// dialog when it opens, a switch's new state, and the dictation error. Its
// speech is kept in the build folder as orca/speech.txt, with its debug log
// and the script that ran it.
TEST_F(ViewsOnAtSpi, OrcaSpeaksTheControlsTheDialogAndTheError) {
  if (::access("/usr/bin/orca", X_OK) != 0) GTEST_SKIP() << "orca is not installed";
  tavrin_testing::TempDir dir;
  const fs::path log = dir / "orca.log";
  // Started before the window is opened, so that orca hears the window and the first step appear.
  // It gets the desktop's bus, as the tree reader does.
  auto orca = ChildProcess::start(
      {std::string(TAVRIN_SOURCE_DIR) + "/interface/tests/orca_listen.sh", log.string(),
       (dir / "orca").string()},
      {.env = bus_env(), .stdout_file = dir / "orca.out", .stderr_file = dir / "orca.err"});
  ASSERT_TRUE(orca) << orca.error();
  // Waits until orca says `words` after its first `after` utterances.
  auto hear = [&](const std::string& words, std::size_t after = 0, int ms = 30000) {
    // The application is pumped while waiting, because orca in turn asks it about the nodes it is
    // told of. The size is compared first, as `after` may lie at the end of the list and there is
    // nothing to search yet.
    return pump(
        [&] {
          auto speech = spoken(log);
          return speech.size() > after &&
                 said(std::vector<std::string>(speech.begin() + static_cast<std::ptrdiff_t>(after),
                                               speech.end()),
                      words);
        },
        ms);
  };
  // Another test's orca may hold the turn for a few minutes.
  ASSERT_TRUE(hear("Screen reader on", 0, 600000)) << atspi::read_file(dir / "orca.err");

  // Saved while onboarding is still on, so the row exists by the time the test reaches the pages.
  auto stored = tavrin_core::models::Transcription::create(kDictation, "send the draft to maria by friday");
  ASSERT_TRUE(f->core->save_transcription(stored));
  ASSERT_TRUE(f->s().snapshot.is_onboarding);
  Window& w = opened(open(f->app(), f->state));
  // Keys go through the window's own dispatch: a key from the X server
  // waits for orca to let it through, which it does only for its own window.
  const std::function<void()> settle = [&] { pump([] { return true; }); };
  // `settle` is one pass of pump(): the events are handled and the windows drawn, so the next key
  // meets the result of this one.
  auto press_key = [&](const char* keys) { testing::press_key(w, keys, settle); };

  // Onboarding with keys alone: each step is announced with its place and
  // heading, then Continue is reached with Tab and pressed with Return. The
  // focus stays on Continue from step to step, so it is named once.
  const std::pair<const char*, const char*> onboarding[] = {{"Step 1 of 4", "Welcome to Tavrin"},
                                                            {"Step 2 of 4", "Let's Set Up Permissions"},
                                                            {"Step 3 of 4", "Try It Out"},
                                                            {"Step 4 of 4", "Try a Prompt"}};
  // The number of utterances before the present step. Words are searched after it, so an
  // announcement from an earlier step cannot stand in for a missing one.
  std::size_t step_began = 0;
  for (const auto& [place, heading] : onboarding) {
    EXPECT_TRUE(hear(place, step_began)) << place;
    EXPECT_TRUE(hear(heading, step_began)) << heading;
    ASSERT_TRUE(testing::tab_to(w, "Continue", 40, settle)) << place;
    // True in the first round only, since by the next one something has been spoken and the mark
    // is above 0.
    if (step_began == 0) {
      EXPECT_TRUE(hear("Continue push button"));
    }
    // Counted before the key is pressed; counting afterwards could place the next step's
    // announcement before the mark, and hear() would wait for it in vain.
    step_began = spoken(log).size();
    press_key("enter");
  }
  // The Return on the fourth step ends onboarding; the pages can be used once the snapshot says
  // so.
  ASSERT_TRUE(pump([&] { return !f->s().snapshot.is_onboarding; }));
  // Tab moves to the first control, which orca names with its role.
  auto focused = [&] {
    auto i = w.accessibility().focused();
    // Returns a copy of the properties, so the caller does not hold on to a node of a tree that
    // the next draw may replace.
    return i ? std::optional(w.accessibility().node(*i)->props) : std::nullopt;
  };
  press_key("tab");
  ASSERT_TRUE(pump([&] { return focused().has_value(); }, 5000));
  // Which control comes first is read from the window, so a change in the tab order does not break
  // this check as long as the first control is a button.
  const std::string first = focused()->label;
  EXPECT_TRUE(hear(first + " push button")) << first;

  // An open transcription: its row is read whole, and the sheet's Copy.
  navigate(f->app(), handles.front(), {stored.id, false, 1});
  // The page may still be loading, so one Tab at a time is tried with a pass between, until the
  // row is there and has the focus.
  ASSERT_TRUE(pump([&] { return testing::tab_to(w, kDictation, 1, settle); }, 20000));
  EXPECT_TRUE(hear(kDictation));
  ASSERT_TRUE(testing::tab_to(w, "Copy", 40, settle));
  EXPECT_TRUE(hear("Copy push button"));

  // The settings dialog opens and a switch in it is toggled.
  f->state.update(f->app(), [](state::AppState& s, Context<state::AppState>& cx) {
    s.settings_open = true;
    cx.notify();
  });
  // The dialog is looked for in the window's own nodes, because its controls are taken from there
  // next.
  ASSERT_TRUE(pump([&] {
    for (const auto& n : w.accessibility_nodes())
      if (n.props.role == Role::Dialog && n.props.label == "Settings") return true;
    return false;
  }));
  // The pointer leads into the window's list of nodes, so it is meant for use before the next
  // pass, which may draw and build the list anew. Look a node up again after waiting.
  auto node_where =
      [&](const std::function<bool(const AccessibilityNode&)>& pick) -> const AccessibilityNode* {
    for (const auto& n : w.accessibility_nodes())
      if (pick(n)) return &n;
    return nullptr;
  };
  // The focus goes into the dialog: orca names the dialog, then the field
  // with the row's title.
  const auto* field =
      node_where([](const auto& n) { return n.props.role == Role::Button && n.props.label == "Microphone"; });
  ASSERT_TRUE(field && field->focus);
  {
    // The scope ends with the block, so the application is out of it before hear() starts to pump.
    App::UpdateScope scope(f->app());
    field->focus();
  }
  EXPECT_TRUE(hear("Settings dialog"));
  EXPECT_TRUE(hear("Microphone push button"));
  // Takes the first switch that can be both focused and pressed, whatever tab content comes first,
  // rather than relying on a title.
  const auto* toggle =
      node_where([](const auto& n) { return n.props.role == Role::Switch && n.focus && n.press; });
  ASSERT_TRUE(toggle);
  // The name and the state are copied now because the node may be replaced while the test listens;
  // the press below finds the switch again by this name.
  const std::string name = toggle->props.label;
  const bool was = toggle->props.toggled.value_or(false);
  {
    App::UpdateScope scope(f->app());
    toggle->focus();
  }
  EXPECT_TRUE(hear(name + " check box " + (was ? "checked" : "not checked")));
  // Marked before the press, so that the state spoken when the switch got the focus does not count
  // as the announcement of the change.
  const std::size_t before = spoken(log).size();
  {
    App::UpdateScope scope(f->app());
    node_where([&](const auto& n) { return n.props.role == Role::Switch && n.props.label == name; })->press();
  }
  EXPECT_TRUE(hear(was ? "not checked" : "checked", before));

  // The dictation fails: the recording panel's error is read out.
  open_panel();
  // The panel is opened first and the error set afterwards, so orca meets the error as something
  // that appears in a window already there.
  f->core->update_state([](tavrin_core::state::AppStateSnapshot& s) {
    s.recording_phase = recording::Phase::error("The microphone stopped.");
  });
  EXPECT_TRUE(hear("The microphone stopped."));

  // The speech and the log lie in a temporary directory that goes with the test, so they are
  // copied to the build folder. Existing copies are overwritten, which lets the test be run again.
  // An ASSERT that fails earlier leaves the function before this point, and then nothing new is
  // kept.
  const auto speech = spoken(log);
  const fs::path kept = fs::path(TAVRIN_BINARY_DIR) / "orca";
  fs::create_directories(kept);
  std::ofstream out(kept / "speech.txt");
  for (const auto& s : speech) out << s << "\n";
  out.close();
  fs::copy_file(log, kept / "orca-debug.log", fs::copy_options::overwrite_existing);
  // The script that ran orca, beside what it heard.
  fs::copy_file(fs::path(TAVRIN_SOURCE_DIR) / "interface/tests/orca_listen.sh", kept / "orca_listen.sh",
                fs::copy_options::overwrite_existing);
  orca->stop();
}

}  // namespace
}  // namespace tavrin::features::main_window
