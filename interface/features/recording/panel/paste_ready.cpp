/*
 * Connects the pending-text input to the core in both directions and draws the controls around it.
 * Typed edits leave through on_text_input_event and core changes arrive through follow_app_state;
 * both consult the shared follower, which decides what is passed on. The menu sets prompt_id,
 * which the re-run button then uses, while pasting takes the input's own text. The event and click
 * callbacks hold weak handles to the editor, so they do nothing once it is gone.
 */
#include "interface/features/recording/panel/paste_ready.h"

#include <boost/asio/awaitable.hpp>

#include "core/app/paste.h"
#include "core/app/recording_controls.h"
#include "core/app/recording_panel.h"
#include "core/prompt_selection.h"
#include "core/runtime/runtime.h"
#include "core/support/log.h"
#include "interface/features/recording/escape.h"
#include "interface/features/recording/gradient_ring.h"
#include "interface/features/recording/hover_fill.h"
#include "interface/theme/theme.h"
#include "interface/ui/button.h"
#include "interface/ui/icon.h"
#include "interface/ui/spinner.h"
#include "interface/ui/typography.h"
#include "interface/ui/units.h"

namespace tavrin::features::recording::panel::paste_ready {

using namespace framework;
using tavrin_core::state::PendingPasteProcessing;
using ui::Face;
using ui::rpx;
using ui::Typography;
using ui::text_input::TextInput;
using ui::text_input::TextInputEvent;

namespace {

spdlog::logger& log() {
  return tavrin_core::support::log::logger("tavrin::features::recording::panel::paste_ready");
}

// A 1-px outline drawn over its parent's content, stroked as one path (a
// bordered box would cut its outline out of a filled shape every frame).
AnyElement ring(Hsla color, float radius) { return gradient_ring(color, color, radius); }

// The pills' fill under the pointer.
constexpr float kHoveredFill = 0.2f;

// Built afresh from the current prompts on each call, so callers must copy what they want to keep
// beyond the returned vector.
std::vector<tavrin_core::models::PromptOption> options(const state::AppState& s) {
  return tavrin_core::prompt_selection::prompt_options(s.prompts);
}

}  // namespace

// The id is taken as it stands, without checking that it still names an option. When it does not,
// current_option returns nothing and re-run is unavailable.
std::string initial_prompt_id(const tavrin_core::state::AppStateSnapshot& s) {
  if (s.last_prompt_id) return *s.last_prompt_id;
  if (s.active_prompt) return s.active_prompt->id;
  return "none";
}

// Fills the input before subscribing to it, and seeds the follower before observing the app state,
// so the starting text is not taken for a user's edit.
Entity<PasteReady> PasteReady::create(const Entity<state::AppState>& app_state, Window& window, App& app) {
  const auto& snapshot = app_state.read(app).snapshot;
  const std::string initial = snapshot.pending_paste_text.value_or("");
  auto input = app.new_entity<TextInput>(TextInput(app).label("Transcription").multi_line());
  input.update(app, [&](TextInput& t, Context<TextInput>& cx) {
    t.focus.tab_stop(true);
    t.set_text(initial, cx);
  });
  auto editor = app.new_entity<PasteReady>();
  // The listeners are stored in the editor itself, so a strong handle captured in them would let
  // the editor keep itself alive.
  auto weak = editor.downgrade();
  editor.update(app, [&](PasteReady& p, Context<PasteReady>&) {
    p.app_state = app_state;
    p.text_input = input;
    p.prompt_id = initial_prompt_id(snapshot);
    // This is the text already placed in the input, so a later report of the same text changes
    // nothing. If there was none, the input starts empty and the first text reported later counts
    // as new.
    p.follower.last_reported = snapshot.pending_paste_text;
    p.listeners.push_back(app.subscribe<TextInputEvent>(input, [weak](App& a, const TextInputEvent& e) {
      weak.update(a, [&](PasteReady& self, Context<PasteReady>& cx) { self.on_text_input_event(e, cx); });
    }));
    p.listeners.push_back(app.observe(app_state, [weak](App& a) {
      weak.update(a, [](PasteReady& self, Context<PasteReady>& cx) { self.follow_app_state(cx); });
    }));
  });
  input.read(app).focus.focus(window);
  return editor;
}

// Runs on each app state change, not just on changes to the text. The follower compares the core's
// text with the input's current content and returns a replacement only when the input has to
// change.
void PasteReady::follow_app_state(Context<PasteReady>& cx) {
  App& app = cx.app();
  const std::optional<std::string> core_text = app_state.read(app).snapshot.pending_paste_text;
  const std::string editor_text = text_input.read(app).content;
  if (auto replacement = follower.reported(core_text, editor_text)) {
    // set_text puts the cursor at the end, ends any composition and emits
    // Edited, which edited() then finds equal to what the core holds.
    text_input.update(app, [&](TextInput& t, Context<TextInput>& tcx) { t.set_text(*replacement, tcx); });
  }
  // Needed even without a replacement, because render also shows the prompts, the re-run's
  // progress and its failure message from the same state.
  cx.notify();
}

void PasteReady::on_text_input_event(TextInputEvent event, Context<PasteReady>& cx) {
  App& app = cx.app();
  const auto& s = app_state.read(app);
  switch (event) {
    case TextInputEvent::Edited: {
      std::string text = text_input.read(app).content;
      // The follower records the edit before it is sent, so its echo can be recognised however
      // soon it comes back.
      if (follower.edited(text)) s.panel->update_pending_paste_text(std::move(text));
      break;
    }
    // Submitting in the input does not paste; Ctrl+Enter is handled in on_key_down.
    case TextInputEvent::Submitted: break;
    case TextInputEvent::Escaped: escape(*s.panel, *s.controls, s.snapshot); break;
  }
}

// Only Enter and Control are tested, so Ctrl+Shift+Enter pastes too. Any other key is left to
// propagate, which keeps plain Enter available to the multi-line input.
void PasteReady::on_key_down(const KeyDownEvent& event, Window& window, Context<PasteReady>& cx) {
  const auto& k = event.keystroke;
  if (k.key != "enter" || !k.modifiers.control) return;
  window.stop_propagation();
  paste(cx);
}

// Reads the input rather than the snapshot, so the newest typing is pasted even if the core has
// not reported it back yet. The task gets its own copies of the text and the paste handle and does
// not refer to the editor.
void PasteReady::paste(Context<PasteReady>& cx) {
  App& app = cx.app();
  std::string text = text_input.read(app).content;
  const auto& s = app_state.read(app);
  auto paste = s.paste;
  // The core hides the panel at once and pastes on its runtime; a failed
  // paste comes back as the pending paste, with this text.
  s.runtime->spawn([paste, text = std::move(text)]() -> boost::asio::awaitable<void> {
    auto pasting = paste->paste_pending_text(text);
    auto pasted = co_await std::move(pasting);
    if (!pasted) log().error("could not paste the pending text: {}", pasted.error().message());
  });
}

// Returns a copy, because the options searched here are a temporary list that ends with the loop.
std::optional<tavrin_core::models::PromptOption> PasteReady::current_option(App& app) const {
  for (auto& option : options(app_state.read(app)))
    if (option.id == prompt_id) return option;
  return std::nullopt;
}

// Needs a prompt that still exists, no re-run in progress and a source to process again. Both
// render and the click handler ask this, so the look and the action follow one rule.
bool PasteReady::rerun_available(App& app) const {
  const auto& s = app_state.read(app).snapshot;
  return current_option(app) && s.pending_paste_processing.kind != PendingPasteProcessing::Reprocessing &&
         s.pending_paste_source.has_value();
}

std::vector<ui::menu::MenuEntry> PasteReady::prompt_entries(App& app, WeakEntity<PasteReady> self) const {
  std::vector<ui::menu::MenuEntry> entries;
  for (auto& option : options(app_state.read(app))) {
    // The id is captured by value because the option list is gone by the time an entry is clicked.
    // Choosing an entry only changes the selection; the re-run waits for its own button.
    auto entry = ui::menu::MenuEntry::item(option.name, [self, id = option.id](Window&, App& a) {
      self.update(a, [&](PasteReady& p, Context<PasteReady>& cx) {
        p.prompt_id = id;
        cx.notify();
      });
    });
    entry.checked = option.id == prompt_id;
    entries.push_back(std::move(entry));
  }
  return entries;
}

AnyElement PasteReady::render(Window& window, Context<PasteReady>& cx) {
  App& app = cx.app();
  const auto& theme = theme::ActiveTheme::theme(app);
  const auto& snapshot = app_state.read(app).snapshot;
  const auto current = current_option(app);
  const std::string label = current ? current->name : "Clean";
  const bool running = snapshot.pending_paste_processing.kind == PendingPasteProcessing::Reprocessing;
  const bool available = rerun_available(app);
  auto self = cx.weak_entity();

  // The zero minimum width lets this button shrink beside the re-run pill, so a long prompt name
  // is truncated instead of pushing the pill out.
  auto menu_button =
      ui::button("paste-prompt-menu", label, true, window, app)
          .relative_pos()
          .flex_1()
          .min_w(px(0))
          .h(rpx(30))
          .p_x(rpx(10))
          .flex_row()
          .items_center()
          .gap(rpx(8))
          .rounded(px(9999))
          .bg(white().opacity(0.08f))
          .on_click([self, anchor = anchor](const ClickEvent&, Window& w, App& a) {
            auto editor = self.upgrade();
            if (!editor) return;
            // The entries are built at the click, so the list and its check mark show the prompts
            // and selection of that moment rather than of the last render.
            ui::menu_list::open(editor.read(a).prompt_entries(a, self),
                                ui::menu::AnchorElement{anchor.bounds, ui::menu::Side::Above}, w, a);
          })
          .child(anchor.tracker())
          .child(Typography::typeface(div(), Face::Inter, 12, 500)
                     .min_w(px(0))
                     .overflow_hidden()
                     .truncate()
                     .text_color(white().opacity(0.88f))
                     .child(text(label)))
          .child(div().flex_1())
          .child(ui::icon::Icon{10, white().opacity(0.6f), ui::icon::IconName::ChevronsUpDown}.render())
          .child(ring(white().opacity(0.18f), 15));
  menu_button = ui::with_focus_ring(std::move(menu_button), "paste-prompt-menu", window, app);

  const std::string rerun_label = running ? "Re-running" : "Re-run";
  // An unavailable button is drawn at half opacity, all but the spinner,
  // which keeps its grey to stay visible on the dark pill.
  const float dim = available ? 1.f : 0.5f;
  auto rerun =
      Typography::typeface(ui::button("paste-reprocess", rerun_label, available, window, app), Face::Inter,
                           12, 600)
          .relative_pos()
          .flex_grow(0)
          .flex_shrink(0)
          .h(rpx(30))
          .p_x(rpx(12))
          .flex_row()
          .items_center()
          .gap(rpx(5))
          .rounded(px(9999))
          .hover_fill(hover_fill(white().opacity(0.12f), white().opacity(kHoveredFill), available, dim))
          .text_color(white().opacity(dim))
          .whitespace_nowrap();
  // An unavailable button gets no click handler at all, besides being drawn dimmed.
  if (available) {
    std::move(rerun).on_click([self](const ClickEvent&, Window&, App& a) {
      auto editor = self.upgrade();
      if (!editor) return;
      const auto& p = editor.read(a);
      // The state can change between drawing and clicking, so availability is tested again. This
      // test also guarantees that current_option has a value, which the next line dereferences
      // unchecked.
      if (!p.rerun_available(a)) return;
      p.app_state.read(a).controls->reprocess_pending_paste(p.current_option(a)->id);
    });
  }
  // A running re-run makes the button unavailable, so the spinner always sits on a dimmed pill.
  if (running) rerun.add_child(ui::Spinner{theme.colors.text_secondary, 16}.render());
  rerun.add_child(text(rerun_label));
  // The radius of 15 is half the pill's height of 30, matching its fully rounded ends. When
  // unavailable, the outline's opacity is 0.22 × 0.5 = 0.11.
  rerun.add_child(ring(white().opacity(0.22f * dim), 15));
  rerun = ui::with_focus_ring(std::move(rerun), "paste-reprocess", window, app);

  // The key handler sits on the column that holds both the pills and the text, so the shortcut is
  // not tied to the input alone.
  auto root =
      div()
          .flex_col()
          .gap(rpx(10))
          .on_key_down([self](const KeyDownEvent& e, Window& w, App& a) {
            self.update(a, [&](PasteReady& p, Context<PasteReady>& pcx) { p.on_key_down(e, w, pcx); });
          })
          .child(div().flex_row().gap(rpx(8)).child(std::move(menu_button)).child(std::move(rerun)));
  if (snapshot.pending_paste_processing.kind == PendingPasteProcessing::Failed)
    root.add_child(Typography::typeface(div(), Face::Inter, 11, 500)
                       .text_color(theme.colors.danger.opacity(0.9f))
                       .child(text(snapshot.pending_paste_processing.message)));
  // The input's box has a fixed height of 96, so a long text does not make the panel taller.
  root.add_child(Typography::typeface(div(), Face::Inter, 13, 500)
                     .relative_pos()
                     .p_y(rpx(4))
                     .p_x(rpx(6))
                     .rounded(rpx(12))
                     .bg(white().opacity(0.07f))
                     .text_color(white().opacity(0.9f))
                     .child(div().h(rpx(96)).p_x(rpx(5)).child(view(text_input)))
                     .child(ring(white().opacity(0.16f), 12)));
  // Stays enabled during a re-run and pastes whatever the input holds at the click. The outline's
  // radius of 16 is again half the height, here 32.
  auto paste_button =
      Typography::typeface(ui::button("paste-ready-paste", "Paste", true, window, app), Face::Inter, 13, 600)
          .relative_pos()
          .h(rpx(32))
          .flex_row()
          .items_center()
          .justify_center()
          .rounded(px(9999))
          .hover_fill(hover_fill(white().opacity(0.12f), white().opacity(kHoveredFill), true))
          .text_color(white())
          .on_click([self](const ClickEvent&, Window&, App& a) {
            self.update(a, [](PasteReady& p, Context<PasteReady>& pcx) { p.paste(pcx); });
          })
          .child(text("Paste"))
          .child(ring(white().opacity(0.22f), 16));
  root.add_child(ui::with_focus_ring(std::move(paste_button), "paste-ready-paste", window, app));
  return root;
}

}  // namespace tavrin::features::recording::panel::paste_ready
