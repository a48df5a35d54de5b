/*
 * Reduces the transcription list to a small comparable key, and remembers that key so the list is
 * not walked on each call.
 */
#include "interface/features/kit/stats/change_key.h"

namespace tavrin::features::stats {

TranscriptionsChangeKey TranscriptionsChangeKey::create(
    const std::vector<tavrin_core::models::TranscriptionListItem>& list, const kit::CivilDate& today) {
  TranscriptionsChangeKey key;
  key.count = list.size();
  key.today = today;
  const tavrin_core::models::TranscriptionListItem* newest = nullptr;
  // An empty list leaves the newest time unset and the length 0.
  for (const auto& t : list)
    if (!newest || !(t.createdAt < newest->createdAt)) newest = &t;
  if (newest) {
    key.newest_created_ms = kit::unix_millis_of(newest->createdAt);
    key.newest_message_len = newest->message.size();
  }
  return key;
}

const TranscriptionsChangeKey& TranscriptionsChangeKeyMemo::get(
    const std::vector<tavrin_core::models::TranscriptionListItem>& list, std::uint64_t generation,
    const kit::CivilDate& today) {
  // The data pointer is only compared, never read through. The returned reference is to the memo's
  // own key, which a later call may overwrite.
  const Source source{generation, list.data(), list.size()};
  if (source_ != source || !(key_.today == today)) {
    key_ = TranscriptionsChangeKey::create(list, today);
    source_ = source;
  }
  return key_;
}

}  // namespace tavrin::features::stats
