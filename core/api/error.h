#pragma once
// The error of a speech service call; its display text is what users see.

#include <cstdint>
#include <optional>
#include <string>

namespace tavrin_core::api {

struct ApiError {
  enum class Kind : uint8_t { InvalidUrl, InvalidResponse, Http, Network };

  Kind kind = Kind::Network;
  uint16_t status = 0;                 // Http
  std::optional<std::string> message;  // Http: the reply's error text; Network: the failure

  static ApiError invalid_url();
  static ApiError invalid_response();
  static ApiError http(uint16_t status, std::optional<std::string> message);
  static ApiError network(std::string text);

  // "Invalid API URL", "Invalid response from server", "Server error: {}"
  // (trimmed, or "Server error" when blank) or "Network error: {}".
  std::string display() const;

  bool operator==(const ApiError&) const = default;
};

}  // namespace tavrin_core::api
