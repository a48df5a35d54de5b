#pragma once
// The title and subtitle blocks of the practice steps.

#include <string>

#include "interface/framework/element.h"

namespace tavrin::features::onboarding::try_it_out {

framework::AnyElement step_title(framework::ElementId id, std::string text, framework::App& app);
framework::AnyElement step_subtitle(framework::AnyElement text, framework::App& app);

}  // namespace tavrin::features::onboarding::try_it_out
