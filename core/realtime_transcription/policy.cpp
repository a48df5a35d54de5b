/*
 * Builds the client's JSON messages and keeps the record of which audio was sent, committed and
 * answered. Audio waits as pending, or as held chunks while no session can take it; an append
 * moves it through `in_flight` to `appended`, and a commit turns that into a Turn. Service events
 * enter through `apply`, which ties item ids to turns, stores their text and closes them. When a
 * socket fails, open turns and uncommitted audio become work for the next one, and at the end the
 * state tells whether speech is missing. State takes no lock itself; its callers must hold the one
 * around it.
 */
#include "core/realtime_transcription/policy.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>
#include <variant>

#include "core/support/log.h"
#include "core/support/unicode.h"

namespace tavrin_core::realtime_transcription {

using nlohmann::ordered_json;

namespace {
spdlog::logger& logger() { return support::log::logger("tavrin_core::realtime_transcription"); }
}  // namespace

// As long as the commit threshold, so even the shortest last turn reaches it once this is added.
Bytes policy::trailing_silence() { return Bytes(commit_threshold, 0); }

std::chrono::nanoseconds recording_transcript_wait(std::size_t bytes) {
  double seconds = static_cast<double>(bytes) / static_cast<double>(policy::bytes_per_second);
  // 960000 bytes give 20 seconds; 48000 give 1, raised to 10; 4800000 give 100, lowered to 60.
  seconds = std::clamp(seconds, 10.0, 60.0);
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
}

// Both texts must be valid UTF-8, because `dump` throws on anything else. Without a prompt the
// field is left out, not sent as null.
std::string session_update_message(const std::string& language, const std::optional<std::string>& prompt) {
  ordered_json transcription = {{"model", policy::model}, {"language", language}};
  if (prompt) transcription["prompt"] = *prompt;
  ordered_json format = {{"type", "audio/pcm"}, {"rate", 24000}};
  // The null is sent on purpose: turns end where this client commits them, not where the service
  // hears a pause.
  ordered_json input = {{"format", std::move(format)},
                        {"transcription", std::move(transcription)},
                        {"turn_detection", nullptr}};
  ordered_json session = {{"type", "transcription"}, {"audio", {{"input", std::move(input)}}}};
  ordered_json message = {{"type", "session.update"}, {"session", std::move(session)}};
  return message.dump();
}

namespace {

// Standard padded base64 of `bytes` at `out`, which has room for it. A plain
// table walk: the constant-time encoders meant for secrets cost several
// times as much, and audio is no secret from its own peer.
void write_base64(std::span<const uint8_t> bytes, char* out) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const uint8_t* in = bytes.data();
  // End of the last full group of three bytes; the one or two bytes after it need padding.
  const uint8_t* whole = in + bytes.size() / 3 * 3;
  for (; in != whole; in += 3, out += 4) {
    // Three bytes become four 6-bit indexes: 1, 2, 3 give 0, 16, 8, 3, written as AQID. The first
    // index needs no mask, as the group has only 24 bits.
    const uint32_t group = uint32_t{in[0]} << 16 | uint32_t{in[1]} << 8 | in[2];
    out[0] = alphabet[group >> 18];
    out[1] = alphabet[(group >> 12) & 63];
    out[2] = alphabet[(group >> 6) & 63];
    out[3] = alphabet[group & 63];
  }
  const std::size_t left = bytes.size() % 3;
  if (left == 0) return;
  // Missing bytes count as zero bits, and `in[1]` is read only when it exists. A lone 1 gives
  // AQ==, while 1, 2 give AQI=.
  const uint32_t group = uint32_t{in[0]} << 16 | (left == 2 ? uint32_t{in[1]} << 8 : 0);
  out[0] = alphabet[group >> 18];
  out[1] = alphabet[(group >> 12) & 63];
  out[2] = left == 2 ? alphabet[(group >> 6) & 63] : '=';
  out[3] = '=';
}

}  // namespace

std::string append_message(std::span<const uint8_t> audio) {
  // Written out rather than serialised: base64 needs no escaping, and the
  // JSON writer would scan every character of 20 such messages a second.
  static constexpr std::string_view head = R"({"type":"input_audio_buffer.append","audio":")";
  static constexpr std::string_view tail = R"("})";
  // Rounds up to full groups: 2400 bytes take 3200 characters, 2401 take 3204. It must match
  // exactly what `write_base64` writes, or the tail would land in the wrong place.
  const std::size_t encoded = (audio.size() + 2) / 3 * 4;
  std::string message(head.size() + encoded + tail.size(), '\0');
  head.copy(message.data(), head.size());
  write_base64(audio, message.data() + head.size());
  tail.copy(message.data() + head.size() + encoded, tail.size());
  return message;
}

std::vector<std::string> append_messages(std::span<const uint8_t> audio, std::size_t count) {
  // `count` is an upper bound, and 0 is taken as 1 so that the clamp's limits stay in order. 4802
  // bytes with a count of 5 make two pieces, of 2400 and 2402 bytes; empty audio still makes one
  // message.
  count =
      std::clamp<std::size_t>(audio.size() / policy::append_threshold, 1, std::max<std::size_t>(count, 1));
  // Whole samples in every piece; the last takes the rest.
  const std::size_t piece = audio.size() / count / 2 * 2;
  std::vector<std::string> messages;
  messages.reserve(count);
  for (std::size_t index = 0; index < count; ++index) {
    const std::size_t offset = index * piece;
    messages.push_back(
        append_message(audio.subspan(offset, index + 1 == count ? audio.size() - offset : piece)));
  }
  return messages;
}

std::string commit_message() { return ordered_json{{"type", "input_audio_buffer.commit"}}.dump(); }

// The new chunk is counted before the limit is checked, so a chunk larger than the limit on its
// own is given up too.
void State::buffer(Bytes chunk) {
  held_bytes += chunk.size();
  held_chunks.push_back(std::move(chunk));
  give_up_held_beyond_limit();
}

// There must be a held chunk. Taking chunks out here keeps `held_bytes` equal to the sum of their
// sizes.
Bytes State::take_held() {
  Bytes chunk = std::move(held_chunks.front());
  held_chunks.pop_front();
  held_bytes -= chunk.size();
  return chunk;
}

void State::give_up_held_beyond_limit() {
  while (held_bytes > held_limit && !held_chunks.empty()) {
    // The size is read before `take_held` removes the chunk. Any loss counted here later makes
    // `speech_not_transcribed` report an error, voiced or not.
    lost_audio_bytes += held_chunks.front().size();
    lost_before_ready = lost_before_ready || !ever_ready;
    take_held();
    if (!gave_up_audio_logged_) {
      gave_up_audio_logged_ = true;
      logger().error("realtime audio given up: more than {} seconds waited for the session",
                     held_limit / policy::bytes_per_second);
    }
  }
}

// The bytes are kept, not just counted, so that they can be sent again if the socket fails before
// the turn is answered. With nothing in flight this changes nothing.
void State::record_appended() {
  appended_since_commit += in_flight.size();
  appended.insert(appended.end(), in_flight.begin(), in_flight.end());
  in_flight.clear();
}

void State::record_committed(uint64_t generation) {
  Turn turn;
  turn.audio = std::exchange(appended, {});
  turn.voiced = voiced_since_commit;
  turn.voiced_bytes = std::exchange(voiced_bytes_since_commit, 0);
  turn.generation = generation;
  // The index is taken before the push, so it is the new turn's own. Indexes are stored rather
  // than pointers because `turns` may move its elements as it grows.
  awaiting_item.push_back(turns.size());
  turns.push_back(std::move(turn));
  appended_since_commit = 0;
  voiced_since_commit = false;
  ++open_turns;
}

Turn* State::turn_for(const std::string& item_id) {
  if (auto known = turn_of_item.find(item_id); known != turn_of_item.end()) return &turns[known->second];
  // An item first named by its text belongs to the oldest turn still
  // waiting for its name.
  if (awaiting_item.empty()) return nullptr;
  // The id is unknown and a turn is waiting, so this call is sure to enter the id that `at` looks
  // up next.
  record_item_committed(item_id);
  return &turns[turn_of_item.at(item_id)];
}

void State::record_item_committed(const std::string& item_id) {
  // A repeated id, or one with no turn waiting, must not use up a waiting turn's place in the
  // queue.
  if (turn_of_item.contains(item_id) || awaiting_item.empty()) {
    transcript.record_committed(item_id);
    return;
  }
  // Names are matched by order alone: the oldest waiting turn gets the first new id.
  auto index = awaiting_item.front();
  awaiting_item.pop_front();
  auto& turn = turns[index];
  turn.item_id = item_id;
  turn_of_item.emplace(item_id, index);
  // A turn that already has a place was sent before. If it was item a and returns as b, b takes
  // over a's position, so the transcript keeps the spoken order.
  if (turn.place) {
    transcript.replace(*turn.place, item_id);
  } else {
    turn.place = item_id;
    transcript.record_committed(item_id);
  }
  turn.place = item_id;
}

void State::finish_turn(Turn& turn, Turn::Status status) {
  // Only an open turn is counted in `open_turns`, so a second answer for the same turn must not
  // lower the count again.
  if (turn.status != Turn::Status::Open) return;
  turn.status = status;
  // Swapping with an empty vector releases the memory, which `clear` need not do.
  if (status == Turn::Status::Completed) Bytes().swap(turn.audio);
  record_turn_finished();
}

const Turn* State::record_item_completed(const std::string& item_id, std::string text) {
  // The turn is looked up first, since that may give the new id its place in the transcript.
  // Blankness is tested before the text is moved away.
  auto* turn = turn_for(item_id);
  const bool blank = support::unicode::is_blank(text);
  transcript.record_completed(item_id, std::move(text));
  if (!turn) return nullptr;
  // Counted while the turn is still open, so a repeated blank answer does not add its speech
  // twice.
  if (blank && turn->status == Turn::Status::Open) unheard_voiced_bytes += turn->voiced_bytes;
  finish_turn(*turn, Turn::Status::Completed);
  return turn;
}

const Turn* State::record_item_failed(const std::string& item_id) {
  auto* turn = turn_for(item_id);
  if (!turn) return nullptr;
  finish_turn(*turn, Turn::Status::Failed);
  return turn;
}

void State::record_turn_finished() {
  if (open_turns > 0) --open_turns;
}

void State::hold_unconfirmed_audio() {
  for (auto& turn : turns) {
    if (turn.status != Turn::Status::Open) continue;
    // The old id is forgotten but `place` stays, so the text that comes after sending again can
    // return to the same position.
    if (turn.item_id) {
      transcript.forget_text(*turn.item_id);
      turn_of_item.erase(*turn.item_id);
      turn.item_id.reset();
    }
    turn.status = Turn::Status::Resend;
  }
  // Cleared together with the count, because `reopen` queues and counts each turn again.
  awaiting_item.clear();
  open_turns = 0;
  // Oldest first: written, being written, then waiting. `voiced_since_commit` is left as it is,
  // since this audio still belongs to no turn.
  Bytes audio = std::exchange(appended, {});
  audio.insert(audio.end(), in_flight.begin(), in_flight.end());
  audio.insert(audio.end(), pending_audio.begin(), pending_audio.end());
  in_flight.clear();
  pending_audio.clear();
  appended_since_commit = 0;
  if (!audio.empty()) {
    held_bytes += audio.size();
    held_chunks.push_front(std::move(audio));
    // The joined audio is now the oldest chunk, so if the limit is passed it is the first to go,
    // and as a whole.
    give_up_held_beyond_limit();
  }
}

EventOutcome State::apply(const TranscriptionEvent& event, uint64_t generation, bool current) {
  using Event = TranscriptionEvent;
  using Next = EventOutcome::Next;
  const auto& value = event.value;
  if (auto* error = std::get_if<Event::Error>(&value)) {
    // Before the session is confirmed, an error is put down to the prompt if one was sent. Without
    // a prompt, or later, it fails the socket.
    if (!session_ready && prompt_sent) {
      logger().warn("realtime session rejected the vocabulary prompt; continuing without it: {}",
                    error->message);
      return {Next::UpdateWithoutPrompt, std::nullopt};
    }
    return {Next::Fail, TranscriptionError::service(error->message)};
  }
  if (auto* turn_failed = std::get_if<Event::Failed>(&value))
    logger().error("realtime transcription of a committed turn failed item={}", turn_failed->item_id);
  // Events of a socket that was replaced meanwhile change nothing.
  if (!current) return {};
  if (std::holds_alternative<Event::SessionUpdated>(value)) {
    // From here `ready_for` accepts this generation, while `passing_on` keeps new audio in the
    // held chunks behind what is already owed.
    session_ready = true;
    ready_generation = generation;
    ever_ready = true;
    passing_on = true;
    return {Next::PassOn, std::nullopt};
  }
  if (auto* delta = std::get_if<Event::Delta>(&value)) {
    // A delta may be the first to name its item.
    (void)turn_for(delta->item_id);
    transcript.record_delta(delta->item_id, delta->delta);
  } else if (auto* completed = std::get_if<Event::Completed>(&value)) {
    record_item_completed(completed->item_id, completed->transcript);
  } else if (auto* turn_failed = std::get_if<Event::Failed>(&value)) {
    // A failed turn without speech does not count as a failure, and one already recorded is not
    // overwritten.
    const auto* turn = record_item_failed(turn_failed->item_id);
    // Speech the service could not transcribe fails the dictation; its
    // recording is kept for a retry.
    if (turn && turn->voiced && !failure)
      failure =
          TranscriptionError::service("The transcription service could not transcribe some of the speech.");
  } else if (auto* committed = std::get_if<Event::Committed>(&value)) {
    // Without an id the turn stays in the queue and is named by a later event.
    if (committed->item_id) record_item_committed(*committed->item_id);
  }
  return {};
}

// `turns` is in commit order, so the lowest index is the oldest turn.
std::optional<std::size_t> State::next_resend() const {
  for (std::size_t i = 0; i < turns.size(); ++i) {
    if (turns[i].status == Turn::Status::Resend) return i;
  }
  return std::nullopt;
}

// Call this in the order `next_resend` gives: the turn joins the back of the naming queue, which
// must match the order of commits on the new socket.
void State::reopen(std::size_t index, uint64_t generation) {
  auto& turn = turns[index];
  turn.status = Turn::Status::Open;
  turn.generation = generation;
  awaiting_item.push_back(index);
  ++open_turns;
}

std::optional<TranscriptionError> State::speech_not_transcribed() const {
  // A failure recorded earlier replaces the message chosen below, but only once speech is found
  // missing.
  auto or_recorded = [this](TranscriptionError error) { return failure ? *failure : std::move(error); };
  if (lost_audio_bytes > 0) {
    return or_recorded(TranscriptionError::network(
        lost_before_ready ? "Some audio was given up while waiting for the transcription service."
                          : "Some audio was lost while reconnecting."));
  }
  bool unsent = !held_chunks.empty() || !pending_audio.empty() || !appended.empty() || !in_flight.empty();
  // Unsent audio matters only if speech was heard since the last commit; leftover silence is no
  // loss.
  if (voiced_since_commit && unsent) {
    return or_recorded(TranscriptionError::service(
        ever_ready ? "Some audio could not be sent to the transcription service."
                   : "The transcription service did not get ready, so the audio was not sent."));
  }
  // Speech turned into nothing is not silence.
  if (unheard_voiced_bytes >= policy::bytes_per_second) {
    // The sum runs over all blank turns: two with 30000 voiced bytes each reach the one-second
    // mark of 48000, a single one does not.
    return or_recorded(
        TranscriptionError::service("The transcription service returned no text for the speech."));
  }
  // A turn that failed tells more than one still unanswered.
  for (auto status : {Turn::Status::Failed, Turn::Status::Resend, Turn::Status::Open}) {
    // Turns without speech are passed over, whatever their status.
    bool found = std::any_of(turns.begin(), turns.end(),
                             [status](const Turn& turn) { return turn.voiced && turn.status == status; });
    if (!found) continue;
    switch (status) {
      case Turn::Status::Failed:
        return or_recorded(TranscriptionError::service(
            "The transcription service could not transcribe some of the speech."));
      case Turn::Status::Resend:
        return or_recorded(
            TranscriptionError::service("Some audio could not be sent to the transcription service."));
      default:
        return or_recorded(TranscriptionError::service(
            "The transcription service did not transcribe all of the speech in time."));
    }
  }
  return std::nullopt;
}

}  // namespace tavrin_core::realtime_transcription
