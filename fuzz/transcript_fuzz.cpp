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

#include "core/realtime_transcription/events.h"
#include "core/realtime_transcription/policy.h"

namespace rt = tavrin_core::realtime_transcription;
using Event = rt::TranscriptionEvent;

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
        if (auto event = Event::parse(rest)) (void)state.apply(*event, generation, true);
        break;
      default: break;
    }
  }
  (void)state.transcript.combined();
  (void)state.transcript.order();
  (void)state.speech_not_transcribed();
  return 0;
}
