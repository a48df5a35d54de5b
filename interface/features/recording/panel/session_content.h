#pragma once
// The body of the panel during a dictation session: the paused transcript
// (when paused with one) above the session line; its width springs between
// the collapsed and the expanded line.

#include <cstdint>
#include <string>

#include "interface/framework/element.h"

namespace tavrin::features::recording::panel::session_content {

struct SessionContent {
  double elapsed = 0;
  std::string paused_transcript;
  float input_level = -50;
  bool processing = false;
  bool session_processing = false;
  std::uint8_t session_phase = 0;
  bool expanded = false;

  framework::AnyElement render(framework::Window& window, framework::App& app) const;
};

inline constexpr float kExpandedWidth = 266, kCollapsedWidth = 74;

}  // namespace tavrin::features::recording::panel::session_content
