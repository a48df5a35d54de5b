#pragma once
// The error of every realtime transcription operation.

#include <cstdint>
#include <string>

#include "core/api/error.h"
#include "core/failure.h"

namespace tavrin_core::realtime_transcription {

struct TranscriptionError {
  enum class Kind : uint8_t { NoSpeech, Service, Api, Network };

  Kind kind = Kind::NoSpeech;
  std::string text;   // Service: the message; Network: the failure
  api::ApiError api;  // Api

  static TranscriptionError no_speech();
  static TranscriptionError service(std::string message);
  static TranscriptionError from_api(api::ApiError error);
  static TranscriptionError network(std::string text);

  // "No speech detected", the service's message, the ApiError's display text
  // or "Network error: {}".
  std::string display() const;

  bool operator==(const TranscriptionError&) const = default;
};

// No speech stays no speech, a service call's error keeps its ApiError, and
// the rest carry their text.
Failure to_failure(const TranscriptionError& error);

}  // namespace tavrin_core::realtime_transcription
