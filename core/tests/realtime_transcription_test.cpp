// The realtime transcription object against the loopback speech service and
// realtime socket: connecting, server events, feeding, finishing.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "core/audio/wav.h"
#include "core/realtime_transcription/transcription.h"
#include "core/runtime/runtime.h"
#include "core/runtime/within.h"
#include "core/support/log.h"
#include "testing/audio_fixtures.h"
#include "testing/device_request_verifier.h"
#include "testing/realtime_service.h"
#include "testing/temp_dir.h"
#include "testing/test_ca.h"

namespace tavrin_core::realtime_transcription {

// Failed comparisons show the error as the user reads it.
void PrintTo(const TranscriptionError& error, std::ostream* out) { *out << error.display(); }

namespace {

using namespace std::chrono_literals;
using tavrin_testing::RealtimeService;
using tavrin_testing::RecordedRequest;
using tavrin_testing::ScriptedReply;
using tavrin_testing::TestCa;
using tavrin_testing::WsAction;
using Behaviour = RealtimeService::Behaviour;
using Clock = std::chrono::steady_clock;

// Short enough that the tests which run into a limit end quickly; several of them measure their
// time against these values.
const Timings fast{.poll = 5ms, .session_wait = 400ms, .turn_wait = 300ms, .handshake_limit = 1000ms};

// The same behaviour on every connection, changed by `set`.
template <class F>
std::function<Behaviour(std::size_t)> each(F set) {
  // The setter is copied into the returned function, which the service calls later for each
  // connection, after this call has returned. Each connection starts from a default behaviour, so
  // nothing carries over from the one before.
  return [set](std::size_t connection) {
    Behaviour behaviour;
    set(behaviour, connection);
    return behaviour;
  };
}

// The default fill is not zero, so speech can be told from the closing silence, which is zeros.
Bytes audio(std::size_t size, uint8_t value = 7) { return Bytes(size, value); }

std::vector<std::size_t> append_sizes(const std::vector<RealtimeService::ClientMessage>& messages) {
  std::vector<std::size_t> sizes;
  for (const auto& message : messages) {
    if (message.type == "input_audio_buffer.append") sizes.push_back(message.audio_bytes);
  }
  return sizes;
}

// What the client sent on the first `connections` sockets, for failure messages.
std::string sent_log(const RealtimeService& service, std::size_t connections) {
  std::string log;
  for (std::size_t c = 0; c < connections; ++c) {
    for (const auto& m : service.messages(c)) log += fmt::format("[{}] {} {} ", c, m.type, m.audio_bytes);
  }
  return log;
}

// Message types without the session updates.
std::vector<std::string> feed_types(const std::vector<RealtimeService::ClientMessage>& messages) {
  // The session update is left out because its number varies, for instance when a prompt is
  // refused, while the expectations are about audio and commits.
  std::vector<std::string> types;
  for (const auto& message : messages) {
    if (message.type != "session.update") types.push_back(message.type);
  }
  return types;
}

// Each test gets a fresh runtime and loopback service, then creates the transcription itself with
// make. Tests that loop over rows replace the service first and call make again, because the
// client takes its addresses from the service in place at that moment.
class RealtimeTranscriptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime = std::move(*runtime::Runtime::create({.workers = 2}));
    service = std::make_unique<RealtimeService>(TestCa::shared());
  }
  void TearDown() override {
    // Cancelling needs a running runtime, so it comes before both resets, and the transcription is
    // let go before the runtime that carries its work.
    if (transcription) run(transcription->cancel());
    transcription.reset();
    runtime.reset();
  }

  api::ApiClient client() {
    return api::ApiClient(service->base_url(), service->realtime_url(),
                          net::HttpClient(TestCa::shared().client_context()));
  }

  std::shared_ptr<RealtimeTranscription> make(std::string language = "en",
                                              std::optional<std::string> prompt = std::nullopt,
                                              Timings timings = fast) {
    // The fixed transaction and device ids come back in the session request body, and the key
    // signs that request, so a test can check them with the key's public half.
    TranscriptionConfiguration configuration{
        std::move(language), {"txn-1", "device-1", key}, std::move(prompt)};
    transcription = RealtimeTranscription::create(*runtime, client(), std::move(configuration), timings);
    return transcription;
  }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    // Blocks the test's thread until the task ends. Two layers of result can come back: a failure
    // of the run itself is thrown here, while an operation's own error is returned inside the
    // value for the test to look at.
    auto result = runtime->block_on(std::move(task));
    if (!result) throw std::runtime_error(result.error().display());
    if constexpr (!std::is_void_v<T>) return std::move(*result);
  }

  // Gives a snapshot that later events do not change. A test that checks several fields against
  // each other should take one snapshot, since two calls may see two different moments.
  State state() {
    auto copy =
        [](std::shared_ptr<RealtimeTranscription> t) -> boost::asio::awaitable<std::shared_ptr<State>> {
      co_return std::make_shared<State>(co_await t->state());
    };
    return *run(copy(transcription));
  }

  // Asks every 5 ms until the condition holds or the limit passes. Some callers ignore the state
  // they are given and look at the service or the log instead, using this only as a bounded wait.
  bool eventually(const std::function<bool(const State&)>& condition, std::chrono::milliseconds limit = 3s) {
    auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      if (condition(state())) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  // Starts and waits until the session is confirmed.
  void start_ready() {
    // A start that succeeds means the socket is open, not that the session is confirmed, hence the
    // second wait. A failed assertion here ends this helper only, not the test that called it.
    auto started = run(transcription->start());
    ASSERT_TRUE(started) << started.error().display();
    ASSERT_TRUE(eventually([](const State& s) { return s.session_ready; }));
  }

  proof::SigningKey key = proof::SigningKey::generate();
  std::unique_ptr<runtime::Runtime> runtime;
  std::unique_ptr<RealtimeService> service;
  std::shared_ptr<RealtimeTranscription> transcription;
};

// The padded language shows two different treatments: the session request carries it trimmed, as
// "en", while the update on the socket carries "  en " as given.
TEST_F(RealtimeTranscriptionTest, ConnectsWithTheSecretAndSendsTheExactSessionUpdate) {
  service->grant_sessions(1);
  make("  en ", "Vocabulary the speaker uses: Tavrin");
  start_ready();

  auto requests = service->speech().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/api/v1/realtime/session");
  EXPECT_EQ(requests[0].body, R"({"language":"en","transaction_id":"txn-1","device_id":"device-1"})");
  // The signed payload holds the language alone; the transaction and device ids are in the body
  // beside it but not in the payload.
  auto verified = tavrin_testing::verify_device_request(requests[0], key.public_key());
  ASSERT_TRUE(verified) << verified.error();
  EXPECT_EQ(verified->payload, nlohmann::ordered_json({{"language", "en"}}));
  auto upgrades = service->socket().upgrades();
  ASSERT_EQ(upgrades.size(), 1u);
  EXPECT_EQ(upgrades[0].target, "/v1/realtime");
  EXPECT_EQ(upgrades[0].header("Authorization"), "Bearer secret-0");

  auto messages = service->messages(0);
  // Exactly one message: with no audio fed, a confirmed session leads to nothing further being
  // sent.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(
      messages[0].text,
      R"({"type":"session.update","session":{"type":"transcription","audio":{"input":{"format":)"
      R"({"type":"audio/pcm","rate":24000},"transcription":{"model":"gpt-transcribe","language":"  en ",)"
      R"("prompt":"Vocabulary the speaker uses: Tavrin"},"turn_detection":null}}}})");
  EXPECT_TRUE(state().prompt_sent);
  EXPECT_TRUE(run(transcription->is_connected()));
}

TEST_F(RealtimeTranscriptionTest, AFailedFirstAttemptIsRetriedOnceWithAFreshSession) {
  // Captures must exist before the work begins, or the lines logged during the start are missed.
  support::log::Capture logs(spdlog::level::warn);
  // Queued ahead of the granted session, so the first request gets it. Its secret contains a line
  // break and cannot go into the Authorization header, so the attempt ends before a socket is
  // opened. The retry then takes the first granted secret, secret-0.
  service->speech().enqueue(
      "/api/v1/realtime/session",
      ScriptedReply::json(200, R"({"client_secret":"line\nbreak","expires_at":1,"model":"m"})"));
  service->grant_sessions(1);
  make();
  start_ready();
  EXPECT_EQ(service->session_requests(), 2u);
  // The unusable secret opened no socket; the second secret did.
  EXPECT_EQ(service->socket().accepted_sockets(), 1u);
  ASSERT_EQ(service->socket().upgrades().size(), 1u);
  EXPECT_EQ(service->socket().upgrades()[0].header("Authorization"), "Bearer secret-0");
  EXPECT_TRUE(
      logs.contains(spdlog::level::warn, "tavrin_core::realtime_transcription",
                    "realtime connection failed, retrying with a fresh session: Network error: invalid "
                    "client secret"));
}

TEST_F(RealtimeTranscriptionTest, StartFailures) {
  struct Case {
    const char* name;
    std::string language;
    std::vector<ScriptedReply> replies;
    TranscriptionError::Kind kind;
    // A blank language is refused before anything is sent. The other rows show two requests, the
    // first attempt and its single retry.
    std::size_t requests;
  };
  // Valid JSON with status 200 but without the expiry, to show that an incomplete reply counts as
  // a failed attempt like a refused one.
  const std::string no_expiry = R"({"client_secret":"s","model":"m"})";
  const Case cases[] = {
      {"blank language", "   ", {}, TranscriptionError::Kind::Api, 0},
      {"session refused",
       "en",
       {ScriptedReply::json(500, R"({"error":"no"})"), ScriptedReply::json(403, "{}")},
       TranscriptionError::Kind::Api,
       2},
      {"reply without expires_at",
       "en",
       {ScriptedReply::json(200, no_expiry), ScriptedReply::json(200, no_expiry)},
       TranscriptionError::Kind::Api,
       2},
  };
  for (const auto& c : cases) {
    // A new service for each row starts the request and socket counts at zero again.
    service = std::make_unique<RealtimeService>(TestCa::shared());
    for (const auto& reply : c.replies) service->speech().enqueue("/api/v1/realtime/session", reply);
    support::log::Capture logs(spdlog::level::warn);
    make(c.language);
    auto started = run(transcription->start());
    ASSERT_FALSE(started) << c.name;
    EXPECT_EQ(started.error().kind, c.kind) << c.name;
    EXPECT_EQ(service->session_requests(), c.requests) << c.name;
    EXPECT_EQ(service->socket().accepted_sockets(), 0u) << c.name;
    // One captured line per row, also where two attempts failed, so a failing start does not fill
    // the log.
    EXPECT_EQ(logs.records_for("tavrin_core::realtime_transcription").size(), 1u) << c.name;
  }
}

TEST_F(RealtimeTranscriptionTest, AStalledHandshakeFailsWithinItsBound) {
  // Two sessions, because each of the two attempts uses up one before its handshake stalls.
  service->grant_sessions(2);
  service->socket().stall_handshakes(true);
  make("en", std::nullopt,
       Timings{.poll = 5ms, .session_wait = 400ms, .turn_wait = 600ms, .handshake_limit = 300ms});
  auto begun = Clock::now();
  auto started = run(transcription->start());
  auto took = Clock::now() - begun;
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().kind, TranscriptionError::Kind::Network);
  // Two attempts of 300 ms each give the lower bound, which also shows that the second attempt had
  // a full limit of its own. The upper bound leaves room for a slow machine.
  EXPECT_GE(took, 600ms);
  EXPECT_LT(took, 3s);
  EXPECT_EQ(service->session_requests(), 2u);
}

// The refusal is answered on the same socket: one session is granted, and both updates arrive on
// connection 0. The second must equal the message built without a prompt, byte for byte.
TEST_F(RealtimeTranscriptionTest, ARejectedVocabularyPromptIsSentAgainWithoutIt) {
  support::log::Capture logs(spdlog::level::warn);
  service->grant_sessions(1);
  service->set_behaviour(each([](Behaviour& b, std::size_t) { b.reject_prompt = true; }));
  make("en", "Vocabulary the speaker uses: Tavrin");
  start_ready();
  auto messages = service->messages(0);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_TRUE(
      messages[0].json.contains(nlohmann::json::json_pointer("/session/audio/input/transcription/prompt")));
  EXPECT_EQ(messages[1].text, session_update_message("en", std::nullopt));
  // With the flag cleared, a further error is no longer taken for a refused prompt but fails the
  // socket.
  EXPECT_FALSE(state().prompt_sent);
  EXPECT_FALSE(state().failure);
  EXPECT_TRUE(logs.contains(
      spdlog::level::warn, "tavrin_core::realtime_transcription",
      "realtime session rejected the vocabulary prompt; continuing without it: prompt not allowed"));
}

TEST_F(RealtimeTranscriptionTest, AnErrorAfterReadinessStopsReadingWithoutReconnecting) {
  // The second session is there so that an unwanted reconnection would succeed and show up in the
  // request count, instead of failing unnoticed.
  service->grant_sessions(2);
  service->set_behaviour(each([](Behaviour& b, std::size_t) {
    // The completion follows directly behind the error, so it only stays out of the transcript if
    // reading stops at the error.
    b.after_confirm = {
        WsAction::text(R"({"type":"error","error":{"message":" quota exceeded "}})"),
        WsAction::text(R"({"type":"conversation.item.input_audio_transcription.completed",)"
                       R"("item_id":"x","transcript":"too late"})"),
    };
  }));
  make();
  ASSERT_TRUE(run(transcription->start()));
  ASSERT_TRUE(eventually([](const State& s) { return s.failure.has_value(); }));
  // Nothing should happen now, and that cannot be waited for. The pause gives a late event or a
  // reconnection time to show itself.
  std::this_thread::sleep_for(150ms);
  auto now = state();
  EXPECT_EQ(now.failure, TranscriptionError::service("quota exceeded"));
  EXPECT_EQ(now.transcript.combined(), "");
  EXPECT_FALSE(run(transcription->is_connected()));
  EXPECT_EQ(service->session_requests(), 1u);
  // Finishing gives back the recorded failure, trimmed to "quota exceeded", and not the lack of
  // speech that an empty transcript would suggest.
  auto finished = run(transcription->finish());
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error(), TranscriptionError::service("quota exceeded"));
}

// The binary frame ends in a cut-off UTF-8 character, which is replaced and does not cost the
// event. An unknown type and a text that is not JSON come first, to show that reading goes on past
// them.
TEST_F(RealtimeTranscriptionTest, BinaryEventsAreReadAsTextAndUnknownOnesAreSkipped) {
  service->grant_sessions(1);
  service->set_behaviour(each([](Behaviour& b, std::size_t) {
    b.after_confirm = {
        WsAction::text(R"({"type":"response.created"})"),
        WsAction::text("not json"),
        WsAction::binary(
            "{\"type\":\"conversation.item.input_audio_transcription.completed\",\"item_id\":\"b\","
            "\"transcript\":\"caf\xC3\"}"),
        WsAction::text(
            R"({"type":"conversation.item.input_audio_transcription.delta","item_id":"c","delta":"next"})"),
        WsAction::text(R"({"type":"conversation.item.input_audio_transcription.failed","item_id":"c"})"),
    };
  }));
  support::log::Capture logs(spdlog::level::err);
  // The failed item belongs to no turn the client committed, so the state records no failure and
  // the log line is the sign to wait for. Events are handled in order, so once it is there the
  // earlier ones have been applied as well.
  auto turn_failed = [&] {
    return logs.contains(spdlog::level::err, "tavrin_core::realtime_transcription",
                         "realtime transcription of a committed turn failed item=c");
  };
  make();
  start_ready();
  ASSERT_TRUE(eventually([&](const State&) { return turn_failed(); }));
  // The failed item keeps its partial text.
  EXPECT_EQ(state().transcript.combined(), "caf\xEF\xBF\xBD next");
  EXPECT_FALSE(state().failure);
  EXPECT_TRUE(run(transcription->is_connected()));
}

TEST_F(RealtimeTranscriptionTest, AppendsLeaveInMessagesOfAtLeast2400BytesAndCommitsNeed4800) {
  service->grant_sessions(1);
  make();
  start_ready();
  // 1000 bytes are below the 2400 an append needs and wait; another 1400 make exactly 2400 and
  // leave at once. 2399 wait again until the commit sends them off, short as they are. That makes
  // 4799 since the last commit, one byte under what a commit needs.
  run(transcription->append_audio(audio(1000), true));
  EXPECT_EQ(state().pending_audio.size(), 1000u);
  run(transcription->append_audio(audio(1400), true));
  EXPECT_TRUE(state().pending_audio.empty());
  run(transcription->append_audio(audio(2399), true));
  run(transcription->commit_buffered_audio());  // 4799 appended: no commit
  EXPECT_EQ(state().open_turns, 0u);
  run(transcription->append_audio(audio(1), true));
  // The single byte goes out as an append of its own and brings the total to 4800, which now
  // allows the commit. The short commit before it has not reset the count.
  run(transcription->commit_buffered_audio());  // 4800
  // Five messages: the session update, three appends and one commit.
  ASSERT_TRUE(service->wait_until([&] { return service->messages(0).size() >= 5; }));
  auto messages = service->messages(0);
  EXPECT_EQ(append_sizes(messages), (std::vector<std::size_t>{2400, 2399, 1}));
  EXPECT_EQ(feed_types(messages),
            (std::vector<std::string>{"input_audio_buffer.append", "input_audio_buffer.append",
                                      "input_audio_buffer.append", "input_audio_buffer.commit"}));
  ASSERT_TRUE(
      eventually([](const State& s) { return s.open_turns == 0 && !s.transcript.combined().empty(); }));
  EXPECT_EQ(run(transcription->committed_transcript()), "turn 0");
}

// Chunks handed over together are joined, then cut into as many appends as there were full chunks
// among them. 2400, 2400 and 1000 bytes hold two full chunks, so 5800 bytes leave as two appends
// of 2900. Three chunks of 1000 hold none but reach the minimum together and leave as one.
TEST_F(RealtimeTranscriptionTest, ChunksAppendedTogetherLeaveAsOneAppendPerFullChunk) {
  struct Case {
    const char* name;
    std::vector<std::size_t> chunks;
    std::vector<std::size_t> appends;
    std::size_t waiting;
  };
  const Case cases[] = {
      {"two full chunks", {2400, 2400}, {2400, 2400}, 0},
      {"a short chunk after them", {2400, 2400, 1000}, {2900, 2900}, 0},
      {"short chunks filling one", {1000, 1000, 1000}, {3000}, 0},
      {"too short for one", {1000, 1000}, {}, 2000},
  };
  for (const auto& c : cases) {
    // The transcription of the row before is stopped while its service still exists, before the
    // service is replaced.
    if (transcription) run(transcription->cancel());
    service = std::make_unique<RealtimeService>(TestCa::shared());
    service->grant_sessions(1);
    make();
    start_ready();
    std::vector<RealtimeTranscription::AudioChunk> chunks;
    std::string expected;
    for (std::size_t i = 0; i < c.chunks.size(); ++i) {
      // Filled with its index, so that joined chunks in the wrong order would show in the bytes
      // received.
      chunks.push_back({audio(c.chunks[i], static_cast<uint8_t>(i)), true});
      expected += std::string(c.chunks[i], static_cast<char>(i));
    }
    run(transcription->append_audio(std::move(chunks)));
    EXPECT_EQ(state().pending_audio.size(), c.waiting) << c.name;
    ASSERT_TRUE(service->wait_until([&] { return append_sizes(service->messages(0)) == c.appends; }))
        << c.name;
    // Audio that is still waiting has not reached the service, so nothing is expected there.
    EXPECT_EQ(service->audio(0), c.waiting == 0 ? expected : std::string()) << c.name;
  }
}

TEST_F(RealtimeTranscriptionTest, AudioBeforeTheSessionIsReadyIsHeldAndPassedOnInOrder) {
  service->grant_sessions(1);
  // The start returns before the late confirmation, which leaves 200 ms to feed audio that has to
  // be held.
  service->set_behaviour(each([](Behaviour& b, std::size_t) { b.confirm_delay = 200ms; }));
  make();
  ASSERT_TRUE(run(transcription->start()));
  // Only the third chunk is voiced, yet all five are held: the flag decides about turns, not about
  // what is kept.
  for (uint8_t i = 0; i < 5; ++i) run(transcription->append_audio(audio(1000, i), i == 2));
  EXPECT_EQ(state().held_chunks.size(), 5u);
  // Passing on applies the usual minimum. Three chunks of 1000 bytes reach 3000 and leave
  // together; the other two make 2000, below 2400, and stay pending.
  ASSERT_TRUE(eventually([](const State& s) { return s.session_ready && s.held_chunks.empty(); }));
  ASSERT_TRUE(service->wait_until([&] { return append_sizes(service->messages(0)).size() == 1; }));
  EXPECT_EQ(append_sizes(service->messages(0)), (std::vector<std::size_t>{3000}));
  std::string expected;
  for (char i = 0; i < 3; ++i) expected += std::string(1000, i);
  EXPECT_EQ(service->audio(0), expected);
  // The last two chunks wait for more audio.
  EXPECT_TRUE(eventually([](const State& s) { return s.pending_audio.size() == 2000; }));
  // Looked at again after the last two chunks have arrived in the pending audio, to be sure they
  // caused no second append.
  EXPECT_EQ(append_sizes(service->messages(0)), (std::vector<std::size_t>{3000}));
}

// Finishing adds 4800 bytes of silence and commits only if voiced audio came since the last
// commit. Here the 2000 pending bytes and the silence leave as one append of 6800. Without a voice
// nothing is sent, not even the pending audio, and the result is that there was no speech.
TEST_F(RealtimeTranscriptionTest, FinishingClosesTheLastTurnWithSilenceOnlyAfterVoicedAudio) {
  struct Case {
    const char* name;
    bool voiced;
    std::vector<std::size_t> appends;
    std::vector<std::string> types;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {"voiced", true, {6800}, {"input_audio_buffer.append", "input_audio_buffer.commit"}, "turn 0"},
      {"unvoiced", false, {}, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    service = std::make_unique<RealtimeService>(TestCa::shared());
    service->grant_sessions(1);
    make();
    start_ready();
    run(transcription->append_audio(audio(2000), c.voiced));
    auto finished = run(transcription->finish());
    if (c.text) {
      ASSERT_TRUE(finished) << c.name << ": " << finished.error().display();
      EXPECT_EQ(*finished, *c.text) << c.name;
    } else {
      ASSERT_FALSE(finished) << c.name;
      EXPECT_EQ(finished.error(), TranscriptionError::no_speech()) << c.name;
    }
    auto messages = service->messages(0);
    EXPECT_EQ(append_sizes(messages), c.appends) << c.name;
    EXPECT_EQ(feed_types(messages), c.types) << c.name;
    if (c.voiced) {
      EXPECT_EQ(service->audio(0), std::string(2000, 7) + std::string(4800, '\0'));
    }
    // Finishing closed the socket with a close frame.
    EXPECT_TRUE(service->wait_until(
        [&] {
          auto frames = service->socket().frames(0);
          return !frames.empty() && frames.back().kind == tavrin_testing::WsFrame::Kind::Close;
        },
        2s))
        << c.name;
    EXPECT_FALSE(run(transcription->is_connected()));
    // Audio after finishing is dropped.
    run(transcription->append_audio(audio(10), true));
    // The pending audio is empty only in the voiced row; in the other the 2000 unvoiced bytes
    // remain, and the 10 late bytes were added to neither queue.
    EXPECT_TRUE(state().held_chunks.empty() && state().pending_audio.empty() == c.voiced);
  }
}

TEST_F(RealtimeTranscriptionTest, WaitsForTheLastTurnAreWokenByItsTranscriptNotByThePoll) {
  // With an hour's poll and an hour's waits, only the transcript's arrival
  // can end them within the bound.
  const Timings hour_poll{.poll = 1h, .session_wait = 1h, .turn_wait = 1h, .handshake_limit = 1000ms};
  // Wraps the plain string in the same result type that finish gives, so that both can stand in
  // one conditional expression below.
  auto committed = [](std::shared_ptr<RealtimeTranscription> t)
      -> boost::asio::awaitable<std::expected<std::string, TranscriptionError>> {
    co_return co_await t->committed_transcript();
  };
  for (const bool finishing : {true, false}) {
    service = std::make_unique<RealtimeService>(TestCa::shared());
    service->grant_sessions(1);
    make("en", std::nullopt, hour_poll);
    start_ready();
    // Neither branch commits the turn by hand: both calls have to close it themselves before they
    // wait for its text.
    run(transcription->append_audio(audio(6800), true));
    auto text = run(runtime::within(60s, finishing ? transcription->finish() : committed(transcription)));
    ASSERT_TRUE(text) << finishing << ": " << text.error().description();
    EXPECT_EQ(*text, "turn 0") << finishing;
    // The second branch does not finish, so its socket would otherwise still be open when the
    // service is replaced or the test ends.
    run(transcription->cancel());
  }
}

TEST_F(RealtimeTranscriptionTest, AnUnansweredTurnFailsAfterTheTurnWaitEvenWithTextSoFar) {
  // With 1 the first turn has its text and the last one never gets any; with 0 neither is
  // answered. Both must fail alike.
  for (std::size_t answered : {1, 0}) {
    service = std::make_unique<RealtimeService>(TestCa::shared());
    service->grant_sessions(1);
    service->set_behaviour(each([answered](Behaviour& b, std::size_t) { b.answered_turns = answered; }));
    make();
    start_ready();
    run(transcription->append_audio(audio(4800), true));
    run(transcription->commit_buffered_audio());
    if (answered) {
      ASSERT_TRUE(eventually([](const State& s) { return s.open_turns == 0; })) << answered;
    }
    // Starts another turn, which finishing closes with silence and then waits for in vain.
    run(transcription->append_audio(audio(2400), true));
    auto begun = Clock::now();
    auto finished = run(transcription->finish());
    auto took = Clock::now() - begun;
    // The turn wait is used up in full, since an answer might still come until then, and not much
    // more than that, so finishing stays bounded.
    EXPECT_GE(took, fast.turn_wait) << answered;
    EXPECT_LT(took, fast.turn_wait + 1s) << answered;
    // "turn 0" alone would pass half of the speech off as the whole.
    ASSERT_FALSE(finished) << answered << ": " << *finished;
    EXPECT_EQ(finished.error().display(),
              "The transcription service did not transcribe all of the speech in time.");
  }
}

// The socket opens, but the session is never confirmed, so the 3000 voiced bytes stay held. The
// result has to name the service: reporting no speech would hide that the speaker was never
// transcribed.
TEST_F(RealtimeTranscriptionTest, SpeechHeldBecauseTheSessionNeverGotReadyIsAFailureOfItsOwn) {
  service->grant_sessions(1);
  service->set_behaviour(each([](Behaviour& b, std::size_t) { b.confirm_session = false; }));
  make();
  ASSERT_TRUE(run(transcription->start()));
  run(transcription->append_audio(audio(3000), true));
  auto finished = run(transcription->finish());
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error().kind, TranscriptionError::Kind::Service);
  EXPECT_EQ(finished.error().display(),
            "The transcription service did not get ready, so the audio was not sent.");
  EXPECT_TRUE(append_sizes(service->messages(0)).empty());
}

TEST_F(RealtimeTranscriptionTest, AServerCloseReconnectsAndSendsTheHeldAudioOnTheNewSocket) {
  support::log::Capture logs(spdlog::level::warn);
  // The second session is answered 300 ms late, which keeps the client reconnecting long enough
  // for the commit and the new audio below to fall into that time.
  service->grant_sessions(1);
  service->grant_sessions(1, 300ms);  // the reconnection's session comes late
  make();
  start_ready();
  // 3000 bytes pass the minimum and are written at once; the 1000 after them are below it and stay
  // pending. The close therefore meets audio in both places.
  run(transcription->append_audio(audio(3000, 1), true));  // sent on the first socket, not committed
  run(transcription->append_audio(audio(1000, 3), true));  // waiting for the next append
  ASSERT_TRUE(service->wait_until([&] { return append_sizes(service->messages(0)).size() == 1; }));
  service->socket().act(0, {WsAction::close()});
  // The second session request is the proof that the client has noticed the close and is
  // reconnecting.
  ASSERT_TRUE(eventually([&](const State&) { return service->session_requests() == 2; }));
  // While reconnecting: a commit writes nothing and loses nothing, new audio is held.
  run(transcription->commit_buffered_audio());
  run(transcription->append_audio(audio(2500, 2), true));
  EXPECT_EQ(state().open_turns, 0u);
  ASSERT_TRUE(eventually([](const State& s) { return s.session_ready; }));
  EXPECT_FALSE(state().failure);

  auto finished = run(transcription->finish());
  ASSERT_TRUE(finished) << finished.error().display() << "; sent: " << sent_log(*service, 2);
  EXPECT_EQ(*finished, "turn 0");
  ASSERT_EQ(service->socket().upgrades().size(), 2u);
  EXPECT_EQ(service->socket().upgrades()[1].header("Authorization"), "Bearer secret-1");
  // The new socket gets the speech from the last commit on, in spoken order: what the old socket
  // had been sent, what was pending, what was held, then the closing silence. Audio written but
  // never committed has to be sent again, because the new session knows nothing of it.
  EXPECT_EQ(service->audio(1),
            std::string(3000, 1) + std::string(1000, 3) + std::string(2500, 2) + std::string(4800, '\0'));
  EXPECT_TRUE(logs.contains(spdlog::level::warn, "tavrin_core::realtime_transcription",
                            "realtime socket reconnecting with a fresh session"));
  EXPECT_TRUE(logs.contains(spdlog::level::err, "tavrin_core::realtime_transcription",
                            "realtime receive failed: Network error: The realtime connection closed."));
}

TEST_F(RealtimeTranscriptionTest, TurnsCommittedOnAFailedSocketAreSentAgainOnTheNewOne) {
  service->grant_sessions(2);
  // The first connection answers no turn and later ones answer each, so the text can only come
  // from the second socket.
  service->set_behaviour(
      each([](Behaviour& b, std::size_t connection) { b.answered_turns = connection == 0 ? 0 : SIZE_MAX; }));
  make();
  start_ready();
  run(transcription->append_audio(audio(4800, 3), true));
  run(transcription->commit_buffered_audio());
  // The turn is committed but unanswered when the connection is dropped, which is the state that
  // makes it a turn to send again.
  EXPECT_EQ(state().open_turns, 1u);
  service->socket().act(0, {WsAction::drop()});
  ASSERT_TRUE(eventually([&](const State&) { return service->session_requests() == 2; }));
  // Readiness is cleared when the socket fails, so this is the new session's.
  ASSERT_TRUE(eventually([](const State& s) { return s.session_ready; }));
  auto finished = run(transcription->finish());
  ASSERT_TRUE(finished) << finished.error().display() << "; sent: " << sent_log(*service, 2);
  EXPECT_EQ(*finished, "turn 0");
  // The turn goes again as it was, committed on its own.
  EXPECT_EQ(service->audio(1), std::string(4800, 3));
  EXPECT_EQ(feed_types(service->messages(1)),
            (std::vector<std::string>{"input_audio_buffer.append", "input_audio_buffer.commit"}));
}

TEST_F(RealtimeTranscriptionTest, AFailedReconnectionIsTheResultAndKeepsTheAudioFromPassingAsSuccess) {
  service->grant_sessions(1);  // the reconnection's session request gets status 500
  make();
  start_ready();
  run(transcription->append_audio(audio(3000), true));
  service->socket().act(0, {WsAction::close()});
  // Waits for the API kind in particular, the refused session, and so passes over a failure of
  // another kind that may be recorded first.
  ASSERT_TRUE(eventually(
      [](const State& s) { return s.failure && s.failure->kind == TranscriptionError::Kind::Api; }));
  auto now = state();
  // The failed socket's counts are back at zero, since its unanswered audio was taken back to be
  // sent again. Finishing must still report the failure, although no turn looks open any more.
  EXPECT_EQ(now.appended_since_commit, 0u);
  EXPECT_EQ(now.open_turns, 0u);
  auto finished = run(transcription->finish());
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error().kind, TranscriptionError::Kind::Api);
  EXPECT_EQ(finished.error().display(), "Server error: too many sessions");
}

TEST_F(RealtimeTranscriptionTest, FinishingBeforeAReconnectionEndsKeepsTheSpeechAsAFailure) {
  service->grant_sessions(1);
  // Finishing gives up after the 400 ms session wait, while the new session's answer takes 600 ms,
  // so the reconnection is still under way when the result is due.
  service->grant_sessions(1, 600ms);  // longer than the session wait
  make();
  start_ready();
  service->socket().act(0, {WsAction::close()});
  ASSERT_TRUE(eventually([&](const State&) { return service->session_requests() == 2; }));
  run(transcription->append_audio(audio(3000), true));
  auto finished = run(transcription->finish());
  ASSERT_FALSE(finished);
  // The result is the error that broke the first socket. The 3000 held bytes are speech that was
  // not sent, so it may not be reported as no speech.
  EXPECT_EQ(finished.error(), TranscriptionError::network("The realtime connection closed."));
  // The late socket is closed as soon as it opens.
  EXPECT_TRUE(service->wait_until(
      [&] {
        // Connection 1 is the late one. Its opening has to be noticed after finishing has ended,
        // or it would stay open with nobody using it.
        auto frames = service->socket().frames(1);
        return !frames.empty() && frames.back().kind == tavrin_testing::WsFrame::Kind::Close;
      },
      3s));
  EXPECT_FALSE(run(transcription->is_connected()));
}

TEST_F(RealtimeTranscriptionTest, AudioGivenUpWhileReconnectingMakesTheResultAFailure) {
  service->grant_sessions(1);
  // The late session keeps the client without a socket while the 31 seconds are fed, so they pile
  // up in the held audio.
  service->grant_sessions(1, 400ms);
  make();
  start_ready();
  run(transcription->append_audio(audio(3000), true));
  service->socket().act(0, {WsAction::close()});
  ASSERT_TRUE(eventually([&](const State&) { return service->session_requests() == 2; }));
  // More than the 30 seconds that are held meanwhile.
  for (int i = 0; i < 31; ++i) run(transcription->append_audio(audio(policy::bytes_per_second), true));
  ASSERT_TRUE(eventually([](const State& s) { return s.session_ready; }));
  // 31 seconds against a limit of 30 have to lose something. The loss stays recorded after the new
  // session is ready, so a working socket does not turn an incomplete text into a success.
  EXPECT_GT(state().lost_audio_bytes, 0u);
  auto finished = run(transcription->finish());
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error().display(), "Network error: Some audio was lost while reconnecting.");
}

// The second session would let a reconnection succeed, so the count of one request shows that none
// was tried. The close that a cancel causes is not an error and leaves no failure behind.
TEST_F(RealtimeTranscriptionTest, ClosingAfterCancelRecordsNothingAndDoesNotReconnect) {
  service->grant_sessions(2);
  make();
  start_ready();
  run(transcription->cancel());
  std::this_thread::sleep_for(150ms);
  EXPECT_FALSE(state().failure);
  EXPECT_EQ(service->session_requests(), 1u);
  EXPECT_EQ(run(transcription->committed_transcript()), "");
  // Audio that comes after the cancel is neither held nor noted as voiced, so there is nothing a
  // later call would wait for or send.
  run(transcription->append_audio(audio(3000), true));
  EXPECT_TRUE(state().held_chunks.empty());
  EXPECT_FALSE(state().voiced_since_commit);
}

TEST_F(RealtimeTranscriptionTest, SendAfterCloseWritesNothing) {
  service->grant_sessions(1);
  make();
  start_ready();
  run(transcription->close());
  auto sent = run(transcription->send(commit_message()));
  // Sending on a closed socket is not an error: the outer result is good and the flag inside says
  // that nothing was written.
  ASSERT_TRUE(sent);
  EXPECT_FALSE(*sent);
  EXPECT_EQ(feed_types(service->messages(0)), std::vector<std::string>{});
}

// The transcript of a turn here names its audio: "value:count" for each run
// of equal bytes. The final text then tells exactly which audio was
// transcribed, in which order.
std::string runs_text(std::size_t, const std::string& audio) {
  // 3000 bytes of 4, 1000 of 5 and 4800 of 0 become "4:3000 5:1000 0:4800".
  std::string text;
  for (std::size_t i = 0; i < audio.size();) {
    auto j = audio.find_first_not_of(audio[i], i);
    // The last run has no differing byte after it and ends with the audio.
    if (j == std::string::npos) j = audio.size();
    if (!text.empty()) text += ' ';
    // The byte is made unsigned first; a plain char of 128 or more may be negative and would print
    // as a huge number.
    text += fmt::format("{}:{}", static_cast<unsigned>(static_cast<uint8_t>(audio[i])), j - i);
    i = j;
  }
  return text;
}

using Runs = std::vector<std::pair<unsigned, std::size_t>>;

// The runs of a whole transcript, runs of one value merged across turns.
Runs runs_of(const std::string& text) {
  // A chunk split between two turns appears in both texts: "2:600" at the end of one and "2:600"
  // at the start of the next count as one run of 1200, so the comparison does not depend on where
  // turns were cut.
  Runs runs;
  std::istringstream words(text);
  std::string word;
  while (words >> word) {
    auto colon = word.find(':');
    // A word without a colon is no run at all. 999 is above any byte value, so the result can
    // never equal an expected list.
    if (colon == std::string::npos) return {{999, 0}};
    auto value = static_cast<unsigned>(std::stoul(word.substr(0, colon)));
    auto count = std::stoul(word.substr(colon + 1));
    if (!runs.empty() && runs.back().first == value) {
      runs.back().second += count;
    } else {
      runs.emplace_back(value, count);
    }
  }
  return runs;
}

std::string describe(const Runs& runs) {
  std::string text;
  for (auto [value, count] : runs) text += fmt::format("{}:{} ", value, count);
  return text;
}

class RealtimeFaultTest : public RealtimeTranscriptionTest {
 protected:
  // Two chunks reach the 2400 bytes of an append and four the 4800 a commit needs, so a turn ended
  // after every fourth chunk is just long enough to be committed.
  static constexpr std::size_t chunk_size = 1200;

  // Feeds `chunks` voiced chunks of distinct values as a dictation does,
  // ending a turn after every fourth; gives the runs a full transcript has.
  Runs feed(std::size_t chunks, std::chrono::milliseconds gap = 4ms) {
    Runs expected;
    // Values start at 1, because 0 marks the silence, and must stay below 256 to remain distinct.
    for (std::size_t i = 1; i <= chunks; ++i) {
      run(transcription->append_audio(audio(chunk_size, static_cast<uint8_t>(i)), true));
      expected.emplace_back(static_cast<unsigned>(i), chunk_size);
      if (i % 4 == 0) run(transcription->commit_buffered_audio());
      std::this_thread::sleep_for(gap);
    }
    // Chunks left over after the last group of four form an open turn, which finishing closes with
    // silence. 22 chunks give five full turns and two chunks more; 20 would leave nothing to
    // close.
    if (chunks % 4 != 0) expected.emplace_back(0, 4800);  // the closing silence
    return expected;
  }

  // Longer waits than usual, so that a reconnection fits inside them, with a pause before
  // reconnecting of only 20 ms to keep the tests short.
  Timings timings() {
    Timings timings = fast;
    timings.session_wait = 2000ms;
    timings.turn_wait = 1500ms;
    timings.reconnect_pause = 20ms;
    return timings;
  }
};

TEST_F(RealtimeFaultTest, EveryFaultEndsWithAllTheAudioTranscribedInOrderOrWithAFailure) {
  struct Case {
    const char* name;
    std::function<void(Behaviour&)> fault;  // on the first socket only
    std::optional<std::string> error;       // nothing: the whole speech is transcribed
    bool every_socket = false;
    // Connections expected in total: 2 where the fault breaks the first socket, 1 where it does
    // not.
    std::size_t sockets = 1;
  };
  // In steady feeding a turn is two appends, so a drop after the fifth falls inside the third
  // turn, with committed turns before it and uncommitted audio behind. The rows with a partial
  // text check that it is not kept beside the text of the second attempt. The last two rows keep
  // the socket but lose a turn, which has to end in an error and not in a shorter text.
  const Case cases[] = {
      {"dropped with a close frame after 5 appends",
       [](Behaviour& b) { b.drop_after_appends = 5; },
       {},
       false,
       2},
      {"reset after 5 appends",
       [](Behaviour& b) {
         b.drop_after_appends = 5;
         b.drop = Behaviour::Drop::TcpReset;
       },
       {},
       false,
       2},
      {"partial text of a turn, then a drop",
       [](Behaviour& b) { b.drop_after_partial_of_turn = 1; },
       {},
       false,
       2},
      {"partial text, then a reset",
       [](Behaviour& b) {
         b.drop_after_partial_of_turn = 2;
         b.drop = Behaviour::Drop::TcpReset;
       },
       {},
       false,
       2},
      {"turns answered out of order, then a drop",
       [](Behaviour& b) {
         b.reverse_first = 2;
         b.drop_after_partial_of_turn = 2;
       },
       {},
       false,
       2},
      {"turns answered out of order", [](Behaviour& b) { b.reverse_first = 3; }, {}},
      {"session confirmed late", [](Behaviour& b) { b.confirm_delay = 150ms; }, {}},
      {"a turn fails", [](Behaviour& b) { b.failed_turns = {1}; },
       "The transcription service could not transcribe some of the speech.", true},
      {"a turn is never answered", [](Behaviour& b) { b.ignored_turns = {0}; },
       "The transcription service did not transcribe all of the speech in time.", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service = std::make_unique<RealtimeService>(TestCa::shared());
    // More sessions than any row needs, so a surplus reconnection would succeed and be counted
    // below.
    service->grant_sessions(4);
    auto fault = c.fault;
    bool every = c.every_socket;
    service->set_behaviour([fault, every](std::size_t connection) {
      Behaviour behaviour;
      behaviour.transcript = runs_text;
      if (connection == 0 || every) fault(behaviour);
      return behaviour;
    });
    make("en", std::nullopt, timings());
    // Feeding starts without waiting for the confirmation, so the first chunks may still be held.
    ASSERT_TRUE(run(transcription->start()));
    auto expected = feed(22);
    // A drop while finishing is a failure of its own (below); this one
    // comes while feeding.
    EXPECT_TRUE(service->wait_until([&] { return service->socket().connections() >= c.sockets; }, 5s));
    if (c.sockets > 1) {
      // Finishing begins only after the new socket is in place, which keeps this apart from a
      // socket that ends during finishing.
      EXPECT_TRUE(eventually([](const State& s) { return !s.reconnecting; }));
    }
    auto finished = run(transcription->finish());
    auto sockets = service->socket().connections();
    if (c.error) {
      ASSERT_FALSE(finished) << *finished;
      EXPECT_EQ(finished.error().display(), *c.error);
    } else {
      ASSERT_TRUE(finished) << finished.error().display() << "; sent: " << sent_log(*service, sockets);
      // Compared as text, so a failure shows which runs are missing, doubled or out of order.
      EXPECT_EQ(describe(runs_of(*finished)), describe(expected)) << sent_log(*service, sockets);
    }
    // One broken socket makes one reconnection, and no socket gets audio
    // before its session is confirmed.
    EXPECT_EQ(sockets, c.sockets);
    for (std::size_t socket = 0; socket < sockets; ++socket) {
      // Counts the appends that reached the service before it had confirmed that socket's session.
      EXPECT_EQ(service->early_appends(socket), 0u) << socket;
      auto messages = service->messages(socket);
      ASSERT_FALSE(messages.empty());
      EXPECT_EQ(messages.front().type, "session.update");
    }
  }
}

TEST_F(RealtimeFaultTest, AServiceThatDropsEverySocketIsRetriedAFewTimesWithGrowingPausesThenFails) {
  service->grant_sessions(10);
  // Each socket ends at its first append, so no connection gets a turn answered, and the retries
  // have to run out.
  service->set_behaviour(each([](Behaviour& b, std::size_t) { b.drop_after_appends = 1; }));
  auto with = timings();
  with.reconnect_pause = 60ms;
  make("en", std::nullopt, with);
  ASSERT_TRUE(run(transcription->start()));
  auto begun = Clock::now();
  // 40 chunks at 10 ms take at least 400 ms, so audio keeps coming while the reconnections are
  // tried.
  feed(40, 10ms);
  ASSERT_TRUE(eventually([](const State& s) { return s.failure && !s.reconnecting; }, 5s));
  auto took = Clock::now() - begun;
  auto finished = run(transcription->finish());
  ASSERT_FALSE(finished) << *finished;
  EXPECT_EQ(finished.error(), TranscriptionError::network("The realtime connection closed."));
  // The first socket and three reconnections, after 60, 120 and 240 ms.
  EXPECT_EQ(service->socket().connections(), 1 + with.reconnect_limit);
  EXPECT_EQ(service->session_requests(), 1 + with.reconnect_limit);
  // The pause doubles each time: 60, 120 and 240 ms add up to 420.
  EXPECT_GE(took, 420ms);
  // Looks again after a pause, to be sure that giving up is final and no further connection
  // follows.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(service->socket().connections(), 1 + with.reconnect_limit);
}

// A fresh socket that the service closes at once fails beside the connect
// that opened it; the reader's give-up is the result, never cleared by the
// connect finishing after it.
TEST_F(RealtimeFaultTest, ReconnectionsClosedAsSoonAsTheyOpenEndInTheNetworkFailureAtOnce) {
  service->grant_sessions(10);
  service->set_behaviour(each([](Behaviour& b, std::size_t) { b.drop_after_appends = 1; }));
  // The first connection opens normally and breaks at its first append; the later ones are closed
  // by the service as soon as they open, before a session can be confirmed.
  service->socket().on_open([](std::size_t connection, const RecordedRequest&) {
    return connection == 0 ? std::vector<WsAction>{} : std::vector{WsAction::close(1011, "going away")};
  });
  make("en", std::nullopt, timings());
  ASSERT_TRUE(run(transcription->start()));
  feed(20, 10ms);
  // Both conditions matter: a failure alone could be one that a running reconnection still goes on
  // to repair.
  ASSERT_TRUE(eventually([](const State& s) { return s.failure && !s.reconnecting; }, 5s));
  const auto finishing = Clock::now();
  auto finished = run(transcription->finish());
  ASSERT_FALSE(finished) << *finished;
  EXPECT_EQ(finished.error().kind, TranscriptionError::Kind::Network) << finished.error().display();
  // The failure is known: finishing does not wait out the session wait.
  EXPECT_LT(Clock::now() - finishing, timings().session_wait);
  // A connection that opens and closes at once uses up an attempt like any other; otherwise the
  // client would go on reconnecting without end.
  EXPECT_EQ(service->socket().connections(), 1 + timings().reconnect_limit);
}

TEST_F(RealtimeFaultTest, AudioGivenUpBeforeTheFirstSessionWasReadyIsAFailureAndLogged) {
  // The capture starts before any audio is fed, because the loss is logged while the client is
  // still waiting for its first session.
  support::log::Capture logs(spdlog::level::err);
  service->grant_sessions(1);
  service->set_behaviour(each([](Behaviour& b, std::size_t) {
    b.confirm_delay = 300ms;
    b.transcript = runs_text;
  }));
  make("en", std::nullopt, timings());
  ASSERT_TRUE(run(transcription->start()));
  // 31 seconds of audio before the confirmation: the oldest second is given up.
  for (int i = 0; i < 31; ++i) run(transcription->append_audio(audio(policy::bytes_per_second, 5), true));
  ASSERT_TRUE(eventually([](const State& s) { return s.session_ready; }));
  // The 30 seconds that were kept may well be transcribed, but the beginning of the speech is
  // gone, so the result is a failure. Its wording differs from that of a loss while reconnecting,
  // since no socket had failed.
  auto finished = run(transcription->finish());
  ASSERT_FALSE(finished) << *finished;
  EXPECT_EQ(finished.error().display(),
            "Network error: Some audio was given up while waiting for the transcription service.");
  EXPECT_TRUE(logs.contains(spdlog::level::err, "tavrin_core::realtime_transcription",
                            "realtime audio given up: more than 30 seconds waited for the session"));
}

// The end of a turn has to be held in its place among the audio. If it were dropped, the text
// would not come until finishing; if it were sent early, the commit would come before the audio it
// is for.
TEST_F(RealtimeFaultTest, ATurnClosedWhileItsAudioIsHeldIsCommittedOnceTheAudioHasGoneOut) {
  service->grant_sessions(1);
  service->set_behaviour(each([](Behaviour& b, std::size_t) {
    b.confirm_delay = 300ms;
    b.transcript = runs_text;
  }));
  make("en", std::nullopt, timings());
  ASSERT_TRUE(run(transcription->start()));
  run(transcription->append_audio(audio(6000, 1), true));
  run(transcription->commit_buffered_audio());  // before the session is confirmed
  // Ready is not enough: the held audio goes out after the confirmation, and the flag stays set
  // until that is done.
  ASSERT_TRUE(eventually([](const State& s) { return s.session_ready && !s.passing_on; }));
  // No finish: the turn closed while held goes out by itself.
  ASSERT_TRUE(eventually([](const State& s) {
    return s.open_turns == 0 && s.transcript.combined() == "1:6000";
  })) << state().transcript.combined();
  // One commit, although the turn was closed before its audio could be sent: holding it back
  // neither loses nor repeats it.
  std::size_t commits = 0;
  for (const auto& m : service->messages(0))
    if (m.type == "input_audio_buffer.commit") ++commits;
  EXPECT_EQ(commits, 1u);
  // Nothing voiced came after the turn, so finishing adds no silence, and the text has no run of
  // zeros.
  auto finished = run(transcription->finish());
  ASSERT_TRUE(finished) << finished.error().display();
  EXPECT_EQ(*finished, "1:6000");
}

// A socket that ends while finishing, with the last turn open or its append
// or commit lost: finishing replaces it once and the turn's audio goes out
// again, so the text arrives once and in order; a second end is the failure,
// at once and after one reconnection only.
TEST_F(RealtimeFaultTest, ASocketEndingWhileFinishingIsReplacedOnceThenFails) {
  enum class Fault { AfterPartial, AtCommit, OnAppend };
  struct Case {
    const char* name;
    Fault fault;
    Behaviour::Drop drop;
    // Connections with a number below this one get the fault: 1 breaks the first socket only, 2
    // its replacement as well.
    std::size_t dropping;  // sockets with the fault
  };
  const Case cases[] = {
      {"after a partial text, close frame", Fault::AfterPartial, Behaviour::Drop::CloseFrame, 1},
      {"after a partial text, reset", Fault::AfterPartial, Behaviour::Drop::TcpReset, 1},
      {"at the commit", Fault::AtCommit, Behaviour::Drop::CloseFrame, 1},
      {"on the flush's append", Fault::OnAppend, Behaviour::Drop::TcpReset, 1},
      {"every socket, close frame", Fault::AfterPartial, Behaviour::Drop::CloseFrame, 2},
      {"every socket, reset", Fault::AtCommit, Behaviour::Drop::TcpReset, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service = std::make_unique<RealtimeService>(TestCa::shared());
    service->grant_sessions(3);
    service->set_behaviour(each([c](Behaviour& b, std::size_t connection) {
      b.transcript = runs_text;
      // A short delay before the answers, so finishing is already waiting when the socket ends.
      b.transcript_delay = 50ms;
      b.drop = c.drop;
      // Later sockets keep the transcript and the delay but have nothing that sets off a drop.
      if (connection >= c.dropping) return;
      switch (c.fault) {
        case Fault::AfterPartial: b.drop_after_partial_of_turn = 0; break;
        case Fault::AtCommit: b.drop_at_commit_of_turn = 0; break;
        // The first append is the 3000 bytes, sent before finishing. The second is what finishing
        // itself sends, the 1000 pending bytes with the silence, so the socket breaks on that one.
        case Fault::OnAppend: b.drop_after_appends = 2; break;
      }
    }));
    auto with = timings();
    // Much longer than the 2 seconds allowed below, so a client that missed the end of the socket
    // and waited for the turn would be caught.
    with.turn_wait = 5000ms;
    make("en", std::nullopt, with);
    start_ready();
    run(transcription->append_audio(audio(3000, 4), true));
    // Makes sure the first 3000 bytes have left the pending audio; the next 1000 then stay there
    // for finishing to send.
    ASSERT_TRUE(eventually([](const State& s) { return s.pending_audio.empty(); }));
    run(transcription->append_audio(audio(1000, 5), true));
    auto begun = Clock::now();
    auto finished = run(transcription->finish());
    auto took = Clock::now() - begun;
    EXPECT_LT(took, 2s);  // far from the turn wait
    // The same count in each row: one replacement, whether it succeeds or not. The third session
    // granted is never asked for.
    EXPECT_EQ(service->session_requests(), 2u);
    EXPECT_EQ(service->socket().connections(), 2u);
    if (c.dropping == 2) {
      ASSERT_FALSE(finished) << *finished;
      EXPECT_EQ(finished.error().kind, TranscriptionError::Kind::Network);
    } else {
      ASSERT_TRUE(finished) << finished.error().display() << "; sent: " << sent_log(*service, 2);
      // Both chunks and the silence once each, though part of them had already gone to the first
      // socket.
      EXPECT_EQ(*finished, "4:3000 5:1000 0:4800");
    }
  }
}

TEST_F(RealtimeFaultTest, ClosingWaitsForASilentPeerOnlyBesideTheResultAndWithinItsLimit) {
  service->grant_sessions(1);
  // After the first turn the peer no longer reads, so it does not answer the close either, and
  // closing has to run into its limit.
  service->set_behaviour(each([](Behaviour& b, std::size_t) { b.stop_reading_after_turns = 1; }));
  auto with = timings();
  with.close_limit = 400ms;
  make("en", std::nullopt, with);
  start_ready();
  run(transcription->append_audio(audio(3000, 4), true));
  auto begun = Clock::now();
  auto finished = run(transcription->finish());
  auto finished_after = Clock::now() - begun;
  ASSERT_TRUE(finished) << finished.error().display();
  EXPECT_EQ(*finished, "turn 0");
  // Finishing is back before the close limit has passed, so the text is not held up by the closing
  // handshake.
  EXPECT_LT(finished_after, with.close_limit);
  EXPECT_FALSE(run(transcription->is_connected()));
}

TEST_F(RealtimeFaultTest, ACancelWhileStartingClosesWhatTheStartOpensAndTriesNoFreshSession) {
  // A second session is there to take: a cancelled start must not use it.
  service->grant_sessions(2, 200ms);
  make();
  // Runs the start beside the test's thread, so that the cancel can come while the session request
  // is unanswered.
  auto starting = runtime->spawn(transcription->start());
  // The session asked for, its answer 200 ms away.
  ASSERT_TRUE(service->wait_until([&] { return service->session_requests() == 1; }, 5s));
  run(transcription->cancel());
  // Two layers again: the outer one says that the task ran to its end, the inner one is the
  // start's own result, which has to be an error.
  auto started = starting.wait();
  ASSERT_TRUE(started);
  EXPECT_FALSE(*started);
  // The session's answer still arrives and a socket is opened with it, but it gets a close frame
  // and no session update. A cancel therefore does not have to break off the request that is under
  // way.
  ASSERT_TRUE(service->wait_until(
      [&] {
        auto frames = service->socket().frames(0);
        return !frames.empty() && frames.back().kind == tavrin_testing::WsFrame::Kind::Close;
      },
      3s));
  EXPECT_TRUE(service->messages(0).empty());
  EXPECT_FALSE(run(transcription->is_connected()));
  EXPECT_EQ(service->session_requests(), 1u);
  EXPECT_EQ(service->socket().connections(), 1u);
  // Started again after the cancel: no session is asked for at all.
  auto again = run(transcription->start());
  EXPECT_FALSE(again);
  EXPECT_EQ(service->session_requests(), 1u);
}

// Spoken words as the engine keeps them: a 24000 Hz WAV read back as PCM16.
Bytes speech_recording(const tavrin_testing::TempDir& dir) {
  auto wav = dir / "speech.wav";
  // Gives no audio when the fixture cannot be made or read back; the length check in the test then
  // fails with a clear number.
  if (!tavrin_testing::make_speech_wav("<speak>Send the report to Tavrin before noon.</speak>", wav, 24000,
                                       1)) {
    return {};
  }
  auto pcm = audio::read_recording(wav);
  return pcm ? *pcm : Bytes{};
}

TEST_F(RealtimeTranscriptionTest, AStoredRecordingGoesOutInOneSecondPiecesAndEndsWithOneCommit) {
  if (!tavrin_testing::have_tool("espeak-ng") || !tavrin_testing::have_tool("sox")) {
    GTEST_SKIP() << "espeak-ng and sox make the speech fixture";
  }
  tavrin_testing::TempDir dir;
  auto pcm = speech_recording(dir);
  // More than two seconds, so that at least two whole one-second pieces go out before the rest.
  ASSERT_GT(pcm.size(), 48000u * 2);
  service->grant_sessions(1);
  service->set_behaviour(each([](Behaviour& b, std::size_t) {
    // The transcript is the number of bytes received, so the text itself shows that the recording
    // and the 4800 bytes of silence arrived within one turn.
    b.transcript = [](std::size_t, const std::string& audio) {
      return std::to_string(audio.size()) + " bytes";
    };
  }));
  make();
  auto text = run(transcription->transcribe_recording(pcm));
  ASSERT_TRUE(text) << text.error().display();
  EXPECT_EQ(*text, std::to_string(pcm.size() + 4800) + " bytes");

  auto messages = service->messages(0);
  // Whole seconds, then the rest, then the silence; a rest under 2400 bytes
  // waits and leaves with the silence.
  std::vector<std::size_t> expected(pcm.size() / 48000, 48000);
  // With 100000 bytes the rest is 4000, which leaves on its own, followed by the silence. With
  // 97000 it is 1000, which waits and leaves with the silence as 5800. A rest of zero also takes
  // the second branch and gives the silence alone.
  auto rest = pcm.size() % 48000;
  if (rest >= 2400) {
    expected.push_back(rest);
    expected.push_back(4800);
  } else {
    expected.push_back(rest + 4800);
  }
  EXPECT_EQ(append_sizes(messages), expected);
  auto types = feed_types(messages);
  // One commit at the very end makes the whole recording a single turn, whatever number of appends
  // it took.
  EXPECT_EQ(std::count(types.begin(), types.end(), "input_audio_buffer.commit"), 1);
  EXPECT_EQ(types.back(), "input_audio_buffer.commit");
  EXPECT_EQ(service->audio(0), std::string(pcm.begin(), pcm.end()) + std::string(4800, '\0'));
}

TEST_F(RealtimeTranscriptionTest, AStoredRecordingWaitsForItsTurnAsLongAsItsLengthGives) {
  // The turn wait of the engine, shortened 80 times.
  Timings timings = fast;
  // 240000 bytes give the lower bound of 10 seconds, 125 ms after the division; 1440000 give 30
  // seconds, so 375 ms. The second is longer than the usual turn wait of 300 ms, so it shows that
  // the recording's own wait is used.
  timings.recording_wait = [](std::size_t bytes) { return recording_transcript_wait(bytes) / 80; };
  struct Case {
    std::size_t bytes;
    std::chrono::milliseconds wait;
  };
  const Case cases[] = {{240000, 125ms}, {1440000, 375ms}};
  for (const auto& c : cases) {
    service = std::make_unique<RealtimeService>(TestCa::shared());
    service->grant_sessions(1);
    // No turn is answered, so the time taken is the wait itself.
    service->set_behaviour(each([](Behaviour& b, std::size_t) { b.answered_turns = 0; }));
    make("en", std::nullopt, timings);
    auto begun = Clock::now();
    auto text = run(transcription->transcribe_recording(audio(c.bytes)));
    auto took = Clock::now() - begun;
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().display(),
              "The transcription service did not transcribe all of the speech in time.");
    EXPECT_GE(took, c.wait) << c.bytes;
    EXPECT_LT(took, c.wait + 1s) << c.bytes;
    // Nothing answers, so the server may still be reading.
    EXPECT_TRUE(service->wait_until([&] { return service->audio(0).size() == c.bytes + 4800; })) << c.bytes;
  }
}

TEST_F(RealtimeTranscriptionTest, AnEmptyRecordingSendsNothingAndGivesNoSpeech) {
  // A session is there to be used, so the result comes from the empty recording and not from a
  // failed start.
  service->grant_sessions(1);
  make();
  auto text = run(transcription->transcribe_recording({}));
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), TranscriptionError::no_speech());
  EXPECT_EQ(feed_types(service->messages(0)), std::vector<std::string>{});
}

TEST_F(RealtimeTranscriptionTest, ATimeLimitThatCutsTheWorkShortStopsItCleanly) {
  // The limits land in the session request, the handshake, the appends or
  // the waits; each one must end the work with the time-out and nothing else.
  // The transcript comes long after the last limit, so none of them is met
  // however slowly the limit's own timer is served.
  for (int limit = 1; limit <= 60; limit += 6) {
    service = std::make_unique<RealtimeService>(TestCa::shared());
    service->grant_sessions(2);
    service->set_behaviour(each([](Behaviour& b, std::size_t) { b.transcript_delay = 5s; }));
    make();
    // Twenty seconds of audio make many appends, so that some limits can land between two of them.
    auto bounded = run(runtime::within(std::chrono::milliseconds(limit),
                                       transcription->transcribe_recording(audio(48000 * 20))));
    ASSERT_FALSE(bounded) << limit;
    EXPECT_EQ(bounded.error().kind, Failure::Kind::TimedOut) << limit;
    // The time-out ends the waiting call only; the cancel then has to work from whatever point the
    // work was cut off at, and leave no socket connected.
    run(transcription->cancel());
    EXPECT_FALSE(run(transcription->is_connected())) << limit;
  }
}

}  // namespace
}  // namespace tavrin_core::realtime_transcription
