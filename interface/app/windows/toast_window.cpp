/*
 * Shows one short message as a card in a panel that closes itself. The text is measured first,
 * because the panel's bounds depend on how far the message wraps. The panel's root then draws a
 * ToastWindow entity, whose render slides the card up, and a scheduled task closes the window
 * after kLifetime.
 */
#include "interface/app/windows/toast_window.h"

#include "interface/theme/motion.h"
#include "interface/ui/toast.h"

namespace tavrin::windows::toast_window {

namespace {

namespace panel = platform::panel;
using ui::icon::IconName;

constexpr double kWidth = 400, kHeight = 127, kTopAboveBottom = 95;

}  // namespace

IconName icon_for(tavrin_core::events::ToastKind kind) {
  // Any value outside 0 to 2 gets the AppWindow icon.
  switch (static_cast<std::uint8_t>(kind)) {
    case 0: return IconName::Copy;
    case 1: return IconName::TriangleAlert;
    case 2: return IconName::CircleArrowDown;
    default: return IconName::AppWindow;
  }
}

// The extra height comes off y and goes onto the height, so the bottom edge stays put: in a 1920
// by 1080 work area at the origin, y is 985 with no extra and 965 with 20, and the bottom is 1112
// both times.
panel::Rect geometry(const panel::PanelScreen& screen, double extra_height) {
  const auto& area = screen.visible_bounds;
  return {area.x + (area.width - kWidth) / 2, area.y + area.height - kTopAboveBottom - extra_height, kWidth,
          kHeight + extra_height};
}

ui::toast::Toast card_for(const ToastWindow& toast, std::string message) {
  return {std::move(message), toast.icon, static_cast<float>(kWidth) - 2 * ui::toast::kWindowMargin};
}

// Subtracting a one-letter card at the same width leaves just the height that wrapping adds; the
// floor of 0 keeps the panel from shrinking.
double extra_height(const ToastWindow& toast, framework::App& app) {
  return std::max(0.f, card_for(toast, toast.message).height(app) - card_for(toast, "M").height(app));
}

framework::AnyElement ToastWindow::render(framework::Window& window, framework::Context<ToastWindow>& cx) {
  ui::toast::Toast card = card_for(*this, message);
  auto entrance = framework::Animation::with_duration(
      kEntrance, [](float t) { return theme::motion::cubic_bezier(0.16f, 1.0f, 0.3f, 1.0f, t); });
  return framework::div().size_full().child(framework::with_animation(
      "toast-entrance", entrance,
      [card = std::move(card), &window, &app = cx.app()](float p) -> framework::AnyElement {
        return framework::div()
            .absolute()
            .left(framework::px(0))
            .right(framework::px(0))
            .bottom(framework::px(kRise * p))
            .flex()
            .flex_row()
            .justify_center()
            .child(card.render(window, app));
      }));
}

std::optional<framework::WindowHandle> open(std::string_view message, tavrin_core::events::ToastKind kind,
                                            framework::App& app) {
  ToastWindow content{std::string(message), icon_for(kind)};
  // A message wrapped onto more lines makes the window taller upwards.
  const double extra = extra_height(content, app);
  const auto bounds = [extra](const panel::PanelScreen& screen) { return geometry(screen, extra); };
  auto opened = panel::open(app, false, bounds, [&](framework::Window&, framework::App& a) -> panel::Root {
    auto view = a.new_entity<ToastWindow>(std::move(content));
    return [view](framework::Window&, framework::App&) -> framework::AnyElement {
      return framework::view(view);
    };
  });
  if (!opened) return std::nullopt;
  // Worked out again from the screen the panel opened on, with the same extra height as the bounds
  // callback used.
  const panel::Rect rect = geometry(opened->screen, extra);
  opened->window.update([&](framework::Window& w) {
    panel::place(w, rect);
    panel::pass_clicks(w, std::vector<panel::Rect>{});
    panel::present(w, false);
    w.schedule(kLifetime, [](framework::Window& shown, framework::App& a) {
       a.close_window(shown);
     }).detach();
  });
  return opened->window;
}

}  // namespace tavrin::windows::toast_window
