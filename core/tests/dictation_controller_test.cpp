// The dictation controller against the loopback realtime service, the real
// store, the WAV file source of the capture and a recording stand-in core:
// starting, streaming, stopping, pausing, cancelling and failing.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "core/audio/wav.h"
#include "core/credentials/identity.h"
#include "core/db/kept_audio.h"
#include "core/dictation/failed.h"
#include "core/support/log.h"
#include "core/support/thread.h"
#include "core/tests/controller_test_support.h"
#include "testing/audio_fixtures.h"
#include "testing/sqlite_cli.h"
#include "testing/threads.h"

namespace tavrin_core::dictation {
namespace {

using namespace std::chrono_literals;
using tavrin_testing::RealtimeService;
using Behaviour = RealtimeService::Behaviour;
using Phase = state::RecordingPhase;

// A dictation log line at `level` that holds `part`.
bool logged(const support::log::Capture& logs, spdlog::level::level_enum level, std::string_view part) {
  // The level has to match exactly, not just reach a minimum, while the text may stand anywhere in
  // the message. That lets a test name the fixed part of a line, such as "recording Stop took ",
  // and leave out the duration that follows it.
  for (const auto& r : logs.records_for("tavrin_core::dictation"))
    if (r.level == level && r.message.find(part) != std::string::npos) return true;
  return false;
}

// A clock the test moves by hand.
struct TestClock {
  // The controller reads the time on its own thread through options.now while the test thread
  // advances it, so both methods take this lock around the shared time point.
  std::mutex mutex;
  // The start value is arbitrary. Only differences between readings matter, and those change
  // solely through advance().
  Clock::time_point now = Clock::now();
  void advance(Clock::duration by) {
    std::lock_guard lock(mutex);
    now += by;
  }
  Clock::time_point read() {
    std::lock_guard lock(mutex);
    return now;
  }
};

// Fixture for the dictation tests. The speech file is made once per suite because synthesis is
// slow next to a test, while each test gets its own services in SetUp. Tests arrange the service,
// the host and the options first and then call spawn(), so that the controller meets them from its
// first command.
class DictationTest : public ControllerTest {
 protected:
  // FailTest inherits this function, so it runs again for that suite and allocates a new directory
  // after the earlier suite has deleted its own.
  static void SetUpTestSuite() {
    speech_ = new tavrin_testing::TempDir();
    // The chain stops at the first missing tool, so synthesis is tried only when both programs are
    // there. A false result is not a failure: SetUp turns it into a skip of each test.
    have_speech_ = tavrin_testing::have_tool("espeak-ng") && tavrin_testing::have_tool("sox") &&
                   tavrin_testing::make_speech_wav("<speak>Hello there, this is a test.</speak>",
                                                   *speech_ / "speech.wav", 24000, 1);
  }
  static void TearDownTestSuite() { delete speech_; }

  void SetUp() override {
    // The skip returns from SetUp here, before any service is started, and the framework then
    // leaves out the test body. TearDown still runs and has to cope with services that were not
    // started.
    if (!have_speech_) GTEST_SKIP() << "espeak-ng and sox are needed for speech fixtures";
    start_services();
    host->set_source(audio::Source::file(*speech_ / "speech.wav"));
    host->set_settings(settings::Settings::defaults());
  }

  // Every transcript turn says `words`.
  void answer_with(std::string words, std::chrono::milliseconds delay = 0ms) {
    // The words and the delay are captured by value because the service calls this later, when a
    // connection comes in and this function has long returned. The connection index is ignored, so
    // a reconnected socket answers like the first one.
    service->set_behaviour([words, delay](std::size_t) {
      Behaviour b;
      b.transcript = [words](std::size_t, const std::string&) { return words; };
      b.transcript_delay = delay;
      return b;
    });
  }

  // Adds up the decoded audio of the append messages over all connections. After a reconnection,
  // audio that was sent again therefore counts twice; tests that compare sockets do their own sum
  // for one connection.
  std::size_t appended_bytes() const {
    std::size_t bytes = 0;
    for (std::size_t c = 0; c < service->socket().connections(); ++c)
      for (const auto& m : service->messages(c))
        if (m.type == "input_audio_buffer.append") bytes += m.audio_bytes;
    return bytes;
  }

  std::vector<models::Transcription> stored() {
    auto listed = host->database().list_transcriptions();
    // A listing that fails comes back as an empty list, so tests that look into a row assert the
    // size first.
    return listed ? *listed : std::vector<models::Transcription>{};
  }

  // Records a dictation of the speech file and waits for its end.
  void dictate_and_stop(bool streams = true) {
    send(command::Start{});
    // A fatal assertion in a helper leaves just the helper, so after a failure here the calling
    // test runs on to its own waits.
    ASSERT_TRUE(host->wait_for_phase(Phase::Recording, 3s));
    if (streams) {
      ASSERT_TRUE(service->wait_until([&] { return appended_bytes() > 0; }, 5s)) << "nothing streamed";
    } else {
      // Without a granted session no append can be waited for. A fixed half second gives the
      // capture something to record instead, which the failure test later finds in the kept file.
      std::this_thread::sleep_for(500ms);
    }
    // Control returns as soon as the command is sent. The caller waits for whatever marks the end
    // in its case: a phase, a panel call or a stored row.
    send(command::Stop{});
  }

  static inline tavrin_testing::TempDir* speech_ = nullptr;
  static inline bool have_speech_ = false;
};

TEST_F(DictationTest, ADictationStreamsWhileRecordingAndEndsWithItsWholeTranscript) {
  // The capture has to be in place before spawn(), or the line for the first command could be
  // written before anyone listens. Level info is needed because the checked timing lines are
  // logged at info.
  support::log::Capture logs(spdlog::level::info);
  service->grant_sessions(1);
  answer_with("hello there");
  auto s = settings::Settings::defaults();
  s.selectedLanguageCode = "de";
  host->set_settings(s);
  host->scripted_desktop().front =
      platform::FrontApp{"Editor", "org.example.Editor", "/usr/share/e.desktop", 42};
  spawn();

  send(command::Start{});
  ASSERT_TRUE(host->wait_for_phase(Phase::Recording, 3s));
  ASSERT_TRUE(service->wait_until([&] { return appended_bytes() > 0; }, 5s)) << "streamed while recording";
  ASSERT_TRUE(host->wait_until([&] { return host->level_count() > 0; }, 3s)) << "levels reach the interface";
  send(command::Stop{});
  ASSERT_TRUE(host->wait_until(
      [&] {
        auto calls = host->calls();
        // The record is stored beside the paste: either may come first.
        return std::any_of(calls.begin(), calls.end(),
                           [](const std::string& c) { return c.starts_with("paste "); }) &&
               !stored().empty();
      },
      8s));

  // The whole list is compared, so an Error in between or a second Recording would fail the test
  // as well as a missing phase.
  EXPECT_EQ(host->phases(), (std::vector<Phase::Kind>{Phase::Recording, Phase::Processing, Phase::Idle}));
  const auto snapshot = host->app_state();
  EXPECT_EQ(snapshot.last_prompt_id, "none");
  EXPECT_EQ(snapshot.selected_prompt_id, "auto");
  EXPECT_EQ(snapshot.active_prompt, models::PromptOption::builtin("auto", "Auto"));
  auto rows = stored();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].status, "completed");
  EXPECT_NE(rows[0].messageRaw.find("hello there"), std::string::npos);
  // Polished on the warm socket, then pasted into the application in front.
  EXPECT_EQ(rows[0].message, "Processed: " + rows[0].messageRaw);
  // The wait above is satisfied by any paste. This one asks for the exact stored text, and for
  // exactly one paste of it.
  EXPECT_TRUE(host->wait_until([&] { return host->count("paste " + rows[0].message) == 1; }, 3s));
  EXPECT_FALSE(snapshot.pending_paste_text);
  EXPECT_EQ(rows[0].language, "de");
  EXPECT_EQ(rows[0].source_app_name, "Editor");
  EXPECT_EQ(rows[0].mode_name, "Clean");

  const auto calls = host->calls();
  // Gives the index of the first such call, or calls.size() when there is none. A missing call on
  // the left of a comparison therefore fails it, since no index on the right can be larger than
  // the size.
  auto at = [&](const std::string& call) {
    return std::find(calls.begin(), calls.end(), call) - calls.begin();
  };
  EXPECT_LT(at("cue Start"), at("quiet"));
  EXPECT_LT(at("quiet"), at("panel 0"));
  EXPECT_LT(at("level -50"), at("restore 100ms End"));
  EXPECT_EQ(host->count("practice start 1 false"), 1u);
  EXPECT_EQ(host->count("practice end 1 delivered"), 1u);
  EXPECT_TRUE(logged(logs, spdlog::level::info, "recording Start { is_anchored: false } took "));
  EXPECT_TRUE(logged(logs, spdlog::level::info, ", dictating: true, in a session: false"));
  // The controller logs a command once it has handled it, which can be after
  // the dictation it ended was delivered.
  EXPECT_TRUE(
      host->wait_until([&] { return logged(logs, spdlog::level::info, "recording Stop took "); }, 10s));
}

TEST_F(DictationTest, AServiceFailureKeepsTheAudioWithAStoredErrorRecord) {
  // No session is granted: the session request gets status 500 twice.
  spawn();
  dictate_and_stop(false);
  // The "panel 1" call is taken as the last step of the failure path, so the snapshot and the
  // stored row are read right after it without further waiting.
  ASSERT_TRUE(host->wait_until([&] { return host->count("panel 1") == 1; }, 8s));
  auto snapshot = host->app_state();
  ASSERT_TRUE(snapshot.failed_transcription_id);
  auto rows = stored();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, *snapshot.failed_transcription_id);
  EXPECT_EQ(rows[0].status, "error");
  EXPECT_EQ(rows[0].message, "Transcription failed");
  EXPECT_EQ(rows[0].messageRaw, "");
  EXPECT_EQ(rows[0].mode_name, "Clean");
  const auto folder = host->data_dir() / db::FAILED_AUDIO_FOLDER;
  ASSERT_TRUE(rows[0].audioFilePath);
  // The file is named after the id of the row, which ties the two together: for an id X the audio
  // lies at X.wav in the failed audio folder.
  EXPECT_EQ(std::filesystem::path(*rows[0].audioFilePath), folder / (rows[0].id + ".wav"));
  auto kept = audio::read_wav(*rows[0].audioFilePath);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(kept->sample_rate, 24000u);
  ASSERT_TRUE(rows[0].recording_duration);
  // The stored duration comes from the controller's clock, the other side from counting samples at
  // 24000 a second, so 36000 samples would be 1.5 s. The two are measured apart and may differ by
  // up to 0.3 s.
  EXPECT_NEAR(static_cast<double>(kept->samples.size()) / 24000.0, *rows[0].recording_duration, 0.3);
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  // st_mode also holds the file type bits, so the mask keeps just the permissions. The folder must
  // be open to its owner alone, and the recording in it readable and writable by its owner alone,
  // since it holds someone's speech.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(rows[0].audioFilePath->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(host->count("panel 1"), 1u);
  EXPECT_EQ(host->count("practice end 1 failed"), 1u);
  EXPECT_FALSE(snapshot.recording_phase.message.empty());
}

TEST_F(DictationTest, AStalledHandshakeEndsAsATimeOutWithTheAudioKept) {
  service->grant_sessions(2);
  service->socket().stall_handshakes(true);
  options.realtime.handshake_limit = 60s;  // only the controller's own bound ends the wait
  // With a handshake limit of 60 s, this bound of 1.5 s is by far the first to run out. The
  // message checked below prints it in whole seconds, rounded down, which gives "1 seconds".
  options.connection_limit = 1500ms;
  spawn();
  send(command::Start{});
  ASSERT_TRUE(host->wait_for_phase(Phase::Recording, 3s));
  // The handshake is stalled, so no audio can reach the service and there is no append to wait
  // for. The sleep lets the capture gather some sound that can be kept.
  std::this_thread::sleep_for(400ms);
  send(command::Stop{});
  ASSERT_TRUE(host->wait_for_phase(Phase::Error, 6s));
  auto snapshot = host->app_state();
  EXPECT_EQ(snapshot.recording_phase.message,
            "Transcription failed: The request took longer than 1 seconds. Please try again.");
  ASSERT_TRUE(snapshot.failed_transcription_id);
  auto rows = stored();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(*rows[0].audioFilePath));
}

TEST_F(DictationTest, AnUnansweredTranscriptTimesOutWithTheLimitInTheMessage) {
  service->grant_sessions(1);
  service->set_behaviour([](std::size_t) {
    Behaviour b;
    // The session opens and takes audio as usual, but no turn gets a transcript. The dictation can
    // then fail only in the wait after the stop.
    b.answered_turns = 0;
    return b;
  });
  // This has to stay below the turn wait of 10 s, so that the controller's limit is the one that
  // runs out and the one named in the message.
  options.transcript_limit = 1s;
  options.realtime.turn_wait = 10s;
  spawn();
  dictate_and_stop();
  ASSERT_TRUE(host->wait_for_phase(Phase::Error, 8s));
  EXPECT_EQ(host->app_state().recording_phase.message,
            "Transcription failed: The request took longer than 1 seconds. Please try again.");
  EXPECT_EQ(stored().size(), 1u);
}

// Every turn comes back as empty text: a second or more of speech is a
// failure whose audio is kept for a retry; a short sound or silence stays
// quiet and keeps nothing.
TEST_F(DictationTest, SpeechAnsweredWithNoTextFailsWithItsAudioKeptWhileShortSoundsStayQuiet) {
  // One controller and one store serve all three cases, so each round takes counts first and
  // checks how they changed. The kept flag picks between the loud failure path and the quiet one.
  struct Case {
    const char* name;
    std::optional<std::string> ssml;  // none: silence
    bool kept;
  } cases[] = {
      {"a sentence", "<speak>The quick brown fox jumps over the lazy dog, and then it runs far away.</speak>",
       true},
      {"a short sound", "<speak>Hm.</speak>", false},
      {"silence", std::nullopt, false},
  };
  // One behaviour does for all cases: the service gives the same empty answer each time, so the
  // difference in outcome must come from what was recorded.
  answer_with("");
  spawn();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto wav = *speech_ / (std::string(c.name) + ".wav");
    if (c.ssml) {
      ASSERT_TRUE(tavrin_testing::make_speech_wav(*c.ssml, wav, 24000, 1));
    } else {
      // 48000 zero bytes are 24000 samples of 16 bits, one second of silence at 24 kHz. It is as
      // long as the speech that counts as a failure, which shows that length alone does not
      // decide.
      ASSERT_TRUE(audio::write_wav(wav, std::vector<uint8_t>(48000, 0)));
    }
    // At 24000 samples a second there are 24 per millisecond, so 24000 samples divided by 24 give
    // 1000 ms.
    const auto length = std::chrono::milliseconds(audio::read_wav(wav)->samples.size() / 24);
    host->set_source(audio::Source::file(wav));
    service->grant_sessions(1);
    // These three counts are taken before Start. Taken later, they could already include what this
    // round adds, and the waits for one more would not end.
    const auto rows = stored().size();
    const auto hides = host->count("hide panel");
    const auto panels = host->count("panel 1");
    send(command::Start{});
    ASSERT_TRUE(host->wait_for_phase(Phase::Recording, 3s));
    // Waiting for the length of the file and 300 ms more puts the stop after the end of the sound,
    // so that the whole sentence has been heard by then.
    std::this_thread::sleep_for(length + 300ms);
    send(command::Stop{});
    if (c.kept) {
      ASSERT_TRUE(host->wait_until([&] { return host->count("panel 1") == panels + 1; }, 8s));
      const auto snapshot = host->app_state();
      EXPECT_EQ(snapshot.recording_phase.kind, Phase::Error);
      EXPECT_EQ(snapshot.recording_phase.message,
                "Transcription failed: The transcription service returned no text for the speech.");
      ASSERT_EQ(stored().size(), rows + 1);
      const auto row = stored().front();
      EXPECT_EQ(row.status, "error");
      EXPECT_EQ(snapshot.failed_transcription_id, row.id);
      ASSERT_TRUE(row.audioFilePath && std::filesystem::exists(*row.audioFilePath));
      // 24000 samples are one second, the least amount of speech that is kept for a retry.
      EXPECT_GE(audio::read_wav(*row.audioFilePath)->samples.size(), 24000u);
    } else {
      // Hiding the panel is the mark of the quiet path. The checks after it make sure that it
      // leaves no error phase, no retry id and no new row.
      ASSERT_TRUE(host->wait_until([&] { return host->count("hide panel") == hides + 1; }, 8s));
      EXPECT_EQ(host->app_state().recording_phase, Phase::Idle);
      EXPECT_FALSE(host->app_state().failed_transcription_id);
      EXPECT_EQ(stored().size(), rows);
    }
  }
}

// The stop takes the recording without waiting for the capture's threads to
// exit: with their exits held, a stop right after a chunk still ends in a
// failure that keeps every byte the service was sent, in order.
TEST_F(DictationTest, TheWholeRecordingIsKeptWhileTheCaptureThreadsAreStillEnding) {
  const auto wav = *speech_ / "long.wav";
  ASSERT_TRUE(tavrin_testing::make_speech_wav(
      "<speak>The quick brown fox jumps over the lazy dog, and then it runs far away.</speak>", wav, 24000,
      1));
  host->set_source(audio::Source::file(wav));
  const tavrin_testing::HeldExits held;
  audio::CaptureEnvironment environment;
  // The capture starts its threads through this hook, which is how their exits can be held back.
  // It must be set before spawn() and Start so that the capture uses it.
  environment.spawn = held.spawn();
  host->set_capture_environment(environment);
  answer_with("");
  service->grant_sessions(1);
  spawn();
  // Declared after the gate and so destroyed before it. An assertion that fails further down still
  // lets the held threads go, where otherwise whatever joins them later would wait forever.
  const tavrin_testing::HeldExits::OpenAtScopeEnd open_at_end{held};
  send(command::Start{});
  ASSERT_TRUE(host->wait_for_phase(Phase::Recording, 3s));
  // A sample has two bytes. Waiting for more audio than the file holds means the source has gone
  // past the end of the speech, so the stop does not cut the sentence.
  const auto speech_bytes = audio::read_wav(wav)->samples.size() * 2;
  ASSERT_TRUE(service->wait_until([&] { return service->audio(0).size() > speech_bytes; }, 20s));
  // The size is noted and one more append is waited for, which places the stop just after a chunk.
  // That is the moment when the last chunk would most easily be lost from the kept recording.
  const auto before = service->audio(0).size();
  ASSERT_TRUE(service->wait_until([&] { return service->audio(0).size() > before; }, 5s));
  send(command::Stop{});
  ASSERT_TRUE(host->wait_until([&] { return host->count("panel 1") == 1; }, 8s))
      << "the dictation waited for the capture's threads";
  const auto rows = stored();
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_TRUE(rows[0].audioFilePath);
  const auto file = tavrin_testing::read_file_bytes(*rows[0].audioFilePath);
  ASSERT_GT(file.size(), 44u);
  // The first 44 bytes are the WAV header. What follows is plain sample data and can be compared
  // byte for byte with what the service received.
  const std::string kept(file.begin() + 44, file.end());
  const std::string sent = service->audio(0);
  // Two bounds and an order: the kept audio has at least what had been sent before the last
  // awaited chunk, and it must be a prefix of what was sent. A lost, doubled or swapped chunk
  // breaks the prefix, while extra audio at the end of the sent side is allowed.
  EXPECT_GE(kept.size(), before);
  ASSERT_GE(sent.size(), kept.size());
  EXPECT_TRUE(sent.starts_with(kept)) << "the kept recording is what the service got, in order";
}

// Stops the capture's processing loop at its next frame once held, until
// opened: the loop can hand neither its last chunk nor the recording over.
struct DetectorGate {
  // One mutex guards both flags, and one condition variable serves both directions: the test waits
  // for stopped, the processing loop waits for held to clear. Each wait has its own predicate, so
  // a wake-up meant for the other side does no harm.
  std::mutex mutex;
  std::condition_variable changed;
  bool held = false;
  // Set by the loop in pass() and not cleared again, so a gate can report one stop in its life. A
  // test that needs a second stop needs a new gate.
  bool stopped = false;

  void hold() {
    std::lock_guard lock(mutex);
    held = true;
  }
  void open() {
    {
      // The inner scope releases the mutex before the notification, so that the woken loop can
      // take it at once.
      std::lock_guard lock(mutex);
      held = false;
    }
    changed.notify_all();
  }
  bool wait_until_stopped(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return stopped; });
  }
  void pass() {
    std::unique_lock lock(mutex);
    // While the gate is not held each frame goes straight through, so the capture runs normally
    // until the test calls hold().
    if (!held) return;
    stopped = true;
    changed.notify_all();
    // The wait gives up the mutex while it sleeps. Without that, open() could not take the lock to
    // clear the flag and the loop would stay stopped.
    changed.wait(lock, [&] { return !held; });
  }
};

// Wraps the real detector and passes its answers on unchanged. Only the moment at which a frame is
// judged can differ, so speech is found just as it is without the gate.
class GatedDetector final : public audio::VoiceDetector {
 public:
  explicit GatedDetector(std::shared_ptr<DetectorGate> gate)
      : gate_(std::move(gate)), detector_(audio::make_webrtc_detector()) {}
  bool is_voiced(std::span<const std::int16_t> frame) override {
    gate_->pass();
    return detector_->is_voiced(frame);
  }

 private:
  // Shared with the test, which opens the gate from outside while the capture owns this detector.
  // Either of them may go first.
  std::shared_ptr<DetectorGate> gate_;
  std::unique_ptr<audio::VoiceDetector> detector_;
};

// The controller is free at once after a stop: the phase turns Processing
// while the capture still holds its recording, and once the capture goes
// on the dictation ends with its whole transcript.
TEST_F(DictationTest, TheStopIsPublishedWhileTheCaptureStillHoldsItsRecording) {
  auto gate = std::make_shared<DetectorGate>();
  audio::CaptureEnvironment environment;
  environment.make_detector = [gate] { return std::make_unique<GatedDetector>(gate); };
  host->set_capture_environment(environment);
  answer_with("hello there");
  service->grant_sessions(1);
  spawn();
  // Opens the gate on every way out of the test. If an assertion failed while the loop was
  // stopped, the capture could not end and the teardown would hang on it. The gate is declared
  // earlier, so the reference is still valid here.
  struct OpenAtScopeEnd {
    DetectorGate& gate;
    ~OpenAtScopeEnd() { gate.open(); }
  } open_at_end{*gate};
  send(command::Start{});
  ASSERT_TRUE(host->wait_for_phase(Phase::Recording, 3s));
  ASSERT_TRUE(service->wait_until([&] { return appended_bytes() > 0; }, 5s));
  // Held only after audio has arrived at the service, so that the session is live and what is
  // tested is the stop, not a slow start.
  gate->hold();
  ASSERT_TRUE(gate->wait_until_stopped(5s)) << "the processing loop never reached the gate";
  send(command::Stop{});
  // The gate is still closed at this point. A controller that waited for the recording before
  // publishing would not show Processing within the limit, as nothing but open() lets the loop go
  // on.
  EXPECT_TRUE(host->wait_for_phase(Phase::Processing, 5s)) << "the stop waited for the capture's hand-over";
  gate->open();
  ASSERT_TRUE(host->wait_until([&] { return !stored().empty(); }, 10s));
  const auto rows = stored();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].status, "completed");
  EXPECT_NE(rows[0].messageRaw.find("hello there"), std::string::npos);
  EXPECT_EQ(rows[0].message, "Processed: " + rows[0].messageRaw);
  EXPECT_TRUE(host->wait_until([&] { return host->count("paste " + rows[0].message) == 1; }, 3s));
  EXPECT_EQ(host->phases(), (std::vector<Phase::Kind>{Phase::Recording, Phase::Processing, Phase::Idle}));
}

// The session is confirmed long after the recording began: everything heard
// meanwhile is held and reaches it in order, and the dictation completes.
TEST_F(DictationTest, ASessionConfirmedSecondsLateStillGetsTheWholeRecording) {
  service->grant_sessions(1);
  service->set_behaviour([](std::size_t) {
    Behaviour b;
    // The later wait asks for 5 * bytes_per_second / 2, that is 2.5 s of audio, as much as this
    // delay. At 24 kHz with 16-bit mono samples that is 5 * 48000 / 2 = 120000 bytes. Multiplying
    // first keeps the half second, which 5 / 2 in whole numbers would lose.
    b.confirm_delay = 2500ms;
    // The speech is the first turn; silence after it comes back empty.
    b.transcript = [](std::size_t turn, const std::string&) { return turn == 0 ? "hello there" : ""; };
    return b;
  });
  spawn();
  send(command::Start{});
  ASSERT_TRUE(host->wait_for_phase(Phase::Recording, 3s));
  // Speaking on until what was held has reached the session, however slow the capture.
  ASSERT_TRUE(service->wait_until(
      [&] { return service->audio(0).size() >= 5 * realtime_transcription::policy::bytes_per_second / 2; },
      20s))
      << service->audio(0).size();
  send(command::Stop{});
  ASSERT_TRUE(host->wait_until([&] { return stored().size() == 1; }, 8s));
  const auto row = stored().front();
  EXPECT_EQ(row.status, "completed");
  EXPECT_EQ(row.messageRaw, "hello there");
  // One connection means that the slow confirmation was waited out and not taken for a drop.
  // Together with the next check it shows that the audio was held back until the session was
  // confirmed.
  EXPECT_EQ(service->socket().connections(), 1u);
  EXPECT_EQ(service->early_appends(0), 0u);
  // Well over the 2.5 s held before the confirmation went out.
  EXPECT_GE(service->audio(0).size(), 5 * realtime_transcription::policy::bytes_per_second / 2);
}

// The socket drops as the last turn is committed at the stop: its audio is
// held, finishing reconnects once, and the turn's text arrives once. A
// second drop ends the dictation with its audio kept, after one reconnection.
TEST_F(DictationTest, ADropOnTheFinalFlushReconnectsOnceAndDeliversTheWholeText) {
  struct Case {
    const char* name;
    Behaviour::Drop drop;
    std::size_t dropping;  // sockets that drop at their first commit
    bool delivered;
  } cases[] = {
      {"close frame", Behaviour::Drop::CloseFrame, 1, true},
      {"connection reset", Behaviour::Drop::TcpReset, 1, true},
      {"every socket", Behaviour::Drop::CloseFrame, 2, false},
  };
  // The test thread sets these three between cases while the service reads them as connections
  // come in, so they are atomic. The behaviour is installed once and finds the values of the
  // current case through references.
  std::atomic<std::size_t> first{0};
  std::atomic<std::size_t> dropping{0};
  std::atomic<Behaviour::Drop> drop{Behaviour::Drop::CloseFrame};
  service->set_behaviour([&](std::size_t connection) {
    Behaviour b;
    b.transcript = [](std::size_t, const std::string&) { return std::string("hello there"); };
    // Connection numbers run on over the cases. With two sockets per case the third case begins at
    // first = 4, and dropping = 2 makes sockets 4 and 5 drop; in the first case, 0 + 1 makes
    // socket 0 drop and lets socket 1 answer.
    if (connection < first + dropping) {
      b.drop_at_commit_of_turn = 0;
      b.drop = drop;
    }
    return b;
  });
  spawn();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Has to be read before Start, because the dictation opens the next connection and this number
    // is its index.
    first = service->socket().connections();
    dropping = c.dropping;
    drop = c.drop;
    // One session is for the first socket and one for the reconnection. With a single grant the
    // second attempt would fail for want of a session and not show what is tested.
    service->grant_sessions(2);
    const auto rows = stored().size();
    const auto panels = host->count("panel 1");
    const auto pastes = host->count("paste Processed: hello there");
    send(command::Start{});
    ASSERT_TRUE(host->wait_for_phase(Phase::Recording, 3s));
    ASSERT_TRUE(service->wait_until([&] { return appended_bytes() > 0; }, 5s));
    // Still speaking: the only turn is closed by the stop.
    std::this_thread::sleep_for(400ms);
    send(command::Stop{});
    if (c.delivered) {
      // The record is stored beside the paste: either may come first.
      ASSERT_TRUE(host->wait_until(
          [&] {
            return host->count("paste Processed: hello there") == pastes + 1 && stored().size() == rows + 1;
          },
          8s));
      // The rows of earlier cases are still in the store. Reading the first one as the new one
      // relies on the listing putting the newest first.
      EXPECT_EQ(stored().front().status, "completed");
      EXPECT_EQ(stored().front().messageRaw, "hello there");
    } else {
      ASSERT_TRUE(host->wait_until([&] { return host->count("panel 1") == panels + 1; }, 8s));
      ASSERT_EQ(stored().size(), rows + 1);
      EXPECT_EQ(stored().front().status, "error");
      EXPECT_TRUE(std::filesystem::exists(*stored().front().audioFilePath));
      EXPECT_EQ(host->app_state().recording_phase.kind, Phase::Error);
    }
    // One reconnection, and the turn went out whole on both sockets.
    EXPECT_EQ(service->socket().connections(), first + 2);
    auto audio = [&](std::size_t connection) {
      std::size_t bytes = 0;
      for (const auto& m : service->messages(connection))
        if (m.type == "input_audio_buffer.append") bytes += m.audio_bytes;
      return bytes;
    };
    // Equal byte counts on the two sockets show that the held turn was sent again in full, neither
    // cut short nor with audio added.
    EXPECT_EQ(audio(first), audio(first + 1));
    std::size_t commits = 0;
    // The comparison adds 1 for each commit message and 0 for the others. Exactly one commit means
    // that the repeated turn was closed once, so its text cannot arrive twice.
    for (const auto& m : service->messages(first + 1)) commits += m.type == "input_audio_buffer.commit";
    EXPECT_EQ(commits, 1u);
  }
}

// A published phase that went back to Idle behind the controller (an error
// dismissed just as a dictation started) starts no session beside it.
TEST_F(DictationTest, SessionCommandsBesideARecordingDictationLeaveItAlone) {
  support::log::Capture logs(spdlog::level::info);
  service->grant_sessions(2);
  answer_with("hello there");
  // Gives PickUpLatestSession a stored session to find. Without it the command would have nothing
  // to pick up, and the checks for no session would pass for the wrong reason.
  ASSERT_TRUE(host->database().insert_session_if_needed("s-1", "Earlier", support::now_utc(),
                                                        support::now_utc(), std::nullopt));
  spawn();
  send(command::Start{});
  ASSERT_TRUE(host->wait_for_phase(Phase::Recording, 3s));
  host->update_state([](state::AppStateSnapshot& s) { s.recording_phase = state::RecordingPhase::Idle; });
  send(command::ToggleSession{});
  send(command::PickUpLatestSession{});
  // Commands are handled in the order they were sent, so the line for the last one shows that
  // ToggleSession has been dealt with too. Only then do the checks for no session mean anything.
  ASSERT_TRUE(host->wait_until(
      [&] { return logged(logs, spdlog::level::info, "recording PickUpLatestSession"); }, 3s));
  EXPECT_FALSE(host->active_session());
  EXPECT_FALSE(host->app_state().is_session);
  // The dictation itself goes on and delivers.
  ASSERT_TRUE(service->wait_until([&] { return appended_bytes() > 0; }, 5s));
  std::this_thread::sleep_for(1500ms);
  send(command::Stop{});
  ASSERT_TRUE(host->wait_until([&] { return stored().size() == 1; }, 8s));
  EXPECT_EQ(stored().front().messageRaw, "hello there");
  EXPECT_EQ(stored().front().session_id, std::nullopt);
}

TEST_F(DictationTest, CancelWhileRecordingTearsEverythingDown) {
  service->grant_sessions(1);
  spawn();
  send(command::Start{});
  ASSERT_TRUE(host->wait_for_phase(Phase::Recording, 3s));
  ASSERT_TRUE(service->wait_until([&] { return appended_bytes() > 0; }, 5s));
  send(command::Cancel{});
  ASSERT_TRUE(host->wait_until([&] { return host->count("hide panel") == 1; }, 3s));
  EXPECT_EQ(host->app_state().recording_phase, Phase::Idle);
  // The socket is closed.
  ASSERT_TRUE(service->socket().wait_until(
      [&] {
        // An empty list is asked about first, since back() on it would be undefined. A close frame
        // and a plain end of the stream both count as a closed socket.
        auto frames = service->socket().frames(0);
        return !frames.empty() && (frames.back().kind == tavrin_testing::WsFrame::Kind::Close ||
                                   frames.back().kind == tavrin_testing::WsFrame::Kind::End);
      },
      3s));
  // The capture stopped: no level arrives any more.
  const auto levels = host->level_count();
  // A running capture would report more levels within 300 ms, so an unchanged count shows that it
  // has stopped.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(host->level_count(), levels);
  for (const char* call : {"restore 350ms none", "level -50", "hide panel", "practice cancel"})
    EXPECT_EQ(host->count(call), 1u) << call;
  // A stop restores with "restore 100ms End" and a cancel with "restore 350ms none". Seeing the
  // first here would mean that the cancel had gone through the normal stop as well.
  EXPECT_EQ(host->count("restore 100ms End"), 0u);
  EXPECT_TRUE(stored().empty());
}

TEST_F(DictationTest, CancelWhileFinishingSilencesTheResult) {
  service->grant_sessions(1);
  // The delay of 800 ms keeps the dictation in Processing long enough for the cancel to arrive
  // before the answer.
  answer_with("too late", 800ms);
  spawn();
  dictate_and_stop();
  ASSERT_TRUE(host->wait_for_phase(Phase::Processing, 3s));
  send(command::Cancel{});
  ASSERT_TRUE(host->wait_for_phase(Phase::Idle, 3s));
  // Longer than the 800 ms of the answer, so a result that was not silenced would have been stored
  // or pasted by the time of the checks.
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(stored().empty());
  EXPECT_FALSE(host->app_state().pending_paste_text);
  EXPECT_EQ(host->count("hide panel"), 1u);
  EXPECT_EQ(host->count("practice end 1 delivered"), 0u);
}

// Closing while a dictation records or finishes ends with the dictation
// stored before the close returns: its whole text, or a failure that keeps
// its audio. Nothing starts once the close has begun, and the thread ends.
TEST_F(DictationTest, AClosingCoreStoresTheDictationInProgressBeforeItEnds) {
  struct Case {
    const char* name;
    bool granted;
    bool stopped_first;
    const char* status;
  };
  for (const Case& c : {Case{"recording", true, false, "completed"},
                        Case{"finishing", true, true, "completed"}, Case{"failing", false, false, "error"}}) {
    SCOPED_TRACE(c.name);
    // Each round closes its core for good, so it needs fresh services; the ones made by SetUp are
    // replaced in the first round. The source and the settings belong to the host and have to be
    // set again with it.
    start_services();
    host->set_source(audio::Source::file(*speech_ / "speech.wav"));
    host->set_settings(settings::Settings::defaults());
    if (c.granted) service->grant_sessions(1);
    // The answer takes half a second, so the close begins before the text is there and has to wait
    // for it.
    answer_with("hello there", 500ms);
    // Linux keeps at most 15 bytes of a thread name and "tavrin-dictation" has 16, so the threads
    // are counted under the name in the form the kernel holds.
    const std::string thread = support::kernel_thread_name("tavrin-dictation");
    // Taken before spawn() as the number to return to. The wait at the end of the round compares
    // with it and so does not depend on threads that existed earlier.
    const int threads = tavrin_testing::threads_named(thread);
    spawn();
    send(command::Start{});
    ASSERT_TRUE(host->wait_for_phase(Phase::Recording, 3s));
    if (c.granted) {
      ASSERT_TRUE(service->wait_until([&] { return appended_bytes() > 0; }, 5s));
    }
    if (c.stopped_first) {
      send(command::Stop{});
      ASSERT_TRUE(host->wait_for_phase(Phase::Processing, 3s));
    }

    // The order matters: recordings are finished first, then the runtime that carries their
    // network work is closed, and last the controller's thread is ended. Closing the runtime
    // earlier would take away what the pending transcript needs.
    controller->finish_recordings();
    // The command is still accepted, since the thread lives until end(), but it must not record.
    // The single "cue Start" counted below belongs to the first Start.
    EXPECT_TRUE(controller->command(command::Start{}));
    host->runtime().close();
    controller->end();

    auto rows = stored();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].status, c.status);
    if (c.granted) {
      EXPECT_NE(rows[0].messageRaw.find("hello there"), std::string::npos);
    } else {
      ASSERT_TRUE(rows[0].audioFilePath);
      EXPECT_TRUE(audio::read_wav(*rows[0].audioFilePath));
    }
    EXPECT_EQ(host->count("cue Start"), 1u) << "a Start after the close began recorded again";
    EXPECT_FALSE(controller->command(command::Stop{})) << "the thread still takes commands";
    EXPECT_TRUE(tavrin_testing::wait_for_threads_named(thread, threads, 10s));
    // Ends this round's services before the next round makes new ones. The framework calls
    // TearDown once more after the test, so it has to bear being called twice.
    TearDown();
  }
}

TEST_F(DictationTest, AStartWhileRecordingOrFinishingLeavesTheRunningDictationAlone) {
  // A second session is granted although one should be used. If a later Start did begin a
  // dictation, it could then go ahead and would show up in the number of session requests.
  service->grant_sessions(2);
  answer_with("only once", 500ms);
  spawn();
  send(command::Start{});
  ASSERT_TRUE(host->wait_for_phase(Phase::Recording, 3s));
  send(command::Start{.is_anchored = true});
  ASSERT_TRUE(service->wait_until([&] { return appended_bytes() > 0; }, 5s));
  send(command::Stop{});
  ASSERT_TRUE(host->wait_for_phase(Phase::Processing, 3s));
  // The delayed answer keeps the first dictation in Processing here. This Start must be dropped
  // and not queued, or a second Recording phase would appear in the list at the end.
  send(command::Start{});
  ASSERT_TRUE(host->wait_until([&] { return stored().size() == 1; }, 8s));
  EXPECT_TRUE(
      host->wait_until([&] { return host->count("paste Processed: " + stored()[0].messageRaw) == 1; }, 3s));
  EXPECT_EQ(host->count("cue Start"), 1u);
  EXPECT_EQ(service->session_requests(), 1u);
  EXPECT_EQ(host->phases(), (std::vector<Phase::Kind>{Phase::Recording, Phase::Processing, Phase::Idle}));
}

TEST_F(DictationTest, APausedAnchoredDictationCountsOnlyItsRecordedTime) {
  TestClock clock;
  // Elapsed time now changes only when the test says so. The real time that passes while the test
  // waits for phases does not count, which lets the duration be compared exactly.
  options.now = [&clock] { return clock.read(); };
  service->grant_sessions(2);
  answer_with("paused words");
  spawn();

  // An ordinary dictation cannot pause.
  send(command::Start{});
  ASSERT_TRUE(host->wait_for_phase(Phase::Recording, 3s));
  send(command::TogglePause{});
  send(command::Cancel{});
  ASSERT_TRUE(host->wait_for_phase(Phase::Idle, 3s));
  // The whole history of published states is checked, because a pause that was shown briefly and
  // then undone by the cancel would be gone from the current state.
  for (const auto& s : host->published()) EXPECT_FALSE(s.is_paused);

  send(command::Start{.is_anchored = true});
  ASSERT_TRUE(host->wait_until([&] { return host->app_state().recording_phase == Phase::Recording; }, 3s));
  ASSERT_TRUE(service->wait_until([&] { return appended_bytes() > 0; }, 5s));
  clock.advance(2s);
  send(command::TogglePause{});
  // Each toggle is awaited before the clock moves. Otherwise the controller could read the time
  // after the advance, and the seconds would fall on the wrong side of the pause.
  ASSERT_TRUE(host->wait_until([&] { return host->app_state().is_paused; }, 3s));
  clock.advance(10s);
  send(command::TogglePause{});
  ASSERT_TRUE(host->wait_until([&] { return !host->app_state().is_paused; }, 3s));
  clock.advance(5s);
  send(command::TogglePause{});
  ASSERT_TRUE(host->wait_until([&] { return host->app_state().is_paused; }, 3s));
  clock.advance(3s);  // paused up to the stop
  send(command::Stop{});
  ASSERT_TRUE(host->wait_until([&] { return stored().size() == 1; }, 8s));
  // 2 s recorded, 10 s paused, 5 s recorded and 3 s paused make 20 s on the clock, of which 2 + 5
  // = 7 count. The last pause is still open at the stop and has to be taken off as well.
  EXPECT_DOUBLE_EQ(*stored()[0].recording_duration, 7.0);
  EXPECT_EQ(host->count("restore 350ms none"), 3u) << "one cancel and two pauses";
  EXPECT_EQ(host->count("quiet"), 3u) << "two starts and one resume";
}

TEST_F(DictationTest, ACaptureThatCannotStartShowsWhyEvenWithThePanelOff) {
  auto s = settings::Settings::defaults();
  s.shouldShowPanelForDictation = false;
  host->set_settings(s);
  host->set_source(audio::Source::file(*speech_ / "missing.wav"));
  spawn();
  send(command::Start{});
  // Once for the error and once more whatever the panel setting says.
  ASSERT_TRUE(host->wait_until([&] { return host->count("panel 0") == 2; }, 3s));
  EXPECT_TRUE(host->app_state().recording_phase.message.starts_with("Failed to start recording: "));
  // The message must be longer than its fixed beginning, so a reason has to follow it. The wording
  // of the reason is left open.
  EXPECT_GT(host->app_state().recording_phase.message.size(),
            std::string("Failed to start recording: ").size());
  // The start cue and the quieting of other sound come after a capture that works, so neither may
  // have happened here and nothing needs restoring.
  EXPECT_EQ(host->count("cue Start"), 0u);
  EXPECT_EQ(host->count("quiet"), 0u);
}

TEST_F(DictationTest, WithoutAnAccountTheStartShowsWhyAndRecordsNothing) {
  host->set_authorization(std::nullopt);
  spawn();
  send(command::Start{});
  ASSERT_TRUE(host->wait_for_phase(Phase::Error, 3s));
  EXPECT_EQ(host->app_state().recording_phase.message,
            std::string(tavrin_core::credentials::no_transaction_id_message));
  // A missing account is found before the service is asked, so no session request goes out.
  EXPECT_EQ(service->session_requests(), 0u);
  EXPECT_EQ(host->count("quiet"), 0u);
}

TEST_F(DictationTest, CommandsWithNothingRunningOnlyLogAndTheThreadEndsWithItsSenders) {
  support::log::Capture logs(spdlog::level::info);
  spawn();
  for (Command c :
       std::vector<Command>{command::Stop{}, command::TogglePause{}, command::ToggleSessionPause{},
                            command::PickUpSession{"gone"}, command::PickUpLatestSession{}})
    send(c);
  // The commands are handled in order, so the line for the last of them means that all five are
  // done and the empty lists below are final.
  ASSERT_TRUE(host->wait_until(
      [&] { return logged(logs, spdlog::level::info, "recording PickUpLatestSession"); }, 3s));
  EXPECT_TRUE(host->calls().empty());
  EXPECT_TRUE(host->published().empty());
  EXPECT_TRUE(logged(logs, spdlog::level::warn, "the session to pick up no longer exists"));
  EXPECT_TRUE(logged(logs, spdlog::level::info, "recording Stop took "));
  // Dropping the controller lets go of the command sender, which ends the thread. The thread holds
  // a share of the host, so a use count of 1 shows that the test is the sole owner again.
  controller.reset();
  EXPECT_TRUE(host->wait_until([&] { return host.use_count() == 1; }, 3s)) << "the thread let go of the core";
}

TEST_F(DictationTest, TheCaretTextIsAskedForOnlyWherePastingIsAllowed) {
  service->grant_sessions(8);
  models::AppPromptDefault guarded;
  guarded.id = "d1";
  // The case differs from "org.example.guarded" in the table below, so the stored default has to
  // be found without regard to upper and lower case.
  guarded.bundleIdentifier = "ORG.EXAMPLE.Guarded";
  guarded.preventAutoPaste = true;
  ASSERT_TRUE(host->database().save_app_prompt_default(guarded));
  struct Case {
    std::string bundle;
    bool continues;
    int reads;
  };
  // One row is the plain case with a single read. The others each have one reason for none: a
  // terminal in front, an application with automatic pasting turned off, and the setting for
  // continuing text turned off.
  const std::vector<Case> cases = {
      {"org.example.Editor", true, 1},
      {"org.gnome.Terminal", true, 0},
      {"org.example.guarded", true, 0},
      {"org.example.Editor", false, 0},
  };
  spawn();
  for (const auto& c : cases) {
    auto s = settings::Settings::defaults();
    s.continuesExistingText = c.continues;
    host->set_settings(s);
    host->scripted_desktop().front = platform::FrontApp{"App", c.bundle, "", 7};
    // Reset before Start so that each case counts its own reads. The check right after the
    // Recording phase relies on the caret text being read before that phase is published.
    host->scripted_desktop().cursor_reads = 0;
    send(command::Start{});
    ASSERT_TRUE(host->wait_for_phase(Phase::Recording, 3s));
    EXPECT_EQ(host->scripted_desktop().cursor_reads.load(), c.reads) << c.bundle << " " << c.continues;
    send(command::Cancel{});
    ASSERT_TRUE(host->wait_for_phase(Phase::Idle, 3s));
  }
}

TEST_F(DictationTest, WithoutSourceTrackingTheRecordKeepsNoApplication) {
  service->grant_sessions(1);
  answer_with("untracked words");
  auto s = settings::Settings::defaults();
  s.isSourceTrackingEnabled = false;
  host->set_settings(s);
  host->scripted_desktop().front = platform::FrontApp{"Editor", "org.example.Editor", "/e.desktop", 5};
  spawn();
  dictate_and_stop();
  ASSERT_TRUE(host->wait_until([&] { return stored().size() == 1; }, 8s));
  EXPECT_EQ(stored()[0].source_app_name, "");
  EXPECT_EQ(stored()[0].source_bundle_identifier, "");
  // The application still decided that the caret text could be read: once
  // for the service's context and once to fit the pasted text, which comes
  // after the record is stored.
  EXPECT_TRUE(host->wait_until([&] { return host->scripted_desktop().cursor_reads.load() >= 2; }, 8s));
  // The wait accepts two reads or more, and this check then rules out a third.
  EXPECT_EQ(host->scripted_desktop().cursor_reads.load(), 2);
}

TEST_F(DictationTest, AnAnchoredPracticeUsesThePracticePromptTrimmed) {
  models::Prompt prompt;
  prompt.id = "p-email";
  prompt.name = "Email";
  prompt.instructions = "Write an email.";
  ASSERT_TRUE(host->database().save_prompt(prompt));
  host->update_state([](state::AppStateSnapshot& s) {
    s.is_practicing = true;
    // The spaces around the id have to be removed before the lookup, since the prompt is stored as
    // "p-email" and would not be found with them.
    s.practice_prompt_id = "  p-email ";
  });
  service->grant_sessions(1);
  answer_with("practice words");
  spawn();
  send(command::Start{.is_anchored = true});
  ASSERT_TRUE(host->wait_for_phase(Phase::Recording, 3s));
  EXPECT_EQ(host->app_state().selected_prompt_id, "p-email");
  ASSERT_TRUE(host->app_state().active_prompt);
  EXPECT_EQ(host->app_state().active_prompt->name, "Email");
  ASSERT_TRUE(service->wait_until([&] { return appended_bytes() > 0; }, 5s));
  send(command::Stop{});
  ASSERT_TRUE(host->wait_until([&] { return stored().size() == 1; }, 8s));
  EXPECT_EQ(stored()[0].mode_name, "Email");
  EXPECT_EQ(host->app_state().last_prompt_id, "p-email");
}

TEST_F(DictationTest, AFinishOnTheFeedIsAnsweredAndFeedingGoesOn) {
  service->grant_sessions(1);
  answer_with("first part");
  auto account = *host->paid_authorization();
  auto transcription = realtime_transcription(*host, account, "en", {}, fast);
  auto connected = warm(*host, transcription);
  auto feed = spawn_feed(*host, transcription);
  // The connection is ready before any audio is fed, so what follows tests the feed and not the
  // holding of early audio.
  ASSERT_TRUE(connected.wait().value().has_value());
  feed.sender.send(feed::Audio{std::vector<uint8_t>(9600, 3), true});
  feed::Finish finish;
  feed.sender.send(finish);
  // The test waits on the finish it kept while the feed got a copy, so the two must share one
  // reply. A wait without an answer ends after 5 s and fails the test instead of hanging it.
  auto answered = finish.reply.wait_blocking_for(5s);
  ASSERT_TRUE(answered);
  EXPECT_EQ(*answered, "first part");
  // Read after the finish was answered, so whatever it sent is already in the number. At that
  // point 4800 further bytes, 0.1 s at 24 kHz, must raise it by exactly 4800.
  const auto before = appended_bytes();
  feed.sender.send(feed::Audio{std::vector<uint8_t>(4800, 5), true});
  EXPECT_TRUE(service->wait_until([&] { return appended_bytes() == before + 4800; }, 3s));
  // The task ends once its last sender is gone.
  { auto gone = std::move(feed.sender); }
  EXPECT_TRUE(feed.task.outcome().wait_blocking_for(3s));
  host->runtime().block_on(transcription->cancel());
}

// The failure path on its own, with the recording a stopped dictation hands over.
class FailTest : public DictationTest {
 protected:
  // 4800 bytes are 0.1 s of sound while the duration says 1.5 s. The mismatch shows that the
  // stored duration is taken from this field and not worked out from the samples. The 3 comes back
  // in "practice end 3 failed".
  Recording recording{std::vector<uint8_t>(4800, 1), 1500ms, 3};
};

TEST_F(FailTest, NoSpeechInAnyCaseOrSpacingIsQuiet) {
  auto http = [](std::string message) {
    return Failure::from_api(api::ApiError::http(400, std::move(message)));
  };
  for (const auto& failure : {Failure::no_speech(), http("No speech detected"),
                              http("  no SPEECH detected \n"), http("NO SPEECH DETECTED")}) {
    EXPECT_TRUE(is_quiet(failure)) << failure.description();
  }
  // The whole message has to match, so "No speech" is not quiet, and neither is the full text when
  // it comes from a failure of another kind.
  for (const auto& failure :
       {http("No speech"), http(""), Failure::other("No speech detected"), Failure::timed_out(90s)}) {
    EXPECT_FALSE(is_quiet(failure)) << failure.description();
  }
  fail(*host, http(" No Speech Detected "), recording, "Clean", "en", std::nullopt);
  EXPECT_EQ(host->calls(), (std::vector<std::string>{"practice end 3 failed", "hide panel"}));
  EXPECT_TRUE(stored().empty());
}

TEST_F(FailTest, ATimeOutKeepsTheAudioAndNamesNinetySeconds) {
  platform::FrontApp app{"Mail", "org.example.Mail", "/apps/mail.desktop", 9};
  fail(*host, Failure::timed_out(90s), recording, "Email", "fr", app);
  auto snapshot = host->app_state();
  EXPECT_EQ(snapshot.recording_phase,
            Phase::error("Transcription failed: The request took longer than 90 seconds. Please try again."));
  auto rows = stored();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(snapshot.failed_transcription_id, rows[0].id);
  EXPECT_EQ(rows[0].recording_duration, 1.5);
  EXPECT_EQ(rows[0].mode_name, "Email");
  EXPECT_EQ(rows[0].language, "fr");
  EXPECT_EQ(rows[0].source_app_name, "Mail");
  EXPECT_EQ(rows[0].source_bundle_identifier, "org.example.Mail");
  EXPECT_EQ(rows[0].source_app_path, "/apps/mail.desktop");
  auto bytes = tavrin_testing::read_file_bytes(*rows[0].audioFilePath);
  // The file has to hold at least the 44 header bytes and the 4800 recorded ones. The comparison
  // starts from the end, so it does not depend on the exact length of the header.
  ASSERT_GE(bytes.size(), 44u + 4800u);
  EXPECT_EQ(std::vector<uint8_t>(bytes.end() - 4800, bytes.end()), recording.pcm)
      << "the samples as recorded";
}

TEST_F(FailTest, WithTheHistoryOffOnlyTheMessageIsShown) {
  auto s = settings::Settings::defaults();
  s.isTranscriptionsEnabled = false;
  host->set_settings(s);
  // An id left over from an earlier failure. It has to be cleared, because a retry offered next to
  // the new message would act on the older recording.
  host->update_state([](state::AppStateSnapshot& st) { st.failed_transcription_id = "OLD"; });
  fail(*host, Failure::other("socket closed"), recording, "Clean", "en", std::nullopt);
  EXPECT_EQ(host->app_state().recording_phase, Phase::error("Transcription failed: socket closed"));
  EXPECT_FALSE(host->app_state().failed_transcription_id) << "no retry of an older failure is offered";
  EXPECT_FALSE(std::filesystem::exists(host->data_dir() / db::FAILED_AUDIO_FOLDER));
  auto calls = host->calls();
  ASSERT_GE(calls.size(), 2u);
  // Only the last two calls are compared, so others may come before them. The order counts: "panel
  // 0" first and "panel 1" as the final step.
  EXPECT_EQ((std::vector<std::string>(calls.end() - 2, calls.end())),
            (std::vector<std::string>{"panel 0", "panel 1"}));
}

TEST_F(FailTest, ARecordThatCannotBeStoredIsNotOfferedForRetry) {
  if (!tavrin_testing::sqlite3_cli_available())
    GTEST_SKIP() << "the sqlite3 tool is needed to break the store";
  // The table is removed from outside while the host has the database open, so storing the row
  // fails although the folder for the audio can still be written.
  ASSERT_TRUE(tavrin_testing::sqlite3_cli(host->data_dir() / "Tavrin.sqlite", "DROP TABLE transcriptions;"));
  fail(*host, Failure::other("socket closed"), recording, "Clean", "en", std::nullopt);
  EXPECT_EQ(host->app_state().recording_phase, Phase::error("Transcription failed: socket closed"));
  EXPECT_FALSE(host->app_state().failed_transcription_id);
  const auto folder = host->data_dir() / db::FAILED_AUDIO_FOLDER;
  // Both outcomes are fine: the folder was not made, or the file in it was removed again. The
  // existence test has to come first, since is_empty throws for a path that is missing.
  EXPECT_TRUE(!std::filesystem::exists(folder) || std::filesystem::is_empty(folder)) << "no orphaned audio";
}

TEST_F(FailTest, AnUnwritableFolderIsLoggedAndTheMessageStillShown) {
  support::log::Capture logs(spdlog::level::err);
  // A plain file of one byte takes the place of the folder, so the folder cannot be created.
  // Unlike changed permissions, this works for the root user too.
  tavrin_testing::write_file_bytes(host->data_dir() / db::FAILED_AUDIO_FOLDER, {1});  // a file in the way
  fail(*host, Failure::other("boom"), recording, "Clean", "en", std::nullopt);
  EXPECT_EQ(host->app_state().recording_phase, Phase::error("Transcription failed: boom"));
  EXPECT_TRUE(stored().empty());
  EXPECT_TRUE(logged(logs, spdlog::level::err, "could not keep the recording for retry: "));
}

TEST_F(FailTest, ResetDuringASessionChangesNothing) {
  host->update_state([](state::AppStateSnapshot& s) {
    s.is_session = true;
    s.recording_phase = Phase::Recording;
  });
  // The complete state is compared, so a change to any field counts. While a session runs, neither
  // the reset after a cancel nor a quiet failure may touch the phase that the session shows.
  const auto before = host->app_state();
  reset_after_cancel(*host);
  fail(*host, Failure::no_speech(), recording, "Clean", "en", std::nullopt);
  EXPECT_EQ(host->app_state(), before);
}

TEST(DictationCommandText, TextFormsAndDurations) {
  const std::vector<std::pair<Command, std::string>> commands = {
      {command::Start{true}, "Start { is_anchored: true }"},
      {command::Start{false}, "Start { is_anchored: false }"},
      {command::Stop{}, "Stop"},
      {command::ToggleSessionPause{}, "ToggleSessionPause"},
      {command::PickUpSession{"a\"b\\c\nd\x01"}, R"(PickUpSession { id: "a\"b\\c\nd\u{1}" })"},
  };
  for (const auto& [c, text] : commands) EXPECT_EQ(text_form(c), text);
  // The largest unit that gives at least 1 is chosen, and zeros at the end are dropped: 999 ns
  // stays as it is, 1500 ns becomes 1.5µs and 1234567 ns becomes 1.234567ms. Seconds are the
  // largest unit, so 90 s is not turned into minutes.
  const std::vector<std::pair<std::chrono::nanoseconds, std::string>> durations = {
      {0ns, "0ns"},     {999ns, "999ns"}, {1500ns, "1.5µs"}, {2ms, "2ms"}, {1234567ns, "1.234567ms"},
      {2500ms, "2.5s"}, {90s, "90s"},
  };
  for (const auto& [d, text] : durations) EXPECT_EQ(duration_text(d), text);
}

}  // namespace
}  // namespace tavrin_core::dictation
