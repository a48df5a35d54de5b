#pragma once
// The values the navigation animates as the shown step changes.

#include "interface/framework/element.h"

namespace tavrin::features::onboarding::navigation {

// Eases toward 1 (target) or 0 over 0.28 s along cubic-bezier(0.42, 0, 0.58, 1),
// kept under `id`; the first use starts at the target.
float eased_with_step(const framework::ElementId& id, bool target, framework::Window& window,
                      framework::App& app);

inline constexpr const char* kLockNotice =
    "Permissions changed. Restore both permissions, then Continue to return to your saved step.";
inline constexpr const char* kLockNoticeAll =
    "Permissions changed. Restore all permissions, then Continue to return to your saved step.";

}  // namespace tavrin::features::onboarding::navigation
