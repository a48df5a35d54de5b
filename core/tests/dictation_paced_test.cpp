// A dictation from a real-time microphone: ALSA's "pulse" PCM of a private
// pulseaudio daemon paces espeak-ng speech, the loopback realtime service
// transcribes it, and the turn that the end of speech closes is committed
// while the user is still recording.
#include <gtest/gtest.h>

#include "core/dictation/controller.h"
#include "core/support/process.h"
#include "testing/alsa_config.h"
#include "testing/audio_fixtures.h"
#include "testing/processing_service.h"
#include "testing/pulseaudio.h"
#include "testing/realtime_service.h"
#include "testing/recording_host.h"
#include "testing/test_ca.h"

namespace tavrin_core::dictation {
namespace {

using namespace std::chrono_literals;
using tavrin_testing::PulseAudioServer;
using Phase = state::RecordingPhase;

TEST(PacedDictation, RealSpeechIsStreamedAndCommittedWhileRecording) {
  if (auto why = PulseAudioServer::unavailable()) GTEST_SKIP() << *why;
  if (!tavrin_testing::have_tool("espeak-ng") || !tavrin_testing::have_tool("sox"))
    GTEST_SKIP() << "espeak-ng and sox are needed for speech fixtures";
  tavrin_testing::TempDir dir;
  auto server = PulseAudioServer::start();
  ASSERT_TRUE(server.has_value()) << server.error();
  // The device opens 16-bit stereo at 48000 Hz; the file is exactly that.
  // The name is one the system configuration lists, so the capture finds it.
  ASSERT_TRUE(tavrin_testing::make_speech_wav("<speak>Testing the microphone. One two three.</speak>",
                                              dir / "speech.wav", 48000, 2));
  ASSERT_TRUE(tavrin_testing::run_tool(
      {"sox", (dir / "speech.wav").string(), "-t", "raw", (dir / "speech.raw").string()}));
  auto keeper = support::ChildProcess::start(
      {"pacat", "--record", "--device=stereo_sink.monitor", "--latency-msec=10"}, {});
  ASSERT_TRUE(keeper.has_value()) << keeper.error();
  tavrin_testing::AlsaConfig alsa(
      "pcm.pipewire { type file slave.pcm \"pulse\" file \"/dev/null\" infile \"" +
          (dir / "speech.raw").string() + "\" }\n",
      tavrin_testing::AlsaConfig::Placement::OnTopOfSystem);

  tavrin_testing::RealtimeService service(tavrin_testing::TestCa::shared());
  service.grant_sessions(1);
  service.set_behaviour([](std::size_t) {
    tavrin_testing::RealtimeService::Behaviour b;
    b.transcript = [](std::size_t turn, const std::string&) { return "turn " + std::to_string(turn); };
    return b;
  });
  // The polish goes to the processing service's own socket.
  tavrin_testing::ProcessingService processing;
  auto host = tavrin_testing::RecordingHost::against(service, processing);
  // Tasks still holding the stand-in let go before the test drops it.
  struct LetGo {
    std::shared_ptr<tavrin_testing::RecordingHost>& host;
    ~LetGo() {
      host->wait_until([&] { return host.use_count() == 1; }, 3s);
    }
  } let_go{host};
  host->set_source(audio::Source::microphone("pipewire"));
  Options options;
  options.realtime.poll = std::chrono::milliseconds(5);
  {
    auto controller = Controller::spawn(host, options);
    controller.command(command::Start{});
    ASSERT_TRUE(host->wait_for_phase(Phase::Recording, 5s));
    // The end of speech (half a second of silence) commits the turn while
    // the microphone is still open.
    ASSERT_TRUE(service.wait_until(
        [&] {
          for (const auto& m : service.messages(0))
            if (m.type == "input_audio_buffer.commit") return true;
          return false;
        },
        10s));
    EXPECT_EQ(host->app_state().recording_phase, Phase::Recording);
    std::size_t streamed = 0;
    for (const auto& m : service.messages(0))
      if (m.type == "input_audio_buffer.append") streamed += m.audio_bytes;
    // Paced: about the speech's length, far from what a pace-less device floods.
    EXPECT_GT(streamed, 48000u);
    EXPECT_LT(streamed, 48000u * 12);
    EXPECT_GT(host->level_count(), 5u);
    controller.command(command::Stop{});
    ASSERT_TRUE(host->wait_until(
        [&] {
          auto rows = host->database().list_transcriptions();
          return rows && rows->size() == 1;
        },
        10s));
  }
  auto rows = host->database().list_transcriptions();
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  // Every committed turn, in order, then polished.
  const auto& text = (*rows)[0].messageRaw;
  EXPECT_TRUE(text.starts_with("turn 0")) << text;
  EXPECT_EQ((*rows)[0].message, "Processed: " + text);
  EXPECT_EQ(host->phases(), (std::vector<Phase::Kind>{Phase::Recording, Phase::Processing, Phase::Idle}));
  EXPECT_GT(*(*rows)[0].recording_duration, 1.0);
}

}  // namespace
}  // namespace tavrin_core::dictation
