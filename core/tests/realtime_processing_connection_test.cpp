/*
 * Tests how warm_up opens a processing session's socket: it checks the address, connects, sends
 * the authenticate message and waits for session.accepted and then session.warmed, both with the
 * session's own id. The warm-up tests build a session reply for a ProcessingService and pass it to
 * warm(), which runs the coroutine on the fixture's runtime and returns the error or nothing. The
 * tables vary one stage at a time: the event script, the address, or the connection and handshake.
 * The last test covers the loopback host check by itself.
 */
#include <gtest/gtest.h>

#include "core/net/loopback.h"
#include "core/realtime_processing/connection.h"
#include "core/runtime/runtime.h"
#include "testing/processing_service.h"
#include "testing/test_ca.h"

namespace tavrin_core::realtime_processing {
namespace {

using namespace std::chrono_literals;
using tavrin_testing::ProcessingService;
using tavrin_testing::TestCa;
using tavrin_testing::WsAction;
using tavrin_testing::WsFrame;

class WarmUpTest : public ::testing::Test {
 protected:
  void SetUp() override { runtime = std::move(*runtime::Runtime::create({.workers = 2})); }

  // The test authority's context lets the client accept the service's certificate; a row below
  // swaps it for one that does not.
  static net::WsOptions options(std::chrono::milliseconds limit = 2000ms) {
    return net::WsOptions{{}, limit, TestCa::shared().client_context()};
  }

  api::RealtimeReprocessSessionResponse session(const ProcessingService& service, std::string url) {
    return {service.options().session_id, service.options().session_token, std::move(url)};
  }
  api::RealtimeReprocessSessionResponse session(ProcessingService& service) {
    return session(service, service.socket().url("/v1/reprocess"));
  }

  // The warm-up's error, or nothing when it succeeded.
  std::optional<ProcessingError> warm(api::RealtimeReprocessSessionResponse reply, net::WsOptions with) {
    auto result = runtime->block_on(
        [](api::RealtimeReprocessSessionResponse reply,
           net::WsOptions with) -> runtime::asio::awaitable<std::optional<ProcessingError>> {
          // reply is passed without a move because its id is compared below. The connection is
          // local to the coroutine, so it is destroyed there and the caller learns the outcome
          // alone.
          auto connection = co_await warm_up(reply, std::move(with));
          if (!connection) co_return connection.error();
          EXPECT_EQ(connection->session_id(), reply.processing_session_id);
          co_return std::nullopt;
        }(std::move(reply), std::move(with)));
    // The outer failure is the task's own, the inner value is warm_up's answer; the prefix tells
    // them apart in a failed test.
    if (!result) return ProcessingError::network("task: " + result.error().display());
    return *result;
  }

  std::unique_ptr<runtime::Runtime> runtime;
};

TEST_F(WarmUpTest, AuthenticatesWithTheTokenInTheMessageOverWssAndLoopbackWs) {
  for (bool tls : {true, false}) {
    ProcessingService service({.socket_tls = tls}, TestCa::shared());
    EXPECT_EQ(warm(session(service), options()), std::nullopt) << tls;
    ASSERT_EQ(service.socket().upgrades().size(), 1u);
    auto upgrade = service.socket().upgrades()[0];
    EXPECT_EQ(upgrade.target, "/v1/reprocess");
    // The upgrade request carries no authorization header: the token travels in the first frame,
    // checked next.
    EXPECT_EQ(upgrade.header("authorization"), std::nullopt);
    ASSERT_FALSE(service.socket().frames(0).empty());
    EXPECT_EQ(
        service.socket().frames(0)[0],
        (WsFrame{
            WsFrame::Kind::Text,
            R"({"type":"authenticate","processing_session_id":"ps_7f3a","session_token":"tok-secret-1"})",
            0}));
  }
}

TEST_F(WarmUpTest, FollowsTheAcceptedThenWarmedSequence) {
  // This service lends its session id to the scripts, which are written before the services that
  // play them exist. It works because services with default options share the id.
  ProcessingService probe;
  const std::string id = probe.options().session_id;
  auto ev = [&](const char* type, std::optional<std::string_view> session_id) {
    return WsAction::text(ProcessingService::event(type, session_id));
  };
  struct Case {
    const char* name;
    std::vector<WsAction> script;
    std::optional<std::string> error;  // display text; nothing: warmed
  };
  const std::string closed = "Network error: The prompt processing connection closed.";
  const std::string invalid = "Invalid response from server";
  // Other events are skipped before and after accepted, but warmed coming first, or an id that is
  // missing or differs even in case, is an invalid response. An error event shows the service's
  // text, even an empty one; the general text steps in when that member is absent or not a string.
  // A socket that ends before warmed gives the same closed error, whether by code 1000, code 1011
  // or no close at all.
  const std::vector<Case> cases = {
      {"other events are skipped",
       {ev("session.created", id), ev("session.accepted", id), WsAction::wait(30ms), ev("rate_limits", {}),
        ev("session.warmed", id)},
       std::nullopt},
      {"events in binary frames",
       {WsAction::binary(ProcessingService::event("session.accepted", id)),
        WsAction::binary(ProcessingService::event("session.warmed", id))},
       std::nullopt},
      {"warmed before accepted", {ev("session.warmed", id), ev("session.accepted", id)}, invalid},
      {"accepted for an id in another case",
       {ev("session.accepted", "PS_7F3A"), ev("session.warmed", id)},
       invalid},
      {"accepted without an id", {ev("session.accepted", {}), ev("session.warmed", id)}, invalid},
      {"warmed for another id", {ev("session.accepted", id), ev("session.warmed", id + "x")}, invalid},
      {"a message that is not JSON", {WsAction::text("warmed!")}, invalid},
      {"a numeric type", {WsAction::text(R"({"type":7,"session_id":"ps_7f3a"})")}, invalid},
      {"an error event with a message",
       {WsAction::text(ProcessingService::event("error", {}, {{"error", "Prompt too long"}}))},
       "Prompt too long"},
      {"an error event without a message", {ev("error", id)}, "Realtime prompt processing failed."},
      {"an error event with an empty message",
       {WsAction::text(ProcessingService::event("error", {}, {{"error", ""}}))},
       ""},
      {"an error whose message is not text",
       {WsAction::text(ProcessingService::event("error", {}, {{"error", 5}}))},
       "Realtime prompt processing failed."},
      {"closed after accepting", {ev("session.accepted", id), WsAction::close(1000, "bye")}, closed},
      {"closed with an error code", {WsAction::close(1011, "internal")}, closed},
      {"dropped without a close", {WsAction::wait(20ms), WsAction::drop()}, closed},
  };
  for (const auto& c : cases) {
    ProcessingService service;
    service.after_authenticate(c.script);
    auto error = warm(session(service), options());
    if (!c.error) {
      EXPECT_EQ(error, std::nullopt) << c.name << ": " << error->display();
    } else {
      ASSERT_TRUE(error) << c.name;
      EXPECT_EQ(error->display(), *c.error) << c.name;
    }
  }
}

TEST_F(WarmUpTest, ChecksTheSocketAddressBeforeConnecting) {
  ProcessingService service;
  // The port is a live one, so a client that connected before checking the address would be
  // counted by the service.
  const std::string port = std::to_string(service.socket().port());
  struct Case {
    std::string url;
    ProcessingError::Kind kind;
    std::string contains;
  };
  const Case cases[] = {
      {"WSS://127.0.0.1:" + port + "/v1/reprocess", ProcessingError::Kind::InvalidUrl, "Invalid realtime"},
      {"Ws://127.0.0.1:" + port, ProcessingError::Kind::InvalidUrl, "Invalid realtime"},
      {"https://127.0.0.1:" + port, ProcessingError::Kind::InvalidUrl, "Invalid realtime"},
      {" wss://127.0.0.1:" + port, ProcessingError::Kind::InvalidUrl, "Invalid realtime"},
      {"", ProcessingError::Kind::InvalidUrl, "Invalid realtime"},
      {"ws://processing.example.com/v1/reprocess", ProcessingError::Kind::Network, "must use wss://"},
      {"ws://10.0.0.7:" + port, ProcessingError::Kind::Network, "must use wss://"},
      {"wss://", ProcessingError::Kind::Network, "Network error: "},
      {"wss://user@127.0.0.1:" + port, ProcessingError::Kind::Network, "Network error: "},
  };
  for (const auto& c : cases) {
    auto error = warm(session(service, c.url), options());
    ASSERT_TRUE(error) << c.url;
    EXPECT_EQ(error->kind, c.kind) << c.url << ": " << error->display();
    EXPECT_NE(error->display().find(c.contains), std::string::npos) << c.url << ": " << error->display();
  }
  EXPECT_EQ(service.socket().accepted_sockets(), 0u);
}

TEST_F(WarmUpTest, FailedConnectionsAndHandshakesAreNetworkErrors) {
  struct Case {
    const char* name;
    std::function<void(ProcessingService&)> arrange;
    std::function<api::RealtimeReprocessSessionResponse(ProcessingService&)> reply;
    net::WsOptions with;
  };
  auto plain = [this](ProcessingService& s) { return session(s); };
  // The stalled handshake gets a 300 ms limit so that its row ends soon, and the unknown authority
  // row uses a context without the test authority.
  const std::vector<Case> cases = {
      {"upgrade declined", [](ProcessingService& s) { s.socket().decline_upgrades(403); }, plain, options()},
      {"handshake never answered", [](ProcessingService& s) { s.socket().stall_handshakes(true); }, plain,
       options(300ms)},
      {"certificate from an unknown authority", [](ProcessingService&) {}, plain,
       net::WsOptions{{}, 2000ms, net::tls::client_context()}},
      {"TLS to a plain socket", [](ProcessingService&) {},
       [this](ProcessingService& s) {
         auto url = s.socket().url("/v1/reprocess");
         return session(s, "wss://" + url.substr(std::string("ws://").size()));
       },
       options()},
      {"nothing listening", [](ProcessingService&) {},
       [this](ProcessingService& s) { return session(s, "wss://127.0.0.1:1/v1/reprocess"); }, options()},
  };
  for (const auto& c : cases) {
    ProcessingService service({.socket_tls = std::string(c.name) != "TLS to a plain socket"},
                              TestCa::shared());
    c.arrange(service);
    auto started = std::chrono::steady_clock::now();
    auto error = warm(c.reply(service), c.with);
    ASSERT_TRUE(error) << c.name;
    EXPECT_EQ(error->kind, ProcessingError::Kind::Network) << c.name << ": " << error->display();
    // Three seconds leave room above the 2 s limit, so an attempt that ignored its limit would
    // show here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s) << c.name;
  }
}

TEST(LoopbackHost, OnlyThisComputer) {
  for (const char* host : {"localhost", "LocalHost", "127.0.0.1", "127.9.8.7", "::1", "::ffff:127.0.0.1"})
    EXPECT_TRUE(net::is_loopback_host(host)) << host;
  for (const char* host : {"", "example.com", "localhost.example.com", "10.0.0.1", "0.0.0.0",
                           "::", "128.0.0.1", "::ffff:10.0.0.1"})
    EXPECT_FALSE(net::is_loopback_host(host)) << host;
}

}  // namespace
}  // namespace tavrin_core::realtime_processing
