// A real input method composing into a text input: ibus with the m17n
// postfix Latin engine on Xvfb, keys typed with XTEST. "a" then "'" is
// composed as "á", shown marked while it is composed, and committed by
// the next letter.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QWindow>

#include "interface/framework/application.h"
#include "interface/framework/platform_window.h"
#include "interface/ui/text_input.h"
#include "testing/dbus_session.h"
#include "testing/ibus_daemon.h"
#include "testing/interface_harness.h"
#include "testing/suite_fixture.h"
#include "testing/x11_display.h"

namespace tavrin::ui::text_input {
namespace {

using namespace framework;

struct Desktop {
  std::unique_ptr<tavrin_testing::X11Display> display;
  std::unique_ptr<tavrin_testing::DbusSession> bus;
  std::unique_ptr<tavrin_testing::IbusDaemon> ibus;

  static std::optional<std::string> unavailable() {
    if (auto why = tavrin_testing::X11Display::unavailable({})) return why;
    if (auto why = tavrin_testing::DbusSession::unavailable()) return why;
    return tavrin_testing::IbusDaemon::unavailable();
  }
  static std::expected<std::unique_ptr<Desktop>, std::string> start() {
    auto desktop = std::make_unique<Desktop>();
    auto display = tavrin_testing::X11Display::start({});
    if (!display) return std::unexpected(display.error());
    desktop->display = std::move(*display);
    auto bus = tavrin_testing::DbusSession::start(false);
    if (!bus) return std::unexpected(bus.error());
    desktop->bus = std::move(*bus);
    auto ibus = tavrin_testing::IbusDaemon::start();
    if (!ibus) return std::unexpected(ibus.error());
    desktop->ibus = std::move(*ibus);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    return desktop;
  }
};

class RealInputMethod : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { desktop().start(); }
  static void TearDownTestSuite() { desktop().stop(); }
  static tavrin_testing::SuiteFixture<Desktop>& desktop() {
    static tavrin_testing::SuiteFixture<Desktop> fixture;
    return fixture;
  }
  void SetUp() override {
    if (!desktop()) GTEST_SKIP() << "no input method here: " << desktop().why();
  }
  void keys(const std::vector<std::string>& names) {
    std::vector<std::string> args = {"key", "--delay", "80"};
    args.insert(args.end(), names.begin(), names.end());
    auto typed = desktop()->display->xdotool(args);
    ASSERT_TRUE(typed) << typed.error();
  }
};

TEST_F(RealInputMethod, ComposesThroughIbusAndCommitsOnTheNextKey) {
  testing::InterfaceHarness h;
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  h.app->set_global(theme::Theme::for_appearance(false));
  bind_keys(*h.app);
  auto input = h.app->new_entity<TextInput>(TextInput(*h.app));
  auto& w = h.open(
      {300, 60},
      [input](Window&, App&) -> AnyElement {
        return div().size_full().p(px(10)).text_size(px(16)).line_height(px(20)).child(view(input));
      },
      true);
  QWindow* qw = w.platform()->qwindow();
  qw->requestActivate();
  ASSERT_TRUE(testing::process_events_until(*h.app, [&] { return qw->isExposed() && qw->isActive(); }));
  // The field takes the focus in a window that is already active, as a click into it does.
  input.read(*h.app).focus.focus(w);
  w.draw();
  auto engine = desktop()->ibus->use_engine("m17n:t:latn-post");
  ASSERT_TRUE(engine) << engine.error();
  const TextInput& t = input.read(*h.app);

  // The field's input context takes the new engine a moment after the
  // daemon does: until then a letter is committed plainly. Once it comes
  // back marked, the engine composes.
  bool composing = false;
  for (int attempt = 0; attempt < 50 && !composing; ++attempt) {
    input.update(*h.app, [](TextInput& ti, Context<TextInput>& cx) { ti.set_text("", cx); });
    keys({"a"});
    ASSERT_TRUE(testing::process_events_until(*h.app, [&] { return t.content == "a"; }))
        << "content \"" << t.content << "\"";
    composing = t.marked_range.has_value();
  }
  ASSERT_TRUE(composing) << "the engine never composed in the field";
  keys({"apostrophe"});
  // "á" is still being composed: marked, not yet committed.
  ASSERT_TRUE(testing::process_events_until(*h.app, [&] { return t.content == "\xC3\xA1"; }))
      << "content \"" << t.content << "\"";
  ASSERT_TRUE(t.marked_range);
  EXPECT_EQ(*t.marked_range, (Range{0, 2}));
  EXPECT_EQ(t.selected_range, (Range{2, 2}));

  keys({"b"});
  // A letter with no postfix rule commits "á" and itself.
  ASSERT_TRUE(testing::process_events_until(*h.app,
                                            [&] {
                                              return t.content ==
                                                         "\xC3\xA1"
                                                         "b" &&
                                                     !t.marked_range;
                                            }))
      << "content \"" << t.content << "\"";
  EXPECT_EQ(t.selected_range, (Range{3, 3}));
}

}  // namespace
}  // namespace tavrin::ui::text_input
