/*
 * Turns a session and its transcriptions into the request for a summary, and turns the reply into
 * columns of the session's row. Outgoing, summary_transcriptions() filters and sorts and
 * summary_payload() builds the JSON. Incoming, from_json() reads the reply,
 * SessionSummaryContent::from() cleans it and stored_on() writes it to a copy of the session; of()
 * reads it back through the same cleaning. The two lists are kept as JSON text, the other parts as
 * plain optional values.
 */
#include "core/session_summary.h"

#include <algorithm>
#include <cmath>

#include "core/support/unicode.h"

namespace tavrin_core::session_summary {

namespace {

using nlohmann::ordered_json;
namespace unicode = support::unicode;

// Three fraction digits, always, and "Z".
std::string summary_time(support::UtcTime time) {
  // floor rounds towards the past, so the fraction stays within 0 to 999 even for times before
  // 1970.
  auto millis = std::chrono::floor<std::chrono::milliseconds>(time);
  auto seconds = std::chrono::floor<std::chrono::seconds>(millis);
  auto text = support::format_rfc3339(seconds);  // "...:07Z"
  if (!text.empty() && text.back() == 'Z') text.pop_back();
  // Padded by hand to three digits: 7 gives ".007Z", 45 gives ".045Z" and 120 gives ".120Z".
  const auto fraction = (millis - seconds).count();
  return text + "." + std::string(fraction < 100 ? (fraction < 10 ? "00" : "0") : "") +
         std::to_string(fraction) + "Z";
}

}  // namespace

// at() throws on a missing key and get_to() on a wrong type, null included, so the caller must
// expect exceptions and a partly filled response.
void from_json(const nlohmann::json& json, SessionSummaryResponse& response) {
  json.at("headline").get_to(response.headline);
  json.at("summary").get_to(response.summary);
  json.at("keyTopics").get_to(response.keyTopics);
  json.at("actionItems").get_to(response.actionItems);
  json.at("confidence").get_to(response.confidence);
}

std::optional<std::string> cleaned_text(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = unicode::trim(*text);
  // The dots are stripped only for the comparison: " No summary available. " gives none, while
  // "Done." keeps its dot.
  std::string_view undotted = trimmed;
  while (!undotted.empty() && undotted.front() == '.') undotted.remove_prefix(1);
  while (!undotted.empty() && undotted.back() == '.') undotted.remove_suffix(1);
  if (unicode::to_lower(undotted) == "no summary available") return std::nullopt;
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Drops items that clean to nothing; order and duplicates stay.
std::vector<std::string> cleaned_items(const std::vector<std::string>& items) {
  std::vector<std::string> kept;
  for (const auto& item : items) {
    if (auto cleaned = cleaned_text(item)) kept.push_back(std::move(*cleaned));
  }
  return kept;
}

std::optional<std::string> encoded_items(const std::vector<std::string>& items) {
  if (items.empty()) return std::nullopt;
  return nlohmann::json(items).dump();
}

std::vector<std::string> decoded_items(const std::optional<std::string>& text) {
  if (!text) return {};
  // The `false` turns parse exceptions off, so bad text yields a discarded value instead of a
  // throw.
  auto parsed = nlohmann::json::parse(*text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array()) return {};
  std::vector<std::string> items;
  for (const auto& item : parsed) {
    // One element of another type rejects the whole list: ["a", 1] gives no items, not "a".
    if (!item.is_string()) return {};
    items.push_back(item.get<std::string>());
  }
  return cleaned_items(items);
}

bool SessionSummaryContent::is_empty() const {
  return !headline && !summary && key_topics.empty() && action_items.empty();
}

// The initialisers are positional and must follow the member order. Headline and summary share a
// type, as do the two lists, so a swap would still compile.
SessionSummaryContent SessionSummaryContent::of(const models::TavrinSession& session) {
  return SessionSummaryContent{session.summary_confidence, decoded_items(session.summary_key_topics_json),
                               decoded_items(session.summary_action_items_json),
                               cleaned_text(session.summary_headline), cleaned_text(session.summary_text)};
}

SessionSummaryContent SessionSummaryContent::from(const SessionSummaryResponse& response) {
  return SessionSummaryContent{response.confidence, cleaned_items(response.keyTopics),
                               cleaned_items(response.actionItems), cleaned_text(response.headline),
                               cleaned_text(response.summary)};
}

models::TavrinSession SessionSummaryContent::stored_on(models::TavrinSession session,
                                                       support::UtcTime now) const {
  // A confidence of 0.9 with no text and no items is stored as no summary at all, yet
  // summary_updated_at is still set.
  const SessionSummaryContent kept = is_empty() ? SessionSummaryContent{} : *this;
  session.summary_headline = kept.headline;
  session.summary_text = kept.summary;
  session.summary_key_topics_json = encoded_items(kept.key_topics);
  session.summary_action_items_json = encoded_items(kept.action_items);
  session.summary_confidence = kept.confidence;
  session.summary_updated_at = now;
  return session;
}

std::vector<models::Transcription> summary_transcriptions(std::vector<models::Transcription> transcriptions) {
  std::vector<models::Transcription> eligible;
  for (auto& t : transcriptions) {
    // Route fields that are absent exclude nothing; only the named values do.
    if (t.status != "completed" || !t.use_for_session_summary) continue;
    if (t.route_action && *t.route_action == "discard") continue;
    if (t.route_kind && (*t.route_kind == "ambient_conversation" || *t.route_kind == "noise")) continue;
    if (unicode::trim(t.message).empty()) continue;
    eligible.push_back(std::move(t));
  }
  // Stable, so transcriptions with equal times keep the order they came in.
  std::stable_sort(eligible.begin(), eligible.end(),
                   [](const auto& a, const auto& b) { return a.createdAt < b.createdAt; });
  return eligible;
}

// Takes the list as given, so pass it through summary_transcriptions() first. ordered_json keeps
// members in insertion order, which makes the order of these assignments part of the output. A
// blank title or an open end time is sent as null.
ordered_json summary_payload(const models::TavrinSession& session,
                             const std::vector<models::Transcription>& eligible) {
  ordered_json payload = ordered_json::object();
  const auto title = unicode::trim(session.title);
  payload["session_title"] = title.empty() ? ordered_json(nullptr) : ordered_json(std::string(title));
  payload["started_at"] = summary_time(session.createdAt);
  payload["ended_at"] =
      session.endedAt ? ordered_json(summary_time(*session.endedAt)) : ordered_json(nullptr);
  ordered_json list = ordered_json::array();
  for (const auto& t : eligible) {
    ordered_json item = ordered_json::object();
    item["text"] = std::string(unicode::trim(t.message));
    item["useForSessionSummary"] = t.use_for_session_summary;
    item["id"] = unicode::ascii_lower(t.id);
    item["created_at"] = summary_time(t.createdAt);
    // Absent route fields leave their keys out rather than sending null.
    if (t.route_kind) item["route_kind"] = *t.route_kind;
    if (t.route_action) item["route_action"] = *t.route_action;
    // JSON has no NaN or infinity, so a confidence that is present but not finite becomes null.
    if (t.route_confidence) {
      item["route_confidence"] =
          std::isfinite(*t.route_confidence) ? ordered_json(*t.route_confidence) : ordered_json(nullptr);
    }
    list.push_back(std::move(item));
  }
  payload["transcriptions"] = std::move(list);
  return payload;
}

}  // namespace tavrin_core::session_summary
