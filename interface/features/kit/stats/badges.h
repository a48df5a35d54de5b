#pragma once
// Small shared pieces of the dashboards: the round icon badge, the dark
// activity card, section titles and headers, and the scrolling card page.

#include <optional>
#include <string>
#include <string_view>

#include "interface/framework/element.h"
#include "interface/ui/icon.h"

namespace tavrin::features::stats {

// A d x d accent circle holding the icon.
framework::Div icon_badge(float diameter, ui::icon::IconName icon, float icon_size, framework::App& app);

// The dark "RECENT ACTIVITY" card around a body, with its caption below.
struct ActivityCard {
  std::string caption;
  framework::AnyElement body;
  static ActivityCard create(framework::AnyElement body, std::string caption) {
    return {std::move(caption), std::move(body)};
  }
  framework::AnyElement render() &&;
};

// The upper-case tracked title of a section, its id the title itself.
framework::AnyElement section_title(std::string_view title, framework::App& app);

struct StatsSectionHeader {
  std::string_view title;
  std::optional<framework::AnyElement> trailing;
  framework::AnyElement render(framework::App& app) &&;
};

// The page's vertical scroller with its scrollbar (track 40 px down) around
// the content card.
framework::AnyElement card_page(std::string_view page_id, framework::AnyElement content,
                                framework::Window& window, framework::App& app);

}  // namespace tavrin::features::stats
