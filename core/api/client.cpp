/*
 * Sends the speech service's JSON POSTs and turns each reply into a typed value or an ApiError. A
 * signed endpoint method builds its payload and hands it to post_paid, which puts the identity
 * into a copy, has post sign and send it, and turns an unsuccessful status into an error.
 * submit_feedback goes straight to post, because it carries no identity and has its own success
 * status. At each step a failure is passed up as the unexpected side of std::expected.
 */
#include "core/api/client.h"

#include <cstdlib>

#include "core/net/loopback.h"
#include "core/support/unicode.h"

namespace tavrin_core::api {

using nlohmann::ordered_json;

namespace {

// Authorization::append_to and post_paid both go through here, so the two fields have the same
// names and order whichever way a body is built. A value that is neither null nor an object would
// make operator[] throw, which is why post_paid checks its payload first.
void append_identity(ordered_json& object, const PaidAuthorization& paid) {
  if (object.is_null()) object = ordered_json::object();
  object["transaction_id"] = paid.transaction_id;
  object["device_id"] = paid.device_id;
}

}  // namespace

namespace paths {
std::string reprocess_session_final(std::string_view processing_session_id) {
  // The id is encoded as one path segment: "a/b" becomes "a%2Fb", so a slash in it cannot add a
  // segment.
  return std::string(reprocess_session) + "/" + percent_encode(processing_session_id) + "/final";
}
}  // namespace paths

std::string percent_encode(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  // The bytes must be unsigned: with a signed char, a byte above 0x7F would give a negative index
  // into hex. Byte 0xE9 gives 0xE9 >> 4 = 14, "E", and 0xE9 & 0xF = 9, so "%E9". Text in UTF-8 is
  // encoded byte by byte, so one character can become several escapes.
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

void Authorization::append_to(ordered_json& object) const { append_identity(object, *paid_); }

std::string ApiClient::base_url_from_environment() {
  std::string base(builtin_base_url);
  if (const char* value = std::getenv("TAVRIN_API_BASE_URL");
      value && support::unicode::is_valid_utf8(value)) {
    auto trimmed = support::unicode::trim(value);
    if (!trimmed.empty()) base = std::string(trimmed);
  }
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

// The realtime socket is fixed when the program is built: the service's own
// unless the build names another (the CMake value TAVRIN_REALTIME_URL). No
// environment variable replaces it.
ApiClient ApiClient::from_environment() {
#ifdef TAVRIN_REALTIME_URL
  return ApiClient(base_url_from_environment(), TAVRIN_REALTIME_URL);
#else
  return ApiClient(base_url_from_environment());
#endif
}

ApiClient::ApiClient(std::string base_url, std::string realtime_url, net::HttpClient http)
    : base_url_(std::move(base_url)),
      realtime_url_(std::move(realtime_url)),
      http_(std::make_shared<const net::HttpClient>(std::move(http))) {}

boost::asio::awaitable<std::expected<Response, ApiError>> ApiClient::post(
    std::string path, ordered_json body, std::optional<PaidAuthorization> authorization,
    ordered_json proof_payload) const {
  // This copy keeps the HTTP client alive during the wait below even if the ApiClient is destroyed
  // meanwhile. The members are read only before the first suspension; keep it so, and keep the
  // ApiClient alive until the coroutine has started.
  auto http = http_;
  auto url = base_url_ + path;
  // Requests carry the device's identity and the user's text: in the clear
  // only to this computer.
  if (auto refused = net::refusal_in_the_clear(base_url_, url))
    co_return std::unexpected(ApiError::network(*refused));
  std::string text;
  // dump throws when a string is not valid UTF-8. The call then ends as an invalid response, with
  // nothing sent.
  try {
    text = body.dump();
  } catch (const nlohmann::json::exception&) {
    co_return std::unexpected(ApiError::invalid_response());
  }
  std::vector<net::HttpHeader> headers{{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  if (authorization) {
    // The proof takes the path without the base address, and proof_payload instead of the body;
    // the two identity values enter as separate arguments. The path must therefore still be intact
    // here, which is why url was built from a copy.
    auto proof =
        proof::device_request_proof(authorization->signing_key, "POST", path, authorization->transaction_id,
                                    authorization->device_id, proof_payload);
    headers.push_back({"X-Device-Timestamp", std::to_string(proof.timestamp)});
    headers.push_back({"X-Device-Nonce", std::move(proof.nonce)});
    headers.push_back({"X-Device-Signature", std::move(proof.signature)});
  }
  auto call = http->post(std::move(url), std::move(headers), std::move(text));
  auto reply = co_await std::move(call);
  if (!reply) co_return std::unexpected(ApiError::network(reply.error()));
  co_return Response{reply->status, std::move(reply->body)};
}

boost::asio::awaitable<std::expected<Response, ApiError>> ApiClient::post_paid(
    std::string path, ordered_json payload, PaidAuthorization authorization) const {
  // Checked before append_identity, which would throw on an array or a plain value; such a payload
  // ends the call before any request is made.
  if (!payload.is_object() && !payload.is_null()) co_return std::unexpected(ApiError::invalid_response());
  // The identity goes into a copy, so that payload can still be passed on unchanged as the signed
  // part.
  ordered_json body = payload;
  // Must come before the next statement, which moves authorization away.
  append_identity(body, authorization);
  auto call = post(std::move(path), std::move(body), std::move(authorization), std::move(payload));
  auto response = co_await std::move(call);
  if (!response) co_return std::unexpected(response.error());
  if (!response->is_success()) co_return std::unexpected(http_error(response->body, response->status));
  co_return std::move(*response);
}

boost::asio::awaitable<std::expected<models::PromptReasoning, ApiError>> ApiClient::prompt_reasoning(
    PaidAuthorization authorization, std::string name, std::string instructions, std::string prompt) const {
  ordered_json payload = {
      {"name", std::move(name)}, {"instructions", std::move(instructions)}, {"prompt", std::move(prompt)}};
  auto call = post_paid(std::string(paths::prompt_reasoning), std::move(payload), std::move(authorization));
  auto response = co_await std::move(call);
  if (!response) co_return std::unexpected(response.error());
  // Only a body that cannot be read is an error here. Valid JSON without a string "reasoning",
  // such as [] or {"reasoning": 1}, falls through to Fast, while a cut-off "{" gives a Network
  // error.
  auto reply = response->json<nlohmann::json>();
  if (!reply) co_return std::unexpected(reply.error());
  if (reply->is_object()) {
    auto found = reply->find("reasoning");
    if (found != reply->end() && found->is_string()) {
      co_return models::PromptReasoning::normalized(found->get_ref<const std::string&>());
    }
  }
  co_return models::PromptReasoning(models::PromptReasoning::Fast);
}

boost::asio::awaitable<std::expected<Optimized, ApiError>> ApiClient::optimize(
    PaidAuthorization authorization, std::string instructions) const {
  // Trimmed before post_paid copies the payload, so the signed text and the sent text are the
  // same.
  ordered_json payload = {{"instructions", std::string(support::unicode::trim(instructions))}};
  auto call = post_paid(std::string(paths::optimize), std::move(payload), std::move(authorization));
  auto response = co_await std::move(call);
  if (!response) co_return std::unexpected(response.error());
  // Conversion goes through from_json for Optimized; a missing or non-string member throws there
  // and comes back from json as a Network error.
  co_return response->json<Optimized>();
}

boost::asio::awaitable<std::expected<session_summary::SessionSummaryResponse, ApiError>>
ApiClient::create_session_summary(PaidAuthorization authorization, ordered_json payload) const {
  // The payload is passed on as it is; post_paid refuses one that is neither an object nor null.
  auto call = post_paid(std::string(paths::sessions_summary), std::move(payload), std::move(authorization));
  auto response = co_await std::move(call);
  if (!response) co_return std::unexpected(response.error());
  co_return response->json<session_summary::SessionSummaryResponse>();
}

boost::asio::awaitable<std::expected<void, ApiError>> ApiClient::submit_feedback(
    std::string email, std::string description) const {
  ordered_json body = {{"email", std::string(support::unicode::trim(email))},
                       {"description", std::string(support::unicode::trim(description))}};
  // Without an authorization post adds no signature headers and does not read the proof payload,
  // so a null one is enough.
  auto call = post(std::string(paths::feedback), std::move(body), std::nullopt, ordered_json());
  auto response = co_await std::move(call);
  if (!response) co_return std::unexpected(response.error());
  // Stricter than is_success: a reply with status 200 is reported as an error too.
  if (response->status != 201) co_return std::unexpected(http_error(response->body, response->status));
  co_return std::expected<void, ApiError>{};
}

}  // namespace tavrin_core::api
