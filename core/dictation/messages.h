#pragma once
// The dictation controller's vocabulary: the messages of its channel, the
// commands, and the feed items of one live transcription.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "core/audio/processing.h"
#include "core/runtime/outcome.h"

namespace tavrin_core::dictation {

namespace command {
struct Start {
  bool is_anchored = false;
  bool operator==(const Start&) const = default;
};
struct Stop {
  bool operator==(const Stop&) const = default;
};
struct TogglePause {
  bool operator==(const TogglePause&) const = default;
};
struct Cancel {
  bool operator==(const Cancel&) const = default;
};
struct ToggleSession {
  bool operator==(const ToggleSession&) const = default;
};
struct PickUpSession {
  std::string id;
  bool operator==(const PickUpSession&) const = default;
};
struct PickUpLatestSession {
  bool operator==(const PickUpLatestSession&) const = default;
};
struct ToggleSessionPause {
  bool operator==(const ToggleSessionPause&) const = default;
};
}  // namespace command

using Command =
    std::variant<command::Start, command::Stop, command::TogglePause, command::Cancel, command::ToggleSession,
                 command::PickUpSession, command::PickUpLatestSession, command::ToggleSessionPause>;

// "Start { is_anchored: true }", "Stop", "PickUpSession { id: \"a\\\"b\" }".
std::string text_form(const Command& command);
// A duration as the log shows it: the largest unit of s, ms, µs and ns that
// fits, with its decimals ("1.5ms", "250µs", "2s").
std::string duration_text(std::chrono::nanoseconds duration);

// The session's messages; each carries the generation of the session that
// sent it.
namespace message {
struct SessionAudio {
  audio::ProcessedChunk chunk;
  uint64_t session = 0;
};
struct SessionLevel {
  float decibels = -50;
  uint64_t session = 0;
};
struct SessionStopped {
  uint64_t session = 0;
};
struct PausedTranscript {
  uint64_t utterance = 0;
  std::string text;
  uint64_t session = 0;
};
// What an utterance's finishing task produced; defined by the session code.
struct UtteranceOutcome;
struct UtteranceFinished {
  std::shared_ptr<UtteranceOutcome> outcome;
  uint64_t session = 0;
};
struct SessionDrained {
  uint64_t session = 0;
};
// The microphone failed while the session listened.
struct SessionCaptureFailed {
  std::string error;
  uint64_t session = 0;
};
// The core is closing: what records is stopped and finished, and `done`
// is set once nothing records or waits on this thread any more. With
// `last` the thread then ends.
struct Close {
  runtime::Outcome<bool> done;
  bool last = false;
};
}  // namespace message

using Message = std::variant<Command, message::SessionAudio, message::SessionLevel, message::SessionStopped,
                             message::PausedTranscript, message::UtteranceFinished, message::SessionDrained,
                             message::SessionCaptureFailed, message::Close>;

// One item of a live transcription's feed.
namespace feed {
struct Audio {
  std::vector<uint8_t> pcm;  // 24000 Hz mono PCM16
  bool voiced = false;
};
struct EndOfUtterance {};
// Answered with the transcript of everything committed so far.
struct Finish {
  runtime::Outcome<std::string> reply;
};
}  // namespace feed

using Feed = std::variant<feed::Audio, feed::EndOfUtterance, feed::Finish>;

}  // namespace tavrin_core::dictation
