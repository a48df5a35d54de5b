/*
 * Builds failures and words them. Each factory fills only the field that belongs to its kind, and
 * the two text methods switch on kind to read that field: description gives the plain reason,
 * message the sentence for the user.
 */
#include "core/failure.h"

#include <fmt/format.h>

#include "core/support/unicode.h"

namespace tavrin_core {

Failure Failure::no_speech() { return Failure{Kind::NoSpeech, {}, {}, {}}; }

Failure Failure::from_api(api::ApiError error) { return Failure{Kind::Api, std::move(error), {}, {}}; }

Failure Failure::timed_out(std::chrono::nanoseconds limit) { return Failure{Kind::TimedOut, {}, limit, {}}; }

Failure Failure::other(std::string message) { return Failure{Kind::Other, {}, {}, std::move(message)}; }

std::string Failure::description() const {
  switch (kind) {
    case Kind::NoSpeech: return "No speech detected";
    case Kind::Api: return api.display();
    case Kind::TimedOut:
      // The cast truncates, so a limit of 2.9 seconds reads as 2.
      return fmt::format("The request took longer than {} seconds. Please try again.",
                         std::chrono::duration_cast<std::chrono::seconds>(limit).count());
    case Kind::Other: return text;
  }
  return {};
}

std::string Failure::message() const {
  switch (kind) {
    case Kind::NoSpeech: return "No speech detected";
    case Kind::Api:
      // Only HTTP errors can show the service's own message. "  Limit reached " appears as "Limit
      // reached", while a blank one falls back to the display text.
      if (api.kind == api::ApiError::Kind::Http && api.message) {
        auto trimmed = support::unicode::trim(*api.message);
        if (!trimmed.empty()) return std::string(trimmed);
      }
      return api.display();
    case Kind::TimedOut:
    case Kind::Other: return "Transcription failed: " + description();
  }
  return {};
}

namespace api {
Failure to_failure(const ApiError& error) { return Failure::from_api(error); }
}  // namespace api

}  // namespace tavrin_core
