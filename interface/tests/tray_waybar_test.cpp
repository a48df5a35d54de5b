// The tray under a real host: waybar's tray module on headless sway shows
// the item's glyph, follows its icon, sends its menu clicks, and shows the
// item again after the bar restarts.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QImage>
#include <string>

#include "interface/tests/menu_bar_fixture.h"
#include "testing/dbus_session.h"
#include "testing/interface_harness.h"
#include "testing/status_notifier.h"
#include "testing/waybar.h"

namespace tavrin {
namespace {

using namespace std::chrono_literals;
using menu_bar_testing::Shell;
using menu_bar_testing::ShellOptions;
using tavrin_core::state::AppStateSnapshot;
using tavrin_core::state::RecordingPhase;

struct BarPixels {
  int white = 0;  // the glyph's bars (white on the dark bar)
  int red = 0;    // the recording dot
};

// What the bar at the top of the output shows.
BarPixels bar_pixels(const tavrin_testing::HeadlessSway& sway, const std::filesystem::path& dir, int shot) {
  BarPixels p;
  auto file = tavrin_testing::screenshot(sway, dir, "bar-" + std::to_string(shot) + ".png");
  EXPECT_TRUE(file) << file.error();
  if (!file) return p;
  QImage image(QString::fromStdString(file->string()));
  for (int y = 0; y < std::min(image.height(), tavrin_testing::Waybar::kHeight); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      p.white += c.red() > 200 && c.green() > 200 && c.blue() > 200;
      p.red += c.red() > 200 && c.green() < 80 && c.blue() < 80;
    }
  return p;
}

TEST(TrayUnderWaybar, TheBarShowsTheItemFollowsItsIconSendsClicksAndShowsItAgainAfterARestart) {
  if (auto why = tavrin_testing::Waybar::unavailable()) GTEST_SKIP() << *why;
  if (auto why = tavrin_testing::DbusSession::unavailable()) GTEST_SKIP() << *why;
  auto sway = tavrin_testing::HeadlessSway::start();
  ASSERT_TRUE(sway) << sway.error();
  auto bus = tavrin_testing::DbusSession::start(false);
  ASSERT_TRUE(bus) << bus.error();
  auto bar = tavrin_testing::Waybar::start(**sway, (*bus)->address());
  ASSERT_TRUE(bar) << bar.error();
  tavrin_testing::TempDir shots;
  int shot = 0;
  EXPECT_EQ(bar_pixels(**sway, shots.path(), ++shot).white, 0) << "an empty bar";

  ShellOptions options;
  options.bus = (*bus)->address();
  Shell shell(options);
  BarPixels seen;
  EXPECT_TRUE(shell.pump(
      [&] {
        seen = bar_pixels(**sway, shots.path(), ++shot);
        return seen.white > 100;
      },
      10s))
      << "the glyph's bars are drawn";
  EXPECT_EQ(seen.red, 0);
  const auto gallery = std::filesystem::path(tavrin::testing::kBuildDir) / "gallery";
  std::filesystem::create_directories(gallery);
  EXPECT_TRUE(tavrin_testing::screenshot(**sway, gallery, "tray-waybar-idle.png"));

  // Recording: the bar redraws the icon with its red dot.
  ASSERT_TRUE(shell.set_snapshot([](AppStateSnapshot& s) { s.recording_phase = RecordingPhase::Recording; }));
  EXPECT_TRUE(shell.pump(
      [&] {
        seen = bar_pixels(**sway, shots.path(), ++shot);
        return seen.red > 30;
      },
      10s))
      << "the recording dot is drawn";
  EXPECT_TRUE(tavrin_testing::screenshot(**sway, gallery, "tray-waybar-recording.png"));

  // A click on a menu row as the bar sends it: an EventGroup call.
  const std::string service = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
  auto host = tavrin_testing::TrayHostClient::connect(service);
  ASSERT_TRUE(host) << host.error();
  std::int32_t open_id = -1;
  auto rows = (*host)->layout();
  ASSERT_TRUE(rows) << rows.error();
  for (const auto& r : *rows)
    if (r.label == "Open Tavrin") open_id = r.id;
  ASSERT_NE(open_id, -1);
  auto clicked = tavrin_core::support::run_process(
      {"gdbus", "call", "--session", "--dest", service, "--object-path", "/MenuBar", "--method",
       "com.canonical.dbusmenu.EventGroup",
       "[(" + std::to_string(open_id) + ", 'clicked', <int32 0>, uint32 0)]"});
  ASSERT_TRUE(clicked && clicked->success()) << (clicked ? clicked->err : clicked.error().message);
  EXPECT_TRUE(shell.pump([&] { return shell.requests_of<state::window_request::ShowMainWindow>() == 1; }));

  // The bar restarts: a new watcher, and the icon is back.
  bar->reset();
  EXPECT_EQ(bar_pixels(**sway, shots.path(), ++shot).red, 0) << "no bar, no icon";
  bar = tavrin_testing::Waybar::start(**sway, (*bus)->address());
  ASSERT_TRUE(bar) << bar.error();
  EXPECT_TRUE(shell.pump(
      [&] {
        seen = bar_pixels(**sway, shots.path(), ++shot);
        return seen.red > 30 && seen.white > 100;
      },
      10s))
      << "the item registered again";
}

}  // namespace
}  // namespace tavrin
