/*
 * Turns raw bytes from Hyprland into values the backend can use. The two readers parse a JSON
 * answer strictly and return a message as the error when its shape is wrong, so a changed answer
 * format shows up instead of giving a half-filled result. The line cutter keeps state between
 * calls, because one read from the event socket may end in the middle of a line.
 */
#include "core/platform/hyprland_replies.h"

#include <fmt/format.h>

#include <limits>

#include "core/json_text.h"
#include "core/support/unicode.h"

namespace tavrin_core::platform::hyprland {

std::expected<std::optional<WindowInfo>, std::string> read_active_window(std::string_view answer) {
  if (support::unicode::trim(answer) == "{}") return std::nullopt;
  auto parsed = json_text::parse(answer);
  if (!parsed) return std::unexpected(parsed.error());
  const auto& value = parsed->value;
  if (!value.is_object())
    return std::unexpected(fmt::format("invalid type: {}, expected struct ActiveWindow", value.type_name()));
  // A lookup by key yields one value, so a key given twice is refused here rather than settled by
  // picking one.
  if (auto repeated = parsed->repeats.repeated())
    return std::unexpected(fmt::format("duplicate field `{}` in struct ActiveWindow", *repeated));
  WindowInfo window;
  const std::pair<const char*, std::string*> texts[] = {
      {"class", &window.class_name}, {"initialClass", &window.instance}, {"title", &window.title}};
  for (const auto& [key, target] : texts) {
    auto found = value.find(key);
    if (found == value.end())
      return std::unexpected(fmt::format("missing field `{}` in struct ActiveWindow", key));
    if (!found->is_string())
      return std::unexpected(fmt::format(
          "invalid type for `{}`: {}, expected a string in struct ActiveWindow", key, found->type_name()));
    *target = found->get<std::string>();
  }
  auto pid = value.find("pid");
  if (pid == value.end()) return std::unexpected(std::string("missing field `pid` in struct ActiveWindow"));
  // Checked before the signed read below: an unsigned value above INT64_MAX would wrap to a
  // negative number there.
  if (!pid->is_number_integer() || (pid->is_number_unsigned() && pid->get<uint64_t>() > uint64_t(INT64_MAX)))
    return std::unexpected(
        fmt::format("invalid value for `pid`: {}, expected i64 in struct ActiveWindow", pid->dump()));
  const int64_t number = pid->get<int64_t>();
  // A pid that is a valid integer but does not fit, such as -1, leaves the field unset; the window
  // itself is still returned.
  if (number >= 0 && number <= int64_t(std::numeric_limits<uint32_t>::max()))
    window.pid = static_cast<uint32_t>(number);
  return window;
}

std::expected<uint32_t, std::string> read_corner_radius(std::string_view answer) {
  auto parsed = json_text::parse(answer);
  if (!parsed) return std::unexpected(parsed.error());
  const auto& value = parsed->value;
  if (value.is_object()) {
    auto found = value.find("int");
    if (found != value.end() && found->is_number_integer()) {
      // Signed and unsigned values are each tested in their own type. Both -1 and 4294967296 fall
      // through to the error at the end.
      if (found->is_number_unsigned() && found->get<uint64_t>() <= std::numeric_limits<uint32_t>::max())
        return static_cast<uint32_t>(found->get<uint64_t>());
      if (!found->is_number_unsigned() && found->get<int64_t>() >= 0 &&
          found->get<int64_t>() <= int64_t(std::numeric_limits<uint32_t>::max()))
        return static_cast<uint32_t>(found->get<int64_t>());
    }
  }
  return std::unexpected(fmt::format("unexpected rounding option: {}", value.dump()));
}

void EventLines::feed(std::string_view bytes, const std::function<void(std::string_view)>& line) {
  while (!bytes.empty()) {
    const size_t end = bytes.find('\n');
    if (end == std::string_view::npos) {
      // The limit counts what is held plus what arrives: with 65,000 bytes held, 536 more are
      // kept, but 537 start dropping.
      if (!dropping_ && pending_.size() + bytes.size() <= kLongestLine) {
        pending_.append(bytes);
      } else {
        pending_.clear();
        dropping_ = true;
      }
      return;
    }
    // A line that ends within this read goes to the callback straight from the input; otherwise
    // the two parts are joined first. Either view is valid only during the call.
    if (!dropping_ && pending_.size() + end <= kLongestLine) {
      if (pending_.empty()) {
        line(bytes.substr(0, end));
      } else {
        pending_.append(bytes.substr(0, end));
        line(pending_);
      }
    }
    pending_.clear();
    dropping_ = false;
    bytes.remove_prefix(end + 1);
  }
}

}  // namespace tavrin_core::platform::hyprland
