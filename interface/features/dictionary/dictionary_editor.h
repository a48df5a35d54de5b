#pragma once
// The side-panel editor of one dictionary entry. It saves itself 300 ms
// after the last change, writing only what was changed in it onto the entry
// as it is stored at that moment; opening and closing it writes nothing of
// its own, and an entry deleted elsewhere closes it.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/models.h"
#include "interface/app/state.h"
#include "interface/features/dictionary/presentation.h"
#include "interface/framework/app.h"
#include "interface/framework/element.h"
#include "interface/ui/text_input.h"

namespace tavrin_core::app {
class Records;
}

namespace tavrin::features::dictionary {

inline constexpr auto kDictionaryAutoSaveDelay = std::chrono::milliseconds(300);

class DictionaryEditor {
 public:
  using DictionaryEntry = tavrin_core::models::DictionaryEntry;
  using TextInput = ui::text_input::TextInput;

  static framework::Entity<DictionaryEditor> create(std::optional<DictionaryEntry> entry,
                                                    const framework::Entity<state::AppState>& state,
                                                    framework::Window& window, framework::App& app);
  DictionaryEditor(std::optional<DictionaryEntry> entry, framework::Entity<state::AppState> state,
                   std::shared_ptr<tavrin_core::app::Records> records, framework::App& app);
  // What is still unsaved is stored at once; the page calls it as it drops
  // the editor, and the destructor does when nobody did.
  void release(framework::Context<DictionaryEditor>& cx);
  ~DictionaryEditor();
  DictionaryEditor(DictionaryEditor&&) = delete;

  // The page's key of this editor: the entry's id, or "create".
  std::string key() const { return entry ? entry->id : std::string("create"); }
  DictionaryEntryDraft draft() const;

  void schedule_auto_save(framework::Context<DictionaryEditor>& cx);
  void perform_auto_save(framework::Context<DictionaryEditor>& cx);
  void set_regex_enabled(bool value, framework::Context<DictionaryEditor>& cx);
  void set_case_insensitive(bool value, framework::Context<DictionaryEditor>& cx);
  void set_smart_enabled(bool value, framework::Context<DictionaryEditor>& cx);
  void delete_entry(framework::Context<DictionaryEditor>& cx);
  framework::AnyElement render_matching_options(framework::Context<DictionaryEditor>& cx);
  framework::AnyElement render(framework::Window& window, framework::Context<DictionaryEditor>& cx);

  std::optional<DictionaryEntry> entry;
  std::optional<std::string> saved_id;
  framework::Entity<state::AppState> state;
  framework::Entity<TextInput> find_input;
  framework::Entity<TextInput> replacement_input;
  bool is_regex = false;
  bool is_case_insensitive = false;
  bool is_smart = false;
  bool show_validation = false;
  bool has_edits = false;
  std::optional<framework::Timer> auto_save_task;
  std::optional<std::string> error;
  std::vector<framework::Subscription> field_listeners;

  // The fields changed here since the last successful save; only these are written.
  struct Edited {
    bool find = false, replacement = false, regex = false, case_insensitive = false, smart = false;
    bool any() const { return find || replacement || regex || case_insensitive || smart; }
  } edited;
  // Set once AppState's list has shown the stored entry: its later absence
  // means it was deleted elsewhere.
  bool seen_in_list = false;
  // Deleted (here or elsewhere): nothing is saved any more.
  bool gone = false;
  bool released = false;
  framework::WindowId window_id = 0;
  std::shared_ptr<tavrin_core::app::Records> records;

 private:
  struct SaveOutcome {
    std::optional<std::string> error;  // the core's message
    bool missing = false;              // the entry no longer exists
  };
  // Writes the changed fields; reaches only the core, so the release hook can run it.
  SaveOutcome save_edits();
  void state_changed(framework::Context<DictionaryEditor>& cx);
  void input_edited(const framework::Entity<TextInput>& input, framework::Context<DictionaryEditor>& cx);
  void close_as_gone(framework::Context<DictionaryEditor>& cx);
};

}  // namespace tavrin::features::dictionary
