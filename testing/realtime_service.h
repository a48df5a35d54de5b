#pragma once
// A loopback realtime transcription service for tests: the speech service's
// session endpoint (HTTPS) hands out client secrets, and a WSS server speaks
// the realtime protocol: it confirms "session.update", takes appends and
// commits, and answers each commit with "input_audio_buffer.committed",
// deltas and the completed transcript. Behaviour can be set per connection;
// every frame is logged for the test to check sizes and order.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "testing/https_server.h"
#include "testing/ws_server.h"

namespace tavrin_testing {

class TestCa;

class RealtimeService {
 public:
  // How the socket answers on one connection.
  struct Behaviour {
    bool confirm_session = true;  // answer "session.update" with "session.updated"
    std::chrono::milliseconds confirm_delay{0};
    bool reject_prompt = false;             // answer a "session.update" with a prompt with an "error"
    std::size_t answered_turns = SIZE_MAX;  // later commits are never transcribed
    std::chrono::milliseconds transcript_delay{0};
    // The delay of one turn's transcript chosen from its audio (one
    // utterance of a session each), in place of `transcript_delay`.
    std::function<std::chrono::milliseconds(const std::string& audio)> transcript_delay_for;
    // The text of a committed turn (numbered from 0 on each connection);
    // by default "turn {n}".
    std::function<std::string(std::size_t turn, const std::string& audio)> transcript;
    // Extra actions after the session is confirmed (an "error", a close...).
    std::vector<WsAction> after_confirm;

    // Faults of a real service on this connection.
    enum class Drop : uint8_t { CloseFrame, TcpReset };
    Drop drop = Drop::CloseFrame;
    // The socket is dropped once this many appends arrived.
    std::size_t drop_after_appends = SIZE_MAX;
    // This turn gets its committed event and partial text, then the drop.
    std::optional<std::size_t> drop_after_partial_of_turn;
    // The commit of this turn is read, then the socket drops unanswered.
    std::optional<std::size_t> drop_at_commit_of_turn;
    // While this holds for a committed turn's audio, its answer waits.
    std::function<bool(const std::string& audio)> hold_answer;
    // Turns answered with a "failed" event (by number, or chosen from their
    // audio), and turns never answered.
    std::set<std::size_t> failed_turns;
    std::function<bool(const std::string& audio)> fails_for;
    std::set<std::size_t> ignored_turns;
    // The answers of the first `reverse_first` turns are held until the
    // last of them is committed, then sent last turn first.
    std::size_t reverse_first = 0;
    // After answering this many turns the service stops reading (a close
    // frame is never answered).
    std::size_t stop_reading_after_turns = SIZE_MAX;
  };

  // A message the client sent on a connection.
  struct ClientMessage {
    std::string type;
    std::size_t audio_bytes = 0;  // appends: decoded size
    std::string text;             // the frame exactly as sent
    nlohmann::json json;
  };

  struct Options {
    // Plain HTTP and ws:// (a program that trusts only its built-in roots).
    bool tls = true;
    uint16_t socket_port = 0;  // 0: a free one
  };

  explicit RealtimeService(const TestCa& ca);
  RealtimeService(Options options, const TestCa& ca);
  ~RealtimeService();
  RealtimeService(const RealtimeService&) = delete;
  RealtimeService& operator=(const RealtimeService&) = delete;

  // Called with the connection number when a socket opens; set before connecting.
  void set_behaviour(std::function<Behaviour(std::size_t connection)> behaviour);

  std::string base_url() const;
  std::string realtime_url() const;  // wss://127.0.0.1:{port}/v1/realtime (ws:// without TLS)
  // The session endpoint answers its next `count` requests with the secrets
  // "secret-{n}" (numbered across calls); any other request gets status 500.
  void grant_sessions(std::size_t count, std::chrono::milliseconds delay = {});
  static std::string secret(std::size_t n);

  HttpsServer& speech() { return *speech_; }
  WsServer& socket() { return *socket_; }

  std::size_t session_requests() const;
  std::vector<ClientMessage> messages(std::size_t connection) const;
  // All audio appended on a connection, in order.
  std::string audio(std::size_t connection) const;
  // Appends that arrived before the connection's "session.updated" was sent.
  std::size_t early_appends(std::size_t connection) const;
  // Waits until `done()` holds.
  bool wait_until(const std::function<bool()>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

  struct Impl;

 private:
  std::unique_ptr<HttpsServer> speech_;
  std::unique_ptr<WsServer> socket_;
  std::shared_ptr<Impl> impl_;
  std::size_t granted_ = 0;
};

}  // namespace tavrin_testing
