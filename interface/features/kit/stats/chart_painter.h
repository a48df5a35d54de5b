#pragma once
// Painting of the words chart: grid, labels, area, curve and hover marker.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "interface/features/kit/stats/time_range.h"
#include "interface/features/kit/stats/word_count_points.h"
#include "interface/framework/window.h"

namespace tavrin::features::stats {

// One line of "Inter" text.
std::shared_ptr<const framework::ShapedText> shaped(std::string_view text, framework::Hsla color,
                                                    framework::Window& window, float size, float weight);
// A straight line of 4-px dashes and gaps.
void paint_dashed_line(framework::Hsla color, framework::Window& window, framework::Point from,
                       framework::Point to, float width);

// Where the plot lies inside the canvas bounds (the labels' room taken off).
framework::Bounds plot_rect(framework::Bounds canvas, const std::vector<WordCountPoint>& points,
                            TimeRange range, framework::Window& window);
// The centre of point i of n.
framework::Point point_position(framework::Bounds plot, std::size_t i, std::size_t n, std::uint64_t words,
                                std::uint64_t top);
// The slot under x, or nothing outside the plot (left edge in, right edge out).
std::optional<std::size_t> slot_at(framework::Bounds plot, std::size_t n, framework::Point pointer);

// Paints the chart and gives the plot rectangle.
framework::Bounds paint_chart(framework::Bounds canvas, const std::vector<WordCountPoint>& points,
                              TimeRange range, const std::optional<std::string>& highlighted,
                              framework::Window& window, framework::App& app);

}  // namespace tavrin::features::stats
