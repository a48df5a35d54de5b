// A window read through AT-SPI as a screen reader reads it: a private
// session bus with the accessibility bus and its registry, an X server, and
// pyatspi in a child process while this process pumps its events.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QWindow>
#include <fstream>
#include <sstream>

#include "core/support/process.h"
#include "interface/framework/platform_window.h"
#include "interface/tests/atspi_fixture.h"
#include "testing/interface_harness.h"
#include "testing/temp_dir.h"

namespace tavrin::framework {
namespace {

using tavrin_core::support::ChildProcess;

// Holds the desktop for the whole suite. It stays null when the start failed, and skip_reason()
// then has the text that start left there.
std::unique_ptr<tavrin::testing::atspi::Desktop>& desktop() {
  static std::unique_ptr<tavrin::testing::atspi::Desktop> d;
  return d;
}
std::string& skip_reason() {
  static std::string r;
  return r;
}

// The desktop is started once and shared by the suite's tests. SetUp turns a missing one into a
// skip with its reason, so a machine without the accessibility services does not report failures.
class AtSpi : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { desktop() = tavrin::testing::atspi::Desktop::start(false, skip_reason()); }
  static void TearDownTestSuite() { desktop().reset(); }
  void SetUp() override {
    if (!desktop()) GTEST_SKIP() << "no accessibility desktop: " << skip_reason();
  }
};

using tavrin::testing::atspi::lines_of;

// Gives the first line that matches, so a later line of the same kind and name is not seen. Lines
// too short to hold the name are passed over, which keeps the index in range. As the tests use
// them, a node's fields are its kind, depth, role, name, value, states and actions.
std::optional<std::vector<std::string>> line_for(const std::vector<std::vector<std::string>>& lines,
                                                 const std::string& kind, const std::string& name) {
  // A node's name is its fourth field, an event's its second.
  const std::size_t at = kind == "node" ? 3 : 1;
  for (const auto& l : lines)
    if (l.size() > at && l[0] == kind && l[at] == name) return l;
  return std::nullopt;
}

bool has(const std::string& list, const std::string& item) {
  return tavrin::testing::atspi::listed(list, item);
}

// The reader script reads the tree, presses and listens, and the checks are made afterwards on its
// finished output. Node lines therefore hold the state before the press (switch on, volume 40),
// while event lines and the model hold the state after it (switch off, volume 55).
TEST_F(AtSpi, AScreenReaderReadsTheTreePressesAButtonAndHearsFocusAndToggles) {
  testing::InterfaceHarness h;
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  struct Model {
    bool launch = true;
    int volume = 40;
    int presses = 0;
  };
  // Shared by the render callback and the click handlers, which capture the pointer by value; the
  // test reads the same model at the end.
  auto model = std::make_shared<Model>();
  FocusHandle name_focus = h.app->focus_handle();
  FocusHandle launch_focus = h.app->focus_handle();
  name_focus.tab_stop(true);
  launch_focus.tab_stop(true);
  WindowOptions o;
  o.bounds = {{50, 50}, {400, 300}};
  o.title = "tavrin accessibility test";
  // The tree is rebuilt from the model when the window draws, so a handler changes what is
  // announced by changing the model, not the elements.
  auto& w = h.app->open_window(o, [=](Window&, App&) -> AnyElement {
    auto list = div().id("rows").flex_col().role(Role::List).label("Recent");
    for (int i = 0; i < 3; ++i)
      list.add_child(div().h(px(20)).role(Role::ListItem).label("Row " + std::to_string(i)));
    return div()
        .size_full()
        .flex_col()
        .gap(px(4))
        .child(div()
                   .id("next")
                   .h(px(30))
                   .role(Role::Button)
                   .label("Next")
                   .on_click([=](const ClickEvent&, Window& win, App&) {
                     ++model->presses;
                     name_focus.focus(win);
                   }))
        .child(
            div()
                .id("launch")
                .h(px(30))
                .track_focus(launch_focus)
                .accessibility({.role = Role::Switch, .label = "Launch at login", .toggled = model->launch})
                .on_click([=](const ClickEvent&, Window& win, App&) {
                  // One click changes the switch and the slider together, so a single redraw has
                  // to announce both. The refresh asks for that redraw, as changing the model
                  // alone does not tell the window.
                  model->launch = !model->launch;
                  model->volume = 55;
                  win.refresh();
                }))
        .child(div()
                   .id("name")
                   .h(px(30))
                   .track_focus(name_focus)
                   .accessibility({.role = Role::TextInput, .label = "Name", .value = "Ada"}))
        .child(div().id("volume").h(px(30)).accessibility({.role = Role::Slider,
                                                           .label = "Volume",
                                                           .value = std::to_string(model->volume),
                                                           .min_value = 0,
                                                           .max_value = 100}))
        .child(std::move(list));
  });
  QWindow* qw = w.platform()->qwindow();
  // The reader must not start before a first frame has been drawn, because the elements and their
  // roles come into being with a draw.
  ASSERT_TRUE(testing::process_events_until(*h.app, [&] { return qw->isExposed() && w.frame_count() > 0; }));

  tavrin_testing::TempDir dir;
  auto out = dir / "reader.out";
  auto reader = ChildProcess::start(
      {"/usr/bin/python3", std::string(TAVRIN_SOURCE_DIR) + "/interface/tests/atspi_reader.py", o.title},
      {.env = {}, .stdout_file = out, .stderr_file = dir / "reader.err"});
  ASSERT_TRUE(reader) << reader.error();
  // The child asks this process for its tree over the bus, so events have to be pumped while it
  // runs. A plain wait for its exit would leave its questions unanswered and both sides waiting.
  EXPECT_TRUE(testing::process_events_until(
      *h.app, [&] { return !reader->running(); }, 20000));
  std::ifstream in(out);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  std::ifstream err_in(dir / "reader.err");
  std::string err((std::istreambuf_iterator<char>(err_in)), {});
  SCOPED_TRACE(text + err);
  auto lines = lines_of(text);

  // The application lists the window, and the window knows its place.
  auto parent =
      std::find_if(lines.begin(), lines.end(), [](auto& l) { return !l.empty() && l[0] == "parent"; });
  ASSERT_NE(parent, lines.end());
  EXPECT_EQ(*parent, (std::vector<std::string>{"parent", "True", "True"}));

  auto window = line_for(lines, "node", o.title);
  ASSERT_TRUE(window);
  EXPECT_EQ((*window)[2], "frame");

  auto next = line_for(lines, "node", "Next");
  ASSERT_TRUE(next);
  // The second field is the depth: the button is 1 level down, the list's rows are 2.
  EXPECT_EQ((*next)[1], "1");
  EXPECT_EQ((*next)[2], "push button");
  EXPECT_TRUE(has((*next)[6], "Press"));

  auto launch = line_for(lines, "node", "Launch at login");
  ASSERT_TRUE(launch);
  // A switch is presented as a check box, with its on state as "checked".
  EXPECT_EQ((*launch)[2], "check box");
  EXPECT_TRUE(has((*launch)[5], "checked"));
  EXPECT_TRUE(has((*launch)[5], "focusable"));
  EXPECT_TRUE(has((*launch)[6], "Toggle"));
  EXPECT_TRUE(has((*launch)[6], "SetFocus"));

  auto name = line_for(lines, "node", "Name");
  ASSERT_TRUE(name);
  EXPECT_EQ((*name)[2], "text");
  EXPECT_TRUE(has((*name)[5], "editable"));
  EXPECT_EQ((*name)[4], "Ada");
  EXPECT_TRUE(has((*name)[5], "focusable"));
  // Read before the press, whose handler is what moves the focus here.
  EXPECT_FALSE(has((*name)[5], "focused"));

  auto volume = line_for(lines, "node", "Volume");
  ASSERT_TRUE(volume);
  EXPECT_EQ((*volume)[2], "slider");
  // The slider was given the text "40" and is read back as a number, which Python prints as 40.0.
  EXPECT_EQ((*volume)[4], "40.0");

  auto rows = line_for(lines, "node", "Recent");
  ASSERT_TRUE(rows);
  EXPECT_EQ((*rows)[2], "list");
  for (int i = 0; i < 3; ++i) {
    auto row = line_for(lines, "node", "Row " + std::to_string(i));
    ASSERT_TRUE(row) << i;
    EXPECT_EQ((*row)[1], "2");
    EXPECT_EQ((*row)[2], "list item");
  }

  // The press reached the button; its move of the focus, the toggle and the
  // new value were announced.
  EXPECT_EQ(model->presses, 1);
  EXPECT_TRUE(w.is_focused(name_focus.id()));
  auto focus = line_for(lines, "focus", "Name");
  EXPECT_TRUE(focus);
  auto checked = line_for(lines, "checked", "Launch at login");
  ASSERT_TRUE(checked);
  // The third field is the new state. The switch began on, so one toggle announces 0.
  EXPECT_EQ((*checked)[2], "0");
  EXPECT_FALSE(model->launch);
  auto value = line_for(lines, "value", "Volume");
  ASSERT_TRUE(value);
  EXPECT_EQ((*value)[2], "55.0");
}

// Runs atspi_views.py on this process; its lines once it has exited.
std::vector<std::vector<std::string>> read_views(
    App& app, const std::vector<std::string>& args,
    const std::function<void(const std::string&)>& on_output = {}) {
  tavrin_testing::TempDir dir;
  std::vector<std::string> argv{"/usr/bin/python3",
                                std::string(TAVRIN_SOURCE_DIR) + "/interface/tests/atspi_views.py",
                                std::to_string(::getpid())};
  argv.insert(argv.end(), args.begin(), args.end());
  auto reader =
      ChildProcess::start(argv, {.env = {}, .stdout_file = dir / "out", .stderr_file = dir / "err"});
  EXPECT_TRUE(reader) << reader.error();
  // EXPECT_TRUE records a failure but does not leave the function, so the empty result is returned
  // here before reader is dereferenced.
  if (!reader) return {};
  EXPECT_TRUE(testing::process_events_until(
      app,
      [&] {
        // The callback gets the whole output so far on each pass, not just what is new, so it has
        // to remember by itself whether it has already acted.
        if (on_output) on_output(tavrin::testing::atspi::read_file(dir / "out"));
        return !reader->running();
      },
      60000));
  const std::string text = tavrin::testing::atspi::read_file(dir / "out");
  // The marker tells a finished read from one that stopped early. Without it the later checks
  // would run on a partial tree, so the output and the script's errors are printed.
  EXPECT_NE(text.find("done\tok\n"), std::string::npos)
      << text << tavrin::testing::atspi::read_file(dir / "err");
  return lines_of(text);
}

// Matches role and name together, because one name can occur under two roles: "Save" is looked for
// both as a button and as a label. Six fields are asked for so that callers can read the states at
// index 5.
std::optional<std::vector<std::string>> node_named(const std::vector<std::vector<std::string>>& lines,
                                                   const std::string& role, const std::string& name) {
  for (const auto& l : lines)
    if (l.size() >= 6 && l[0] == "node" && l[2] == role && l[3] == name) return l;
  return std::nullopt;
}

// Whether the node is showing; nothing when it is not in the tree.
std::optional<bool> shown(const std::vector<std::vector<std::string>>& lines, const std::string& role,
                          const std::string& name) {
  auto l = node_named(lines, role, name);
  return l ? std::optional<bool>(has((*l)[5], "showing")) : std::nullopt;
}

// What the elements draw reaches the tree: texts as labels or as the names
// and values of their controls, a field named by its row's title, disabled
// and clipped states, a text input's caret and selection, what a modal
// dialog hides, and a notification announced when it appears.
TEST_F(AtSpi, DrawnTextsStatesCaretsModalsAndNotifications) {
  testing::InterfaceHarness h;
  struct Model {
    bool modal = false;
    bool notice = false;
  };
  // The flags are switched on between reads, and the render callback adds the dialog or the notice
  // at the next draw.
  auto model = std::make_shared<Model>();
  WindowOptions o;
  o.bounds = {{60, 60}, {420, 360}};
  o.title = "tavrin drawn texts";
  auto& w = h.app->open_window(o, [=](Window&, App&) -> AnyElement {
    // The rows' column is taller than the list that clips it.
    auto column = div().flex_col().flex_shrink_0();
    for (int i = 0; i < 6; ++i)
      column.add_child(div()
                           .id(ElementId("row", i))
                           .h(px(20))
                           .flex_shrink_0()
                           .role(Role::ListItem)
                           .child(text("Row " + std::to_string(i))));
    auto rows = div()
                    .id("rows")
                    .h(px(40))
                    .overflow_hidden()
                    .flex_col()
                    .role(Role::List)
                    .label("Rows")
                    .child(std::move(column));
    auto field =
        div().child(div().id("mic").h(px(20)).role(Role::Button).label("Default").child(text("Default")));
    // The row's title takes over as the button's name, and the drawn text "Default" then becomes
    // its value instead.
    field.accessibility_ref().names_control = "Microphone";
    auto root =
        div()
            .size_full()
            .flex_col()
            .child(div().role(Role::Group).label("Card").child(text("Hello there")))
            .child(div()
                       .id("save")
                       .h(px(20))
                       .accessibility({.role = Role::Button, .label = "Save", .disabled = true})
                       .child(text("Save")))
            .child(div().id("open").h(px(20)).role(Role::Button).child(text("Open")))
            .child(std::move(field))
            .child(div().id("entry").h(px(20)).accessibility(
                {.role = Role::TextInput, .label = "Entry", .value = "héllo world", .caret = 6, .anchor = 0}))
            .child(std::move(rows));
    if (model->modal)
      std::move(root).child(div()
                                .id("dialog")
                                .h(px(40))
                                .accessibility({.role = Role::Dialog, .label = "Dialog", .modal = true})
                                .child(text("Inside")));
    if (model->notice)
      std::move(root).child(div().id("notice").h(px(20)).role(Role::Notification).child(text("Saved")));
    return root;
  });
  QWindow* qw = w.platform()->qwindow();
  ASSERT_TRUE(testing::process_events_until(*h.app, [&] { return qw->isExposed() && w.frame_count() > 0; }));

  auto lines = read_views(*h.app, {"--until", "label:Hello there:showing"});
  SCOPED_TRACE(::testing::PrintToString(lines));
  EXPECT_EQ(shown(lines, "label", "Hello there"), true);
  auto save = node_named(lines, "push button", "Save");
  ASSERT_TRUE(save);
  EXPECT_FALSE(has((*save)[5], "enabled"));
  EXPECT_FALSE(has((*save)[5], "sensitive"));
  // The role matters here: the name "Save" is in the tree, but on the button.
  EXPECT_FALSE(node_named(lines, "label", "Save")) << "a control's own text is no node of its own";
  EXPECT_TRUE(node_named(lines, "push button", "Open"));
  auto mic = node_named(lines, "push button", "Microphone");
  ASSERT_TRUE(mic);
  EXPECT_EQ((*mic)[4], "Default");
  auto entry = node_named(lines, "text", "Entry");
  ASSERT_TRUE(entry);
  // The seventh field of a text line gives the caret, then the selection's start and end. The
  // caret was set to 6, a UTF-8 byte offset: "é" takes two bytes, so it is read back as 5, with 0
  // to 5 selected.
  ASSERT_EQ(entry->size(), 7u);
  EXPECT_EQ((*entry)[6], "5 0 5");  // UTF-16 offsets: "héllo" is five characters
  // The list is 40 high and a row 20, so rows 0 and 1 show. Rows 2 to 5 are clipped but must still
  // be in the tree: shown() has to give false for them, not an empty result.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(shown(lines, "list item", "Row " + std::to_string(i)), i < 2) << i;

  // A modal dialog leaves what is behind it there but not showing.
  model->modal = true;
  w.refresh();
  // Waits for both halves of the change, the dialog being modal and the text behind it ceasing to
  // show, so that a tree from between the two is not checked.
  lines = read_views(*h.app, {"--until", "dialog:Dialog:modal", "--gone", "Hello there"});
  EXPECT_EQ(shown(lines, "dialog", "Dialog"), true);
  EXPECT_EQ(shown(lines, "label", "Inside"), true);
  EXPECT_EQ(shown(lines, "label", "Hello there"), false);

  // A notification is announced as it appears.
  bool shown = false;
  lines =
      read_views(*h.app, {"--until", "dialog:Dialog:modal", "--listen", "object:state-changed:showing:Saved"},
                 [&](const std::string& out) {
                   // The notice may appear only once the script has written "ready" and is
                   // listening; an earlier one would be announced to nobody. The flag makes this
                   // happen once, though the callback runs on each pass. It hides the function
                   // shown() from here on.
                   if (shown || out.find("ready\n") == std::string::npos) return;
                   shown = true;
                   model->notice = true;
                   w.refresh();
                 });
  auto heard = line_for(lines, "event", "object:state-changed:showing");
  ASSERT_TRUE(heard);
  EXPECT_EQ((*heard)[2], "Saved");
  // The state "showing" was switched on, which the event reports as 1.
  EXPECT_EQ((*heard)[3], "1");
}

}  // namespace
}  // namespace tavrin::framework
