#pragma once
// The click regions last sent to the core, so that a steady window sends
// nothing per frame.

#include <optional>
#include <vector>

#include "core/models.h"

namespace tavrin_core::app {
class RecordingPanel;
}

namespace tavrin::features::recording::window_contract {

using Regions = std::optional<std::vector<tavrin_core::models::ClickRegion>>;

// Whether `next` must be sent after `last` (nothing sent yet when `last` is
// absent): any change of presence, length or number; a NaN always differs.
bool regions_differ(const std::optional<Regions>& last, const Regions& next);

class WindowContract {
 public:
  // Sends the regions to the core when they differ from the last sent; true when sent.
  bool set_click_regions(tavrin_core::app::RecordingPanel& panel, Regions regions);
  const std::optional<Regions>& last_sent() const { return sent_; }

 private:
  std::optional<Regions> sent_;  // outer: never sent
};

}  // namespace tavrin::features::recording::window_contract

namespace tavrin::features::recording {
using window_contract::WindowContract;
}
