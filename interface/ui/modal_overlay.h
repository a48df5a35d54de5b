#pragma once

// The modal overlay: a card over a dimmed backdrop that takes the focus
// while open, with its spring-driven presentation.

#include <functional>
#include <memory>
#include <optional>

#include "interface/framework/app.h"
#include "interface/framework/element.h"
#include "interface/framework/keymap.h"

namespace tavrin::ui::modal_overlay {

TAVRIN_ACTION(DismissModal, "modal::DismissModal");

using Handler = std::function<void(framework::Window&, framework::App&)>;

// The card's open and close animation: an exactly solved, critically damped
// spring, kept under "modal-presentation" while the overlay is drawn.
struct Presentation {
  framework::Instant last_step;
  float value = 0;
  float velocity = 0;
  float target = 1;
  bool settled = false;
  // Where the focus was when the modal opened, given back when it closes.
  framework::FocusHandle previous_focus;
  bool focus_taken = false, focus_returned = false;
};

inline constexpr double kOmega = 35.90392;  // 2 pi / 0.175 s
inline constexpr float kRestVelocity = 0.3590392f;

struct StepResult {
  bool settled;
  float progress;  // the value clamped to 0..1
};
// Moves the spring towards `target` from its last step to `now`.
StepResult step(Presentation& p, float target, framework::Instant now);
// 0.94 at progress 0 to 1 at progress 1, in 32 steps.
float card_scale(float progress);

// A view in a card over a darkened backdrop, built afresh in every render of
// its host; `closing` makes it spring shut.
class ModalOverlay {
 public:
  ModalOverlay(framework::FocusHandle focus, framework::AnyElement content, Handler on_dismiss)
      : focus_(std::move(focus)),
        content_(std::move(content)),
        on_dismiss_(std::make_shared<Handler>(std::move(on_dismiss))) {}
  ModalOverlay(ModalOverlay&&) noexcept = default;
  // `x = std::move(x).closing(..)` assigns an overlay to itself: it keeps everything.
  ModalOverlay& operator=(ModalOverlay&& o) noexcept {
    if (this == &o) return *this;
    focus_ = std::move(o.focus_);
    content_ = std::move(o.content_);
    on_dismiss_ = std::move(o.on_dismiss_);
    on_closed_ = std::move(o.on_closed_);
    surface_ = std::move(o.surface_);
    return *this;
  }
  // Run once the close has settled; replaces an earlier handler.
  ModalOverlay&& closing(Handler on_closed) && {
    on_closed_ = std::move(on_closed);
    return std::move(*this);
  }
  // Drawn in the card's background, under the content.
  ModalOverlay&& surface_element(framework::AnyElement e) && {
    surface_ = std::move(e);
    return std::move(*this);
  }
  bool is_closing() const { return bool(on_closed_); }

  framework::AnyElement render(framework::Window& window, framework::App& app) &&;

 private:
  framework::FocusHandle focus_;
  framework::AnyElement content_;
  std::shared_ptr<Handler> on_dismiss_;
  Handler on_closed_;
  framework::AnyElement surface_;
};

// "escape" to DismissModal in "TavrinModal".
void bind_keys(framework::App& app);

// Moves the focus to the next (or previous) Tab stop inside `container`,
// wrapping; false when it holds none.
bool cycle_focus_within(const framework::FocusHandle& container, bool forward, framework::Window& window);

}  // namespace tavrin::ui::modal_overlay
