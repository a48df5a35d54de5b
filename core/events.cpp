/*
 * Names an event for logs by using the variant's index to pick from a table.
 */
#include "core/events.h"

#include <array>

namespace tavrin_core::events {

namespace {

// In the order of the variant's alternatives.
constexpr std::array<std::string_view, std::variant_size_v<CoreEvent>> kNames = {
    "DataChanged",
    "SettingsChanged",
    "StateChanged",
    "PermissionsChanged",
    "SyncChanged",
    "InputLevel",
    "Toast",
    "NavigateMainWindow",
    "ShowMainWindow",
    "ResizeMainWindow",
    "ShowRecordingPanel",
    "HideRecordingPanel",
    "RecordingPanelLayout",
    "RecordingPanelClickRegions",
    "ShowSessionSettings",
    "CloseSessionSettings",
    "OpenUrl",
    "Exit",
};

}  // namespace

// StateChanged has index 2 and so gets the third name. A new alternative needs its name at the
// same position, or later events are logged under wrong names.
std::string_view name(const CoreEvent& event) { return kNames[event.index()]; }

}  // namespace tavrin_core::events
