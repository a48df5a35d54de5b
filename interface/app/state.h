#pragma once
// The interface's mirror of the core: the latest values the core published
// and the record lists the pages show. A drain on the interface thread
// applies every core event in order; window requests are emitted as
// WindowRequest events for the window manager.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/error.h"
#include "core/events.h"
#include "interface/app/post_gate.h"
#include "interface/framework/app.h"

namespace tavrin_core::app {
class Backups;
class Core;
class Onboarding;
class Paste;
class Permissions;
class Queries;
class RecordingControls;
class RecordingPanel;
class Records;
class Reprocessing;
class SessionSummaries;
class SettingsCommands;
class SyncCommands;
class Transcriptions;
class Updates;
}  // namespace tavrin_core::app
namespace tavrin_core::runtime {
class Runtime;
}

namespace tavrin::state {

namespace events = tavrin_core::events;
namespace models = tavrin_core::models;

namespace window_request {
struct ShowMainWindow {
  bool operator==(const ShowMainWindow&) const = default;
};
struct ResizeMainWindow {
  double width = 0, height = 0;
  bool operator==(const ResizeMainWindow&) const = default;
};
struct OpenRecordingWindow {
  events::PanelLayout layout;
  bool takes_focus = false;
  bool operator==(const OpenRecordingWindow&) const = default;
};
struct CloseRecordingWindow {
  bool operator==(const CloseRecordingWindow&) const = default;
};
struct RecordingWindowLayout {
  events::PanelLayout layout;
  bool operator==(const RecordingWindowLayout&) const = default;
};
struct RecordingWindowClickRegions {
  std::optional<std::vector<models::ClickRegion>> regions;
  bool operator==(const RecordingWindowClickRegions&) const = default;
};
struct Navigate {
  events::MainWindowTarget destination;
  bool operator==(const Navigate&) const = default;
};
struct Toast {
  std::string message;
  events::ToastKind kind = events::ToastKind::Success;
  bool operator==(const Toast&) const = default;
};
struct OpenSessionSettings {
  bool operator==(const OpenSessionSettings&) const = default;
};
struct CloseSessionSettings {
  bool operator==(const CloseSessionSettings&) const = default;
};
}  // namespace window_request

using WindowRequest =
    std::variant<window_request::ShowMainWindow, window_request::ResizeMainWindow,
                 window_request::OpenRecordingWindow, window_request::CloseRecordingWindow,
                 window_request::RecordingWindowLayout, window_request::RecordingWindowClickRegions,
                 window_request::Navigate, window_request::Toast, window_request::OpenSessionSettings,
                 window_request::CloseSessionSettings>;

// The variant's name ("OpenRecordingWindow"), for logs.
std::string_view name(const WindowRequest& request);

using DeviceList = std::expected<std::vector<models::AudioDevice>, tavrin_core::CommandError>;

// What AppState does outside itself; the defaults are the desktop's and the
// core's. Tests give their own.
struct Hooks {
  // An address from the core (opened only for http, https and mailto).
  std::function<void(const std::string& url)> open_url;
  // CoreEvent::Exit: quit without a path, restart from the path with one.
  std::function<void(const std::optional<std::filesystem::path>& executable)> exit;
  // The device queries, run on the core's runtime.
  std::function<boost::asio::awaitable<DeviceList>()> list_microphones;
  std::function<boost::asio::awaitable<DeviceList>()> list_audio_outputs;
};

class AppState {
 public:
  // Starts the drain of `events`, reads the core's values, then loads the
  // lists and the device lists in the background.
  static framework::Entity<AppState> create(framework::App& app, std::shared_ptr<tavrin_core::app::Core> core,
                                            events::EventReceiver events, std::shared_ptr<app::PostGate> gate,
                                            Hooks hooks = {});

  // Reads the table's list again on the core's blocking pool. Requests made
  // while one runs are served by a single read after it; a result never
  // replaces a newer one.
  void reload(models::DataTable table, framework::Context<AppState>& cx);
  // Reads both device lists in the background; only the newest refresh's
  // results are kept.
  void refresh_audio_devices(framework::Context<AppState>& cx);
  void complete_onboarding(framework::Context<AppState>& cx);
  std::string onboarding_prompt_placeholder() const;
  // Where work finishing off the interface thread posts its results; posts
  // after the application has gone are dropped.
  std::shared_ptr<app::PostGate> post_gate() const;
  // Whether a list or a device refresh is still being read.
  bool loading() const;
  // Applies one core event (the drain calls it, one update per event).
  void apply_event(events::CoreEvent event, framework::Context<AppState>& cx);

  std::shared_ptr<tavrin_core::app::Core> core;
  // The core's parts the pages call, through their own headers; each
  // keeps the core alive.
  std::shared_ptr<tavrin_core::runtime::Runtime> runtime;
  std::shared_ptr<tavrin_core::app::Records> records;
  std::shared_ptr<tavrin_core::app::Transcriptions> history;
  std::shared_ptr<tavrin_core::app::SettingsCommands> settings_commands;
  std::shared_ptr<tavrin_core::app::RecordingPanel> panel;
  std::shared_ptr<tavrin_core::app::RecordingControls> controls;
  std::shared_ptr<tavrin_core::app::Paste> paste;
  std::shared_ptr<tavrin_core::app::Permissions> platform;
  std::shared_ptr<tavrin_core::app::Onboarding> onboarding;
  std::shared_ptr<tavrin_core::app::Reprocessing> reprocessing;
  std::shared_ptr<tavrin_core::app::SessionSummaries> summaries;
  std::shared_ptr<tavrin_core::app::Queries> queries;
  std::shared_ptr<tavrin_core::app::Backups> backups;
  std::shared_ptr<tavrin_core::app::SyncCommands> sync;
  std::shared_ptr<tavrin_core::app::Updates> updates;
  std::filesystem::path data_dir;
  tavrin_core::state::AppStateSnapshot snapshot;
  std::optional<tavrin_core::sync::state::SyncState> sync_state;
  tavrin_core::settings::Settings settings;
  std::vector<models::Prompt> prompts;
  std::vector<models::TranscriptionListItem> transcriptions;
  // Moves on each time `transcriptions` is replaced, so a page can tell a
  // new list from another notification without reading it.
  std::uint64_t transcriptions_generation = 0;
  std::vector<models::TavrinSession> sessions;
  // Moves on each time `sessions` is replaced.
  std::uint64_t sessions_generation = 0;
  std::vector<models::DictionaryEntry> dictionary_entries;
  std::vector<models::AppPromptDefault> app_prompt_defaults;
  std::vector<models::AudioDevice> microphones;
  std::vector<models::AudioDevice> audio_outputs;
  float input_level_db = -160.0f;
  bool settings_open = false;
  models::Permissions permissions;

  // The background work in flight (the drain, the reloads, the device
  // refreshes); internal.
  struct Work;
  std::shared_ptr<Work> work;

 private:
  void start_reload(models::DataTable table, framework::Context<AppState>& cx);
};

}  // namespace tavrin::state
