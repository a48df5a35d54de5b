/*
 * Coordinates three coroutines around one connection slot behind an async lock. `start` does its
 * network steps without the slot and takes it only to store the outcome, `finish` holds it for the
 * whole exchange, and `cancel` empties it. A counter under a separate plain mutex tells a running
 * `start` that a cancel came in between. Where both locks are needed, the slot comes first and the
 * mutex second, and the mutex is not held across a `co_await`.
 */
#include "core/realtime_processing/prompt_processing.h"

#include <boost/asio/this_coro.hpp>

#include "core/support/unicode.h"

namespace tavrin_core::realtime_processing {

namespace asio = boost::asio;

std::shared_ptr<PromptProcessing> PromptProcessing::create(api::ApiClient client,
                                                           api::ProcessingConfiguration configuration,
                                                           api::Authorization authorization,
                                                           std::optional<net::WsOptions> socket) {
  // Has to run before the return statement, which moves `client` away.
  if (!socket) socket = net::WsOptions{{}, std::chrono::milliseconds(15000), client.tls()};
  // The constructor is private, so `make_shared` cannot reach it. The object must be owned by a
  // shared pointer, because the coroutines call `shared_from_this`.
  return std::shared_ptr<PromptProcessing>(new PromptProcessing(
      std::move(client), std::move(configuration), std::move(authorization), std::move(*socket)));
}

PromptProcessing::PromptProcessing(api::ApiClient client, api::ProcessingConfiguration configuration,
                                   api::Authorization authorization, net::WsOptions socket)
    : client_(std::move(client)),
      configuration_(std::move(configuration)),
      authorization_(std::move(authorization)),
      socket_(std::move(socket)) {}

std::optional<std::string> PromptProcessing::created_session_id() const {
  std::lock_guard lock(session_id_mutex_);
  return session_id_;
}

asio::awaitable<std::expected<void, ProcessingError>> PromptProcessing::start() {
  // Keeps the object alive while the coroutine is suspended, even if the caller lets go of its
  // pointer.
  auto self = shared_from_this();
  auto executor = co_await asio::this_coro::executor;
  uint64_t cancels = 0;
  {
    std::lock_guard lock(session_id_mutex_);
    // Taken before the first network step. If the count is 2 here and a cancel makes it 3, the
    // check at the end fails this start; cancels from before this point do not matter.
    cancels = cancels_;
  }
  auto opening = client_.create_realtime_reprocess_session(configuration_, authorization_);
  auto session = co_await std::move(opening);
  if (!session) co_return std::unexpected(ProcessingError::from_api(session.error()));
  {
    std::lock_guard lock(session_id_mutex_);
    // Stored before the warm-up, so that `created_session_id` has the id even if the socket never
    // opens.
    session_id_ = session->processing_session_id;
  }
  // Until it is stored, the connection belongs to this call alone: a
  // failure or an abandoned call drops it without a close message.
  auto connection = co_await warm_up(*session, socket_);
  if (!connection) co_return std::unexpected(connection.error());
  auto slot = co_await connection_.lock();
  {
    // Checked with the slot held, as `cancel` counts with it held.
    std::lock_guard lock(session_id_mutex_);
    if (cancels_ != cancels) {
      connection->close_in_background(executor);
      co_return std::unexpected(ProcessingError::network("The prompt processing was cancelled."));
    }
  }
  *slot = std::move(*connection);
  co_return std::expected<void, ProcessingError>{};
}

asio::awaitable<std::expected<api::ReprocessFinal, ProcessingError>> PromptProcessing::finish(
    std::string raw_transcript) {
  auto self = shared_from_this();
  // Checked before the slot is taken, so a blank transcript sends nothing and leaves the
  // connection as it was.
  if (support::unicode::is_blank(raw_transcript))
    co_return std::unexpected(ProcessingError::invalid_response());
  // Held until the coroutine returns, so two calls cannot mix their messages on one socket; a
  // cancel waits for its turn as well.
  auto slot = co_await connection_.lock();
  if (!slot->has_value()) co_return std::unexpected(ProcessingError::invalid_response());
  auto& connection = **slot;
  auto finish = message::finish(raw_transcript);
  if (auto sent = co_await connection.send(std::move(finish)); !sent) co_return std::unexpected(sent.error());
  // Other event types are skipped. The loop has no time limit of its own: it ends with a
  // "result.final" event or an error from `receive`.
  for (;;) {
    auto event = co_await connection.receive();
    if (!event) co_return std::unexpected(event.error());
    if (event->event_type != "result.final") continue;
    // An event without a session id holds an empty optional, which never equals a string, so it is
    // refused too.
    if (event->session_id != connection.session_id())
      co_return std::unexpected(ProcessingError::invalid_response());
    co_return event->final_result();
  }
}

asio::awaitable<void> PromptProcessing::cancel() {
  auto self = shared_from_this();
  auto executor = co_await asio::this_coro::executor;
  std::optional<Connection> connection;
  {
    auto slot = co_await connection_.lock();
    // Leaves the slot empty, so a later `finish` finds no connection and fails at once.
    connection.swap(*slot);
    std::lock_guard lock(session_id_mutex_);
    // Counted while the slot is still held, and even when it was empty. A racing `start` has then
    // either stored its connection already, and the swap took it, or gets the slot later and sees
    // the new count.
    ++cancels_;
  }
  // The close never holds the caller up; it is bounded by the close limit.
  if (connection) connection->close_in_background(executor);
}

}  // namespace tavrin_core::realtime_processing
