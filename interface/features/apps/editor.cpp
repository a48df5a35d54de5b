/*
 * Turns switch changes in a side panel into delayed writes to the record store. A setter keeps the
 * new value, marks it in edited and restarts a timer; when that fires, persist_current_values
 * calls save_edits, which puts the marked fields onto a freshly read record. The outcome then
 * becomes an error line in the panel or, for a missing record, a DismissEvent. Once gone is set,
 * no later save writes anything, and release or the destructor stores what the timer had not
 * reached.
 */
#include "interface/features/apps/editor.h"

#include <fmt/format.h>

#include "core/app/commands/records.h"
#include "core/support/log.h"
#include "interface/features/kit/app_icon.h"
#include "interface/features/kit/editor/editor_panel.h"
#include "interface/features/kit/editor/footer_action.h"
#include "interface/features/kit/editor/page_plumbing.h"
#include "interface/features/kit/editor/toggle_row.h"
#include "interface/framework/events.h"
#include "interface/framework/window.h"
#include "interface/ui/units.h"

namespace tavrin::features::apps {

using namespace framework;
using kit::editor::EditorPanel;
using kit::editor::FooterAction;
using kit::editor::ToggleRow;
using tavrin_core::models::AppPromptDefault;
using ui::rpx;

namespace {
spdlog::logger& log() { return tavrin_core::support::log::logger("tavrin::features::apps"); }
}  // namespace

// The switches read from app because record has already been moved from. This relies on app being
// declared before them in the class, since members are initialised in declaration order.
AppDefaultsEditor::AppDefaultsEditor(Entity<state::AppState> app_state, AppPromptDefault record)
    : app(std::move(record)),
      state(std::move(app_state)),
      prevent_auto_paste(app.preventAutoPaste),
      auto_pause_dictation_sessions(app.autoPauseDictationSessions) {}

Entity<AppDefaultsEditor> AppDefaultsEditor::create(const Entity<state::AppState>& state,
                                                    AppPromptDefault app, App& fw) {
  auto editor = fw.new_entity<AppDefaultsEditor>(state, std::move(app));
  // Set through the slot because the constructor gets no App to read the state with. The editor's
  // own shared pointer also lets the destructor save, where no App is at hand either.
  editor.slot()->value.records = state.read(fw).records;
  return editor;
}

// The timer is dropped before saving so it cannot fire for the same edits afterwards. A second
// call does nothing, and the destructor skips its own save once released is set.
void AppDefaultsEditor::release(Context<AppDefaultsEditor>& cx) {
  if (released) return;
  auto_save_task.reset();
  persist_current_values(cx);
  released = true;
}

// Calls save_edits directly, as there is no Context here to emit or notify with. The catch keeps a
// std::exception from leaving the destructor, which would terminate the program.
AppDefaultsEditor::~AppDefaultsEditor() {
  try {
    auto_save_task.reset();
    if (released) return;
    if (auto outcome = save_edits(); outcome.error)
      log().error("could not save the app defaults on closing: {}", *outcome.error);
  } catch (const std::exception& e) {
    log().error("could not save the app defaults on closing: {}", e.what());
  }
}

AppDefaultsEditor::SaveOutcome AppDefaultsEditor::save_edits() {
  SaveOutcome outcome;
  if (gone || !records || !edited.any()) return outcome;
  // Onto the record as stored now: the prompt choices and anything changed
  // elsewhere are kept.
  const auto listed = records->list_app_prompt_defaults();
  const AppPromptDefault* stored = kit::editor::stored_record(listed, app.id, outcome);
  if (!stored) return outcome;
  AppPromptDefault next = *stored;
  // With only the first switch touched, edited is {true, false}: preventAutoPaste is overwritten,
  // while autoPauseDictationSessions keeps its stored value even if this panel shows another one.
  if (edited.prevent_auto_paste) next.preventAutoPaste = prevent_auto_paste;
  if (edited.auto_pause) next.autoPauseDictationSessions = auto_pause_dictation_sessions;
  if (!kit::editor::wrote_update(records->update_app_prompt_default(next), outcome)) return outcome;
  // Reached only after a successful write. A failed one keeps the marks, so the next timer run or
  // release tries the same fields again.
  edited = {};
  return outcome;
}

void AppDefaultsEditor::persist_current_values(Context<AppDefaultsEditor>& cx) {
  auto outcome = save_edits();
  if (outcome.missing) {
    // Deleted elsewhere: the editor closes.
    gone = true;
    // gone is already set at this point, so the release or destructor that follows the dismissal
    // returns from save_edits at once.
    cx.emit(DismissEvent{});
  } else if (outcome.error) {
    error = kit::editor::failure_text("Failed to save app defaults.", outcome.error);
  }
  cx.notify();
}

// Every call starts the wait afresh: two changes 100 ms apart give one save, 350 ms after the
// first. An error from an earlier attempt is cleared because a new attempt is now due.
void AppDefaultsEditor::schedule_auto_save(Context<AppDefaultsEditor>& cx) {
  error.reset();
  kit::editor::restart_save_timer(*this, cx, kDefaultsAutoSaveDelay, &AppDefaultsEditor::auto_save_task,
                                  &AppDefaultsEditor::persist_current_values);
}

void AppDefaultsEditor::set_prevent_auto_paste(bool value, Context<AppDefaultsEditor>& cx) {
  prevent_auto_paste = value;
  // Marked whatever the value is, so switching on and back off within the delay still writes the
  // field once, with the final value.
  edited.prevent_auto_paste = true;
  schedule_auto_save(cx);
}

void AppDefaultsEditor::set_auto_pause_dictation_sessions(bool value, Context<AppDefaultsEditor>& cx) {
  auto_pause_dictation_sessions = value;
  edited.auto_pause = true;
  schedule_auto_save(cx);
}

// If the deletion fails, the editor stays open with the error, and a pending timer is left running
// so that unsaved changes still get written.
void AppDefaultsEditor::delete_configured_app(Context<AppDefaultsEditor>& cx) {
  error.reset();
  const std::string ids[] = {app.id};
  if (auto deleted = records->delete_app_prompt_defaults(ids); !deleted) {
    error = kit::editor::failure_text("Failed to delete app defaults.", deleted.error().message());
  } else {
    // Set together with dropping the timer, so no pending change is written for a record that has
    // just been deleted.
    gone = true;
    auto_save_task.reset();
    cx.emit(DismissEvent{});
  }
  cx.notify();
}

AnyElement AppDefaultsEditor::render(Window&, Context<AppDefaultsEditor>& cx) {
  auto weak = cx.weak_entity();
  // Builds a switch handler from a setter's member pointer. The handler holds only a weak handle,
  // so it does not keep the editor alive and does nothing once the editor is gone.
  auto change = [weak](void (AppDefaultsEditor::*set)(bool, Context<AppDefaultsEditor>&)) {
    return [weak, set](bool value, Window&, App& a) {
      weak.update(a, [&](AppDefaultsEditor& e, Context<AppDefaultsEditor>& cx) { (e.*set)(value, cx); });
    };
  };
  auto panel =
      EditorPanel("app-defaults-editor", fmt::format("{} Defaults", app.appName),
                  [weak](const ClickEvent&, Window&, App& a) {
                    // Only asks to be closed; a change still waiting for the timer is stored by
                    // release or the destructor.
                    weak.update(a, [](AppDefaultsEditor&, Context<AppDefaultsEditor>& cx) {
                      cx.emit(DismissEvent{});
                    });
                  })
          .leading(kit::AppIcon{app.appPath, state, 28})
          .child(div()
                     .flex_col()
                     .gap(rpx(8))
                     .child(ToggleRow("prevent-auto-paste", "Prevent auto-pasting", prevent_auto_paste,
                                      change(&AppDefaultsEditor::set_prevent_auto_paste)))
                     .child(ToggleRow("auto-pause-sessions", "Auto-pause sessions",
                                      auto_pause_dictation_sessions,
                                      change(&AppDefaultsEditor::set_auto_pause_dictation_sessions))));
  // The builder calls need an rvalue but change panel in place, so panel can still be used below
  // and is really moved only into the root div.
  if (error) std::move(panel).child(kit::editor::error_message(*error, 12));
  auto remove =
      FooterAction::create("app-defaults-delete", "Delete", [weak](const ClickEvent&, Window&, App& a) {
        weak.update(
            a, [](AppDefaultsEditor& e, Context<AppDefaultsEditor>& cx) { e.delete_configured_app(cx); });
      });
  remove.destructive = true;
  std::vector<AnyElement> footer;
  footer.push_back(std::move(remove));
  std::move(panel).footer(std::move(footer));
  return AnyElement(div().id("app-defaults-editor-root").size_full().child(std::move(panel)));
}

}  // namespace tavrin::features::apps
