/*
 * Streams PCM audio over a websocket to a transcription service and gathers the text that comes
 * back. append_audio puts audio in pending_audio or, without a confirmed session, in held chunks;
 * flush_pending sends it and commit closes a turn. A reader task started by connect hands server
 * events to handle, which updates the shared State that waiting callers poll. The socket lives
 * behind sink_, and generation_ moves on when a socket is replaced or dropped, so its reader can
 * tell. Call start before feeding audio; finish or cancel ends the work.
 */
#include "core/realtime_transcription/transcription.h"

#include <fmt/format.h>

#include <algorithm>
#include <variant>

#include "core/net/url.h"
#include "core/net/websocket.h"
#include "core/realtime_transcription/session.h"
#include "core/support/log.h"

namespace tavrin_core::realtime_transcription {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

spdlog::logger& logger() { return support::log::logger("tavrin_core::realtime_transcription"); }

// Rejects control bytes, which could break the header line (CR and LF are 13 and 10); tab is
// allowed. The cast matters where char is signed: byte 0xE9 would be -23 there, fall below 32 and
// be refused.
bool usable_in_header(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return (byte < 32 && byte != '\t') || byte == 127;
  });
}

template <class T>
std::expected<T, TranscriptionError> failed(TranscriptionError error) {
  return std::unexpected(std::move(error));
}

// Runs a socket operation as a task of its own and waits for it. A caller
// that is cancelled (a time limit around finishing, say) stops waiting while
// the operation itself runs to its end: socket operations must not be
// cancelled half-way.
template <class F, class T = typename std::invoke_result_t<F&>::value_type>
asio::awaitable<T> shielded(runtime::Runtime& runtime, F operation) {
  // A task that itself failed has no T to give, so its error is turned into text and returned as
  // T's own error. T must therefore be an expected whose error can be built from a string.
  auto result = co_await runtime.spawn(std::move(operation)).join();
  if (!result) co_return std::unexpected(result.error().display());
  co_return std::move(*result);
}

}  // namespace

RealtimeTranscription::RealtimeTranscription(runtime::Runtime& runtime, api::ApiClient api,
                                             TranscriptionConfiguration configuration, Timings timings)
    : runtime_(runtime), api_(std::move(api)), configuration_(std::move(configuration)), timings_(timings) {}

std::shared_ptr<RealtimeTranscription> RealtimeTranscription::create(runtime::Runtime& runtime,
                                                                     api::ApiClient api,
                                                                     TranscriptionConfiguration configuration,
                                                                     Timings timings) {
  // Shared ownership is required, not a convenience: connect and fail call shared_from_this(),
  // which throws on an object that no shared_ptr owns. The background tasks keep their share, so
  // the object outlives them.
  return std::make_shared<RealtimeTranscription>(runtime, std::move(api), std::move(configuration), timings);
}

// --- connection ----------------------------------------------------------

RealtimeTranscription::Result<void> RealtimeTranscription::start() {
  // Two attempts at most. connect asks for a new session each time, so the second does not reuse a
  // client secret; close between them removes whatever socket and reader the first attempt left
  // behind.
  auto first = co_await connect();
  if (first) co_return first;
  logger().warn("realtime connection failed, retrying with a fresh session: {}", first.error().display());
  co_await close();
  co_return co_await connect();
}

RealtimeTranscription::Result<void> RealtimeTranscription::connect() {
  auto session =
      co_await create_realtime_session(api_, configuration_.authorization, configuration_.language);
  if (!session) co_return failed<void>(TranscriptionError::from_api(session.error()));

  const auto& url = api_.realtime_url();
  if (auto parsed = net::parse_url(url); !parsed)
    co_return failed<void>(TranscriptionError::network(parsed.error()));
  auto bearer = "Bearer " + session->client_secret;
  // The secret comes from a server reply and goes straight into a header, so it is checked before
  // any socket is opened.
  if (!usable_in_header(bearer)) co_return failed<void>(TranscriptionError::network("invalid client secret"));

  net::WsOptions options;
  options.headers.push_back({"Authorization", std::move(bearer)});
  options.handshake_limit = timings_.handshake_limit;
  options.tls = api_.tls();
  // Named first: g++ 12 mishandles lambda temporaries inside co_await.
  auto open = [url, options = std::move(options)]() -> asio::awaitable<std::expected<Socket, std::string>> {
    co_return co_await net::WebSocket::connect(url, options);
  };
  auto socket = co_await shielded(runtime_, std::move(open));
  if (!socket) co_return failed<void>(TranscriptionError::network(socket.error()));

  uint64_t generation = 0;
  {
    auto sink = co_await sink_.lock();
    *sink = *socket;
    // Raised under the sink_ lock together with the socket. A reader started for an earlier socket
    // fails is_current from here on and drops what it reads.
    generation = ++generation_;
  }
  {
    auto state = co_await state_.lock();
    // Cleared before the reader starts. The other way round, a quick SessionUpdated could set the
    // flag and this line would wipe it out, leaving audio held for good.
    state->session_ready = false;
  }
  auto task = runtime_.spawn(receive(shared_from_this(), *socket, generation));
  std::optional<Reader> earlier;
  {
    std::lock_guard lock(reader_mutex_);
    // The old reader is only moved out here and aborted after the block, which keeps this blocking
    // mutex short and never held across a co_await.
    earlier = std::exchange(reader_, Reader{std::move(task), *socket});
  }
  if (earlier) earlier->socket->abort();
  co_return co_await send_session_update(true);
}

RealtimeTranscription::Result<void> RealtimeTranscription::send_session_update(bool include_prompt) {
  std::optional<std::string> prompt;
  if (include_prompt) prompt = configuration_.vocabulary_prompt;
  {
    auto state = co_await state_.lock();
    // Set before the message leaves, since handle reads it to decide whether an early error is
    // about the prompt. The second call, without a prompt, sets it to false, so another error
    // fails the session and cannot loop.
    state->prompt_sent = prompt.has_value();
  }
  // Only a write error counts as failure. send gives false when there is no socket, and that
  // passes as success here.
  auto sent = co_await send(session_update_message(configuration_.language, prompt));
  if (!sent) co_return failed<void>(sent.error());
  co_return std::expected<void, TranscriptionError>{};
}

asio::awaitable<void> RealtimeTranscription::reconnect(std::shared_ptr<RealtimeTranscription> self) {
  logger().warn("realtime socket reconnecting with a fresh session");
  {
    auto state = co_await self->state_.lock();
    // Done before connect, so that audio whose fate on the old socket is unknown is queued before
    // the new session is confirmed and starts draining the queue.
    state->hold_unconfirmed_audio();
  }
  auto connected = co_await self->connect();
  bool ended = false;
  {
    auto state = co_await self->state_.lock();
    if (connected) {
      state->failure.reset();
    } else {
      state->failure = connected.error();
    }
    // Changed under the same lock as failure. ready_or_over looks at both, and would otherwise end
    // a wait on an old failure although the new connection succeeded.
    state->reconnecting = false;
    ended = state->ended;
  }
  // Finishing or cancelling closed the object while this attempt ran.
  if (ended) co_await self->close();
}

// --- reading -------------------------------------------------------------

void RealtimeTranscription::stop_reader() {
  std::optional<Reader> reader;
  {
    std::lock_guard lock(reader_mutex_);
    reader.swap(reader_);
  }
  // The reader is not cancelled; aborting its socket ends the read it is waiting in, and the task
  // then leaves receive by itself.
  if (reader) reader->socket->abort();
}

// Reads one message at a time until the socket ends. Read errors and unexpected closes go to fail
// with reconnection allowed; an error from handle goes there without it, because the service
// itself refused or a write it needed broke. The self pointer keeps the object alive while a read
// is pending.
asio::awaitable<void> RealtimeTranscription::receive(std::shared_ptr<RealtimeTranscription> self,
                                                     Socket socket, uint64_t generation) {
  for (;;) {
    auto read = [socket] { return socket->read(); };
    auto message = co_await shielded(self->runtime_, std::move(read));
    // A socket that was replaced or closed meanwhile ends quietly.
    if (!self->is_current(generation)) co_return;
    if (!message) {
      co_await self->fail(TranscriptionError::network(message.error()), true);
      co_return;
    }
    std::optional<TranscriptionEvent> event;
    switch (message->kind) {
      case net::WsMessage::Kind::Text: event = TranscriptionEvent::parse(message->data); break;
      case net::WsMessage::Kind::Binary: event = TranscriptionEvent::parse(lossy_utf8(message->data)); break;
      case net::WsMessage::Kind::Close:
      case net::WsMessage::Kind::End: {
        bool quiet = false;
        {
          auto state = co_await self->state_.lock();
          quiet = state->finishing || state->cancelled;
        }
        if (!quiet && self->is_current(generation)) {
          co_await self->fail(TranscriptionError::network("The realtime connection closed."), true);
        }
        co_return;
      }
    }
    // Messages that parse gives no event for are skipped, not treated as errors.
    if (!event) continue;
    auto handled = co_await self->handle(*event);
    if (!handled) {
      co_await self->fail(handled.error(), false);
      co_return;
    }
  }
}

RealtimeTranscription::Result<void> RealtimeTranscription::handle(const TranscriptionEvent& event) {
  using Event = TranscriptionEvent;
  const auto& value = event.value;
  if (std::holds_alternative<Event::SessionUpdated>(value)) {
    {
      auto state = co_await state_.lock();
      state->session_ready = true;
      state->ever_ready = true;
    }
    // Held chunks go on one by one; audio fed meanwhile is held behind them
    // (append_audio), so the order stays and finishing sees what is left.
    for (;;) {
      {
        auto state = co_await state_.lock();
        // Checked again for every chunk, because the lock is released around flush_pending, which
        // takes it itself, and the session may have failed meanwhile.
        if (!state->session_ready || state->held_chunks.empty()) break;
        auto& chunk = state->held_chunks.front();
        state->pending_audio.insert(state->pending_audio.end(), chunk.begin(), chunk.end());
        // The chunk is already in pending_audio when it leaves the queue, both under one lock. So
        // when the last one goes and append_audio stops holding, new audio is added behind it.
        state->held_chunks.pop_front();
      }
      auto written = co_await flush_pending(false);
      if (!written) co_return failed<void>(written.error());
      // False means the socket is gone. flush_pending has already put the audio back, so the loop
      // stops and leaves the rest for the next session.
      if (!*written) break;
    }
  } else if (auto* delta = std::get_if<Event::Delta>(&value)) {
    auto state = co_await state_.lock();
    state->transcript.record_delta(delta->item_id, delta->delta);
  } else if (auto* completed = std::get_if<Event::Completed>(&value)) {
    auto state = co_await state_.lock();
    state->transcript.record_completed(completed->item_id, completed->transcript);
    state->record_turn_finished();
  } else if (auto* turn_failed = std::get_if<Event::Failed>(&value)) {
    logger().error("realtime transcription of a committed turn failed item={}", turn_failed->item_id);
    auto state = co_await state_.lock();
    // A failed turn is recorded as finished like a completed one, only without text, so that
    // nobody waits for an answer that will not come.
    state->record_turn_finished();
  } else if (auto* committed = std::get_if<Event::Committed>(&value)) {
    if (committed->item_id) {
      auto state = co_await state_.lock();
      state->transcript.record_committed(*committed->item_id);
    }
  } else if (auto* error = std::get_if<Event::Error>(&value)) {
    bool rejected_prompt = false;
    {
      auto state = co_await state_.lock();
      // An error before the session is confirmed, with a prompt sent, is taken as a refusal of the
      // prompt. After confirmation, or without a prompt, any error event ends in a failure.
      rejected_prompt = !state->session_ready && state->prompt_sent;
    }
    if (!rejected_prompt) co_return failed<void>(TranscriptionError::service(error->message));
    logger().warn("realtime session rejected the vocabulary prompt; continuing without it: {}",
                  error->message);
    co_return co_await send_session_update(false);
  }
  co_return std::expected<void, TranscriptionError>{};
}

// Records the failure, drops the socket and may start a reconnection. It reconnects only if the
// caller allows it and the object is neither finishing nor cancelled; with allow_reconnect false
// the failure is final.
asio::awaitable<void> RealtimeTranscription::fail(TranscriptionError error, bool allow_reconnect) {
  logger().error("realtime receive failed: {}", error.display());
  bool will_reconnect = false;
  {
    auto state = co_await state_.lock();
    if (allow_reconnect && !state->finishing) {
      will_reconnect = !state->cancelled;
      // While reconnecting, the first failure is kept, as it is closer to the cause than those
      // that follow it. reconnect clears it on success or replaces it with its own.
      if (!state->failure || state->cancelled) state->failure = std::move(error);
    } else {
      state->failure = std::move(error);
    }
    // Nothing is ready without a socket; a waiting finish waits for the new one.
    state->session_ready = false;
    // Set under the same lock as failure. A waiter that saw the failure but not yet the
    // reconnection would give up through ready_or_over.
    state->reconnecting = will_reconnect;
  }
  Socket dropped;
  {
    auto sink = co_await sink_.lock();
    dropped = std::exchange(*sink, nullptr);
    // Makes is_current false for the reader of this socket, so the read error caused by the abort
    // below is not reported as a second failure.
    if (dropped) ++generation_;
  }
  // No close frame: the socket has failed.
  if (dropped) dropped->abort();
  if (will_reconnect) runtime_.spawn(reconnect(shared_from_this()));
}

// --- writing and feeding -------------------------------------------------

RealtimeTranscription::Result<bool> RealtimeTranscription::send(std::string message) {
  // The lock stays held while the write is awaited, so other senders and close wait their turn.
  // The result has three outcomes: true for written, false for no socket, an error for a failed
  // write.
  auto sink = co_await sink_.lock();
  if (!*sink) co_return false;
  auto write = [socket = *sink, message = std::move(message)] { return socket->send_text(message); };
  auto written = co_await shielded(runtime_, std::move(write));
  if (!written) co_return failed<bool>(TranscriptionError::network(written.error()));
  co_return true;
}

asio::awaitable<bool> RealtimeTranscription::is_connected() {
  auto sink = co_await sink_.lock();
  co_return *sink != nullptr;
}

// Drops the difference between written and not written. A missing socket is no error here, because
// flush_pending has put the audio back to be held.
RealtimeTranscription::Result<void> RealtimeTranscription::flush_append(bool force) {
  auto written = co_await flush_pending(force);
  if (!written) co_return failed<void>(written.error());
  co_return std::expected<void, TranscriptionError>{};
}

// Sends pending_audio as one append once it reaches the threshold, or whatever there is when
// forced. True also covers having nothing to send yet; false means there was no socket and the
// audio is held again.
RealtimeTranscription::Result<bool> RealtimeTranscription::flush_pending(bool force) {
  Bytes audio;
  {
    auto state = co_await state_.lock();
    auto& pending = state->pending_audio;
    if (pending.empty() || (pending.size() < policy::append_threshold && !force)) co_return true;
    audio.swap(pending);
    // Keeps audio in flight visible. With 5000 bytes pending, the swap leaves pending_audio at 0
    // and sending at 5000, so finishing does not mistake it for nothing left. The state lock is
    // not held during the write.
    state->sending += audio.size();
  }
  auto sent = co_await send(append_message(audio));
  auto state = co_await state_.lock();
  state->sending -= audio.size();
  if (sent && *sent) {
    state->record_appended(audio);
    co_return true;
  }
  // Not written: held for the next socket.
  state->hold_again(std::move(audio));
  if (!sent) co_return failed<bool>(sent.error());
  co_return false;
}

// Closes the current turn. False is not an error: the session is not ready, the socket is gone, or
// too little audio was appended since the last commit, which then stays uncommitted. The forced
// flush comes first so that a short remainder belongs to this turn.
RealtimeTranscription::Result<bool> RealtimeTranscription::commit() {
  auto flushed = co_await flush_append(true);
  if (!flushed) co_return failed<bool>(flushed.error());
  {
    auto state = co_await state_.lock();
    if (!state->session_ready || state->appended_since_commit < policy::commit_threshold) co_return false;
  }
  if (!co_await is_connected()) co_return false;
  auto sent = co_await send(commit_message());
  if (!sent) co_return failed<bool>(sent.error());
  if (!*sent) co_return false;
  auto state = co_await state_.lock();
  // Recorded only after the write succeeded, so a commit that never left does not count as a turn.
  state->record_committed();
  co_return true;
}

asio::awaitable<void> RealtimeTranscription::commit_buffered_audio() {
  {
    auto state = co_await state_.lock();
    // Once finishing has begun, finish_within makes the last commit itself; a second one from here
    // would split or double that turn.
    if (state->finishing) co_return;
  }
  auto committed = co_await commit();
  if (!committed) co_await fail(committed.error(), true);
}

asio::awaitable<void> RealtimeTranscription::append_audio(Bytes pcm, bool voiced) {
  if (pcm.empty()) co_return;
  // Asked before state_ is locked, so the state is not blocked behind a write that holds sink_. If
  // the socket goes away after this check, flush_pending holds the audio again.
  bool connected = co_await is_connected();
  {
    auto state = co_await state_.lock();
    if (state->finishing || state->cancelled) co_return;
    if (voiced) state->voiced_since_commit = true;
    // Audio is also held while earlier chunks wait, even on a ready session; sent directly it
    // would overtake them.
    if (!connected || !state->session_ready || !state->held_chunks.empty()) {
      state->buffer(std::move(pcm));
      co_return;
    }
    state->pending_audio.insert(state->pending_audio.end(), pcm.begin(), pcm.end());
  }
  auto flushed = co_await flush_append(false);
  if (!flushed) co_await fail(flushed.error(), true);
}

// Polls the condition and returns either when it holds or when the limit has passed, without
// saying which, so callers look at the state again. The lock is released before each sleep so that
// the reader can make progress.
asio::awaitable<void> RealtimeTranscription::wait_until(std::chrono::nanoseconds limit,
                                                        std::function<bool(const State&)> condition) {
  auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    {
      auto state = co_await state_.lock();
      if (condition(*state)) co_return;
    }
    co_await runtime::sleep(timings_.poll);
  }
}

namespace {
// A running reconnection is waited for, and so are held chunks that a ready
// session is still passing on.
bool ready_or_over(const State& state) {
  // For example, a ready session with no held chunks but sending at 3200 keeps the wait going, and
  // so does a recorded failure while reconnecting is true. The same failure with reconnecting
  // false ends it.
  return state.cancelled ||
         (!state.reconnecting &&
          ((state.session_ready && state.held_chunks.empty() && state.sending == 0) || state.failure));
}
bool turns_done_or_over(const State& state) {
  return state.open_turns == 0 || state.failure || state.cancelled;
}
}  // namespace

// Commits what was fed so far and returns the text without ending the session. When finishing or
// cancelled it returns the present text at once. Both waits are limited, so the text may lack
// turns still unanswered.
asio::awaitable<std::string> RealtimeTranscription::committed_transcript() {
  bool over = false;
  {
    auto state = co_await state_.lock();
    over = state->finishing || state->cancelled;
  }
  if (!over) {
    co_await wait_until(timings_.session_wait, ready_or_over);
    co_await commit_buffered_audio();
    co_await wait_until(timings_.turn_wait, turns_done_or_over);
  }
  auto state = co_await state_.lock();
  co_return state->transcript.combined();
}

// --- finishing -----------------------------------------------------------

RealtimeTranscription::Result<std::string> RealtimeTranscription::finish() {
  return finish_within(timings_.turn_wait);
}

RealtimeTranscription::Result<std::string> RealtimeTranscription::finish_within(
    std::chrono::nanoseconds turn_wait) {
  {
    auto state = co_await state_.lock();
    // Set first: from here append_audio takes no more audio and fail starts no new reconnection.
    // One already running is still waited for below.
    state->finishing = true;
  }
  co_await wait_until(timings_.session_wait, ready_or_over);

  bool close_last_turn = false;
  {
    auto state = co_await state_.lock();
    // A last turn is closed only if speech was fed since the last commit and some of its audio is
    // appended, in flight or pending. Audio in held chunks does not count here; it is dealt with
    // after closing.
    close_last_turn = state->voiced_since_commit && (state->appended_since_commit > 0 || state->sending > 0 ||
                                                     !state->pending_audio.empty());
    if (close_last_turn) {
      auto silence = policy::trailing_silence();
      state->pending_audio.insert(state->pending_audio.end(), silence.begin(), silence.end());
    }
  }
  if (close_last_turn) {
    auto committed = co_await commit();
    if (!committed) {
      auto state = co_await state_.lock();
      // An earlier failure is kept as the likelier cause. Either way a failure is now set, which
      // ends the wait for turns below.
      if (!state->failure) state->failure = committed.error();
    }
  }
  co_await wait_until(turn_wait, turns_done_or_over);
  {
    auto state = co_await state_.lock();
    // Set before close, so that a reconnection still running sees it afterwards and closes the
    // socket it has opened.
    state->ended = true;
  }
  co_await close();

  auto state = co_await state_.lock();
  // Speech that never reached the service is a failure, so the recording
  // is kept for a retry.
  if (state->voiced_since_commit && !state->held_chunks.empty()) {
    if (state->failure) co_return failed<std::string>(*state->failure);
    co_return failed<std::string>(TranscriptionError::service(
        state->ever_ready ? "Some audio could not be sent to the transcription service."
                          : "The transcription service did not get ready, so the audio was not sent."));
  }
  if (state->lost_audio_bytes > 0) {
    if (state->failure) co_return failed<std::string>(*state->failure);
    co_return failed<std::string>(TranscriptionError::network("Some audio was lost while reconnecting."));
  }
  auto text = state->transcript.combined();
  // With no speech left unsent and no audio lost, received text is returned even if a failure was
  // recorded; the failure decides only when the text is empty.
  if (!text.empty()) co_return text;
  if (state->failure) co_return failed<std::string>(*state->failure);
  co_return failed<std::string>(TranscriptionError::no_speech());
}

asio::awaitable<void> RealtimeTranscription::close() {
  {
    auto sink = co_await sink_.lock();
    auto socket = std::exchange(*sink, nullptr);
    if (socket) {
      // Raised before the close is sent, so the reader takes the end of this socket as expected
      // and does not call fail.
      ++generation_;
      auto close_socket = [socket] { return socket->close(); };
      (void)co_await shielded(runtime_, std::move(close_socket));
    }
  }
  // Runs even when sink_ was already empty, because reader_ keeps its own pointer to a socket that
  // fail may have dropped.
  stop_reader();
}

asio::awaitable<void> RealtimeTranscription::cancel() {
  {
    auto state = co_await state_.lock();
    // Both flags come before close: cancelled ends the waits and forbids reconnection, ended makes
    // a running reconnection close its new socket.
    state->cancelled = true;
    state->ended = true;
  }
  co_await close();
}

RealtimeTranscription::Result<std::string> RealtimeTranscription::transcribe_recording(Bytes pcm) {
  auto started = co_await start();
  if (!started) co_return failed<std::string>(started.error());
  // The outcome is not checked: if the session is still not ready, append_audio holds the pieces
  // and finish_within reports what could not be sent.
  co_await wait_until(timings_.session_wait, ready_or_over);
  for (std::size_t offset = 0; offset < pcm.size(); offset += policy::recording_piece_size) {
    // The last piece may be shorter: 10 bytes in pieces of 4 would give 0 to 4, 4 to 8 and 8 to
    // 10. Each piece is marked voiced, so unsent audio counts as a failure.
    auto end = std::min(pcm.size(), offset + policy::recording_piece_size);
    co_await append_audio(Bytes(pcm.begin() + static_cast<std::ptrdiff_t>(offset),
                                pcm.begin() + static_cast<std::ptrdiff_t>(end)),
                          true);
  }
  co_return co_await finish_within(timings_.recording_wait(pcm.size()));
}

asio::awaitable<State> RealtimeTranscription::state() {
  auto state = co_await state_.lock();
  // Returns a copy taken under the lock; later changes do not show in it.
  co_return *state;
}

}  // namespace tavrin_core::realtime_transcription
