#pragma once
// The one client of the speech service: JSON POSTs to the base address
// followed by a path, signed for the device's account when asked. One
// attempt per call; callers add their own time limits.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/api/error.h"
#include "core/api/reprocess.h"
#include "core/models.h"
#include "core/net/http.h"
#include "core/proof.h"
#include "core/session_summary.h"

namespace tavrin_core::api {

inline constexpr std::string_view builtin_base_url = "https://api.tavrin.app";
inline constexpr std::string_view builtin_realtime_url = "wss://api.openai.com/v1/realtime";

// The speech service's paths.
namespace paths {
inline constexpr std::string_view realtime_session = "/api/v1/realtime/session";
inline constexpr std::string_view reprocess_session = "/api/v1/realtime/reprocess/session";
inline constexpr std::string_view reprocess = "/api/v1/reprocess";
inline constexpr std::string_view sessions_summary = "/api/v1/sessions/summary";
inline constexpr std::string_view prompt_reasoning = "/api/v1/prompts/reasoning";
inline constexpr std::string_view optimize = "/api/v1/optimize";
inline constexpr std::string_view feedback = "/api/v1/feedback";
// "/api/v1/realtime/reprocess/session/{id percent-encoded}/final".
std::string reprocess_session_final(std::string_view processing_session_id);
}  // namespace paths

// Every byte but the unreserved ones (letters, digits, "-", ".", "_", "~") as %XX.
std::string percent_encode(std::string_view text);

// The device's account identity.
struct PaidAuthorization {
  std::string transaction_id;
  std::string device_id;
  proof::SigningKey signing_key;
};

// What a request carries to identify the device.
class Authorization {
 public:
  explicit Authorization(std::shared_ptr<const PaidAuthorization> paid) : paid_(std::move(paid)) {}
  const PaidAuthorization& paid() const { return *paid_; }
  // Sets "transaction_id" and "device_id" as strings (a member of the same
  // name keeps its place; new ones go last). A null value becomes an object.
  void append_to(nlohmann::ordered_json& object) const;

 private:
  std::shared_ptr<const PaidAuthorization> paid_;
};

// Replies nested deeper than this are refused as invalid: reading them
// would recurse once per level.
inline constexpr std::size_t max_reply_depth = 128;
// Whether the arrays and objects of a JSON text (valid or not) nest deeper
// than `depth`; brackets inside strings do not count. Linear in the text.
bool nested_deeper_than(std::string_view text, std::size_t depth);

struct Response {
  uint16_t status = 0;
  std::string body;  // the bytes of the reply body

  bool is_success() const { return status >= 200 && status <= 299; }

  // The body read as JSON into T; a body that does not parse or fit gives
  // ApiError::Network with the reader's text, one nested too deeply
  // ApiError::invalid_response.
  template <class T>
  std::expected<T, ApiError> json() const {
    if (nested_deeper_than(body, max_reply_depth)) return std::unexpected(ApiError::invalid_response());
    try {
      auto value = nlohmann::json::parse(body);
      if constexpr (std::is_same_v<T, nlohmann::json>) {
        return std::expected<T, ApiError>(std::move(value));
      } else {
        return value.get<T>();
      }
    } catch (const nlohmann::json::exception& e) {
      return std::unexpected(ApiError::network(e.what()));
    }
  }
};

// The Http error of a failed reply: the body's string "error", else (only
// when there is no "error") its string "message", else no message.
ApiError http_error(std::string_view body, uint16_t status);

struct Optimized {
  std::string instructions;
  std::string prompt;
  bool operator==(const Optimized&) const = default;
};
void from_json(const nlohmann::json& json, Optimized& optimized);

class ApiClient {
 public:
  // TAVRIN_API_BASE_URL when set, valid UTF-8 and not blank (trimmed), else
  // the built-in address; every trailing "/" removed.
  static ApiClient from_environment();
  static std::string base_url_from_environment();

  // Tests give their own addresses and an HTTP client with their CA and limits.
  explicit ApiClient(std::string base_url, std::string realtime_url = std::string(builtin_realtime_url),
                     net::HttpClient http = net::HttpClient());

  const std::string& base_url() const { return base_url_; }
  const std::string& realtime_url() const { return realtime_url_; }
  // The HTTP client's TLS context, for the sockets that go with these calls.
  const net::tls::Context& tls() const { return http_->tls(); }
  const net::HttpClient& http() const { return *http_; }

  // POSTs `body` to base_url + path; signed over `proof_payload` when an
  // identity is given (the caller has put the identity fields in `body`).
  // Any reply that arrives whole is a Response, whatever its status.
  boost::asio::awaitable<std::expected<Response, ApiError>> post(
      std::string path, nlohmann::ordered_json body, std::optional<PaidAuthorization> authorization,
      nlohmann::ordered_json proof_payload) const;

  // The call for the device's account: the identity fields are added to a
  // copy of `payload` (an object or null), the signature covers `payload`
  // as given, and a status outside 200..299 becomes http_error.
  boost::asio::awaitable<std::expected<Response, ApiError>> post_paid(std::string path,
                                                                      nlohmann::ordered_json payload,
                                                                      PaidAuthorization authorization) const;

  // Smart when the reply's "reasoning", trimmed and lower-cased, is "smart";
  // Fast for anything else.
  boost::asio::awaitable<std::expected<models::PromptReasoning, ApiError>> prompt_reasoning(
      PaidAuthorization authorization, std::string name, std::string instructions, std::string prompt) const;
  // Both reply members are required; the caller trims them.
  boost::asio::awaitable<std::expected<Optimized, ApiError>> optimize(PaidAuthorization authorization,
                                                                      std::string instructions) const;
  // Opens a prompt-processing session for the configuration, signed over
  // its proof payload.
  boost::asio::awaitable<std::expected<RealtimeReprocessSessionResponse, ApiError>>
  create_realtime_reprocess_session(ProcessingConfiguration configuration, Authorization authorization) const;
  // The final result of an opened session; only status 200 is success.
  boost::asio::awaitable<std::expected<ReprocessFinal, ApiError>> finalize_realtime_reprocess_session(
      PaidAuthorization authorization, std::string processing_session_id, std::string transcription) const;
  // Processes a transcript with the option's prompt without a session.
  boost::asio::awaitable<std::expected<std::string, ApiError>> reprocess(
      PaidAuthorization authorization, std::string transcription, models::PromptOption option,
      std::vector<prompt_selection::SmartDictionaryTerm> terms,
      std::vector<settings::PromptGuidanceRule> rules) const;
  // POSTs the session's summary payload; every reply member is required.
  boost::asio::awaitable<std::expected<session_summary::SessionSummaryResponse, ApiError>>
  create_session_summary(PaidAuthorization authorization, nlohmann::ordered_json payload) const;
  // Unsigned; only status 201 is success.
  boost::asio::awaitable<std::expected<void, ApiError>> submit_feedback(std::string email,
                                                                        std::string description) const;

 private:
  std::string base_url_;
  std::string realtime_url_;
  std::shared_ptr<const net::HttpClient> http_;  // shared by every copy
};

}  // namespace tavrin_core::api
