/*
 * Renders a footer button by borrowing the editors' FooterAction for colours and frame. The action
 * is moved into a shared object, and the component callback reads its hover and press state,
 * derives the look, then adds icon and label. Only an enabled action goes on to get press
 * tracking, the click handler and the focus ring.
 */
#include "interface/features/kit/transcription/footer_action.h"

#include <memory>

#include "interface/features/kit/editor/footer_action.h"
#include "interface/framework/window.h"
#include "interface/ui/component.h"
#include "interface/ui/hover.h"

namespace tavrin::features::transcriptions::detail::footer_action {

using namespace framework;

AnyElement FooterAction::into_element() && {
  return ui::component([self = std::make_shared<FooterAction>(std::move(*this))](Window& window, App& app) {
    auto hover = ui::HoverState::keyed(self->id, window, app);
    auto press = ui::PressState::keyed(self->id, window, app);
    // The same colours as the editors' footer actions.
    prompts::FooterAction rules = prompts::FooterAction::create(self->id, self->label, {});
    rules.destructive = self->destructive;
    // Stays true for a disabled action as well, so the look keeps its normal colours; the hover
    // and press arguments are masked with `enabled` instead.
    rules.enabled = true;
    const bool hovered = self->enabled && hover.is_hovered(app);
    const auto look =
        prompts::FooterAction::look(rules, hovered, self->enabled && press.is_pressed(app), app);
    auto el =
        prompts::FooterAction::frame(ui::button(self->id, self->label, self->enabled, window, app), look)
            .on_hover(hover.listener());
    if (self->icon)
      std::move(el).child(ui::icon::Icon{self->icon->second, look.label, self->icon->first}.render());
    std::move(el).child(div().whitespace_nowrap().child(text(self->label)));
    // Returns before the click handler is attached.
    if (!self->enabled) return AnyElement(std::move(el));
    el = press.track(std::move(el), true);
    std::move(el).on_click(std::move(self->on_click));
    return AnyElement(ui::with_focus_ring(std::move(el), self->id, window, app));
  });
}

}  // namespace tavrin::features::transcriptions::detail::footer_action
