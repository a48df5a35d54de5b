/*
 * Condenses the transcription list and today's date into a small key: the item count plus the
 * newest item's creation time and message length.
 */
#include "interface/features/stats/change_key.h"

namespace tavrin::features::stats {

TranscriptionsChangeKey TranscriptionsChangeKey::create(
    const std::vector<tavrin_core::models::TranscriptionListItem>& list,
    const transcriptions::CivilDate& today) {
  TranscriptionsChangeKey key;
  key.count = list.size();
  key.today = today;
  const tavrin_core::models::TranscriptionListItem* newest = nullptr;
  // Among equal creation times the item later in the list wins.
  for (const auto& t : list)
    if (!newest || !(t.createdAt < newest->createdAt)) newest = &t;
  // An empty list leaves both fields at their defaults.
  if (newest) {
    key.newest_created_ms = transcriptions::unix_millis_of(newest->createdAt);
    key.newest_message_len = newest->message.size();
  }
  return key;
}

}  // namespace tavrin::features::stats
