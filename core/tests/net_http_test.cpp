/*
 * Runs the HTTP client against servers started on loopback addresses, most of them with
 * certificates from a test authority. Each request is a coroutine that block_on runs on the
 * fixture's two-worker runtime while the test thread waits. Failures come back as values, and the
 * checks look for a part of the error text and for how long the call took. What the server
 * accepted and recorded shows how far a request got. A replaced name lookup is not tied to a
 * client, so it has to be put back before the test ends.
 */
#include <gtest/gtest.h>

#include "core/net/http.h"
#include "core/net/http_session.h"
#include "core/net/resolve.h"
#include "core/runtime/runtime.h"
#include "core/runtime/within.h"
#include "testing/https_server.h"
#include "testing/stalled_lookup.h"
#include "testing/test_ca.h"

namespace tavrin_core::net {
namespace {

using namespace std::chrono_literals;
using tavrin_testing::HttpsServer;
using tavrin_testing::ScriptedReply;
using tavrin_testing::TestCa;
using Clock = std::chrono::steady_clock;

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override { runtime = std::move(*runtime::Runtime::create({.workers = 2})); }

  // Two layers of result: the outer one fails when the task itself fails, which counts as a test
  // failure here, while the inner one holds the reply or the request's own error for the caller to
  // judge.
  std::expected<HttpReply, std::string> post(const HttpClient& client, std::string url,
                                             std::string body = "{}", std::vector<HttpHeader> headers = {}) {
    auto result = runtime->block_on(client.post(std::move(url), std::move(headers), std::move(body)));
    EXPECT_TRUE(result) << result.error().display();
    return result ? *result : std::unexpected("task failed");
  }

  std::unique_ptr<runtime::Runtime> runtime;
  HttpClient trusting{TestCa::shared().client_context()};
};

TEST_F(HttpClientTest, PostsTheBodyWithHeadersAndReadsTheWholeReply) {
  HttpsServer server;
  // The path is registered with its query, and the request is recorded with it as well.
  server.on("/api/v1/echo?x=1", ScriptedReply::json(201, R"({"ok":true})"));
  auto reply = post(trusting, server.base_url() + "/api/v1/echo?x=1", R"({"a":"b"})",
                    {{"Content-Type", "application/json"}, {"Accept", "application/json"}});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->status, 201);
  EXPECT_EQ(reply->body, R"({"ok":true})");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/v1/echo?x=1");
  EXPECT_EQ(requests[0].body, R"({"a":"b"})");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_EQ(requests[0].header("accept"), "application/json");
  EXPECT_EQ(requests[0].header("host"), "127.0.0.1:" + std::to_string(server.port()));

  // Nothing is registered for this path. The 404 is an ordinary reply, not an error.
  auto empty = post(trusting, server.base_url() + "/nothing");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 404);
}

// A session keeps one connection for its requests; when the server drops
// it, the next request goes out again on a new one.
TEST_F(HttpClientTest, ASessionKeepsOneConnectionAndReopensADroppedOne) {
  HttpsServer server;
  server.on("/a", ScriptedReply::json(200, R"({"n":1})"));
  // The queued reply answers the first request for /b and then drops the connection; the standing
  // one below answers the next.
  server.enqueue("/b", ScriptedReply::closing(200, R"({"n":2})"));
  server.on("/b", ScriptedReply::json(200, R"({"n":3})"));
  HttpSession session(trusting);
  // The body decides the method: with one it is a POST, without one a GET. A failure is reported
  // here and yields an empty string, so the caller's comparison fails too.
  auto send = [&](const std::string& path, std::optional<std::string> body) {
    auto result = runtime->block_on(session.send(body ? "POST" : "GET", server.base_url() + path, {}, body));
    EXPECT_TRUE(result && *result) << (result ? result->error() : result.error().display());
    return result && *result ? (*result)->body : std::string();
  };
  EXPECT_EQ(send("/a", std::nullopt), R"({"n":1})");
  EXPECT_EQ(send("/a", R"({"x":1})"), R"({"n":1})");
  EXPECT_EQ(server.accepted_connections(), 1u);
  EXPECT_EQ(send("/b", R"({"x":2})"), R"({"n":2})");
  EXPECT_EQ(send("/b", R"({"x":3})"), R"({"n":3})") << "the dropped connection was used";
  EXPECT_EQ(send("/a", std::nullopt), R"({"n":1})");
  // The first connection carried /a, /a and the closing /b; the second carried the next /b and the
  // last /a. That makes two connections and five requests, none of them sent twice.
  EXPECT_EQ(server.accepted_connections(), 2u);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 5u) << "a request the server had read was sent again";
  EXPECT_EQ(requests[3].body, R"({"x":3})");

  // Another origin takes a connection of its own.
  HttpsServer other;
  other.on("/c", ScriptedReply::json(200, "{}"));
  auto elsewhere = runtime->block_on(session.send("GET", other.base_url() + "/c", {}, std::nullopt));
  ASSERT_TRUE(elsewhere && *elsewhere);
  EXPECT_EQ((*elsewhere)->status, 200);
  EXPECT_EQ(other.accepted_connections(), 1u);
}

TEST_F(HttpClientTest, RefusesPeersItCannotVerify) {
  HttpsServer server;
  server.on("/", ScriptedReply::json(200, "{}"));
  HttpsServer other_name({.bind_address = "127.0.0.2"}, TestCa::shared());
  other_name.on("/", ScriptedReply::json(200, "{}"));
  TestCa stranger;
  struct Case {
    const char* name;
    HttpClient client;
    std::string url;
    std::string error_part;
  };
  auto cases = std::vector<Case>{
      {"built-in roots do not hold the test CA", HttpClient(), server.base_url() + "/",
       "certificate verify failed"},
      {"another CA", HttpClient(stranger.client_context()), server.base_url() + "/",
       "certificate verify failed"},
      {"host name not in the certificate", trusting, other_name.base_url() + "/",
       "certificate verify failed"},
  };
  for (auto& c : cases) {
    auto reply = post(c.client, c.url);
    ASSERT_FALSE(reply) << c.name;
    EXPECT_NE(reply.error().find(c.error_part), std::string::npos) << c.name << ": " << reply.error();
  }
  // The handshake fails before a request is sent, so neither server has recorded anything.
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(other_name.requests().empty());
  // "localhost" is in the certificate: the same server is reached by name.
  auto by_name = post(trusting, "https://localhost:" + std::to_string(server.port()) + "/");
  ASSERT_TRUE(by_name) << by_name.error();
  EXPECT_EQ(by_name->status, 200);
}

TEST_F(HttpClientTest, AddressAndConnectionFailuresAreReportedWithTheLibraryText) {
  struct Case {
    const char* name;
    std::string url;
    std::string error_part;
  };
  // The rows fail at different stages: reading the URL, choosing the scheme and connecting. The
  // last one relies on nothing listening on port 1 of the loopback address.
  auto cases = std::vector<Case>{
      {"only a path", "/api/v1/feedback", "relative URL"},
      {"unknown scheme", "ftp://127.0.0.1/", "unsupported scheme"},
      {"nothing listening", "https://127.0.0.1:1/", "Connection refused"},
  };
  for (auto& c : cases) {
    auto reply = post(trusting, c.url);
    ASSERT_FALSE(reply) << c.name;
    EXPECT_NE(reply.error().find(c.error_part), std::string::npos) << c.name << ": " << reply.error();
  }
}

// A server that accepts and never answers: stalled before TLS, the
// connection limit trips; stalled after the request, the total limit.
TEST_F(HttpClientTest, LimitsTripOnAServerThatAcceptsAndNeverAnswers) {
  struct Case {
    const char* name;
    bool stall_handshake;
    HttpLimits limits;
    std::chrono::milliseconds expected;
    std::size_t recorded;
  };
  // In each row the other limit is much longer, so the elapsed time tells which one tripped. A
  // stalled handshake leaves 0 recorded requests; a silent reply comes after the request was read,
  // which leaves 1.
  auto cases = std::vector<Case>{
      {"connection limit", true, {.connect = 300ms, .total = 10s}, 300ms, 0},
      {"total limit", false, {.connect = 5s, .total = 500ms}, 500ms, 1},
  };
  for (const auto& c : cases) {
    HttpsServer server;
    server.stall_handshakes(c.stall_handshake);
    server.on("/", ScriptedReply::silent());
    HttpClient client(TestCa::shared().client_context(), c.limits);
    auto started = Clock::now();
    auto reply = post(client, server.base_url() + "/");
    auto elapsed = Clock::now() - started;
    ASSERT_FALSE(reply) << c.name;
    EXPECT_NE(reply.error().find("timeout"), std::string::npos) << c.name << ": " << reply.error();
    // Allows 20ms for a timer that fires early and 1500ms for a slow machine: the 300ms row passes
    // from 280ms up to 1800ms, still far from its 10s total.
    EXPECT_GE(elapsed, c.expected - 20ms) << c.name;
    EXPECT_LT(elapsed, c.expected + 1500ms) << c.name;
    // One accepted connection means the client did not try again after the timeout.
    EXPECT_EQ(server.accepted_connections(), 1u) << c.name;
    EXPECT_EQ(server.requests().size(), c.recorded) << c.name;
  }
}

TEST_F(HttpClientTest, WithinStopsARequestInFlight) {
  HttpsServer server;
  server.on("/", ScriptedReply::silent());
  // A coroutine lambda reads its captures from the lambda object, not from its own frame, so step
  // is a named variable that outlives the awaited call.
  auto step = [&]() -> runtime::asio::awaitable<std::expected<HttpReply, api::ApiError>> {
    auto reply = co_await trusting.post(server.base_url() + "/", {}, "{}");
    if (!reply) co_return std::unexpected(api::ApiError::network(reply.error()));
    co_return *reply;
  };
  auto started = Clock::now();
  auto result = runtime->block_on(runtime::within(200ms, step()));
  ASSERT_TRUE(result);
  ASSERT_FALSE(*result);
  // The failure carries the limit given to within, not a limit of the client.
  EXPECT_EQ(result->error(), Failure::timed_out(200ms));
  EXPECT_LT(Clock::now() - started, 3s);
}

TEST_F(HttpClientTest, NameResolutionIsBoundedByTheConnectionLimit) {
  tavrin_testing::StalledLookup stalled;
  // Lookup time counts towards the connection limit: the call ends near 300ms, not at the total of
  // 10s, and the error names the host that could not be resolved.
  HttpClient client(TestCa::shared().client_context(), {.connect = 300ms, .total = 10s});
  auto started = Clock::now();
  auto reply = post(client, "https://stalled.test/");
  auto elapsed = Clock::now() - started;
  ASSERT_FALSE(reply);
  EXPECT_NE(reply.error().find("could not resolve stalled.test"), std::string::npos) << reply.error();
  EXPECT_GE(elapsed, 280ms);
  EXPECT_LT(elapsed, 1500ms);

  // `within` ends at its limit although the step's lookup cannot stop.
  HttpClient patient(TestCa::shared().client_context(), {.connect = 10s, .total = 10s});
  auto step = [&]() -> runtime::asio::awaitable<std::expected<HttpReply, api::ApiError>> {
    auto reply = co_await patient.post("https://stalled.test/", {}, "{}");
    if (!reply) co_return std::unexpected(api::ApiError::network(reply.error()));
    co_return *reply;
  };
  started = Clock::now();
  // Both limits of the patient client are 10s, so only the 200ms given to within can end the call
  // in less than a second.
  auto bounded = runtime->block_on(runtime::within(200ms, step()));
  elapsed = Clock::now() - started;
  ASSERT_TRUE(bounded);
  ASSERT_FALSE(*bounded);
  EXPECT_EQ(bounded->error(), Failure::timed_out(200ms));
  EXPECT_LT(elapsed, 1s);
}

TEST_F(HttpClientTest, AReplacedNameLookupIsUsed) {
  HttpsServer plain({.tls = false}, TestCa::shared());
  plain.on("/", ScriptedReply::json(200, "{}"));
  // The lookup receives the host name without the port, and nullopt means that the name is
  // unknown.
  set_name_lookup([](const std::string& host) -> std::optional<std::vector<std::string>> {
    if (host == "service.test") return std::vector<std::string>{"127.0.0.1"};
    return std::nullopt;
  });
  auto reply = post(trusting, "http://service.test:" + std::to_string(plain.port()) + "/");
  auto missing = post(trusting, "http://missing.test:" + std::to_string(plain.port()) + "/");
  // Restored before the assertions, because a failed ASSERT leaves the test at once and would keep
  // the replacement in place for later tests.
  set_name_lookup({});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->status, 200);
  ASSERT_EQ(plain.requests().size(), 1u);
  // The header keeps the name from the URL, although the connection went to 127.0.0.1.
  EXPECT_EQ(plain.requests()[0].header("host"), "service.test:" + std::to_string(plain.port()));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("could not resolve missing.test"), std::string::npos) << missing.error();
}

}  // namespace
}  // namespace tavrin_core::net
