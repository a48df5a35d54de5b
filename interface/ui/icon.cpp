#include "interface/ui/icon.h"

#include <array>
#include <cmath>

namespace tavrin::ui::icon {

namespace {
constexpr std::array<std::string_view, kIconCount> kPaths = {
    "icons/app-window.svg",
    "icons/arrow-right.svg",
    "icons/arrow-up-down.svg",
    "icons/arrow-up-right.svg",
    "icons/audio-waveform.svg",
    "icons/book.svg",
    "icons/calendar.svg",
    "icons/chart-column.svg",
    "icons/check.svg",
    "icons/chevron-left.svg",
    "icons/chevron-right.svg",
    "icons/chevrons-up-down.svg",
    "icons/circle-alert.svg",
    "icons/circle-arrow-down.svg",
    "icons/circle-check.svg",
    "icons/circle-x.svg",
    "icons/command.svg",
    "icons/copy.svg",
    "icons/credit-card.svg",
    "icons/eye-off.svg",
    "icons/eye.svg",
    "icons/file-text.svg",
    "icons/house.svg",
    "icons/info.svg",
    "icons/key-round.svg",
    "icons/layers.svg",
    "icons/list-checks.svg",
    "icons/list-filter.svg",
    "icons/list-plus.svg",
    "icons/mail.svg",
    "icons/message-circle.svg",
    "icons/message-square-text.svg",
    "icons/mic.svg",
    "icons/minus.svg",
    "icons/panel-left.svg",
    "icons/pause.svg",
    "icons/pencil.svg",
    "icons/person-standing.svg",
    "icons/pin-off.svg",
    "icons/pin.svg",
    "icons/play.svg",
    "icons/plus.svg",
    "icons/refresh-ccw-dot.svg",
    "icons/refresh-cw.svg",
    "icons/rotate-ccw.svg",
    "icons/rotate-cw.svg",
    "icons/search.svg",
    "icons/settings.svg",
    "icons/sliders-horizontal.svg",
    "icons/sparkle.svg",
    "icons/sparkles.svg",
    "icons/square.svg",
    "icons/trash-2.svg",
    "icons/triangle-alert.svg",
    "icons/wand-sparkles.svg",
    "icons/x.svg",
};
}  // namespace

std::string_view path(IconName name) { return kPaths[static_cast<std::size_t>(name)]; }

float Icon::box_px() const { return std::round(size * 1.15f); }

framework::AnyElement Icon::render() const {
  return framework::svg(std::string(path(name)))
      .size(framework::rems(box_px() / 16))
      .flex_shrink_0()
      .text_color(color);
}

framework::AnyElement Icon::render_following(std::function<framework::Hsla(float)> tint) const {
  return framework::svg(std::string(path(name)))
      .size(framework::rems(box_px() / 16))
      .flex_shrink_0()
      .hover_color(std::move(tint));
}

}  // namespace tavrin::ui::icon
