/*
 * Draws a prompt as a modal card that fades and grows in, takes one answer and fades out before
 * the prompt is told. The prompt builder keeps one dialog per prompt in the window's state and
 * renders it on each call. Button clicks, a press on the backdrop and the escape key all end in
 * the same answering step, which records the time and schedules the reply. Opacity and scale are
 * worked out from the opening and answering times alone, so no other animation state is kept.
 */
#include "interface/ui/confirmation_dialog.h"

#include <algorithm>
#include <chrono>

#include "interface/theme/motion.h"
#include "interface/theme/theme.h"
#include "interface/ui/confirmation_dialog_button.h"
#include "interface/ui/scale.h"
#include "interface/ui/typography.h"
#include "interface/ui/units.h"

namespace tavrin::ui::confirmation_dialog {

namespace fw = framework;

std::vector<Answer> answers_for(fw::PromptLevel level, const std::vector<PromptButton>& buttons,
                                fw::App& app) {
  std::vector<Answer> out;
  for (const auto& b : buttons) {
    auto h = app.focus_handle();
    h.tab_stop(true);
    // At level Info no answer is destructive. At another level, a delete button and one of kind
    // Cancel get true and false.
    out.push_back({b.label, h, level != fw::PromptLevel::Info && b.kind != PromptButton::Kind::Cancel});
  }
  return out;
}

std::optional<std::size_t> cancel_index_for(const std::vector<PromptButton>& buttons) {
  for (std::size_t i = 0; i < buttons.size(); ++i)
    if (buttons[i].kind == PromptButton::Kind::Cancel) return i;
  // Tested before the subtraction below, as size() - 1 on an empty list would wrap round to a huge
  // index.
  if (buttons.empty()) return std::nullopt;
  return buttons.size() - 1;
}

ConfirmationDialog::ConfirmationDialog(fw::PromptLevel level, std::string message,
                                       std::optional<std::string> detail,
                                       const std::vector<PromptButton>& buttons, fw::PromptHandle handle,
                                       fw::App& app)
    : message_(std::move(message)),
      detail_(std::move(detail)),
      answers_(answers_for(level, buttons, app)),
      cancel_index_(cancel_index_for(buttons)),
      opened_at_(app.now()),
      focus_handle_(app.focus_handle()),
      handle_(std::move(handle)) {}

void ConfirmationDialog::answer(std::size_t index, fw::Window& window, fw::App& app) {
  // The first answer wins: a click or key during the fade-out returns here, so the reply is
  // scheduled once.
  if (answered_at_) return;
  answered_at_ = app.now();
  window.refresh();
  // A pending reply does not keep the dialog alive, and if the dialog is gone by then nothing is
  // sent. The dialog must be owned by a shared_ptr, as it is in build; otherwise this pointer is
  // empty and the prompt gets no reply.
  std::weak_ptr<ConfirmationDialog> weak = weak_from_this();
  reply_ = app.schedule(std::chrono::duration_cast<fw::Duration>(std::chrono::duration<double>(kFadeSeconds)),
                        [weak, index] {
                          if (auto self = weak.lock()) self->handle_.answer(static_cast<int>(index));
                        });
}

void ConfirmationDialog::dismiss(fw::Window& window, fw::App& app) {
  // Without buttons there is no index, and dismissing does nothing.
  if (cancel_index_) answer(*cancel_index_, window, app);
}

void ConfirmationDialog::focus_next(fw::Window& window, bool forward) {
  if (answers_.empty()) return;
  const std::size_t n = answers_.size();
  std::optional<std::size_t> at;
  for (std::size_t i = 0; i < n; ++i)
    if (answers_[i].focus_handle.is_focused(window)) at = i;
  // Wraps at both ends: with three buttons, forward from 2 gives 3 % 3 = 0 and backward from 0
  // gives (0 + 3 - 1) % 3 = 2. Adding n before the subtraction keeps the unsigned index from
  // passing below zero. When no button has the focus, as just after build focused the dialog
  // itself, it starts at the first or the last.
  const std::size_t next = at ? (forward ? (*at + 1) % n : (*at + n - 1) % n) : (forward ? 0 : n - 1);
  window.focus(answers_[next].focus_handle);
}

float ConfirmationDialog::presentation(fw::Instant now) const {
  auto eased = [](double seconds) {
    // Time becomes a fraction of the fade: 0.0875 s gives 0.5, and anything past 0.175 s stays at
    // 1.
    const double t = std::clamp(seconds / kFadeSeconds, 0.0, 1.0);
    return theme::motion::cubic_bezier(0.4f, 0, 0.2f, 1, static_cast<float>(t));
  };
  auto since = [&](fw::Instant from) { return std::chrono::duration<double>(now - from).count(); };
  if (!answered_at_) return eased(since(opened_at_));
  // An answer while opening fades out from as far as the opening had come.
  const double opening = std::chrono::duration<double>(*answered_at_ - opened_at_).count();
  // The first term stops rising at the moment of the answer, while the second falls from 1 to 0.
  // Answered 0.07 s after opening, the first is held at t = 0.4 and rules until the second drops
  // below it; answered after the full opening, the first is 1 and only the second counts.
  return std::min(eased(std::min(since(opened_at_), opening)), 1 - eased(since(*answered_at_)));
}

fw::AnyElement ConfirmationDialog::render(fw::Window& window, fw::App& app) {
  const fw::Instant now = app.now();
  const float p = presentation(now);
  // Frames are requested during the opening, then not again until an answer; from then on each
  // render asks for the next one.
  if (answered_at_ || now - opened_at_ < std::chrono::duration<double>(kFadeSeconds))
    window.request_animation_frame();
  // The card grows from 94% to full size: p = 0.5 gives 0.97.
  const float s = 0.94f + 0.06f * p;
  const auto& theme = theme::ActiveTheme::theme(app);
  // The handlers below hold the dialog weakly, so the elements that carry them do not extend its
  // life.
  std::weak_ptr<ConfirmationDialog> weak = weak_from_this();

  auto title = fw::div().id("confirmation-dialog-title").role(fw::Role::Heading).label(message_);
  title = Typography::typeface(std::move(title), Face::Inter, 13, 700)
              .line_height(fw::rems(0.975f))
              .text_color(theme.colors.text_primary)
              .child(fw::text(message_));
  auto texts = fw::div().flex().flex_col().gap(fw::rems(0.375f)).child(std::move(title));
  if (detail_)
    std::move(texts).child(Typography::typeface(fw::div(), Face::Inter, 11.5f, 400)
                               .line_height(fw::rems(0.9375f))
                               .text_color(theme.colors.text_secondary)
                               .child(fw::text(*detail_)));
  auto buttons = fw::div().w_full().flex().flex_col().gap(fw::rems(0.375f)).pt(fw::rems(0.25f));
  for (std::size_t i = 0; i < answers_.size(); ++i) {
    const Answer& a = answers_[i];
    buttons.add_child(confirmation_dialog_button::ConfirmationDialogButton::make(
                          {"confirmation-dialog-button", i}, a.label, a.focus_handle,
                          [weak, i](const fw::ClickEvent&, fw::Window& w, fw::App& ap) {
                            if (auto self = weak.lock()) self->answer(i, w, ap);
                          })
                          .with_destructive(a.destructive)
                          .render(window, app));
  }
  // block_mouse keeps a press on the card from reaching the backdrop under it, which would dismiss
  // the dialog. The shadow follows the scale through s: its offset is 16.92 at the start and 18
  // when open.
  auto card = fw::div()
                  .id("confirmation-dialog")
                  .accessibility({.role = fw::Role::Alert, .label = message_, .modal = true})
                  .w(fw::rems(17))
                  .flex()
                  .flex_col()
                  .items_center()
                  .gap(fw::rems(0.75f))
                  .p(fw::rems(1.25f))
                  .rounded(fw::rems(1.375f))
                  .overflow_hidden()
                  .block_mouse()
                  .bg(theme.colors.surface)
                  .text_center()
                  .shadow({{fw::black().opacity(0.24f), {0, 18 * s}, 17 * s, 0}})
                  .child(std::move(texts))
                  .child(std::move(buttons));
  // The thin outline is a sibling of the card, since the card's overflow_hidden would clip what
  // lies outside its box. Its radius is the card's plus the outset, 1.375 + 0.0625 = 1.4375 rem,
  // so the two curves stay parallel.
  auto wrapper = fw::div()
                     .relative_pos()
                     .max_w(fw::relative(1))
                     .max_h(fw::relative(1))
                     .child(std::move(card))
                     .child(fw::div()
                                .absolute()
                                .inset(fw::rems(-0.0625f))
                                .rounded(fw::rems(1.4375f))
                                .border(1)
                                .border_color(fw::white().opacity(0.16f)));
  auto centring =
      fw::div()
          .absolute()
          .inset(fw::px(0))
          .p(fw::px(32))
          .flex()
          .items_center()
          .justify_center()
          .child(scale::Scaled(fw::ElementId("confirmation-dialog-scale"), std::move(wrapper), s));
  // Added to the overlay before the centred card, so it lies beneath it.
  auto backdrop = fw::div()
                      .id("confirmation-dialog-backdrop")
                      .absolute()
                      .inset(fw::px(0))
                      .bg(fw::black().opacity(0.32f))
                      .on_mouse_down(fw::MouseButton::Left,
                                     [weak](const fw::MouseDownEvent&, fw::Window& w, fw::App& ap) {
                                       if (auto self = weak.lock()) self->dismiss(w, ap);
                                     });
  // The key context must be spelled as in bind_keys, or the keys do not reach these actions. The
  // tracked handle is the one build focuses, so the keys work before any button has the focus.
  // block_mouse keeps the pointer from the window behind, during the fade-out too.
  return fw::div()
      .id("confirmation-dialog-overlay")
      .key_context("TavrinConfirmationDialog")
      .track_focus(focus_handle_)
      .on_action<Dismiss>([weak](const Dismiss&, fw::Window& w, fw::App& ap) {
        if (auto self = weak.lock()) self->dismiss(w, ap);
      })
      .on_action<FocusNextButton>([weak](const FocusNextButton&, fw::Window& w, fw::App&) {
        if (auto self = weak.lock()) self->focus_next(w, true);
      })
      .on_action<FocusPreviousButton>([weak](const FocusPreviousButton&, fw::Window& w, fw::App&) {
        if (auto self = weak.lock()) self->focus_next(w, false);
      })
      .size_full()
      .opacity(p)
      .block_mouse()
      .child(std::move(backdrop))
      .child(std::move(centring));
}

namespace {
// The dialog of the prompt on show in a window, kept while it is drawn.
struct Shown {
  // Only compared, to tell one prompt from the next; it is never dereferenced.
  const void* prompt = nullptr;
  std::shared_ptr<ConfirmationDialog> dialog;
};
}  // namespace

fw::AnyElement build(const fw::PromptRequest& request, fw::PromptHandle handle, fw::Window& window,
                     fw::App& app) {
  auto shown = window.keyed_state<Shown>("confirmation-dialog");
  // A new dialog on every call would restart the opening and forget the answer. The focus is also
  // moved only for a new prompt, or each render would take it back from the button that Tab had
  // reached.
  if (!shown->dialog || shown->prompt != handle.key()) {
    shown->prompt = handle.key();
    shown->dialog = std::make_shared<ConfirmationDialog>(request.level, request.message, request.detail,
                                                         request.buttons, handle, app);
    window.focus(shown->dialog->focus_handle());
  }
  return shown->dialog->render(window, app);
}

void install(fw::App& app) { app.set_prompt_builder(build); }

// Bound to the dialog's key context, so these bindings leave the same keys alone elsewhere.
void bind_keys(fw::App& app) {
  app.bind_keys({fw::KeyBinding("escape", Dismiss{}, "TavrinConfirmationDialog"),
                 fw::KeyBinding("tab", FocusNextButton{}, "TavrinConfirmationDialog"),
                 fw::KeyBinding("shift-tab", FocusPreviousButton{}, "TavrinConfirmationDialog")});
}

}  // namespace tavrin::ui::confirmation_dialog
