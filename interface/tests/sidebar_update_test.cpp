// The sidebar's update row against the core's real update check: a signed
// feed and package on a loopback HTTPS server move the core's update state,
// and the row follows it through ready, blocked, installing and failed; its
// click installs, or checks again after a failure.
#include <gtest/gtest.h>

#include <fstream>

#include "interface/tests/main_window_fixture.h"
#include "testing/temp_dir.h"
#include "testing/update_feed.h"

namespace tavrin::features::main_window {
namespace {

namespace fs = std::filesystem;
using namespace framework;
using namespace std::chrono_literals;
using tavrin_core::state::UpdateState;

struct UpdateRowOnTheCore : ::testing::Test {
  UpdateRowOnTheCore() {
    feed.offer("1.0.71");
    std::ofstream(appimage) << "old program";
    fs::permissions(appimage, fs::perms(0755));
  }
  void start(fs::path target) {
    testing::MainWindowFixture::Options options;
    options.parts = [this, target](tavrin_core::app::OpenParts& parts) {
      parts.updater = [this, target] { return feed.options(target); };
    };
    options.hooks.exit = [this](const std::optional<fs::path>& executable) { exits.push_back(executable); };
    f = std::make_unique<testing::MainWindowFixture>(std::move(options));
    f->open_content();
  }
  UpdateState update() { return f->s().snapshot.update; }
  bool wait_for_update(UpdateState::Kind kind) {
    return f->pump([&] { return update().kind == kind; }, 15s);
  }
  tavrin_testing::UpdateFeed feed;
  tavrin_testing::TempDir apps;
  fs::path appimage = apps.path() / "Tavrin.AppImage";
  std::unique_ptr<testing::MainWindowFixture> f;
  std::vector<std::optional<fs::path>> exits;
};

// The row's accessible node: its title is the button's name.
const AccessibilityNode* row_node(Window& w, const std::string& title) {
  for (const auto& node : w.accessibility_nodes())
    if (node.props.role == Role::Button && node.props.label == title) return &node;
  return nullptr;
}

TEST_F(UpdateRowOnTheCore, ReadyBlockedAndInstallingFollowTheCore) {
  start(appimage);
  // The core's check (at start-up, or when the window becomes active) finds
  // the newer copy and downloads it.
  f->w->set_active(true);
  ASSERT_TRUE(wait_for_update(UpdateState::Ready));
  f->settle();
  ASSERT_TRUE(f->bounds("sidebar-update"));
  const auto* ready = row_node(*f->w, "Relaunch to Update");
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->props.description, "Install Tavrin 1.0.71 and relaunch");
  EXPECT_EQ(f->bounds("update-title-line")->size.height, 18);

  // A running recording blocks it.
  f->set_snapshot([](auto& s) { s.recording_phase = tavrin_core::state::RecordingPhase::Recording; });
  const auto* blocked = row_node(*f->w, "Relaunch to Update");
  ASSERT_TRUE(blocked);
  EXPECT_EQ(blocked->props.description, "Finish recording to update");
  EXPECT_EQ(f->bounds("update-title-line")->size.height, 16);
  f->set_snapshot([](auto& s) { s.recording_phase = {}; });

  // The click installs: the row turns into the installing row, then the core
  // asks for the restart from the replaced image.
  f->click("sidebar-update");
  ASSERT_TRUE(f->pump([&] { return update().kind == UpdateState::Installing || !exits.empty(); }, 15s));
  ASSERT_TRUE(f->pump([&] { return !exits.empty(); }, 15s));
  EXPECT_EQ(exits.front(), appimage);
}

TEST_F(UpdateRowOnTheCore, AFailedInstallShowsItsMessageAndAClickChecksAgain) {
  start(apps.path() / "missing-folder" / "Tavrin.AppImage");
  f->w->set_active(true);
  ASSERT_TRUE(wait_for_update(UpdateState::Ready));
  f->settle();
  f->click("sidebar-update");
  ASSERT_TRUE(wait_for_update(UpdateState::Failed));
  f->settle();
  const auto* failed = row_node(*f->w, "Update failed");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->props.description, update().text);
  EXPECT_NE(failed->props.description.find("could not install the update"), std::string::npos);
  const auto feeds = feed.server.requests().size();
  f->click("sidebar-update");
  ASSERT_TRUE(wait_for_update(UpdateState::Ready));
  f->settle();
  EXPECT_TRUE(row_node(*f->w, "Relaunch to Update"));
  EXPECT_GE(feed.server.requests().size(), feeds);
}

}  // namespace
}  // namespace tavrin::features::main_window
