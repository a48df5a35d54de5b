#pragma once
// The card holding the transcript of a session paused with a transcription.

#include <string>

#include "interface/framework/element.h"

namespace tavrin::features::recording::panel::paused_transcript {

inline constexpr const char* kPlaceholder = "Catching up with the current transcription…";

struct PausedTranscript {
  std::string transcript;
  framework::AnyElement render(framework::Window& window, framework::App& app) const;
};

}  // namespace tavrin::features::recording::panel::paused_transcript
