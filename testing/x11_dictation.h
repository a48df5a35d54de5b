#pragma once
// A whole desktop for dictating on X11: a private X server with a window
// manager and a focused test window, a pulseaudio daemon whose "pulse" PCM
// paces espeak-ng speech into the microphone the settings choose, the
// loopback realtime and processing services, and the real core on a
// temporary home with the real desktop layer, listener and clipboard.
// Control_R is pressed and released with XTEST.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app/core.h"
#include "core/platform/desktop.h"

namespace tavrin_testing {

class ProcessingService;
class RealtimeService;
class X11Display;
class X11TestWindow;

class X11Dictation {
 public:
  struct Options {
    // What the microphone hears, once per dictation.
    std::string ssml = "<speak>The quick brown fox jumps over the lazy dog.</speak>";
    // The realtime service's text for the first turn of each connection;
    // later turns (silence) are transcribed as nothing.
    std::string transcript = "the quick brown fox jumps over the lazy dog";
    // What another application holds on the clipboard before dictating, and
    // its type (empty: text).
    std::string clipboard = "the user's own text";
    std::string clipboard_type = {};
  };

  // Why no such desktop can run here, or nothing when one can.
  static std::optional<std::string> unavailable();
  static std::expected<std::unique_ptr<X11Dictation>, std::string> start(const Options& options);
  ~X11Dictation();
  X11Dictation(const X11Dictation&) = delete;
  X11Dictation& operator=(const X11Dictation&) = delete;

  tavrin_core::app::Core& core() { return *core_; }
  tavrin_core::events::EventReceiver& events() { return *events_; }
  RealtimeService& realtime() { return *realtime_; }
  ProcessingService& processing() { return *processing_; }
  X11TestWindow& window() { return *window_; }
  X11Display& display();
  // The application the test window is, as the desktop layer names it.
  const tavrin_core::platform::FrontApp& target() const { return target_; }
  std::filesystem::path database_path() const;
  // How long the microphone's speech lasts.
  std::chrono::milliseconds speech_length() const { return speech_length_; }

  // Control_R through XTEST; the instant the release was sent.
  std::expected<void, std::string> press_dictation_key();
  std::expected<std::chrono::steady_clock::time_point, std::string> release_dictation_key();
  // Presses the keys (X keycodes) in order, `hold` apart, then releases them
  // in the same order at once, as a quick hand lets go of a chord.
  std::expected<void, std::string> tap_keys(const std::vector<uint8_t>& keycodes,
                                            std::chrono::milliseconds hold = std::chrono::milliseconds(30));

  // Another application copies `text`, as text or as `type`, and serves it
  // until it loses the clipboard; once the core is up, this returns after
  // the core heard of the new owner.
  std::expected<void, std::string> copy_elsewhere(const std::string& text, const std::string& type = {});
  // The same, by an application that keeps running once another client
  // takes the clipboard (xclip exits then, while that client pastes).
  std::expected<void, std::string> copy_in_running_app(const std::string& text);
  // The clipboard as another application pastes it, as text or as `type`
  // (nothing when it holds no such form).
  std::optional<std::string> clipboard(const std::string& type = {}) const;

  // Waits until the core's snapshot satisfies `done`.
  bool wait_for_state(const std::function<bool(const tavrin_core::state::AppStateSnapshot&)>& done,
                      std::chrono::milliseconds limit);
  // Waits until the service saw a commit on the connection (the end of
  // speech while recording).
  bool wait_for_commit(std::size_t connection, std::chrono::milliseconds limit);

  struct Parts;

 private:
  X11Dictation();
  // Whether the clipboard came to hold `text` (as `type`). The clipboard may
  // hold the same text already: where the core counts the owners the server
  // announces (`owners_before`), the copy is in once it heard of another.
  bool copied_in(const std::string& text, const std::string& type, std::optional<uint64_t> owners_before);

  std::unique_ptr<Parts> parts_;
  std::unique_ptr<RealtimeService> realtime_;
  std::unique_ptr<ProcessingService> processing_;
  std::unique_ptr<X11TestWindow> window_;
  tavrin_core::platform::FrontApp target_;
  std::chrono::milliseconds speech_length_{0};
  std::shared_ptr<tavrin_core::app::Core> core_;
  std::optional<tavrin_core::events::EventReceiver> events_;
};

}  // namespace tavrin_testing
