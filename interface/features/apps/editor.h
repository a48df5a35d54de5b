#pragma once
// The side-panel editor of one configured application's defaults: its two
// switches are saved 250 ms after the last change, only what was changed,
// onto the record as it is stored at that moment; opening and closing it
// writes nothing of its own.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/models.h"
#include "interface/app/state.h"
#include "interface/framework/app.h"
#include "interface/framework/element.h"

namespace tavrin::features::apps {

inline constexpr auto kDefaultsAutoSaveDelay = std::chrono::milliseconds(250);

class AppDefaultsEditor {
 public:
  using AppPromptDefault = tavrin_core::models::AppPromptDefault;

  static framework::Entity<AppDefaultsEditor> create(const framework::Entity<state::AppState>& state,
                                                     AppPromptDefault app, framework::App& fw);
  AppDefaultsEditor(framework::Entity<state::AppState> state, AppPromptDefault app);
  // What is still unsaved is stored at once; the page calls it as it drops
  // the editor, and the destructor does when nobody did.
  void release(framework::Context<AppDefaultsEditor>& cx);
  ~AppDefaultsEditor();
  AppDefaultsEditor(AppDefaultsEditor&&) = delete;

  void set_prevent_auto_paste(bool value, framework::Context<AppDefaultsEditor>& cx);
  void set_auto_pause_dictation_sessions(bool value, framework::Context<AppDefaultsEditor>& cx);
  void schedule_auto_save(framework::Context<AppDefaultsEditor>& cx);
  void persist_current_values(framework::Context<AppDefaultsEditor>& cx);
  void delete_configured_app(framework::Context<AppDefaultsEditor>& cx);
  framework::AnyElement render(framework::Window& window, framework::Context<AppDefaultsEditor>& cx);

  AppPromptDefault app;
  std::optional<framework::Timer> auto_save_task;
  std::optional<std::string> error;
  framework::Entity<state::AppState> state;
  bool prevent_auto_paste = false;
  bool auto_pause_dictation_sessions = false;

  // The switches changed here since the last successful save; only these are written.
  struct Edited {
    bool prevent_auto_paste = false, auto_pause = false;
    bool any() const { return prevent_auto_paste || auto_pause; }
  } edited;
  // Deleted (here or elsewhere): nothing is saved any more.
  bool gone = false;
  bool released = false;
  std::shared_ptr<tavrin_core::app::Records> records;

 private:
  struct SaveOutcome {
    std::optional<std::string> error;
    bool missing = false;
  };
  SaveOutcome save_edits();
};

}  // namespace tavrin::features::apps
