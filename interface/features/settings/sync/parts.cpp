/*
 * Builds the elements and sentences that the sync groups share, so that errors, labels, codes and
 * times look and read the same in each. The builders take their text by value, move it into the
 * element and read colors from the active theme at each call. The sentence functions are plain
 * string work: the caller passes `now`, so they read no clock. Text that came from another device
 * passes through `shown_device_name` before it is placed in a label or sentence.
 */
#include "interface/features/settings/sync/parts.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/support/time.h"
#include "core/support/unicode.h"
#include "interface/features/kit/date_format.h"
#include "interface/theme/theme.h"
#include "interface/ui/surfaces.h"
#include "interface/ui/typography.h"

namespace tavrin::features::settings::sync::parts {

namespace fw = framework;
namespace unicode = tavrin_core::support::unicode;
using fw::App;
using kit::date_format::relative_named;
using ui::Face;
using ui::Typography;

namespace {

const theme::colors::Colors& colors(App& app) { return theme::ActiveTheme::theme(app).colors; }

// Clocks of two devices can differ, so a sync may seem to lie ahead. With `time` 1000 and `now`
// 940, both arguments become 940 and the text never speaks of the future.
std::string relative_to_now(std::int64_t time, std::int64_t now) {
  return relative_named(std::min(time, now), now);
}

// Characters never shown from another device's name: C0 and C1 controls,
// and the bidirectional marks, embeddings, overrides and isolates.
bool is_hidden(char32_t c) {
  // The second range begins at 0x7F, so DELETE goes along with the C1 controls 0x80 to 0x9F.
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  // The Arabic letter mark and the left-to-right and right-to-left marks: invisible, yet able to
  // reorder the text around them.
  if (c == 0x061C || c == 0x200E || c == 0x200F) return true;
  // Embeddings and overrides, with the character that ends them. Left in, one could flip the rest
  // of the sentence the name is put into.
  if (c >= 0x202A && c <= 0x202E) return true;
  // The isolates and their terminator.
  return c >= 0x2066 && c <= 0x2069;
}

}  // namespace

fw::AnyElement error_line(std::string text, App& app) {
  return Typography::typeface(fw::div(), Face::Inter, 11.5f, 400)
      .w_full()
      .text_color(colors(app).danger)
      .child(fw::text(std::move(text)));
}

// Returns a `Div` rather than an `AnyElement`, so a caller can still style it or add children.
fw::Div secondary_text(std::string text, float size, App& app) {
  return Typography::typeface(fw::div(), Face::Inter, size, 400)
      .text_color(colors(app).text_secondary)
      .child(fw::text(std::move(text)));
}

fw::AnyElement field_label(std::string title, std::string description, App& app) {
  return fw::div()
      .flex()
      .flex_col()
      .gap(lpx(3))
      .child(Typography::typeface(fw::div(), Face::Inter, 13, 500)
                 .text_color(colors(app).text_primary)
                 .child(fw::text(std::move(title))))
      .child(secondary_text(std::move(description), 11.5f, app));
}

// The accessibility entry copies `text` before the last call moves it into the visible element.
// Swapping the two would leave the spoken text moved from.
fw::AnyElement code_text(std::string text, App& app) {
  // Read out by assistive technology: the code is typed on the other device.
  return Typography::typeface(fw::div(), Face::NotoSansMono, 15, 600)
      .accessibility({fw::Role::Text, {}, text})
      .text_color(colors(app).text_primary)
      .child(fw::text(std::move(text)));
}

fw::AnyElement failure(std::string text, App& app) {
  return fw::div()
      .flex()
      .flex_col()
      .child(ui::hairline(app))
      .child(fw::div().p_y(lpx(12)).p_x(lpx(16)).child(error_line(std::move(text), app)));
}

SettingsGroup notice(std::string title, std::string description) {
  return SettingsGroup("tavrin-sync", "Tavrin Sync")
      .child(SettingsRow("sync-notice", std::move(title)).description(std::move(description)));
}

fw::Div padded_stack() { return fw::div().flex().flex_col().gap(lpx(12)).p(lpx(16)); }

fw::Div action_row() { return fw::div().flex_row().items_center().gap(lpx(8)); }

fw::AnyElement expanding_spacer() { return fw::div().flex_1(); }

// A missing time and one that can't be parsed give the same sentence, so a malformed value from
// another device never reaches the page.
std::string last_synced(const std::optional<std::string>& text, std::int64_t now) {
  if (!text) return "Hasn't synced yet";
  auto time = tavrin_core::support::parse_rfc3339(*text);
  if (!time) return "Hasn't synced yet";
  // Drops the fraction toward the earlier second: 10.9 becomes 10.
  const std::int64_t seconds = std::chrono::floor<std::chrono::seconds>(*time).time_since_epoch().count();
  return fmt::format("Synced {}", relative_to_now(seconds, now));
}

// Cuts the row id by characters, not bytes. Table "prompts", id "0123456789ab" and error "too
// large" give "prompts 01234567: too large".
std::string failing_change(std::string_view table, std::string_view row_id, std::string_view error) {
  if (table.empty()) return fmt::format("{}: {}", unicode::first_chars(row_id, 8), error);
  return fmt::format("{} {}: {}", table, unicode::first_chars(row_id, 8), error);
}

// One change is worded on its own for the singular. With 3 waiting and no last time the result is
// "3 changes waiting to sync. Not synced yet."
std::string status_description(std::uint32_t waiting, std::optional<std::int64_t> last, std::int64_t now) {
  const std::string sentence =
      last ? fmt::format("Last synced {}.", relative_to_now(*last, now)) : std::string("Not synced yet.");
  if (waiting == 0) return sentence;
  if (waiting == 1) return fmt::format("1 change waiting to sync. {}", sentence);
  return fmt::format("{} changes waiting to sync. {}", waiting, sentence);
}

// Walks the name one code point at a time. Hidden characters are dropped without counting toward
// the 64, so they can't use up the room of visible ones. The result is empty when nothing visible
// is left.
std::string shown_device_name(std::string_view name) {
  std::string out;
  std::size_t kept = 0;
  for (std::size_t pos = 0; pos < name.size() && kept < 64;) {
    const std::size_t start = pos;
    const char32_t c = unicode::next_char(name, pos);
    if (is_hidden(c)) continue;
    // Writes the replacement character's own bytes instead of copying the source's, so bytes that
    // decoded to it are not passed on as they were. Other characters are copied unchanged from
    // `start` up to the advanced `pos`.
    if (c == 0xFFFD)
      out += "\uFFFD";
    else
      out.append(name.substr(start, pos - start));
    ++kept;
  }
  return out;
}

}  // namespace tavrin::features::settings::sync::parts
