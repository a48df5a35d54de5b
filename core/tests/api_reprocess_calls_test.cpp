/*
 * Runs the reprocessing calls of the API client against a scripted processing service. The session
 * route has two steps: opening a session yields an id, a token and a socket address, and the final
 * call then sends that id and the raw transcription for the finished text. The stand-alone call
 * does the same work in one request without a session. The tests compare the recorded bodies and
 * the signed payload with expected text, then go through the replies each call accepts or refuses
 * and the time limits that end it.
 */
#include <gtest/gtest.h>

#include "core/api/client.h"
#include "core/api/reprocess.h"
#include "core/runtime/runtime.h"
#include "core/runtime/within.h"
#include "processing_test_support.h"
#include "testing/processing_service.h"

namespace tavrin_core::api {
namespace {

using namespace std::chrono_literals;
using runtime::asio::awaitable;
using tavrin_testing::ProcessingService;
using tavrin_testing::ScriptedReply;

class ReprocessCallsTest : public ::testing::Test, protected processing_test::Account {
 protected:
  void SetUp() override { runtime = std::move(*runtime::Runtime::create({.workers = 2})); }

  // A failure of the runtime itself is thrown, which ends the test at once; googletest reports an
  // uncaught exception as a failure. An API error stays inside T and is returned for the test to
  // judge.
  template <class T>
  T run(awaitable<T> task) {
    auto result = runtime->block_on(std::move(task));
    if (!result) throw std::runtime_error(result.error().display());
    return std::move(*result);
  }

  // Turns either outcome into text for comparing. "(success)" starts with none of the expected
  // error texts, so a call that succeeds by mistake fails the comparison.
  template <class T>
  static std::string error_text(const std::expected<T, ApiError>& result) {
    return result ? std::string("(success)") : result.error().display();
  }

  std::unique_ptr<runtime::Runtime> runtime;
  ProcessingService service;
};

TEST_F(ReprocessCallsTest, OpeningASessionSignsThePayloadWithoutTheIdentity) {
  ProcessingConfiguration configuration;
  configuration.language = "fr";
  configuration.instructions = " Summarise. ";
  configuration.voice_commands = true;
  // With two candidates the service has a choice to make, so the body carries "auto_prompts" and a
  // "prompt_id" of "none". Names and instructions are trimmed, and a false only_when_asked is left
  // out.
  configuration.auto_prompts = {
      models::PromptOption::clean(),
      models::PromptOption{"p1", " Notes ", "n", "", models::PromptReasoning::Fast, false}};
  configuration.app_name = "Editor";
  auto session =
      run(client(service.base_url()).create_realtime_reprocess_session(configuration, authorization()));
  ASSERT_TRUE(session) << error_text(session);
  EXPECT_EQ(session->processing_session_id, service.options().session_id);
  EXPECT_EQ(session->session_token, service.options().session_token);
  EXPECT_EQ(session->websocket_url, service.socket().url("/v1/reprocess"));

  auto requests = service.http().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, ProcessingService::session_target);
  // The closing brace is left off on purpose of reuse: adding the identity members gives the body
  // as sent, and adding just "}" gives the payload that was signed.
  const std::string payload =
      R"({"instructions":"Summarise.","prompt":"","language":"fr","reasoning":"fast","voice_commands":true,)"
      R"("prompt_id":"none","auto_prompts":[{"id":"none","name":"Clean","instructions":"","prompt":"",)"
      R"("reasoning":"fast"},{"id":"p1","name":"Notes","instructions":"n","prompt":"","reasoning":"fast"}],)"
      R"("app_name":"Editor")";
  EXPECT_EQ(requests[0].body, payload + R"(,"transaction_id":"txn-1","device_id":"device-1"})");
  auto verified = verify(requests[0]);
  ASSERT_TRUE(verified) << verified.error();
  EXPECT_EQ(verified->payload.dump(), payload + "}");
}

TEST_F(ReprocessCallsTest, SessionRepliesAndFailures) {
  struct Case {
    ScriptedReply reply;
    std::string error;  // display prefix; empty: success
  };
  // Both 200 and 201 count as success here, while a redirect status counts as a failure. A reply
  // that is not JSON, lacks a member or has one of the wrong type is a Network error, since the
  // reply cannot be read.
  const Case cases[] = {
      {ScriptedReply::json(201,
                           R"({"processing_session_id":"a","session_token":"b","websocket_url":"wss://h"})"),
       ""},
      {ScriptedReply::json(200, R"({"processing_session_id":"a","session_token":"b"})"), "Network error: "},
      {ScriptedReply::json(200, R"({"processing_session_id":"a","session_token":"b","websocket_url":7})"),
       "Network error: "},
      {ScriptedReply::json(200, "not json"), "Network error: "},
      {ScriptedReply::json(401, R"({"error":"  Unknown device "})"), "Server error: Unknown device"},
      {ScriptedReply::json(302, ""), "Server error"},
  };
  for (const auto& c : cases) {
    service.http().enqueue(ProcessingService::session_target, c.reply);
    auto session = run(client(service.base_url()).create_realtime_reprocess_session({}, authorization()));
    // Success needs its own branch, because any text starts with an empty prefix and the check
    // below would pass for an error too.
    if (c.error.empty()) {
      EXPECT_TRUE(session) << c.reply.body << ": " << error_text(session);
    } else {
      EXPECT_TRUE(error_text(session).starts_with(c.error)) << c.reply.body << ": " << error_text(session);
    }
  }
}

TEST_F(ReprocessCallsTest, FinalPathCarriesTheEncodedIdAndThePayloadTheRawOne) {
  struct Case {
    std::string id;
    std::string segment;
  };
  // The id must stay one path segment. Encoding "/", "?" and "#" keeps "../final?x=1#y" from
  // changing the path or starting a query, and encoding "%" keeps "100%" from being read as a
  // broken escape. Characters beyond ASCII are encoded per UTF-8 byte, four for the last id.
  const Case cases[] = {
      {"ps_Az09-._~", "ps_Az09-._~"},
      {"a/b", "a%2Fb"},
      {"with space", "with%20space"},
      {"caf\xC3\xA9", "caf%C3%A9"},
      {"../final?x=1#y", "..%2Ffinal%3Fx%3D1%23y"},
      {"100%", "100%25"},
      {"\\\n\x7F", "%5C%0A%7F"},
      {"\xF0\x9F\x98\x80", "%F0%9F%98%80"},
  };
  for (const auto& c : cases) {
    const std::string target = "/api/v1/realtime/reprocess/session/" + c.segment + "/final";
    service.http().on(target, ScriptedReply::json(200, R"({"text":"done"})"));
    auto result =
        run(client(service.base_url()).finalize_realtime_reprocess_session(*paid, c.id, "  raw words "));
    ASSERT_TRUE(result) << c.id << ": " << error_text(result);
    EXPECT_EQ(result->text, "done");
    // The record grows with each pass, so the last entry belongs to the call just made.
    auto request = service.http().requests().back();
    EXPECT_EQ(request.target, target);
    EXPECT_EQ(request.body,
              R"({"transcription":"  raw words ","transaction_id":"txn-1","device_id":"device-1"})");
    // The signature covers the session id and the transcription, which is
    // not the body: check it as if that payload had been sent.
    auto as_signed = request;
    // The id goes into the signed payload unencoded and comes first, because the order of the
    // members is part of the signed text.
    nlohmann::ordered_json payload = {{"processing_session_id", c.id}, {"transcription", "  raw words "}};
    as_signed.body = nlohmann::ordered_json(payload).dump();
    // Dropping the closing brace lets the identity be appended as further members: {"a":1} becomes
    // {"a":1 and then takes ,"transaction_id" and the rest with a new brace.
    as_signed.body.pop_back();
    as_signed.body += R"(,"transaction_id":"txn-1","device_id":"device-1"})";
    auto verified = verify(as_signed);
    ASSERT_TRUE(verified) << c.id << ": " << verified.error();
    EXPECT_FALSE(verify(request)) << "the body alone is not what was signed";
  }
}

TEST_F(ReprocessCallsTest, FinalCallAcceptsOnlyStatus200AndAStringText) {
  struct Case {
    ScriptedReply reply;
    std::expected<ReprocessFinal, std::string> expected;
  };
  // Here 201 is a failure even with a usable text, unlike in the other reprocessing calls. Extras
  // that do not fit are dropped without failing the reply: "send":true is no toggle and stays
  // unset, "pause":"true" is no boolean and stays false, and a probability given as a string is
  // ignored. An integer 1 is read as 1.0.
  const Case cases[] = {
      {ScriptedReply::json(200, R"({"text":""})"), ReprocessFinal{}},
      {ScriptedReply::json(200, R"({"text":" Hi ","commands":{"paste":"on","send":true,"pause":"true"},)"
                                R"("prompt_id":"p","prompt_probability":1})"),
       ReprocessFinal{" Hi ", {true, std::nullopt, false}, "p", 1.0}},
      {ScriptedReply::json(200, R"({"text":"x","prompt_probability":"0.9"})"),
       ReprocessFinal{"x", {}, {}, {}}},
      {ScriptedReply::json(201, R"({"text":"created"})"), std::unexpected("Server error")},
      {ScriptedReply::json(204, ""), std::unexpected("Server error")},
      {ScriptedReply::json(409, R"({"message":"Session expired"})"),
       std::unexpected("Server error: Session expired")},
      {ScriptedReply::json(200, R"({"text":5})"), std::unexpected("Invalid response from server")},
      {ScriptedReply::json(200, R"({"result":"x"})"), std::unexpected("Invalid response from server")},
  };
  const std::string target = "/api/v1/realtime/reprocess/session/ps_1/final";
  for (const auto& c : cases) {
    service.http().enqueue(target, c.reply);
    auto result = run(client(service.base_url()).finalize_realtime_reprocess_session(*paid, "ps_1", "raw"));
    if (c.expected) {
      ASSERT_TRUE(result) << c.reply.body << ": " << error_text(result);
      EXPECT_EQ(*result, *c.expected) << c.reply.body;
    } else {
      EXPECT_EQ(error_text(result), c.expected.error()) << c.reply.status << " " << c.reply.body;
    }
  }
  // Broken JSON is a Network error, whereas well-formed JSON without a string "text" is an invalid
  // response. The parser's own words follow the prefix, so just the start is compared.
  service.http().enqueue(target, ScriptedReply::json(200, "{"));
  EXPECT_TRUE(
      error_text(run(client(service.base_url()).finalize_realtime_reprocess_session(*paid, "ps_1", "raw")))
          .starts_with("Network error: "));
}

TEST_F(ReprocessCallsTest, StandAloneReprocessingSendsTheTextsAsGiven) {
  // This call accepts 201, and the spaces around the returned text must survive.
  service.http().on(ProcessingService::reprocess_target, ScriptedReply::json(201, R"({"text":" Better. "})"));
  models::PromptOption option{
      "p1", "Mail", " Write a mail. ", " Sign as Ann ", models::PromptReasoning::Smart, false};
  const prompt_selection::SmartDictionaryTerm terms[] = {{"tavern", "Tavrin"}};
  auto result = run(
      client(service.base_url())
          .reprocess(*paid, " dear bob ", option, {terms[0]}, {settings::PromptGuidanceRule::no_swearing}));
  ASSERT_TRUE(result) << error_text(result);
  EXPECT_EQ(*result, " Better. ");
  auto request = service.http().requests().back();
  EXPECT_EQ(request.target, ProcessingService::reprocess_target);
  // Nothing is trimmed here, unlike in the session payload, because the texts are sent as the
  // caller gave them. "voice_commands" is true although no argument asks for it.
  const std::string payload =
      R"({"transcription":" dear bob ","instructions":" Write a mail. ","prompt":" Sign as Ann ",)"
      R"("reasoning":"smart","voice_commands":true,"smart_dictionary":[{"sounds_like":"tavern","term":"Tavrin"}],)"
      R"("prompt_guidance":["no_swearing"])";
  EXPECT_EQ(request.body, payload + R"(,"transaction_id":"txn-1","device_id":"device-1"})");
  auto verified = verify(request);
  ASSERT_TRUE(verified) << verified.error();
  EXPECT_EQ(verified->payload.dump(), payload + "}");

  struct Case {
    ScriptedReply reply;
    std::string error;
  };
  // The first two differ by status: a 200 with a wrong "text" is an invalid response, while a 500
  // shows the service's own text. An empty 200 fails in the JSON parser and so counts as a Network
  // error.
  const Case failures[] = {
      {ScriptedReply::json(200, R"({"text":false})"), "Invalid response from server"},
      {ScriptedReply::json(500, R"({"error":"down"})"), "Server error: down"},
      {ScriptedReply::json(200, ""), "Network error: "},
  };
  for (const auto& c : failures) {
    service.http().enqueue(ProcessingService::reprocess_target, c.reply);
    auto failed = run(client(service.base_url()).reprocess(*paid, "t", option, {}, {}));
    EXPECT_TRUE(error_text(failed).starts_with(c.error)) << c.reply.body << ": " << error_text(failed);
  }
}

TEST_F(ReprocessCallsTest, SlowAndSilentServicesEndWithinTheCallersLimitOrTheClients) {
  service.http().on(ProcessingService::session_target, ScriptedReply::silent());
  auto started = std::chrono::steady_clock::now();
  // The outer limit of 200 ms cancels the call before the client's own limits apply. The error is
  // then a Failure of kind TimedOut, not an ApiError, so callers can tell their own limit from a
  // network fault.
  auto bounded = run(runtime::within(
      200ms, client(service.base_url()).create_realtime_reprocess_session({}, authorization())));
  ASSERT_FALSE(bounded);
  EXPECT_EQ(bounded.error().kind, Failure::Kind::TimedOut);

  // Without a caller's limit the client's own total limit ends the call.
  auto slow = client(service.base_url(), {1000ms, 400ms});
  // The reply is held back for 2000 ms, well past the 400 ms total limit of this client, so the
  // call must end without it.
  service.http().on("/api/v1/realtime/reprocess/session/ps_2/final",
                    ScriptedReply{200, R"({"text":"late"})", 2000ms, false});
  auto late = run(slow.finalize_realtime_reprocess_session(*paid, "ps_2", "raw"));
  EXPECT_TRUE(error_text(late).starts_with("Network error: ")) << error_text(late);
  // The clock covers both calls, about 200 ms plus 400 ms. Waiting for the delayed reply would
  // take at least 2 s and fail this bound.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

}  // namespace
}  // namespace tavrin_core::api
