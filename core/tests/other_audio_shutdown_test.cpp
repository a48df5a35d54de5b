/*
 * Measures the shut-down of the audio worker at its default limit while the command that sets the
 * volume hangs. The test thread asks for quiet and then for shut-down, and checks both the time it
 * waited and the two warnings.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "core/other_audio.h"
#include "core/support/log.h"
#include "testing/fake_pactl.h"
#include "testing/threads.h"

namespace tavrin_core::other_audio {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* log_target = "tavrin_core::other_audio";
constexpr const char* worker_thread = "tavrin-other-au";

settings::Settings lower_volume() {
  auto settings = settings::Settings::defaults();
  settings.recordingAudioBehavior = settings::RecordingAudioBehavior::lowerVolume;
  return settings;
}

// The real limit: a sound server command that never ends holds the worker,
// and the shut-down gives up after five seconds.
TEST(OtherAudioWithAStuckPactl, ShutdownGivesUpAfterFiveSeconds) {
  support::log::Capture capture(spdlog::level::warn);
  tavrin_testing::FakePactl pactl;
  pactl.answer_one_full_sink();
  pactl.hang("set-sink-volume");
  std::optional<OtherAudio> audio = OtherAudio::spawn();
  audio->quiet(lower_volume());
  // Each hung command is stopped after 2000 ms, but the worker needs more of them to get the
  // volume down and back, so together they outlast the five seconds.
  auto asked = Clock::now();
  audio->shutdown();
  auto waited = Clock::now() - asked;
  EXPECT_GE(waited, 5s);
  EXPECT_LT(waited, 5500ms);
  EXPECT_TRUE(capture.contains(spdlog::level::warn, log_target,
                               "audio restoration did not finish before exit: no answer within 5000 ms"));
  EXPECT_TRUE(
      capture.contains(spdlog::level::warn, "tavrin_core::platform::linux_audio",
                       "pactl set-sink-volume speakers 65536 did not finish within 2000 ms and was stopped"));
  // Giving up does not end the thread. It still has to finish its commands, hence the longer wait
  // here.
  audio.reset();
  EXPECT_TRUE(tavrin_testing::wait_for_threads_named(worker_thread, 0, 10s));
}

}  // namespace
}  // namespace tavrin_core::other_audio
