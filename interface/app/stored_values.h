#pragma once
// Numbers of stored records as the interface takes them in. A synced record
// or an imported backup can hold any value; the lists in AppState and the
// records the pages fetch pass through here, so the pages only ever see
// numbers they can show.

#include <cstdint>
#include <optional>

#include "core/models.h"

namespace tavrin::state::stored {

// The longest duration shown, in seconds (about 31 years).
inline constexpr double kLongestSeconds = 1e9;

// A stored number of seconds: unknown when it is not a number, negative or
// longer than kLongestSeconds.
std::optional<double> seconds(std::optional<double> stored);
// A stored count (a prompt's uses): never below 0.
std::int64_t count(std::int64_t stored);

void check(tavrin_core::models::TranscriptionListItem& item);
void check(tavrin_core::models::Transcription& record);
void check(tavrin_core::models::TavrinSession& session);
void check(tavrin_core::models::Prompt& prompt);

// A figure for display: rounded towards zero, 0 for NaN, held within the
// range of int64_t.
std::int64_t whole(double value);

}  // namespace tavrin::state::stored
