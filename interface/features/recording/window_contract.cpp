/*
 * Remembers the click regions last handed to the panel and passes new ones on only when they
 * differ.
 */
#include "interface/features/recording/window_contract.h"

#include "core/app/recording_panel.h"

namespace tavrin::features::recording::window_contract {

bool regions_differ(const std::optional<Regions>& last, const Regions& next) {
  if (!last) return true;
  // Presence is compared before either list is dereferenced; two absent lists count as equal. The
  // comparison goes by position, so the same regions in another order differ.
  if (last->has_value() != next.has_value()) return true;
  if (!next) return false;
  const auto& a = **last;
  const auto& b = *next;
  if (a.size() != b.size()) return true;
  for (std::size_t i = 0; i < a.size(); ++i)
    // != is true for a NaN on either side.
    if (a[i].x != b[i].x || a[i].y != b[i].y || a[i].width != b[i].width || a[i].height != b[i].height)
      return true;
  return false;
}

bool WindowContract::set_click_regions(tavrin_core::app::RecordingPanel& panel, Regions regions) {
  if (!regions_differ(sent_, regions)) return false;
  // Sent before the move, which empties regions into sent_.
  panel.set_click_regions(regions);
  sent_ = std::move(regions);
  return true;
}

}  // namespace tavrin::features::recording::window_contract
