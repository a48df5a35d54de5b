#include "core/realtime_transcription/events.h"

#include <unicode/unistr.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/support/unicode.h"

namespace tavrin_core::realtime_transcription {

namespace {

using nlohmann::json;

// The member `key` of `object` when it is a string.
std::optional<std::string> string_member(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string error_message(const json& object) {
  static const json::json_pointer pointer("/error/message");
  if (object.contains(pointer)) {
    const auto& message = object.at(pointer);
    if (message.is_string()) {
      auto trimmed = support::unicode::trim(message.get_ref<const std::string&>());
      if (!trimmed.empty()) return std::string(trimmed);
    }
  }
  return "Realtime transcription failed.";
}

}  // namespace

std::optional<TranscriptionEvent> TranscriptionEvent::parse(std::string_view text) {
  json value = json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  auto type = string_member(value, "type");
  if (!type) return std::nullopt;

  if (*type == "session.updated") return TranscriptionEvent{SessionUpdated{}};
  if (*type == "conversation.item.input_audio_transcription.delta") {
    auto item_id = string_member(value, "item_id");
    auto delta = string_member(value, "delta");
    if (!item_id || !delta) return std::nullopt;
    return TranscriptionEvent{Delta{std::move(*item_id), std::move(*delta)}};
  }
  if (*type == "conversation.item.input_audio_transcription.completed") {
    auto item_id = string_member(value, "item_id");
    auto transcript = string_member(value, "transcript");
    if (!item_id || !transcript) return std::nullopt;
    return TranscriptionEvent{Completed{std::move(*item_id), std::move(*transcript)}};
  }
  if (*type == "conversation.item.input_audio_transcription.failed") {
    auto item_id = string_member(value, "item_id");
    if (!item_id) return std::nullopt;
    return TranscriptionEvent{Failed{std::move(*item_id)}};
  }
  if (*type == "input_audio_buffer.committed")
    return TranscriptionEvent{Committed{string_member(value, "item_id")}};
  if (*type == "error") return TranscriptionEvent{Error{error_message(value)}};
  return std::nullopt;
}

void TranscriptAccumulator::ensure_ordered(const std::string& item_id) {
  if (std::find(order_.begin(), order_.end(), item_id) == order_.end()) order_.push_back(item_id);
}

void TranscriptAccumulator::record_delta(const std::string& item_id, std::string_view delta) {
  ensure_ordered(item_id);
  partials_[item_id].append(delta);
}

void TranscriptAccumulator::record_committed(const std::string& item_id) { ensure_ordered(item_id); }

void TranscriptAccumulator::record_completed(const std::string& item_id, std::string transcript) {
  ensure_ordered(item_id);
  completed_[item_id] = std::move(transcript);
  partials_.erase(item_id);
}

std::string TranscriptAccumulator::combined() const {
  std::string text;
  for (const auto& item_id : order_) {
    std::string_view item;
    if (auto done = completed_.find(item_id); done != completed_.end()) {
      item = done->second;
    } else if (auto partial = partials_.find(item_id); partial != partials_.end()) {
      item = partial->second;
    }
    item = support::unicode::trim(item);
    if (item.empty()) continue;
    if (!text.empty()) text += ' ';
    text.append(item);
  }
  return text;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string text;
  icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size())))
      .toUTF8String(text);
  return text;
}

}  // namespace tavrin_core::realtime_transcription
