// Server events, transcript assembly, the shared state's bookkeeping and the
// client's messages of the realtime transcription socket.
#include <gtest/gtest.h>
#include <sodium.h>

#include <nlohmann/json.hpp>

#include "core/realtime_transcription/error.h"
#include "core/realtime_transcription/events.h"
#include "core/realtime_transcription/policy.h"
#include "core/support/unicode.h"

namespace tavrin_core::realtime_transcription {
namespace {

using Event = TranscriptionEvent;
using namespace std::chrono_literals;

// A text that gives no event is expected as an empty optional, so each row compares kind and
// fields at once. Spoken text keeps its outer spaces (" he" stays " he"), since deltas are later
// joined as they come, while an error message is trimmed and falls back to a fixed sentence when
// blank, mistyped or missing. A commit confirmation counts even without a usable item id; a delta,
// completion or failure without one is dropped.
TEST(TranscriptionEventTest, ParsesTheSixEventsAndIgnoresEverythingElse) {
  struct Case {
    const char* text;
    std::optional<Event> expected;
  };
  const Case cases[] = {
      {R"({"type":"session.updated","session":{}})", Event{Event::SessionUpdated{}}},
      {R"({"type":"conversation.item.input_audio_transcription.delta","item_id":"a","delta":" he"})",
       Event{Event::Delta{"a", " he"}}},
      {R"({"type":"conversation.item.input_audio_transcription.completed","item_id":"a","transcript":" Hi "})",
       Event{Event::Completed{"a", " Hi "}}},
      {R"({"type":"conversation.item.input_audio_transcription.failed","item_id":"b","error":{}})",
       Event{Event::Failed{"b"}}},
      {R"({"type":"input_audio_buffer.committed","item_id":"c"})", Event{Event::Committed{"c"}}},
      {R"({"type":"input_audio_buffer.committed"})", Event{Event::Committed{std::nullopt}}},
      {R"({"type":"input_audio_buffer.committed","item_id":7})", Event{Event::Committed{std::nullopt}}},
      {R"({"type":"error","error":{"message":"  bad audio  "}})", Event{Event::Error{"bad audio"}}},
      {R"({"type":"error","error":{"message":"   "}})",
       Event{Event::Error{"Realtime transcription failed."}}},
      {R"({"type":"error","error":{"message":5}})", Event{Event::Error{"Realtime transcription failed."}}},
      {R"({"type":"error"})", Event{Event::Error{"Realtime transcription failed."}}},
      // Missing or mistyped fields, unknown types and non-JSON are dropped.
      {R"({"type":"conversation.item.input_audio_transcription.delta","item_id":"a"})", std::nullopt},
      {R"({"type":"conversation.item.input_audio_transcription.delta","item_id":1,"delta":"x"})",
       std::nullopt},
      {R"({"type":"conversation.item.input_audio_transcription.completed","item_id":"a"})", std::nullopt},
      {R"({"type":"conversation.item.input_audio_transcription.failed"})", std::nullopt},
      {R"({"type":"Session.Updated"})", std::nullopt},
      {R"({"type":"response.done"})", std::nullopt},
      {R"({"type":3})", std::nullopt},
      {R"(["session.updated"])", std::nullopt},
      {R"({"kind":"session.updated"})", std::nullopt},
      {"session.updated", std::nullopt},
      {R"({"type":"session.updated"} trailing)", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Event::parse(c.text), c.expected) << c.text;
  }
}

TEST(TranscriptionEventTest, BinaryTextKeepsValidUtf8AndMarksInvalidBytes) {
  // C3 opens a two-byte UTF-8 sequence, but the quote after it is no continuation byte. The repair
  // must replace C3 alone with U+FFFD (EF BF BD) and keep the quote, or the JSON string would
  // never close and the event would be lost.
  auto parsed = Event::parse(support::unicode::lossy_utf8(
      "{\"type\":\"conversation.item.input_audio_transcription.delta\",\"item_id\":"
      "\"x\",\"delta\":\"\xC3\"}"));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(std::get<Event::Delta>(parsed->value).delta, "\xEF\xBF\xBD");
}

// An item takes its place the first time a delta, a commit or a completion names it, and later
// events only change its text. A completed text wins over the partial one, even when it is blank;
// the pieces are then trimmed and joined with single spaces. With B and A committed in that order,
// A completing first still gives "second first".
TEST(TranscriptAccumulatorTest, AssemblesItemsInTheOrderTheyWereFirstNamed) {
  struct Step {
    enum Kind { Delta, Committed, Completed } kind;
    std::string item;
    // Unused by Committed steps, which only name an item.
    std::string text;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::string combined;
    // Holds items that add nothing to the combined text too, such as the blank "2" between "1" and
    // "3", whose place the text alone would not show.
    std::vector<std::string> order;
  };
  const Case cases[] = {
      {"nothing", {}, "", {}},
      {"deltas concatenate in arrival order",
       {{Step::Delta, "a", "  Hel"}, {Step::Delta, "a", "lo there "}},
       "Hello there",
       {"a"}},
      {"commit order wins over completion order",
       {{Step::Committed, "B", ""},
        {Step::Committed, "A", ""},
        {Step::Completed, "A", "first"},
        {Step::Completed, "B", "second"}},
       "second first",
       {"B", "A"}},
      {"blank completed texts are skipped",
       {{Step::Completed, "1", "  one  "}, {Step::Completed, "2", ""}, {Step::Completed, "3", "two"}},
       "one two",
       {"1", "2", "3"}},
      {"a blank completed text beats a later partial",
       {{Step::Completed, "a", " "}, {Step::Delta, "a", "late"}, {Step::Completed, "b", "kept"}},
       "kept",
       {"a", "b"}},
      {"completed replaces the partial and an earlier completion",
       {{Step::Delta, "a", "draft"}, {Step::Completed, "a", "first"}, {Step::Completed, "a", "final"}},
       "final",
       {"a"}},
      {"a partial stands in for an item that never completed",
       {{Step::Committed, "a", ""}, {Step::Delta, "a", "half"}, {Step::Completed, "b", "whole"}},
       "half whole",
       {"a", "b"}},
      {"an item first named by its completion goes last",
       {{Step::Committed, "a", ""},
        {Step::Delta, "b", "bee"},
        {Step::Completed, "z", "zed"},
        {Step::Completed, "a", "ay"}},
       "ay bee zed",
       {"a", "b", "z"}},
      {"ids are exact byte strings",
       {{Step::Completed, "a", "x"}, {Step::Completed, "A", "y"}},
       "x y",
       {"a", "A"}},
  };
  for (const auto& c : cases) {
    TranscriptAccumulator transcript;
    for (const auto& step : c.steps) {
      switch (step.kind) {
        case Step::Delta: transcript.record_delta(step.item, step.text); break;
        case Step::Committed: transcript.record_committed(step.item); break;
        case Step::Completed: transcript.record_completed(step.item, step.text); break;
      }
    }
    EXPECT_EQ(transcript.combined(), c.combined) << c.name;
    EXPECT_EQ(transcript.order(), c.order) << c.name;
  }
}

Bytes chunk(uint8_t value, std::size_t size = 10) { return Bytes(size, value); }

TEST(StateTest, HeldAudioKeepsTheNewestThirtySeconds) {
  // 100 ms chunks: 300 of them are 30 seconds.
  constexpr std::size_t tenth = policy::bytes_per_second / 10;
  State state;
  // The fill value wraps at 256, but the two oldest chunks are still told apart as 0 and 1, which
  // is what the checks on the front of the queue below rely on. The limit itself is allowed: 300
  // chunks fill it exactly and nothing is given up yet.
  for (int i = 0; i < 300; ++i) state.buffer(chunk(static_cast<uint8_t>(i), tenth));
  state.held_chunks.emplace_back();  // a turn's end costs nothing
  ASSERT_EQ(state.held_chunks.size(), 301u);
  EXPECT_EQ(state.held_bytes, policy::held_audio_limit);
  EXPECT_EQ(state.lost_audio_bytes, 0u);
  EXPECT_FALSE(state.speech_not_transcribed());

  // Going over the limit by 25 bytes gives up the oldest chunk whole, not 25 bytes of it: the
  // total drops by 4800 and grows by 25, and the full 4800 count as lost.
  state.buffer(chunk(7, 25));
  EXPECT_EQ(state.held_chunks.front(), chunk(1, tenth));
  EXPECT_EQ(state.held_chunks.back(), chunk(7, 25));
  EXPECT_EQ(state.held_bytes, policy::held_audio_limit - tenth + 25);
  // Audio given up is lost speech, also before any session was ready.
  EXPECT_EQ(state.lost_audio_bytes, tenth);
  ASSERT_TRUE(state.speech_not_transcribed());
  EXPECT_EQ(state.speech_not_transcribed()->display(),
            "Network error: Some audio was given up while waiting for the transcription service.");
  // Taking a chunk removes the oldest one and lowers the byte count with it, so the count keeps
  // matching the queue.
  EXPECT_EQ(state.take_held(), chunk(1, tenth));
  EXPECT_EQ(state.held_bytes, policy::held_audio_limit - 2 * tenth + 25);
}

// The count is unsigned: a decrement at zero would wrap to a huge number of open turns, and
// whoever waits for the count to reach zero would wait until the time-out.
TEST(StateTest, FinishedTurnsNeverGoBelowZero) {
  State state;
  state.record_turn_finished();
  EXPECT_EQ(state.open_turns, 0u);
  state.open_turns = 3;
  state.record_turn_finished();
  EXPECT_EQ(state.open_turns, 2u);
}

// Appends `audio` as written on the current socket.
void appended(State& state, const Bytes& audio) {
  // The bytes have to be in flight first, because recording an append takes them from there into
  // the audio written since the last commit.
  state.in_flight = audio;
  state.record_appended();
}

TEST(StateTest, TurnsAreFoundByTheirItemWhateverTheOrderOfTheAnswers) {
  State state;
  // Three turns of 4800 bytes, each filled with its own number so that its audio can be recognised
  // later. The 1 given to the commit is the number of the socket it went out on.
  for (uint8_t turn = 1; turn <= 3; ++turn) {
    appended(state, chunk(turn, 4800));
    state.voiced_since_commit = true;
    state.record_committed(1);
  }
  // The service's ids are matched to the turns in commit order: the first confirmation belongs to
  // the oldest turn without an id, so "a", "b" and "c" become turns 0, 1 and 2.
  state.record_item_committed("a");
  state.record_item_committed("b");
  state.record_item_committed("c");
  ASSERT_EQ(state.open_turns, 3u);
  // The second and third answer first; the first stays open.
  EXPECT_EQ(state.record_item_completed("c", "third"), &state.turns[2]);
  // Completed and failed turns both count as answered, and the turn found is returned. An unknown
  // id gives null and leaves the count alone, so three open turns less two answers leave one.
  EXPECT_EQ(state.record_item_failed("b"), &state.turns[1]);
  EXPECT_EQ(state.record_item_completed("unknown", "stray"), nullptr);
  EXPECT_EQ(state.open_turns, 1u);
  EXPECT_EQ(state.turns[0].status, Turn::Status::Open);
  EXPECT_EQ(state.turns[1].status, Turn::Status::Failed);
  EXPECT_EQ(state.turns[2].status, Turn::Status::Completed);
  EXPECT_TRUE(state.turns[2].audio.empty());  // let go once transcribed
  EXPECT_EQ(state.turns[1].audio, chunk(2, 4800));
  // One failed turn is enough to make the whole speech count as not transcribed, even while
  // another is open and a third has its text.
  ASSERT_TRUE(state.speech_not_transcribed());
  EXPECT_EQ(state.speech_not_transcribed()->display(),
            "The transcription service could not transcribe some of the speech.");
}

// Audio is placed at each stage a socket failure can find it in: a turn answered, a turn open with
// partial text, bytes written but not committed, bytes being written, bytes waiting for the next
// append, and bytes held. Distinct fill values show where each stage ends up.
TEST(StateTest, AFailedSocketsOpenTurnsAreSentAgainInTheirPlaces) {
  State state;
  appended(state, chunk(1, 4800));
  state.voiced_since_commit = true;
  state.record_committed(1);  // turn A
  appended(state, chunk(2, 4800));
  state.voiced_since_commit = true;
  state.record_committed(1);  // turn B
  state.record_item_committed("a1");
  state.record_item_committed("b1");
  state.transcript.record_delta("a1", "hello wor");
  // Completing B before A leaves a finished turn behind an open one, so sending A again must not
  // move it to the end.
  state.record_item_completed("b1", "second");
  appended(state, chunk(3, 100));  // written, not committed
  state.in_flight = chunk(4, 60);  // being written
  state.pending_audio = chunk(5, 50);
  state.buffer(chunk(6, 20));  // held behind the rest
  state.voiced_since_commit = true;

  // Committed but unanswered turns are marked to be sent again as turns. Uncommitted audio goes
  // back to the front of the held queue as one chunk in the order it was spoken: 100 written, 60
  // in flight and 50 pending bytes make 210, ahead of the 20 already held. Any other order would
  // scramble the speech on the next socket.
  state.hold_unconfirmed_audio();

  EXPECT_EQ(state.open_turns, 0u);
  EXPECT_EQ(state.appended_since_commit, 0u);
  EXPECT_TRUE(state.pending_audio.empty() && state.in_flight.empty() && state.appended.empty());
  // The failed socket's partial text is gone; the completed turn stays.
  EXPECT_EQ(state.transcript.combined(), "second");
  // Gives the index of the first turn waiting to be sent again, or nothing when none is left. The
  // completed turn B is not offered.
  ASSERT_EQ(state.next_resend(), 0u);
  EXPECT_EQ(state.turns[0].audio, chunk(1, 4800));
  ASSERT_EQ(state.held_chunks.size(), 2u);
  Bytes expected = chunk(3, 100);
  expected.insert(expected.end(), 60, 4);
  expected.insert(expected.end(), 50, 5);
  EXPECT_EQ(state.held_chunks[0], expected);
  EXPECT_EQ(state.held_chunks[1], chunk(6, 20));

  // Sent again under a new item id, it keeps its place before "second".
  state.reopen(0, 2);
  EXPECT_FALSE(state.next_resend());
  // The new id attaches to the reopened turn 0, not to a new turn at the end, which is why its
  // text still comes before that of "b1".
  state.record_item_committed("a2");
  state.record_item_completed("a2", "hello world");
  EXPECT_EQ(state.transcript.combined(), "hello world second");
  EXPECT_EQ(state.open_turns, 0u);
}

// A delta may be the first event to name a turn's item. The turn must take the id from it, because
// the id is how the partial text is found and removed when the socket fails.
TEST(StateTest, ADeltaThatFirstNamesItsItemGoesWithItsTurnWhenTheSocketFails) {
  State state;
  appended(state, chunk(1, 4800));
  state.voiced_since_commit = true;
  state.record_committed(1);
  // The service names the turn's item by a delta, before its commit is confirmed.
  state.apply({Event::Delta{"a1", "hello wor"}}, 1, true);
  EXPECT_EQ(state.turns[0].item_id, "a1");
  // Without the id on the turn, "hello wor" would stay in the transcript and the second attempt
  // would be added after it.
  state.hold_unconfirmed_audio();
  EXPECT_EQ(state.transcript.combined(), "");
  ASSERT_EQ(state.next_resend(), 0u);
  state.reopen(0, 2);
  state.apply({Event::Committed{"a2"}}, 2, true);
  state.apply({Event::Completed{"a2", "hello world"}}, 2, true);
  // The turn's speech once, not its first attempt's partial text as well.
  EXPECT_EQ(state.transcript.combined(), "hello world");
  EXPECT_EQ(state.turns[0].status, Turn::Status::Completed);
  EXPECT_FALSE(state.speech_not_transcribed());
}

TEST(StateTest, EventsTellTheReaderWhatComesNext) {
  using Next = EventOutcome::Next;
  struct Row {
    const char* what;
    Event event;
    // Whether the update carried a vocabulary prompt, and whether the event came from the socket
    // now in use.
    bool prompt_sent, current;
    Next next;
  };
  const std::vector<Row> rows = {
      {"a confirmed session is given the held audio", {Event::SessionUpdated{}}, false, true, Next::PassOn},
      {"a replaced socket's session changes nothing",
       {Event::SessionUpdated{}},
       false,
       false,
       Next::Continue},
      {"an error fails the socket", {Event::Error{"bad"}}, false, true, Next::Fail},
      {"an error of a replaced socket still fails", {Event::Error{"bad"}}, false, false, Next::Fail},
      {"an error before a session with a prompt refuses the prompt",
       {Event::Error{"bad"}},
       true,
       true,
       Next::UpdateWithoutPrompt},
      {"a delta goes on", {Event::Delta{"a", "x"}}, false, true, Next::Continue},
  };
  for (const auto& r : rows) {
    State state;
    // Set by hand because the same error has two meanings: with a prompt out and no session
    // confirmed it refuses only the prompt, otherwise it fails the socket.
    state.prompt_sent = r.prompt_sent;
    const auto outcome = state.apply(r.event, 3, r.current);
    EXPECT_EQ(outcome.next, r.next) << r.what;
    EXPECT_EQ(outcome.error.has_value(), r.next == Next::Fail) << r.what;
    if (outcome.error) {
      EXPECT_EQ(outcome.error->display(), TranscriptionError::service("bad").display());
    }
    // Readiness belongs to one socket number. Only the confirmation on the current socket makes
    // number 3 ready; the same event from a replaced socket must not.
    EXPECT_EQ(state.ready_for(3), r.next == Next::PassOn) << r.what;
    // Events of a replaced socket leave the transcript alone.
    EXPECT_EQ(state.transcript.combined(), r.current && r.next == Next::Continue ? "x" : "") << r.what;
  }
}

// The messages are compared as text, so key order counts too. The language goes in untouched,
// spaces included, and without a prompt the key is left out instead of being sent as null.
TEST(RealtimeMessagesTest, SessionUpdateHasTheExactShapeAndKeyOrder) {
  EXPECT_EQ(
      session_update_message("  en ", std::nullopt),
      R"({"type":"session.update","session":{"type":"transcription","audio":{"input":{"format":)"
      R"({"type":"audio/pcm","rate":24000},"transcription":{"model":"gpt-transcribe","language":"  en "},)"
      R"("turn_detection":null}}}})");
  EXPECT_EQ(session_update_message("de", std::string("Vocabulary the speaker uses: \"Tavrin\"")),
            R"({"type":"session.update","session":{"type":"transcription","audio":{"input":{"format":)"
            R"({"type":"audio/pcm","rate":24000},"transcription":{"model":"gpt-transcribe","language":"de",)"
            R"("prompt":"Vocabulary the speaker uses: \"Tavrin\""},"turn_detection":null}}}})");
}

TEST(RealtimeMessagesTest, AppendsCarryPaddedStandardBase64) {
  // FB FF splits into the 6-bit values 62, 63 and 60, written "+/8" plus one "=" of padding. The
  // URL-safe alphabet would give "-_8", so these two bytes tell the variants apart; "abc" fills
  // its group and needs no padding.
  EXPECT_EQ(append_message(Bytes{0xFB, 0xFF}), R"({"type":"input_audio_buffer.append","audio":"+/8="})");
  EXPECT_EQ(append_message(Bytes{'a', 'b', 'c'}), R"({"type":"input_audio_buffer.append","audio":"YWJj"})");
  EXPECT_EQ(commit_message(), R"({"type":"input_audio_buffer.commit"})");
  EXPECT_EQ(policy::trailing_silence(), Bytes(4800, 0));
}

TEST(RealtimeMessagesTest, AppendsAreWhatTheJsonWriterWrites) {
  // The sizes leave 0, 1 and 2 bytes over after the groups of three that Base64 works in, so each
  // kind of padding occurs.
  for (std::size_t size : {0, 1, 2, 3, 4, 2400, 4801}) {
    Bytes audio(size);
    for (std::size_t i = 0; i < size; ++i) audio[i] = static_cast<uint8_t>(i * 37 + 11);
    std::string encoded(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(encoded.data(), encoded.size(), audio.data(), size, sodium_base64_VARIANT_ORIGINAL);
    // The encoded length counts a terminating zero byte, which would otherwise end up in the
    // expected JSON as an escaped character.
    encoded.pop_back();
    // The ordered type keeps "type" before "audio"; the plain one would sort the keys.
    const nlohmann::ordered_json expected = {{"type", "input_audio_buffer.append"}, {"audio", encoded}};
    EXPECT_EQ(append_message(audio), expected.dump()) << size << " bytes";
  }
}

// The count is a wish, not a promise. 5002 bytes in two would be 2501 each, which splits a 16-bit
// sample, so the cut moves to 2500 and the last piece takes the rest. 4799 in two would fall below
// 2400 bytes a piece and stays whole, as does audio with a count of 0.
TEST(RealtimeMessagesTest, AudioCutIntoAppendsKeepsWholeSamplesAndTheThreshold) {
  struct Case {
    std::size_t size;
    std::size_t count;
    std::vector<std::size_t> pieces;
  };
  const Case cases[] = {
      {4800, 2, {2400, 2400}}, {5002, 2, {2500, 2502}}, {7201, 3, {2400, 2400, 2401}},
      {7200, 2, {3600, 3600}}, {4799, 2, {4799}},       {1000, 2, {1000}},
      {4801, 0, {4801}},
  };
  for (const auto& c : cases) {
    Bytes audio(c.size);
    for (std::size_t i = 0; i < c.size; ++i) audio[i] = static_cast<uint8_t>(i * 37 + 11);
    std::vector<std::string> expected;
    std::size_t offset = 0;
    for (auto piece : c.pieces) {
      // Built with the single-message function, so only the places of the cuts are judged here.
      expected.push_back(append_message(std::span(audio).subspan(offset, piece)));
      offset += piece;
    }
    EXPECT_EQ(append_messages(audio, c.count), expected) << c.size << " bytes in " << c.count;
  }
}

TEST(RealtimeMessagesTest, RecordingTurnWaitGrowsWithLengthBetween10And60Seconds) {
  // The wait equals the playing time, held between the two bounds: 744000 bytes at 48000 a second
  // are 15.5 seconds, 240000 would be 5 and are raised to 10, and 4800000 would be 100 and are cut
  // to 60.
  const std::pair<std::size_t, std::chrono::nanoseconds> cases[] = {
      {0, 10s},       {240000, 10s},  {480000, 10s},  {744000, 15500ms},
      {1440000, 30s}, {2880000, 60s}, {4800000, 60s},
  };
  for (auto [bytes, wait] : cases) EXPECT_EQ(recording_transcript_wait(bytes), wait) << bytes;
}

TEST(TranscriptionErrorTest, DisplayTextsAndFailures) {
  auto api_error = api::ApiError::http(500, " busy ");
  struct Case {
    TranscriptionError error;
    std::string display;
    Failure failure;
  };
  // Speech that was not detected and API errors keep their own kind as failures. Service and
  // network errors become plain failures carrying the displayed text, so the "Network error: "
  // prefix is part of the message. The body " busy " is trimmed for display.
  const Case cases[] = {
      {TranscriptionError::no_speech(), "No speech detected", Failure::no_speech()},
      {TranscriptionError::service("bad audio"), "bad audio", Failure::other("bad audio")},
      {TranscriptionError::from_api(api_error), "Server error: busy", Failure::from_api(api_error)},
      {TranscriptionError::network("The realtime connection closed."),
       "Network error: The realtime connection closed.",
       Failure::other("Network error: The realtime connection closed.")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(to_failure(c.error), c.failure) << c.display;
  }
}

}  // namespace
}  // namespace tavrin_core::realtime_transcription
