// A window read through AT-SPI as a screen reader reads it: a private
// session bus with the accessibility bus and its registry, an X server, and
// pyatspi in a child process while this process pumps its events.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QWindow>
#include <fstream>
#include <sstream>

#include "core/support/process.h"
#include "interface/framework/platform_window.h"
#include "testing/dbus_session.h"
#include "testing/interface_harness.h"
#include "testing/temp_dir.h"
#include "testing/x11_display.h"

namespace tavrin::framework {
namespace {

using tavrin_core::support::ChildProcess;
using tavrin_core::support::run_process;

struct Desktop {
  tavrin_testing::TempDir runtime;
  std::unique_ptr<tavrin_testing::ScopedEnv> runtime_env, settings_env, always_on;
  std::unique_ptr<tavrin_testing::X11Display> display;
  std::unique_ptr<tavrin_testing::DbusSession> bus;
};

std::unique_ptr<Desktop>& desktop() {
  static std::unique_ptr<Desktop> d;
  return d;
}

class AtSpi : public ::testing::Test {
 protected:
  // Everything must be in place before the Qt application is made.
  static void SetUpTestSuite() {
    if (auto why = tavrin_testing::DbusSession::unavailable()) return skip(*why);
    if (::access("/usr/libexec/at-spi-bus-launcher", X_OK) != 0) return skip("at-spi2-core is not installed");
    auto probe = run_process({"/usr/bin/python3", "-c", "import pyatspi"}, {{}, std::chrono::seconds(10)});
    if (!probe || !probe->success()) return skip("python3-pyatspi is not installed");
    auto d = std::make_unique<Desktop>();
    ::chmod(d->runtime.path().c_str(), 0700);
    d->runtime_env =
        std::make_unique<tavrin_testing::ScopedEnv>("XDG_RUNTIME_DIR", d->runtime.path().c_str());
    d->settings_env = std::make_unique<tavrin_testing::ScopedEnv>("GSETTINGS_BACKEND", "memory");
    d->always_on = std::make_unique<tavrin_testing::ScopedEnv>("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    auto x = tavrin_testing::X11Display::start({});
    if (!x) return skip(x.error());
    d->display = std::move(*x);
    auto bus = tavrin_testing::DbusSession::start();
    if (!bus) return skip(bus.error());
    d->bus = std::move(*bus);
    // Asking for its address starts the accessibility bus and the registry.
    auto started = run_process({"gdbus", "call", "--session", "-d", "org.a11y.Bus", "-o", "/org/a11y/bus",
                                "-m", "org.a11y.Bus.GetAddress"},
                               {{}, std::chrono::seconds(10)});
    if (!started || !started->success())
      return skip("the accessibility bus did not start: " +
                  (started ? started->err : started.error().message));
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    desktop() = std::move(d);
  }
  static void TearDownTestSuite() { desktop().reset(); }
  static void skip(const std::string& why) { skip_reason() = why; }
  static std::string& skip_reason() {
    static std::string r;
    return r;
  }
  void SetUp() override {
    if (!desktop()) GTEST_SKIP() << "no accessibility desktop: " << skip_reason();
  }
};

// The reader's lines, split at tabs.
std::vector<std::vector<std::string>> lines_of(const std::string& text) {
  std::vector<std::vector<std::string>> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::istringstream f(line);
    for (std::string field; std::getline(f, field, '\t');) fields.push_back(field);
    out.push_back(std::move(fields));
  }
  return out;
}

std::optional<std::vector<std::string>> line_for(const std::vector<std::vector<std::string>>& lines,
                                                 const std::string& kind, const std::string& name) {
  // A node's name is its fourth field, an event's its second.
  const std::size_t at = kind == "node" ? 3 : 1;
  for (const auto& l : lines)
    if (l.size() > at && l[0] == kind && l[at] == name) return l;
  return std::nullopt;
}

bool has(const std::string& list, const std::string& item) {
  std::istringstream in(list);
  for (std::string s; std::getline(in, s, ',');)
    if (s == item) return true;
  return false;
}

TEST_F(AtSpi, AScreenReaderReadsTheTreePressesAButtonAndHearsFocusAndToggles) {
  testing::InterfaceHarness h;
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  struct Model {
    bool launch = true;
    int volume = 40;
    int presses = 0;
  };
  auto model = std::make_shared<Model>();
  FocusHandle name_focus = h.app->focus_handle();
  FocusHandle launch_focus = h.app->focus_handle();
  name_focus.tab_stop(true);
  launch_focus.tab_stop(true);
  WindowOptions o;
  o.bounds = {{50, 50}, {400, 300}};
  o.title = "tavrin accessibility test";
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
  ASSERT_TRUE(testing::process_events_until(*h.app, [&] { return qw->isExposed() && w.frame_count() > 0; }));

  tavrin_testing::TempDir dir;
  auto out = dir / "reader.out";
  auto reader = ChildProcess::start(
      {"/usr/bin/python3", std::string(TAVRIN_SOURCE_DIR) + "/interface/tests/atspi_reader.py", o.title},
      {.env = {}, .stdout_file = out, .stderr_file = dir / "reader.err"});
  ASSERT_TRUE(reader) << reader.error();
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
  EXPECT_EQ((*next)[1], "1");
  EXPECT_EQ((*next)[2], "push button");
  EXPECT_TRUE(has((*next)[6], "Press"));

  auto launch = line_for(lines, "node", "Launch at login");
  ASSERT_TRUE(launch);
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
  EXPECT_FALSE(has((*name)[5], "focused"));

  auto volume = line_for(lines, "node", "Volume");
  ASSERT_TRUE(volume);
  EXPECT_EQ((*volume)[2], "slider");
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
  EXPECT_EQ((*checked)[2], "0");
  EXPECT_FALSE(model->launch);
  auto value = line_for(lines, "value", "Volume");
  ASSERT_TRUE(value);
  EXPECT_EQ((*value)[2], "55.0");
}

}  // namespace
}  // namespace tavrin::framework
