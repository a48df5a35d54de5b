#pragma once
// A cheap fingerprint of the transcription list and the day: the dashboards
// recompute their figures only when it changes.

#include <cstdint>
#include <optional>
#include <vector>

#include "core/models.h"
#include "interface/features/kit/local_time.h"

namespace tavrin::features::stats {

struct TranscriptionsChangeKey {
  std::uint64_t count = 0;
  std::optional<std::int64_t> newest_created_ms;
  std::uint64_t newest_message_len = 0;
  kit::CivilDate today;

  // Among equal newest times the later element of the list supplies the length.
  static TranscriptionsChangeKey create(const std::vector<tavrin_core::models::TranscriptionListItem>& list,
                                        const kit::CivilDate& today);
  friend bool operator==(const TranscriptionsChangeKey&, const TranscriptionsChangeKey&) = default;
};

// The key of the list AppState holds, walked again only when the list was
// reloaded (its generation), replaced or resized, or the day changed.
class TranscriptionsChangeKeyMemo {
 public:
  const TranscriptionsChangeKey& get(const std::vector<tavrin_core::models::TranscriptionListItem>& list,
                                     std::uint64_t generation, const kit::CivilDate& today);

 private:
  struct Source {
    std::uint64_t generation = 0;
    const void* data = nullptr;
    std::size_t size = 0;
    friend bool operator==(const Source&, const Source&) = default;
  };
  std::optional<Source> source_;
  TranscriptionsChangeKey key_;
};

}  // namespace tavrin::features::stats
