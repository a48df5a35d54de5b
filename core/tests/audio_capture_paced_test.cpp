// A microphone through real ALSA at real-time pace: a file PCM whose timing
// comes from a private pulseaudio daemon's "pulse" PCM.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "core/audio/capture.h"
#include "core/support/log.h"
#include "core/support/process.h"
#include "testing/alsa_config.h"
#include "testing/audio_fixtures.h"
#include "testing/pulseaudio.h"
#include "testing/temp_dir.h"

namespace tavrin_core::audio {
namespace {

using namespace std::chrono_literals;
using tavrin_testing::AlsaConfig;
using tavrin_testing::PulseAudioServer;

struct Events {
  std::mutex mutex;
  std::vector<ProcessedChunk> chunks;
  std::vector<float> levels;
  std::size_t count() {
    std::lock_guard lock(mutex);
    return chunks.size();
  }
  bool any(bool ProcessedChunk::*flag) {
    std::lock_guard lock(mutex);
    for (const auto& c : chunks)
      if (c.*flag) return true;
    return false;
  }
  std::size_t bytes() {
    std::lock_guard lock(mutex);
    std::size_t n = 0;
    for (const auto& c : chunks) n += c.pcm.size();
    return n;
  }
};

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

class PacedMicrophone : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = PulseAudioServer::unavailable()) GTEST_SKIP() << *why;
    if (!tavrin_testing::have_tool("espeak-ng") || !tavrin_testing::have_tool("sox"))
      GTEST_SKIP() << "espeak-ng and sox are needed for speech fixtures";
    auto started = PulseAudioServer::start();
    ASSERT_TRUE(started.has_value()) << started.error();
    server_ = std::move(*started);
    // Speech as the raw 16-bit stereo 48000 Hz samples the device opens.
    ASSERT_TRUE(tavrin_testing::make_speech_wav("<speak>Testing the microphone. One two three.</speak>",
                                                dir_ / "speech.wav", 48000, 2));
    ASSERT_TRUE(tavrin_testing::run_tool(
        {"sox", (dir_ / "speech.wav").string(), "-t", "raw", (dir_ / "speech.raw").string()}));
    // A recording stream keeps the null sink's monitor awake, so the first
    // period arrives in tens of milliseconds rather than seconds.
    auto keeper = support::ChildProcess::start(
        {"pacat", "--record", "--device=stereo_sink.monitor", "--latency-msec=10"}, {});
    ASSERT_TRUE(keeper.has_value()) << keeper.error();
    keeper_.emplace(std::move(*keeper));
    alsa_ = std::make_unique<AlsaConfig>(
        "pcm.pipewire { type file slave.pcm \"pulse\" file \"/dev/null\" infile \"" +
            (dir_ / "speech.raw").string() + "\" }\n",
        AlsaConfig::Placement::OnTopOfSystem);
  }

  std::expected<Capture, std::string> start(Events& events, CaptureEnvironment env = {},
                                            FailureCallback on_failure = {}) {
    return Capture::start(
        Source::microphone("pipewire"), {500ms, 0ms, std::nullopt, true},
        [&events](ProcessedChunk c) {
          std::lock_guard lock(events.mutex);
          events.chunks.push_back(std::move(c));
        },
        [&events](float db) {
          std::lock_guard lock(events.mutex);
          events.levels.push_back(db);
        },
        std::move(env), std::move(on_failure));
  }

  tavrin_testing::TempDir dir_;
  std::unique_ptr<PulseAudioServer> server_;
  std::optional<support::ChildProcess> keeper_;
  std::unique_ptr<AlsaConfig> alsa_;
};

TEST_F(PacedMicrophone, SpeechPauseResetAndAPromptStop) {
  std::atomic<int> detectors{0};
  CaptureEnvironment env;
  env.make_detector = [&] {
    ++detectors;
    return make_webrtc_detector();
  };
  Events events;
  auto capture = start(events, env);
  ASSERT_TRUE(capture.has_value()) << capture.error();
  ASSERT_TRUE(eventually([&] { return events.any(&ProcessedChunk::speech_started); }, 4s));
  {
    std::lock_guard lock(events.mutex);
    EXPECT_FALSE(events.levels.empty());
    EXPECT_GT(*std::max_element(events.levels.begin(), events.levels.end()), -35.0f);
  }

  // The loop takes a reset before it looks at the pause: once a reset asked
  // after the pause is taken, every later block is paused.
  capture->pause_flag().store(true);
  capture->reset_flag().store(true);
  ASSERT_TRUE(eventually([&] { return !capture->reset_flag().load(); }, 4s));
  const auto paused_at = events.count();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(events.count(), paused_at) << "a paused capture reports nothing";

  capture->pause_flag().store(false);
  ASSERT_TRUE(eventually([&] { return events.count() > paused_at + 5; }, 2s));
  EXPECT_EQ(detectors, 2);
  EXPECT_FALSE(capture->reset_flag().load());

  const auto before_stop = std::chrono::steady_clock::now();
  auto kept = std::move(*capture).stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before_stop, 80ms);
  EXPECT_EQ(kept.size(), events.bytes()) << "the recording holds what was reported, not the paused part";
  // Real time: well under the 48000 Hz flood a pace-less device would give.
  EXPECT_LT(kept.size(), 24000u * 2 * 10);
}

TEST_F(PacedMicrophone, AMicrophoneLostWhileRecordingEndsTheCaptureWithAnErrorAndKeepsTheRecording) {
  support::log::Capture logs;
  Events events;
  std::mutex failures_mutex;
  std::vector<std::string> failures;
  auto capture = start(events, {}, [&](const std::string& error) {
    std::lock_guard lock(failures_mutex);
    failures.push_back(error);
  });
  ASSERT_TRUE(capture.has_value()) << capture.error();
  ASSERT_TRUE(eventually([&] { return events.count() > 3; }, 4s));
  EXPECT_EQ(capture->failure(), std::nullopt);
  keeper_.reset();
  server_.reset();  // the sound server goes away under the stream
  ASSERT_TRUE(eventually([&] { return capture->failure().has_value(); }, 3s));
  {
    std::lock_guard lock(failures_mutex);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], *capture->failure());
    EXPECT_FALSE(failures[0].empty());
  }
  EXPECT_TRUE(logs.contains(spdlog::level::err, "tavrin_core::audio",
                            "microphone stream error: " + *capture->failure()));
  // The capture ends by itself: no more chunks, not even silence.
  std::this_thread::sleep_for(100ms);
  const auto after_failure = events.count();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(events.count(), after_failure);

  const auto before_stop = std::chrono::steady_clock::now();
  auto kept = std::move(*capture).stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before_stop, 100ms);
  EXPECT_GT(kept.size(), 0u);
  EXPECT_EQ(kept.size(), events.bytes()) << "what was recorded before the loss is kept";
}

}  // namespace
}  // namespace tavrin_core::audio
