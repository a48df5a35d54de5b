/*
 * Runs the core's feedback and prompt optimisation commands against a local HTTPS server with
 * scripted replies. The fixture opens the core with that server's base URL; a test sets a reply
 * for a path, runs a command to its result, then checks the result and the requests the server
 * recorded. Between them the tests cover trimming, the length limit, the exact request body and
 * how a bad status, an unusable body or a lost connection turns into an error text.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "core/tests/app_speech_test_support.h"
#include "testing/https_server.h"

namespace tavrin_core::app {
namespace {

using tavrin_testing::CoreHome;
using tavrin_testing::HttpsServer;
using tavrin_testing::ScriptedReply;

constexpr const char* feedback_path = "/api/v1/feedback";
constexpr const char* optimize_path = "/api/v1/optimize";
// Carries the "Server error: " prefix although the core rejects such a description itself, without
// sending a request.
constexpr const char* limit_text = "Server error: Enter a description of 1 to 10,000 characters.";

// Counts pieces and not bytes: "é" takes two bytes in UTF-8, so 10000 of them give a string of
// 20000 bytes.
std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// The server is declared before opened_, so the core is destroyed while the server it points to
// still exists.
class CoreServiceCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_speech_core(home_, server_.base_url());
    ASSERT_TRUE(opened) << opened.error().message();
    opened_.emplace(std::move(*opened));
  }
  Core& core() { return *opened_->core; }

  CoreHome home_;
  HttpsServer server_;
  std::optional<Opened> opened_;
};

TEST_F(CoreServiceCalls, FeedbackDescriptionsOutsideTheLimitMakeNoRequest) {
  // A good reply is ready even for the rejected cases, so a request that slipped out would succeed
  // and be noticed.
  server_.on(feedback_path, ScriptedReply::json(201, "{}"));
  struct Case {
    std::string name;
    std::string description;
    bool sent;
    std::string expected_description;
  };
  const std::string ten_thousand = repeated("a", 10000);
  const std::string accented = repeated("é", 10000);
  // The limit applies to characters after trimming. The white space case is 2 + 10000 + 1 = 10003
  // characters long and still passes, and 10000 accented letters pass despite their 20000 bytes.
  const Case cases[] = {
      {"spaces only", "   \n\t ", false, ""},
      {"empty", "", false, ""},
      {"10001 characters", repeated("a", 10001), false, ""},
      {"10000 characters inside white space", "  " + ten_thousand + "\n", true, ten_thousand},
      {"10000 accented letters (20000 bytes)", accented, true, accented},
      {"10001 accented letters", accented + "é", false, ""},
  };
  for (const Case& c : cases) {
    // The server's list of requests grows over the cases, so each one is measured against the
    // count before it.
    const std::size_t before = server_.requests().size();
    auto result = run_command(core(), core().submit_feedback("", c.description));
    if (c.sent) {
      // googletest evaluates the streamed text only when the check fails, so error() is not called
      // on a successful result.
      EXPECT_TRUE(result) << c.name << ": " << result.error().message();
      ASSERT_EQ(server_.requests().size(), before + 1) << c.name;
      auto body = nlohmann::ordered_json::parse(server_.requests().back().body);
      EXPECT_EQ(body["description"], c.expected_description) << c.name;
    } else {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error().message(), limit_text) << c.name;
      EXPECT_EQ(server_.requests().size(), before) << c.name;
    }
  }
}

TEST_F(CoreServiceCalls, FeedbackIsUnsignedWithTrimmedMembersInOrder) {
  // The body is deliberately not JSON: status 201 alone makes the feedback a success.
  server_.on(feedback_path, ScriptedReply::json(201, "not json at all"));
  auto result = run_command(core(), core().submit_feedback("  me@example.org ", "  It crashed.\n"));
  ASSERT_TRUE(result) << result.error().message();
  ASSERT_EQ(server_.requests().size(), 1u);
  const auto request = server_.requests().front();
  EXPECT_EQ(request.target, feedback_path);
  // Compared as text and not as parsed JSON, because parsing would hide the order of the members.
  // An empty email is sent as an empty string further down, not left out.
  EXPECT_EQ(request.body, R"({"email":"me@example.org","description":"It crashed."})");
  EXPECT_FALSE(request.header("X-Device-Signature").has_value());

  auto empty_email = run_command(core(), core().submit_feedback("", "Hello"));
  ASSERT_TRUE(empty_email) << empty_email.error().message();
  EXPECT_EQ(server_.requests().back().body, R"({"email":"","description":"Hello"})");
}

TEST_F(CoreServiceCalls, OnlyStatus201IsASuccessfulFeedback) {
  struct Case {
    ScriptedReply reply;
    std::string expected;  // empty: success
  };
  // Even 200 and 204 count as failures. The detail comes from "error", trimmed, ahead of
  // "message"; "message" is used when it stands alone. With neither, or with a body that is not
  // JSON, the text is the bare "Server error".
  const Case cases[] = {
      {ScriptedReply::json(201, ""), ""},
      {ScriptedReply::json(200, R"({"ok": true})"), "Server error"},
      {ScriptedReply::json(204, ""), "Server error"},
      {ScriptedReply::json(422, R"({"error": " Email is invalid ", "message": "ignored"})"),
       "Server error: Email is invalid"},
      {ScriptedReply::json(500, R"({"message": "down for maintenance"})"),
       "Server error: down for maintenance"},
      {ScriptedReply::json(503, "<html>busy</html>"), "Server error"},
  };
  for (const Case& c : cases) {
    // Queues one reply for the one request this case makes, so the replies stay in step with the
    // cases.
    server_.enqueue(feedback_path, c.reply);
    auto result = run_command(core(), core().submit_feedback("a@b.c", "Something broke"));
    if (c.expected.empty()) {
      EXPECT_TRUE(result) << c.reply.status;
    } else {
      ASSERT_FALSE(result) << c.reply.status;
      EXPECT_EQ(result.error().message(), c.expected) << c.reply.status;
    }
  }
}

TEST_F(CoreServiceCalls, FeedbackWithTheServiceGoneIsANetworkError) {
  std::string gone_url;
  {
    // Starting and stopping a server yields a well-formed address that no longer answers.
    HttpsServer short_lived;
    gone_url = short_lived.base_url();
  }  // nothing listens on its port any more
  // The first core is dropped before another is opened on the same home, this time with the dead
  // address.
  opened_.reset();
  auto opened = open_speech_core(home_, gone_url);
  ASSERT_TRUE(opened) << opened.error().message();
  opened_.emplace(std::move(*opened));
  auto result = run_command(core(), core().submit_feedback("", "Hello"));
  ASSERT_FALSE(result);
  // Only the prefix is fixed here; the rest of the text describes the connection failure.
  EXPECT_TRUE(result.error().message().starts_with("Network error: ")) << result.error().message();
}

TEST_F(CoreServiceCalls, OptimisationReturnsTheServiceTextsTrimmed) {
  // The unknown member "x" must not spoil the reply, and both texts come back without their outer
  // white space.
  server_.on(
      optimize_path,
      ScriptedReply::json(200, R"({"instructions": "\n  Be brief.  ", "prompt": "  Summarise:\t", "x": 1})"));
  auto result = run_command(core(), core().optimize_prompt("  make it short \n"));
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(*result, (commands::OptimizedPrompt{"Be brief.", "Summarise:"}));

  ASSERT_EQ(server_.requests().size(), 1u);
  auto body = nlohmann::json::parse(server_.requests().front().body);
  EXPECT_EQ(body["instructions"], "make it short");
  // This id is not passed to the call; it comes from the setup of the core. For device_id only its
  // presence is checked.
  EXPECT_EQ(body["transaction_id"], "T-42");
  EXPECT_TRUE(body.contains("device_id"));
}

TEST_F(CoreServiceCalls, OptimisationFailuresComeBackAsTheServiceErrorText) {
  struct Case {
    ScriptedReply reply;
    std::string expected_prefix;
  };
  // A 200 reply whose body lacks a text, holds a number in its place or is an array is reported
  // with the network prefix. A 402 takes the server prefix and the service's own text.
  const Case cases[] = {
      {ScriptedReply::json(200, R"({"instructions": "Be brief."})"), "Network error: "},
      {ScriptedReply::json(200, R"({"instructions": 3, "prompt": "p"})"), "Network error: "},
      {ScriptedReply::json(200, R"(["instructions", "prompt"])"), "Network error: "},
      {ScriptedReply::json(402, R"({"error": "Licence expired"})"), "Server error: Licence expired"},
  };
  for (const Case& c : cases) {
    server_.enqueue(optimize_path, c.reply);
    auto result = run_command(core(), core().optimize_prompt("Keep it short"));
    ASSERT_FALSE(result) << c.reply.body;
    EXPECT_TRUE(result.error().message().starts_with(c.expected_prefix))
        << c.reply.body << " gave " << result.error().message();
  }
}

}  // namespace
}  // namespace tavrin_core::app
