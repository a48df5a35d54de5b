// A microphone through real ALSA at real-time pace: a file PCM whose timing
// comes from a private pulseaudio daemon's "pulse" PCM.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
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

// Both channels carry the frame number (mod 16384): what a capture keeps of
// it shows where in the stream each kept sample lies.
std::vector<std::int16_t> stereo_ramp(std::size_t frames) {
  std::vector<std::int16_t> samples;
  samples.reserve(frames * 2);
  for (std::size_t k = 0; k < frames; ++k) {
    samples.push_back(static_cast<std::int16_t>(k % 16384));
    samples.push_back(static_cast<std::int16_t>(k % 16384));
  }
  return samples;
}

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// What a capture of `stereo_ramp` kept: 48000 Hz to 24000 Hz keeps every
// second frame, one input frame late, so the samples count up by two.
void expect_whole_ramp(const std::vector<std::int16_t>& kept) {
  ASSERT_FALSE(kept.empty());
  for (std::size_t j = 1; j < kept.size(); ++j) {
    if (kept[j] != static_cast<std::int16_t>((2 * j - 1) % 16384)) {
      ADD_FAILURE() << "sample " << j << " of " << kept.size() << " is " << kept[j];
      return;
    }
  }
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

  // The microphone plays `raw` (16-bit stereo 48000 Hz) instead of speech.
  void play_instead(const std::vector<std::int16_t>& raw) {
    alsa_.reset();
    tavrin_testing::write_file_bytes(dir_ / "instead.raw", tavrin_testing::le16_bytes(raw));
    alsa_ = std::make_unique<AlsaConfig>(
        "pcm.pipewire { type file slave.pcm \"pulse\" file \"/dev/null\" infile \"" +
            (dir_ / "instead.raw").string() + "\" }\n",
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

// A key released at different points of the input's reading cycle: the
// recording holds every sample handed on before the stop and what the
// device held then, in order, none twice.
TEST_F(PacedMicrophone, AStopKeepsEverySampleReadUntilItInOrder) {
  play_instead(stereo_ramp(48000 * 30));
  // 48 bytes of 24000 Hz PCM16 a millisecond.
  constexpr std::size_t kBytesPerMs = 48;
  for (const auto heard : {300ms, 470ms, 650ms, 820ms}) {
    SCOPED_TRACE(::testing::Message() << "stopped after " << heard.count() << " ms heard");
    Events events;
    auto capture = start(events);
    ASSERT_TRUE(capture.has_value()) << capture.error();
    ASSERT_TRUE(eventually([&] { return events.bytes() >= heard.count() * kBytesPerMs; }, 10s));
    const auto handed_before_stop = events.bytes();
    const auto kept = tavrin_testing::le16_samples(std::move(*capture).stop());

    EXPECT_GE(kept.size() * 2, handed_before_stop);
    EXPECT_EQ(kept.size() * 2, events.bytes()) << "the recording is what was handed on";
    expect_whole_ramp(kept);
  }
}

// The input sleeps until the device holds a whole period: a stop that
// arrives part way into one still ends at once, with what the device held
// by then after everything handed on before, in order, none twice.
TEST_F(PacedMicrophone, AStopPartWayIntoAPeriodEndsAtOnceWithWhatTheDeviceHeld) {
  play_instead(stereo_ramp(48000 * 30));
  for (const auto into : {10ms, 40ms, 70ms}) {
    SCOPED_TRACE(::testing::Message() << "stopped " << into.count() << " ms after a period");
    Events events;
    auto capture = start(events);
    ASSERT_TRUE(capture.has_value()) << capture.error();
    ASSERT_TRUE(eventually([&] { return events.count() >= 3; }, 10s));
    const auto periods = events.count();
    ASSERT_TRUE(eventually([&] { return events.count() > periods; }, 10s));
    std::this_thread::sleep_for(into);  // where in the next period the stop lands
    const auto handed_before_stop = events.bytes();
    const auto asked = std::chrono::steady_clock::now();
    const auto kept = tavrin_testing::le16_samples(std::move(*capture).stop());

    // A stop that waited for the next period would take the rest of it
    // (90 ms after the first of these stops).
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 80ms);
    EXPECT_GE(kept.size() * 2, handed_before_stop);
    EXPECT_EQ(kept.size() * 2, events.bytes()) << "the recording is what was handed on";
    expect_whole_ramp(kept);
  }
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
