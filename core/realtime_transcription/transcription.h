#pragma once
// Live transcription of one dictation, one utterance or one stored recording
// over the realtime transcription socket. The object is shared: the caller,
// the socket's reader task and a running reconnection each hold it.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/api/client.h"
#include "core/realtime_transcription/error.h"
#include "core/realtime_transcription/events.h"
#include "core/realtime_transcription/policy.h"
#include "core/runtime/async_mutex.h"
#include "core/runtime/runtime.h"

namespace tavrin_core::net {
class WebSocket;
}

namespace tavrin_core::realtime_transcription {

struct TranscriptionConfiguration {
  std::string language;
  api::PaidAuthorization authorization;
  std::optional<std::string> vocabulary_prompt;
};

class RealtimeTranscription : public std::enable_shared_from_this<RealtimeTranscription> {
 public:
  template <class T>
  using Result = boost::asio::awaitable<std::expected<T, TranscriptionError>>;

  // No input or output happens here; `start` connects.
  static std::shared_ptr<RealtimeTranscription> create(runtime::Runtime& runtime, api::ApiClient api,
                                                       TranscriptionConfiguration configuration,
                                                       Timings timings = {});

  // Connects, and once more with a fresh session when the first attempt fails.
  Result<void> start();
  // One attempt: session request, socket, reader, "session.update".
  Result<void> connect();
  Result<void> send_session_update(bool include_prompt);

  // Writes one message; false when no socket is open (nothing was written).
  Result<bool> send(std::string message);
  boost::asio::awaitable<bool> is_connected();
  Result<void> flush_append(bool force);
  // Whether a commit was sent.
  Result<bool> commit();

  boost::asio::awaitable<void> append_audio(Bytes pcm, bool voiced);
  boost::asio::awaitable<void> commit_buffered_audio();
  // The transcript of the turns so far, after committing the open one.
  boost::asio::awaitable<std::string> committed_transcript();
  boost::asio::awaitable<void> wait_until(std::chrono::nanoseconds limit,
                                          std::function<bool(const State&)> condition);

  Result<std::string> finish();
  Result<std::string> finish_within(std::chrono::nanoseconds turn_wait);
  boost::asio::awaitable<void> close();
  boost::asio::awaitable<void> cancel();
  Result<std::string> transcribe_recording(Bytes pcm);

  // A copy of the shared state.
  boost::asio::awaitable<State> state();
  const Timings& timings() const { return timings_; }

  RealtimeTranscription(runtime::Runtime& runtime, api::ApiClient api,
                        TranscriptionConfiguration configuration, Timings timings);

 private:
  using Socket = std::shared_ptr<net::WebSocket>;

  static boost::asio::awaitable<void> receive(std::shared_ptr<RealtimeTranscription> self, Socket socket,
                                              uint64_t generation);
  static boost::asio::awaitable<void> reconnect(std::shared_ptr<RealtimeTranscription> self);
  Result<void> handle(const TranscriptionEvent& event);
  // flush_append that also tells whether the audio was written (false: no
  // socket, and the audio is held again).
  Result<bool> flush_pending(bool force);
  boost::asio::awaitable<void> fail(TranscriptionError error, bool allow_reconnect);
  // Whether the socket of `generation` is still the one messages go to.
  bool is_current(uint64_t generation) const { return generation_.load() == generation; }
  // Ends the reader by ending its socket's reads; its task then sees that its
  // socket is no longer current and stops quietly.
  void stop_reader();

  runtime::Runtime& runtime_;
  api::ApiClient api_;
  TranscriptionConfiguration configuration_;
  Timings timings_;
  runtime::AsyncLocked<State> state_;
  runtime::AsyncLocked<Socket> sink_;
  // Raised whenever `sink` gets a new socket or loses one.
  std::atomic<uint64_t> generation_{0};
  struct Reader {
    runtime::JoinHandle<void> task;
    Socket socket;
  };
  std::mutex reader_mutex_;
  std::optional<Reader> reader_;
};

}  // namespace tavrin_core::realtime_transcription
