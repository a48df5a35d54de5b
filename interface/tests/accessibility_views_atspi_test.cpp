// Tavrin's windows read through AT-SPI as a screen reader reads them, on an
// X server with openbox and a real core: the main window with each page,
// the settings dialog with each tab, the onboarding's first steps, the
// recording panel in each state and the session settings window. Each view
// is checked against a table of the nodes a user meets (role, name, value,
// states), and every node against what any node must be (a control has a
// name; a text is not empty; nothing behind a modal dialog is showing).
// The trees read are kept in the build folder's atspi/.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <QAccessible>
#include <QWindow>
#include <chrono>
#include <fstream>
#include <sstream>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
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
  std::string role, name;
  std::optional<std::string> value{};
  std::vector<std::string> states{}, not_states{};
};

const char* const kControls[] = {"push button", "check box", "radio button", "page tab",
                                 "menu item",   "slider",    "list item",    "text"};

class ViewsOnAtSpi : public ::testing::Test {
 protected:
  // Qt joins the accessibility bus when its application is made, before
  // the core's home points the environment at a bus of its own.
  static void SetUpTestSuite() {
    desktop() = atspi::Desktop::start(true, skip_reason());
    if (!desktop()) return;
    testing::qt_application();
    // Asking makes Qt's bridge, which connects to the bus there is now.
    (void)QAccessible::isActive();
  }
  static void TearDownTestSuite() { desktop().reset(); }
  void SetUp() override {
    if (!desktop()) GTEST_SKIP() << "no accessibility desktop: " << skip_reason();
    f = std::make_unique<testing::MainWindowFixture>();
    app::install_main_window_views(f->app());
    ui::text_input::bind_keys(f->app());
    ui::menu_list::bind_keys(f->app());
    ui::confirmation_dialog::bind_keys(f->app());
  }
  void TearDown() override {
    for (auto& h : handles)
      if (Window* w = h.get()) f->app().close_window(*w);
    if (f) f->app().run_until_idle();
    f.reset();
  }

  // The core's home points the environment at a bus of its own; the
  // accessibility bus is found through the desktop's.
  static tavrin_core::support::EnvOverrides bus_env() {
    return {{"DBUS_SESSION_BUS_ADDRESS", desktop()->bus->address()}};
  }
  // Pumps the application, its clock and its windows' frames until `done`.
  bool pump(const std::function<bool()>& done, int ms = 40000) {
    return testing::process_events_until(
        f->app(),
        [&] {
          f->app().advance_clock(std::chrono::milliseconds(50));
          for (auto& h : handles) h.update([](Window& w) {
              if (w.needs_draw()) w.draw();
            });
          return done();
        },
        ms);
  }
  Window& opened(std::optional<WindowHandle> handle) {
    EXPECT_TRUE(handle);
    handles.push_back(*handle);
    Window* w = handle->get();
    QWindow* qw = w->platform()->qwindow();
    EXPECT_TRUE(pump([&] { return qw->isExposed() && w->frame_count() > 1; }, 10000));
    return *w;
  }

  // The trees of this process's windows once every `until` (ROLE:NAME or
  // ROLE:NAME:STATE) is there; kept as atspi/`stage`.txt.
  Lines read(const std::string& stage, const std::vector<std::string>& until,
             const std::vector<std::string>& gone = {}) {
    tavrin_testing::TempDir dir;
    std::vector<std::string> argv{"/usr/bin/python3",
                                  std::string(TAVRIN_SOURCE_DIR) + "/interface/tests/atspi_views.py",
                                  std::to_string(::getpid())};
    for (const auto& u : until) argv.insert(argv.end(), {"--until", u});
    for (const auto& g : gone) argv.insert(argv.end(), {"--gone", g});
    auto reader = ChildProcess::start(argv, {.env = bus_env(), .stdout_file = dir / "out", .stderr_file = dir / "err"});
    EXPECT_TRUE(reader) << reader.error();
    if (!reader) return {};
    EXPECT_TRUE(pump([&] { return !reader->running(); }, 60000)) << stage;
    const std::string text = atspi::read_file(dir / "out");
    const fs::path kept = fs::path(TAVRIN_BINARY_DIR) / "atspi";
    fs::create_directories(kept);
    std::ofstream(kept / (stage + ".txt")) << text;
    EXPECT_NE(text.find("done\tok\n"), std::string::npos) << stage << ": the tree never reached its state\n"
                                                           << text << atspi::read_file(dir / "err");
    return atspi::lines_of(text);
  }

  // Every expected node is there, and every node is sound.
  static void check(const std::string& stage, const Lines& lines, const std::vector<Expect>& table) {
    SCOPED_TRACE(stage);
    for (const Expect& e : table) {
      bool found = false;
      std::string near;
      for (const auto& l : lines) {
        if (l.size() < 6 || l[2] != e.role || l[3] != e.name) continue;
        if (e.value && l[4] != *e.value) {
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
    }
  }

  // A window showing the recording panel, following every state of the dictation.
  void open_panel() {
    WindowOptions o;
    o.bounds = {{40, 40}, {480, 420}};
    o.title = "Dictation";
    o.transparent = true;
    auto& w = f->app().open_window(o, [this](Window& win, App& a) -> AnyElement {
      if (!panel) panel = recording::panel::RecordingPanel::create(f->state, panel_menu, win, a);
      return view(panel);
    });
    opened(WindowHandle(w));
  }

  std::unique_ptr<testing::MainWindowFixture> f;
  std::vector<WindowHandle> handles;
  recording::MeasuredBounds panel_menu;
  Entity<recording::panel::RecordingPanel> panel;
};

const std::vector<std::string> kSidebar = {"Home", "Transcriptions", "Sessions", "Prompts",
                                           "Apps", "Dictionary",     "Stats"};

std::vector<Expect> sidebar_rows() {
  std::vector<Expect> rows;
  for (const auto& name : kSidebar) rows.push_back({"push button", name, {}, {"showing", "enabled", "focusable"}});
  return rows;
}

TEST_F(ViewsOnAtSpi, TheMainWindowWithEachPage) {
  ASSERT_TRUE(f->core->complete_onboarding());
  ASSERT_TRUE(f->pump([&] { return !f->s().snapshot.is_onboarding; }));
  Window& w = opened(open(f->app(), f->state));
  (void)w;
  struct Case {
    std::uint8_t page;
    std::string heading;
    std::vector<Expect> nodes;
  };
  const std::vector<Case> pages = {
      {0, "Home", {}},
      {1, "Transcriptions", {{"text", "Search"}}},
      {2, "Sessions", {}},
      {3, "Prompts", {}},
      {4, "Apps", {}},
      {5, "Dictionary", {}},
      {6, "Stats", {}},
  };
  for (const Case& c : pages) {
    navigate(f->app(), handles.front(), {std::nullopt, false, c.page});
    auto lines = read("main-" + c.heading, {"notification:" + c.heading + " page:showing"});
    auto table = sidebar_rows();
    table.push_back({"frame", "Tavrin", {}, {"showing", "active"}});
    table.push_back({"push button", c.heading, {}, {"selected", "showing"}});
    if (c.heading != "Home" && c.heading != "Stats") table.push_back({"heading", c.heading, {}, {"showing"}});
    table.insert(table.end(), c.nodes.begin(), c.nodes.end());
    check("page " + c.heading, lines, table);
  }
}

TEST_F(ViewsOnAtSpi, TheSettingsDialogWithEachTabIsModal) {
  ASSERT_TRUE(f->core->complete_onboarding());
  ASSERT_TRUE(f->pump([&] { return !f->s().snapshot.is_onboarding; }));
  opened(open(f->app(), f->state));
  f->state.update(f->app(), [](state::AppState& s, Context<state::AppState>& cx) {
    s.settings_open = true;
    cx.notify();
  });
  const std::vector<std::string> tabs = {"Audio", "App", "Preferences", "Shortcuts", "Feedback", "Sync"};
  for (const auto& tab : tabs) {
    if (tab != "Audio") {
      // The tab is pressed as a screen reader presses it.
      bool pressed = false;
      for (auto& h : handles)
        h.update([&](Window& win) {
          for (const auto& n : win.accessibility_nodes())
            if (n.props.role == Role::Tab && n.props.label == tab && n.press && !pressed) {
              App::UpdateScope scope(win.app());
              n.press();
              pressed = true;
            }
        });
      ASSERT_TRUE(pressed) << tab;
    }
    auto lines = read("settings-" + tab, {"page tab:" + tab + ":selected", "heading:" + tab + ":showing"});
    std::vector<Expect> table = {
        {"dialog", "Settings", {}, {"modal", "showing"}},
        {"page tab list", "Settings sections", {}, {"showing"}},
        {"page tab", tab, {}, {"selected", "showing"}},
    };
    for (const auto& other : tabs)
      if (other != tab) table.push_back({"page tab", other, {}, {"selectable", "showing"}, {"selected"}});
    // The page behind the dialog is there but not showing.
    table.push_back({"push button", "Home", {}, {}, {"showing"}});
    if (tab == "Audio") {
      table.push_back({"push button", "Microphone", {}, {"showing"}});
      table.push_back({"label", "Microphone", {}, {"showing"}});
    }
    check("settings " + tab, lines, table);
  }
}

TEST_F(ViewsOnAtSpi, TheOnboardingsFirstStep) {
  ASSERT_TRUE(f->s().snapshot.is_onboarding);
  opened(open(f->app(), f->state));
  auto lines = read("onboarding-welcome", {"label:Welcome to Tavrin:showing"});
  check("onboarding welcome", lines,
        {
            {"frame", "Tavrin", {}, {"showing"}},
            {"label", "Welcome to Tavrin", {}, {"showing"}},
            // One text, though it is drawn in two lines.
            {"label", "Capture your ideas in your own voice and turn them into polished text.", {}, {"showing"}},
        });
}

TEST_F(ViewsOnAtSpi, TheSessionSettingsWindow) {
  ASSERT_TRUE(f->core->complete_onboarding());
  opened(tavrin::windows::session_settings_window::open(f->state, f->app()));
  auto lines = read("session-settings", {"frame:Dictation Session:showing"});
  check("session settings", lines,
        {
            {"frame", "Dictation Session", {}, {"showing", "active"}},
            {"text", "Dictation session name", "", {"editable", "focusable", "showing"}},
            {"push button", "Microphone", "System Default", {"focusable", "showing"}},
            {"check box", "Press Return after each transcription", {}, {"focusable", "showing"}},
        });
}

TEST_F(ViewsOnAtSpi, TheRecordingPanelInEachState) {
  using RecordingPhase = recording::Phase;
  open_panel();
  struct Case {
    std::string stage, state;
    std::function<void(tavrin_core::state::AppStateSnapshot&)> set;
    std::vector<Expect> nodes;
  };
  const std::vector<Case> cases = {
      {"listening", "Listening", [](auto& s) { s.recording_phase = RecordingPhase::Recording; }, {}},
      {"transcribing", "Transcribing", [](auto& s) { s.recording_phase = RecordingPhase::Processing; }, {}},
      {"error",
       "Dictation failed",
       [](auto& s) { s.recording_phase = RecordingPhase::error("The microphone stopped."); },
       {{"notification", "The microphone stopped.", {}, {"showing"}}}},
  };
  for (const Case& c : cases) {
    f->core->update_state([&](tavrin_core::state::AppStateSnapshot& s) { c.set(s); });
    const auto want = f->core->app_state();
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
  std::vector<std::string> out;
  std::istringstream in(atspi::read_file(log));
  const std::string mark = "SPEECH OUTPUT: '";
  for (std::string line; std::getline(in, line);)
    if (auto at = line.find(mark); at != std::string::npos) {
      // The text, then its voice as a Python dict: '...'{'established': False}
      auto text = line.substr(at + mark.size());
      auto end = text.rfind("'{");
      if (end == std::string::npos) end = text.rfind('\'');
      if (end != std::string::npos) text.resize(end);
      out.push_back(text);
    }
  return out;
}

bool said(const std::vector<std::string>& speech, const std::string& words) {
  return std::any_of(speech.begin(), speech.end(),
                     [&](const std::string& s) { return s.find(words) != std::string::npos; });
}

// Debian's orca reads the windows while a user moves through them: each
// control is announced with its role, name and state, the settings dialog
// when it opens, a switch's new state, and the dictation error. Its speech is
// kept in the build folder as orca/speech.txt.
TEST_F(ViewsOnAtSpi, OrcaSpeaksTheControlsTheDialogAndTheError) {
  if (::access("/usr/bin/orca", X_OK) != 0) GTEST_SKIP() << "orca is not installed";
  tavrin_testing::TempDir dir;
  const fs::path log = dir / "orca.log";
  auto orca = ChildProcess::start({std::string(TAVRIN_SOURCE_DIR) + "/interface/tests/orca_listen.sh",
                                   log.string(), (dir / "orca").string()},
                                  {.env = bus_env(), .stdout_file = dir / "orca.out", .stderr_file = dir / "orca.err"});
  ASSERT_TRUE(orca) << orca.error();
  // Waits until orca says `words` after its first `after` utterances.
  auto hear = [&](const std::string& words, std::size_t after = 0, int ms = 30000) {
    return pump(
        [&] {
          auto speech = spoken(log);
          return speech.size() > after &&
                 said(std::vector<std::string>(speech.begin() + static_cast<std::ptrdiff_t>(after), speech.end()),
                      words);
        },
        ms);
  };
  ASSERT_TRUE(hear("Screen reader on")) << atspi::read_file(dir / "orca.err");

  ASSERT_TRUE(f->core->complete_onboarding());
  ASSERT_TRUE(f->pump([&] { return !f->s().snapshot.is_onboarding; }));
  Window& w = opened(open(f->app(), f->state));
  // Tab moves to the first control, which orca names with its role. (The
  // key goes through the window's own dispatch: a key from the X server
  // waits for orca to let it through, which it does only for its own window.)
  auto focused = [&] {
    auto i = w.accessibility().focused();
    return i ? std::optional(w.accessibility().node(*i)->props) : std::nullopt;
  };
  w.dispatch_key_down({*Keystroke::parse("tab"), false});
  ASSERT_TRUE(pump([&] { return focused().has_value(); }, 5000));
  const std::string first = focused()->label;
  EXPECT_TRUE(hear(first + " push button")) << first;

  // The settings dialog opens and a switch in it is toggled.
  f->state.update(f->app(), [](state::AppState& s, Context<state::AppState>& cx) {
    s.settings_open = true;
    cx.notify();
  });
  ASSERT_TRUE(pump([&] {
    for (const auto& n : w.accessibility_nodes())
      if (n.props.role == Role::Dialog && n.props.label == "Settings") return true;
    return false;
  }));
  auto node_where = [&](const std::function<bool(const AccessibilityNode&)>& pick) -> const AccessibilityNode* {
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
    App::UpdateScope scope(f->app());
    field->focus();
  }
  EXPECT_TRUE(hear("Settings dialog"));
  EXPECT_TRUE(hear("Microphone push button"));
  const auto* toggle = node_where([](const auto& n) { return n.props.role == Role::Switch && n.focus && n.press; });
  ASSERT_TRUE(toggle);
  const std::string name = toggle->props.label;
  const bool was = toggle->props.toggled.value_or(false);
  {
    App::UpdateScope scope(f->app());
    toggle->focus();
  }
  EXPECT_TRUE(hear(name + " check box " + (was ? "checked" : "not checked")));
  const std::size_t before = spoken(log).size();
  {
    App::UpdateScope scope(f->app());
    node_where([&](const auto& n) { return n.props.role == Role::Switch && n.props.label == name; })->press();
  }
  EXPECT_TRUE(hear(was ? "not checked" : "checked", before));

  // The dictation fails: the recording panel's error is read out.
  open_panel();
  f->core->update_state([](tavrin_core::state::AppStateSnapshot& s) {
    s.recording_phase = recording::Phase::error("The microphone stopped.");
  });
  EXPECT_TRUE(hear("The microphone stopped."));

  const auto speech = spoken(log);
  const fs::path kept = fs::path(TAVRIN_BINARY_DIR) / "orca";
  fs::create_directories(kept);
  std::ofstream out(kept / "speech.txt");
  for (const auto& s : speech) out << s << "\n";
  out.close();
  fs::copy_file(log, kept / "orca-debug.log", fs::copy_options::overwrite_existing);
  orca->stop();
}

}  // namespace
}  // namespace tavrin::features::main_window
