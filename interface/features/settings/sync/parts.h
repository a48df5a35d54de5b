#pragma once
// The Sync page's shared builders and texts: lines, labels, the code face,
// the notice group, and the status and last-sync sentences.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "interface/features/settings/rows.h"
#include "interface/framework/element.h"

namespace tavrin::features::settings::sync::parts {

// How the sync texts call this device inside a sentence and at its start.
inline constexpr const char* kThisComputer = "this computer";
inline constexpr const char* kThisComputerStart = "This computer";

// Full-width red text, 11.5 px.
framework::AnyElement error_line(std::string text, framework::App& app);
// Muted text at `size` px.
framework::Div secondary_text(std::string text, float size, framework::App& app);
// A 13/500 title over an 11.5 px description.
framework::AnyElement field_label(std::string title, std::string description, framework::App& app);
// The monospaced 15/600 face of codes and keys.
framework::AnyElement code_text(std::string text, framework::App& app);
// A hairline over a padded error line.
framework::AnyElement failure(std::string text, framework::App& app);
// The "tavrin-sync" group with one row "sync-notice" and no control.
SettingsGroup notice(std::string title, std::string description);

// A column with 12 between children and 16 of padding.
framework::Div padded_stack();
// A row of vertically centred items, 8 apart.
framework::Div action_row();
// Grows to fill a row's free width.
framework::AnyElement expanding_spacer();

// "Synced {relative}" for an RFC 3339 time with an offset, else "Hasn't
// synced yet". Times are Unix seconds; a time after now counts as now.
std::string last_synced(const std::optional<std::string>& text, std::int64_t now);
// "{table} {first 8 characters of the row id}: {error}"; without a table
// (a received record that could not be read) only the row id's part.
std::string failing_change(std::string_view table, std::string_view row_id, std::string_view error);
// "Last synced {}." or "Not synced yet.", after the waiting count.
std::string status_description(std::uint32_t waiting, std::optional<std::int64_t> last, std::int64_t now);
// A device name from another device, as shown: control and bidirectional
// formatting characters removed, at most 64 characters.
std::string shown_device_name(std::string_view name);

}  // namespace tavrin::features::settings::sync::parts
