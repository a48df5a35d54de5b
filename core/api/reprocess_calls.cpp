// The speech service's prompt-processing calls.
#include "core/api/client.h"
#include "core/api/reprocess.h"

namespace tavrin_core::api {

namespace asio = boost::asio;

// Follows the same steps as post_paid, but takes the identity from a shared Authorization: the
// configuration's payload is signed as built, and the identity goes only into the copy that is
// sent. A reply lacking one of the three required strings ends as a Network error from json.
asio::awaitable<std::expected<RealtimeReprocessSessionResponse, ApiError>>
ApiClient::create_realtime_reprocess_session(ProcessingConfiguration configuration,
                                             Authorization authorization) const {
  auto payload = configuration.proof_payload();
  auto body = payload;
  authorization.append_to(body);
  auto call =
      post(std::string(paths::reprocess_session), std::move(body), authorization.paid(), std::move(payload));
  auto response = co_await std::move(call);
  if (!response) co_return std::unexpected(response.error());
  if (!response->is_success()) co_return std::unexpected(http_error(response->body, response->status));
  co_return response->json<RealtimeReprocessSessionResponse>();
}

asio::awaitable<std::expected<ReprocessFinal, ApiError>> ApiClient::finalize_realtime_reprocess_session(
    PaidAuthorization authorization, std::string processing_session_id, std::string transcription) const {
  // The signed payload and the body differ here: the session id is signed but travels in the path,
  // not in the body. In the payload it is the raw id, while the path holds its percent-encoded
  // form.
  Json payload = Json::object();
  payload["processing_session_id"] = processing_session_id;
  payload["transcription"] = transcription;
  Json body = Json::object();
  body["transcription"] = transcription;
  // append_to needs a shared identity, so authorization is copied into one; this must happen
  // before the call below moves it away.
  Authorization(std::make_shared<const PaidAuthorization>(authorization)).append_to(body);
  auto call = post(paths::reprocess_session_final(processing_session_id), std::move(body),
                   std::move(authorization), std::move(payload));
  auto response = co_await std::move(call);
  if (!response) co_return std::unexpected(response.error());
  // Only 200: another success status means the result is not there.
  if (response->status != 200) co_return std::unexpected(http_error(response->body, response->status));
  // A body that is not JSON gives a Network error, while valid JSON without a string "text" gives
  // an invalid response from final_from_reply.
  auto reply = response->json<nlohmann::json>();
  if (!reply) co_return std::unexpected(reply.error());
  co_return final_from_reply(*reply);
}

asio::awaitable<std::expected<std::string, ApiError>> ApiClient::reprocess(
    PaidAuthorization authorization, std::string transcription, models::PromptOption option,
    std::vector<prompt_selection::SmartDictionaryTerm> terms,
    std::vector<settings::PromptGuidanceRule> rules) const {
  // Of the option only the instructions, prompt and reasoning are sent, not its id or name. The
  // payload is complete before the first wait, and post_paid adds the identity to its own copy.
  auto payload = reprocess_proof_payload(transcription, option.instructions, option.prompt,
                                         option.reasoning == models::PromptReasoning::Smart, terms, rules);
  auto call = post_paid(std::string(paths::reprocess), std::move(payload), std::move(authorization));
  auto response = co_await std::move(call);
  if (!response) co_return std::unexpected(response.error());
  auto reply = response->json<nlohmann::json>();
  if (!reply) co_return std::unexpected(reply.error());
  co_return text_from_reply(*reply);
}

}  // namespace tavrin_core::api
