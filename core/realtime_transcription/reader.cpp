// The reader of the realtime transcription socket: server events, passing
// held audio on to a confirmed session, and the failure of a socket.
#include <algorithm>

#include "core/net/websocket.h"
#include "core/realtime_transcription/detail.h"
#include "core/realtime_transcription/transcription.h"
#include "core/support/unicode.h"

namespace tavrin_core::realtime_transcription {

namespace asio = boost::asio;
using detail::failed;
using detail::logger;
using detail::shielded;

namespace {
// Re-sent turns leave in appends of at most 10 s of audio.
constexpr std::size_t resend_piece_size = 10 * policy::bytes_per_second;
}  // namespace

asio::awaitable<void> RealtimeTranscription::receive(std::shared_ptr<RealtimeTranscription> self, Link link) {
  for (;;) {
    auto read = [socket = link.socket] { return socket->read(); };
    auto message = co_await shielded(self->runtime_, std::move(read));
    // A socket that was replaced or closed meanwhile ends quietly.
    if (!self->is_current(link.generation)) co_return;
    if (!message) {
      co_await self->fail(TranscriptionError::network(message.error()), true, link);
      co_return;
    }
    std::optional<TranscriptionEvent> event;
    switch (message->kind) {
      case net::WsMessage::Kind::Text: event = TranscriptionEvent::parse(message->data); break;
      case net::WsMessage::Kind::Binary:
        event = TranscriptionEvent::parse(support::unicode::lossy_utf8(message->data));
        break;
      case net::WsMessage::Kind::Close:
      case net::WsMessage::Kind::End: {
        bool quiet = false;
        {
          auto state = co_await self->state_.lock();
          // While finishing, an end with turns unanswered is a failure: they
          // will never be answered on this socket (`fail` reconnects only
          // for audio still owed).
          quiet = state->cancelled || (state->finishing && state->open_turns == 0 && !state->passing_on);
        }
        if (!quiet)
          co_await self->fail(TranscriptionError::network("The realtime connection closed."), true, link);
        co_return;
      }
    }
    if (!event) continue;
    auto handled = co_await self->handle(*event, link);
    if (!handled) {
      co_await self->fail(handled.error(), false, link);
      co_return;
    }
  }
}

RealtimeTranscription::Result<void> RealtimeTranscription::handle(const TranscriptionEvent& event,
                                                                  const Link& link) {
  EventOutcome outcome;
  {
    auto state = co_await state_.lock();
    outcome = state->apply(event, link.generation, is_current(link.generation));
  }
  switch (outcome.next) {
    case EventOutcome::Next::Continue: break;
    case EventOutcome::Next::PassOn: {
      auto passed = co_await pass_on(link);
      if (!passed) co_return failed<void>(passed.error().error);
      break;
    }
    case EventOutcome::Next::Fail: co_return failed<void>(std::move(*outcome.error));
    case EventOutcome::Next::UpdateWithoutPrompt: co_return co_await send_session_update(false);
  }
  co_return std::expected<void, TranscriptionError>{};
}

RealtimeTranscription::Written<void> RealtimeTranscription::pass_on(const Link& link) {
  // Turns first, then the held chunks one by one; audio fed meanwhile is
  // held behind them (append_audio), so the order stays.
  for (;;) {
    std::optional<std::size_t> turn;
    bool mark = false;
    {
      auto state = co_await state_.lock();
      if (!state->ready_for(link.generation) || !is_current(link.generation)) break;
      turn = state->next_resend();
      if (!turn) {
        if (state->held_chunks.empty()) {
          state->passing_on = false;
          break;
        }
        auto chunk = state->take_held();
        mark = chunk.empty();
        state->pending_audio.insert(state->pending_audio.end(), chunk.begin(), chunk.end());
      }
    }
    if (turn) {
      auto resent = co_await resend_turn(*turn, link);
      if (!resent) co_return std::unexpected(resent.error());
      continue;
    }
    if (mark) {
      // A turn closed while its audio was held ends here.
      auto committed = co_await commit_turn(true);
      if (!committed) co_return std::unexpected(committed.error());
      continue;
    }
    auto written = co_await flush_pending(false);
    if (!written) co_return std::unexpected(written.error());
    if (!*written) break;
  }
  co_return std::expected<void, WriteError>{};
}

RealtimeTranscription::Written<void> RealtimeTranscription::resend_turn(std::size_t index, const Link& link) {
  auto sink = co_await sink_.lock();
  if (sink->generation != link.generation || !sink->socket) co_return std::expected<void, WriteError>{};
  std::vector<std::string> appends;
  {
    auto state = co_await state_.lock();
    if (!state->ready_for(link.generation)) co_return std::expected<void, WriteError>{};
    const auto& audio = state->turns[index].audio;
    for (std::size_t offset = 0; offset < audio.size(); offset += resend_piece_size) {
      auto size = std::min(resend_piece_size, audio.size() - offset);
      appends.push_back(append_message(std::span(audio).subspan(offset, size)));
    }
  }
  for (auto& append : appends) {
    auto written = co_await write_on(link, std::move(append));
    if (!written) co_return written;
  }
  {
    // Open again before the commit goes out, so that its item finds it.
    auto state = co_await state_.lock();
    if (!is_current(link.generation)) co_return std::expected<void, WriteError>{};
    state->reopen(index, link.generation);
  }
  co_return co_await write_on(link, commit_message());
}

asio::awaitable<void> RealtimeTranscription::fail(WriteError error, bool allow_reconnect) {
  return fail(std::move(error.error), allow_reconnect, std::move(error.link));
}

asio::awaitable<void> RealtimeTranscription::fail(TranscriptionError error, bool allow_reconnect, Link link) {
  // Only the first report of a socket's failure counts: the reader's and a
  // writer's reports of one broken socket start one reconnection, and a
  // report about a socket already replaced changes nothing.
  auto expected = link.generation;
  if (!generation_.compare_exchange_strong(expected, link.generation + 1)) {
    logger().debug("realtime socket failure after it was replaced: {}", error.display());
    co_return;
  }
  logger().error("realtime receive failed: {}", error.display());
  // Ends a write still waiting on the socket.
  if (link.socket) link.socket->abort();
  bool will_reconnect = false;
  std::chrono::milliseconds pause{0};
  {
    auto state = co_await state_.lock();
    // Nothing is ready without a socket; a waiting finish waits for the new one.
    state->session_ready = false;
    state->passing_on = false;
    state->hold_unconfirmed_audio();
    will_reconnect = allow_reconnect && !state->cancelled && !state->ended;
    if (will_reconnect && state->finishing) {
      // Finishing reconnects once, only for audio still owed to the
      // service; the turn being closed is closed again on the new socket.
      const bool owed =
          std::any_of(state->turns.begin(), state->turns.end(),
                      [](const Turn& turn) { return turn.voiced && turn.status == Turn::Status::Resend; }) ||
          (state->voiced_since_commit && !state->held_chunks.empty());
      will_reconnect = owed && !state->finish_reconnected;
      if (will_reconnect) {
        state->finish_reconnected = true;
        if (!state->held_chunks.empty() && !state->held_chunks.back().empty())
          state->held_chunks.emplace_back();
      }
    }
    if (will_reconnect && state->reconnections >= timings_.reconnect_limit) {
      logger().error("realtime socket failed again after {} reconnections; giving up", state->reconnections);
      will_reconnect = false;
      state->failure = std::move(error);
    } else if (!allow_reconnect || (state->finishing && !will_reconnect) || !state->failure ||
               state->cancelled) {
      state->failure = std::move(error);
    }
    state->reconnecting = will_reconnect;
    if (will_reconnect) {
      pause = timings_.reconnect_pause * (1 << std::min<std::size_t>(state->reconnections, 16));
      ++state->reconnections;
    }
  }
  {
    auto sink = co_await sink_.lock();
    if (sink->generation == link.generation) sink->socket = nullptr;
  }
  if (will_reconnect) runtime_.spawn(reconnect(shared_from_this(), pause));
}

}  // namespace tavrin_core::realtime_transcription
