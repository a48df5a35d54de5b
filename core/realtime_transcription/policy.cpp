#include "core/realtime_transcription/policy.h"

#include <sodium.h>

#include <algorithm>
#include <nlohmann/json.hpp>

namespace tavrin_core::realtime_transcription {

using nlohmann::ordered_json;

Bytes policy::trailing_silence() { return Bytes(commit_threshold, 0); }

std::chrono::nanoseconds recording_transcript_wait(std::size_t bytes) {
  double seconds = static_cast<double>(bytes) / static_cast<double>(policy::bytes_per_second);
  seconds = std::clamp(seconds, 10.0, 60.0);
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
}

std::string session_update_message(const std::string& language, const std::optional<std::string>& prompt) {
  ordered_json transcription = {{"model", policy::model}, {"language", language}};
  if (prompt) transcription["prompt"] = *prompt;
  ordered_json format = {{"type", "audio/pcm"}, {"rate", 24000}};
  ordered_json input = {{"format", std::move(format)},
                        {"transcription", std::move(transcription)},
                        {"turn_detection", nullptr}};
  ordered_json session = {{"type", "transcription"}, {"audio", {{"input", std::move(input)}}}};
  ordered_json message = {{"type", "session.update"}, {"session", std::move(session)}};
  return message.dump();
}

std::string append_message(std::span<const uint8_t> audio) {
  std::string encoded(sodium_base64_ENCODED_LEN(audio.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(encoded.data(), encoded.size(), audio.data(), audio.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  encoded.resize(encoded.size() - 1);  // the terminating NUL
  ordered_json message = {{"type", "input_audio_buffer.append"}, {"audio", std::move(encoded)}};
  return message.dump();
}

std::string commit_message() { return ordered_json{{"type", "input_audio_buffer.commit"}}.dump(); }

void State::buffer(Bytes chunk) {
  held_chunks.push_back(std::move(chunk));
  while (held_chunks.size() > policy::held_chunk_limit) {
    if (ever_ready) lost_audio_bytes += held_chunks.front().size();
    held_chunks.pop_front();
  }
}

void State::record_appended(std::span<const uint8_t> audio) {
  appended_since_commit += audio.size();
  unconfirmed_turns.back().insert(unconfirmed_turns.back().end(), audio.begin(), audio.end());
}

void State::record_committed() {
  appended_since_commit = 0;
  voiced_since_commit = false;
  ++open_turns;
  unconfirmed_turns.emplace_back();
}

void State::hold_unconfirmed_audio() {
  Bytes audio;
  for (auto& turn : unconfirmed_turns) audio.insert(audio.end(), turn.begin(), turn.end());
  // Committed turns held real audio; they are committed again with the last one.
  if (open_turns > 0 && !audio.empty()) voiced_since_commit = true;
  audio.insert(audio.end(), pending_audio.begin(), pending_audio.end());
  pending_audio.clear();
  unconfirmed_turns.assign(1, Bytes{});
  appended_since_commit = 0;
  open_turns = 0;
  hold_again(std::move(audio));
}

void State::hold_again(Bytes audio) {
  if (audio.empty()) return;
  held_chunks.push_front(std::move(audio));
}

void State::record_turn_finished() {
  if (open_turns == 0) return;
  --open_turns;
  if (unconfirmed_turns.size() > 1) unconfirmed_turns.pop_front();
}

}  // namespace tavrin_core::realtime_transcription
