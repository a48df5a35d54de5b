#pragma once
// Everything the core tells the interface, as one value per event on one
// unbounded channel. The core never calls into the interface.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/models.h"
#include "core/settings/settings.h"
#include "core/state.h"
#include "core/support/channel.h"
#include "core/sync/state.h"

namespace tavrin_core::events {

enum class ToastKind : uint8_t { Success = 0, Failure = 1, Notice = 2 };

// Where the main window should go.
struct MainWindowTarget {
  // When present the Transcriptions page opens it.
  std::optional<std::string> transcription_id;
  bool open_settings = false;
  // Sidebar item when no transcription is given: 0 Home, 1 Transcriptions,
  // 2 Sessions, 3 Prompts, 4 Apps, 5 Dictionary, 6 Stats; 255 none.
  uint8_t page = no_page;

  static constexpr uint8_t no_page = 255;

  bool operator==(const MainWindowTarget&) const = default;
};

// The recording window's layout as the recording views report it; passed on
// unchanged. Sizes in logical pixels.
struct PanelLayout {
  enum class Kind : uint8_t { Panel = 0, EdgeGlow = 1, FullScreen = 2 };
  Kind kind = Kind::Panel;
  double width = 0;   // Panel, EdgeGlow
  double height = 0;  // Panel

  bool operator==(const PanelLayout&) const = default;
};

struct DataChanged {
  models::DataTable table;
  bool operator==(const DataChanged&) const = default;
};
struct SettingsChanged {
  settings::Settings settings;
  bool operator==(const SettingsChanged&) const = default;
};
struct StateChanged {
  state::AppStateSnapshot snapshot;
  bool operator==(const StateChanged&) const = default;
};
struct PermissionsChanged {
  models::Permissions permissions;
  bool operator==(const PermissionsChanged&) const = default;
};
// The whole sync state, a copy of the core's.
struct SyncChanged {
  sync::state::SyncState state;
  bool operator==(const SyncChanged&) const = default;
};
struct InputLevel {
  float decibels = -50;  // -50 to 0
  bool operator==(const InputLevel&) const = default;
};
struct Toast {
  std::string message;
  ToastKind kind = ToastKind::Success;
  bool operator==(const Toast&) const = default;
};
struct NavigateMainWindow {
  MainWindowTarget target;
  bool operator==(const NavigateMainWindow&) const = default;
};
struct ShowMainWindow {
  bool operator==(const ShowMainWindow&) const = default;
};
struct ResizeMainWindow {
  double width = 0;
  double height = 0;
  bool operator==(const ResizeMainWindow&) const = default;
};
struct ShowRecordingPanel {
  PanelLayout layout;
  bool takes_focus = false;
  bool operator==(const ShowRecordingPanel&) const = default;
};
struct HideRecordingPanel {
  bool operator==(const HideRecordingPanel&) const = default;
};
struct RecordingPanelLayout {
  PanelLayout layout;
  bool operator==(const RecordingPanelLayout&) const = default;
};
struct RecordingPanelClickRegions {
  std::optional<std::vector<models::ClickRegion>> regions;
  bool operator==(const RecordingPanelClickRegions&) const = default;
};
struct ShowSessionSettings {
  bool operator==(const ShowSessionSettings&) const = default;
};
struct CloseSessionSettings {
  bool operator==(const CloseSessionSettings&) const = default;
};
struct OpenUrl {
  std::string url;
  bool operator==(const OpenUrl&) const = default;
};
// With a path: restart from that executable; without: quit.
struct Exit {
  std::optional<std::filesystem::path> executable;
  bool operator==(const Exit&) const = default;
};

using CoreEvent =
    std::variant<DataChanged, SettingsChanged, StateChanged, PermissionsChanged, SyncChanged, InputLevel,
                 Toast, NavigateMainWindow, ShowMainWindow, ResizeMainWindow, ShowRecordingPanel,
                 HideRecordingPanel, RecordingPanelLayout, RecordingPanelClickRegions, ShowSessionSettings,
                 CloseSessionSettings, OpenUrl, Exit>;

using EventSender = support::Sender<CoreEvent>;
using EventReceiver = support::Receiver<CoreEvent>;

// The variant's name ("StateChanged"), for logs; never the payload, which
// may hold secrets.
std::string_view name(const CoreEvent& event);

}  // namespace tavrin_core::events
