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
#include "core/runtime/signal.h"

namespace tavrin_core::net {
class WebSocket;
}

namespace tavrin_core::realtime_transcription {

struct TranscriptionConfiguration {
  std::string language;
  api::PaidAuthorization authorization;
  std::optional<std::string> vocabulary_prompt;
};

// The shared state of one transcription. Every release of a lock taken with
// `lock` wakes the tasks watching it; `peek` looks without waking anyone.
class WatchedState {
 public:
  class Access {
   public:
    Access(Access&& other) noexcept
        : access_(std::move(other.access_)), watched_(std::exchange(other.watched_, nullptr)) {}
    Access(const Access&) = delete;
    Access& operator=(const Access&) = delete;
    Access& operator=(Access&&) = delete;
    ~Access() {
      if (watched_) watched_->changed();
    }
    State* operator->() const { return &*access_; }
    State& operator*() const { return *access_; }

   private:
    friend class WatchedState;
    Access(runtime::AsyncLocked<State>::Access access, WatchedState* watched)
        : access_(std::move(access)), watched_(watched) {}
    runtime::AsyncLocked<State>::Access access_;
    WatchedState* watched_;
  };

  boost::asio::awaitable<Access> lock() { co_return Access(co_await state_.lock(), this); }
  boost::asio::awaitable<runtime::AsyncLocked<State>::Access> peek() { return state_.lock(); }
  // A signal notified on each release of `lock` until `unwatch`.
  std::shared_ptr<runtime::Signal> watch();
  void unwatch(const std::shared_ptr<runtime::Signal>& signal);

 private:
  void changed();
  runtime::AsyncLocked<State> state_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<runtime::Signal>> watchers_;
};

class RealtimeTranscription : public std::enable_shared_from_this<RealtimeTranscription> {
 public:
  template <class T>
  using Result = boost::asio::awaitable<std::expected<T, TranscriptionError>>;

  // No input or output happens here; `start` connects.
  static std::shared_ptr<RealtimeTranscription> create(runtime::Runtime& runtime, api::ApiClient api,
                                                       TranscriptionConfiguration configuration,
                                                       Timings timings = {});

  // Connects, and once more with a fresh session when the first attempt
  // fails, unless it was cancelled meanwhile. A socket opened after `cancel`
  // is closed, and the start fails.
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

  struct AudioChunk {
    Bytes pcm;
    bool voiced = false;
  };
  boost::asio::awaitable<void> append_audio(Bytes pcm, bool voiced);
  // Chunks that arrived together: their appends go out in one write.
  boost::asio::awaitable<void> append_audio(std::vector<AudioChunk> chunks);
  boost::asio::awaitable<void> commit_buffered_audio();
  // The transcript of the turns so far, after committing the open one.
  boost::asio::awaitable<std::string> committed_transcript();
  // Until `condition` holds or `limit` has passed; rechecked at each change
  // of the state, and at least every poll period.
  boost::asio::awaitable<void> wait_until(std::chrono::nanoseconds limit,
                                          std::function<bool(const State&)> condition);

  // The whole transcript, or a failure whenever some voiced audio did not
  // reach it (the caller keeps the recording for a retry).
  Result<std::string> finish();
  Result<std::string> finish_within(std::chrono::nanoseconds turn_wait);
  // Takes the socket and stops the reader at once; the close frame and its
  // answer are left to a task of their own, bounded by the close limit.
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
  // A socket with the generation it was given when it became current.
  struct Link {
    Socket socket;
    uint64_t generation = 0;
  };
  // A write that failed, with the socket it failed on.
  struct WriteError {
    TranscriptionError error;
    Link link;
  };
  template <class T>
  using Written = boost::asio::awaitable<std::expected<T, WriteError>>;

  // Makes a new socket current; nothing when the object was cancelled or
  // finished meanwhile.
  boost::asio::awaitable<std::optional<Link>> install(Socket socket);
  // Cancelled or ended: no socket is wanted any more.
  boost::asio::awaitable<bool> is_over();
  static boost::asio::awaitable<void> receive(std::shared_ptr<RealtimeTranscription> self, Link link);
  static boost::asio::awaitable<void> reconnect(std::shared_ptr<RealtimeTranscription> self,
                                                std::chrono::milliseconds pause);
  Result<void> handle(const TranscriptionEvent& event, const Link& link);
  // After "session.updated": the turns and held audio of earlier sockets go
  // to the confirmed one, in capture order.
  Written<void> pass_on(const Link& link);
  Written<void> resend_turn(std::size_t turn, const Link& link);
  Written<void> write_on(Link link, std::string message);
  // The messages in order, in one write of the socket.
  Written<void> write_on(Link link, std::vector<std::string> messages);
  // Writes one message on the current socket; false when there is none.
  Written<bool> write(std::string message);
  // Sends the waiting audio when the current socket's session is ready;
  // false when it is not (the audio keeps waiting). Up to `appends`
  // messages, each of at least the append threshold.
  Written<bool> flush_pending(bool force, std::size_t appends = 1);
  // The same with `sink` held by the caller and `link` taken from it.
  Written<bool> flush_on(Link link, bool force, std::size_t appends = 1);
  // While audio is held the turn's end is marked among it instead; the
  // pass-on commits at the mark (`at_mark`).
  Written<bool> commit_turn(bool at_mark = false);
  // The socket of `link` failed. Only the first report of a socket counts:
  // it drops the socket and, as allowed and within the bound, reconnects.
  boost::asio::awaitable<void> fail(TranscriptionError error, bool allow_reconnect, Link link);
  boost::asio::awaitable<void> fail(WriteError error, bool allow_reconnect);
  bool is_current(uint64_t generation) const { return generation_.load() == generation; }
  // Ends the reader by ending its socket's reads (unless that socket is
  // `closing`); its task then sees that its socket is no longer current and
  // stops quietly.
  void stop_reader(const Socket& closing);
  // Sends a close frame beside the caller and drops the socket after the
  // close limit.
  void close_in_background(Socket socket);

  runtime::Runtime& runtime_;
  api::ApiClient api_;
  TranscriptionConfiguration configuration_;
  Timings timings_;
  WatchedState state_;
  runtime::AsyncLocked<Link> sink_;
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
