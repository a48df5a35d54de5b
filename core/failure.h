#pragma once
// Why a dictation, an utterance or a remote step produced no text. It sits
// below the service client and the dictation code so both can produce it.

#include <chrono>
#include <cstdint>
#include <string>

#include "core/api/error.h"

namespace tavrin_core {

struct Failure {
  enum class Kind : uint8_t { NoSpeech, Api, TimedOut, Other };

  Kind kind = Kind::Other;
  api::ApiError api;                  // Api
  std::chrono::nanoseconds limit{0};  // TimedOut
  std::string text;                   // Other

  static Failure no_speech();
  static Failure from_api(api::ApiError error);
  static Failure timed_out(std::chrono::nanoseconds limit);
  static Failure other(std::string message);

  // "No speech detected", the service error's text, "The request took longer
  // than {} seconds. Please try again." (whole seconds, rounded down) or the
  // message.
  std::string description() const;
  // What the user sees: a service error's own trimmed message when it has
  // one, "Transcription failed: {}" for time-outs and other failures.
  std::string message() const;

  bool operator==(const Failure&) const = default;
};

// Conversions into Failure, found by argument-dependent lookup from `within`.
// A module whose error type converts adds `Failure to_failure(const E&)` in
// the namespace of E.
inline Failure to_failure(const Failure& failure) { return failure; }

namespace api {
Failure to_failure(const ApiError& error);
}

}  // namespace tavrin_core
