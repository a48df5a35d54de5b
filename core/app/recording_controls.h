#pragma once
// The recording controls of the panel and the pending paste's
// re-processing: each sends one command to the dictation controller (a
// controller that has ended is ignored).

#include <string>

namespace tavrin_core::app {

class Core;

class RecordingControls {
 public:
  explicit RecordingControls(Core& core) : core_(core) {}
  RecordingControls(const RecordingControls&) = delete;
  RecordingControls& operator=(const RecordingControls&) = delete;

  void cancel_recording();
  void toggle_recording_pause();
  void toggle_dictation_session();
  void toggle_session_pause();
  void pick_up_session(std::string id);
  // Re-processes the pending paste with another prompt on the runtime and
  // returns at once.
  void reprocess_pending_paste(std::string prompt_id);

 private:
  Core& core_;
};

}  // namespace tavrin_core::app
