/*
 * Runs the editor for one new or existing prompt, which saves itself. Typing sets a flag for the
 * field and starts a timer; when it fires, the flagged fields are merged into the stored record,
 * and a new prompt gets its id from the first save. Changes in the app state flow the other way,
 * into fields that are neither edited nor focused. Optimising locks the inputs, runs in the
 * background and writes its result through the same records. Once `gone` is set, no pending edit
 * is written, so a deleted prompt does not come back.
 */
#include "interface/features/prompts/prompt_editor.h"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <utility>

#include "core/app/commands/records.h"
#include "core/app/commands/reprocessing.h"
#include "core/runtime/runtime.h"
#include "core/support/log.h"
#include "core/support/unicode.h"
#include "interface/app/post_gate.h"
#include "interface/features/kit/editor/editor_panel.h"
#include "interface/features/kit/editor/footer_action.h"
#include "interface/features/kit/editor/page_plumbing.h"
#include "interface/features/kit/editor/text_area.h"
#include "interface/features/kit/editor/toggle_row.h"
#include "interface/framework/events.h"
#include "interface/framework/window.h"
#include "interface/theme/theme.h"
#include "interface/ui/button.h"
#include "interface/ui/field_chrome.h"
#include "interface/ui/icon.h"
#include "interface/ui/segmented_control.h"
#include "interface/ui/typography.h"
#include "interface/ui/units.h"

namespace tavrin::features::prompts {

using namespace framework;
using tavrin_core::commands::OptimizedPrompt;
using tavrin_core::models::PromptDraft;
using ui::rpx;
using ui::text_input::TextInputEvent;
namespace unicode = tavrin_core::support::unicode;

namespace {

spdlog::logger& log() { return tavrin_core::support::log::logger("tavrin::features::prompts"); }

// Compared with the text of the errors from records to tell a deleted prompt from other failures.
// If the wordings drift apart, a deletion is shown as an ordinary error and the editor stays open.
constexpr const char* kMissingPrompt = "This prompt no longer exists.";
constexpr const char* kOnlyWhenAskedInfo =
    "Auto picks this prompt only when you name it or ask for its format, such as \"make this an engineering "
    "task\".";

// The input holding `text` with the caret at its end.
Entity<ui::text_input::TextInput> make_input(App& app, ui::text_input::TextInput input, std::string text) {
  input.content = std::move(text);
  input.selected_range = {input.content.size(), input.content.size()};
  return app.new_entity<ui::text_input::TextInput>(std::move(input));
}

ui::text_input::TextInput multi_line_input(App& app, std::string label) {
  return ui::text_input::TextInput(app).label(std::move(label)).multi_line().line_spacing(3);
}

}  // namespace

// The later initialisers read the member `prompt`, since `opened` has been moved from; `prompt`
// therefore has to be declared before the members that use it. Without a prompt the fields start
// empty and both flags false.
PromptEditor::PromptEditor(std::optional<Prompt> opened, Entity<state::AppState> app_state,
                           std::shared_ptr<tavrin_core::app::Records> records_handle, App& app)
    : prompt(std::move(opened)),
      saved_id(prompt ? std::optional(prompt->id) : std::nullopt),
      state(std::move(app_state)),
      name_input(
          make_input(app, ui::text_input::TextInput(app).placeholder("Name"), prompt ? prompt->name : "")),
      instructions_input(
          make_input(app, multi_line_input(app, "Instructions"), prompt ? prompt->instructions : "")),
      prompt_input(make_input(app, multi_line_input(app, "Prompt"), prompt ? prompt->prompt : "")),
      last_saved_instructions(prompt ? prompt->instructions : ""),
      last_saved_prompt(prompt ? prompt->prompt : ""),
      optimized(prompt && prompt->optimized),
      only_when_asked(prompt && prompt->onlyWhenAsked),
      focus_handle(app.focus_handle()),
      records(std::move(records_handle)) {}

// Saves what is pending while there is still a context to report through, then sets `released` so
// that the destructor does not save again. A second call does nothing.
void PromptEditor::release(Context<PromptEditor>& cx) {
  if (released) return;
  auto_save_task.reset();
  perform_auto_save(cx);
  released = true;
}

PromptEditor::~PromptEditor() {
  // The pending timer goes with the editor; what it would have saved is saved now.
  try {
    // An exception that left the destructor would end the program, so failures here end in the
    // log. There is no context any more to show them in the editor.
    auto_save_task.reset();
    if (released) return;
    if (auto outcome = save_edits(); outcome.error)
      log().error("could not save the prompt on closing: {}", *outcome.error);
  } catch (const std::exception& e) {
    log().error("could not save the prompt on closing: {}", e.what());
  }
}

Entity<PromptEditor> PromptEditor::create(std::optional<Prompt> prompt, const Entity<state::AppState>& state,
                                          Window& window, App& app) {
  auto editor = app.new_entity<PromptEditor>(std::move(prompt), state, state.read(app).records, app);
  // The listeners are stored in the editor itself, so they hold it weakly; a strong handle would
  // keep it alive through its own members. This is also why they are set up here, after the entity
  // exists, and not in the constructor.
  auto weak = editor.downgrade();
  auto& self = editor.slot()->value;
  self.window_id = window.id();
  self.listeners.push_back(app.observe(state, [weak](App& a) {
    weak.update(a, [](PromptEditor& e, Context<PromptEditor>& cx) { e.state_changed(cx); });
  }));
  for (const auto& input : {self.name_input, self.instructions_input, self.prompt_input})
    self.listeners.push_back(
        app.subscribe<TextInputEvent>(input, [weak, input](App& a, const TextInputEvent& ev) {
          weak.update(a, [&](PromptEditor& e, Context<PromptEditor>& cx) { e.input_event(input, ev, cx); });
        }));
  // The list may already hold the record.
  editor.update(app, [](PromptEditor& e, Context<PromptEditor>& cx) { e.state_changed(cx); });
  return editor;
}

std::string PromptEditor::trimmed_text(const Entity<TextInput>& input) const {
  // Reads the input's slot directly and needs no App, which lets save_edits run from the
  // destructor.
  return std::string(unicode::trim(input.slot()->value.content));
}

std::optional<tavrin_core::models::Prompt> PromptEditor::current_persisted_prompt(App& app) const {
  // The list comes first because it shows changes made elsewhere; the prompt as opened is the
  // fallback. A prompt just created here has no fallback, so the result is empty until the list
  // holds it.
  if (!saved_id) return std::nullopt;
  for (const auto& p : state.read(app).prompts)
    if (kit::editor::same_id(p.id, *saved_id)) return p;
  if (prompt && kit::editor::same_id(prompt->id, *saved_id)) return prompt;
  return std::nullopt;
}

bool PromptEditor::can_optimize_prompt() const {
  // An optimised prompt has to be edited before it can be optimised again, as the edit clears
  // `optimized`.
  return saved_id && !trimmed_text(name_input).empty() && !trimmed_text(instructions_input).empty() &&
         !optimized && !is_optimizing;
}

bool PromptEditor::has_unsaved_edits() const { return !gone && edited.any(); }

// Takes no context and leaves reporting to the caller. The outcome stays empty when there is
// nothing to save or the draft is incomplete, carries an error when a call on records fails, and
// has `wrote` set after success.
PromptEditor::SaveOutcome PromptEditor::save_edits() {
  SaveOutcome outcome;
  if (!has_unsaved_edits() || !records) return outcome;
  PromptDraft next;
  if (saved_id) {
    // Onto the record as stored now: what changed elsewhere and was not
    // edited here (the pin above all) is kept.
    auto stored = records->find_prompt(*saved_id);
    if (!stored) {
      outcome.error = stored.error().message();
      outcome.missing = stored.error().message() == kMissingPrompt;
      return outcome;
    }
    // The optimised mark describes both long texts together, so the editor's value goes in when
    // either was edited and the stored one stays otherwise. Renaming a prompt leaves its mark
    // alone.
    const bool content = edited.instructions || edited.prompt;
    next = PromptDraft{edited.name ? trimmed_text(name_input) : stored->name,
                       edited.instructions ? trimmed_text(instructions_input) : stored->instructions,
                       edited.prompt ? trimmed_text(prompt_input) : stored->prompt,
                       stored->isPinned,
                       content ? optimized : stored->optimized,
                       edited.only_when_asked ? only_when_asked : stored->onlyWhenAsked};
  } else {
    next = PromptDraft{trimmed_text(name_input),
                       trimmed_text(instructions_input),
                       trimmed_text(prompt_input),
                       false,
                       optimized,
                       only_when_asked};
  }
  // An incomplete draft is not an error: nothing is written and the edit flags stay set, so a
  // later save takes those edits along. The prompt text itself may be empty.
  if (unicode::trim(next.name).empty() || unicode::trim(next.instructions).empty()) return outcome;
  auto saved = saved_id ? records->update_prompt(*saved_id, next) : records->create_prompt(next);
  if (!saved) {
    outcome.error = saved.error().message();
    outcome.missing = saved.error().message() == kMissingPrompt;
    return outcome;
  }
  outcome.wrote = true;
  // With the id kept, the next save updates this record; without it, each save of a new prompt
  // would create another one.
  saved_id = saved->id;
  last_saved_instructions = saved->instructions;
  last_saved_prompt = saved->prompt;
  // Cleared only after a successful write. A failed save leaves the flags set, so the same edits
  // are tried again with the next save.
  edited = {};
  return outcome;
}

void PromptEditor::perform_auto_save(Context<PromptEditor>& cx) {
  auto outcome = save_edits();
  if (outcome.missing) {
    // Deleted elsewhere: the editor closes without writing it back.
    gone = true;
    cx.emit(DismissEvent{});
  } else if (outcome.error) {
    error = kit::editor::failure_text("Failed to save prompt.", outcome.error);
  }
  cx.notify();
}

void PromptEditor::schedule_auto_save(Context<PromptEditor>& cx) {
  // A new edit takes the old message away, and the coming save sets a fresh one if it fails too.
  error.reset();
  kit::editor::restart_save_timer(*this, cx, kAutoSaveDelay, &PromptEditor::auto_save_task,
                                  &PromptEditor::perform_auto_save);
}

// Compares trimmed texts, so a space typed at the end keeps the optimised mark, while a changed
// word clears it. Typing the old text back does not restore the mark here.
void PromptEditor::handle_prompt_content_change(Context<PromptEditor>& cx) {
  if (optimized && (trimmed_text(instructions_input) != last_saved_instructions ||
                    trimmed_text(prompt_input) != last_saved_prompt))
    optimized = false;
  schedule_auto_save(cx);
}

void PromptEditor::set_program_text(const Entity<TextInput>& input, std::string text, App& app) {
  // Keeps a count per input of the Edited events still to come from text set by code. It is raised
  // before set_text so that it is in place whenever the event arrives, and input_event takes one
  // off for each.
  auto it = std::find_if(program_edits_.begin(), program_edits_.end(),
                         [&](auto& p) { return p.first == input.id(); });
  if (it == program_edits_.end()) it = program_edits_.insert(program_edits_.end(), {input.id(), 0});
  ++it->second;
  input.update(app, [&](TextInput& t, Context<TextInput>& cx) { t.set_text(std::move(text), cx); });
}

void PromptEditor::input_event(const Entity<TextInput>& input, TextInputEvent e, Context<PromptEditor>& cx) {
  Window* window = cx.app().window(window_id);
  switch (e) {
    case TextInputEvent::Escaped:
      // Moves the focus from the field to the editor, so the first Escape leaves the field and a
      // second one reaches key_down and closes the editor.
      if (window) window->focus(focus_handle);
      cx.notify();
      return;
    case TextInputEvent::Submitted: return;
    case TextInputEvent::Edited: break;
  }
  // Text the editor put there itself is no edit, wherever the focus is.
  for (auto& [id, pending] : program_edits_)
    if (id == input.id() && pending > 0) {
      --pending;
      return;
    }
  // An edit counts as the user's only while its input has the focus in a window that still exists.
  if (!window || !input.read(cx.app()).focus.is_focused(*window)) return;
  if (input == name_input) {
    // Lets render show the message about a missing name from now on; an untouched new prompt shows
    // none.
    name_touched = true;
    edited.name = true;
    schedule_auto_save(cx);
  } else if (input == instructions_input) {
    instructions_touched = true;
    edited.instructions = true;
    handle_prompt_content_change(cx);
  } else {
    edited.prompt = true;
    handle_prompt_content_change(cx);
  }
}

void PromptEditor::state_changed(Context<PromptEditor>& cx) {
  if (saved_id && !gone) {
    const auto& prompts = state.read(cx.app()).prompts;
    const auto listed = std::find_if(prompts.begin(), prompts.end(),
                                     [&](const Prompt& p) { return kit::editor::same_id(p.id, *saved_id); });
    if (listed != prompts.end()) {
      // A prompt created a moment ago may not be listed yet. Only a prompt that was in the list
      // before and is now missing counts as deleted.
      seen_in_list = true;
      // A list read before this editor's last save can land after it; the
      // store itself has the latest version.
      if (last_listed != *listed) {
        // Remembers the listed version, so the store is not read again for state changes that
        // leave this prompt as it was.
        last_listed = *listed;
        std::optional<Prompt> stored;
        if (records)
          if (auto found = records->find_prompt(*saved_id)) stored = std::move(*found);
        // If the store cannot be read, the listed version has to do.
        const Prompt& latest = stored ? *stored : *listed;
        // A second check, against what was last taken over: an outdated list entry can differ from
        // the previous one while the store still holds the version already shown.
        if (last_adopted != latest) {
          last_adopted = latest;
          adopt(latest, cx);
        }
      }
    } else if (seen_in_list) {
      // Deleted elsewhere: close without writing it back.
      gone = true;
      // With the timer stopped and `gone` set, neither the timer nor the destructor writes the
      // prompt again.
      auto_save_task.reset();
      cx.emit(DismissEvent{});
    }
  }
  cx.notify();
}

// Brings a version from outside into the editor field by field. What was edited here or has the
// focus stays as it is, so text does not change under the user's hands.
void PromptEditor::adopt(const Prompt& stored, Context<PromptEditor>& cx) {
  Window* window = cx.app().window(window_id);
  auto show = [&](const Entity<TextInput>& input, bool edited_here, const std::string& value) {
    // False means the input was left to the user, and then the text it is compared with must not
    // move either. An input that already holds the value returns true without being set again.
    if (edited_here || (window && input.read(cx.app()).focus.is_focused(*window))) return false;
    if (input.read(cx.app()).content != value) set_program_text(input, value, cx.app());
    return true;
  };
  show(name_input, edited.name, stored.name);
  if (show(instructions_input, edited.instructions, stored.instructions))
    last_saved_instructions = stored.instructions;
  if (show(prompt_input, edited.prompt, stored.prompt)) last_saved_prompt = stored.prompt;
  // The mark belongs to the two texts, so it follows the store only while neither has unsaved
  // edits and no optimisation is running.
  if (!edited.instructions && !edited.prompt && !is_optimizing) optimized = stored.optimized;
  if (!edited.only_when_asked) only_when_asked = stored.onlyWhenAsked;
}

void PromptEditor::set_only_when_asked(bool value, Context<PromptEditor>& cx) {
  // The toggle is also disabled in render during this time; this check covers calls that come by
  // another way.
  if (is_optimizing) return;
  only_when_asked = value;
  edited.only_when_asked = true;
  schedule_auto_save(cx);
}

void PromptEditor::set_show_prompt_text(bool value, Context<PromptEditor>& cx) {
  show_prompt_text = value;
  cx.notify();
}

void PromptEditor::toggle_pinned(Context<PromptEditor>& cx) {
  // Flips the pin as currently shown. The editor keeps no pin of its own, so the button changes
  // once the updated prompt arrives in the app state.
  auto shown = current_persisted_prompt(cx.app());
  if (!shown || !records) return;
  // Only the pin is stored; the texts keep their own save.
  auto pinned = records->set_prompt_pinned(shown->id, !shown->isPinned);
  if (!pinned && pinned.error().message() == kMissingPrompt) {
    // Deleted elsewhere: the editor closes.
    gone = true;
    auto_save_task.reset();
    cx.emit(DismissEvent{});
  } else if (!pinned) {
    error = kit::editor::failure_text("Failed to update pin state.", pinned.error().message());
  } else {
    error.reset();
  }
  cx.notify();
}

// Used around an optimisation, so that nothing typed in the meantime is overwritten by its result.
void PromptEditor::set_inputs_read_only(bool on, App& app) {
  for (const auto& input : {name_input, instructions_input, prompt_input})
    input.update(app, [on](TextInput& t, Context<TextInput>& cx) {
      t.read_only = on;
      cx.notify();
    });
}

void PromptEditor::optimize(Context<PromptEditor>& cx) {
  if (!can_optimize_prompt() || !records) return;
  // Id and instructions are copied now, because the background work outlives this call and must
  // not read the editor's fields.
  const std::string id = *saved_id;
  const std::string instructions = trimmed_text(instructions_input);
  // The save runs at once below, so the pending timer is dropped. `is_optimizing` is set before
  // that save, which blocks a second start and keeps adopt from changing the mark.
  auto_save_task.reset();
  error.reset();
  is_optimizing = true;
  // The optimisation goes ahead whatever this save gives.
  perform_auto_save(cx);
  // The save can find that the prompt was deleted; then there is nothing left to optimise.
  if (gone) return;
  set_inputs_read_only(true, cx.app());
  using Result = std::expected<OptimizedPrompt, std::string>;
  // Holds the editor weakly, so a long optimisation does not keep a closed editor alive. The
  // inputs are unlocked on success and on failure alike, before the result is looked at.
  auto finish = [weak = cx.weak_entity(), app = &cx.app(), id](Result result) {
    weak.update(*app, [&](PromptEditor& e, Context<PromptEditor>& cx) {
      e.is_optimizing = false;
      e.set_inputs_read_only(false, cx.app());
      if (!result)
        e.error = result.error();
      else
        e.apply_optimized(id, std::move(*result), cx);
      cx.notify();
    });
  };
  const auto& s = state.read(cx.app());
  s.runtime->spawn([runtime = s.runtime, reprocessing = s.reprocessing, gate = s.post_gate(), instructions,
                    finish]() -> boost::asio::awaitable<void> {
    // The optimisation is a task of its own, so that a failure of the task itself comes back
    // through join instead of ending this coroutine before it can report.
    auto running =
        runtime->spawn([reprocessing, instructions] { return reprocessing->optimize_prompt(instructions); });
    auto joined = co_await running.join();
    // Two layers can fail: the task, seen in `joined`, and the optimisation inside it, seen in
    // `*joined`. Both become plain text, so finish has a single error to show.
    Result result = !joined   ? Result(std::unexpected(joined.error().display()))
                    : *joined ? Result(std::move(**joined))
                              : Result(std::unexpected(joined->error().message()));
    // finish changes the editor and the App, so it is handed to the gate and not called from the
    // coroutine.
    gate->post([finish, result = std::move(result)]() mutable { finish(std::move(result)); });
  });
  cx.notify();
}

void PromptEditor::apply_optimized(const std::string& id, OptimizedPrompt result, Context<PromptEditor>& cx) {
  // A result that arrives after the prompt was deleted is dropped.
  if (gone) return;
  // Onto the stored record: the inputs were read-only meanwhile, so it holds
  // everything edited here.
  auto stored = records->find_prompt(id);
  if (!stored) {
    error = stored.error().message();
    return;
  }
  // Only the two texts and the optimised mark, the `true`, are new. Name, pin and the asking rule
  // come from the store, so a pin changed during the run is kept.
  PromptDraft next{stored->name, result.instructions,  result.prompt, stored->isPinned,
                   true,         stored->onlyWhenAsked};
  auto saved = records->update_prompt(id, next);
  if (!saved) {
    error = saved.error().message();
    return;
  }
  // Later edits are compared with these texts to decide whether the optimised mark still holds.
  last_saved_instructions = saved->instructions;
  last_saved_prompt = saved->prompt;
  optimized = true;
  // The stored result has replaced both texts, so their edits are settled. The flags for the name
  // and the toggle stay, since an earlier save of those may have failed.
  edited.instructions = edited.prompt = false;
  // Set as program text, so the resulting events do not count as typing, which would mark the
  // texts as edited and start another save.
  set_program_text(instructions_input, saved->instructions, cx.app());
  set_program_text(prompt_input, saved->prompt, cx.app());
}

void PromptEditor::delete_prompt(Context<PromptEditor>& cx) {
  // A prompt that was never saved has no record to delete.
  if (!saved_id || !records) return;
  auto deleted = records->delete_prompt(*saved_id);
  if (!deleted) {
    error = kit::editor::failure_text("Failed to delete prompt.", deleted.error().message());
    cx.notify();
    return;
  }
  // Set only after the deletion succeeded; on failure the editor stays open with its edits and
  // timer intact. From here on closing the editor writes nothing.
  gone = true;
  auto_save_task.reset();
  cx.emit(DismissEvent{});
}

void PromptEditor::key_down(const KeyDownEvent& e, Window& window, Context<PromptEditor>& cx) {
  // Escape in a field belongs to the field first (it hands the focus here).
  if (e.keystroke.key != "escape" || !(e.keystroke.modifiers == Modifiers{})) return;
  // Acts only when the editor itself has the focus, not one of its fields, and stops the event so
  // that handlers further out do not respond to the same key.
  if (!focus_handle.is_focused(window)) return;
  window.stop_propagation();
  cx.emit(DismissEvent{});
}

AnyElement PromptEditor::render(Window& window, Context<PromptEditor>& cx) {
  App& app = cx.app();
  const auto& colors = theme::ActiveTheme::theme(app).colors;
  auto weak = cx.weak_entity();
  // Wraps an editor action as a click handler. The handler holds the editor weakly, as the element
  // built here may outlive it.
  auto act = [weak](auto fn) {
    return [weak, fn](const ClickEvent&, Window&, App& a) {
      weak.update(a, [&](PromptEditor& e, Context<PromptEditor>& cx) { fn(e, cx); });
    };
  };
  const auto shown = current_persisted_prompt(app);
  const bool name_invalid = name_touched && trimmed_text(name_input).empty();
  // Hidden while the Prompt section is showing, because the message would stand under the wrong
  // text.
  const bool instructions_invalid =
      !show_prompt_text && instructions_touched && trimmed_text(instructions_input).empty();

  auto head = div().flex_col().gap(rpx(10));
  // The usage and pin row needs a known record, so a new prompt gets it once the list holds the
  // saved one.
  if (shown) {
    const bool pinned = shown->isPinned;
    // Only a count of exactly 1 takes the singular; 0 reads "Used 0 times".
    const std::string usage =
        shown->usage == 1 ? std::string("Used 1 time") : fmt::format("Used {} times", shown->usage);
    auto pin = ui::Typography::typeface(ui::button("prompt-pin", pinned ? "Unpin" : "Pin", true, window, app),
                                        ui::Face::Inter, 12, 400)
                   .flex_row()
                   .items_center()
                   .gap(rpx(4))
                   .p(rpx(1))
                   .text_color(colors.text_secondary)
                   .child(ui::icon::Icon{12, colors.text_secondary,
                                         pinned ? ui::icon::IconName::PinOff : ui::icon::IconName::Pin}
                              .render())
                   .child(text(pinned ? "Unpin" : "Pin"))
                   .on_click(act([](PromptEditor& e, Context<PromptEditor>& cx) { e.toggle_pinned(cx); }));
    std::move(head).child(div()
                              .flex_row()
                              .items_center()
                              .gap(rpx(10))
                              .p_y(rpx(2))
                              .child(ui::Typography::typeface(div(), ui::Face::Inter, 12, 500)
                                         .truncate()
                                         .text_color(colors.text_secondary)
                                         .child(text(usage)))
                              .child(div().flex_1().min_w(rpx(8)))
                              .child(ui::with_focus_ring(std::move(pin), "prompt-pin", window, app)));
  }
  auto name_group = div().flex_col().gap(rpx(8)).p_y(rpx(2)).child(
      ui::text_field::TextField{name_input, "prompt-name", false, name_invalid}.render(window, app));
  if (name_invalid) std::move(name_group).child(kit::editor::error_message("Name is required.", 11.5f));
  std::move(head).child(std::move(name_group));

  auto section = ui::SegmentedControl<bool>("prompt-section", {{false, "Instructions"}, {true, "Prompt"}},
                                            show_prompt_text, [weak](const bool& value, Window&, App& a) {
                                              weak.update(a, [&](PromptEditor& e, Context<PromptEditor>& cx) {
                                                e.set_show_prompt_text(value, cx);
                                              });
                                            });
  // One text area shows either of two inputs that both exist the whole time, so switching sections
  // loses neither text nor unsaved edits.
  auto long_text = div().flex_col().gap(rpx(8)).child(
      kit::editor::TextArea{show_prompt_text ? 180.f : 260.f, "prompt-text-area",
                            show_prompt_text ? prompt_input : instructions_input, 16, instructions_invalid});
  if (instructions_invalid)
    std::move(long_text).child(kit::editor::error_message("Instructions are required.", 11.5f));
  auto text_section = div()
                          .flex_col()
                          .gap(rpx(10))
                          .child(div().w(rpx(184)).child(std::move(section)))
                          .child(std::move(long_text));

  auto toggle = kit::editor::ToggleRow("only-when-asked", "Only when I ask", only_when_asked,
                                       [weak](bool value, Window&, App& a) {
                                         weak.update(a, [&](PromptEditor& e, Context<PromptEditor>& cx) {
                                           e.set_only_when_asked(value, cx);
                                         });
                                       })
                    .info(kOnlyWhenAskedInfo)
                    .enabled(!is_optimizing);

  // The title depends on how the editor was opened, so a new prompt stays "New Prompt" after its
  // first save, although the footer appears then. The close button saves nothing itself; pending
  // edits are written by release or the destructor.
  auto panel = kit::editor::EditorPanel("prompt-editor", prompt ? "Edit Prompt" : "New Prompt",
                                        [weak](const ClickEvent&, Window&, App& a) {
                                          weak.update(a, [](PromptEditor&, Context<PromptEditor>& cx) {
                                            cx.emit(DismissEvent{});
                                          });
                                        })
                   .child(std::move(head))
                   .child(std::move(text_section))
                   .child(std::move(toggle));
  if (error) std::move(panel).child(kit::editor::error_message(*error, 12));
  if (saved_id) {
    auto optimize_action = kit::editor::FooterAction::create(
        "prompt-optimize", is_optimizing ? "Optimizing" : "Optimize",
        act([](PromptEditor& e, Context<PromptEditor>& cx) { e.optimize(cx); }));
    optimize_action.icon = ui::icon::IconName::Sparkles;
    optimize_action.busy = is_optimizing;
    // The same test that optimize makes on entry, so the button is enabled only when a click would
    // pass it.
    optimize_action.enabled = can_optimize_prompt();
    auto delete_action = kit::editor::FooterAction::create(
        "prompt-delete", "Delete",
        act([](PromptEditor& e, Context<PromptEditor>& cx) { e.delete_prompt(cx); }));
    delete_action.icon = ui::icon::IconName::Trash2;
    delete_action.destructive = true;
    std::vector<AnyElement> footer;
    footer.push_back(std::move(optimize_action));
    footer.push_back(div().w(px(1)).h_full().flex_shrink_0().bg(colors.border.opacity(0.75f)));
    footer.push_back(std::move(delete_action));
    std::move(panel).footer(std::move(footer));
  }
  // The root carries the focus handle that Escape in a field hands the focus to, which is how the
  // next key press reaches key_down.
  return AnyElement(div()
                        .id("prompt-editor-root")
                        .size_full()
                        .track_focus(focus_handle)
                        .on_key_down([weak](const KeyDownEvent& e, Window& w, App& a) {
                          weak.update(
                              a, [&](PromptEditor& ed, Context<PromptEditor>& cx) { ed.key_down(e, w, cx); });
                        })
                        .child(std::move(panel)));
}

}  // namespace tavrin::features::prompts
