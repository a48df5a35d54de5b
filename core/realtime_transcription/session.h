#pragma once
// The speech service's session request that gives the client secret of a
// realtime transcription socket.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/api/client.h"
#include "core/api/error.h"

namespace tavrin_core::realtime_transcription {

struct RealtimeSessionResponse {
  std::string client_secret;
  int64_t expires_at = 0;
  std::string model;
};

// Reads a session reply; every member is required.
std::expected<RealtimeSessionResponse, api::ApiError> parse_realtime_session(std::string_view body);

// Posts the trimmed language; a blank language fails before any request.
boost::asio::awaitable<std::expected<RealtimeSessionResponse, api::ApiError>> create_realtime_session(
    const api::ApiClient& api, const api::PaidAuthorization& authorization, std::string_view language);

}  // namespace tavrin_core::realtime_transcription
