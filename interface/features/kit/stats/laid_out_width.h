#pragma once
// The width a container was laid out at last frame, for layouts that depend on it.

#include <memory>
#include <optional>

#include "interface/framework/element.h"

namespace tavrin::features::stats {

class LaidOutWidth {
 public:
  LaidOutWidth() : cell_(std::make_shared<std::optional<float>>()) {}
  // Nothing until the tracker was laid out once.
  std::optional<float> get() const { return *cell_; }
  // A canvas to place absolutely over the measured container: it stores its
  // width and asks for another frame when that width changed.
  framework::AnyElement tracker() const;

 private:
  std::shared_ptr<std::optional<float>> cell_;
};

}  // namespace tavrin::features::stats
