// Dictation sessions on the real controller thread, the real store, the
// loopback realtime and processing services and a capture of a silent
// file; the test speaks by sending the controller the session's audio
// messages itself, with the voice marks it wants.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <thread>

#include "core/audio/host.h"
#include "core/audio/wav.h"
#include "core/dictation/session.h"
#include "core/support/log.h"
#include "core/support/unicode.h"
#include "core/tests/controller_test_support.h"

namespace tavrin_core::dictation {
namespace {

using namespace std::chrono_literals;
using tavrin_testing::RealtimeService;
using Behaviour = RealtimeService::Behaviour;
using Phase = state::RecordingPhase;
using RecState = state::SessionRecordingState;

// The process ids matter as well as the identifiers: one test gives a copy of chat the test's own
// process id to see that it is not followed.
const platform::FrontApp editor{"Editor", "org.example.Editor", "/usr/share/editor.desktop", 42};
const platform::FrontApp chat{"Chat", "org.example.Chat", "/usr/share/chat.desktop", 77};
const platform::FrontApp notes{"Notes", "org.example.Notes", "/usr/share/notes.desktop", 55};

// Filling the whole chunk with one value makes a sound recognisable later: tests search the audio
// the service received, or count bytes in a kept recording, for that value.
audio::ProcessedChunk chunk(uint8_t fill, std::size_t bytes = 1000, bool voiced = true) {
  audio::ProcessedChunk c;
  c.pcm.assign(bytes, fill);
  c.voiced = voiced;
  return c;
}

class SessionTest : public ControllerTest {
 protected:
  // Leaves the controller unspawned, so that a test can still change options, settings or the
  // audio source before it calls spawn(). The capture file holds zeros only, so whatever the real
  // capture adds cannot be mistaken for a chunk with a nonzero fill. Editor in front is why stored
  // rows name "Editor" as their source.
  void SetUp() override {
    start_services();
    service->grant_sessions(100);
    const auto wav = host->data_dir() / "silence.wav";
    ASSERT_TRUE(audio::write_wav(wav, std::vector<uint8_t>(4800, 0)));
    host->set_source(audio::Source::file(wav));
    host->set_settings(settings::Settings::defaults());
    host->scripted_desktop().front = editor;
  }

  // Tags the audio with the test's count of started sessions, so that count has to be raised at
  // each start before anything is heard. A failed ASSERT here returns from this helper only, not
  // from the calling test.
  void hear(audio::ProcessedChunk c) {
    ASSERT_TRUE(controller->send(message::SessionAudio{std::move(c), generation}));
  }

  // One utterance: the start of speech, some speech, the end of speech.
  void speak(uint8_t fill) {
    // Ten chunks in all, one with the start mark, eight plain and one with the end mark, so an
    // utterance is 10,000 bytes of its fill. The byte counts checked in the failure tests rest on
    // this.
    auto start = chunk(fill);
    start.speech_started = true;
    hear(std::move(start));
    for (int i = 0; i < 8; ++i) hear(chunk(fill));
    auto end = chunk(fill);
    end.speech_ended = true;
    hear(std::move(end));
  }

  // Looks at the current state, so it returns at once when the state already holds and false when
  // the limit passes. Tests also use the false result, with a short limit, to show that a state is
  // not entered.
  bool wait_for_state(RecState wanted, std::chrono::milliseconds limit = 3s) {
    return host->wait_until([&] { return host->app_state().session_recording_state == wanted; }, limit);
  }

  // The command is a toggle, so this must be called while no session runs; otherwise it would stop
  // one. The generation goes up first, so that the chunks sent next carry the new session's
  // number.
  void start_session() {
    ++generation;
    send(command::ToggleSession{});
    ASSERT_TRUE(wait_for_state(RecState::Listening)) << "the session listens";
  }

  // A failed listing reads as no rows, which lets the waits on a row count simply try again.
  // Sorting by creation time makes the index the order of creation, whatever order the store lists
  // in.
  std::vector<models::Transcription> stored() {
    auto listed = host->database().list_transcriptions();
    auto rows = listed ? *listed : std::vector<models::Transcription>{};
    std::sort(rows.begin(), rows.end(),
              [](const auto& a, const auto& b) { return a.createdAt < b.createdAt; });
    return rows;
  }

  // Picks the paste calls out of the host's call log in the order they were made. The prefix
  // "paste " is six characters long, so substr(6) leaves the typed text, including a " + Return"
  // suffix when the text was submitted.
  std::vector<std::string> pastes() {
    std::vector<std::string> found;
    for (const auto& call : host->calls())
      if (call.starts_with("paste ")) found.push_back(call.substr(6));
    return found;
  }

  // Zero means no session yet; the first start makes it 1.
  uint64_t generation = 0;
};

TEST(SessionSeparator, ASpaceGoesOnlyBetweenTwoWords) {
  struct Case {
    char32_t last;
    char32_t first;
    bool space;
  };
  // A space is refused after white space, an opening bracket or an opening quote, and before white
  // space, closing punctuation or a closing quote. The straight quote could be either kind and
  // refuses on both sides. The last pair shows that a closing bracket followed by an opening one
  // does get a space.
  const Case cases[] = {
      {U'd', U'N', true},  {U'.', U'N', true},   {U'9', U'a', true},       {U'é', U'ß', true},
      {U' ', U'N', false}, {U'\n', U'N', false}, {U'\u00A0', U'N', false}, {U'(', U'N', false},
      {U'[', U'N', false}, {U'{', U'N', false},  {U'\u201C', U'N', false}, {U'\u2018', U'N', false},
      {U'"', U'N', false}, {U'd', U'.', false},  {U'd', U',', false},      {U'd', U'!', false},
      {U'd', U'?', false}, {U'd', U';', false},  {U'd', U':', false},      {U'd', U')', false},
      {U'd', U']', false}, {U'd', U'}', false},  {U'd', U'\u2019', false}, {U'd', U'\u201D', false},
      {U'd', U'"', false}, {U'd', U' ', false},  {U'd', U'\t', false},     {U')', U'(', true},
  };
  for (const auto& c : cases) {
    // EXPECT lets the loop go on, so one run reports each wrong pair; code points are printed in
    // hex because several of them are invisible.
    EXPECT_EQ(session::needs_separator(c.last, c.first), c.space)
        << "last U+" << std::hex << static_cast<uint32_t>(c.last) << " first U+"
        << static_cast<uint32_t>(c.first);
  }
}

TEST_F(SessionTest, StartStopDrainEndStoreACompleteRowAndPickingUpContinuesIt) {
  spawn();
  start_session();
  const auto started = host->app_state();
  EXPECT_EQ(started.recording_phase.kind, Phase::Recording);
  EXPECT_TRUE(started.is_session);
  EXPECT_EQ(started.active_prompt, models::PromptOption::builtin("auto", "Auto"));
  ASSERT_TRUE(host->active_session());
  const std::string id = *host->active_session();
  // Lowering the id changes nothing, so it holds no ASCII capitals.
  EXPECT_EQ(id, support::unicode::ascii_lower(id));

  // 40 distinct chunks before speech: only the last 36,000 bytes (the start
  // chunk included) reach the transcription, as its first audio.
  for (int i = 1; i <= 40; ++i) hear(chunk(static_cast<uint8_t>(i), 1000, false));
  // The 40,000 bytes heard so far plus this start chunk exceed the 36,000 byte limit, so the
  // oldest audio has to be dropped: at most 35,000 bytes can remain ahead of the start chunk. 0xEE
  // lies outside the fills 1 to 40, which keeps speech and pre-roll apart.
  speak(0xEE);
  ASSERT_TRUE(host->wait_until([&] { return pastes().size() == 1; }, 8s)) << "the utterance is typed";
  EXPECT_EQ(pastes()[0], "Processed: turn 0");

  const std::string audio = service->audio(0);
  const std::string start(1000, static_cast<char>(0xEE));
  // The offset of the first full 0xEE chunk is also the length of the pre-roll that was sent. The
  // test must stop if it is missing, since npos would make the sums and substr below meaningless.
  const auto at = audio.find(start);
  ASSERT_NE(at, std::string::npos);
  EXPECT_LE(at + start.size(), session::pre_roll_bytes) << "pre-roll and start chunk fit 36,000 bytes";
  // What came before the start chunk is the tail of what was heard, in order.
  std::string heard;
  // Zero bytes are skipped because the silent capture may have put its own audio between the
  // test's chunks. The test's fills begin at 1, so none of its bytes are lost.
  for (char c : audio.substr(0, at))
    if (c != 0) heard.push_back(c);
  std::string spoken;
  for (int i = 1; i <= 40; ++i) spoken += std::string(1000, static_cast<char>(i));
  // The bound is well below 35,000 because silence from the capture can take up part of the
  // pre-roll. Comparing with ends_with below also accepts a first chunk that was cut in the
  // middle.
  EXPECT_GE(heard.size(), 20000u);
  EXPECT_TRUE(spoken.ends_with(heard)) << "the last of what was heard before speech, in order";
  // Nothing of the pre-roll goes twice: the start chunk is followed by the
  // rest of the utterance only.
  EXPECT_EQ(audio.find(std::string(1000, static_cast<char>(40)), at), std::string::npos);
  // Each search resumes after the whole match, so matches never overlap: 10,000 bytes of 0xEE in
  // chunks of 1000 count as ten. An eleventh would mean the start chunk was sent both as pre-roll
  // and as speech.
  std::size_t starts = 0;
  for (auto from = audio.find(start); from != std::string::npos;
       from = audio.find(start, from + start.size()))
    ++starts;
  EXPECT_EQ(starts, 10u) << "the start chunk once, then the 9 chunks after it";

  send(command::ToggleSession{});
  ASSERT_TRUE(host->wait_for_phase(Phase::Idle, 5s));
  // The comparison is with the whole list, so an extra phase, or one shown twice, fails as well.
  EXPECT_EQ(host->phases(), (std::vector<Phase::Kind>{Phase::Recording, Phase::Processing, Phase::Idle}));
  auto row = host->database().find_session(id);
  // Two separate checks: the lookup itself succeeded, and it found a session. Both must hold
  // before the double dereference below.
  ASSERT_TRUE(row && *row);
  const models::TavrinSession ended = **row;
  ASSERT_TRUE(ended.endedAt);
  ASSERT_TRUE(ended.duration);
  EXPECT_GT(*ended.duration, 0.0);
  EXPECT_EQ(ended.title, started.session_title);
  auto rows = stored();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].session_id, id);
  EXPECT_EQ(rows[0].message, "Processed: turn 0");
  EXPECT_EQ(rows[0].source_app_name, "Editor");
  EXPECT_EQ(rows[0].mode_name, "Clean");
  EXPECT_EQ(host->count("summary " + id + " immediate"), 1u);
  EXPECT_TRUE(host->wait_until([&] { return host->count("close session settings") == 1; }, 2s));
  EXPECT_FALSE(host->active_session());
  const auto after = host->app_state();
  EXPECT_EQ(after.session_recording_state, RecState::Inactive);
  EXPECT_EQ(after.session_elapsed_seconds, 0);
  EXPECT_TRUE(after.is_session);

  // The latest session goes on with its title and recorded time.
  const std::size_t published_before = host->published().size();
  // Picking up a session starts a new recording just as a toggle does. It does not go through
  // start_session(), so the generation is raised by hand.
  ++generation;
  send(command::PickUpLatestSession{});
  ASSERT_TRUE(wait_for_state(RecState::Listening));
  EXPECT_EQ(host->active_session(), id);
  EXPECT_EQ(host->app_state().session_title, ended.title);
  const auto published = host->published();
  // Elapsed time moves on while the session listens, so the latest state may already be past the
  // stored duration. Looking through the states published since the pick-up finds the one that
  // still equals it, and one match is enough.
  bool continued_from_stored = false;
  for (std::size_t i = published_before; i < published.size(); ++i)
    if (published[i].session_recording_state == RecState::Listening)
      continued_from_stored =
          continued_from_stored || std::abs(published[i].session_elapsed_seconds - *ended.duration) < 1e-6;
  EXPECT_TRUE(continued_from_stored) << "elapsed starts at the stored duration";
  auto reopened = host->database().find_session(id);
  ASSERT_TRUE(reopened && *reopened);
  EXPECT_FALSE((*reopened)->endedAt) << "the session is in progress again";

  // Cancelling ends the picked-up session too, so its row gets an end again, with a duration that
  // can only have grown from the stored one.
  send(command::Cancel{});
  ASSERT_TRUE(host->wait_for_phase(Phase::Idle, 3s));
  auto completed = host->database().find_session(id);
  ASSERT_TRUE(completed && *completed);
  ASSERT_TRUE((*completed)->endedAt);
  EXPECT_GE(*(*completed)->duration, *ended.duration);
}

// A close while speech goes on stops the session as a stop does: what was
// being said is finished and stored, and the session is ended, before the
// close returns.
TEST_F(SessionTest, AClosingCoreEndsTheSessionWithWhatWasBeingSaidStored) {
  spawn();
  start_session();
  ASSERT_TRUE(host->active_session());
  const std::string id = *host->active_session();
  auto start = chunk(0xEE);
  start.speech_started = true;
  hear(std::move(start));
  for (int i = 0; i < 8; ++i) hear(chunk(0xEE));
  // The close should meet an utterance that is already on its way, so the test waits until the
  // service has received some of it. No end mark is ever sent.
  ASSERT_TRUE(host->wait_until([&] { return !service->audio(0).empty(); }, 5s)) << "the utterance streams";

  // Recordings are finished first, while the runtime can still carry the transcription and
  // processing; then the runtime closes and the controller ends. The checks below read the results
  // without waiting, because everything has to be stored by then.
  controller->finish_recordings();
  host->runtime().close();
  controller->end();

  auto rows = stored();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].session_id, id);
  EXPECT_EQ(rows[0].status, "completed");
  EXPECT_EQ(rows[0].message, "Processed: turn 0");
  auto row = host->database().find_session(id);
  ASSERT_TRUE(row && *row);
  EXPECT_TRUE((*row)->endedAt);
  EXPECT_FALSE(host->active_session());
  EXPECT_EQ(host->app_state().recording_phase.kind, Phase::Idle);
}

TEST_F(SessionTest, UtterancesAreTypedAndStoredInSpokenOrderAndLateOnesAreStoredNotTyped) {
  // Each utterance is told apart by its sound; the first transcript comes
  // back last.
  service->set_behaviour([](std::size_t) {
    Behaviour b;
    b.transcript = [](std::size_t, const std::string& audio) {
      if (audio.find('\x11') != std::string::npos) return std::string("one");
      if (audio.find('\x22') != std::string::npos) return std::string("two");
      return std::string("three");
    };
    // The first transcript takes 1200 ms and the second none, so the second is ready first and
    // typing in spoken order requires it to be held back. The third's 1500 ms leaves time to
    // cancel while it is unfinished.
    b.transcript_delay_for = [](const std::string& audio) {
      if (audio.find('\x11') != std::string::npos) return 1200ms;
      if (audio.find('\x33') != std::string::npos) return 1500ms;
      return 0ms;
    };
    return b;
  });
  spawn();
  start_session();
  const std::string id = *host->active_session();
  speak(0x11);
  ASSERT_TRUE(wait_for_state(RecState::Listening));
  speak(0x22);
  // The leading space sits in the second paste: the first text ended in "e" and the next starts
  // with "P", and by then the first is already typed.
  ASSERT_TRUE(host->wait_until([&] { return pastes().size() == 2; }, 8s));
  // Same application, a letter before a letter: one space between.
  EXPECT_EQ(pastes(), (std::vector<std::string>{"Processed: one", " Processed: two"}));
  ASSERT_TRUE(host->wait_until([&] { return stored().size() == 2; }, 3s));
  auto rows = stored();
  EXPECT_EQ(rows[0].message, "Processed: one");
  EXPECT_EQ(rows[1].message, "Processed: two");
  EXPECT_LE(rows[0].createdAt, rows[1].createdAt);

  // A third utterance still finishing when the session is cancelled.
  speak(0x33);
  // The utterance must be closed but not yet saved when the cancel arrives; otherwise this would
  // not test a late result.
  ASSERT_TRUE(host->wait_until([&] { return host->app_state().pending_utterance_saves == 1; }, 3s));
  send(command::Cancel{});
  ASSERT_TRUE(host->wait_for_phase(Phase::Idle, 3s));
  // Idle is reached before the row exists, so the store has to be polled after the phase.
  ASSERT_TRUE(host->wait_until([&] { return stored().size() == 3; }, 8s)) << "the late utterance is stored";
  EXPECT_EQ(pastes().size(), 2u) << "nothing is typed after the end";
  rows = stored();
  EXPECT_EQ(rows[2].message, "Processed: three");
  auto row = host->database().find_session(id);
  ASSERT_TRUE(row && *row);
  ASSERT_TRUE((*row)->endedAt);
  EXPECT_EQ((*row)->updatedAt, *(*row)->endedAt) << "a late result keeps the session's end";
  EXPECT_TRUE(
      host->wait_until([&] { return host->count("schedule summary " + id + " immediate") == 1; }, 2s));
}

TEST_F(SessionTest, SubmittedTextsGetNoLeadingSpaceAndWithoutPastingEverythingIsStillStored) {
  auto settings = settings::Settings::defaults();
  settings.shouldSubmitAfterTranscription = true;
  host->set_settings(settings);
  spawn();
  start_session();
  speak(0x11);
  ASSERT_TRUE(wait_for_state(RecState::Listening));
  speak(0x22);
  // After a submitted text the next one starts afresh, so the second paste has no leading space
  // although both texts would otherwise call for one.
  ASSERT_TRUE(host->wait_until([&] { return pastes().size() == 2; }, 8s));
  EXPECT_EQ(pastes(), (std::vector<std::string>{"Processed: turn 0 + Return", "Processed: turn 0 + Return"}));

  // The setting is switched off while the session runs, and the next utterance already follows it:
  // the third row appears while the paste count stays at two.
  settings.isIntelligentPasteEnabled = false;
  host->set_settings(settings);
  speak(0x33);
  ASSERT_TRUE(host->wait_until([&] { return stored().size() == 3; }, 8s)) << "stored without typing";
  EXPECT_EQ(pastes().size(), 2u);
  send(command::Cancel{});
  ASSERT_TRUE(host->wait_for_phase(Phase::Idle, 3s));
}

TEST_F(SessionTest, ATranscriptionFailureEndsTheSessionWithItsMessage) {
  // The first turn on each connection fails, which here is the turn carrying the utterance.
  service->set_behaviour([](std::size_t) {
    Behaviour b;
    b.failed_turns = {0};
    return b;
  });
  spawn();
  start_session();
  const std::string id = *host->active_session();
  speak(0x11);
  ASSERT_TRUE(host->wait_for_phase(Phase::Error, 8s));
  EXPECT_FALSE(host->app_state().recording_phase.message.empty());
  EXPECT_FALSE(host->active_session()) << "the session ended";
  EXPECT_EQ(host->count("summary " + id + " immediate"), 1u);
  EXPECT_TRUE(pastes().empty());

  // The utterance's audio is kept with a failed transcription for a retry:
  // its start chunk, its speech and its end, each byte once.
  auto rows = stored();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].status, "error");
  EXPECT_EQ(host->app_state().failed_transcription_id, rows[0].id);
  ASSERT_TRUE(rows[0].audioFilePath);
  auto kept = audio::read_recording(*rows[0].audioFilePath);
  ASSERT_TRUE(kept) << kept.error();
  // Ten chunks of 1000 bytes give 10,000. Fewer would mean lost audio and more would mean audio
  // kept twice; zeros from the capture do not affect the count.
  EXPECT_EQ(std::count(kept->begin(), kept->end(), 0x11), 10 * 1000);
}

TEST_F(SessionTest, AFailureWhileTheNextUtteranceIsSpokenKeepsThatUtterance) {
  // The first utterance's failure is held until the second is being spoken;
  // the second then ends with the session: typed and stored when its
  // transcript comes, kept with its audio when it fails too.
  struct Case {
    const char* name;
    bool tail_fails;
  };
  // Both cases run on the same controller and store, so the second begins from the Error phase and
  // the rows left by the first.
  for (const Case c : {Case{"the tail is transcribed", false}, Case{"the tail fails too", true}}) {
    SCOPED_TRACE(c.name);
    // Utterances are told apart by their sound: connections may open in
    // another order than the utterances.
    auto release = std::make_shared<std::atomic<bool>>(false);
    // 0x44 is among the sounds that fails_for rejects below and 0x22 is not, so the fill alone
    // decides whether the tail fails.
    const uint8_t tail_sound = c.tail_fails ? 0x44 : 0x22;
    service->set_behaviour([release](std::size_t) {
      Behaviour b;
      b.fails_for = [](const std::string& audio) {
        return audio.find('\x11') != std::string::npos || audio.find('\x44') != std::string::npos;
      };
      // The flag is captured as a shared pointer because the service keeps this behaviour after
      // the loop pass that created it. Until it is set, the answer for the 0x11 utterance is
      // withheld.
      b.hold_answer = [release](const std::string& audio) {
        return audio.find('\x11') != std::string::npos && !release->load();
      };
      return b;
    });
    // Row and paste counts before this pass; the checks below are relative to them, since the
    // earlier case has already left two rows and one paste.
    const auto before = stored().size();
    const auto typed = pastes().size();
    if (!controller) spawn();
    start_session();
    speak(0x11);
    ASSERT_TRUE(wait_for_state(RecState::Listening));
    // The tail is left open, with a start chunk and eight more but no end mark. That makes 9,000
    // bytes, the count expected when its recording is kept.
    auto start = chunk(tail_sound);
    start.speech_started = true;
    hear(std::move(start));
    for (int i = 0; i < 8; ++i) hear(chunk(tail_sound));
    ASSERT_TRUE(wait_for_state(RecState::Speaking));
    // The first utterance's turn has reached the service: its answer is
    // what is held.
    ASSERT_TRUE(service->wait_until(
        [&] {
          // Each connection is examined, because the first utterance need not be on connection 0.
          // The one that received 0x11 must also have received a commit, or there would be no
          // answer to hold.
          for (std::size_t k = 0; k < service->socket().connections(); ++k) {
            const auto sent = service->messages(k);
            if (service->audio(k).find('\x11') != std::string::npos &&
                std::any_of(sent.begin(), sent.end(),
                            [](const auto& m) { return m.type == "input_audio_buffer.commit"; }))
              return true;
          }
          return false;
        },
        8s));
    // While the answer is held, nothing has failed yet and the session goes on recording.
    EXPECT_EQ(host->app_state().recording_phase.kind, Phase::Recording);
    release->store(true);

    ASSERT_TRUE(host->wait_for_phase(Phase::Error, 8s));
    EXPECT_TRUE(host->app_state().recording_phase.message.starts_with("Transcription failed"))
        << host->app_state().recording_phase.message;
    EXPECT_FALSE(host->active_session()) << "the session ended";
    ASSERT_TRUE(host->wait_until([&] { return stored().size() == before + 2; }, 8s))
        << "nothing is discarded";
    auto rows = stored();
    // Rows are in order of creation, so the first new one belongs to the failed utterance and the
    // next to the tail.
    const auto& failed = rows[before];
    const auto& tail = rows[before + 1];
    EXPECT_EQ(failed.status, "error");
    ASSERT_TRUE(failed.audioFilePath);
    auto kept = audio::read_recording(*failed.audioFilePath);
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(std::count(kept->begin(), kept->end(), 0x11), 10 * 1000);
    if (c.tail_fails) {
      EXPECT_EQ(tail.status, "error");
      ASSERT_TRUE(tail.audioFilePath);
      auto heard = audio::read_recording(*tail.audioFilePath);
      ASSERT_TRUE(heard) << heard.error();
      EXPECT_EQ(std::count(heard->begin(), heard->end(), 0x44), 9 * 1000) << "each byte once";
      EXPECT_EQ(pastes().size(), typed);
    } else {
      EXPECT_EQ(tail.status, "completed");
      EXPECT_EQ(tail.message, "Processed: turn 0");
      // The row and the paste are separate results, so the paste gets its own wait even though the
      // row is already there.
      ASSERT_TRUE(host->wait_until([&] { return pastes().size() == typed + 1; }, 8s));
      EXPECT_EQ(pastes().back(), "Processed: turn 0") << "typed once, where the session typed";
    }
    EXPECT_EQ(host->app_state().recording_phase.kind, Phase::Error) << "the failure stays shown";
  }
}

TEST_F(SessionTest, TheFollowerRetargetsAutoPausesIgnoresItselfAndKeepsAUserPause) {
  // Only Chat gets a default that pauses sessions; Editor and Notes have none. It is saved before
  // the controller is spawned.
  models::AppPromptDefault pausing;
  pausing.id = "D1";
  pausing.bundleIdentifier = "org.example.Chat";
  pausing.appName = "Chat";
  pausing.autoPauseDictationSessions = true;
  ASSERT_TRUE(host->database().save_app_prompt_default(pausing));
  auto& desktop = host->scripted_desktop();
  spawn();
  start_session();

  // Our own window asks for auto-pause, yet it is never followed.
  platform::FrontApp own = chat;
  // The controller runs inside the test process, so this process id marks the window as its own.
  // Everything else still matches Chat, which would otherwise pause the session.
  own.pid = static_cast<uint32_t>(::getpid());
  desktop.set_front(own);
  EXPECT_FALSE(wait_for_state(RecState::PausedListening, 800ms));

  desktop.set_front(chat);
  ASSERT_TRUE(wait_for_state(RecState::PausedListening)) << "the application's defaults pause the session";
  desktop.set_front(notes);
  ASSERT_TRUE(wait_for_state(RecState::Listening)) << "an application without them resumes it";

  // The text goes to the application followed last.
  speak(0x44);
  ASSERT_TRUE(host->wait_until([&] { return pastes().size() == 1; }, 8s));
  // The list holds Notes alone, so neither Editor, where the session started, nor Chat, which was
  // in front in between, was brought forward for typing.
  EXPECT_EQ(desktop.activations(), (std::vector<std::string>{"Notes"}));

  send(command::ToggleSessionPause{});
  ASSERT_TRUE(wait_for_state(RecState::PausedListening));
  desktop.set_front(chat);
  // Gives the follower time to see Chat before Editor replaces it. Moving from an application that
  // pauses to one that does not is what resumed the session earlier, so it is the move that must
  // not undo the user's pause.
  std::this_thread::sleep_for(600ms);
  desktop.set_front(editor);
  EXPECT_FALSE(wait_for_state(RecState::Listening, 800ms)) << "a pause made by the user is kept";
  send(command::ToggleSessionPause{});
  EXPECT_TRUE(wait_for_state(RecState::Listening));
}

TEST_F(SessionTest, PausingWhileSpeakingShowsTheTranscriptSoFarAndResumingContinuesTheUtterance) {
  // The transcript so far is read within the turn wait: generous on a busy machine.
  options.realtime.session_wait = 5s;
  options.realtime.turn_wait = 8s;
  // The capture's own silence may close a turn of its own meanwhile: it
  // says nothing.
  service->set_behaviour([](std::size_t) {
    Behaviour b;
    // Only a turn containing 0x66 yields text, so turns made of silence add nothing to the
    // transcript or to the paste.
    b.transcript = [](std::size_t, const std::string& audio) {
      return audio.find('\x66') != std::string::npos ? std::string("turn 0") : std::string();
    };
    return b;
  });
  spawn();
  start_session();
  auto start = chunk(0x66);
  start.speech_started = true;
  hear(std::move(start));
  for (int i = 0; i < 6; ++i) hear(chunk(0x66));
  // The connection count is tested first, so that audio(0) is asked for only once a connection
  // exists.
  ASSERT_TRUE(service->wait_until(
      [&] {
        return service->socket().connections() > 0 && service->audio(0).find('\x66') != std::string::npos;
      },
      5s));
  // A short pause commits what was said so far.
  auto pause = chunk(0x66);
  // Unlike the end mark, this one commits a turn but leaves the utterance open, which gives the
  // pause below something to show.
  pause.long_pause = true;
  hear(std::move(pause));
  ASSERT_TRUE(service->wait_until(
      [&] {
        for (const auto& m : service->messages(0))
          if (m.type == "input_audio_buffer.commit") return true;
        return false;
      },
      5s));
  // The commit has only just reached the service; this leaves time for its answer to come back
  // before the session is paused.
  std::this_thread::sleep_for(200ms);
  send(command::ToggleSessionPause{});
  ASSERT_TRUE(wait_for_state(RecState::PausedSpeaking));
  // The limit is longer than the 8 s turn_wait set above, so that the controller's own wait can
  // run out first.
  ASSERT_TRUE(host->wait_until([&] { return host->app_state().paused_transcript == "turn 0"; }, 10s));
  send(command::ToggleSessionPause{});
  ASSERT_TRUE(wait_for_state(RecState::Speaking)) << "the same utterance goes on";
  EXPECT_EQ(host->app_state().paused_transcript, "turn 0") << "kept until the next utterance opens";
  auto end = chunk(0x66);
  end.speech_ended = true;
  hear(std::move(end));
  // Speech from before and after the pause belongs to one utterance, so a single paste is
  // expected.
  ASSERT_TRUE(host->wait_until([&] { return pastes().size() == 1; }, 8s));
  send(command::Cancel{});
  ASSERT_TRUE(host->wait_for_phase(Phase::Idle, 3s));
}

TEST_F(SessionTest, SilencePausesTheSessionAndSpeechResumesItStraightIntoSpeaking) {
  // The capture delivers only silence and the test says nothing, so the session reaches this limit
  // by itself.
  options.session_silence = 400ms;
  spawn();
  start_session();
  ASSERT_TRUE(wait_for_state(RecState::PausedListening, 3s)) << "silence pauses the session";
  // Listening was published before the pause as well, so only the states from this point on can
  // show whether resuming passed through it.
  const std::size_t paused_at = host->published().size();
  auto start = chunk(0x55);
  start.speech_started = true;
  hear(std::move(start));
  ASSERT_TRUE(wait_for_state(RecState::Speaking));
  const auto published = host->published();
  for (std::size_t i = paused_at; i < published.size(); ++i)
    EXPECT_NE(published[i].session_recording_state, RecState::Listening) << "no stop in Listening";
  send(command::Cancel{});
  ASSERT_TRUE(host->wait_for_phase(Phase::Idle, 3s));
}

TEST_F(SessionTest, TheDelayedAnnouncementIsSkippedWhenTheSessionStopsEarly) {
  auto settings = settings::Settings::defaults();
  settings.recordingAudioBehavior = settings::RecordingAudioBehavior::pauseMedia;
  host->set_settings(settings);
  options.announcement_delay = 300ms;
  spawn();
  start_session();
  send(command::ToggleSession{});
  ASSERT_TRUE(host->wait_for_phase(Phase::Idle, 3s));
  // 500 ms outlasts the 300 ms announcement delay, so a start cue or panel still scheduled by the
  // stopped session would have shown up by now.
  std::this_thread::sleep_for(500ms);
  auto sessions = host->database().list_sessions();
  ASSERT_TRUE(sessions);
  EXPECT_TRUE(sessions->empty()) << "a session without a stored utterance leaves no row";
  EXPECT_EQ(host->count("cue Start"), 0u);
  EXPECT_EQ(host->count("panel 0"), 0u);

  // This session is left running past the delay. The totals of one cue and one panel therefore
  // belong to it alone, which also confirms that the first session announced nothing.
  start_session();
  EXPECT_TRUE(host->wait_until([&] { return host->count("panel 0") == 1; }, 2s));
  EXPECT_EQ(host->count("cue Start"), 1u);
  send(command::Cancel{});
  ASSERT_TRUE(host->wait_for_phase(Phase::Idle, 3s));
}

TEST_F(SessionTest, ElapsedTimeIsPublishedAtMostEvery250Milliseconds) {
  spawn();
  start_session();
  // When the published elapsed time changed while recording.
  auto ticks_of = [&] {
    // The two lists are read one after the other and a state may be published in between, so the
    // loop stops at the shorter one.
    const auto published = host->published();
    const auto at = host->published_at();
    std::vector<std::chrono::steady_clock::time_point> ticks;
    for (std::size_t i = 1; i < published.size() && i < at.size(); ++i) {
      // Stopping sets the elapsed time back to 0; leaving out other phases keeps that change from
      // counting as a tick.
      if (published[i].recording_phase.kind != Phase::Recording) continue;
      if (published[i].session_elapsed_seconds != published[i - 1].session_elapsed_seconds)
        ticks.push_back(at[i]);
    }
    return ticks;
  };
  ASSERT_TRUE(host->wait_until([&] { return ticks_of().size() >= 3; }, 20s));
  send(command::ToggleSession{});
  ASSERT_TRUE(host->wait_for_phase(Phase::Idle, 3s));
  const auto ticks = ticks_of();
  ASSERT_GE(ticks.size(), 3u);
  // Three ticks give at least two gaps to measure. The limit is 240 ms rather than 250 so that
  // small differences in when a state is recorded do not fail the test.
  for (std::size_t i = 1; i < ticks.size(); ++i) EXPECT_GE(ticks[i] - ticks[i - 1], 240ms) << "publish " << i;
}

TEST_F(SessionTest, ACaptureThatCannotStartShowsWhyAndLeavesNoSession) {
  // No such file is written, so the capture cannot start. The toggle is sent directly because
  // start_session() would insist on the Listening state.
  host->set_source(audio::Source::file(host->data_dir() / "missing.wav"));
  spawn();
  send(command::ToggleSession{});
  ASSERT_TRUE(host->wait_for_phase(Phase::Error, 3s));
  EXPECT_TRUE(host->app_state().recording_phase.message.starts_with("Failed to start a dictation session: "));
  EXPECT_FALSE(host->active_session());
  EXPECT_TRUE(host->wait_until([&] { return host->count("panel 0") == 1; }, 2s));
}

// A microphone that delivers silence until the test unplugs it.
class UnpluggableMicrophone : public audio::AudioHost {
 public:
  // The thread has to be told to stop before it is joined, and joined before thread_ is destroyed,
  // since destroying a joinable std::thread ends the program.
  ~UnpluggableMicrophone() override {
    unplug();
    if (thread_.joinable()) thread_.join();
  }
  // Only sets a flag; the capture thread sees it before its next period and reports the loss from
  // there, as a callback on its own thread.
  void unplug() { unplugged_.store(true); }

  std::vector<std::unique_ptr<audio::HostDevice>> devices() const override {
    std::vector<std::unique_ptr<audio::HostDevice>> out;
    out.push_back(default_input_device());
    return out;
  }
  // The interface's methods are const, yet a stream has to start the thread and set flags in the
  // microphone, hence the const_cast. The device and its stream keep a plain reference, so the
  // microphone must outlive both.
  std::unique_ptr<audio::HostDevice> default_input_device() const override {
    return std::make_unique<Device>(const_cast<UnpluggableMicrophone&>(*this));
  }

 private:
  struct Stream : audio::InputStream {
    UnpluggableMicrophone& mic;
    audio::DataCallback data;
    audio::StreamErrorCallback error;
    Stream(UnpluggableMicrophone& m, audio::DataCallback d, audio::StreamErrorCallback e)
        : mic(m), data(std::move(d)), error(std::move(e)) {}
    // The thread uses this stream's callbacks, so it must have finished before they are destroyed.
    // Setting released_ ends the loop without reporting an error.
    ~Stream() override {
      mic.released_.store(true);
      if (mic.thread_.joinable()) mic.thread_.join();
    }
    // Meant for one stream, played once: released_ is never cleared, and assigning a new thread
    // over one that is still joinable would end the program.
    std::expected<void, std::string> play() override {
      mic.thread_ = std::thread([this] {
        // 480 samples at the 48,000 per second given by the device are 10 ms of sound, the same as
        // the sleep below, so audio arrives at about the pace of a real microphone.
        const std::vector<int16_t> period(480, 0);
        while (!mic.released_.load()) {
          if (mic.unplugged_.load()) {
            // Reported once, after which the thread returns and no more audio follows.
            error(audio::host_error::kStreamDeviceGone);
            return;
          }
          data(std::span<const int16_t>(period));
          std::this_thread::sleep_for(10ms);
        }
      });
      return {};
    }
  };
  struct Device : audio::HostDevice {
    UnpluggableMicrophone& mic;
    explicit Device(UnpluggableMicrophone& m) : mic(m) {}
    std::optional<std::string> name() const override { return "unpluggable"; }
    bool offers_input() const override { return true; }
    std::expected<audio::StreamConfig, std::string> default_input_config() const override {
      return audio::StreamConfig{1, 48000, audio::SampleFormat::I16};
    }
    std::expected<std::unique_ptr<audio::InputStream>, std::string> build_input_stream(
        const audio::StreamConfig&, audio::DataCallback on_data,
        audio::StreamErrorCallback on_error) const override {
      return std::make_unique<Stream>(mic, std::move(on_data), std::move(on_error));
    }
  };

  // Both flags are set on one thread and read on the capture thread, so they are atomic. This one
  // ends the stream with an error, released_ without one.
  std::atomic<bool> unplugged_{false};
  std::atomic<bool> released_{false};
  std::thread thread_;
};

TEST_F(SessionTest, AMicrophoneLostMidUtteranceEndsTheSessionKeepingWhatWasHeard) {
  auto mic = std::make_shared<UnpluggableMicrophone>();
  audio::CaptureEnvironment environment;
  // The test keeps its own shared pointer, so it can unplug the microphone while the capture is
  // using it.
  environment.host = mic;
  host->set_capture_environment(environment);
  host->set_source(audio::Source::microphone());
  spawn();
  start_session();
  const std::string id = *host->active_session();
  auto start = chunk(0x11);
  start.speech_started = true;
  hear(std::move(start));
  for (int i = 0; i < 8; ++i) hear(chunk(0x11));
  // The utterance must be open when the microphone goes. No end mark follows, so it is the loss
  // that has to close it.
  ASSERT_TRUE(wait_for_state(RecState::Speaking));

  mic->unplug();
  ASSERT_TRUE(host->wait_for_phase(Phase::Error, 8s));
  EXPECT_TRUE(host->app_state().recording_phase.message.starts_with("The dictation session stopped: "))
      << host->app_state().recording_phase.message;
  EXPECT_FALSE(host->active_session()) << "the session ended";
  // The Error phase may be shown before the utterance has been transcribed and stored, so the row
  // is waited for separately.
  ASSERT_TRUE(host->wait_until([&] { return stored().size() == 1; }, 8s)) << "the open utterance is finished";
  EXPECT_EQ(stored()[0].message, "Processed: turn 0");
  auto row = host->database().find_session(id);
  ASSERT_TRUE(row && *row);
  EXPECT_TRUE((*row)->endedAt);
}

}  // namespace
}  // namespace tavrin_core::dictation
