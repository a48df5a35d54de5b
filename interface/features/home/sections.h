/*
 * Declares the building blocks of the Home page. Callers hand in data and click handlers, mostly
 * by value, and get back finished elements. The two list sections share row_button and
 * empty_state, and they and the usage section all start with section_header. An IdHandler receives
 * the id of the record whose row was clicked.
 */
#pragma once
// The Home page's sections, built afresh on every render.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/models.h"
#include "interface/features/kit/stats/activity_grid.h"
#include "interface/features/kit/stats/laid_out_width.h"
#include "interface/features/kit/stats/usage_summary.h"
#include "interface/framework/element.h"
#include "interface/ui/button.h"
#include "interface/ui/icon.h"

namespace tavrin::features::home {

using ui::ClickHandler;
using IdHandler = std::function<void(const std::string& id, framework::App& app)>;

// `time_of_day` is a plain pointer that the struct does not own, so its text must outlive the
// greeting, as a string literal does.
struct HomeHeroGreeting {
  std::string hint;
  const char* time_of_day;
  float ideal_width(framework::Window& window) const;
  framework::AnyElement render(framework::Window& window) const;
};

// Wraps the greeting together with the activity grid, which is shared and read-only, so copying
// the plate does not copy the grid.
struct HomeHeroPlate {
  HomeHeroGreeting greeting;
  std::shared_ptr<const stats::ActivityGrid> activity;
  stats::LaidOutWidth laid_out_width;
  double phase = 0;
  bool animate = false;
  // Whether the grid fits beside the greeting at the width measured last frame.
  bool grid_fits(framework::Window& window) const;
  framework::AnyElement render(framework::Window& window, framework::App& app) const;
};

// `trailing` is placed between the title and the action button; pass std::nullopt to leave it out.
framework::AnyElement section_header(std::string_view title, std::string_view action_label,
                                     ClickHandler on_action, std::optional<framework::AnyElement> trailing,
                                     framework::Window& window, framework::App& app);

// `range` is both the selected segment and the span given to the chart. Choosing another segment
// only calls `on_range`; the new value has to arrive in a newly built section.
struct UsageSection {
  std::function<void(stats::TimeRange, framework::App&)> on_range;
  ClickHandler on_open_stats;
  std::shared_ptr<const stats::UsageSummary> summary;  // none: the call to action
  stats::TimeRange range = stats::TimeRange::Week;
  bool interactive = true;
  std::string shortcut;  // the dictation shortcut's spoken name
  // Callable on an rvalue only, because it moves `on_open_stats` out of the section.
  framework::AnyElement render(framework::Window& window, framework::App& app) &&;
};

framework::AnyElement top_prompts_section(std::vector<tavrin_core::models::Prompt> prompts, IdHandler on_open,
                                          ClickHandler on_view_all, framework::Window& window,
                                          framework::App& app);

framework::AnyElement recent_transcriptions_section(
    std::vector<tavrin_core::models::TranscriptionListItem> recent, std::int64_t now_unix, IdHandler on_open,
    ClickHandler on_view_all, framework::Window& window, framework::App& app);

// A row button with the list row's hover surface.
framework::StatefulDiv row_button(const std::string& id, std::string label, ClickHandler on_click,
                                  framework::Window& window, framework::App& app);
// The centred empty state of a section.
framework::AnyElement empty_state(float badge, ui::icon::IconName icon, float icon_size, std::string title,
                                  std::string text, framework::App& app);

}  // namespace tavrin::features::home
