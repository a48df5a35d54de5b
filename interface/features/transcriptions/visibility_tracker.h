#pragma once
// An element that draws nothing, fills its parent and tells, once laid out
// each frame, whether it meets the visible part of the scroll container it
// sits in (the window's content mask).

#include <functional>

#include "interface/framework/element.h"

namespace tavrin::features::transcriptions {

using VisibilityCallback = std::function<void(framework::Bounds bounds, bool visible, framework::App& app)>;

// True when the two rectangles overlap with a positive width and height.
bool overlaps(framework::Bounds a, framework::Bounds b);

// The callback runs deferred to the end of the current update, so it may
// change its page and ask for another frame.
framework::AnyElement visibility_tracker(VisibilityCallback callback);

}  // namespace tavrin::features::transcriptions
