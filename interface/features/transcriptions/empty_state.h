#pragma once
// What the Transcriptions list shows when no row is visible.

#include <string>

#include "interface/framework/element.h"
#include "interface/ui/icon.h"

namespace tavrin::features::transcriptions {

struct TranscriptionsEmptyState {
  std::string title;
  std::string body;
  ui::icon::IconName icon;

  // Nothing stored at all, or nothing matching the search and filters.
  static TranscriptionsEmptyState for_list(bool nothing_stored);
  framework::AnyElement render(framework::App& app) const;
};

}  // namespace tavrin::features::transcriptions
