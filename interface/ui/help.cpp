#include "interface/ui/help.h"

#include <algorithm>

#include "interface/framework/window.h"
#include "interface/ui/typography.h"

namespace tavrin::ui {

namespace {

// The pointer a showing started at: kept while the tooltip is drawn in consecutive frames.
struct Showing {
  std::string text;
  framework::Point pointer;
  std::uint64_t frame = 0;
};

// A zero-size element that draws the card at its place in the window.
class TooltipCard : public framework::Element {
 public:
  TooltipCard(framework::AnyElement card, framework::Point pointer)
      : card_(std::move(card)), pointer_(pointer) {}
  framework::LayoutId request_layout(framework::Window& window, framework::App& app) override {
    card_id_ = card_->request_layout(window, app);
    framework::Style s;
    s.width = s.height = framework::px(0);
    return window.request_layout(s, {card_id_});
  }
  void prepaint(framework::Bounds, framework::Window& window, framework::App& app) override {
    auto size = window.layout_bounds(card_id_).size;
    bounds_ = {HelpTooltip::place(pointer_, size, window.viewport_size()), size};
    card_->prepaint(bounds_, window, app);
  }
  void paint(framework::Bounds, framework::Window& window, framework::App& app) override {
    card_->paint(bounds_, window, app);
  }

 private:
  framework::AnyElement card_;
  framework::Point pointer_;
  framework::LayoutId card_id_ = 0;
  framework::Bounds bounds_;
};

}  // namespace

framework::StatefulDiv Help::help(framework::StatefulDiv container, std::string text) {
  container.accessibility_ref().description = text;
  return std::move(container).tooltip(
      [text = std::move(text)](framework::Window& window, framework::App& app) {
        return HelpTooltip::build(text, window, app);
      });
}

framework::AnyElement HelpTooltip::build(std::string text, framework::Window& window, framework::App& app) {
  (void)app;
  // The framework asks each frame while it shows the tooltip: a showing keeps
  // the pointer it started at and does not follow the pointer.
  auto showing = window.keyed_state<Showing>("help-tooltip");
  const auto frame = window.frame_count();
  if (showing->frame + 1 != frame || showing->text != text) showing->pointer = window.mouse_position();
  showing->text = text;
  showing->frame = frame;
  return HelpTooltip{std::move(text), showing->pointer}.render();
}

framework::AnyElement HelpTooltip::render() const {
  using namespace framework;
  auto card = Typography::typeface(div(), Face::Inter, 13, 400)
                  .absolute()
                  .p(rems(0.875f))
                  .border(1)
                  .border_color(white().opacity(0.1f))
                  .rounded(rems(0.3125f))
                  .bg(black().opacity(0.8f))
                  .text_color(white())
                  .whitespace_nowrap()
                  .role(Role::Tooltip)
                  .label(text)
                  .child(framework::text(text));
  return TooltipCard(std::move(card), pointer);
}

framework::Point HelpTooltip::place(framework::Point pointer, framework::Size size, framework::Size window) {
  // The anchor box: 24 x 24 px from 4 px left of and above the pointer.
  const float centre = pointer.x - 4 + 12;
  float y = pointer.y - 4 + 24;
  if (y + size.height > window.height) y = pointer.y - 4 - size.height;
  // Fitting neither below nor above, it is kept inside the window.
  y = std::max(0.f, std::min(y, window.height - size.height));
  float x = centre - size.width / 2;
  x = std::max(0.f, std::min(x, window.width - size.width));
  return {x, y};
}

}  // namespace tavrin::ui
