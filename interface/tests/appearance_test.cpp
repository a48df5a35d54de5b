// The system appearance from the desktop portal's colour scheme on a private
// bus, with the palette's lightness when the portal cannot say.
#include "interface/framework/appearance.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPalette>

#include "core/support/log.h"
#include "testing/dbus_session.h"
#include "testing/fake_settings_portal.h"
#include "testing/interface_harness.h"
#include "testing/suite_fixture.h"

namespace tavrin::framework {
namespace {

namespace log = tavrin_core::support::log;

// Checks how the application learns the desktop's appearance and animation setting from a settings
// portal faked on a private bus. The bus is started once for the suite, while each test gets its
// own application and portal. A test first sets the portal's mode and values, then calls serve(),
// and only then asks for the appearance, since the first question starts the reading. Answers
// arrive through the event loop, so the tests wait on conditions, and captured log records tell
// them when a reading has failed.
class SystemAppearance : public ::testing::Test {
 protected:
  // No activation: the portal is there only while a test serves it.
  static void SetUpTestSuite() { bus().start(false); }
  static void TearDownTestSuite() { bus().stop(); }
  static tavrin_testing::SuiteFixture<tavrin_testing::DbusSession>& bus() {
    static tavrin_testing::SuiteFixture<tavrin_testing::DbusSession> fixture;
    return fixture;
  }

  // The portal is made here but does not appear on the bus until a test calls serve(), which
  // leaves time to choose its mode.
  void SetUp() override {
    if (!bus()) GTEST_SKIP() << bus().why();
    portal = std::make_unique<testing::FakeSettingsPortal>(bus()->address());
  }
  // The palette belongs to the whole process, so a dark one set by a test would decide the
  // appearance in the next.
  void TearDown() override { QGuiApplication::setPalette(QPalette()); }

  bool wait_for(const std::function<bool()>& done, int ms = 5000) {
    return testing::process_events_until(*h.app, done, ms);
  }

  // Notices the application receives from now on.
  std::shared_ptr<std::vector<Appearance>> watch() {
    // The list is shared with the callback, so it stays valid for whichever of the two lives
    // longer. The subscription is kept in the fixture, and calling this again replaces it.
    auto seen = std::make_shared<std::vector<Appearance>>();
    subscription = observe_appearance(*h.app, [seen](Appearance a, App&) { seen->push_back(a); });
    return seen;
  }

  testing::InterfaceHarness h;
  std::unique_ptr<testing::FakeSettingsPortal> portal;
  Subscription subscription;
};

TEST_F(SystemAppearance, FollowsThePortalsColourSchemeAndItsChanges) {
  portal->color_scheme = 1;
  ASSERT_TRUE(portal->serve());
  auto seen = watch();
  EXPECT_TRUE(wait_for([&] { return system_appearance(*h.app) == Appearance::Dark; }));
  // ReadOne was answered, so the older Read method is not tried.
  EXPECT_EQ(portal->calls, (std::vector<std::string>{"ReadOne"}));

  portal->set_color_scheme(2);
  // Two notices by now: Dark from the first reading and Light from this change.
  EXPECT_TRUE(wait_for([&] { return seen->size() == 2; }));
  EXPECT_EQ(system_appearance(*h.app), Appearance::Light);
  // "No preference" leaves it to the (light) palette: nothing changes.
  portal->set_color_scheme(0);
  // Value 0 falls back to the light palette, which equals the current Light, so it gives no
  // notice. Value 1 then gives the third, Dark.
  portal->set_color_scheme(1);
  EXPECT_TRUE(wait_for([&] { return seen->size() == 3; }));
  EXPECT_EQ(*seen, (std::vector<Appearance>{Appearance::Dark, Appearance::Light, Appearance::Dark}));

  // A dropped subscription hears nothing more.
  subscription = {};
  portal->set_color_scheme(2);
  // The appearance itself still follows the portal, so reaching Light proves the signal was
  // handled before the count is checked.
  EXPECT_TRUE(wait_for([&] { return system_appearance(*h.app) == Appearance::Light; }));
  EXPECT_EQ(seen->size(), 3u);
}

TEST_F(SystemAppearance, AnOlderPortalIsReadWithRead) {
  portal->mode = testing::FakeSettingsPortal::Mode::OnlyRead;
  portal->color_scheme = 1;
  ASSERT_TRUE(portal->serve());
  auto seen = watch();
  EXPECT_TRUE(wait_for([&] { return system_appearance(*h.app) == Appearance::Dark; }));
  // The refused ReadOne comes first, and Read follows as the fallback.
  EXPECT_EQ(portal->calls, (std::vector<std::string>{"ReadOne", "Read"}));
  EXPECT_EQ(*seen, (std::vector<Appearance>{Appearance::Dark}));
}

TEST_F(SystemAppearance, WithoutAPortalAnswerThePaletteDecides) {
  struct Case {
    const char* name;
    std::optional<testing::FakeSettingsPortal::Mode> mode;  // nothing: no portal on the bus
    spdlog::level::level_enum level;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"no portal", std::nullopt, spdlog::level::info, "the desktop portal has no colour scheme"},
      {"failing portal", testing::FakeSettingsPortal::Mode::Fail, spdlog::level::warn,
       "could not read the colour scheme from the desktop portal: the settings backend failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case asks through a new application, so a reading finished in the case before cannot
    // answer for it.
    testing::InterfaceHarness fresh;
    log::Capture capture(spdlog::level::info);
    // Without a portal the mode is a mere filler, because serve() is not called.
    testing::FakeSettingsPortal::Mode mode = c.mode.value_or(testing::FakeSettingsPortal::Mode::Answer);
    portal->mode = mode;
    if (c.mode) {
      ASSERT_TRUE(portal->serve());
    }
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x24));
    QGuiApplication::setPalette(dark);
    // This first answer comes from the palette at once, while the portal is still being asked.
    EXPECT_EQ(system_appearance(*fresh.app), Appearance::Dark);
    // The log record marks the end of the failed reading. The checks after it show that the
    // palette goes on deciding.
    ASSERT_TRUE(wait_for([&] { return !capture.records_for("tavrin::framework::appearance").empty(); }));
    auto lines = capture.records_for("tavrin::framework::appearance");
    EXPECT_EQ(lines[0].level, c.level);
    // Only the beginning is compared, as the message may go on with details from the bus.
    EXPECT_EQ(lines[0].message.substr(0, c.message.size()), c.message) << lines[0].message;
    EXPECT_EQ(system_appearance(*fresh.app), Appearance::Dark);
    // The palette is consulted again at each question, so the change to the default one shows
    // without another reading.
    QGuiApplication::setPalette(QPalette());
    EXPECT_EQ(system_appearance(*fresh.app), Appearance::Light);
    portal = std::make_unique<testing::FakeSettingsPortal>(bus()->address());
  }
}

// The portal takes the call but leaves it unanswered. The first question must still return
// immediately with the palette's Light, and the warning follows after 2000 ms, well inside the
// 5000 ms wait.
TEST_F(SystemAppearance, AStalledPortalIsGivenUpAfterTheLimit) {
  portal->mode = testing::FakeSettingsPortal::Mode::Stall;
  ASSERT_TRUE(portal->serve());
  log::Capture capture(spdlog::level::info);
  EXPECT_EQ(system_appearance(*h.app), Appearance::Light);
  ASSERT_TRUE(wait_for([&] { return !capture.records_for("tavrin::framework::appearance").empty(); }, 5000));
  auto lines = capture.records_for("tavrin::framework::appearance");
  EXPECT_EQ(lines[0].level, spdlog::level::warn);
  EXPECT_EQ(lines[0].message, "the desktop portal did not tell the colour scheme within 2000 ms");
  // A change signal still counts after the stall.
  portal->set_color_scheme(1);
  EXPECT_TRUE(wait_for([&] { return system_appearance(*h.app) == Appearance::Dark; }));
}

TEST_F(SystemAppearance, TheDesktopsAnimationSwitchSetsReducedMotion) {
  portal->enable_animations = false;
  ASSERT_TRUE(portal->serve());
  std::vector<bool> seen;
  auto sub = h.app->observe_reduced_motion([&](bool on, App&) { seen.push_back(on); });
  // Animations switched off means reduced motion on, so the observer hears true first and false
  // after the switch is turned back.
  follow_desktop_motion(*h.app);
  EXPECT_TRUE(wait_for([&] { return h.app->reduced_motion(); }));
  portal->set_enable_animations(true);
  EXPECT_TRUE(wait_for([&] { return !h.app->reduced_motion(); }));
  EXPECT_EQ(seen, (std::vector<bool>{true, false}));
  // Asking twice reads once (besides the colour scheme).
  follow_desktop_motion(*h.app);
  // Gives a second reading, if one were wrongly started, time to reach the portal.
  testing::process_events_for(*h.app, 100);
  EXPECT_EQ(portal->calls, (std::vector<std::string>{"ReadOne", "ReadOne"}));
}

TEST_F(SystemAppearance, APortalWithoutTheAnimationSettingLeavesTheSwitchAlone) {
  ASSERT_TRUE(portal->serve());
  log::Capture capture(spdlog::level::info);
  // Set to true beforehand, so that a missing setting taken for "animations on" would show as a
  // change to false.
  h.app->set_reduced_motion(true);
  follow_desktop_motion(*h.app);
  // Both readings have reached the portal by then, the colour scheme's and the animation
  // setting's. The 100 ms after it let the replies come in.
  EXPECT_TRUE(wait_for([&] { return portal->calls.size() == 2; }));
  testing::process_events_for(*h.app, 100);
  EXPECT_TRUE(h.app->reduced_motion());
  EXPECT_TRUE(capture.records_for("tavrin::framework::appearance").empty());
}

}  // namespace
}  // namespace tavrin::framework
