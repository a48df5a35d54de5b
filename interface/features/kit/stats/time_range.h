#pragma once
// The two ranges of the usage charts and the labels of their points.

#include <cstdint>
#include <string_view>

#include "interface/features/kit/local_time.h"

namespace tavrin::features::stats {

// Week: the 7 days ending today. Month: the 12 calendar months ending with this one.
enum class TimeRange : std::uint8_t { Week, Month };

inline std::size_t point_count(TimeRange range) { return range == TimeRange::Week ? 7 : 12; }

// The weekday or month `offset` days or months before today ("Sun", "Jan").
std::string_view label(TimeRange range, const kit::CivilDate& today, std::int64_t offset);

}  // namespace tavrin::features::stats
