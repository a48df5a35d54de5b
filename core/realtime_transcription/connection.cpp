// Connecting, reconnecting and closing the realtime transcription socket.
#include <algorithm>

#include "core/net/url.h"
#include "core/net/websocket.h"
#include "core/realtime_transcription/detail.h"
#include "core/realtime_transcription/session.h"
#include "core/realtime_transcription/transcription.h"

namespace tavrin_core::realtime_transcription {

namespace asio = boost::asio;
using detail::failed;
using detail::logger;
using detail::shielded;

namespace {

bool usable_in_header(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return (byte < 32 && byte != '\t') || byte == 127;
  });
}

}  // namespace

RealtimeTranscription::RealtimeTranscription(runtime::Runtime& runtime, api::ApiClient api,
                                             TranscriptionConfiguration configuration, Timings timings)
    : runtime_(runtime), api_(std::move(api)), configuration_(std::move(configuration)), timings_(timings) {}

std::shared_ptr<RealtimeTranscription> RealtimeTranscription::create(runtime::Runtime& runtime,
                                                                     api::ApiClient api,
                                                                     TranscriptionConfiguration configuration,
                                                                     Timings timings) {
  return std::make_shared<RealtimeTranscription>(runtime, std::move(api), std::move(configuration), timings);
}

RealtimeTranscription::Result<void> RealtimeTranscription::start() {
  // Kept alive by the call itself: a time limit may leave it running.
  auto keep = shared_from_this();
  auto first = co_await connect();
  // A start cancelled meanwhile takes no fresh session.
  if (first || co_await is_over()) co_return first;
  logger().warn("realtime connection failed, retrying with a fresh session: {}", first.error().display());
  co_await close();
  co_return co_await connect();
}

asio::awaitable<bool> RealtimeTranscription::is_over() {
  auto state = co_await state_.lock();
  const bool over = state->cancelled || state->ended;
  co_return over;
}

// g++ 12 pairs the coroutine frame's sized delete with the wrong allocation.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
RealtimeTranscription::Result<void> RealtimeTranscription::connect() {
  // Each session asked for is counted: a cancelled transcription asks for none.
  if (co_await is_over())
    co_return failed<void>(TranscriptionError::service("The transcription was cancelled."));
  auto session =
      co_await create_realtime_session(api_, configuration_.authorization, configuration_.language);
  if (!session) co_return failed<void>(TranscriptionError::from_api(session.error()));

  const auto& url = api_.realtime_url();
  if (auto parsed = net::parse_url(url); !parsed)
    co_return failed<void>(TranscriptionError::network(parsed.error()));
  auto bearer = "Bearer " + session->client_secret;
  if (!usable_in_header(bearer)) co_return failed<void>(TranscriptionError::network("invalid client secret"));

  net::WsOptions options;
  options.headers.push_back({"Authorization", std::move(bearer)});
  options.handshake_limit = timings_.handshake_limit;
  options.close_limit = timings_.close_limit;
  options.tls = api_.tls();
  // Named first: g++ 12 mishandles lambda temporaries inside co_await.
  auto open = [url, options = std::move(options)]() -> asio::awaitable<std::expected<Socket, std::string>> {
    co_return co_await net::WebSocket::connect(url, options);
  };
  auto socket = co_await shielded(runtime_, std::move(open));
  if (!socket) co_return failed<void>(TranscriptionError::network(socket.error()));

  auto link = co_await install(*socket);
  if (!link) {
    close_in_background(*socket);
    co_return failed<void>(TranscriptionError::service("The transcription was cancelled."));
  }
  auto task = runtime_.spawn(receive(shared_from_this(), *link));
  std::optional<Reader> earlier;
  {
    std::lock_guard lock(reader_mutex_);
    earlier = std::exchange(reader_, Reader{std::move(task), *socket});
  }
  if (earlier && earlier->socket != *socket) earlier->socket->abort();
  co_return co_await send_session_update(true);
}
#pragma GCC diagnostic pop

asio::awaitable<std::optional<RealtimeTranscription::Link>> RealtimeTranscription::install(Socket socket) {
  // The socket becomes current only while the object is still wanted. This
  // is checked with `sink` held, so a cancel either finds this socket in it
  // or is seen here.
  auto sink = co_await sink_.lock();
  bool unwanted = false;
  {
    auto state = co_await state_.lock();
    unwanted = state->cancelled || state->ended;
    if (!unwanted) {
      state->session_ready = false;
      state->passing_on = false;
      // Whatever this socket meets from now on is recorded after this.
      state->failure.reset();
    }
  }
  if (unwanted) co_return std::nullopt;
  // A socket still there is dropped without a close frame.
  if (sink->socket) sink->socket->abort();
  *sink = Link{std::move(socket), ++generation_};
  co_return *sink;
}

RealtimeTranscription::Result<void> RealtimeTranscription::send_session_update(bool include_prompt) {
  std::optional<std::string> prompt;
  if (include_prompt) prompt = configuration_.vocabulary_prompt;
  {
    auto state = co_await state_.lock();
    state->prompt_sent = prompt.has_value();
  }
  auto sent = co_await send(session_update_message(configuration_.language, prompt));
  if (!sent) co_return failed<void>(sent.error());
  co_return std::expected<void, TranscriptionError>{};
}

asio::awaitable<void> RealtimeTranscription::reconnect(std::shared_ptr<RealtimeTranscription> self,
                                                       std::chrono::milliseconds pause) {
  logger().warn("realtime socket reconnecting with a fresh session");
  if (pause.count() > 0) co_await runtime::sleep(pause);
  bool over = false;
  std::size_t attempt = 0;
  {
    auto state = co_await self->state_.lock();
    over = state->cancelled || state->ended;
    attempt = state->reconnections;
    if (over) state->reconnecting = false;
  }
  if (over) co_return;
  auto connected = co_await self->connect();
  auto state = co_await self->state_.lock();
  // The new socket may have failed already: its reader then gave up or
  // scheduled the next reconnection, and what it recorded stands. The
  // failure that led here was cleared when the socket was installed.
  if (state->reconnections != attempt) co_return;
  if (!connected && !state->cancelled) state->failure = connected.error();
  state->reconnecting = false;
}

void RealtimeTranscription::stop_reader(const Socket& closing) {
  std::optional<Reader> reader;
  {
    std::lock_guard lock(reader_mutex_);
    reader.swap(reader_);
  }
  // A socket being closed ends its reads with the close.
  if (reader && reader->socket != closing) reader->socket->abort();
}

void RealtimeTranscription::close_in_background(Socket socket) {
  // The close frame is answered or not within the close limit; nobody waits.
  auto closing = [socket]() -> asio::awaitable<void> {
    (void)co_await socket->close();
    socket->abort();
  };
  runtime_.spawn(std::move(closing));
}

asio::awaitable<void> RealtimeTranscription::close() {
  Socket socket;
  {
    auto sink = co_await sink_.lock();
    socket = std::exchange(sink->socket, nullptr);
    if (socket) ++generation_;
  }
  stop_reader(socket);
  if (socket) close_in_background(std::move(socket));
}

asio::awaitable<void> RealtimeTranscription::cancel() {
  {
    auto state = co_await state_.lock();
    state->cancelled = true;
    state->ended = true;
  }
  co_await close();
}

}  // namespace tavrin_core::realtime_transcription
