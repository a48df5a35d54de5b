/*
 * Scripts the two halves of a processing exchange: the HTTPS server hands out a session naming the
 * socket's address, and the socket checks that session's id and token before it plays the prepared
 * actions. Incoming frames go through answer(), which picks the reply by the message's type. The
 * scripts can be replaced while the servers run, so the setters and answer() share a mutex.
 * Received messages are read back from the socket's own frame record.
 */
#include "testing/processing_service.h"

#include "testing/test_ca.h"

namespace tavrin_testing {

ProcessingService::ProcessingService() : ProcessingService(Options{}, TestCa::shared()) {}

ProcessingService::ProcessingService(Options options, const TestCa& ca)
    : options_(std::move(options)), http_({}, ca), socket_({.tls = options_.socket_tls}, ca) {
  after_authenticate_ = {WsAction::text(accepted()), WsAction::text(warmed())};
  // The id is captured by value, so the script needs nothing from this object. A raw transcript of
  // "hi" gives "Processed: hi"; a missing one gives "Processed: ".
  after_finish_ = [id = options_.session_id](const nlohmann::json& finish) {
    auto raw = finish.value("raw_transcript", std::string());
    return std::vector<WsAction>{WsAction::text(event("result.final", id, {{"text", "Processed: " + raw}}))};
  };
  http_.on(session_target, ScriptedReply::json(200, session_reply()));
  // The connection number is ignored: connections share the same scripts.
  socket_.on_frame([this](std::size_t, const WsFrame& frame) { return answer(frame); });
}

std::string ProcessingService::session_reply(std::optional<std::string> websocket_url) const {
  nlohmann::ordered_json reply = {{"processing_session_id", options_.session_id},
                                  {"session_token", options_.session_token},
                                  {"websocket_url", websocket_url.value_or(socket_.url("/v1/reprocess"))},
                                  {"expires_in", 60}};
  return reply.dump();
}

void ProcessingService::name_socket(std::string websocket_url) {
  http_.on(session_target, ScriptedReply::json(200, session_reply(std::move(websocket_url))));
}

// The ordered JSON type keeps insertion order: type, then session_id if given, then the extras. An
// extra with one of those names replaces the value already there.
std::string ProcessingService::event(std::string_view type, std::optional<std::string_view> session_id,
                                     nlohmann::ordered_json extra) {
  nlohmann::ordered_json out = {{"type", type}};
  if (session_id) out["session_id"] = *session_id;
  for (auto& [key, value] : extra.items()) out[key] = value;
  return out.dump();
}

void ProcessingService::after_authenticate(std::vector<WsAction> actions) {
  std::lock_guard lock(mutex_);
  after_authenticate_ = std::move(actions);
}

void ProcessingService::after_finish(FinishScript script) {
  std::lock_guard lock(mutex_);
  after_finish_ = std::move(script);
}

std::vector<WsAction> ProcessingService::answer(const WsFrame& frame) {
  if (frame.kind != WsFrame::Kind::Text) return {};
  // With exceptions off, malformed text parses to a discarded value. That is not an object, so the
  // next check catches it together with valid JSON such as [1].
  auto message = nlohmann::json::parse(frame.data, nullptr, false);
  if (!message.is_object())
    return {WsAction::text(event("error", std::nullopt, {{"error", "unreadable message"}}))};
  auto type = message.value("type", std::string());
  std::lock_guard lock(mutex_);
  if (type == "authenticate") {
    // A missing field reads as an empty string, so it fails unless the configured value is empty
    // too.
    if (message.value("processing_session_id", std::string()) != options_.session_id ||
        message.value("session_token", std::string()) != options_.session_token) {
      return {WsAction::text(event("error", std::nullopt, {{"error", "authentication failed"}})),
              WsAction::close(1008, "unauthenticated")};
    }
    // Returns a copy, so the script is still there for the next authenticate message.
    return after_authenticate_;
  }
  // The script runs with the mutex held; calling after_finish() or after_authenticate() from
  // inside it would deadlock.
  if (type == "finish") return after_finish_(message);
  return {};
}

std::vector<nlohmann::json> ProcessingService::messages(std::size_t connection) const {
  std::vector<nlohmann::json> out;
  for (const auto& frame : socket_.frames(connection)) {
    if (frame.kind != WsFrame::Kind::Text) continue;
    auto value = nlohmann::json::parse(frame.data, nullptr, false);
    // Looser than answer(): any text that parses is kept, including arrays and bare values.
    if (!value.is_discarded()) out.push_back(std::move(value));
  }
  return out;
}

}  // namespace tavrin_testing
