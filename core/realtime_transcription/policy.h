#pragma once
// Sizes, waits and client messages of the realtime transcription socket,
// and the state that the feeding side and the reader share.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/realtime_transcription/error.h"
#include "core/realtime_transcription/events.h"

namespace tavrin_core::realtime_transcription {

using Bytes = std::vector<uint8_t>;

namespace policy {

inline constexpr std::size_t append_threshold = 2400;  // 50 ms of audio
inline constexpr std::size_t commit_threshold = 4800;  // 100 ms
inline constexpr std::size_t held_chunk_limit = 180;
inline constexpr std::size_t recording_piece_size = 48000;  // 1 s
inline constexpr std::size_t bytes_per_second = 48000;      // 16-bit mono at 24000 Hz
inline constexpr const char* model = "gpt-transcribe";

// 100 ms of silence that closes the last turn.
Bytes trailing_silence();

}  // namespace policy

// The turn wait for a stored recording of `bytes`: one second per 48000
// bytes, at least 10 and at most 60 seconds.
std::chrono::nanoseconds recording_transcript_wait(std::size_t bytes);

// How long the object waits; tests shorten them.
struct Timings {
  std::chrono::milliseconds poll{25};
  std::chrono::milliseconds session_wait{2000};
  std::chrono::milliseconds turn_wait{10000};
  std::chrono::milliseconds handshake_limit{15000};  // TCP, TLS and upgrade together
  std::chrono::nanoseconds (*recording_wait)(std::size_t bytes) = recording_transcript_wait;
};

// Compact JSON texts of the client's messages.
std::string session_update_message(const std::string& language, const std::optional<std::string>& prompt);
std::string append_message(std::span<const uint8_t> audio);
std::string commit_message();

struct State {
  std::deque<Bytes> held_chunks;
  Bytes pending_audio;
  TranscriptAccumulator transcript;
  std::optional<TranscriptionError> failure;
  std::size_t appended_since_commit = 0;
  std::size_t open_turns = 0;
  bool voiced_since_commit = false;
  bool session_ready = false;
  bool prompt_sent = false;
  bool finishing = false;
  bool cancelled = false;
  // Finishing or cancelling closed the socket for good.
  bool ended = false;
  // A reconnection is running.
  bool reconnecting = false;
  // Bytes taken from pending_audio by an append that is being written.
  std::size_t sending = 0;

  // Audio sent on the current socket whose transcription has not arrived:
  // one entry per open turn, oldest first, and last the audio appended since
  // the last commit. A reconnection sends it again on the new socket.
  std::deque<Bytes> unconfirmed_turns{Bytes{}};
  // The service confirmed some session of this object.
  bool ever_ready = false;
  // Held audio given up by the limit after a session had been ready (while
  // a reconnection ran).
  std::size_t lost_audio_bytes = 0;

  // Holds a chunk; beyond the limit the oldest chunks are given up.
  void buffer(Bytes chunk);
  // Puts audio that could not be sent back in front of the held chunks.
  void hold_again(Bytes audio);
  // Bookkeeping of a written append and of a sent commit.
  void record_appended(std::span<const uint8_t> audio);
  void record_committed();
  void record_turn_finished();
  // Before a reconnection: everything the failed socket had not transcribed
  // and everything still waiting goes in front of the held chunks; the
  // counters of the failed socket are zeroed.
  void hold_unconfirmed_audio();
};

}  // namespace tavrin_core::realtime_transcription
