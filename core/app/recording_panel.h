#pragma once
// The recording panel as the core sees it: the layout the interface last
// reported, whether the panel is open, and the pending paste it shows. Every
// show and hide raises the panel's generation, so a delayed hide that a
// later show overtook does nothing.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/lock.h"
#include "core/events.h"

namespace tavrin_core::app {

class Core;

class RecordingPanel {
 public:
  explicit RecordingPanel(Core& core) : core_(core) {}
  RecordingPanel(const RecordingPanel&) = delete;
  RecordingPanel& operator=(const RecordingPanel&) = delete;

  void show(bool takes_focus);
  void set_layout(events::PanelLayout layout);
  void set_click_regions(std::optional<std::vector<models::ClickRegion>> regions);
  // Closes the panel 600 ms later unless it is shown again meanwhile.
  void hide_after_exit();
  // Whether the core has the panel open (Escape belongs to it then).
  bool is_shown() const { return shown_.load(); }

  // The pending paste the panel shows.
  void show_pending_paste(std::string text, std::string raw_transcript);
  void update_pending_paste_text(std::string text);
  void dismiss_pending_paste();

  // The recording error card: dismissing it closes the panel after the
  // usual delay; its action opens the failed transcription first when the
  // history is kept. With `failed_id`, only the card of that failed
  // transcription is dismissed.
  void dismiss_error(std::optional<std::string_view> failed_id = std::nullopt);
  void handle_error_action();
  // ShowSessionSettings, only while a dictation session is active.
  void show_session_settings();

 private:
  Core& core_;
  Mutex<events::PanelLayout> layout_;
  std::atomic<uint64_t> generation_{0};
  std::atomic<bool> shown_{false};
};

}  // namespace tavrin_core::app
