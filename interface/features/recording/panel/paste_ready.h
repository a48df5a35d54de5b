#pragma once
// The paste-ready editor: the dictation's text that could not be pasted,
// editable, re-run with another prompt, pasted with the button or Ctrl+Enter.

#include <string>
#include <vector>

#include "interface/app/state.h"
#include "interface/features/recording/panel/pending_text.h"
#include "interface/framework/window.h"
#include "interface/ui/menu_list.h"
#include "interface/ui/popover.h"
#include "interface/ui/text_input.h"

namespace tavrin::features::recording::panel::paste_ready {

class PasteReady {
 public:
  static framework::Entity<PasteReady> create(const framework::Entity<state::AppState>& app_state,
                                              framework::Window& window, framework::App& app);

  void follow_app_state(framework::Context<PasteReady>& cx);
  void on_text_input_event(ui::text_input::TextInputEvent event, framework::Context<PasteReady>& cx);
  void on_key_down(const framework::KeyDownEvent& event, framework::Window& window,
                   framework::Context<PasteReady>& cx);
  void paste(framework::Context<PasteReady>& cx);
  // The prompt menu's entries; an entry's action sets prompt_id on this editor while it exists.
  std::vector<ui::menu::MenuEntry> prompt_entries(framework::App& app,
                                                  framework::WeakEntity<PasteReady> self) const;
  framework::AnyElement render(framework::Window& window, framework::Context<PasteReady>& cx);

  // The option shown in the menu button, if prompt_id names one.
  std::optional<tavrin_core::models::PromptOption> current_option(framework::App& app) const;
  bool rerun_available(framework::App& app) const;

  pending_text::PendingTextFollower follower;
  std::string prompt_id;
  std::vector<framework::Subscription> listeners;
  framework::Entity<state::AppState> app_state;
  framework::Entity<ui::text_input::TextInput> text_input;
  ui::popover::AnchorBounds anchor;
};

// The first prompt id of a new editor: the delivered prompt, else the
// dictation's prompt, else "none".
std::string initial_prompt_id(const tavrin_core::state::AppStateSnapshot& snapshot);

}  // namespace tavrin::features::recording::panel::paste_ready
