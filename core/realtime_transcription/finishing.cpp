// Finishing a realtime transcription, and transcribing a stored recording.
#include "core/realtime_transcription/detail.h"
#include "core/realtime_transcription/transcription.h"

namespace tavrin_core::realtime_transcription {

namespace asio = boost::asio;
using detail::failed;

namespace {
// A running reconnection is waited for, and so are the turns and held
// chunks that a ready session is still being given.
bool ready_or_over(const State& state) {
  return state.cancelled ||
         (!state.reconnecting &&
          ((state.session_ready && !state.passing_on && state.in_flight.empty()) || state.failure));
}
bool turns_done_or_over(const State& state) {
  return state.open_turns == 0 || state.failure || state.cancelled;
}
// After finishing itself reconnected, the new socket and the audio owed
// to it are waited for as well.
bool finished_or_over(const State& state) {
  if (state.finish_reconnected && !state.cancelled) {
    if (state.reconnecting || state.passing_on) return false;
    if (!state.failure && (state.next_resend() || !state.held_chunks.empty())) return false;
  }
  return turns_done_or_over(state);
}
}  // namespace

asio::awaitable<std::string> RealtimeTranscription::committed_transcript() {
  // Kept alive by the call itself: a time limit may leave it running.
  auto keep = shared_from_this();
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

RealtimeTranscription::Result<std::string> RealtimeTranscription::finish() {
  return finish_within(timings_.turn_wait);
}

RealtimeTranscription::Result<std::string> RealtimeTranscription::finish_within(
    std::chrono::nanoseconds turn_wait) {
  // Kept alive by the call itself: a time limit may leave it running.
  auto keep = shared_from_this();
  {
    auto state = co_await state_.lock();
    state->finishing = true;
  }
  co_await wait_until(timings_.session_wait, ready_or_over);

  bool close_last_turn = false;
  {
    auto state = co_await state_.lock();
    close_last_turn =
        state->voiced_since_commit && (state->appended_since_commit > 0 || !state->pending_audio.empty());
    if (close_last_turn) {
      auto silence = policy::trailing_silence();
      state->pending_audio.insert(state->pending_audio.end(), silence.begin(), silence.end());
    }
  }
  if (close_last_turn) {
    // A socket that fails here may be replaced once: its audio is held.
    auto committed = co_await commit_turn();
    if (!committed) co_await fail(committed.error(), true);
  }
  co_await wait_until(turn_wait, finished_or_over);
  auto state = co_await state_.lock();
  state->ended = true;
  // Nothing the socket brings now changes the result: it is closed beside
  // the hand-off of the transcript.
  runtime_.spawn([keep]() -> asio::awaitable<void> { co_await keep->close(); });
  // Speech that did not reach the transcript is a failure, so the recording
  // is kept for a retry; never a partial text passed off as the whole.
  if (auto missing = state->speech_not_transcribed()) co_return failed<std::string>(std::move(*missing));
  auto text = state->transcript.combined();
  if (!text.empty()) co_return text;
  if (state->failure) co_return failed<std::string>(*state->failure);
  co_return failed<std::string>(TranscriptionError::no_speech());
}

RealtimeTranscription::Result<std::string> RealtimeTranscription::transcribe_recording(Bytes pcm) {
  // Kept alive by the call itself: a time limit may leave it running.
  auto keep = shared_from_this();
  {
    auto state = co_await state_.lock();
    state->held_limit = std::max(state->held_limit, pcm.size());
  }
  auto started = co_await start();
  if (!started) co_return failed<std::string>(started.error());
  co_await wait_until(timings_.session_wait, ready_or_over);
  for (std::size_t offset = 0; offset < pcm.size(); offset += policy::recording_piece_size) {
    auto end = std::min(pcm.size(), offset + policy::recording_piece_size);
    co_await append_audio(Bytes(pcm.begin() + static_cast<std::ptrdiff_t>(offset),
                                pcm.begin() + static_cast<std::ptrdiff_t>(end)),
                          true);
  }
  co_return co_await finish_within(timings_.recording_wait(pcm.size()));
}

}  // namespace tavrin_core::realtime_transcription
