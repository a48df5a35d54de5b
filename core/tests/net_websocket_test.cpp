/*
 * Runs the WebSocket client against a scripted server in the same process, over plain and TLS
 * connections. The fixture owns the runtime: connect() and run() block the test thread until a
 * task is done, while spawn() gives tasks that overlap. The server records the frames it receives
 * per connection, and the tests poll that record with wait_until() because it fills independently
 * of the client's calls. Results come in two layers, the runtime's outcome of the task outside and
 * the client's own result inside, so many tests check both.
 */
#include <gtest/gtest.h>

#include "core/net/websocket.h"
#include "core/runtime/runtime.h"
#include "core/support/log.h"
#include "testing/stalled_lookup.h"
#include "testing/test_ca.h"
#include "testing/ws_server.h"

namespace tavrin_core::net {
namespace {

using namespace std::chrono_literals;
using tavrin_testing::TestCa;
using tavrin_testing::WsAction;
using tavrin_testing::WsFrame;
using tavrin_testing::WsServer;
using Clock = std::chrono::steady_clock;
using runtime::asio::awaitable;

class WebSocketTest : public ::testing::Test {
 protected:
  void SetUp() override { runtime = std::move(*runtime::Runtime::create({.workers = 2})); }

  // Trusts the test CA and allows 2 s for the handshake. Tests of a limit copy these options and
  // shorten the one field they are about.
  WsOptions options(std::vector<HttpHeader> headers = {}) {
    return WsOptions{std::move(headers), 2000ms, TestCa::shared().client_context()};
  }

  // The outer result says whether the task ran to its end, the inner one whether the connection
  // was made. Either failure is recorded here with its text and gives nullptr, so a caller has to
  // assert the pointer before using it.
  std::shared_ptr<WebSocket> connect(const std::string& url, WsOptions with) {
    auto socket = runtime->block_on(WebSocket::connect(url, std::move(with)));
    EXPECT_TRUE(socket);
    if (!socket || !*socket) {
      ADD_FAILURE() << (socket ? socket->error() : socket.error().display());
      return nullptr;
    }
    return **socket;
  }

  // Takes off the runtime's layer and returns the task's own result. EXPECT_TRUE(run(...))
  // therefore checks what the client reported, not merely that the task ended. Tests that expect
  // the task itself to be cancelled wait on its handle instead.
  template <class T>
  T run(awaitable<T> task) {
    auto result = runtime->block_on(std::move(task));
    EXPECT_TRUE(result) << result.error().display();
    return std::move(*result);
  }

  std::unique_ptr<runtime::Runtime> runtime;
};

TEST_F(WebSocketTest, ExchangesTextFramesAndClosesOverWsAndWss) {
  for (bool tls : {true, false}) {
    WsServer server({.tls = tls}, TestCa::shared());
    server.on_frame([](std::size_t, const WsFrame& frame) {
      return std::vector<WsAction>{WsAction::text("echo:" + frame.data)};
    });
    auto socket = connect(server.url("/v1/realtime?intent=transcription"),
                          options({{"Authorization", "Bearer secret"}, {"OpenAI-Beta", "realtime=v1"}}));
    ASSERT_TRUE(socket) << tls;
    EXPECT_TRUE(run(socket->send_text("hello")));
    EXPECT_EQ(run(socket->read()), (WsMessage{WsMessage::Kind::Text, "echo:hello", 0})) << tls;
    EXPECT_TRUE(run(socket->close())) << tls;
    // Two frames are due, the text and the close. Each pass of the loop has a fresh server, so the
    // connection is number 0 both times.
    ASSERT_TRUE(server.wait_until([&] { return server.frames(0).size() == 2; }, 2s));
    EXPECT_EQ(server.frames(0),
              (std::vector<WsFrame>{{WsFrame::Kind::Text, "hello", 0}, {WsFrame::Kind::Close, "", 1000}}));
    auto upgrades = server.upgrades();
    // Exactly one upgrade request: a client that silently connected twice would fail here.
    ASSERT_EQ(upgrades.size(), 1u);
    EXPECT_EQ(upgrades[0].target, "/v1/realtime?intent=transcription");
    EXPECT_EQ(upgrades[0].header("authorization"), "Bearer secret");
    EXPECT_EQ(upgrades[0].header("openai-beta"), "realtime=v1");
  }
}

TEST_F(WebSocketTest, TextsSentTogetherArriveAsTheirOwnFramesInOrder) {
  for (bool tls : {true, false}) {
    WsServer server({.tls = tls}, TestCa::shared());
    auto socket = connect(server.url(), options());
    ASSERT_TRUE(socket) << tls;
    // The middle text is longer than one of the client's masking buffers.
    const std::string long_text(20000, 'b');
    // One call with three texts must still give three frames, and the text of the following call
    // must come fourth.
    EXPECT_TRUE(run(socket->send_texts({"first", long_text, "third"}))) << tls;
    EXPECT_TRUE(run(socket->send_text("after"))) << tls;
    ASSERT_TRUE(server.wait_until([&] { return server.frames(0).size() == 4; }, 2s)) << tls;
    EXPECT_EQ(server.frames(0), (std::vector<WsFrame>{{WsFrame::Kind::Text, "first", 0},
                                                      {WsFrame::Kind::Text, long_text, 0},
                                                      {WsFrame::Kind::Text, "third", 0},
                                                      {WsFrame::Kind::Text, "after", 0}}))
        << tls;
  }
}

// The server must see each frame unbroken although four tasks write at once. The order between
// tasks is left open; within a task it is fixed.
TEST_F(WebSocketTest, WritesFromManyTasksGoOutWholeAndInEachTasksOrder) {
  for (bool tls : {true, false}) {
    WsServer server({.tls = tls}, TestCa::shared());
    auto socket = connect(server.url(), options());
    ASSERT_TRUE(socket) << tls;
    // A long frame keeps the stream busy while the others queue behind it.
    const std::string long_text(8 << 20, 'l');
    // The senders share one socket, and each task's lambda holds its own shared pointer to it. One
    // sends 8 MiB, the other three send five short texts each.
    std::vector<runtime::JoinHandle<bool>> senders;
    senders.push_back(runtime->spawn([socket, long_text]() -> awaitable<bool> {
      co_return (co_await socket->send_text(long_text)).has_value();
    }));
    constexpr int kTasks = 3, kTexts = 5;
    for (int task = 0; task < kTasks; ++task) {
      senders.push_back(runtime->spawn([socket, task]() -> awaitable<bool> {
        // Awaiting each send before the next is what gives a task an order of its own to check,
        // such as `1:0` before `1:1`.
        for (int text = 0; text < kTexts; ++text) {
          auto sent = co_await socket->send_text(std::to_string(task) + ":" + std::to_string(text));
          if (!sent) co_return false;
        }
        co_return true;
      }));
    }
    for (auto& sender : senders) {
      auto sent = sender.wait();
      EXPECT_TRUE(sent && *sent) << tls;
    }
    EXPECT_TRUE(run(socket->close())) << tls;
    // One long text, 3 × 5 short ones and the close frame: 17.
    const std::size_t expected = 1 + kTasks * kTexts + 1;
    // Waits for at least the expected count, so that a surplus frame shows up in the exact
    // comparison below and not as a timeout.
    ASSERT_TRUE(server.wait_until([&] { return server.frames(0).size() >= expected; }, 10s)) << tls;
    const auto frames = server.frames(0);
    ASSERT_EQ(frames.size(), expected) << tls;
    EXPECT_EQ(frames.back().kind, WsFrame::Kind::Close) << tls;
    // next[task] is the text number due from that task. After `1:0` it is 1, so `1:2` arriving
    // before `1:1` fails the comparison.
    std::vector<int> next(kTasks, 0);
    std::size_t long_frames = 0;
    // The bound `i + 1` leaves out the last frame, the close frame checked above.
    for (std::size_t i = 0; i + 1 < frames.size(); ++i) {
      ASSERT_EQ(frames[i].kind, WsFrame::Kind::Text) << tls << " frame " << i;
      if (frames[i].data == long_text) {
        ++long_frames;
        continue;
      }
      const auto colon = frames[i].data.find(':');
      // A frame made of pieces of two texts would most likely fail here or in the comparison
      // below. The message prints at most 40 characters, since the frame may be megabytes long.
      ASSERT_NE(colon, std::string::npos) << frames[i].data.substr(0, 40);
      const int task = std::stoi(frames[i].data.substr(0, colon));
      ASSERT_TRUE(task >= 0 && task < kTasks) << frames[i].data;
      EXPECT_EQ(frames[i].data, std::to_string(task) + ":" + std::to_string(next[task]++)) << tls;
    }
    EXPECT_EQ(long_frames, 1u) << tls;
    // Catches lost texts: each task's counter must have reached five.
    EXPECT_EQ(next, std::vector<int>(kTasks, kTexts)) << tls;
  }
}

TEST_F(WebSocketTest, TextsSentTogetherOnAResetConnectionFail) {
  WsServer server;
  server.on_open([](std::size_t, const auto&) { return std::vector<WsAction>{WsAction::abort()}; });
  auto socket = connect(server.url(), options());
  ASSERT_TRUE(socket);
  // The read comes first to make sure that the client has met the reset. A send straight after
  // connecting could still be accepted by the system before the reset arrived.
  auto read = runtime->block_on(socket->read());
  ASSERT_TRUE(read && !*read);
  auto sent = runtime->block_on(socket->send_texts({"one", "two"}));
  // The task itself ends normally; the failure is in the inner result, as text.
  ASSERT_TRUE(sent);
  ASSERT_FALSE(*sent);
  EXPECT_NE(sent->error().find("error sending to 127.0.0.1:"), std::string::npos) << sent->error();
}

TEST_F(WebSocketTest, ReadsWhatTheServerSendsAndHowItEnds) {
  struct Case {
    const char* name;
    std::vector<WsAction> script;
    std::vector<WsMessage> expected;
  };
  // Binary data is given with its length, as a string built from the bare literal would stop at
  // the zero byte. A connection dropped without a close frame is read as a message of kind End,
  // whereas a reset is a read error, tested further down.
  auto cases = std::vector<Case>{
      {"text, binary and a close with a reason",
       {WsAction::text("one"), WsAction::wait(20ms), WsAction::binary(std::string("\x00\xff", 2)),
        WsAction::close(4000, "bye")},
       {{WsMessage::Kind::Text, "one", 0},
        {WsMessage::Kind::Binary, std::string("\x00\xff", 2), 0},
        {WsMessage::Kind::Close, "bye", 4000}}},
      {"dropped without a close frame",
       {WsAction::text("two"), WsAction::drop()},
       {{WsMessage::Kind::Text, "two", 0}, {WsMessage::Kind::End, "", 0}}},
  };
  for (const auto& c : cases) {
    WsServer server;
    server.on_open([&](std::size_t, const auto&) { return c.script; });
    auto socket = connect(server.url(), options());
    ASSERT_TRUE(socket) << c.name;
    // Reads one message per expected entry, in order; the last entry is how the connection ended.
    for (const auto& expected : c.expected) EXPECT_EQ(run(socket->read()), expected) << c.name;
  }
}

TEST_F(WebSocketTest, HandshakeIsBoundedAndFailuresSayWhichStepFailed) {
  support::log::Capture capture(spdlog::level::warn);
  for (bool tls : {true, false}) {
    WsServer server({.tls = tls}, TestCa::shared());
    // The server accepts the connection but leaves the handshake hanging, so nothing but the
    // client's own limit can end the attempt.
    server.stall_handshakes(true);
    auto with = options();
    with.handshake_limit = 300ms;
    auto started = Clock::now();
    auto socket = runtime->block_on(WebSocket::connect(server.url(), with));
    auto elapsed = Clock::now() - started;
    ASSERT_TRUE(socket);
    ASSERT_FALSE(*socket) << tls;
    EXPECT_NE(socket->error().find("timeout"), std::string::npos) << socket->error();
    // The lower bound shows that the limit of 300 ms ended the attempt and not an earlier error;
    // 20 ms are allowed for timing.
    EXPECT_GE(elapsed, 280ms);
    EXPECT_LT(elapsed, 2s);
  }
  // One warning for each of the two passes above. It is counted here, before the failures below
  // could add more.
  EXPECT_EQ(capture.records_for("tavrin_core::net").size(), 2u);

  WsServer declining;
  declining.decline_upgrades(401);
  WsServer untrusted;
  struct Case {
    const char* name;
    std::string url;
    WsOptions options;
    std::string error_part;
  };
  // Each address fails at another step. The empty WsOptions lack the test CA, so the certificate
  // check fails against a server that the other options would accept. The line break in the header
  // value would otherwise start a header of its own in the request.
  auto cases = std::vector<Case>{
      {"declined upgrade", declining.url(), options(), "declined with status 401"},
      {"peer not verified", untrusted.url(), WsOptions{}, "certificate verify failed"},
      {"https is no WebSocket address", "https://127.0.0.1:1/", options(), "unsupported scheme"},
      {"header with a line break", untrusted.url(), options({{"Authorization", "Bearer a\r\nX: y"}}),
       "invalid header"},
  };
  for (auto& c : cases) {
    auto socket = runtime->block_on(WebSocket::connect(c.url, c.options));
    ASSERT_TRUE(socket);
    ASSERT_FALSE(*socket) << c.name;
    EXPECT_NE(socket->error().find(c.error_part), std::string::npos) << c.name << ": " << socket->error();
  }
}

TEST_F(WebSocketTest, AReaderTaskCanBeAbortedWhileOthersSend) {
  WsServer server;
  server.on_frame(
      [](std::size_t, const WsFrame& frame) { return std::vector<WsAction>{WsAction::text(frame.data)}; });
  auto socket = connect(server.url(), options());
  ASSERT_TRUE(socket);
  auto reader = runtime->spawn(
      [socket]() -> awaitable<std::expected<WsMessage, std::string>> { co_return co_await socket->read(); });
  // A send while the read is pending; the echo completes that read.
  EXPECT_TRUE(run(socket->send_text("ping me")));
  // The waiting read ends with the echo, which shows that a pending read does not keep a send from
  // going out.
  auto first = reader.wait();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->value().data, "ping me");

  auto waiting = runtime->spawn(
      [socket]() -> awaitable<std::expected<WsMessage, std::string>> { co_return co_await socket->read(); });
  // Gives the task time to reach its read, so that the cancel meets a pending operation and not a
  // task that has yet to start.
  std::this_thread::sleep_for(50ms);
  waiting.cancel();
  // Bounded, so that a read deaf to its cancel fails the test instead of hanging it.
  auto aborted = waiting.outcome().wait_blocking_for(2s);
  ASSERT_TRUE(aborted) << "a cancelled read kept waiting";

  // abort() goes without the closing handshake: the server notes the end of the connection as its
  // last entry, not a close frame.
  socket->abort();
  ASSERT_TRUE(server.wait_until(
      [&] { return !server.frames(0).empty() && server.frames(0).back().kind == WsFrame::Kind::End; }, 2s));
}

TEST_F(WebSocketTest, NameResolutionIsBoundedByTheHandshakeLimit) {
  // Name lookups hang while this object lives, so no server is needed: the attempt never gets as
  // far as a connection.
  tavrin_testing::StalledLookup stalled;
  auto with = options();
  with.handshake_limit = 300ms;
  auto started = Clock::now();
  auto socket = runtime->block_on(WebSocket::connect("wss://stalled.test/v1/realtime", with));
  auto elapsed = Clock::now() - started;
  ASSERT_TRUE(socket);
  ASSERT_FALSE(*socket);
  // The message must name the step that used up the time, here the lookup, and the host it was
  // for.
  EXPECT_NE(socket->error().find("could not resolve stalled.test"), std::string::npos) << socket->error();
  EXPECT_GE(elapsed, 280ms);
  EXPECT_LT(elapsed, 1500ms);
}

TEST_F(WebSocketTest, AResetConnectionIsAReadErrorWithTheClientsText) {
  WsServer server;
  server.on_open([](std::size_t, const auto&) { return std::vector<WsAction>{WsAction::abort()}; });
  auto socket = connect(server.url(), options());
  ASSERT_TRUE(socket);
  auto read = runtime->block_on(socket->read());
  ASSERT_TRUE(read);
  // Reached only if the read gave a message after all; its kind tells which one.
  ASSERT_FALSE(*read) << "read as a message of kind " << static_cast<int>(read->value().kind);
  // The port is left out of the comparison because it differs from run to run.
  EXPECT_NE(read->error().find("error reading from 127.0.0.1:"), std::string::npos) << read->error();
  EXPECT_NE(read->error().find("reset"), std::string::npos) << read->error();
}

TEST_F(WebSocketTest, ClosingASilentPeerEndsWithinTheCloseLimit) {
  WsServer server;
  // The first frame makes the server stop reading: the close frame is never answered.
  server.on_frame(
      [](std::size_t, const WsFrame&) { return std::vector<WsAction>{WsAction::stop_reading()}; });
  auto with = options();
  with.close_limit = 300ms;
  auto socket = connect(server.url(), with);
  ASSERT_TRUE(socket);
  EXPECT_TRUE(run(socket->send_text("deafen")));
  // The close must not start before the server has taken the first frame and stopped reading;
  // otherwise it might still be answered.
  ASSERT_TRUE(server.wait_until([&] { return server.frames(0).size() == 1; }, 2s));
  auto begun = Clock::now();
  auto closed = run(socket->close());
  auto took = Clock::now() - begun;
  EXPECT_FALSE(closed);
  // The wait has to come from close_limit: about 300 ms, and well short of the handshake limit
  // that the same options carry.
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 1500ms);  // the handshake limit is 2 s
}

TEST_F(WebSocketTest, CancellingOneTasksOperationLeavesTheOthersAlone) {
  WsServer server;
  server.on_frame([](std::size_t, const WsFrame& frame) {
    // Answers late, so that both operations are waiting when one is cancelled.
    return std::vector<WsAction>{WsAction::wait(150ms), WsAction::text("echo:" + frame.data)};
  });
  auto socket = connect(server.url(), options());
  ASSERT_TRUE(socket);
  for (int round = 0; round < 5; ++round) {
    auto reader = runtime->spawn([socket]() -> awaitable<std::expected<WsMessage, std::string>> {
      co_return co_await socket->read();
    });
    auto sender = runtime->spawn([socket, round]() -> awaitable<std::expected<void, std::string>> {
      co_return co_await socket->send_text("round " + std::to_string(round));
    });
    auto cancelled_reader = runtime->spawn([socket]() -> awaitable<std::expected<WsMessage, std::string>> {
      co_return co_await socket->read();
    });
    // 30 ms let the three tasks start and still end long before the answer, which the server holds
    // back for 150 ms. The cancel therefore falls while both reads are waiting.
    std::this_thread::sleep_for(30ms);
    cancelled_reader.cancel();
    auto sent = sender.wait();
    ASSERT_TRUE(sent && *sent) << round;
    // The reader that was not cancelled gets the echo of this round. Had the cancelled one taken
    // it, this wait would go on, or the text would belong to another round.
    auto echo = reader.wait();
    ASSERT_TRUE(echo) << round << ": " << echo.error().display();
    ASSERT_TRUE(*echo) << round << ": " << echo->error();
    EXPECT_EQ(echo->value().data, "echo:round " + std::to_string(round));
    auto cancelled = cancelled_reader.wait();
    // A cancelled task has no value, so the outer result is the empty one here.
    EXPECT_FALSE(cancelled) << round;
  }
  // A send cancelled half-way is still written whole; the next read gets its echo.
  auto cancelled_send = runtime->spawn([socket]() -> awaitable<std::expected<void, std::string>> {
    co_return co_await socket->send_text(std::string(4 << 20, 'x'));
  });
  cancelled_send.cancel();
  (void)cancelled_send.wait();
  auto echo = run(socket->read());
  ASSERT_TRUE(echo) << echo.error();
  // The 4 MiB that were sent and the five characters of `echo:`. A frame cut short by the cancel
  // would give a smaller size or break the connection.
  EXPECT_EQ(echo->data.size(), (4u << 20) + 5);
}

}  // namespace
}  // namespace tavrin_core::net
