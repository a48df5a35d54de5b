/*
 * Formats stored values as display texts, with a fixed placeholder where a value is absent or
 * unusable. The functions are independent of each other, except that playback_duration joins two
 * clock_text results.
 */
#include "interface/features/kit/transcription/detail_metadata.h"

#include <fmt/format.h>

#include <cmath>
#include <ctime>

#include "core/languages.h"
#include "core/support/unicode.h"
#include "interface/app/stored_values.h"

namespace tavrin::features::transcriptions::detail::metadata {

namespace unicode = tavrin_core::support::unicode;

std::string language_name(const std::optional<std::string>& code) {
  if (!code || code->empty()) return "Not set";
  for (const auto& language : tavrin_core::languages::supported_languages())
    if (language.code == *code) return std::string(language.name);
  // An unlisted code such as "xx" is shown as "XX".
  return unicode::to_upper(*code);
}

std::string processing_time(std::optional<double> seconds) {
  if (!seconds) return "Not available";
  // The unit is chosen from the unrounded value; 0.25 gives "250 ms".
  if (*seconds < 1.0) return fmt::format("{} ms", state::stored::whole(std::round(*seconds * 1000)));
  return fmt::format("{:.2f} s", *seconds);
}

namespace {

// Rounds to whole seconds first, so 66.4 gives "1:06". Minutes do not roll over into hours: 3725
// gives "62:05".
std::string clock_text(double seconds) {
  if (!std::isfinite(seconds)) return "--:--";
  const auto whole = state::stored::whole(std::round(seconds));
  return fmt::format("{}:{:02}", whole / 60, whole % 60);
}

}  // namespace

std::string playback_duration(double position, double duration) {
  // Written as a negation so that NaN is caught too; an infinite duration passes and becomes
  // "--:--" in clock_text.
  if (!(duration > 0)) return "--:--";
  return clock_text(position) + " / " + clock_text(duration);
}

std::string mode_name(const std::optional<std::string>& name) {
  if (!name || unicode::is_blank(*name)) return "Not set";
  return *name;
}

std::string created_date(tavrin_core::support::UtcTime at) {
  const std::time_t t =
      std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::seconds>(at));
  std::tm local{};
  // A time that cannot be converted gives an empty text.
  if (!localtime_r(&t, &local)) return {};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Hours 0 and 12 both show as 12, and 13 shows as 1.
  const int hour = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
  return fmt::format("{}. {}, {}:{:02} {}", kMonths[local.tm_mon], local.tm_mday, hour, local.tm_min,
                     local.tm_hour < 12 ? "AM" : "PM");
}

}  // namespace tavrin::features::transcriptions::detail::metadata
