#pragma once
// The periods of the core's sync work; tests shorten them.

#include <chrono>

namespace tavrin_core::sync {

struct SyncTiming {
  std::chrono::milliseconds idle{60000};    // longest wait between automatic passes
  std::chrono::milliseconds quiet{2000};    // a pass waits this long after the last local change
  std::chrono::milliseconds watch{5000};    // between two refreshes of the space watch
  std::chrono::milliseconds pairing{2000};  // between two polls of a pairing
};

}  // namespace tavrin_core::sync
