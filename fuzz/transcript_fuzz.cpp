// The realtime service's events, in any order and with any item ids, mixed
// with the client's own steps (feeding, writing, committing, a failed socket,
// turns sent again), applied to the shared state as the reader and the
// feeding side apply them.
//
// Input: lines; the first byte of each says what happens:
//   a / v  audio (the rest of the line), silent / voiced
//   w      an append starts: the waiting audio is in flight
//   k      the append went out
//   c      a commit
//   x      the socket fails; the next one is a new generation
//   r      the first turn waiting is sent again
//   h      a chunk (the rest of the line) is held
//   e      a service event: the rest of the line is its JSON text
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <variant>

#include "core/realtime_transcription/events.h"
#include "core/realtime_transcription/policy.h"

namespace {

namespace rt = tavrin_core::realtime_transcription;
using Event = rt::TranscriptionEvent;

void apply(rt::State& state, const Event& event, uint64_t generation) {
  const auto& value = event.value;
  if (std::holds_alternative<Event::SessionUpdated>(value)) {
    state.session_ready = true;
    state.ready_generation = generation;
    state.ever_ready = true;
  } else if (auto* delta = std::get_if<Event::Delta>(&value)) {
    state.transcript.record_delta(delta->item_id, delta->delta);
  } else if (auto* completed = std::get_if<Event::Completed>(&value)) {
    (void)state.record_item_completed(completed->item_id, completed->transcript);
  } else if (auto* failed = std::get_if<Event::Failed>(&value)) {
    (void)state.record_item_failed(failed->item_id);
  } else if (auto* committed = std::get_if<Event::Committed>(&value)) {
    if (committed->item_id) state.record_item_committed(*committed->item_id);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  rt::State state;
  uint64_t generation = 1;
  while (!input.empty()) {
    auto end = input.find('\n');
    auto line = input.substr(0, end);
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
    if (line.empty()) continue;
    auto rest = line.substr(1);
    switch (line[0]) {
      case 'a':
      case 'v':
        state.pending_audio.insert(state.pending_audio.end(), rest.begin(), rest.end());
        state.voiced_since_commit = state.voiced_since_commit || line[0] == 'v';
        break;
      case 'w':
        if (state.in_flight.empty()) state.in_flight = std::exchange(state.pending_audio, {});
        break;
      case 'k': state.record_appended(); break;
      case 'c': state.record_committed(generation); break;
      case 'x':
        state.hold_unconfirmed_audio();
        state.session_ready = false;
        ++generation;
        break;
      case 'r':
        if (auto turn = state.next_resend()) state.reopen(*turn, generation);
        break;
      case 'h': state.buffer(rt::Bytes(rest.begin(), rest.end())); break;
      case 'e':
        if (auto event = Event::parse(rest)) apply(state, *event, generation);
        break;
      default: break;
    }
  }
  (void)state.transcript.combined();
  (void)state.transcript.order();
  (void)state.speech_not_transcribed();
  return 0;
}
