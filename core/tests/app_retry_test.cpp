/*
 * Retries failed dictations from end to end: a stored recording goes to a scripted realtime
 * service, its transcript to a processing service, and the record is either rewritten in place or
 * left as it was together with its audio. Tests call open() first, because the core and the audio
 * folder exist only from then on, then store a record with failed_record() and run retry(). The
 * services are told how to answer before a retry starts, and their request logs show afterwards
 * what was sent. The count of running retries is followed through the published snapshots.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/audio/wav.h"
#include "core/db/database.h"
#include "core/db/kept_audio.h"
#include "core/support/log.h"
#include "core/support/unicode.h"
#include "core/tests/app_speech_test_support.h"
#include "testing/audio_fixtures.h"
#include "testing/processing_service.h"
#include "testing/realtime_service.h"
#include "testing/temp_dir.h"

namespace tavrin_core::app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using tavrin_testing::CoreHome;
using tavrin_testing::ProcessingService;
using tavrin_testing::RealtimeService;
using tavrin_testing::ScriptedReply;
using tavrin_testing::TestCa;
using Behaviour = RealtimeService::Behaviour;

// The scripted service returns this text whatever audio it receives, so the tests do not depend on
// real speech recognition.
constexpr const char* spoken = "the quick brown fox jumps over the lazy dog";

class CoreRetry : public ::testing::Test {
 protected:
  // The recordings are synthesised with external tools; without them the tests are skipped rather
  // than failed.
  void SetUp() override {
    if (!tavrin_testing::have_tool("espeak-ng") || !tavrin_testing::have_tool("sox")) {
      GTEST_SKIP() << "espeak-ng and sox are needed for the speech fixture";
    }
    realtime_.set_behaviour([](std::size_t) {
      Behaviour behaviour;
      behaviour.transcript = [](std::size_t, const std::string&) { return std::string(spoken); };
      return behaviour;
    });
    // The realtime service's HTTP side also answers the request for a processing session, with the
    // reply that processing_ builds for its own session.
    realtime_.speech().on(ProcessingService::session_target,
                          ScriptedReply::json(200, processing_.session_reply()));
  }

  // limit bounds the transcription side and processing the steps after it. Both have to be passed
  // here, because they are handed over while the core is being opened.
  void open(std::chrono::milliseconds limit = 90s, dictation::RetryLimits processing = {}) {
    auto opened = open_speech_core(home_, realtime_.base_url(), realtime_.realtime_url(), limit,
                                   [processing](OpenParts& parts) { parts.retry_processing = processing; });
    ASSERT_TRUE(opened) << opened.error().message();
    opened_.emplace(std::move(*opened));
    // The folder lies inside the core's data directory, so its path is known only after opening. A
    // retry accepts recordings from this folder alone.
    audio_folder_ = core().data_dir() / std::string(db::FAILED_AUDIO_FOLDER);
    fs::create_directories(audio_folder_);
    ::chmod(audio_folder_.c_str(), 0700);
  }
  Core& core() { return *opened_->core; }

  fs::path speech_wav(const std::string& name) {
    fs::path path = audio_folder_ / name;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(tavrin_testing::make_speech_wav("<speak>The quick brown fox jumps over the lazy dog.</speak>",
                                                path, 24000, 1));
    return path;
  }

  // A failed dictation as the controller stores it.
  models::Transcription failed_record(const fs::path& audio, std::optional<std::string> mode_name) {
    models::Transcription record = models::Transcription::create("", "");
    record.status = "error";
    // The path is stored whether or not a file is there; some tests name a missing one on purpose.
    record.audioFilePath = audio.string();
    record.mode_name = std::move(mode_name);
    record.recording_duration = 2.5;
    record.source_app_name = "Editor";
    record.source_bundle_identifier = "org.example.Editor";
    record.source_app_path = "/usr/share/applications/org.example.Editor.desktop";
    record.session_id = "s-1";
    // The route and the automatic prompt are filled in so that a successful retry can be seen to
    // clear them, while the application and session fields are seen to survive.
    record.route_kind = "paste";
    record.auto_prompt_id = "p-9";
    EXPECT_TRUE(core().database().save_transcription(record));
    return record;
  }

  std::expected<models::Transcription, CommandError> retry(const std::string& id) {
    // run_command carries the command through to its result, so tests can treat a retry as a plain
    // call.
    return run_command(core(), core().retry_failed_transcription(id));
  }

  // The running-retry counts the published snapshots showed, repeats dropped.
  std::vector<uint32_t> published_retry_counts() {
    std::vector<uint32_t> counts;
    // Takes every waiting event, not only state changes, so it is read once after each retry and a
    // second call would find nothing.
    for (auto& event : tavrin_testing::drain(opened_->events)) {
      if (auto* changed = std::get_if<events::StateChanged>(&event)) {
        uint32_t count = changed->snapshot.running_retries;
        // Snapshots are published for other changes too, so equal neighbours are merged: 1, 1, 0
        // becomes {1, 0}, one retry that began and ended.
        if (counts.empty() || counts.back() != count) counts.push_back(count);
      }
    }
    return counts;
  }

  // Counts since the service started, not since the last call. Tests with several cases compare it
  // with a value taken beforehand.
  std::size_t requests_to(const std::string& target) {
    std::size_t count = 0;
    for (const auto& request : realtime_.speech().requests()) count += request.target == target;
    return count;
  }

  // The core in opened_ is declared after the services and the home folder, so it is destroyed
  // before them.
  CoreHome home_;
  RealtimeService realtime_{TestCa::shared()};
  ProcessingService processing_{ProcessingService::Options{}, TestCa::shared()};
  std::optional<Opened> opened_;
  fs::path audio_folder_;
};

TEST_F(CoreRetry, ARetryRewritesTheRecordInPlaceAndRemovesItsAudio) {
  open();
  // Each retry that reaches the realtime service uses up one granted session.
  realtime_.grant_sessions(1);
  ProcessingService& processing = processing_;
  ASSERT_TRUE(core().database().save_dictionary_entry({"d1", "fox", "Fox", false, true, false}));
  auto prompts = core().database().list_prompts().value();
  const models::Prompt& prompt = prompts.front();
  const fs::path audio = speech_wav("a.wav");
  // The name differs in letter case and by spaces around it.
  const auto record = failed_record(audio, "  " + support::unicode::to_upper(prompt.name) + " ");
  tavrin_testing::drain(opened_->events);

  // The id is given in upper case and must still find the record.
  auto result = retry(support::unicode::ascii_upper(record.id));
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(published_retry_counts(), (std::vector<uint32_t>{1, 0}));
  EXPECT_EQ(core().app_state().running_retries, 0u);

  EXPECT_EQ(result->id, record.id);
  // The processing service adds "Processed: ", and the dictionary entry then turns "fox" into
  // "Fox". messageRaw keeps the transcript as it was heard.
  EXPECT_EQ(result->message, "Processed: the quick brown Fox jumps over the lazy dog");
  EXPECT_EQ(result->messageRaw, spoken);
  EXPECT_EQ(result->status, "completed");
  // The record held the name in capitals with spaces around it; the retry replaces that with the
  // prompt's own spelling.
  EXPECT_EQ(result->mode_name, prompt.name);
  EXPECT_EQ(result->language, "en");
  EXPECT_EQ(result->createdAt, record.createdAt);
  EXPECT_EQ(result->recording_duration, record.recording_duration);
  EXPECT_EQ(result->source_app_name, record.source_app_name);
  EXPECT_EQ(result->source_bundle_identifier, record.source_bundle_identifier);
  EXPECT_EQ(result->source_app_path, record.source_app_path);
  EXPECT_EQ(result->session_id, record.session_id);
  // The audio path goes with the file, and the route and automatic prompt of the failed attempt no
  // longer apply.
  EXPECT_FALSE(result->audioFilePath || result->route_kind || result->auto_prompt_id);
  EXPECT_TRUE(result->processing_time && *result->processing_time > 0);
  EXPECT_EQ(core().database().find_transcription(record.id).value(), *result);
  // Still one row: unlike reprocessing, a retry updates the record instead of adding another.
  EXPECT_EQ(core().database().list_transcriptions()->size(), 1u);
  EXPECT_FALSE(fs::exists(audio));

  // The whole recording went to the realtime socket, and the transcript to
  // the processing socket with the prompt.
  auto recording = audio::read_recording(speech_wav("copy.wav"));
  ASSERT_TRUE(recording);
  // Only the beginning is compared, as long as the recording itself, so further audio after it
  // does not matter.
  EXPECT_EQ(realtime_.audio(0).substr(0, recording->size()),
            std::string(recording->begin(), recording->end()));
  auto messages = processing.messages(0);
  ASSERT_FALSE(messages.empty());
  // The transcript is in the last message the processing service received.
  EXPECT_EQ(messages.back().value("raw_transcript", ""), spoken) << messages.back().dump();
  std::vector<nlohmann::json> sessions;
  // Other requests reach the same server, so only those for a session are kept.
  for (const auto& request : realtime_.speech().requests()) {
    if (request.target == ProcessingService::session_target)
      sessions.push_back(nlohmann::json::parse(request.body));
  }
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions.front()["instructions"], support::unicode::trim(prompt.instructions))
      << sessions.front().dump();
  EXPECT_EQ(sessions.front()["language"], "en");
}

// The panel's error card of a failure goes once that failure is retried
// well; another failure's card, or a retry that fails, leaves it showing.
TEST_F(CoreRetry, ARetriedFailureTakesItsErrorCardAway) {
  open();
  realtime_.grant_sessions(10);
  struct Case {
    std::string name;
    bool card_for_this;
    bool audio_kept;
    // A card stays unless both things hold: it belongs to this record and the retry succeeds. The
    // second case has only the success, the third only the match.
    state::RecordingPhase::Kind after;
  };
  const std::vector<Case> cases = {
      {"its own card", true, true, state::RecordingPhase::Idle},
      {"another failure's card", false, true, state::RecordingPhase::Error},
      {"the retry fails", true, false, state::RecordingPhase::Error},
  };
  for (const Case& c : cases) {
    // "gone.wav" is never created, which makes the third retry fail.
    const auto record =
        failed_record(c.audio_kept ? speech_wav(c.name + ".wav") : audio_folder_ / "gone.wav", std::nullopt);
    // In upper case to show that the card's id is matched ignoring case.
    const std::string card = c.card_for_this ? support::unicode::ascii_upper(record.id) : "another";
    // Puts the state directly into what a failure leaves behind. Each case sets both fields anew,
    // so nothing carries over from the case before.
    core().update_state([&](state::AppStateSnapshot& s) {
      s.recording_phase = state::RecordingPhase::error("Transcription failed: the service went away");
      s.failed_transcription_id = card;
    });
    EXPECT_EQ(retry(record.id).has_value(), c.audio_kept) << c.name;
    const auto after = core().app_state();
    EXPECT_EQ(after.recording_phase.kind, c.after) << c.name;
    // The id goes and stays together with the card: it is empty exactly when the phase is no
    // longer Error.
    EXPECT_EQ(after.failed_transcription_id.has_value(), c.after == state::RecordingPhase::Error) << c.name;
  }
}

// A processing peer that stalls or refuses never holds a retry past its
// limits: the session is started once, and the transcript goes over HTTP
// when a prompt applies or a session was created. Nothing of the record is
// lost on a failure, and no retry is left counted as running.
TEST_F(CoreRetry, AStalledProcessingPeerEndsTheRetryWithinItsLimits) {
  // Short limits for the start, the finish and the HTTP call keep the test quick; the 90 seconds
  // for transcription are never meant to be reached.
  open(90s, dictation::RetryLimits{.start = 300ms, .finish = 300ms, .http = 1s});
  const std::string session_path = ProcessingService::session_target;
  const std::string final_path = session_path + "/" + processing_.options().session_id + "/final";
  const std::string reprocess_path = ProcessingService::reprocess_target;
  // This reply stays the same for all cases. Its own wording shows in the result which HTTP path
  // was taken.
  realtime_.speech().on(reprocess_path, ScriptedReply::json(201, R"({"text": "Reprocessed over HTTP"})"));
  const models::Prompt prompt = core().database().list_prompts().value().front();
  using tavrin_testing::WsAction;
  // A session that is accepted but never reports being warmed, so the wait for the start runs into
  // its 300 ms.
  const auto accepted = std::vector{WsAction::text(processing_.accepted())};
  const auto warmed =
      std::vector{WsAction::text(processing_.accepted()), WsAction::text(processing_.warmed())};
  auto stalled = ScriptedReply::json(200, R"({"text": "too late"})");
  // Longer than the 1 second allowed for HTTP and also than the 4 seconds checked below, so a
  // retry that waited for this reply would be noticed.
  stalled.delay = 5s;
  const auto refused = ScriptedReply::json(500, R"({"error":"busy"})");
  const auto finished = ScriptedReply::json(200, R"({"text": "Finished over HTTP"})");

  struct Case {
    std::string name;
    bool prompted;
    std::vector<WsAction> after_authenticate;
    bool answers_finish;
    ScriptedReply session;
    ScriptedReply final_reply;
    std::optional<std::string> message;  // none: the retry fails with `error`
    std::string error;
    std::string via;  // the HTTP fallback's target, if any
  };
  // With a session, the fallback goes to that session's final address. Without one, a prompted
  // retry goes to the reprocess address, while Clean has no fallback and fails with the refusal.
  // In the last case the finish is not answered in 300 ms and the HTTP call stops after 1 second,
  // which gives the "1 seconds" message.
  const Case cases[] = {
      {"never warms", true, accepted, true, ScriptedReply::json(200, processing_.session_reply()), finished,
       "Finished over HTTP", "", final_path},
      {"never answers the finish", true, warmed, false, ScriptedReply::json(200, processing_.session_reply()),
       finished, "Finished over HTTP", "", final_path},
      {"Clean, never warms", false, accepted, true, ScriptedReply::json(200, processing_.session_reply()),
       finished, "Finished over HTTP", "", final_path},
      {"no session, prompted", true, warmed, true, refused, finished, "Reprocessed over HTTP", "",
       reprocess_path},
      {"no session, Clean", false, warmed, true, refused, finished, std::nullopt, "Server error", ""},
      {"the final call stalls too", true, warmed, false,
       ScriptedReply::json(200, processing_.session_reply()), stalled, std::nullopt,
       "The request took longer than 1 seconds. Please try again.", final_path},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::log::Capture logs(spdlog::level::warn);
    realtime_.grant_sessions(1);
    // Replaces the reply set for the case before; the same holds for the final address and the two
    // socket handlers.
    realtime_.speech().on(session_path, c.session);
    realtime_.speech().on(final_path, c.final_reply);
    processing_.after_authenticate(c.after_authenticate);
    // answers is copied into the handler, so it does not refer to the case itself.
    processing_.after_finish([this, answers = c.answers_finish](const nlohmann::json& finish) {
      if (!answers) return std::vector<WsAction>{};
      return std::vector{WsAction::text(
          ProcessingService::event("result.final", processing_.options().session_id,
                                   {{"text", "Processed: " + finish.value("raw_transcript", "")}}))};
    });
    // The request log runs on through all cases, so the checks below look at the increase: one
    // session request and at most one fallback.
    const std::size_t sessions = requests_to(session_path);
    const std::size_t fallbacks = c.via.empty() ? 0 : requests_to(c.via);
    const fs::path audio = speech_wav(c.name + ".wav");
    const auto record = failed_record(audio, c.prompted ? std::optional(prompt.name) : std::nullopt);
    tavrin_testing::drain(opened_->events);

    const auto began = std::chrono::steady_clock::now();
    auto result = retry(record.id);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 4s);
    EXPECT_EQ(published_retry_counts(), (std::vector<uint32_t>{1, 0}));
    EXPECT_EQ(core().app_state().running_retries, 0u);
    EXPECT_EQ(requests_to(session_path), sessions + 1) << "the start is tried once";
    if (!c.via.empty()) {
      EXPECT_EQ(requests_to(c.via), fallbacks + 1);
      // Going over to HTTP is not silent: it leaves a warning even when the retry then succeeds.
      const auto records = logs.records_for("tavrin_core::dictation");
      EXPECT_TRUE(std::any_of(records.begin(), records.end(), [](const auto& r) {
        return r.level == spdlog::level::warn &&
               r.message.starts_with("retry processing finishing over HTTP: ");
      }));
    }
    if (c.message) {
      ASSERT_TRUE(result) << result.error().message();
      EXPECT_EQ(result->message, *c.message);
      EXPECT_EQ(result->messageRaw, spoken);
      EXPECT_FALSE(fs::exists(audio));
    } else {
      ASSERT_FALSE(result) << result->message;
      EXPECT_TRUE(result.error().message().starts_with(c.error)) << result.error().message();
      // The whole record is compared, so a failure may not change even its status or its prompt
      // name.
      EXPECT_EQ(core().database().find_transcription(record.id).value(), record);
      EXPECT_TRUE(fs::exists(audio));
    }
  }
}

// "Clean" is polished on the processing socket as a live dictation is, and
// a blank polish is no result, on the socket or over HTTP.
TEST_F(CoreRetry, ACleanRetryIsPolishedAndABlankPolishFails) {
  open();
  const fs::path audio = speech_wav("clean.wav");
  const auto record = failed_record(audio, std::nullopt);
  // One session for the failing attempt and one for the second try.
  realtime_.grant_sessions(2);
  // Blank on the socket, and again over HTTP.
  realtime_.speech().on(
      std::string(ProcessingService::session_target) + "/" + processing_.options().session_id + "/final",
      ScriptedReply::json(200, R"({"text": " "})"));
  processing_.after_finish([this](const nlohmann::json&) {
    return std::vector{tavrin_testing::WsAction::text(
        ProcessingService::event("result.final", processing_.options().session_id, {{"text", "  \n "}}))};
  });
  auto blank = retry(record.id);
  ASSERT_FALSE(blank);
  // Text of nothing but spaces and line breaks gives the same error as a malformed reply, and the
  // recording is kept for another try.
  EXPECT_EQ(blank.error().message(), "Invalid response from server");
  EXPECT_TRUE(fs::exists(audio));

  // Takes the place of the blank handler. The spaces around this text are trimmed in the result.
  processing_.after_finish([this](const nlohmann::json& finish) {
    return std::vector{tavrin_testing::WsAction::text(
        ProcessingService::event("result.final", processing_.options().session_id,
                                 {{"text", "  Polished: " + finish.value("raw_transcript", "") + " "}}))};
  });
  // The same record is retried again, which works only because the failed attempt left its status
  // and audio path alone.
  auto polished = retry(record.id);
  ASSERT_TRUE(polished) << polished.error().message();
  EXPECT_EQ(polished->message, std::string("Polished: ") + spoken);
  EXPECT_EQ(polished->messageRaw, spoken);
  EXPECT_FALSE(fs::exists(audio));
}

TEST_F(CoreRetry, ARenamedPromptIsRetriedWithCleanAndKeepsItsOldName) {
  open();
  realtime_.grant_sessions(1);
  const fs::path audio = speech_wav("b.wav");
  auto record = failed_record(audio, "A prompt renamed since");
  record.language = "fr";
  // failed_record has already stored the row; saving again writes the changed language to it.
  ASSERT_TRUE(core().database().save_transcription(record));

  auto result = retry(record.id);
  ASSERT_TRUE(result) << result.error().message();
  // No prompt has the stored name, yet the text is still polished, as Clean would be.
  EXPECT_EQ(result->message, std::string("Processed: ") + spoken);
  EXPECT_EQ(result->mode_name, "A prompt renamed since");
  EXPECT_EQ(result->language, "fr");
  // The record's own language has to reach the service, in the first message sent on the realtime
  // socket.
  auto update = realtime_.messages(0).front();
  EXPECT_EQ(update.type, "session.update");
  EXPECT_NE(update.text.find("\"fr\""), std::string::npos) << update.text;
  EXPECT_FALSE(fs::exists(audio));
}

TEST_F(CoreRetry, AFailedRetryLeavesTheRecordAndItsAudio) {
  open();
  realtime_.grant_sessions(10);
  const fs::path kept = speech_wav("kept.wav");
  const fs::path damaged = audio_folder_ / "damaged.wav";
  // Starts like a RIFF/WAVE file and breaks off after 14 bytes, so it exists but cannot be read.
  tavrin_testing::write_file_bytes(damaged, {'R', 'I', 'F', 'F', 1, 2, 3, 4, 'W', 'A', 'V', 'E', 0, 0});
  // The reader's own error becomes the expected message below, which ties the retry to whatever
  // text the reader gives.
  auto damaged_error = audio::read_recording(damaged);
  ASSERT_FALSE(damaged_error);
  const fs::path empty = audio_folder_ / "empty.wav";
  // A well-formed file without samples: it can be read, but there is nothing to transcribe.
  ASSERT_TRUE(audio::write_wav(empty, {}));
  tavrin_testing::TempDir elsewhere;
  const fs::path outside = elsewhere.path() / "outside.wav";
  // A good recording in the wrong place. It is reported as not found, just like a missing file.
  ASSERT_TRUE(tavrin_testing::make_speech_wav("<speak>Hello.</speak>", outside, 24000, 1));

  struct Case {
    std::string name;
    models::Transcription record;
    std::string message;
  };
  // These three records point to a recording that exists, so it is the status or the path in the
  // record that rules out the retry.
  auto completed = failed_record(kept, std::nullopt);
  completed.status = "completed";
  auto blank_path = failed_record(kept, std::nullopt);
  blank_path.audioFilePath = "  \t";
  auto no_path = failed_record(kept, std::nullopt);
  no_path.audioFilePath.reset();
  std::vector<Case> cases = {
      {"completed", completed, "No stored audio is available for retry."},
      {"blank path", blank_path, "No stored audio is available for retry."},
      {"no path", no_path, "No stored audio is available for retry."},
      {"deleted by hand", failed_record(audio_folder_ / "gone.wav", std::nullopt),
       "The stored audio file could not be found."},
      {"outside the audio folder", failed_record(outside, std::nullopt),
       "The stored audio file could not be found."},
      {"damaged", failed_record(damaged, std::nullopt), damaged_error.error()},
      {"no samples", failed_record(empty, std::nullopt), "No speech detected"},
  };
  // The changes above were made to local copies; saving writes them to the rows the retries will
  // load.
  for (auto& c : cases) ASSERT_TRUE(core().database().save_transcription(c.record)) << c.name;
  tavrin_testing::drain(opened_->events);

  for (const Case& c : cases) {
    auto result = retry(c.record.id);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().message(), c.message) << c.name;
    EXPECT_EQ(core().database().find_transcription(c.record.id).value(), c.record) << c.name;
    // Even a retry refused before any network use is counted as running and then released, so the
    // count returns to 0 on every one of these paths.
    EXPECT_EQ(published_retry_counts(), (std::vector<uint32_t>{1, 0})) << c.name;
  }
  for (const fs::path& file : {kept, damaged, empty, outside}) EXPECT_TRUE(fs::exists(file)) << file;
  // None of the cases got as far as asking for a realtime session.
  EXPECT_EQ(realtime_.session_requests(), 0u);

  auto missing = retry("no-such-record");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "This transcription no longer exists.");
  // An unknown id fails before the count is raised, so no snapshot is published at all.
  EXPECT_EQ(published_retry_counts(), std::vector<uint32_t>{});
}

TEST_F(CoreRetry, ASilentServiceRunsIntoTheTimeLimitAndCanBeRetriedAgain) {
  // The transcription limit itself is cut to 1 second here.
  open(1s);
  realtime_.grant_sessions(2);
  // Replaces the behaviour from SetUp. The first connection answers no turns and stays silent;
  // later ones return the transcript, so only the first retry times out.
  realtime_.set_behaviour([](std::size_t connection) {
    Behaviour behaviour;
    if (connection == 0) behaviour.answered_turns = 0;
    behaviour.transcript = [](std::size_t, const std::string&) { return std::string(spoken); };
    return behaviour;
  });
  const fs::path audio = speech_wav("slow.wav");
  const auto record = failed_record(audio, std::nullopt);

  auto timed_out = retry(record.id);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().message(), "The request took longer than 1 seconds. Please try again.");
  // A timeout leaves the record as it was, and that is what makes the second retry possible.
  EXPECT_EQ(core().database().find_transcription(record.id).value(), record);
  EXPECT_TRUE(fs::exists(audio));
  EXPECT_EQ(core().app_state().running_retries, 0u);

  auto again = retry(record.id);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->message, std::string("Processed: ") + spoken);
  EXPECT_FALSE(fs::exists(audio));
}

TEST_F(CoreRetry, AServiceErrorIsTheRetrysMessage) {
  open();
  // The session endpoint refuses every request.
  const fs::path audio = speech_wav("refused.wav");
  // No sessions are granted in this test, so the retry ends at the service's refusal.
  const auto record = failed_record(audio, std::nullopt);
  auto result = retry(record.id);
  ASSERT_FALSE(result);
  // Only the beginning is compared; the rest is the service's own wording.
  EXPECT_TRUE(result.error().message().starts_with("Server error")) << result.error().message();
  EXPECT_EQ(core().database().find_transcription(record.id).value(), record);
  EXPECT_TRUE(fs::exists(audio));
}

}  // namespace
}  // namespace tavrin_core::app
