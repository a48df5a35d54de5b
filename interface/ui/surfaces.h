#pragma once

// Surfaces: cards, side sheets and list-row backgrounds in the theme's
// colours.

#include <optional>

#include "interface/framework/element.h"
#include "interface/theme/theme.h"
#include "interface/ui/hover.h"

namespace tavrin::ui {

// A rounded card in the surface colour with a border, a rim highlight and,
// when raised, a drop shadow; radius in pixels at the 16-px rem.
framework::Div content_card(framework::AnyElement content, bool raised, framework::App& app, float radius);
// A padded side sheet around a raised card of radius 16.
framework::Div sheet(framework::AnyElement content, framework::App& app);
// The background of a list row by its hover and selection (0..1); nothing
// when it would not show.
std::optional<framework::Hsla> row_surface(const HoverState& hover, framework::Window& window,
                                           framework::App& app, float selected);
// The same at hover progress h, for tables.
std::optional<framework::Hsla> row_surface_at(const theme::Theme& theme, float h, float selected);
// Row surfaces ease towards the hover over this many seconds.
inline constexpr double kRowHoverFade = 0.14;
// The same as a hover fill (a row's background in frames of its own).
framework::HoverFill row_hover_fill(framework::App& app, float selected);
// A one-pixel divider across the parent.
framework::Div hairline(framework::App& app);

}  // namespace tavrin::ui
