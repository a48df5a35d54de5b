/*
 * Tests a processing job through its life: start requests a session over HTTP, records its id and
 * warms up the socket, finish sends a transcript and waits for the result, and cancel closes the
 * socket. The job talks to a ProcessingService whose scripts decide what the socket answers after
 * authentication or after a finish. Simple tests block on each call; those about overlapping calls
 * spawn a task and first wait until the service has received a given number of messages, which
 * fixes the order without sleeping. A finish without a warmed connection is answered as an invalid
 * response.
 */
#include <gtest/gtest.h>

#include "core/realtime_processing/prompt_processing.h"
#include "core/runtime/runtime.h"
#include "processing_test_support.h"
#include "testing/processing_service.h"
#include "testing/test_ca.h"

namespace tavrin_core::realtime_processing {
namespace {

using namespace std::chrono_literals;
using runtime::asio::awaitable;
using tavrin_testing::ProcessingService;
using tavrin_testing::ScriptedReply;
using tavrin_testing::TestCa;
using tavrin_testing::WsAction;
using tavrin_testing::WsFrame;

class PromptProcessingTest : public ::testing::Test, protected processing_test::Account {
 protected:
  void SetUp() override { runtime = std::move(*runtime::Runtime::create({.workers = 2})); }

  // The spaces around the instructions are there to show up in the request if they are not
  // trimmed.
  std::shared_ptr<PromptProcessing> job(const ProcessingService& service,
                                        std::chrono::milliseconds limit = 2000ms) {
    api::ProcessingConfiguration configuration;
    configuration.language = "en";
    configuration.instructions = " Fix the grammar. ";
    return PromptProcessing::create(client(service.base_url()), configuration, authorization(),
                                    net::WsOptions{{}, limit, TestCa::shared().client_context()});
  }

  template <class T>
  T run(awaitable<T> task) {
    // There are two layers of failure: the runtime's becomes an exception, which fails the test,
    // while the task's own error stays in the returned value for the test to check.
    auto result = runtime->block_on(std::move(task));
    if (!result) throw std::runtime_error(result.error().display());
    return std::move(*result);
  }

  std::expected<void, ProcessingError> start(const std::shared_ptr<PromptProcessing>& job) {
    return run(job->start());
  }
  std::expected<api::ReprocessFinal, ProcessingError> finish(const std::shared_ptr<PromptProcessing>& job,
                                                             std::string raw) {
    return run(job->finish(std::move(raw)));
  }
  void cancel(const std::shared_ptr<PromptProcessing>& job) { runtime->block_on(job->cancel()); }

  // Success yields a text of its own, so a test that expects an error reports a readable mismatch
  // instead of reading an error that is not there.
  static std::string error_text(const auto& result) {
    return result ? std::string("(success)") : result.error().display();
  }

  std::unique_ptr<runtime::Runtime> runtime;
};

TEST_F(PromptProcessingTest, WarmsUpThenFinishesOnTheSameSocket) {
  for (bool tls : {true, false}) {
    ProcessingService service({.socket_tls = tls}, TestCa::shared());
    auto processing = job(service);
    EXPECT_EQ(processing->created_session_id(), std::nullopt);
    ASSERT_TRUE(start(processing)) << tls;
    EXPECT_EQ(processing->created_session_id(), service.options().session_id);

    auto requests = service.http().requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, ProcessingService::session_target);
    auto verified = verify(requests[0]);
    ASSERT_TRUE(verified) << verified.error();
    // The body is the payload plus the transaction and device ids; the verified payload, compared
    // below, leaves them out.
    EXPECT_EQ(requests[0].body,
              R"({"instructions":"Fix the grammar.","prompt":"","language":"en","reasoning":"fast",)"
              R"("transaction_id":"txn-1","device_id":"device-1"})");
    EXPECT_EQ(verified->payload.dump(),
              R"({"instructions":"Fix the grammar.","prompt":"","language":"en","reasoning":"fast"})");

    auto result = finish(processing, "  hello there \n");
    ASSERT_TRUE(result) << error_text(result);
    EXPECT_EQ(result->text, "Processed: hello there");
    // The connection stays for another exchange.
    result = finish(processing, "again");
    ASSERT_TRUE(result) << error_text(result);
    EXPECT_EQ(result->text, "Processed: again");

    auto messages = service.messages(0);
    // One authenticate and two finish messages, so frame 1 is the first finish.
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(service.socket().frames(0)[1].data,
              R"({"type":"finish","raw_transcript":"hello there","stream_output":false})");
    EXPECT_EQ(service.socket().connections(), 1u);
  }
}

TEST_F(PromptProcessingTest, FinalResultsAndFailuresOfFinish) {
  const std::string id = ProcessingService().options().session_id;
  auto final_event = [&](nlohmann::ordered_json extra, std::optional<std::string> session = std::nullopt) {
    return WsAction::text(ProcessingService::event("result.final", session.value_or(id), std::move(extra)));
  };
  struct Case {
    const char* name;
    std::vector<WsAction> script;
    std::expected<api::ReprocessFinal, std::string> expected;  // error: display text
  };
  const std::string closed = "Network error: The prompt processing connection closed.";
  const std::string invalid = "Invalid response from server";
  // A result must carry the job's session id, and a missing id is as wrong as another one. An
  // event such as result.delta is skipped, an error event ends the finish with its text, and a
  // socket that ends first gives the closed error with or without a close frame. paste and send
  // turn "on" into true, while pause is a plain flag that is false when absent.
  const std::vector<Case> cases = {
      {"other events before the result",
       {WsAction::text(ProcessingService::event("result.delta", id, {{"text", "Hel"}})), WsAction::wait(20ms),
        final_event({{"text", "  Hello.  "}, {"prompt_id", "p2"}, {"prompt_probability", 1}})},
       api::ReprocessFinal{"Hello.", {}, "p2", 1.0}},
      {"blank text with a pause command",
       {final_event({{"text", " "}, {"commands", {{"pause", true}}}})},
       api::ReprocessFinal{"", {std::nullopt, std::nullopt, true}, {}, {}}},
      {"commands",
       {final_event({{"text", "Sent."}, {"commands", {{"paste", "on"}, {"send", "on"}}}})},
       api::ReprocessFinal{"Sent.", {true, true, false}, {}, {}}},
      {"blank text without a command", {final_event({{"text", "   "}})}, std::unexpected(invalid)},
      {"a result for another session", {final_event({{"text", "x"}}, "ps_other")}, std::unexpected(invalid)},
      {"a result without a session id",
       {WsAction::text(ProcessingService::event("result.final", std::nullopt, {{"text", "x"}}))},
       std::unexpected(invalid)},
      {"an error event",
       {WsAction::text(ProcessingService::event("error", id, {{"error", "Model overloaded"}}))},
       std::unexpected("Model overloaded")},
      {"an unreadable message", {WsAction::text("{\"type\":")}, std::unexpected(invalid)},
      {"closed by the service", {WsAction::wait(20ms), WsAction::close()}, std::unexpected(closed)},
      {"dropped by the service", {WsAction::drop()}, std::unexpected(closed)},
  };
  for (const auto& c : cases) {
    ProcessingService service;
    service.after_finish([&](const nlohmann::json&) { return c.script; });
    auto processing = job(service);
    ASSERT_TRUE(start(processing)) << c.name;
    auto result = finish(processing, "raw words");
    // The expected error is plain text and the result's is a ProcessingError, so failures are
    // compared by display text.
    if (c.expected) {
      ASSERT_TRUE(result) << c.name << ": " << error_text(result);
      EXPECT_EQ(*result, *c.expected) << c.name;
    } else {
      EXPECT_EQ(error_text(result), c.expected.error()) << c.name;
    }
  }
}

TEST_F(PromptProcessingTest, AFailedFinishKeepsTheConnection) {
  ProcessingService service;
  int finishes = 0;
  // The first answer names another session and the second the right one. The connection must
  // survive the first, and the second finish must read its own answer, not a leftover.
  service.after_finish([&](const nlohmann::json&) {
    if (finishes++ == 0)
      return std::vector<WsAction>{WsAction::text(ProcessingService::event("result.final", "other"))};
    return std::vector<WsAction>{WsAction::text(
        ProcessingService::event("result.final", service.options().session_id, {{"text", "ok"}}))};
  });
  auto processing = job(service);
  ASSERT_TRUE(start(processing));
  EXPECT_EQ(error_text(finish(processing, "one")), "Invalid response from server");
  auto second = finish(processing, "two");
  ASSERT_TRUE(second) << error_text(second);
  EXPECT_EQ(second->text, "ok");
}

TEST_F(PromptProcessingTest, FinishNeedsATranscriptAndAWarmedConnection) {
  ProcessingService service;
  auto processing = job(service);
  // There is no warmed socket yet, so this fails at once; the blank transcripts below are refused
  // although the socket is warmed, and before anything is sent.
  EXPECT_EQ(error_text(finish(processing, "before warm-up")), "Invalid response from server");
  ASSERT_TRUE(start(processing));
  EXPECT_EQ(error_text(finish(processing, " \t\n ")), "Invalid response from server");
  EXPECT_EQ(error_text(finish(processing, "")), "Invalid response from server");
  EXPECT_EQ(service.messages(0).size(), 1u) << "only the authenticate message was sent";
}

TEST_F(PromptProcessingTest, FailedWarmUpsKeepTheSessionIdForTheHttpFallback) {
  struct Case {
    const char* name;
    std::function<void(ProcessingService&)> arrange;
    std::string error;
    bool id_recorded;
  };
  // The id is kept from the moment the session reply is usable, before the socket address is
  // checked. A 402 or a reply lacking the address therefore leaves none, while a refused address,
  // a declined upgrade or a broken warm-up leaves one for the fallback.
  const std::vector<Case> cases = {
      {"session request refused",
       [](ProcessingService& s) {
         s.http().on(ProcessingService::session_target,
                     ScriptedReply::json(402, R"({"error":" No credits "})"));
       },
       "Server error: No credits", false},
      {"session reply without a socket address",
       [](ProcessingService& s) {
         s.http().on(ProcessingService::session_target,
                     ScriptedReply::json(200, R"({"processing_session_id":"ps_7f3a","session_token":"t"})"));
       },
       "Network error: ", false},
      {"socket address in upper case", [](ProcessingService& s) { s.name_socket("WSS://127.0.0.1:1/"); },
       "Invalid realtime prompt processing URL.", true},
      {"socket address of another scheme",
       [](ProcessingService& s) { s.name_socket("https://127.0.0.1:1/"); },
       "Invalid realtime prompt processing URL.", true},
      {"unencrypted socket on another host",
       [](ProcessingService& s) { s.name_socket("ws://example.com/ws"); },
       "Network error: refusing to send the session token unencrypted to example.com", true},
      {"socket closed during the warm-up",
       [](ProcessingService& s) {
         s.after_authenticate({WsAction::text(s.accepted()), WsAction::close()});
       },
       "Network error: The prompt processing connection closed.", true},
      {"warmed before accepted",
       [](ProcessingService& s) {
         s.after_authenticate({WsAction::text(s.warmed()), WsAction::text(s.accepted())});
       },
       "Invalid response from server", true},
      {"upgrade declined", [](ProcessingService& s) { s.socket().decline_upgrades(503); },
       "Network error: ", true},
  };
  for (const auto& c : cases) {
    ProcessingService service;
    c.arrange(service);
    auto processing = job(service);
    auto result = start(processing);
    // A prefix is enough, as the rows that stop at "Network error: " leave the rest of the text
    // open. A start that succeeded reads "(success)" and matches no row.
    EXPECT_TRUE(error_text(result).starts_with(c.error)) << c.name << ": " << error_text(result);
    EXPECT_EQ(processing->created_session_id().has_value(), c.id_recorded) << c.name;
    EXPECT_EQ(error_text(finish(processing, "text")), "Invalid response from server") << c.name;
  }
}

TEST_F(PromptProcessingTest, CancelClosesTheWarmedSocketAndIsHarmlessBefore) {
  ProcessingService service;
  auto processing = job(service);
  cancel(processing);  // never warmed: nothing to close
  ASSERT_TRUE(start(processing));
  cancel(processing);
  // The close frame reaches the service in its own time, so the test polls for up to 2 s instead
  // of looking once.
  ASSERT_TRUE(service.socket().wait_until(
      [&] {
        auto frames = service.socket().frames(0);
        return !frames.empty() && frames.back().kind == WsFrame::Kind::Close;
      },
      2s));
  EXPECT_EQ(error_text(finish(processing, "late")), "Invalid response from server");
  // A second cancel finds the socket already closed and must be harmless too.
  cancel(processing);
}

TEST_F(PromptProcessingTest, AnAbandonedWarmUpDropsItsSocketWithoutAClose) {
  ProcessingService service;
  service.after_authenticate({WsAction::text(service.accepted())});  // never warmed
  auto processing = job(service);
  // The warm-up runs in the background because the script stops after session.accepted; blocking
  // on it here would leave no chance to abandon it.
  auto warming = runtime->spawn(processing->start());
  // The authenticate message proves that the socket is open and the warm-up under way, so the
  // cancel below hits it midway.
  ASSERT_TRUE(service.socket().wait_until([&] { return service.messages(0).size() == 1; }, 2s));
  // This cancels the task running start, not the job, so no close handshake is expected.
  warming.cancel();
  auto ended = warming.wait();
  // Either layer may report the failure: the runtime for the cancelled task, or start itself.
  EXPECT_FALSE(ended && *ended) << "the abandoned warm-up did not succeed";
  // End as the last frame marks a socket that went away; the tests of the job's own cancel expect
  // Close in its place.
  ASSERT_TRUE(service.socket().wait_until(
      [&] {
        auto frames = service.socket().frames(0);
        return !frames.empty() && frames.back().kind == WsFrame::Kind::End;
      },
      2s));
  // The id was recorded before the socket opened, so it survives the abandoned warm-up.
  EXPECT_EQ(processing->created_session_id(), service.options().session_id);
  EXPECT_EQ(error_text(finish(processing, "text")), "Invalid response from server");
}

TEST_F(PromptProcessingTest, CancelWaitsForARunningFinish) {
  ProcessingService service;
  // The 300 ms pause keeps the finish open long enough for the cancel to arrive during it.
  service.after_finish([&](const nlohmann::json&) {
    return std::vector<WsAction>{WsAction::wait(300ms),
                                 WsAction::text(ProcessingService::event(
                                     "result.final", service.options().session_id, {{"text", "done"}}))};
  });
  auto processing = job(service);
  ASSERT_TRUE(start(processing));
  auto finishing = runtime->spawn(processing->finish("words"));
  // The second message is the finish, after authenticate. Without this wait the cancel could run
  // first and the finish would be refused.
  ASSERT_TRUE(service.socket().wait_until([&] { return service.messages(0).size() == 2; }, 2s));
  auto cancelling = runtime->spawn(processing->cancel());
  auto result = finishing.wait();
  // The outer check is for the task, the inner one for the finish, which must get its answer
  // although a cancel is pending.
  ASSERT_TRUE(result && *result) << (result ? error_text(*result) : result.error().display());
  EXPECT_EQ((*result)->text, "done");
  EXPECT_TRUE(cancelling.wait());
  // The close comes after the result: had cancel closed the socket at once, the finish would have
  // failed above.
  EXPECT_TRUE(service.socket().wait_until(
      [&] {
        auto frames = service.socket().frames(0);
        return !frames.empty() && frames.back().kind == WsFrame::Kind::Close;
      },
      2s));
}

TEST_F(PromptProcessingTest, ACancelDuringTheWarmUpClosesTheSocketItOpens) {
  ProcessingService service;
  // The 200 ms between accepted and warmed are the window in which the cancel has to land.
  service.after_authenticate(
      {WsAction::text(service.accepted()), WsAction::wait(200ms), WsAction::text(service.warmed())});
  auto processing = job(service);
  auto warming = runtime->spawn(processing->start());
  ASSERT_TRUE(service.socket().wait_until([&] { return service.messages(0).size() == 1; }, 2s));
  // The job has no warmed connection to close yet, so the running start has to notice the cancel,
  // close the socket it opened and report the cancelled error.
  cancel(processing);
  auto ended = warming.wait();
  ASSERT_TRUE(ended);
  EXPECT_EQ(error_text(*ended), "Network error: The prompt processing was cancelled.");
  ASSERT_TRUE(service.socket().wait_until(
      [&] {
        auto frames = service.socket().frames(0);
        return !frames.empty() && frames.back().kind == WsFrame::Kind::Close;
      },
      2s));
  // A close without a status code.
  EXPECT_EQ(service.socket().frames(0).back().close_code, 0);
  EXPECT_EQ(error_text(finish(processing, "text")), "Invalid response from server");
}

TEST_F(PromptProcessingTest, CancelDoesNotWaitForASilentPeer) {
  ProcessingService service;
  // After warming the service stops reading, so the close is never answered
  // (the socket's close limit is 1 s).
  service.after_authenticate(
      {WsAction::text(service.accepted()), WsAction::text(service.warmed()), WsAction::stop_reading()});
  auto processing = job(service);
  ASSERT_TRUE(start(processing));
  auto begun = std::chrono::steady_clock::now();
  cancel(processing);
  // The bound is half the 1 s close limit, so a cancel that waited for the peer's answer would run
  // past it.
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 500ms);
  EXPECT_EQ(error_text(finish(processing, "late")), "Invalid response from server");
}

}  // namespace
}  // namespace tavrin_core::realtime_processing
