#pragma once
// A laid-out rectangle learnt during prepaint and read in the next render:
// the recording window's content sizes itself and its click regions by it.

#include <memory>

#include "interface/framework/element.h"

namespace tavrin::features::recording::measured_bounds {

class MeasuredBounds {
 public:
  framework::Bounds get() const { return *cell_; }
  // A canvas covering its parent exactly that stores the parent's bounds and
  // asks for one more frame whenever they change. It paints nothing.
  framework::AnyElement tracker() const;
  // Stores `b`; true when it differed from what the cell held.
  bool store(framework::Bounds b) const;

 private:
  std::shared_ptr<framework::Bounds> cell_ = std::make_shared<framework::Bounds>();
};

}  // namespace tavrin::features::recording::measured_bounds

namespace tavrin::features::recording {
using measured_bounds::MeasuredBounds;
}
