#pragma once
// Texts users see for sync.

#include <string>
#include <string_view>

#include "sync_core/error.h"

namespace tavrin_core::sync::state {

// The user text of a sync engine error.
std::string message(const tavrin_sync_core::SyncError& error);

// A text made into a sentence: first character upper-cased, a final "."; any
// text mentioning "not enrolled in sync" becomes the removal notice.
std::string sentence(std::string_view text);

}  // namespace tavrin_core::sync::state
