/*
 * Trims the language, posts it as a paid request and reads the reply into a
 * RealtimeSessionResponse; a reply that cannot be read comes back as an ApiError value, not as a
 * JSON exception.
 */
#include "core/realtime_transcription/session.h"

#include <nlohmann/json.hpp>

#include "core/support/unicode.h"

namespace tavrin_core::realtime_transcription {

std::expected<RealtimeSessionResponse, api::ApiError> parse_realtime_session(std::string_view body) {
  try {
    auto value = nlohmann::json::parse(body);
    RealtimeSessionResponse response;
    response.client_secret = value.at("client_secret").get<std::string>();
    const auto& expires_at = value.at("expires_at");
    // get<int64_t>() alone would turn 12.7 into 12, so a fractional number is refused here; the
    // throw lands in the catch below, like a missing member.
    if (!expires_at.is_number_integer()) {
      throw nlohmann::json::type_error::create(302, "expires_at must be an integer", &expires_at);
    }
    response.expires_at = expires_at.get<int64_t>();
    response.model = value.at("model").get<std::string>();
    return response;
  } catch (const nlohmann::json::exception& error) {
    // parse, at and get throw types derived from this exception, so malformed JSON, an absent
    // member and a wrong type all end in the same kind of error.
    return std::unexpected(api::ApiError::network(error.what()));
  }
}

boost::asio::awaitable<std::expected<RealtimeSessionResponse, api::ApiError>> create_realtime_session(
    const api::ApiClient& api, const api::PaidAuthorization& authorization, std::string_view language) {
  auto trimmed = support::unicode::trim(language);
  if (trimmed.empty())
    co_return std::unexpected(api::ApiError::network("the transcription language is empty"));
  nlohmann::ordered_json payload = {{"language", std::string(trimmed)}};
  auto reply = co_await api.post_paid("/api/v1/realtime/session", std::move(payload), authorization);
  if (!reply) co_return std::unexpected(reply.error());
  co_return parse_realtime_session(reply->body);
}

}  // namespace tavrin_core::realtime_transcription
