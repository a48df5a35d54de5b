/*
 * Builds the errors that the API calls return and words them for display; the factories set a
 * status only for Http and a message only for Http and Network, so equal failures compare equal.
 */
#include "core/api/error.h"

#include "core/support/unicode.h"

namespace tavrin_core::api {

ApiError ApiError::invalid_url() { return ApiError{Kind::InvalidUrl, 0, std::nullopt}; }

ApiError ApiError::invalid_response() { return ApiError{Kind::InvalidResponse, 0, std::nullopt}; }

ApiError ApiError::http(uint16_t status, std::optional<std::string> message) {
  return ApiError{Kind::Http, status, std::move(message)};
}

ApiError ApiError::network(std::string text) { return ApiError{Kind::Network, 0, std::move(text)}; }

std::string ApiError::display() const {
  switch (kind) {
    case Kind::InvalidUrl: return "Invalid API URL";
    case Kind::InvalidResponse: return "Invalid response from server";
    // The status is not shown: status 500 with " busy " gives "Server error: busy".
    case Kind::Http: {
      auto text = message ? support::unicode::trim(*message) : std::string_view{};
      if (text.empty()) return "Server error";
      return "Server error: " + std::string(text);
    }
    case Kind::Network: return "Network error: " + message.value_or("");
  }
  return {};
}

}  // namespace tavrin_core::api
