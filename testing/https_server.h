#pragma once
// A loopback HTTPS server for tests: presents the test CA's server
// certificate, records every request and answers from a script. It runs on
// its own thread until destroyed.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrin_testing {

class TestCa;

struct RecordedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of that name, ignoring case.
  std::optional<std::string> header(std::string_view name) const;
};

// Keeps a reply back until the test lets it go, however slow the machine.
class ReplyHold {
 public:
  void release() { released_.store(true); }
  bool released() const { return released_.load(); }

 private:
  std::atomic<bool> released_{false};
};

struct ScriptedReply {
  uint16_t status = 200;
  std::string body;
  std::chrono::milliseconds delay{0};
  bool never_answer = false;  // record the request and keep the connection silent
  // Close the connection after this reply although it says keep-alive, as a
  // server that drops idle connections does.
  bool then_close = false;
  // Close the connection without answering, as when it breaks mid-request.
  bool drop = false;
  // Answered (after `delay`) once this is released.
  std::shared_ptr<ReplyHold> hold = nullptr;

  static ScriptedReply json(uint16_t status, std::string body) {
    return {status, std::move(body), {}, false};
  }
  static ScriptedReply silent() { return {200, {}, {}, true}; }
  static ScriptedReply closing(uint16_t status, std::string body) {
    return {status, std::move(body), {}, false, true};
  }
  static ScriptedReply dropped() { return {200, {}, {}, false, false, true}; }
};

class HttpsServer {
 public:
  struct Options {
    std::string bind_address = "127.0.0.1";
    bool tls = true;
  };

  HttpsServer();
  explicit HttpsServer(Options options, const TestCa& ca);
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  uint16_t port() const;
  // "https://127.0.0.1:{port}" (or the bound address and scheme).
  std::string base_url() const;

  // Every request to `target` gets `reply`, unless one is queued for it.
  void on(std::string target, ScriptedReply reply);
  // The next request to `target` gets `reply` (queued replies go first).
  void enqueue(std::string target, ScriptedReply reply);
  // Answers every request that no scripted reply matches (nothing: the
  // default 404). Called on the server's thread, one request at a time.
  using Handler = std::function<std::optional<ScriptedReply>(const RecordedRequest&)>;
  void set_handler(Handler handler);
  // Accept connections and never start TLS (or read anything).
  void stall_handshakes(bool stall);

  std::vector<RecordedRequest> requests() const;
  // Waits until at least `count` requests were recorded.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const;
  std::size_t accepted_connections() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavrin_testing
