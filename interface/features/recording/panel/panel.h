#pragma once
// The recording panel: a dark rounded box near the bottom of the recording
// window whose inside follows the dictation (editor, error card, waveforms,
// Continue, session body), fading between states, and which reports the
// window size it needs and the parts that take clicks to the core.

#include <cstdint>
#include <optional>
#include <vector>

#include "interface/app/state.h"
#include "interface/features/recording/dictation_state.h"
#include "interface/features/recording/measured_bounds.h"
#include "interface/features/recording/panel/paste_ready.h"
#include "interface/features/recording/window_contract.h"
#include "interface/framework/window.h"

namespace tavrin::features::recording::panel {

enum class PanelState : std::uint8_t {
  SessionProcessing = 0,
  Transcribing = 1,
  Error = 2,
  PasteReady = 3,
  Session = 4,
  Paused = 5,
  Listening = 6,
};

// Nothing: hidden. Processing and errors come before a pending paste.
std::optional<PanelState> panel_state(const Snapshot& s);
// What a screen reader hears the dictation doing: "Listening", "Transcribing" ...
std::string state_name(PanelState state);
// Whether the session body shows the elapsed time and the meter.
bool expanded(const Snapshot& s, bool hover_latch);
// "Back to setup", "Go to transcription" or "Dismiss".
std::string error_action_label(const Snapshot& s, bool transcriptions_enabled);

struct BoxLook {
  float padding_x = 12, padding_y = 8, radius = 24;
  framework::Hsla background, ring_top, ring_bottom;
  bool error_tint = false;
};
BoxLook box_look(std::optional<PanelState> state, const Snapshot& s);

// The window size to ask for: the stage widened for a menu and grown by
// its height, rounded up; nothing until the stage was measured or when hidden.
std::optional<std::pair<double, double>> layout_size(framework::Bounds stage, framework::Bounds menu,
                                                     std::optional<PanelState> state);

inline constexpr double kTransitionSeconds = 0.14;
// The transition's eased progress t seconds after it began.
float transition_progress(double seconds);

class RecordingPanel {
 public:
  static framework::Entity<RecordingPanel> create(const framework::Entity<state::AppState>& app_state,
                                                  MeasuredBounds menu_bounds, framework::Window& window,
                                                  framework::App& app);

  void follow_app_state(framework::Window& window, framework::Context<RecordingPanel>& cx);
  void update_paste_ready(framework::Window& window, framework::Context<RecordingPanel>& cx);
  framework::AnyElement content(std::optional<PanelState> state, const Snapshot& snapshot, bool expanded,
                                framework::Window& window, framework::App& app);
  framework::AnyElement render(framework::Window& window, framework::Context<RecordingPanel>& cx);

  std::optional<std::pair<double, double>> last_layout;
  WindowContract contract;
  std::vector<framework::Subscription> observations;
  std::optional<framework::Instant> transition_start;
  framework::Size transition_from;
  std::optional<PanelState> outgoing;
  // The snapshot the outgoing layer shows: the last one of its state.
  Snapshot outgoing_snapshot;
  framework::Entity<state::AppState> app_state;
  MeasuredBounds content_bounds, stage_bounds, box_bounds, dismiss_bounds, menu_bounds;
  std::uint64_t generation = 0;
  framework::Entity<paste_ready::PasteReady> editor;
  bool session_hover_latch = false;
  std::optional<PanelState> state;

 private:
  Snapshot followed_;
  void report(framework::Window& window, framework::App& app, const Snapshot& snapshot);
};

}  // namespace tavrin::features::recording::panel
