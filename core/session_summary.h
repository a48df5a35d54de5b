#pragma once
// Session summaries: what the speech service is sent about a session, how
// its reply is cleaned, and how a summary is kept in the session's row.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/models.h"
#include "core/support/time.h"

namespace tavrin_core::session_summary {

// The service's reply; every member is required.
struct SessionSummaryResponse {
  std::string headline;
  std::string summary;
  std::vector<std::string> keyTopics;
  std::vector<std::string> actionItems;
  double confidence = 0;

  bool operator==(const SessionSummaryResponse&) const = default;
};
void from_json(const nlohmann::json& json, SessionSummaryResponse& response);

// Trimmed; none for nothing left or the service's "no summary available".
std::optional<std::string> cleaned_text(const std::optional<std::string>& text);
std::vector<std::string> cleaned_items(const std::vector<std::string>& items);
// A compact JSON array of strings; none for an empty list.
std::optional<std::string> encoded_items(const std::vector<std::string>& items);
// Anything but a JSON array of strings reads as no items.
std::vector<std::string> decoded_items(const std::optional<std::string>& text);

struct SessionSummaryContent {
  std::optional<double> confidence;
  std::vector<std::string> key_topics;
  std::vector<std::string> action_items;
  std::optional<std::string> headline;
  std::optional<std::string> summary;

  // The confidence does not count.
  bool is_empty() const;
  static SessionSummaryContent of(const models::TavrinSession& session);
  static SessionSummaryContent from(const SessionSummaryResponse& response);
  // The session carrying this summary, stored at `now`; an empty summary
  // drops everything, the confidence included.
  models::TavrinSession stored_on(models::TavrinSession session, support::UtcTime now) const;

  bool operator==(const SessionSummaryContent&) const = default;
};

// The transcriptions a summary is made from, oldest first.
std::vector<models::Transcription> summary_transcriptions(std::vector<models::Transcription> transcriptions);
// The request's payload, members in the service's order.
nlohmann::ordered_json summary_payload(const models::TavrinSession& session,
                                       const std::vector<models::Transcription>& eligible);

}  // namespace tavrin_core::session_summary
