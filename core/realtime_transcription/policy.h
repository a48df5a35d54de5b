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
#include <unordered_map>
#include <vector>

#include "core/realtime_transcription/error.h"
#include "core/realtime_transcription/events.h"

namespace tavrin_core::realtime_transcription {

using Bytes = std::vector<uint8_t>;

namespace policy {

inline constexpr std::size_t append_threshold = 2400;       // 50 ms of audio
inline constexpr std::size_t commit_threshold = 4800;       // 100 ms
inline constexpr std::size_t recording_piece_size = 48000;  // 1 s
inline constexpr std::size_t bytes_per_second = 48000;      // 16-bit mono at 24000 Hz
// Audio held for a session not confirmed yet (or a socket being replaced).
inline constexpr std::size_t held_audio_limit = 30 * bytes_per_second;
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
  // The peer's answer to a close frame; closing runs beside the result.
  std::chrono::milliseconds close_limit{1000};
  // Reconnections of one object, each after a pause that doubles.
  std::size_t reconnect_limit = 3;
  std::chrono::milliseconds reconnect_pause{200};
};

// Compact JSON texts of the client's messages.
std::string session_update_message(const std::string& language, const std::optional<std::string>& prompt);
std::string append_message(std::span<const uint8_t> audio);
// The audio cut into up to `count` appends of even size, each of at least
// the append threshold (one when the audio is shorter).
std::vector<std::string> append_messages(std::span<const uint8_t> audio, std::size_t count);
std::string commit_message();

// One committed turn with its audio, kept until the service transcribed it,
// so that a new socket can be given it again.
struct Turn {
  enum class Status : uint8_t {
    Open,       // committed on the socket of `generation`, not answered
    Completed,  // transcribed; the audio is let go
    Failed,     // the service reported it failed
    Resend,     // its socket failed first; waits for the next session
  };
  Bytes audio;
  bool voiced = false;
  // How much of it the voice detector heard as speech.
  std::size_t voiced_bytes = 0;
  Status status = Status::Open;
  uint64_t generation = 0;
  // The service's item for the turn on its current socket.
  std::optional<std::string> item_id;
  // The turn's first item id: its place in the transcript, kept when the
  // turn is sent again under a new id.
  std::optional<std::string> place;
};

// What the reader does once a service event is in the state.
struct EventOutcome {
  enum class Next : uint8_t {
    Continue,
    PassOn,               // a session was confirmed: give it the held turns and audio
    Fail,                 // the service reported an error: the socket fails
    UpdateWithoutPrompt,  // the session refused the vocabulary prompt
  };
  Next next = Next::Continue;
  std::optional<TranscriptionError> error;
};

struct State {
  // Audio waiting for a confirmed session, in capture order; an empty chunk
  // marks where a turn was closed meanwhile. `held_bytes` is their size.
  std::deque<Bytes> held_chunks;
  std::size_t held_bytes = 0;
  // A stored recording is held whole: it is in memory already.
  std::size_t held_limit = policy::held_audio_limit;
  Bytes pending_audio;
  TranscriptAccumulator transcript;
  std::optional<TranscriptionError> failure;
  std::size_t appended_since_commit = 0;
  // Turns committed on the current socket and not answered yet.
  std::size_t open_turns = 0;
  bool voiced_since_commit = false;
  std::size_t voiced_bytes_since_commit = 0;
  // Speech of turns that the service answered with no text.
  std::size_t unheard_voiced_bytes = 0;
  bool session_ready = false;
  bool prompt_sent = false;
  bool finishing = false;
  bool cancelled = false;
  // Finishing or cancelling closed the socket for good.
  bool ended = false;
  // A reconnection is running.
  bool reconnecting = false;
  // A confirmed session is being given the turns and held audio of earlier
  // sockets; new audio is held behind them meanwhile.
  bool passing_on = false;
  // The socket whose session was confirmed.
  uint64_t ready_generation = 0;

  // Every committed turn in commit order, and the turn of each item id.
  std::vector<Turn> turns;
  std::unordered_map<std::string, std::size_t> turn_of_item;
  // Turns of the current socket whose item the service has not named yet.
  std::deque<std::size_t> awaiting_item;
  // Audio written on the current socket since the last commit, and an
  // append being written.
  Bytes appended;
  Bytes in_flight;
  // The service confirmed some session of this object.
  bool ever_ready = false;
  // Held audio given up by the limit, some of it before any session was ready.
  std::size_t lost_audio_bytes = 0;
  bool lost_before_ready = false;
  std::size_t reconnections = 0;
  // Finishing made its one reconnection.
  bool finish_reconnected = false;

  bool ready_for(uint64_t generation) const { return session_ready && ready_generation == generation; }

  // Applies one service event that arrived on the socket of `generation`;
  // `current` says whether that socket is still the object's.
  EventOutcome apply(const TranscriptionEvent& event, uint64_t generation, bool current);

  // Holds a chunk; beyond the limit the oldest chunks are given up (logged).
  void buffer(Bytes chunk);
  // The oldest held chunk, taken out.
  Bytes take_held();
  // The append being written went out on the current socket.
  void record_appended();
  // A commit of the audio appended since the last one, on `generation`.
  void record_committed(uint64_t generation);
  // The service's events for its items; the turn an item names is found
  // by the item id. They give the turn that the item finished, if any.
  void record_item_committed(const std::string& item_id);
  const Turn* record_item_completed(const std::string& item_id, std::string text);
  const Turn* record_item_failed(const std::string& item_id);
  // Lowers `open_turns` by one, never below 0.
  void record_turn_finished();
  // The current socket failed: its open turns wait to be sent again (their
  // partial texts dropped), and the audio written since the last commit,
  // the append in flight and the waiting audio go in front of the held
  // chunks, in capture order.
  void hold_unconfirmed_audio();
  // The first turn waiting to be sent again, if any.
  std::optional<std::size_t> next_resend() const;
  // A turn sent again on `generation` is open once more.
  void reopen(std::size_t turn, uint64_t generation);
  // Why speech fed so far cannot all be in the transcript; nothing when it can.
  std::optional<TranscriptionError> speech_not_transcribed() const;

 private:
  Turn* turn_for(const std::string& item_id);
  void finish_turn(Turn& turn, Turn::Status status);
  void give_up_held_beyond_limit();
  bool gave_up_audio_logged_ = false;
};

}  // namespace tavrin_core::realtime_transcription
