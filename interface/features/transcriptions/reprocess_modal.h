#pragma once
// The "Run with different prompt" modal: a filtered list of prompt options
// for one stored transcription, then the result of the run it started.
// It emits PageEvent (Toast) and DismissEvent to the main window.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/models.h"
#include "core/state.h"
#include "interface/app/state.h"
#include "interface/framework/app.h"
#include "interface/framework/element.h"
#include "interface/ui/text_input.h"

namespace tavrin::features::transcriptions::reprocess_modal {

// The options whose lower-cased name or instructions contain the lower-cased
// filter (not trimmed); all of them for an empty filter, in their order.
std::vector<tavrin_core::models::PromptOption> filter_prompt_options(
    std::vector<tavrin_core::models::PromptOption> options, std::string_view filter);

class ReprocessModal {
 public:
  using TextInput = ui::text_input::TextInput;
  using Phase = tavrin_core::state::ReprocessingPhase;

  static framework::Entity<ReprocessModal> create(const framework::Entity<state::AppState>& state,
                                                  std::string transcription_id, framework::Window& window,
                                                  framework::App& app);
  ReprocessModal(framework::Entity<state::AppState> state, std::string transcription_id)
      : transcription_id(std::move(transcription_id)), app_state(std::move(state)) {}

  // What the picker lists now.
  std::vector<tavrin_core::models::PromptOption> options(framework::App& app) const;
  // The published phase when it belongs to this modal's run, else Idle.
  Phase shown_phase(framework::App& app) const;

  void select_prompt(const std::string& prompt_id, framework::Context<ReprocessModal>& cx);
  void copy_result(const std::string& text, framework::Context<ReprocessModal>& cx);
  // Resets the core's phase and asks to be dismissed.
  void close(framework::Context<ReprocessModal>& cx);

  framework::AnyElement render(framework::Window& window, framework::Context<ReprocessModal>& cx);

  std::string transcription_id;
  framework::Entity<state::AppState> app_state;
  framework::Entity<TextInput> filter_input;
  framework::FocusHandle focus_handle;
  std::vector<framework::Subscription> listeners;
  bool run_started = false;
  // The run select_prompt started; nothing when the core refused it.
  std::optional<uint64_t> run;

 private:
  framework::AnyElement render_header(std::string title, framework::Context<ReprocessModal>& cx);
  framework::AnyElement render_prompt_picker(framework::Window& window,
                                             framework::Context<ReprocessModal>& cx);
  framework::AnyElement render_result(framework::Context<ReprocessModal>& cx);
};

}  // namespace tavrin::features::transcriptions::reprocess_modal
