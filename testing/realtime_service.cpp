/*
 * Plays the server side of a realtime transcription session for tests, with timing and faults
 * chosen per connection. The socket server hands each frame to Impl::answer(), which updates that
 * connection's counters and audio and returns a list of actions for the server to carry out, so
 * the order of that list is the order of the protocol. Impl's mutex guards the connection table
 * between these callbacks and the test's queries. A behaviour has to be set before a connection's
 * first message, and sessions granted before the client asks for one.
 */
#include "testing/realtime_service.h"

#include <sodium.h>

#include <map>
#include <mutex>
#include <thread>

#include "testing/test_ca.h"

namespace tavrin_testing {

using nlohmann::json;

namespace {

// Four characters decode to at most three bytes, so a buffer as long as the text is large enough:
// "AAAA" fills 3 of its 4 bytes. Text that is not valid base64 gives an empty string, the same as
// no audio.
std::string decode_base64(const std::string& text) {
  std::string bytes(text.size(), '\0');
  std::size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.c_str(),
                        text.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return {};
  }
  bytes.resize(length);
  return bytes;
}

std::string event(json value) { return value.dump(); }

}  // namespace

struct RealtimeService::Impl {
  struct Connection {
    Behaviour behaviour;
    std::string uncommitted;  // audio appended since the last commit
    std::string audio;        // every appended byte
    std::size_t turns = 0;
    std::size_t appends = 0;
    std::size_t answered = 0;
    bool dropped = false;
    std::vector<std::vector<WsAction>> held_answers;
    std::optional<std::chrono::steady_clock::time_point> confirmed_at;
    std::size_t early_appends = 0;
  };

  static WsAction drop_action(const Behaviour& behaviour) {
    return behaviour.drop == Behaviour::Drop::TcpReset ? WsAction::abort()
                                                       : WsAction::close(1011, "going away");
  }

  mutable std::mutex mutex;
  std::function<Behaviour(std::size_t)> behaviour;
  std::map<std::size_t, Connection> connections;

  // Creates the entry at the first JSON object received on a connection and keeps the behaviour
  // chosen then. The caller must hold `mutex`. The behaviour function runs under it too, so it
  // must not call set_behaviour() or early_appends().
  Connection& connection(std::size_t index) {
    auto it = connections.find(index);
    if (it == connections.end()) {
      it = connections
               .emplace(
                   index,
                   Connection{behaviour ? behaviour(index) : Behaviour{}, {}, {}, 0, 0, 0, false, {}, {}, 0})
               .first;
    }
    return it->second;
  }

  std::vector<WsAction> answer(std::size_t index, const WsFrame& frame) {
    if (frame.kind != WsFrame::Kind::Text) return {};
    json message = json::parse(frame.data, nullptr, false);
    if (!message.is_object()) return {};
    auto type = message.value("type", std::string());
    std::lock_guard lock(mutex);
    auto& connection = this->connection(index);
    const auto& behaviour = connection.behaviour;
    std::vector<WsAction> actions;
    // Frames may still arrive before the server has carried out the drop; they must not be
    // answered or change the counters.
    if (connection.dropped) return actions;

    if (type == "session.update") {
      bool has_prompt = message.contains(json::json_pointer("/session/audio/input/transcription/prompt"));
      if (behaviour.reject_prompt && has_prompt) {
        actions.push_back(
            WsAction::text(event({{"type", "error"}, {"error", {{"message", "  prompt not allowed "}}}})));
        return actions;
      }
      if (!behaviour.confirm_session) return actions;
      if (behaviour.confirm_delay.count() > 0) actions.push_back(WsAction::wait(behaviour.confirm_delay));
      // Sent no earlier than this (the actions of a connection run in order).
      connection.confirmed_at = std::chrono::steady_clock::now() + behaviour.confirm_delay;
      actions.push_back(
          WsAction::text(event({{"type", "session.updated"}, {"session", message["session"]}})));
      for (const auto& action : behaviour.after_confirm) actions.push_back(action);
    } else if (type == "input_audio_buffer.append") {
      auto audio = decode_base64(message.value("audio", std::string()));
      connection.uncommitted += audio;
      connection.audio += audio;
      // An append is early if no confirmation was scheduled or its delay is still running: with a
      // delay of 200 ms, an append 50 ms after the update counts.
      if (!connection.confirmed_at || std::chrono::steady_clock::now() < *connection.confirmed_at)
        ++connection.early_appends;
      // The append that reaches the limit is already part of the audio: with a limit of 3, the
      // third is stored and then the socket drops.
      if (++connection.appends >= behaviour.drop_after_appends) {
        connection.dropped = true;
        actions.push_back(drop_action(behaviour));
      }
    } else if (type == "input_audio_buffer.commit") {
      // A refused commit uses up no turn number and keeps its audio. After 4000 bytes are refused,
      // 1000 more make the next commit a turn of 5000 bytes.
      if (connection.uncommitted.size() < 4800) {
        actions.push_back(
            WsAction::text(event({{"type", "error"}, {"error", {{"message", "buffer too small"}}}})));
        return actions;
      }
      auto turn = connection.turns++;
      auto audio = std::move(connection.uncommitted);
      connection.uncommitted.clear();
      // An empty optional equals no turn number, not even 0, so this fault is off by default.
      if (behaviour.drop_at_commit_of_turn == turn) {
        connection.dropped = true;
        actions.push_back(drop_action(behaviour));
        return actions;
      }
      auto item = "item_" + std::to_string(index) + "_" + std::to_string(turn);
      actions.push_back(WsAction::text(event({{"type", "input_audio_buffer.committed"}, {"item_id", item}})));
      if (turn >= behaviour.answered_turns || behaviour.ignored_turns.contains(turn)) return actions;
      auto text = behaviour.transcript ? behaviour.transcript(turn, audio) : "turn " + std::to_string(turn);
      auto delay =
          behaviour.transcript_delay_for ? behaviour.transcript_delay_for(audio) : behaviour.transcript_delay;
      // The delay and the hold go into `actions`, not `answer`, so they take effect at this commit
      // even if the answer itself is kept back for reversing.
      if (delay.count() > 0) actions.push_back(WsAction::wait(delay));
      if (behaviour.hold_answer)
        actions.push_back(WsAction::until([hold = behaviour.hold_answer, audio] { return !hold(audio); }));
      // The partial is the first half of the text and the final event the whole: "turn 0" sends
      // "tur", then "turn 0".
      auto half = text.size() / 2;
      std::vector<WsAction> answer;
      answer.push_back(WsAction::text(event({{"type", "conversation.item.input_audio_transcription.delta"},
                                             {"item_id", item},
                                             {"delta", text.substr(0, half)}})));
      if (behaviour.drop_after_partial_of_turn == turn) {
        connection.dropped = true;
        // The pause separates the partial from the drop, since a TCP reset can discard data the
        // client has not read yet.
        answer.push_back(WsAction::wait(std::chrono::milliseconds(20)));
        answer.push_back(drop_action(behaviour));
      } else if (behaviour.failed_turns.contains(turn) ||
                 (behaviour.fails_for && behaviour.fails_for(audio))) {
        answer.push_back(WsAction::text(event({{"type", "conversation.item.input_audio_transcription.failed"},
                                               {"item_id", item},
                                               {"error", {{"message", "transcription failed"}}}})));
      } else {
        answer.push_back(
            WsAction::text(event({{"type", "conversation.item.input_audio_transcription.completed"},
                                  {"item_id", item},
                                  {"transcript", text}})));
      }
      // Failed and dropped turns count as answered too. The stop is part of the answer, so a
      // reversed turn holds it back as well.
      if (++connection.answered >= behaviour.stop_reading_after_turns)
        answer.push_back(WsAction::stop_reading());
      // With `reverse_first` at 3, the commits of turns 0 and 1 return without their answers, and
      // turn 2 releases answers 2, 1, 0; turn 3 is answered directly. An ignored turn among the
      // first three would leave the count short and the others held.
      if (turn < behaviour.reverse_first) {
        connection.held_answers.push_back(std::move(answer));
        if (connection.held_answers.size() < behaviour.reverse_first) return actions;
        for (auto held = connection.held_answers.rbegin(); held != connection.held_answers.rend(); ++held) {
          for (auto& action : *held) actions.push_back(std::move(action));
        }
        connection.held_answers.clear();
        return actions;
      }
      for (auto& action : answer) actions.push_back(std::move(action));
    }
    return actions;
  }
};

RealtimeService::RealtimeService(const TestCa& ca) : RealtimeService(Options{}, ca) {}

RealtimeService::RealtimeService(Options options, const TestCa& ca)
    : speech_(std::make_unique<HttpsServer>(HttpsServer::Options{.tls = options.tls}, ca)),
      socket_(
          std::make_unique<WsServer>(WsServer::Options{.tls = options.tls, .port = options.socket_port}, ca)),
      impl_(std::make_shared<Impl>()) {
  speech_->on("/api/v1/realtime/session", ScriptedReply::json(500, R"({"error":"too many sessions"})"));
  // The handler holds its own reference to Impl: `impl_` is declared after `socket_` and so is
  // destroyed before it, while the server still has this handler.
  socket_->on_frame([impl = impl_](std::size_t connection, const WsFrame& frame) {
    return impl->answer(connection, frame);
  });
}

RealtimeService::~RealtimeService() = default;

void RealtimeService::set_behaviour(std::function<Behaviour(std::size_t)> behaviour) {
  std::lock_guard lock(impl_->mutex);
  impl_->behaviour = std::move(behaviour);
}

std::string RealtimeService::base_url() const { return speech_->base_url(); }

std::string RealtimeService::realtime_url() const { return socket_->url("/v1/realtime"); }

// `granted_` runs on across calls, so granting 2 and then 1 queues "secret-0", "secret-1" and
// "secret-2". It is not locked, so grant from one thread at a time.
void RealtimeService::grant_sessions(std::size_t count, std::chrono::milliseconds delay) {
  for (std::size_t i = 0; i < count; ++i) {
    auto reply = ScriptedReply::json(
        200,
        json{{"client_secret", secret(granted_++)}, {"expires_at", 1900000000}, {"model", "gpt-transcribe"}}
            .dump());
    reply.delay = delay;
    speech_->enqueue("/api/v1/realtime/session", std::move(reply));
  }
}

std::string RealtimeService::secret(std::size_t n) { return "secret-" + std::to_string(n); }

std::size_t RealtimeService::session_requests() const {
  std::size_t count = 0;
  for (const auto& request : speech_->requests()) count += request.target == "/api/v1/realtime/session";
  return count;
}

// Reads the socket's frame log, not Impl, so text that answer() ignores is listed too. Invalid
// JSON keeps its text and has an empty type.
std::vector<RealtimeService::ClientMessage> RealtimeService::messages(std::size_t connection) const {
  std::vector<ClientMessage> messages;
  for (const auto& frame : socket_->frames(connection)) {
    if (frame.kind != WsFrame::Kind::Text) continue;
    ClientMessage message;
    message.text = frame.data;
    message.json = json::parse(frame.data, nullptr, false);
    if (message.json.is_object()) message.type = message.json.value("type", std::string());
    if (message.type == "input_audio_buffer.append") {
      message.audio_bytes = decode_base64(message.json.value("audio", std::string())).size();
    }
    messages.push_back(std::move(message));
  }
  return messages;
}

std::string RealtimeService::audio(std::size_t connection) const {
  std::string audio;
  for (const auto& message : messages(connection)) {
    // Each append is decoded on its own, because a chunk can end in base64 padding and joined
    // chunks would then not decode.
    if (message.type == "input_audio_buffer.append")
      audio += decode_base64(message.json.value("audio", std::string()));
  }
  return audio;
}

std::size_t RealtimeService::early_appends(std::size_t connection) const {
  std::lock_guard lock(impl_->mutex);
  // A plain lookup, because connection() would create an entry and call the behaviour function
  // just for being asked.
  auto it = impl_->connections.find(connection);
  return it == impl_->connections.end() ? 0 : it->second.early_appends;
}

bool RealtimeService::wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) const {
  return socket_->wait_until(done, limit);
}

}  // namespace tavrin_testing
