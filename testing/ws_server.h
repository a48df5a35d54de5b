#pragma once
// A scriptable loopback WebSocket server (ws:// or wss:// with the test CA).
// It logs every frame a client sends, answers from a script run for each
// opened connection and each received frame, and lets the test send, delay,
// close or drop on any connection. It runs on its own thread until destroyed.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "testing/https_server.h"

namespace tavrin_testing {

class TestCa;

// What a client sent (or how its side ended).
struct WsFrame {
  enum class Kind : uint8_t { Text, Binary, Close, End };
  Kind kind = Kind::Text;
  std::string data;         // Close: the reason
  uint16_t close_code = 0;  // Close

  bool operator==(const WsFrame&) const = default;
};

// What the server does next on a connection.
struct WsAction {
  enum class Kind : uint8_t { SendText, SendBinary, Delay, Until, Close, Drop, Abort, StopReading };
  Kind kind = Kind::SendText;
  std::string data;
  std::chrono::milliseconds delay{0};
  uint16_t close_code = 1000;
  std::function<bool()> ready;

  static WsAction text(std::string data) { return {Kind::SendText, std::move(data), {}, 0, {}}; }
  static WsAction binary(std::string data) { return {Kind::SendBinary, std::move(data), {}, 0, {}}; }
  static WsAction wait(std::chrono::milliseconds delay) { return {Kind::Delay, {}, delay, 0, {}}; }
  // Holds the actions after it until `ready()` holds (a test's gate).
  static WsAction until(std::function<bool()> ready) { return {Kind::Until, {}, {}, 0, std::move(ready)}; }
  static WsAction close(uint16_t code = 1000, std::string reason = {}) {
    return {Kind::Close, std::move(reason), {}, code, {}};
  }
  // Ends the TCP connection without a close frame.
  static WsAction drop() { return {Kind::Drop, {}, {}, 0, {}}; }
  // Resets the TCP connection (RST) without a close frame.
  static WsAction abort() { return {Kind::Abort, {}, {}, 0, {}}; }
  // Stops reading the connection after the frame being handled (not in
  // turn with the other actions): later frames, a close frame too, are
  // never answered.
  static WsAction stop_reading() { return {Kind::StopReading, {}, {}, 0, {}}; }
};

class WsServer {
 public:
  struct Options {
    bool tls = true;
    std::string bind_address = "127.0.0.1";
    uint16_t port = 0;  // 0: a free one
  };
  // Connections are numbered from 0 in the order they were accepted.
  using OpenScript =
      std::function<std::vector<WsAction>(std::size_t connection, const RecordedRequest& upgrade)>;
  using FrameScript = std::function<std::vector<WsAction>(std::size_t connection, const WsFrame& frame)>;

  WsServer();
  WsServer(Options options, const TestCa& ca);
  ~WsServer();
  WsServer(const WsServer&) = delete;
  WsServer& operator=(const WsServer&) = delete;

  uint16_t port() const;
  // "wss://127.0.0.1:{port}{path}" (or ws:// without TLS).
  std::string url(const std::string& path = "/") const;

  // Scripts are called on the server's thread; set them before clients connect.
  void on_open(OpenScript script);
  void on_frame(FrameScript script);
  // Answer upgrades with this HTTP status instead of accepting (0 accepts).
  void decline_upgrades(uint16_t status);
  // Accept TCP connections and never answer (no TLS, no upgrade).
  void stall_handshakes(bool stall);

  // Runs actions on a connection from the test's thread.
  void act(std::size_t connection, std::vector<WsAction> actions);

  std::size_t connections() const;  // upgraded connections
  std::vector<RecordedRequest> upgrades() const;
  std::vector<WsFrame> frames(std::size_t connection) const;
  std::size_t accepted_sockets() const;
  // Waits until `done()` holds (checked whenever something was logged).
  bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace tavrin_testing
