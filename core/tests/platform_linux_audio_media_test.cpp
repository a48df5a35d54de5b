/*
 * Checks how LinuxAudio pauses playing media players and later plays them again, using fake MPRIS
 * players on a D-Bus session started for the test. pause_playing_media reads a player's status,
 * pauses it if it reports "Playing" and stores its unique bus name; resume_paused_media works from
 * that stored list and empties it. The players count the calls they receive, so the tests see both
 * what was done and what was left alone. One test points at a bus that does not exist and checks
 * the log instead.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "core/platform/linux_audio.h"
#include "core/support/log.h"
#include "testing/dbus_session.h"
#include "testing/mpris_player.h"

namespace tavrin_core::platform::linux_audio {
namespace {

using namespace std::chrono_literals;
using tavrin_testing::DbusSession;
using Player = tavrin_testing::FakeMprisPlayer;
using Kind = Player::Kind;

// Captured records are filtered by this target, so warnings logged elsewhere do not change the
// counts below.
constexpr const char* log_target = "tavrin_core::platform::linux_audio";

class MediaPlayers : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp, so no bus is started and gtest leaves out the test body.
    if (auto reason = DbusSession::unavailable()) GTEST_SKIP() << *reason;
    auto bus = DbusSession::start();
    ASSERT_TRUE(bus) << bus.error();
    bus_ = std::move(*bus);
  }
  void TearDown() override { bus_.reset(); }

  static std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
  }

  // Reset in TearDown, after the test body has ended: players and LinuxAudio objects declared
  // there are gone before their bus is.
  std::unique_ptr<DbusSession> bus_;
};

// Only playing players that are no call applications are paused, each once
// however many names it owns; at resume only those that still report
// "Paused" are played.
TEST_F(MediaPlayers, PausesPlayingPlayersAndResumesExactlyThose) {
  // Both names sit on one connection and so share one unique name. One status read and one pause
  // show that the player was handled once, not once per name.
  Player twice({"vlc", "vlc.instance2"}, "Playing");
  Player spotify({"spotify"}, "Playing");
  Player paused({"mpv"}, "Paused");
  Player stopped({"rhythmbox"}, "Stopped");
  // The status comparison is case-sensitive: "playing" does not count as "Playing".
  Player lower_case({"odd"}, "playing");
  Player discord({"discord"}, "Playing");
  Player zoom({"ZoomWorkplace"}, "Playing");
  Player broken({"broken"}, "Playing", Kind::FailsPause);
  Player number({"numbers"}, "Playing", Kind::StatusNotString);
  Player not_a_player({}, "Playing");

  support::log::Capture capture(spdlog::level::warn);
  LinuxAudio audio;
  audio.pause_playing_media();
  EXPECT_EQ(sorted(audio.paused_players()), sorted({twice.unique_name(), spotify.unique_name()}));
  EXPECT_EQ(twice.status_reads(), 1);
  EXPECT_EQ(twice.pause_calls(), 1);
  EXPECT_EQ(twice.status(), "Paused");
  EXPECT_EQ(spotify.status(), "Paused");
  for (auto* untouched : {&paused, &stopped, &lower_case, &number}) EXPECT_EQ(untouched->pause_calls(), 0);
  // Zero status reads show that call applications are ruled out by name, before their status is
  // asked for.
  for (auto* call : {&discord, &zoom}) {
    EXPECT_EQ(call->status_reads(), 0);
    EXPECT_EQ(call->pause_calls(), 0);
    EXPECT_EQ(call->status(), "Playing");
  }
  EXPECT_EQ(broken.pause_calls(), 1);
  EXPECT_TRUE(capture.contains(spdlog::level::warn, log_target,
                               "could not pause org.mpris.MediaPlayer2.broken: cannot pause now"));
  // The refused pause is the sole warning; a status that is not a string is passed over without
  // one.
  EXPECT_EQ(capture.records_for(log_target).size(), 1u);

  // Somebody started spotify again meanwhile: it is left alone.
  spotify.set_status("Playing");
  audio.resume_paused_media();
  EXPECT_TRUE(audio.paused_players().empty());
  EXPECT_EQ(twice.play_calls(), 1);
  EXPECT_EQ(twice.status(), "Playing");
  EXPECT_EQ(spotify.play_calls(), 0);
  for (auto* untouched : {&paused, &stopped, &lower_case, &discord, &zoom, &broken, &number})
    EXPECT_EQ(untouched->play_calls(), 0);
  EXPECT_EQ(paused.status(), "Paused");

  // Everything is forgotten: a second resume addresses nobody.
  twice.set_status("Paused");
  audio.resume_paused_media();
  EXPECT_EQ(twice.play_calls(), 1);
}

TEST_F(MediaPlayers, APlayerThatQuitOrRestartedIsNotResumed) {
  // Held by pointer so that the player can leave the bus in the middle of the test.
  auto quits = std::make_unique<Player>(std::vector<std::string>{"quits"}, "Playing");
  auto restarts = std::make_unique<Player>(std::vector<std::string>{"restarts"}, "Playing");
  Player stays({"stays"}, "Playing");
  LinuxAudio audio;
  audio.pause_playing_media();
  ASSERT_EQ(audio.paused_players().size(), 3u);

  quits.reset();
  restarts.reset();
  // The well-known name is the same, but the new connection has another unique name than the
  // remembered one. Zero status reads below show that this player is not even asked, although it
  // reports "Paused".
  Player restarted({"restarts"}, "Paused");
  support::log::Capture capture(spdlog::level::warn);
  audio.resume_paused_media();
  EXPECT_EQ(restarted.play_calls(), 0);
  EXPECT_EQ(restarted.status_reads(), 0);
  EXPECT_EQ(stays.play_calls(), 1);
  EXPECT_TRUE(capture.records_for(log_target).empty());
}

TEST_F(MediaPlayers, APlayerThatNeverAnswersHoldsThePassOnlyForTheCallLimit) {
  Player frozen({"frozen"}, "Playing", Kind::NeverAnswers);
  Player playing({"playing"}, "Playing");
  support::log::Capture capture(spdlog::level::warn);
  LinuxAudio audio(Limits{.pactl = 2000ms, .bus_call = 200ms});
  auto start = std::chrono::steady_clock::now();
  audio.pause_playing_media();
  auto took = std::chrono::steady_clock::now() - start;
  // One unanswered call costs 200 ms; the rest up to 1500 ms is room for a slow machine.
  EXPECT_LT(took, 1500ms);
  EXPECT_EQ(audio.paused_players(), std::vector<std::string>{playing.unique_name()});
  EXPECT_EQ(playing.status(), "Paused");
  EXPECT_TRUE(capture.contains(spdlog::level::warn, log_target,
                               "Get on " + frozen.unique_name() + " gave no answer within 200 ms"));
}

TEST_F(MediaPlayers, APassThatFindsNothingPlayingRemembersNothing) {
  Player paused({"paused"}, "Paused");
  LinuxAudio audio;
  audio.pause_playing_media();
  EXPECT_TRUE(audio.has_bus());
  EXPECT_TRUE(audio.paused_players().empty());
  audio.resume_paused_media();
  EXPECT_EQ(paused.play_calls(), 0);
}

TEST(MediaPlayersWithoutABus, PauseLogsAndTriesAgainNextTime) {
  tavrin_testing::TempDir dir;
  // No socket exists at this path, so connecting fails.
  tavrin_testing::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS",
                                    ("unix:path=" + (dir / "none").string()).c_str());
  support::log::Capture capture(spdlog::level::warn);
  LinuxAudio audio;
  audio.resume_paused_media();
  EXPECT_FALSE(audio.has_bus()) << "a resume with nothing remembered opens no connection";
  audio.pause_playing_media();
  audio.pause_playing_media();
  EXPECT_FALSE(audio.has_bus());
  auto records = capture.records_for(log_target);
  // One record for each pause: the first failure does not stop the second attempt, and the resume
  // before them logged nothing.
  ASSERT_EQ(records.size(), 2u);
  for (const auto& record : records) {
    EXPECT_TRUE(record.message.starts_with("could not pause media: ")) << record.message;
    EXPECT_GT(record.message.size(), std::string("could not pause media: ").size());
  }
  EXPECT_TRUE(audio.paused_players().empty());
}

}  // namespace
}  // namespace tavrin_core::platform::linux_audio
