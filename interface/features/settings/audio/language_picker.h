#pragma once
// The searchable list of transcription languages in the Audio page's
// popover. Picking one saves it and asks the page, by DismissEvent, to close.

#include "interface/framework/element.h"
#include "interface/ui/text_input.h"

namespace tavrin::state {
class AppState;
}

namespace tavrin::features::settings::audio {

class LanguagePicker {
 public:
  static framework::Entity<LanguagePicker> create(const framework::Entity<state::AppState>& app_state,
                                                  framework::App& app);

  void select_first_match(framework::Context<LanguagePicker>& cx);
  void select(const std::string& code, framework::Context<LanguagePicker>& cx);
  framework::AnyElement render(framework::Window& window, framework::Context<LanguagePicker>& cx);

  framework::Entity<state::AppState> app_state;
  framework::Entity<ui::text_input::TextInput> search;
  framework::ScrollHandle scroll;
  framework::Subscription search_events;
};

}  // namespace tavrin::features::settings::audio
