/*
 * Drives the API client against a scripted local HTTPS server and checks both ends of an exchange:
 * the bytes and signature the server recorded, and the value or display text the caller gets back.
 * The fixture supplies a client for a given base URL, a fixed identity with a fresh signing key,
 * and a runtime that runs a coroutine to its end. A reply must be scripted before the call that
 * consumes it, and the recorded requests are read once the calls have returned. Failures come in
 * two layers: the runtime's own, which the run helper unwraps, and the API's, which the tests
 * examine.
 */
#include <gtest/gtest.h>

#include "core/api/client.h"
#include "core/runtime/runtime.h"
#include "testing/device_request_verifier.h"
#include "testing/https_server.h"
#include "testing/temp_dir.h"
#include "testing/test_ca.h"

namespace tavrin_core::api {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;
using tavrin_testing::HttpsServer;
using tavrin_testing::ScriptedReply;
using tavrin_testing::TestCa;

TEST(ApiClientEnvironment, BaseUrlIsTrimmedWithoutTrailingSlashes) {
  struct Case {
    const char* value;  // nullptr: unset
    std::string expected;
  };
  // Unset, empty and blank values fall back to the built-in address, and so does one holding the
  // byte 0xff, which is not valid UTF-8. A value of slashes is not blank, so it is stripped to an
  // empty base instead of the default. Inner path parts stay: "/api/" loses just its last slash.
  auto cases = std::vector<Case>{
      {nullptr, "https://api.tavrin.app"},
      {"  https://staging.tavrin.test//  ", "https://staging.tavrin.test"},
      {" \t\n ", "https://api.tavrin.app"},
      {"", "https://api.tavrin.app"},
      {"///", ""},
      {"https://h.test/api/", "https://h.test/api"},
      {"https://h.test/\xff", "https://api.tavrin.app"},
  };
  // Read before the loop changes the environment, so that it can serve as the reference for the
  // later reads.
  const std::string built_realtime = ApiClient::from_environment().realtime_url();
  for (const auto& c : cases) {
    tavrin_testing::ScopedEnv env("TAVRIN_API_BASE_URL", c.value);
    EXPECT_EQ(ApiClient::base_url_from_environment(), c.expected) << (c.value ? c.value : "unset");
    EXPECT_EQ(ApiClient::from_environment().base_url(), c.expected);
    // The realtime socket is the one the program was built with.
    EXPECT_EQ(ApiClient::from_environment().realtime_url(), built_realtime);
  }
  // The service's own, or the loopback service a test build names.
  EXPECT_TRUE(built_realtime == builtin_realtime_url || built_realtime.starts_with("ws://127.0.0.1:"))
      << built_realtime;
  // A realtime address passed to the constructor is kept as given, whatever the base is.
  EXPECT_EQ(ApiClient("https://a", "wss://127.0.0.1:9/v1/realtime").realtime_url(),
            "wss://127.0.0.1:9/v1/realtime");
}

// Unreserved characters pass through and the rest is encoded byte by byte in UTF-8, so "é" (C3 A9)
// becomes two escapes. An unencoded slash in the id would add a path segment and address another
// resource.
TEST(ApiPaths, ProcessingSessionIdIsPercentEncoded) {
  EXPECT_EQ(paths::reprocess_session_final("ab-1_2.~"), "/api/v1/realtime/reprocess/session/ab-1_2.~/final");
  EXPECT_EQ(paths::reprocess_session_final("a/b c?é"),
            "/api/v1/realtime/reprocess/session/a%2Fb%20c%3F%C3%A9/final");
}

class ApiClientTest : public ::testing::Test {
 protected:
  // The runtime pointer is empty until this has run, and run() dereferences it.
  void SetUp() override { runtime = std::move(*runtime::Runtime::create({.workers = 2})); }

  // The TLS context comes from the same test CA as the servers, so their certificates can be
  // verified. Tests often call this inline inside run(): the temporary client then lives until the
  // whole expression ends, which is after block_on has finished the coroutine.
  ApiClient client(const std::string& base, net::HttpLimits limits = {}) const {
    return ApiClient(base, std::string(builtin_realtime_url),
                     net::HttpClient(TestCa::shared().client_context(), limits));
  }

  // block_on wraps the task's result in an expected of its own. This layer alone is checked and
  // removed here, so an API error inside T reaches the test as a value to examine.
  template <class T>
  T run(runtime::asio::awaitable<T> task) {
    auto result = runtime->block_on(std::move(task));
    EXPECT_TRUE(result) << result.error().display();
    return std::move(*result);
  }

  // The ids are fixed so that bodies can be compared as text. The key is new for each fixture, so
  // signatures have to be checked against this object's public key.
  PaidAuthorization identity{"txn-42", "device-7", proof::SigningKey::generate()};
  std::unique_ptr<runtime::Runtime> runtime;
  // googletest builds a new fixture for each test, so the record starts empty and request 0 is the
  // first one the test itself sent.
  HttpsServer server;
};

TEST_F(ApiClientTest, PostPaidIsSignedOverThePayloadAndTheServerVerifiesIt) {
  server.on("/api/v1/sessions/summary", ScriptedReply::json(200, R"({"headline":"h"})"));
  auto api = client(server.base_url());
  // These values have more than one valid JSON spelling. Since the body is compared as text, 1.0
  // must not turn into 1 and the slash must not be escaped; the ordered type keeps the members in
  // the order written.
  auto payload = ordered_json::parse(R"({"session_title":"Standup / notes","confidence":1.0,"z":[1,2]})");
  auto response = run(api.post_paid("/api/v1/sessions/summary", payload, identity));
  ASSERT_TRUE(response) << response.error().display();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, R"({"headline":"h"})");

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(
      request.body,
      R"({"session_title":"Standup / notes","confidence":1.0,"z":[1,2],"transaction_id":"txn-42","device_id":"device-7"})");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.header("Accept"), "application/json");
  auto verified = tavrin_testing::verify_device_request(request, identity.signing_key.public_key());
  ASSERT_TRUE(verified) << verified.error();
  EXPECT_EQ(verified->transaction_id, "txn-42");
  EXPECT_EQ(verified->device_id, "device-7");
  // The verifier hands back the payload without the two identity members that were appended to the
  // body, so it equals what the caller passed in.
  EXPECT_EQ(verified->payload, payload);

  // The verifier is not a formality: another key, body or path fails it.
  auto other_key = proof::SigningKey::generate().public_key();
  EXPECT_FALSE(tavrin_testing::verify_device_request(request, other_key));
  // The copy keeps the captured request intact for the next check. Five letters replace five, so
  // the body length is unchanged and just the content can make the check fail.
  auto tampered = request;
  tampered.body.replace(tampered.body.find("notes"), 5, "NOTES");
  EXPECT_FALSE(tavrin_testing::verify_device_request(tampered, identity.signing_key.public_key()));
  // Here the body and headers stay as sent; the path alone changes, which shows that it is part of
  // what is signed.
  auto moved = request;
  moved.target = "/api/v1/optimize";
  EXPECT_FALSE(tavrin_testing::verify_device_request(moved, identity.signing_key.public_key()));
}

TEST_F(ApiClientTest, IdentityFieldsReplaceMembersOfTheSameNameAndANullPayloadBecomesAnObject) {
  server.on("/p", ScriptedReply::json(200, "{}"));
  auto api = client(server.base_url());
  // A device_id already in the payload keeps its place but takes the identity's value, while the
  // absent transaction_id goes to the end. A payload therefore cannot replace the identity.
  EXPECT_TRUE(run(api.post_paid("/p", ordered_json::parse(R"({"device_id":"old","a":1})"), identity)));
  EXPECT_TRUE(run(api.post_paid("/p", nullptr, identity)));
  // An array has no named members to add the identity to, so the call fails before sending. The
  // count of two requests below confirms it.
  EXPECT_EQ(run(api.post_paid("/p", ordered_json::array({1}), identity)),
            std::unexpected(ApiError::invalid_response()));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, R"({"device_id":"device-7","a":1,"transaction_id":"txn-42"})");
  EXPECT_EQ(requests[1].body, R"({"transaction_id":"txn-42","device_id":"device-7"})");
  EXPECT_TRUE(tavrin_testing::verify_device_request(requests[1], identity.signing_key.public_key()));
  // The authorization shares ownership of a constant copy of the identity, and append_to changes
  // the object it is given in place.
  Authorization authorization(std::make_shared<const PaidAuthorization>(identity));
  ordered_json object = {{"x", 1}};
  authorization.append_to(object);
  EXPECT_EQ(object.dump(), R"({"x":1,"transaction_id":"txn-42","device_id":"device-7"})");
}

TEST_F(ApiClientTest, FailedRepliesDisplayTheServiceText) {
  struct Case {
    uint16_t status;
    std::string body;
    std::string display;
  };
  // "error" is looked at before "message", and the chosen text is trimmed. An "error" of the wrong
  // type does not fall through to "message": 42 leaves the bare text and "hidden" stays unseen. An
  // empty text, a body that is not JSON or one that is not an object also gives the bare text.
  auto cases = std::vector<Case>{
      {500, R"({"error":"  quota exceeded  "})", "Server error: quota exceeded"},
      {500, R"({"message":" try later "})", "Server error: try later"},
      {500, R"({"error":42,"message":"hidden"})", "Server error"},
      {500, R"({"error":""})", "Server error"},
      {502, "<html>bad gateway</html>", "Server error"},
      {401, R"(["error"])", "Server error"},
  };
  auto api = client(server.base_url());
  for (const auto& c : cases) {
    // One reply is queued right before the one call that takes it, which keeps each reply paired
    // with its case.
    server.enqueue("/api/v1/realtime/session", ScriptedReply::json(c.status, c.body));
    auto response = run(api.post_paid("/api/v1/realtime/session", {{"language", "en"}}, identity));
    ASSERT_FALSE(response) << c.body;
    // The kind and status come from the HTTP status even when the body cannot be parsed, as with
    // the HTML reply.
    EXPECT_EQ(response.error().kind, ApiError::Kind::Http);
    EXPECT_EQ(response.error().status, c.status);
    EXPECT_EQ(response.error().display(), c.display) << c.body;
  }
}

TEST_F(ApiClientTest, AnEmptySuccessIsASuccessThatCannotBeReadAsJson) {
  // Success is judged by the status alone. The empty body becomes a problem when json() tries to
  // parse it, because an empty text is not a JSON document; that failure is reported as a Network
  // error.
  server.on("/empty", ScriptedReply::json(204, ""));
  auto response = run(client(server.base_url()).post_paid("/empty", {{"a", 1}}, identity));
  ASSERT_TRUE(response) << response.error().display();
  EXPECT_EQ(response->status, 204);
  auto read = response->json<nlohmann::json>();
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, ApiError::Kind::Network);
  EXPECT_TRUE(read.error().display().starts_with("Network error: ")) << read.error().display();
}

TEST_F(ApiClientTest, FeedbackIsUnsignedAndSucceedsOnlyWith201) {
  struct Case {
    uint16_t status;
    std::string body;
    std::optional<std::string> error;
  };
  // 200 fails here although it is a success status elsewhere. Its body has neither "error" nor
  // "message", so the display text is the bare one.
  auto cases = std::vector<Case>{
      {201, "", std::nullopt},
      {200, R"({"ok":true})", "Server error"},
      {422, R"({"error":"bad email"})", "Server error: bad email"},
  };
  // The path is appended to the base as it stands. A base ending in "/api" plus a path starting
  // with "/api" gives "/api/api/v1/feedback", with no merging of the repeated part.
  auto api = client(server.base_url() + "/api");
  for (const auto& c : cases) {
    server.enqueue("/api/api/v1/feedback", ScriptedReply::json(c.status, c.body));
    auto sent = run(api.submit_feedback("  me@example.test ", "\n It crashed. "));
    if (c.error) {
      ASSERT_FALSE(sent) << c.status;
      EXPECT_EQ(sent.error().display(), *c.error);
    } else {
      EXPECT_TRUE(sent) << sent.error().display();
    }
  }
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), cases.size());
  EXPECT_EQ(requests[0].target, "/api/api/v1/feedback");
  EXPECT_EQ(requests[0].body, R"({"email":"me@example.test","description":"It crashed."})");
  // Feedback takes no identity, so there is no key to sign with and the device headers must be
  // absent.
  EXPECT_FALSE(requests[0].header("X-Device-Signature"));
  EXPECT_FALSE(requests[0].header("X-Device-Nonce"));
  EXPECT_FALSE(requests[0].header("X-Device-Timestamp"));
}

TEST_F(ApiClientTest, NothingIsSentWhenTheBodyCannotBeWrittenOrTheAddressIsOnlyAPath) {
  auto api = client(server.base_url());
  // The byte 0xff is not valid UTF-8 and the JSON library throws when asked to write it. The
  // caller must get an error value, not that exception.
  auto unwritable = run(api.post_paid("/p", {{"text", "bad \xff byte"}}, identity));
  EXPECT_EQ(unwritable, std::unexpected(ApiError::invalid_response()));
  EXPECT_EQ(unwritable.error().display(), "Invalid response from server");

  // This base is stripped to nothing, so the full address is just the path, without scheme or
  // host. The variable must be set before the next statement reads it.
  tavrin_testing::ScopedEnv env("TAVRIN_API_BASE_URL", "///");
  auto pathless = ApiClient(ApiClient::base_url_from_environment(), std::string(builtin_realtime_url),
                            net::HttpClient(TestCa::shared().client_context()));
  auto paid = run(pathless.post_paid("/api/v1/optimize", {{"instructions", "x"}}, identity));
  ASSERT_FALSE(paid);
  EXPECT_EQ(paid.error().kind, ApiError::Kind::Network);
  auto feedback = run(pathless.submit_feedback("", "d"));
  ASSERT_FALSE(feedback);
  EXPECT_TRUE(feedback.error().display().starts_with("Network error: ")) << feedback.error().display();
  // Covers the unwritable body and both pathless calls at once: none of them reached the server.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ApiClientTest, PlainHttpIsRefusedUnlessTheServiceIsThisComputer) {
  HttpsServer plain({.tls = false}, TestCa::shared());
  plain.on("/api/v1/feedback", ScriptedReply::json(201, "{}"));
  auto port = std::to_string(plain.port());
  struct Case {
    std::string base;
    bool sent;
  };
  // Both loopback names reach the plain server. The last case has the same port and differs by
  // host, so the host decides the refusal, not the scheme alone.
  const Case cases[] = {
      {"http://127.0.0.1:" + port, true},
      {"http://localhost:" + port, true},
      {"http://example.com", false},
      {"http://10.0.0.1:" + port, false},
  };
  for (const auto& c : cases) {
    // The server's record grows over the loop, so each case compares with the count taken just
    // before its call.
    auto before = plain.requests().size();
    auto sent = run(client(c.base).submit_feedback("a@b.c", "text"));
    if (c.sent) {
      EXPECT_TRUE(sent) << c.base << ": " << sent.error().display();
      EXPECT_EQ(plain.requests().size(), before + 1) << c.base;
    } else {
      ASSERT_FALSE(sent) << c.base;
      // The exact text shows that the client's own check refused the address, and not a connection
      // attempt that failed.
      EXPECT_EQ(sent.error().display(),
                "Network error: refusing to send to " + c.base +
                    ": the service address must use https:// unless it is this computer");
      EXPECT_EQ(plain.requests().size(), before) << c.base;
    }
  }
}

TEST_F(ApiClientTest, RepliesNestedTooDeeplyAreRefusedAsInvalid) {
  // 100,000 levels: copying the parsed value would overflow the stack.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // A thousand brackets, but inside a string: the real depth is 1.
  const std::string quoted = R"({"a":")" + std::string(1000, '[') + R"("})";
  for (std::string path : {"/api/v1/prompts/reasoning", "/api/v1/optimize"}) {
    server.on(path, ScriptedReply::json(200, deep));
  }
  auto api = client(server.base_url());
  auto reasoning = run(api.prompt_reasoning(identity, "n", "i", "p"));
  ASSERT_FALSE(reasoning);
  EXPECT_EQ(reasoning.error(), ApiError::invalid_response());
  auto optimized = run(api.optimize(identity, "i"));
  ASSERT_FALSE(optimized);
  EXPECT_EQ(optimized.error(), ApiError::invalid_response());
  // The error path reads bodies too, so it must survive the same nesting. It gives up on finding a
  // message and keeps the status.
  EXPECT_EQ(http_error(deep, 500), ApiError::http(500, std::nullopt));

  // The limit is inclusive: depth 128 passes and 129 does not. The text need not be balanced or
  // valid JSON.
  EXPECT_TRUE(nested_deeper_than(std::string(129, '{'), 128));
  // Depth goes up to 128, back to 0 and then to 1. Counting opening brackets without subtracting
  // the closing ones would give 129 and refuse it.
  EXPECT_FALSE(nested_deeper_than(std::string(128, '[') + std::string(128, ']') + "[", 128));
  EXPECT_FALSE(nested_deeper_than(quoted, 2)) << "brackets inside a string";
  // The escaped quote does not end the string, so the three brackets still belong to the key and
  // the depth stays 1.
  EXPECT_FALSE(nested_deeper_than(R"({"a\"[[[":1})", 1)) << "an escaped quote";
  auto shallow = Response{200, R"({"a":[[1]]})"}.json<nlohmann::json>();
  ASSERT_TRUE(shallow);
  EXPECT_EQ((*shallow)["a"][0][0], 1);
}

TEST_F(ApiClientTest, ServerThatNeverAnswersTripsTheRequestLimit) {
  server.on("/slow", ScriptedReply::silent());
  auto started = std::chrono::steady_clock::now();
  // The server accepts the request but never replies, so the 400 ms total limit ends the call long
  // before the 2 s connect limit could. The 3 s bound below leaves room for a slow machine.
  auto response =
      run(client(server.base_url(), {.connect = 2s, .total = 400ms}).post_paid("/slow", {}, identity));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, ApiError::Kind::Network);
  EXPECT_NE(response.error().display().find("timeout"), std::string::npos) << response.error().display();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

TEST_F(ApiClientTest, PromptReasoningReadsTheReplyLeniently) {
  struct Case {
    std::string reply;
    models::PromptReasoning expected;
  };
  // The word is trimmed and compared without regard to case, but as a whole, so "smarter" is not
  // smart. A wrong type or a missing member means Fast, not an error.
  auto cases = std::vector<Case>{
      {R"({"reasoning":"  SMART "})", models::PromptReasoning::Smart},
      {R"({"reasoning":"fast"})", models::PromptReasoning::Fast},
      {R"({"reasoning":"smarter"})", models::PromptReasoning::Fast},
      {R"({"reasoning":1})", models::PromptReasoning::Fast},
      {R"({})", models::PromptReasoning::Fast},
  };
  auto api = client(server.base_url());
  for (const auto& c : cases) {
    server.enqueue("/api/v1/prompts/reasoning", ScriptedReply::json(200, c.reply));
    auto reasoning = run(api.prompt_reasoning(identity, "Email", "Write politely", "Dear"));
    ASSERT_TRUE(reasoning) << c.reply;
    EXPECT_EQ(*reasoning, c.expected) << c.reply;
  }
  auto request = server.requests().at(0);
  EXPECT_EQ(
      request.body,
      R"({"name":"Email","instructions":"Write politely","prompt":"Dear","transaction_id":"txn-42","device_id":"device-7"})");
  EXPECT_TRUE(tavrin_testing::verify_device_request(request, identity.signing_key.public_key()));
}

TEST_F(ApiClientTest, OptimizeNeedsBothMembersOfTheReply) {
  auto api = client(server.base_url());
  // The replies are consumed in the order queued: the first call gets the complete one, the second
  // the one without "prompt".
  server.enqueue("/api/v1/optimize",
                 ScriptedReply::json(200, R"({"instructions":" better ","prompt":" p "})"));
  server.enqueue("/api/v1/optimize", ScriptedReply::json(200, R"({"instructions":"only"})"));
  // Trimming applies to what is sent; the texts in the reply keep their spaces.
  EXPECT_EQ(run(api.optimize(identity, "  make it short \n")), (Optimized{" better ", " p "}));
  auto missing = run(api.optimize(identity, "x"));
  ASSERT_FALSE(missing);
  // A missing member is a Network error whose text names the member, unlike a reply nested too
  // deeply, which is an invalid response.
  EXPECT_EQ(missing.error().kind, ApiError::Kind::Network);
  EXPECT_NE(missing.error().display().find("prompt"), std::string::npos) << missing.error().display();
  auto request = server.requests().at(0);
  EXPECT_EQ(request.body,
            R"({"instructions":"make it short","transaction_id":"txn-42","device_id":"device-7"})");
  EXPECT_TRUE(tavrin_testing::verify_device_request(request, identity.signing_key.public_key()));
}

}  // namespace
}  // namespace tavrin_core::api
