/*
 * Runs a stored transcription again with a prompt the user picks, and shows the outcome in the
 * same modal. The modal first draws a filterable prompt list; select_prompt starts the run and
 * sets run_started, and from then on render draws the result card. Progress and output are not
 * stored here: they arrive in the app state's snapshot, and each change there triggers a redraw.
 * The run id kept by select_prompt ties that shared phase to this modal. Opening and closing both
 * reset the shared state.
 */
#include "interface/features/transcriptions/reprocess_modal.h"

#include "core/app/commands/reprocessing.h"
#include "core/app/paste.h"
#include "core/prompt_selection.h"
#include "core/support/log.h"
#include "core/support/unicode.h"
#include "interface/features/kit/page_event.h"
#include "interface/features/kit/transcription/detail_field.h"
#include "interface/features/kit/transcription/failure_notice.h"
#include "interface/features/transcriptions/reprocess_prompt_row.h"
#include "interface/framework/events.h"
#include "interface/framework/window.h"
#include "interface/theme/theme.h"
#include "interface/ui/accessory_button.h"
#include "interface/ui/field_chrome.h"
#include "interface/ui/icon.h"
#include "interface/ui/primary_button.h"
#include "interface/ui/scrollbar.h"
#include "interface/ui/spinner.h"
#include "interface/ui/surfaces.h"
#include "interface/ui/typography.h"
#include "interface/ui/units.h"

namespace tavrin::features::transcriptions::reprocess_modal {

using namespace framework;
using tavrin_core::models::PromptOption;
using ui::rpx;
using Cx = Context<ReprocessModal>;
namespace unicode = tavrin_core::support::unicode;

namespace {

spdlog::logger& log() {
  return tavrin_core::support::log::logger("tavrin::features::transcriptions::reprocess_modal");
}

// A click that runs fn on the modal while it exists.
template <class F>
ui::ClickHandler on_modal(WeakEntity<ReprocessModal> weak, F fn) {
  return [weak, fn](const ClickEvent&, Window&, App& app) {
    weak.update(app, [&](ReprocessModal& m, Cx& cx) { fn(m, cx); });
  };
}

}  // namespace

// Keeps an option when either its name or its instructions contain the filter, ignoring case, and
// leaves the order as it was. The filter is one substring, not a list of words: "mail short" does
// not find "short mail".
std::vector<PromptOption> filter_prompt_options(std::vector<PromptOption> options, std::string_view filter) {
  if (filter.empty()) return options;
  // Lowered once, outside the loop over the options.
  const std::string needle = unicode::to_lower(filter);
  std::erase_if(options, [&](const PromptOption& o) {
    return unicode::to_lower(o.name).find(needle) == std::string::npos &&
           unicode::to_lower(o.instructions).find(needle) == std::string::npos;
  });
  return options;
}

// The weak handle is taken before the listeners are made, since the modal stores them and a strong
// one would keep it alive through its own subscriptions.
Entity<ReprocessModal> ReprocessModal::create(const Entity<state::AppState>& state,
                                              std::string transcription_id, Window& window, App& app) {
  // A phase left by an earlier run is never shown.
  state.read(app).reprocessing->reset_reprocessing_state();
  auto entity = app.new_entity<ReprocessModal>(state, std::move(transcription_id));
  const auto weak = entity.downgrade();
  entity.update(app, [&](ReprocessModal& m, Cx&) {
    m.focus_handle = app.focus_handle();
    m.filter_input = app.new_entity<TextInput>(
        TextInput(app).placeholder("Filter prompts...").placeholder_color([](const theme::Theme& t) {
          return t.overlay_tint(0.25f);
        }));
    // The phase of the run and the prompts both live in the app state, so without this observer
    // the card would not follow a run from Running to its end.
    m.listeners.push_back(app.observe(
        state, [weak](App& app) { weak.update(app, [](ReprocessModal&, Cx& cx) { cx.notify(); }); }));
    m.listeners.push_back(app.subscribe<ui::text_input::TextInputEvent>(
        m.filter_input,
        [weak, handle = WindowHandle(window)](App& app, const ui::text_input::TextInputEvent& e) {
          weak.update(app, [&](ReprocessModal& m, Cx& cx) {
            using E = ui::text_input::TextInputEvent;
            // A redraw is all an edit needs, because options() reads the filter text anew during
            // the render.
            if (e == E::Edited) cx.notify();
            if (e != E::Escaped) return;
            // The focus stays inside the modal (never the page behind it).
            if (Window* w = handle.get()) m.focus_handle.focus(*w);
          });
        }));
  });
  return entity;
}

// Derived on each call from the stored prompts and the text in the filter box. Nothing is cached,
// so prompts that change while the modal is open show up at the next render.
std::vector<PromptOption> ReprocessModal::options(App& app) const {
  const auto& s = app_state.read(app);
  return filter_prompt_options(tavrin_core::prompt_selection::prompt_options(s.prompts),
                               filter_input.read(app).text());
}

// The snapshot has one phase for the whole app, so it counts only when it carries the id of the
// run started here. Until then the answer is Idle: if this modal started run 5 and the snapshot
// still tells of run 4, nothing of run 4 is shown.
ReprocessModal::Phase ReprocessModal::shown_phase(App& app) const {
  const Phase& phase = app_state.read(app).snapshot.reprocessing;
  if (!run || phase.run != *run) return Phase(Phase::Idle);
  return phase;
}

// Only starts the run; the result comes later through the snapshot. The id that is returned on
// success is what shown_phase compares against.
void ReprocessModal::select_prompt(const std::string& prompt_id, Cx& cx) {
  auto started = app_state.read(cx.app()).reprocessing->reprocess_transcription(std::string(transcription_id),
                                                                                prompt_id);
  if (started)
    run = *started;
  else
    log().error("could not reprocess the transcription: {}", started.error().message());
  // render goes by this flag and not by run, so the modal leaves the prompt list with the first
  // choice, and nothing here sets it back.
  run_started = true;
  cx.notify();
}

// The toast is sent only after the copy succeeded; a failure ends in the log.
void ReprocessModal::copy_result(const std::string& text, Cx& cx) {
  auto copied = app_state.read(cx.app()).paste->copy_text(text);
  if (!copied) return log().error("could not copy the result: {}", copied.error().message());
  cx.emit(main_window::PageEvent(main_window::page_event::Toast{"Copied"}));
}

// Both Close buttons, the header's button and Cancel come through here, so the shared state is
// reset before the dismissal is announced, whichever way the modal is closed.
void ReprocessModal::close(Cx& cx) {
  app_state.read(cx.app()).reprocessing->reset_reprocessing_state();
  cx.emit(DismissEvent{});
}

AnyElement ReprocessModal::render_header(std::string title, Cx& cx) {
  const auto& colors = theme::ActiveTheme::theme(cx.app()).colors;
  return div()
      .flex_row()
      .items_center()
      .child(ui::Typography::typeface(div(), ui::Face::Inter, 16, 600)
                 .text_color(colors.text_primary)
                 .child(text(std::move(title))))
      .child(div().flex_1())
      .child(ui::CloseButton{"reprocess-close",
                             on_modal(cx.weak_entity(), [](auto& m, Cx& cx) { m.close(cx); })});
}

// Stacks the header, the filter box, the scrolling prompt list and the Cancel button. It is drawn
// until a prompt is chosen, and each keystroke in the filter box builds the list again.
AnyElement ReprocessModal::render_prompt_picker(Window& window, Cx& cx) {
  App& app = cx.app();
  const auto& t = theme::ActiveTheme::theme(app);
  const auto& colors = t.colors;
  const auto weak = cx.weak_entity();

  auto field = ui::field_chrome::field_chrome("reprocess-filter", filter_input, false, window, app, 10)
                   .flex_row()
                   .items_center()
                   .gap(rpx(8))
                   .p(rpx(10))
                   .child(ui::icon::Icon{13, colors.text_tertiary, ui::icon::IconName::Search}.render())
                   .child(ui::Typography::typeface(div(), ui::Face::Inter, 13, 400)
                              .flex_1()
                              .min_w(px(0))
                              .text_color(t.overlay_tint(0.85f))
                              .child(view(filter_input)));

  const auto shown = options(app);
  auto list = div().flex_col().flex_shrink_0();
  for (size_t i = 0; i < shown.size(); ++i) {
    auto row = reprocess_prompt_row::ReprocessPromptRow::create(
        ElementId("reprocess-prompt", i), shown[i].name, shown[i].instructions,
        on_modal(weak, [id = shown[i].id](ReprocessModal& m, Cx& cx) { m.select_prompt(id, cx); }));
    row.first = i == 0;
    // Written as i + 1 so that the unsigned size is never decremented. A single match is both
    // first and last.
    row.last = i + 1 == shown.size();
    std::move(list).child(std::move(row));
    // Lines go between rows only, so three rows get two of them.
    if (i + 1 < shown.size()) std::move(list).child(ui::hairline(app));
  }
  // Replaces the empty column, so the panel keeps its frame and says why it has no rows.
  if (shown.empty())
    list = ui::Typography::typeface(div(), ui::Face::Inter, 13, 400)
               .w_full()
               .flex()
               .justify_center()
               .pt(rpx(20))
               .pb(rpx(20))
               .text_color(colors.text_tertiary)
               .child(text("No matching prompts"));
  // The list takes the height of its rows up to the limit and scrolls beyond it, while the filter
  // box and Cancel stay in place outside the scrolling part.
  auto scroll = div().id("reprocess-prompt-list").overflow_y_scroll().max_h(rpx(240)).child(std::move(list));
  auto panel =
      div()
          .relative_pos()
          .rounded(rpx(10))
          .bg(colors.background)
          .child(ui::scrollbar::vertical_scrollbar(
              std::move(scroll), ui::scrollbar::keyed_scroll_handle("reprocess-prompt-list", window, app)))
          .child(div().absolute().inset(px(0)).rounded(rpx(10)).border(1).border_color(colors.border));

  return div()
      .w(rpx(440))
      .flex_col()
      .gap(rpx(16))
      .p(rpx(24))
      .child(render_header("Run with different prompt", cx))
      .child(std::move(field))
      .child(std::move(panel))
      .child(div().flex_row().justify_end().child(
          ui::AccessoryButton("reprocess-cancel", "Cancel").on_click(on_modal(weak, [](auto& m, Cx& cx) {
            m.close(cx);
          }))));
}

// Draws one card for all phases. The phase is read once at the top, so the body and the buttons
// below cannot disagree about it.
AnyElement ReprocessModal::render_result(Cx& cx) {
  App& app = cx.app();
  const auto& colors = theme::ActiveTheme::theme(app).colors;
  const auto weak = cx.weak_entity();
  const Phase phase = shown_phase(app);

  auto card =
      div().w(rpx(500)).flex_col().gap(rpx(16)).p(rpx(24)).child(render_header("Re-processed Output", cx));
  switch (phase.kind) {
    // Adds no body: the card then has just its header and the Close button. This is the state
    // between the choice of a prompt and the first snapshot that carries this run's id.
    case Phase::Idle: break;
    case Phase::Running:
      std::move(card).child(div()
                                .w_full()
                                .flex_col()
                                .items_center()
                                .gap(rpx(12))
                                .p_y(rpx(32))
                                .child(ui::Spinner{colors.text_secondary, 32}.render())
                                .child(ui::Typography::typeface(div(), ui::Face::Inter, 13, 500)
                                           .text_color(colors.text_secondary)
                                           .child(text("Processing..."))));
      break;
    // phase.text has two meanings: the output here, and the error message in the Failed case.
    case Phase::Finished:
      std::move(card).child(
          detail_field::DetailField{{}, "reprocess-result-text", phase.text, "Result", {}, {}});
      break;
    case Phase::Failed:
      std::move(card).child(failure_notice::failure_notice("Error", phase.text, app));
      break;
  }
  auto footer = div().flex_row().justify_end().gap(rpx(8));
  // A running card has no button in the footer, but the header's close button is still there.
  if (phase.kind != Phase::Running)
    std::move(footer).child(
        ui::AccessoryButton("reprocess-result-close", "Close").on_click(on_modal(weak, [](auto& m, Cx& cx) {
          m.close(cx);
        })));
  // The text is copied into the handler at render time, so the click copies what this card shows,
  // even if the shared phase has moved on since.
  if (phase.kind == Phase::Finished)
    std::move(footer).child(
        ui::PrimaryButton("reprocess-result-copy", "Copy")
            .on_click(on_modal(weak, [text = phase.text](auto& m, Cx& cx) { m.copy_result(text, cx); })));
  return std::move(card).child(std::move(footer));
}

AnyElement ReprocessModal::render(Window& window, Cx& cx) {
  // The root tracks focus_handle, which is where Escape in the filter box sends the focus. It does
  // so in both views, so the handle stays in use after the picker is gone.
  auto root = div().id("reprocess-modal").track_focus(focus_handle);
  return std::move(root).child(run_started ? render_result(cx) : render_prompt_picker(window, cx));
}

}  // namespace tavrin::features::transcriptions::reprocess_modal
