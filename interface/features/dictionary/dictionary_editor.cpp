/*
 * Edits one dictionary entry and stores it through Records without a save button. User changes set
 * a flag in edited and restart a timer; when it fires, perform_auto_save calls save_edits, which
 * creates the entry or merges the flagged fields into the stored one. Closing goes through release
 * or, failing that, the destructor, and both drop the timer and save what is pending. The gone
 * flag stops every later save once the entry has been deleted, and a DismissEvent asks the owner
 * to close the editor.
 */
#include "interface/features/dictionary/dictionary_editor.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "core/app/commands/records.h"
#include "core/prompt_selection.h"
#include "core/support/log.h"
#include "core/support/unicode.h"
#include "interface/features/dictionary/field_card.h"
#include "interface/features/dictionary/regex_highlight.h"
#include "interface/features/kit/editor/editor_panel.h"
#include "interface/features/kit/editor/footer_action.h"
#include "interface/features/kit/editor/page_plumbing.h"
#include "interface/features/kit/editor/toggle_row.h"
#include "interface/framework/events.h"
#include "interface/framework/window.h"
#include "interface/theme/theme.h"
#include "interface/ui/typography.h"
#include "interface/ui/units.h"

namespace tavrin::features::dictionary {

using namespace framework;
using kit::editor::EditorPanel;
using kit::editor::FooterAction;
using kit::editor::ToggleRow;
using tavrin_core::models::DictionaryEntry;
using ui::rpx;
using ui::text_input::TextInputEvent;
namespace unicode = tavrin_core::support::unicode;
using kit::editor::same_id;

namespace {

spdlog::logger& log() { return tavrin_core::support::log::logger("tavrin::features::dictionary"); }

constexpr const char* kSmartInfo =
    "Teaches speech recognition and AI processing this word, so it's written this way even when it's "
    "misheard as something else.";

Entity<ui::text_input::TextInput> make_input(App& app, std::string text, std::string placeholder) {
  auto input = ui::text_input::TextInput(app)
                   .placeholder(std::move(placeholder))
                   .multi_line()
                   .line_spacing(3)
                   .max_height(160);
  input.content = std::move(text);
  // An empty selection at the end of the text puts the cursor after the existing content.
  input.selected_range = {input.content.size(), input.content.size()};
  return app.new_entity<ui::text_input::TextInput>(std::move(input));
}

ui::text_input::Highlighter regex_highlighter() {
  return [](std::string_view pattern, const theme::Theme& theme) { return regex_highlights(pattern, theme); };
}

}  // namespace

// The argument is moved into entry, which is declared first, so the later initializers must read
// entry and not opened. Without an entry all three options start off, which means a new entry is
// stored as case-sensitive unless the toggle is used. The highlighter is written straight into the
// input here, while set_regex_enabled goes through the input's own context.
DictionaryEditor::DictionaryEditor(std::optional<DictionaryEntry> opened, Entity<state::AppState> app_state,
                                   std::shared_ptr<tavrin_core::app::Records> records_handle, App& app)
    : entry(std::move(opened)),
      saved_id(entry ? std::optional(entry->id) : std::nullopt),
      state(std::move(app_state)),
      find_input(make_input(app, entry ? entry->findText : "", "Replace this")),
      replacement_input(make_input(app, entry ? entry->replaceText : "", "With this")),
      is_regex(entry && entry->isRegex),
      is_case_insensitive(entry && !entry->isCaseSensitive),
      is_smart(entry && entry->isSmart),
      records(std::move(records_handle)) {
  if (is_regex) find_input.slot()->value.highlighter = regex_highlighter();
}

Entity<DictionaryEditor> DictionaryEditor::create(std::optional<DictionaryEntry> entry,
                                                  const Entity<state::AppState>& state, Window& window,
                                                  App& app) {
  auto editor = app.new_entity<DictionaryEditor>(std::move(entry), state, state.read(app).records, app);
  // The listeners are stored in the editor itself, so they hold it weakly; a strong handle would
  // keep the editor alive through its own members.
  auto weak = editor.downgrade();
  auto& self = editor.slot()->value;
  self.window_id = window.id();
  self.field_listeners.push_back(app.observe(state, [weak](App& a) {
    weak.update(a, [](DictionaryEditor& e, Context<DictionaryEditor>& cx) { e.state_changed(cx); });
  }));
  for (const auto& input : {self.find_input, self.replacement_input})
    self.field_listeners.push_back(
        app.subscribe<TextInputEvent>(input, [weak, input](App& a, const TextInputEvent& ev) {
          if (ev != TextInputEvent::Edited) return;
          weak.update(a,
                      [&](DictionaryEditor& e, Context<DictionaryEditor>& cx) { e.input_edited(input, cx); });
        }));
  // Run once by hand so that an entry already in the list sets seen_in_list now; otherwise a
  // deletion arriving as the first state change would not be recognized.
  editor.update(app, [](DictionaryEditor& e, Context<DictionaryEditor>& cx) { e.state_changed(cx); });
  return editor;
}

// Dropping the timer first leaves this as the one remaining save. has_edits stays set after a
// successful save, but then edited is empty and save_edits returns without writing. Setting
// released keeps the destructor from saving a second time.
void DictionaryEditor::release(Context<DictionaryEditor>& cx) {
  if (released) return;
  auto_save_task.reset();
  if (has_edits) perform_auto_save(cx);
  released = true;
}

DictionaryEditor::~DictionaryEditor() {
  // The pending timer goes with the editor; what it would have saved is saved now.
  try {
    auto_save_task.reset();
    if (released || !has_edits) return;
    // There is no context left to show a message with, so a failure goes to the log. Exceptions
    // are caught as well, because one leaving a destructor would end the program.
    if (auto outcome = save_edits(); outcome.error)
      log().error("could not save the dictionary entry on closing: {}", *outcome.error);
  } catch (const std::exception& e) {
    log().error("could not save the dictionary entry on closing: {}", e.what());
  }
}

DictionaryEntryDraft DictionaryEditor::draft() const {
  return DictionaryEntryDraft{find_input.slot()->value.content, replacement_input.slot()->value.content,
                              is_regex, is_smart};
}

// Stores the pending changes and reports a core error or a missing entry in the outcome. An empty
// outcome does not prove that something was written: it also comes back when the entry is gone,
// nothing was edited or the texts are invalid. In the invalid case the edited flags stay set, so
// the next save attempt includes those fields again.
DictionaryEditor::SaveOutcome DictionaryEditor::save_edits() {
  SaveOutcome outcome;
  if (gone || !records || !edited.any()) return outcome;
  const DictionaryEntryDraft typed = draft();
  if (typed.validation_error()) return outcome;
  if (!saved_id) {
    // The toggle says case-insensitive while the record stores case-sensitive, hence the negation
    // here and in the update below.
    auto made = records->create_dictionary_entry(typed.find_text(), typed.replacement_text(), is_regex,
                                                 !is_case_insensitive, is_smart);
    if (!made) {
      outcome.error = made.error().message();
      return outcome;
    }
    // From here on the editor updates this record instead of creating another one. entry stays
    // empty, so key() remains "create" for as long as this editor lives.
    saved_id = made->id;
    edited = {};
    return outcome;
  }
  // Onto the entry as stored now: what changed elsewhere and was not
  // changed here is kept.
  const auto listed = records->list_dictionary_entries();
  const DictionaryEntry* stored = kit::editor::stored_record(listed, *saved_id, outcome);
  if (!stored) return outcome;
  // Example outside word mode: the store holds "teh" and "the", another place changes the first to
  // "tehh", and here only the replacement was edited to "The". The result is "tehh" and "The",
  // because edited.find is false.
  DictionaryEntry next = *stored;
  // A word is both texts, so a change of the word or of the mode writes both.
  const bool texts = typed.word_mode() && (edited.find || edited.replacement || edited.smart || edited.regex);
  if (edited.find || texts) next.findText = typed.find_text();
  if (edited.replacement || texts) next.replaceText = typed.replacement_text();
  if (edited.regex) next.isRegex = is_regex;
  if (edited.case_insensitive) next.isCaseSensitive = !is_case_insensitive;
  if (edited.smart) next.isSmart = is_smart;
  // What would be stored must be valid too, also with texts kept from the store.
  if (tavrin_core::prompt_selection::dictionary_search_text_error(next.findText, next.isRegex))
    return outcome;
  if (!kit::editor::wrote_update(records->update_dictionary_entry(next), outcome)) return outcome;
  // The flags are cleared only after a successful write; a failed update returns above and keeps
  // them for the next attempt.
  edited = {};
  return outcome;
}

// gone is set before the event goes out, so when the owner releases the editor in response,
// save_edits returns at once and does not write to the deleted entry.
void DictionaryEditor::close_as_gone(Context<DictionaryEditor>& cx) {
  gone = true;
  auto_save_task.reset();
  cx.emit(DismissEvent{});
}

void DictionaryEditor::perform_auto_save(Context<DictionaryEditor>& cx) {
  auto outcome = save_edits();
  if (outcome.missing)
    // Deleted elsewhere: the editor closes instead of typing into nothing.
    close_as_gone(cx);
  else if (outcome.error)
    error = kit::editor::failure_text("Failed to save dictionary entry.", outcome.error);
  cx.notify();
}

// Each change restarts the delay: with edits at 0 ms and 200 ms, the save runs at about 500 ms. An
// earlier error disappears as soon as the user changes something.
void DictionaryEditor::schedule_auto_save(Context<DictionaryEditor>& cx) {
  has_edits = true;
  error.reset();
  kit::editor::restart_save_timer(*this, cx, kDictionaryAutoSaveDelay, &DictionaryEditor::auto_save_task,
                                  &DictionaryEditor::perform_auto_save);
}

void DictionaryEditor::input_edited(const Entity<TextInput>& input, Context<DictionaryEditor>& cx) {
  // Text put there by the program is no edit.
  Window* window = cx.app().window(window_id);
  // Focus tells typing from text set by code, such as the copy made in set_smart_enabled; without
  // it such text would count as a user change.
  if (!window || !input.read(cx.app()).focus.is_focused(*window)) return;
  if (input == find_input) {
    show_validation = true;
    edited.find = true;
  } else {
    // In word mode this input is the "Word" field and carries the validation message. Otherwise
    // the message belongs to the find field, so typing a replacement does not bring it up.
    if (draft().word_mode()) show_validation = true;
    edited.replacement = true;
  }
  schedule_auto_save(cx);
}

void DictionaryEditor::set_regex_enabled(bool value, Context<DictionaryEditor>& cx) {
  is_regex = value;
  edited.regex = true;
  find_input.update(cx.app(), [value](TextInput& t, Context<TextInput>& tcx) {
    t.set_highlighter(value ? std::optional(regex_highlighter()) : std::nullopt, tcx);
  });
  schedule_auto_save(cx);
}

void DictionaryEditor::set_case_insensitive(bool value, Context<DictionaryEditor>& cx) {
  is_case_insensitive = value;
  edited.case_insensitive = true;
  schedule_auto_save(cx);
}

void DictionaryEditor::set_smart_enabled(bool value, Context<DictionaryEditor>& cx) {
  is_smart = value;
  edited.smart = true;
  // A replacement of only whitespace counts as empty and takes over the find text, so the word
  // field does not start blank: find "Kubernetes" with replacement "  " becomes "Kubernetes" in
  // both. A replacement that has text is left alone. The find text is copied before the other
  // input is updated.
  if (value && unicode::trim(replacement_input.read(cx.app()).content).empty()) {
    std::string find = find_input.read(cx.app()).content;
    replacement_input.update(cx.app(), [&](TextInput& t, Context<TextInput>& tcx) { t.set_text(find, tcx); });
  }
  schedule_auto_save(cx);
}

// An entry that was not saved yet has no id and there is nothing to delete. On failure the editor
// stays open with the message; on success it closes as gone, which also discards edits still
// waiting for the timer.
void DictionaryEditor::delete_entry(Context<DictionaryEditor>& cx) {
  if (!saved_id || !records) return;
  const std::string ids[] = {*saved_id};
  if (auto deleted = records->delete_dictionary_entries(ids); !deleted) {
    error = kit::editor::failure_text("Failed to delete dictionary entry.", deleted.error().message());
    cx.notify();
    return;
  }
  close_as_gone(cx);
}

// Runs on every AppState change. A freshly created entry has an id before the list shows it, so
// its absence counts as a deletion only after it has been seen there once.
void DictionaryEditor::state_changed(Context<DictionaryEditor>& cx) {
  if (saved_id && !gone) {
    const auto& entries = state.read(cx.app()).dictionary_entries;
    const bool listed = std::any_of(entries.begin(), entries.end(),
                                    [&](const DictionaryEntry& e) { return same_id(e.id, *saved_id); });
    if (listed)
      seen_in_list = true;
    else if (seen_in_list)
      // Deleted elsewhere: close without writing it back.
      close_as_gone(cx);
  }
  cx.notify();
}

AnyElement DictionaryEditor::render_matching_options(Context<DictionaryEditor>& cx) {
  const auto& colors = theme::ActiveTheme::theme(cx.app()).colors;
  auto weak = cx.weak_entity();
  // Builds the callback for a toggle from a setter, so the three rows share one path back into the
  // editor, and a callback that outlives the editor does nothing harmful through its weak handle.
  auto change = [weak](void (DictionaryEditor::*set)(bool, Context<DictionaryEditor>&)) {
    return [weak, set](bool value, Window&, App& a) {
      weak.update(a, [&](DictionaryEditor& e, Context<DictionaryEditor>& cx) { (e.*set)(value, cx); });
    };
  };
  // Turning on the regular expression mode disables this row but leaves is_smart as it was, so the
  // choice is still there when the mode is turned off again.
  auto smart = ToggleRow("smart-dictionary", "Smart dictionary", is_smart,
                         change(&DictionaryEditor::set_smart_enabled))
                   .info(is_regex ? fmt::format("{} Not available for regular expressions.", kSmartInfo)
                                  : std::string(kSmartInfo))
                   .enabled(!is_regex);
  return AnyElement(div()
                        .flex_col()
                        .gap(rpx(8))
                        .child(ui::Typography::typeface(div(), ui::Face::Inter, 11, 600)
                                   .text_color(colors.text_tertiary)
                                   .child(text("Matching Options")))
                        .child(ToggleRow("regular-expression", "Regular expression", is_regex,
                                         change(&DictionaryEditor::set_regex_enabled)))
                        .child(ToggleRow("case-insensitive", "Case-insensitive", is_case_insensitive,
                                         change(&DictionaryEditor::set_case_insensitive)))
                        .child(std::move(smart)));
}

AnyElement DictionaryEditor::render(Window&, Context<DictionaryEditor>& cx) {
  auto weak = cx.weak_entity();
  const DictionaryEntryDraft typed = draft();
  // Validation stays hidden until the user has typed, so a new, empty entry does not open with an
  // error.
  const std::optional<std::string> message = show_validation ? typed.validation_error() : std::nullopt;
  // The title follows entry, which is fixed at opening, while the Delete button below follows
  // saved_id. A new entry therefore keeps the title "New Entry" after its first save but gains the
  // button. The close button only emits DismissEvent; pending edits are stored when the editor is
  // released.
  auto panel = EditorPanel(
      "dictionary-editor", entry ? "Edit Entry" : "New Entry", [weak](const ClickEvent&, Window&, App& a) {
        weak.update(a, [](DictionaryEditor&, Context<DictionaryEditor>& cx) { cx.emit(DismissEvent{}); });
      });
  if (typed.word_mode()) {
    std::move(panel).child(FieldCard{ElementId("word"), message, "Word", replacement_input});
  } else {
    std::move(panel)
        .child(FieldCard{ElementId("replace-this"), message, "Replace this", find_input})
        .child(FieldCard{ElementId("with-this"), std::nullopt, "With this", replacement_input});
  }
  std::move(panel).child(render_matching_options(cx));
  if (error) std::move(panel).child(kit::editor::error_message(*error, 12));
  if (saved_id) {
    auto remove =
        FooterAction::create("dictionary-delete", "Delete", [weak](const ClickEvent&, Window&, App& a) {
          weak.update(a, [](DictionaryEditor& e, Context<DictionaryEditor>& cx) { e.delete_entry(cx); });
        });
    remove.destructive = true;
    std::vector<AnyElement> footer;
    footer.push_back(std::move(remove));
    std::move(panel).footer(std::move(footer));
  }
  return AnyElement(div().id("dictionary-editor-root").size_full().child(std::move(panel)));
}

}  // namespace tavrin::features::dictionary
