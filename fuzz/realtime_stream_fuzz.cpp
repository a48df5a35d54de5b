// The realtime service's event stream as a whole: the client commits turns,
// a socket fails and its open turns are sent again, and the service answers
// each turn's item in any order and interleaving (committed, deltas,
// completions, failures, errors), naming items in the order their turns were
// committed on a socket, as the service does. Every event goes out as the
// JSON text the service sends and through the reader's parse and its
// handling of the state.
//
// Each text the service sends is a token naming its turn, its item and its
// place in the stream. The assembled transcript holds the text of each turn
// from one item at most (never doubled), the turns in commit order, each
// item's deltas in the order they came, only the last completion of an item
// that completed, nothing of a socket that failed before its turn was
// answered, and never more than the service sent.
//
// Input: bytes, each one step (its low bits) and its argument (the rest).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/realtime_transcription/events.h"
#include "core/realtime_transcription/policy.h"

namespace {

namespace rt = tavrin_core::realtime_transcription;
using Event = rt::TranscriptionEvent;
using Next = rt::EventOutcome::Next;

void check(bool holds) {
  if (!holds) std::abort();
}

// Texts around the tokens: spaces, a no-break space, a line feed, a letter.
constexpr std::string_view kFillers[] = {"", " ", "\u00a0", "\n", "\u00e9", "  "};

struct Item {
  std::size_t turn = 0;
  uint64_t generation = 0;
  bool named = false;  // the service has sent an event of it
  std::vector<uint64_t> deltas;
  std::optional<uint64_t> completed;
  bool failed = false;
  bool dropped = false;  // its socket failed before it was answered
};

struct Stream {
  rt::State state;
  uint64_t generation = 1;
  uint64_t sequence = 0;
  std::size_t sent_bytes = 0;
  // Turns committed on the current socket that the service has not named.
  std::deque<std::size_t> unnamed;
  std::map<std::string, Item> items;
  // The items of the current socket, in the order they were named.
  std::vector<std::string> live;
  bool ended = false;

  // Sends one event through the reader's parse and handling.
  void deliver(const nlohmann::json& message) {
    const std::string text = message.dump();
    auto event = Event::parse(text);
    check(event.has_value());
    const auto outcome = state.apply(*event, generation, true);
    if (outcome.next == Next::Fail) {
      check(outcome.error.has_value());
      ended = true;
    }
    if (outcome.next == Next::PassOn) check(state.ready_for(generation));
  }

  std::string token(const std::string& id, uint8_t filler) {
    const auto& item = items.at(id);
    std::string text = std::string(kFillers[filler % std::size(kFillers)]) + "<" + std::to_string(item.turn) +
                       "." + id + "." + std::to_string(sequence) + ">" +
                       std::string(kFillers[filler / 8 % std::size(kFillers)]);
    sent_bytes += text.size();
    return text;
  }

  // The next item the service names, for the oldest turn it has not named.
  std::optional<std::string> name_next() {
    if (unnamed.empty()) return std::nullopt;
    std::string id = "item_" + std::to_string(items.size());
    auto& item = items[id];
    item.turn = unnamed.front();
    item.generation = generation;
    unnamed.pop_front();
    live.push_back(id);
    return id;
  }

  // A live item, or one named now; the argument chooses.
  std::optional<std::string> pick(uint8_t argument) {
    std::vector<std::string> open;
    for (const auto& id : live)
      if (!items.at(id).failed) open.push_back(id);
    if (open.empty() || (argument & 1)) return name_next();
    return open[argument / 2 % open.size()];
  }

  void step(uint8_t byte) {
    const uint8_t argument = byte >> 3;
    ++sequence;
    switch (byte & 7) {
      case 0: {  // audio, then a commit
        rt::Bytes audio(1 + argument, static_cast<uint8_t>(sequence));
        state.pending_audio.insert(state.pending_audio.end(), audio.begin(), audio.end());
        state.voiced_since_commit = state.voiced_since_commit || (argument & 1);
        state.in_flight = std::exchange(state.pending_audio, {});
        state.record_appended();
        unnamed.push_back(state.turns.size());
        state.record_committed(generation);
        break;
      }
      case 1: {  // the socket fails; the next one confirms its session and is given the turns again
        state.hold_unconfirmed_audio();
        state.session_ready = false;
        for (const auto& id : live) {
          auto& item = items.at(id);
          if (!item.completed && !item.failed) item.dropped = true;
        }
        live.clear();
        unnamed.clear();
        ++generation;
        deliver({{"type", "session.updated"}});
        while (auto turn = state.next_resend()) {
          state.reopen(*turn, generation);
          unnamed.push_back(*turn);
        }
        break;
      }
      case 2:
      case 3: {  // a delta
        auto id = pick(argument);
        if (!id) break;
        auto& item = items.at(*id);
        const std::string text = token(*id, argument);
        item.named = true;
        item.deltas.push_back(sequence);
        deliver({{"type", "conversation.item.input_audio_transcription.delta"},
                 {"item_id", *id},
                 {"delta", text}});
        break;
      }
      case 4: {  // a completion
        auto id = pick(argument);
        if (!id) break;
        auto& item = items.at(*id);
        const std::string text = token(*id, argument);
        item.named = true;
        item.completed = sequence;
        deliver({{"type", "conversation.item.input_audio_transcription.completed"},
                 {"item_id", *id},
                 {"transcript", text}});
        break;
      }
      case 5: {  // the commit is confirmed
        auto id = pick(argument);
        if (!id) break;
        items.at(*id).named = true;
        deliver({{"type", "input_audio_buffer.committed"}, {"item_id", *id}});
        break;
      }
      case 6: {  // a turn failed
        auto id = pick(argument);
        if (!id) break;
        auto& item = items.at(*id);
        item.named = true;
        if (!item.completed) item.failed = true;
        deliver({{"type", "conversation.item.input_audio_transcription.failed"},
                 {"item_id", *id},
                 {"error", {{"message", "no"}}}});
        break;
      }
      default:
        if (argument == 31) deliver({{"type", "error"}, {"error", {{"message", "stop"}}}});
        break;
    }
  }
};

struct Token {
  std::size_t turn;
  std::string item;
  uint64_t sequence;
};

// The tokens of the transcript, in order; every other byte is a filler.
std::vector<Token> tokens_of(const std::string& text) {
  std::vector<Token> out;
  std::size_t pos = 0;
  while ((pos = text.find('<', pos)) != std::string::npos) {
    const auto end = text.find('>', pos);
    check(end != std::string::npos);
    const std::string body = text.substr(pos + 1, end - pos - 1);
    const auto first = body.find('.'), last = body.rfind('.');
    check(first != std::string::npos && last != first);
    out.push_back({std::stoul(body.substr(0, first)), body.substr(first + 1, last - first - 1),
                   std::stoull(body.substr(last + 1))});
    pos = end + 1;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Stream stream;
  stream.deliver({{"type", "session.updated"}});
  for (std::size_t i = 0; i < size && !stream.ended; ++i) stream.step(data[i]);

  const std::string text = stream.state.transcript.combined();
  check(text.size() <= stream.sent_bytes + stream.items.size());
  const auto tokens = tokens_of(text);
  std::map<std::size_t, std::string> item_of_turn;
  std::set<std::string> seen, finished;
  std::optional<std::size_t> last_turn;
  std::string current;
  uint64_t last_sequence = 0;
  for (const auto& token : tokens) {
    const auto& item = stream.items.at(token.item);
    check(item.turn == token.turn && !item.dropped);
    // One item per turn, turns in commit order.
    auto [at, added] = item_of_turn.emplace(token.turn, token.item);
    check(at->second == token.item);
    check(!last_turn || *last_turn <= token.turn);
    last_turn = token.turn;
    // An item's texts together, in the order they came.
    if (token.item != current) {
      check(seen.insert(token.item).second);
      current = token.item;
      last_sequence = 0;
    }
    check(token.sequence > last_sequence);
    last_sequence = token.sequence;
    if (item.completed) {
      check(token.sequence == *item.completed && finished.insert(token.item).second);
    } else {
      check(std::find(item.deltas.begin(), item.deltas.end(), token.sequence) != item.deltas.end());
    }
  }
  // A completed item that was not dropped shows its text.
  for (const auto& [id, item] : stream.items)
    if (item.completed && !item.dropped) check(finished.contains(id));
  (void)stream.state.speech_not_transcribed();
  return 0;
}
