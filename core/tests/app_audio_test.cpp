/*
 * Opens a core next to a sound server, asks it to quiet other audio as a recording would, and
 * checks what shutdown leaves behind. Quieting goes on in the background, so a test first polls
 * until the lowered volume or paused player shows, then shuts down and reads the result at once,
 * since shutdown waits for the restoration. That wait is bounded by shutdown_wait, which the last
 * test runs into with a stuck pactl. One more test lists the capture and playback devices.
 */
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "core/app/core.h"
#include "core/app/open.h"
#include "core/app/tasks.h"
#include "core/other_audio.h"
#include "core/support/log.h"
#include "testing/alsa_config.h"
#include "testing/core_home.h"
#include "testing/dbus_session.h"
#include "testing/fake_pactl.h"
#include "testing/mpris_player.h"
#include "testing/pulseaudio.h"

namespace tavrin_core::app {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using settings::RecordingAudioBehavior;
using tavrin_testing::CoreHome;

// Starts from the defaults, so a test depends on the one behavior it names.
settings::Settings quieting(RecordingAudioBehavior behavior) {
  auto settings = settings::Settings::defaults();
  settings.recordingAudioBehavior = behavior;
  return settings;
}

// Polls every 10 ms for up to 5 seconds. The predicate runs many times, so it must be cheap and
// repeatable, and the last call after the deadline catches a change that came during the final
// sleep.
template <class Predicate>
bool eventually(Predicate predicate) {
  auto deadline = Clock::now() + 5s;
  while (Clock::now() < deadline) {
    if (predicate()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return predicate();
}

class CoreWithPulseAudio : public tavrin_testing::PulseAudioTest {};

TEST_F(CoreWithPulseAudio, ShutdownPutsBackTheLoweredVolume) {
  CoreHome home;
  // The channels differ, so a restoration that set one level for both would fail the comparison at
  // the end.
  ASSERT_TRUE(server_->set_channel_volumes("stereo_sink", {50000, 20000}));
  // Every fade step runs pactl: on a busy machine the fade down and the
  // eleven steps back outlast the usual wait.
  auto parts = home.parts();
  parts.other_audio.shutdown_wait = 30s;
  auto opened = Core::open(std::move(parts));
  ASSERT_TRUE(opened) << opened.error().message();
  opened->core->other_audio().quiet(quieting(RecordingAudioBehavior::lowerVolume));
  // One lowered step is enough, so shutdown may start while the fade is still going down.
  ASSERT_TRUE(eventually([&] { return server_->channel_volumes("stereo_sink")[0] < 50000; }));

  // No polling follows: the volumes must be back by the time this returns.
  opened->core->shutdown();
  EXPECT_EQ(server_->channel_volumes("stereo_sink"), (std::vector<uint32_t>{50000, 20000}));
}

TEST_F(CoreWithPulseAudio, ShutdownResumesThePausedPlayers) {
  CoreHome home;
  auto bus = tavrin_testing::DbusSession::start();
  ASSERT_TRUE(bus) << bus.error();
  tavrin_testing::FakeMprisPlayer music({"music"}, "Playing");
  auto opened = home.open();
  ASSERT_TRUE(opened) << opened.error().message();
  opened->core->other_audio().quiet(quieting(RecordingAudioBehavior::pauseMedia));
  ASSERT_TRUE(eventually([&] { return music.status() == "Paused"; }));

  opened->core->shutdown();
  EXPECT_EQ(music.status(), "Playing");
  EXPECT_EQ(music.play_calls(), 1);
}

TEST_F(CoreWithPulseAudio, ListsTheMicrophonesAndOutputsOnTheBlockingPool) {
  CoreHome home;
  tavrin_testing::TempDir dir;
  // The temporary stream closes at the end of the statement, so the bytes are on file before the
  // ALSA device that reads them is set up.
  std::ofstream(dir / "in.raw") << std::string(4800, '\0');
  tavrin_testing::AlsaConfig alsa(tavrin_testing::file_capture_pcm("default", dir / "in.raw"));
  auto opened = home.open();
  ASSERT_TRUE(opened) << opened.error().message();
  auto& runtime = opened->core->runtime();

  auto microphones = runtime.block_on(opened->core->list_microphones());
  // The outer result says whether the task ran, the inner one whether the listing worked.
  ASSERT_TRUE(microphones && *microphones);
  EXPECT_EQ(**microphones, (std::vector<models::AudioDevice>{{"default", "default", true}}));

  auto outputs = runtime.block_on(opened->core->list_audio_outputs());
  ASSERT_TRUE(outputs && *outputs);
  std::vector<std::string> names;
  for (const auto& output : **outputs) names.push_back(output.name);
  EXPECT_NE(std::ranges::find(names, "StereoSink"), names.end()) << fmt::format("{}", fmt::join(names, ", "));
}

TEST(CoreShutdownWithAStuckSoundServer, GivesUpAtItsLimitWithTheWarning) {
  support::log::Capture capture(spdlog::level::warn);
  tavrin_testing::FakePactl pactl;
  pactl.answer_one_full_sink();
  pactl.hang("set-sink-volume");
  CoreHome home;
  auto parts = home.parts();
  // Far below the two seconds of the stuck command, so a wait between 300 and 1800 ms can only
  // have been ended by this limit.
  parts.other_audio.shutdown_wait = 300ms;
  auto opened = Core::open(std::move(parts));
  ASSERT_TRUE(opened) << opened.error().message();
  opened->core->other_audio().quiet(quieting(RecordingAudioBehavior::lowerVolume));
  // The worker is held by the stuck command for two seconds.
  auto asked = Clock::now();
  opened->core->shutdown();
  auto waited = Clock::now() - asked;
  EXPECT_GE(waited, 300ms);
  EXPECT_LT(waited, 1800ms);  // the stuck command itself runs for two seconds
  EXPECT_TRUE(capture.contains(spdlog::level::warn, "tavrin_core::other_audio",
                               "audio restoration did not finish before exit: no answer within 300 ms"));
  // The stuck command is stopped by its own limit before the test ends.
  EXPECT_TRUE(eventually([&] {
    return capture.contains(
        spdlog::level::warn, "tavrin_core::platform::linux_audio",
        "pactl set-sink-volume speakers 65536 did not finish within 2000 ms and was stopped");
  }));
}

}  // namespace
}  // namespace tavrin_core::app
