/*
 * Builds the transcription error by kind, renders it as text and maps it to the wider `Failure`
 * type. Each factory fills only the member its kind uses, and `display` and `to_failure` read only
 * that member, so a new kind needs a case in both switches.
 */
#include "core/realtime_transcription/error.h"

namespace tavrin_core::realtime_transcription {

TranscriptionError TranscriptionError::no_speech() { return {Kind::NoSpeech, {}, {}}; }

TranscriptionError TranscriptionError::service(std::string message) {
  return {Kind::Service, std::move(message), {}};
}

TranscriptionError TranscriptionError::from_api(api::ApiError error) {
  return {Kind::Api, {}, std::move(error)};
}

TranscriptionError TranscriptionError::network(std::string text) {
  return {Kind::Network, std::move(text), {}};
}

std::string TranscriptionError::display() const {
  switch (kind) {
    case Kind::NoSpeech: return "No speech detected";
    case Kind::Service: return text;
    case Kind::Api: return api.display();
    case Kind::Network: return "Network error: " + text;
  }
  return {};
}

Failure to_failure(const TranscriptionError& error) {
  switch (error.kind) {
    case TranscriptionError::Kind::NoSpeech: return Failure::no_speech();
    case TranscriptionError::Kind::Api: return Failure::from_api(error.api);
    // Service text passes through unchanged, while a network text "timeout" arrives as "Network
    // error: timeout".
    case TranscriptionError::Kind::Service:
    case TranscriptionError::Kind::Network: return Failure::other(error.display());
  }
  return Failure::other(error.display());
}

}  // namespace tavrin_core::realtime_transcription
