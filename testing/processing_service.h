#pragma once
// The speech service's prompt processing for tests: the loopback HTTPS
// server answers the session, final and re-processing endpoints, and a
// loopback processing socket (wss:// or ws://) speaks the authenticate,
// accepted, warmed, finish and final exchange. Every answer can be delayed
// or replaced by a failure.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "testing/https_server.h"
#include "testing/ws_server.h"

namespace tavrin_testing {

class TestCa;

class ProcessingService {
 public:
  struct Options {
    bool socket_tls = true;
    std::string session_id = "ps_7f3a";
    std::string session_token = "tok-secret-1";
  };

  // A service whose session endpoint names its own socket.
  ProcessingService();
  explicit ProcessingService(Options options, const TestCa& ca);
  ProcessingService(const ProcessingService&) = delete;
  ProcessingService& operator=(const ProcessingService&) = delete;

  HttpsServer& http() { return http_; }
  WsServer& socket() { return socket_; }
  std::string base_url() const { return http_.base_url(); }
  const Options& options() const { return options_; }

  static constexpr const char* session_target = "/api/v1/realtime/reprocess/session";
  static constexpr const char* reprocess_target = "/api/v1/reprocess";

  // The session endpoint's reply naming `websocket_url` (by default the
  // fixture's socket).
  std::string session_reply(std::optional<std::string> websocket_url = std::nullopt) const;
  // Answers the session endpoint with a 200 naming another socket address.
  void name_socket(std::string websocket_url);

  // Events, compact JSON.
  static std::string event(std::string_view type, std::optional<std::string_view> session_id,
                           nlohmann::ordered_json extra = nlohmann::ordered_json::object());
  std::string accepted() const { return event("session.accepted", options_.session_id); }
  std::string warmed() const { return event("session.warmed", options_.session_id); }

  // What the socket does after an authenticate message with the right id
  // and token (default: accepted, then warmed). A wrong one gets an error
  // event and a close.
  void after_authenticate(std::vector<WsAction> actions);
  // What the socket does after a finish message (default: a final result
  // whose text is "Processed: " and the raw transcript).
  using FinishScript = std::function<std::vector<WsAction>(const nlohmann::json& finish)>;
  void after_finish(FinishScript script);

  // The JSON messages a socket connection received, in order (frames that
  // are not JSON text are left out).
  std::vector<nlohmann::json> messages(std::size_t connection) const;

 private:
  std::vector<WsAction> answer(const WsFrame& frame);

  Options options_;
  // The scripts outlive the servers, whose threads read them.
  mutable std::mutex mutex_;
  std::vector<WsAction> after_authenticate_;
  FinishScript after_finish_;
  HttpsServer http_;
  WsServer socket_;
};

}  // namespace tavrin_testing
