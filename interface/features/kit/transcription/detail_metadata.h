#pragma once
// The value texts of the transcription detail sheet's metadata rows and of
// its audio preview's time.

#include <optional>
#include <string>
#include <string_view>

#include "core/support/time.h"

namespace tavrin::features::transcriptions::detail::metadata {

// "Not set" when absent or empty; the language's name for a known code
// (compared exactly); any other code upper-cased.
std::string language_name(const std::optional<std::string>& code);
// "Not available"; "250 ms" below one second; "2.50 s" from one second on.
std::string processing_time(std::optional<double> seconds);
// "0:07 / 1:06"; "--:--" alone for a duration of 0 or less.
std::string playback_duration(double position, double duration);
// "Not set" when absent or blank; otherwise the name as stored.
std::string mode_name(const std::optional<std::string>& name);
// The creation time in local time: "Mar. 5, 9:07 AM".
std::string created_date(tavrin_core::support::UtcTime at);

}  // namespace tavrin::features::transcriptions::detail::metadata
