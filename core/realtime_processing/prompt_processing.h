#pragma once
// One prompt-processing job on the speech service's socket: `start` opens
// the session and warms the socket while the user speaks, `finish` sends
// the transcript and waits for the processed result, `cancel` closes the
// socket. Shared between the warm-up task and the dictation finishing it;
// nothing here logs, retries or reconnects.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/api/client.h"
#include "core/api/reprocess.h"
#include "core/net/websocket.h"
#include "core/realtime_processing/connection.h"
#include "core/realtime_processing/events.h"
#include "core/runtime/async_mutex.h"

namespace tavrin_core::realtime_processing {

class PromptProcessing : public std::enable_shared_from_this<PromptProcessing> {
 public:
  // `socket` sets how the processing socket connects (its TLS context and
  // handshake limit); by default the client's TLS context.
  static std::shared_ptr<PromptProcessing> create(api::ApiClient client,
                                                  api::ProcessingConfiguration configuration,
                                                  api::Authorization authorization,
                                                  std::optional<net::WsOptions> socket = std::nullopt);

  // Opens the session, records its id, connects, authenticates and waits
  // until the session is warmed; then keeps the connection.
  boost::asio::awaitable<std::expected<void, ProcessingError>> start();
  // Sends the trimmed transcript on the warmed connection and waits for the
  // final result. The connection stays for a later call.
  boost::asio::awaitable<std::expected<api::ReprocessFinal, ProcessingError>> finish(
      std::string raw_transcript);
  // Forgets the connection, if there is one, and closes it beside the
  // caller. A `start` running meanwhile closes what it opens and fails.
  boost::asio::awaitable<void> cancel();

  // The session id `start` recorded, even when the socket part failed.
  std::optional<std::string> created_session_id() const;

  const api::ProcessingConfiguration& configuration() const { return configuration_; }

 private:
  PromptProcessing(api::ApiClient client, api::ProcessingConfiguration configuration,
                   api::Authorization authorization, net::WsOptions socket);

  api::ApiClient client_;
  api::ProcessingConfiguration configuration_;
  api::Authorization authorization_;
  net::WsOptions socket_;

  mutable std::mutex session_id_mutex_;
  std::optional<std::string> session_id_;
  // Counts `cancel` calls (under session_id_mutex_): a start that sees it
  // change was cancelled.
  uint64_t cancels_ = 0;
  runtime::AsyncLocked<std::optional<Connection>> connection_;
};

}  // namespace tavrin_core::realtime_processing
