// Writing to the realtime transcription socket: messages, audio and commits.
#include "core/net/websocket.h"
#include "core/realtime_transcription/detail.h"
#include "core/realtime_transcription/transcription.h"

namespace tavrin_core::realtime_transcription {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using detail::failed;

RealtimeTranscription::Written<void> RealtimeTranscription::write_on(Link link, std::string message) {
  // The socket runs its writes to their end whether or not the caller
  // still waits, so no task of its own is needed around it.
  auto written = co_await link.socket->send_text(std::move(message));
  if (!written) co_return std::unexpected(WriteError{TranscriptionError::network(written.error()), link});
  co_return std::expected<void, WriteError>{};
}

RealtimeTranscription::Written<void> RealtimeTranscription::write_on(Link link,
                                                                     std::vector<std::string> messages) {
  if (messages.size() == 1) co_return co_await write_on(std::move(link), std::move(messages.front()));
  auto written = co_await link.socket->send_texts(std::move(messages));
  if (!written) co_return std::unexpected(WriteError{TranscriptionError::network(written.error()), link});
  co_return std::expected<void, WriteError>{};
}

RealtimeTranscription::Written<bool> RealtimeTranscription::write(std::string message) {
  auto sink = co_await sink_.lock();
  if (!sink->socket) co_return false;
  auto written = co_await write_on(*sink, std::move(message));
  if (!written) co_return std::unexpected(written.error());
  co_return true;
}

RealtimeTranscription::Result<bool> RealtimeTranscription::send(std::string message) {
  auto written = co_await write(std::move(message));
  if (!written) co_return failed<bool>(written.error().error);
  co_return *written;
}

asio::awaitable<bool> RealtimeTranscription::is_connected() {
  auto sink = co_await sink_.lock();
  co_return sink->socket != nullptr;
}

RealtimeTranscription::Result<void> RealtimeTranscription::flush_append(bool force) {
  auto written = co_await flush_pending(force);
  if (!written) co_return failed<void>(written.error().error);
  co_return std::expected<void, TranscriptionError>{};
}

RealtimeTranscription::Written<bool> RealtimeTranscription::flush_pending(bool force, std::size_t appends) {
  // `sink` is held from taking the audio to recording it, so appends leave
  // in the order their audio was taken.
  auto sink = co_await sink_.lock();
  if (!sink->socket) co_return false;
  co_return co_await flush_on(*sink, force, appends);
}

RealtimeTranscription::Written<bool> RealtimeTranscription::flush_on(Link link, bool force,
                                                                     std::size_t appends) {
  std::vector<std::string> messages;
  {
    auto state = co_await state_.lock();
    // No audio reaches a socket before its session is confirmed.
    if (!state->ready_for(link.generation) || !is_current(link.generation)) co_return false;
    auto& pending = state->pending_audio;
    if (pending.empty() || (pending.size() < policy::append_threshold && !force)) co_return true;
    state->in_flight = std::exchange(pending, {});
    messages = append_messages(state->in_flight, appends);
  }
  auto written = co_await write_on(link, std::move(messages));
  if (!written) co_return std::unexpected(written.error());
  auto state = co_await state_.lock();
  // A socket that failed meanwhile had its append taken back for the next one.
  if (!is_current(link.generation)) co_return false;
  state->record_appended();
  co_return true;
}

RealtimeTranscription::Written<bool> RealtimeTranscription::commit_turn(bool at_mark) {
  auto sink = co_await sink_.lock();
  if (!sink->socket) co_return false;
  Link link = *sink;
  std::vector<std::string> messages;
  bool commits = false;
  {
    auto state = co_await state_.lock();
    if (!at_mark) {
      auto& held = state->held_chunks;
      if (is_current(link.generation) &&
          (!state->ready_for(link.generation) || state->passing_on || !held.empty())) {
        if (!held.empty() && !held.back().empty()) held.emplace_back();
        co_return false;
      }
    }
    // No audio reaches a socket before its session is confirmed.
    if (!state->ready_for(link.generation) || !is_current(link.generation)) co_return false;
    if (!state->pending_audio.empty()) {
      state->in_flight = std::exchange(state->pending_audio, {});
      messages = append_messages(state->in_flight, 1);
    }
    commits = state->appended_since_commit + state->in_flight.size() >= policy::commit_threshold;
    if (commits) {
      // The turn's last audio leaves in one write with its commit, and is
      // recorded before it, so that the commit's item finds the turn. A
      // socket that fails in the write sends the whole turn again.
      state->record_appended();
      state->record_committed(link.generation);
      // Whether the audio behind a mark is speech was known only as it was
      // held: it counts as speech, so it is never left out of the transcript.
      if (at_mark && !state->held_chunks.empty()) state->voiced_since_commit = true;
      messages.push_back(commit_message());
    }
  }
  if (messages.empty()) co_return false;
  auto written = co_await write_on(link, std::move(messages));
  if (!written) co_return std::unexpected(written.error());
  if (commits) co_return true;
  auto state = co_await state_.lock();
  // A socket that failed meanwhile had its append taken back for the next one.
  if (is_current(link.generation)) state->record_appended();
  co_return false;
}

RealtimeTranscription::Result<bool> RealtimeTranscription::commit() {
  auto committed = co_await commit_turn();
  if (!committed) co_return failed<bool>(committed.error().error);
  co_return *committed;
}

asio::awaitable<void> RealtimeTranscription::commit_buffered_audio() {
  {
    auto state = co_await state_.lock();
    if (state->finishing) co_return;
  }
  auto committed = co_await commit_turn();
  if (!committed) co_await fail(committed.error(), true);
}

asio::awaitable<void> RealtimeTranscription::append_audio(Bytes pcm, bool voiced) {
  std::vector<AudioChunk> chunks;
  chunks.push_back({std::move(pcm), voiced});
  co_await append_audio(std::move(chunks));
}

asio::awaitable<void> RealtimeTranscription::append_audio(std::vector<AudioChunk> chunks) {
  std::erase_if(chunks, [](const AudioChunk& chunk) { return chunk.pcm.empty(); });
  if (chunks.empty()) co_return;
  // Each chunk that fills an append on its own counts as one.
  std::size_t appends = 0;
  {
    auto state = co_await state_.lock();
    if (state->finishing || state->cancelled) co_return;
    const bool holding = !state->session_ready || state->passing_on || !state->held_chunks.empty();
    std::size_t unsent = state->pending_audio.size();
    for (auto& chunk : chunks) {
      if (chunk.voiced) {
        state->voiced_since_commit = true;
        state->voiced_bytes_since_commit += chunk.pcm.size();
      }
      if (holding) {
        state->buffer(std::move(chunk.pcm));
        continue;
      }
      unsent += chunk.pcm.size();
      if (unsent >= policy::append_threshold) {
        ++appends;
        unsent = 0;
      }
      state->pending_audio.insert(state->pending_audio.end(), chunk.pcm.begin(), chunk.pcm.end());
    }
    if (holding) co_return;
  }
  auto flushed = co_await flush_pending(false, std::max<std::size_t>(appends, 1));
  if (!flushed) co_await fail(flushed.error(), true);
}

asio::awaitable<void> RealtimeTranscription::wait_until(std::chrono::nanoseconds limit,
                                                        std::function<bool(const State&)> condition) {
  const auto deadline = Clock::now() + limit;
  // Watched before the first look: a change after it is never missed.
  auto changed = state_.watch();
  struct Unwatch {
    WatchedState& state;
    const std::shared_ptr<runtime::Signal>& signal;
    ~Unwatch() { state.unwatch(signal); }
  } unwatch{state_, changed};
  for (;;) {
    {
      auto state = co_await state_.peek();
      if (condition(*state)) co_return;
    }
    const auto now = Clock::now();
    if (now >= deadline) co_return;
    co_await changed->wait_for(std::min<std::chrono::nanoseconds>(timings_.poll, deadline - now));
  }
}

std::shared_ptr<runtime::Signal> WatchedState::watch() {
  auto signal = std::make_shared<runtime::Signal>();
  std::lock_guard lock(mutex_);
  watchers_.push_back(signal);
  return signal;
}

void WatchedState::unwatch(const std::shared_ptr<runtime::Signal>& signal) {
  std::lock_guard lock(mutex_);
  std::erase(watchers_, signal);
}

void WatchedState::changed() {
  std::lock_guard lock(mutex_);
  for (auto& signal : watchers_) signal->notify();
}

asio::awaitable<State> RealtimeTranscription::state() {
  auto state = co_await state_.lock();
  co_return *state;
}

}  // namespace tavrin_core::realtime_transcription
