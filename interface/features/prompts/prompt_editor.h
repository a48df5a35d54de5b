#pragma once
// The side-panel editor of one prompt. It saves itself 300 ms after the last
// edit, writing only the fields edited in it onto the record as it is stored
// at that moment; opening and closing it writes nothing of its own.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app/commands/optimized_prompt.h"
#include "core/models.h"
#include "interface/app/state.h"
#include "interface/framework/app.h"
#include "interface/framework/element.h"
#include "interface/ui/text_input.h"

namespace tavrin_core::app {
class Records;
}

namespace tavrin::features::prompts {

inline constexpr auto kAutoSaveDelay = std::chrono::milliseconds(300);

class PromptEditor {
 public:
  using Prompt = tavrin_core::models::Prompt;
  using TextInput = ui::text_input::TextInput;

  // The editor for `prompt`, or for a new prompt; its key is the prompt's id or "create".
  static framework::Entity<PromptEditor> create(std::optional<Prompt> prompt,
                                                const framework::Entity<state::AppState>& state,
                                                framework::Window& window, framework::App& app);
  PromptEditor(std::optional<Prompt> prompt, framework::Entity<state::AppState> state,
               std::shared_ptr<tavrin_core::app::Records> records, framework::App& app);
  // What is still unsaved is stored at once; the page calls it as it drops
  // the editor, and the destructor does when nobody did.
  void release(framework::Context<PromptEditor>& cx);
  ~PromptEditor();
  PromptEditor(PromptEditor&&) = delete;

  std::string key() const { return prompt ? prompt->id : std::string("create"); }
  std::string trimmed_text(const framework::Entity<TextInput>& input) const;
  // The stored prompt shown (usage and pin), from AppState's list.
  std::optional<Prompt> current_persisted_prompt(framework::App& app) const;
  bool can_optimize_prompt() const;
  bool has_unsaved_edits() const;

  void handle_prompt_content_change(framework::Context<PromptEditor>& cx);
  void schedule_auto_save(framework::Context<PromptEditor>& cx);
  void perform_auto_save(framework::Context<PromptEditor>& cx);
  void toggle_pinned(framework::Context<PromptEditor>& cx);
  void optimize(framework::Context<PromptEditor>& cx);
  void delete_prompt(framework::Context<PromptEditor>& cx);
  void set_only_when_asked(bool value, framework::Context<PromptEditor>& cx);
  void set_show_prompt_text(bool value, framework::Context<PromptEditor>& cx);
  void key_down(const framework::KeyDownEvent& e, framework::Window& window,
                framework::Context<PromptEditor>& cx);

  framework::AnyElement render(framework::Window& window, framework::Context<PromptEditor>& cx);

  std::optional<Prompt> prompt;
  std::optional<std::string> saved_id;
  framework::Entity<state::AppState> state;
  framework::Entity<TextInput> name_input;
  framework::Entity<TextInput> instructions_input;
  framework::Entity<TextInput> prompt_input;
  std::string last_saved_instructions;
  std::string last_saved_prompt;
  bool optimized = false;
  bool only_when_asked = false;
  bool name_touched = false;
  bool instructions_touched = false;
  bool show_prompt_text = false;
  bool is_optimizing = false;
  std::optional<framework::Timer> auto_save_task;
  std::optional<std::string> error;
  framework::FocusHandle focus_handle;
  std::vector<framework::Subscription> listeners;

  // The fields edited here since the last successful save; only these are written.
  struct Edited {
    bool name = false, instructions = false, prompt = false, only_when_asked = false;
    bool any() const { return name || instructions || prompt || only_when_asked; }
  } edited;
  // Set once AppState's list has shown the stored record: its later absence
  // means it was deleted elsewhere.
  bool seen_in_list = false;
  // Deleted (here or elsewhere): nothing is saved any more.
  bool gone = false;
  bool released = false;
  // The record as AppState's list last showed it, and as last adopted.
  std::optional<Prompt> last_listed, last_adopted;
  framework::WindowId window_id = 0;
  std::shared_ptr<tavrin_core::app::Records> records;

 private:
  struct SaveOutcome {
    bool wrote = false;
    std::optional<std::string> error;  // the core's message
    bool missing = false;              // the record no longer exists
  };
  // Writes the edited fields; reaches only the core, so the release hook can run it.
  SaveOutcome save_edits();
  void apply_optimized(const std::string& id, tavrin_core::commands::OptimizedPrompt result,
                       framework::Context<PromptEditor>& cx);
  void set_inputs_read_only(bool on, framework::App& app);
  void state_changed(framework::Context<PromptEditor>& cx);
  // Shows a stored change (made elsewhere) in the fields not being edited here.
  void adopt(const Prompt& stored, framework::Context<PromptEditor>& cx);
  void input_event(const framework::Entity<TextInput>& input, ui::text_input::TextInputEvent e,
                   framework::Context<PromptEditor>& cx);
  // Replaces an input's text without it counting as an edit.
  void set_program_text(const framework::Entity<TextInput>& input, std::string text, framework::App& app);
  std::vector<std::pair<framework::EntityId, int>> program_edits_;
};

}  // namespace tavrin::features::prompts
