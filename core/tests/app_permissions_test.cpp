/*
 * Checks how a core reads permissions from the scripted desktop, stores them and publishes the
 * changes. Each test opens its core with a poll interval of its choice: 10ms to let the poll find
 * changes, or an hour to keep it out of the way. Tests then alter the desktop's answers, let the
 * poll or a direct call read them, and compare the events published since the last look. The last
 * tests also cover settings pages and platform information, which come from the same desktop.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "core/app/core.h"
#include "testing/core_home.h"

namespace tavrin_core::app {
namespace {

using namespace std::chrono_literals;
using models::PermissionKind;
using models::Permissions;
using models::PermissionState;
using tavrin_testing::CoreHome;
using tavrin_testing::drain;

// Empties the queue and drops events of other kinds, so each call reports what was published since
// the one before. That is why a second call can check that nothing more came.
std::vector<Permissions> permission_events(events::EventReceiver& receiver) {
  std::vector<Permissions> out;
  for (auto& event : drain(receiver)) {
    if (auto* changed = std::get_if<events::PermissionsChanged>(&event)) out.push_back(changed->permissions);
  }
  return out;
}

class CorePermissions : public ::testing::Test {
 protected:
  // Not a SetUp, so that a test can script the permissions the core finds at start-up.
  void open(std::chrono::milliseconds poll) {
    auto parts = home_.parts();
    parts.permission_poll_interval = poll;
    auto opened = Core::open(std::move(parts));
    ASSERT_TRUE(opened) << opened.error().message();
    core_ = opened->core;
    events_.emplace(std::move(opened->events));
    // Start-up events are discarded here, so that the tests see just what they cause.
    drain(*events_);
  }

  // Waits until the poll read the permissions `count` more times.
  void polls(std::size_t count) {
    // Counted from the reads made so far, since the poll has been running since open().
    std::size_t target = home_.desktop().permission_reads() + count;
    ASSERT_TRUE(home_.desktop().wait_for_permission_reads(target, 5s));
  }

  CoreHome home_;
  std::shared_ptr<Core> core_;
  std::optional<events::EventReceiver> events_;
};

TEST_F(CorePermissions, EachRealChangeIsPublishedOnce) {
  // The first value is the microphone and the second is text insertion, the one expected to be
  // Denied below.
  home_.desktop().set_permissions(
      {PermissionState::Granted, PermissionState::Denied, PermissionState::Granted});
  open(10ms);
  // The statuses read at start-up are the stored ones: polling them again publishes nothing.
  polls(5);
  EXPECT_TRUE(permission_events(*events_).empty());
  EXPECT_EQ(core_->get_permissions().text_insertion, PermissionState::Denied);
  EXPECT_TRUE(permission_events(*events_).empty());

  // Each step differs from the one before in one field: first the second, then the third, then the
  // first. A change in any of the three must therefore be noticed.
  const std::vector<Permissions> script = {
      {PermissionState::Granted, PermissionState::Granted, PermissionState::Granted},
      {PermissionState::Granted, PermissionState::Granted, PermissionState::Unavailable},
      {PermissionState::Denied, PermissionState::Granted, PermissionState::Unavailable},
  };
  for (const Permissions& next : script) {
    home_.desktop().set_permissions(next);
    // Several reads, so that the change has been handled after the read that found it, and the
    // repeated reads show that an unchanged answer is not published again.
    polls(5);
    EXPECT_EQ(permission_events(*events_), std::vector<Permissions>{next});
  }
}

TEST_F(CorePermissions, AskingForThemPublishesAChangeThatThePollThenLeavesAlone) {
  open(10ms);
  const Permissions wayland{PermissionState::Granted, PermissionState::Unavailable,
                            PermissionState::Unavailable};
  home_.desktop().set_permissions(wayland);
  // The poll and the interface race for the change; it is published once.
  EXPECT_EQ(core_->get_permissions(), wayland);
  polls(5);
  EXPECT_EQ(permission_events(*events_), std::vector<Permissions>{wayland});
}

TEST_F(CorePermissions, AnAnswerReadBeforeANewerOneNeverReplacesIt) {
  open(1h);
  const Permissions older{PermissionState::Denied, PermissionState::Granted, PermissionState::Granted};
  const Permissions newer{PermissionState::Granted, PermissionState::Unavailable, PermissionState::Granted};
  home_.desktop().set_permissions(older);
  // The next read takes the older answer and is then held back, as a slow desktop would do.
  home_.desktop().hold_next_permission_read();
  // Taken before the thread starts, so its read cannot be missed.
  const std::size_t reads = home_.desktop().permission_reads();
  std::thread slow([&] { core_->refresh_permissions(); });
  ASSERT_TRUE(home_.desktop().wait_for_permission_reads(reads + 1, 5s));

  // The slow thread already has the older answer by now, so this affects later reads alone.
  home_.desktop().set_permissions(newer);
  EXPECT_EQ(core_->refresh_permissions(), newer);
  home_.desktop().release_permission_read();
  // Joined before the events are checked: had the late answer been published, it would be in the
  // queue by now.
  slow.join();

  EXPECT_EQ(permission_events(*events_), std::vector<Permissions>{newer});
  EXPECT_EQ(core_->get_permissions(), newer);
  EXPECT_TRUE(permission_events(*events_).empty());
}

TEST_F(CorePermissions, ARequestGoesToTheDesktopAndRefreshes) {
  open(1h);
  home_.desktop().set_permissions(
      {PermissionState::Denied, PermissionState::Granted, PermissionState::Granted});
  // The returned value comes from a read made after the request, and the same value is published.
  Permissions now = core_->request_permission(PermissionKind::Microphone);
  EXPECT_EQ(now.microphone, PermissionState::Denied);
  EXPECT_EQ(home_.desktop().permission_requests(), std::vector<PermissionKind>{PermissionKind::Microphone});
  EXPECT_EQ(permission_events(*events_), std::vector<Permissions>{now});
}

TEST_F(CorePermissions, SettingsPagesOpenOnlyWhereTheDesktopHasOne) {
  open(1h);
  home_.desktop().set_permission_settings_url(PermissionKind::Microphone, "settings://privacy/microphone");
  EXPECT_TRUE(core_->has_permission_settings(PermissionKind::Microphone));
  EXPECT_FALSE(core_->has_permission_settings(PermissionKind::GlobalShortcuts));

  core_->open_permission_settings(PermissionKind::GlobalShortcuts);
  // With no page for this permission, the call does nothing and sends no event.
  EXPECT_TRUE(drain(*events_).empty());
  core_->open_permission_settings(PermissionKind::Microphone);
  auto sent = drain(*events_);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(std::get<events::OpenUrl>(sent.front()).url, "settings://privacy/microphone");
}

TEST_F(CorePermissions, PlatformInformationIsAskedOfTheDesktopEachTime) {
  open(1h);
  PlatformInfo x11 = core_->get_platform_info();
  EXPECT_EQ(x11, (PlatformInfo{"linux", "1.0.70", "x11", {}}));

  const platform::DesktopEnvironment omarchy{platform::DesktopEnvironment::Kind::Omarchy, 12};
  // Changed while the core is open: an answer kept from the first call would still say x11.
  home_.desktop().set_display_server("wayland");
  home_.desktop().set_environment(omarchy);
  PlatformInfo hyprland = core_->get_platform_info();
  EXPECT_EQ(hyprland.display_server, "wayland");
  EXPECT_EQ(hyprland.environment, omarchy);

  EXPECT_FALSE(core_->has_light_taskbar());
  home_.desktop().set_light_taskbar(true);
  EXPECT_TRUE(core_->has_light_taskbar());
}

}  // namespace
}  // namespace tavrin_core::app
