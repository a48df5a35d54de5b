#pragma once
// The Audio tab: microphone, transcription language (with its picker),
// dictation visuals, the anchored panel's edge, cues, other audio and the
// outputs left alone. Every value is read from AppState at render time.

#include <memory>
#include <optional>

#include "interface/features/settings/audio/language_picker.h"
#include "interface/framework/element.h"

namespace tavrin::features::settings::audio {

struct OpenLanguagePicker {
  framework::Entity<LanguagePicker> picker;
  framework::Subscription dismissed;
  std::optional<framework::FocusHandle> previous_focus;
};

class AudioPage {
 public:
  // Observes AppState and asks it once for fresh device lists.
  static framework::Entity<AudioPage> create(const framework::Entity<state::AppState>& app_state,
                                             framework::App& app);

  void toggle_language_picker(framework::Window& window, framework::Context<AudioPage>& cx);
  void close_language_picker(framework::Window& window, framework::Context<AudioPage>& cx);
  framework::AnyElement render(framework::Window& window, framework::Context<AudioPage>& cx);

  framework::Entity<state::AppState> app_state;
  std::shared_ptr<framework::Bounds> language_field_bounds = std::make_shared<framework::Bounds>();
  std::optional<OpenLanguagePicker> open_picker;
  framework::Subscription observed;
};

}  // namespace tavrin::features::settings::audio
