/*
 * Translates socket messages into typed events and assembles the transcript from their pieces. The
 * accumulator keeps two structures in step: `items_` holds the text by item id, `places_` the ids
 * in the order first seen, and each item stores its index there. A place that falls vacant is
 * emptied, not erased, so the stored indexes stay valid.
 */
#include "core/realtime_transcription/events.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/api/client.h"
#include "core/api/reprocess.h"
#include "core/support/unicode.h"

namespace tavrin_core::realtime_transcription {

namespace {

using nlohmann::json;

using api::string_member;

std::string error_message(const json& object) {
  static const json::json_pointer pointer("/error/message");
  // Testing the path first keeps `at` from throwing. A missing, non-string or blank message ends
  // in the general text below.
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

// Nothing comes back both for unreadable text and for a type not handled here, so a caller cannot
// tell the two apart.
std::optional<TranscriptionEvent> TranscriptionEvent::parse(std::string_view text) {
  if (api::nested_deeper_than(text, api::max_reply_depth)) return std::nullopt;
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
  // Unlike the transcription events, this one is kept without an item id; the field is then empty.
  if (*type == "input_audio_buffer.committed")
    return TranscriptionEvent{Committed{string_member(value, "item_id")}};
  if (*type == "error") return TranscriptionEvent{Error{error_message(value)}};
  return std::nullopt;
}

// Whichever event names an id first fixes its position, even if it brings no text yet.
TranscriptAccumulator::Item& TranscriptAccumulator::item(const std::string& item_id) {
  auto [it, added] = items_.try_emplace(item_id);
  if (added) {
    it->second.place = places_.size();
    places_.emplace_back(item_id);
  }
  return it->second;
}

void TranscriptAccumulator::ensure_ordered(const std::string& item_id) { (void)item(item_id); }

void TranscriptAccumulator::record_delta(const std::string& item_id, std::string_view delta) {
  item(item_id).partial.append(delta);
}

void TranscriptAccumulator::record_committed(const std::string& item_id) { ensure_ordered(item_id); }

void TranscriptAccumulator::record_completed(const std::string& item_id, std::string transcript) {
  auto& entry = item(item_id);
  entry.completed = std::move(transcript);
  // The full transcript supersedes the deltas. One arriving later would be collected again, but
  // `combined` prefers the completed text.
  entry.partial.clear();
}

// Gives `to` the position of `from` and drops the text of `from`. With places [a, b], replacing a
// by b empties place 1 and puts b at place 0, with b's own text kept. If `from` is unknown, `to`
// is only added at the end when new.
void TranscriptAccumulator::replace(const std::string& from, const std::string& to) {
  auto old = items_.find(from);
  if (old == items_.end() || from == to) {
    ensure_ordered(to);
    return;
  }
  // Read before the erase, which invalidates `old`.
  auto place = old->second.place;
  items_.erase(old);
  auto [it, added] = items_.try_emplace(to);
  if (!added) places_[it->second.place].reset();
  it->second.place = place;
  places_[place] = to;
}

// The item keeps its place, so text recorded for it later still appears in the original order.
void TranscriptAccumulator::forget_text(const std::string& item_id) {
  auto it = items_.find(item_id);
  if (it == items_.end()) return;
  it->second.partial.clear();
  it->second.completed.reset();
}

std::string TranscriptAccumulator::combined() const {
  std::string text;
  for (const auto& place : places_) {
    if (!place) continue;
    const auto& entry = items_.at(*place);
    // A completed transcript wins even when it is empty. Completed " Hello " followed by partial
    // "world" gives "Hello world"; blank items add no extra space.
    std::string_view item = entry.completed ? std::string_view(*entry.completed) : entry.partial;
    item = support::unicode::trim(item);
    if (item.empty()) continue;
    if (!text.empty()) text += ' ';
    text.append(item);
  }
  return text;
}

// Items without text are listed as well; only vacated places are left out.
std::vector<std::string> TranscriptAccumulator::order() const {
  std::vector<std::string> order;
  for (const auto& place : places_) {
    if (place) order.push_back(*place);
  }
  return order;
}

}  // namespace tavrin_core::realtime_transcription
