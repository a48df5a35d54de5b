#pragma once
// Freed heap goes back to the system once the windows rest. A page shown,
// a list reloaded or a window closed frees far more than it keeps, and the
// allocator holds on to those pages, so resident memory would climb with
// every page visited.

#include <chrono>

namespace tavrin::framework {

// How long the windows stay unchanged before the heap is trimmed.
inline constexpr std::chrono::milliseconds kMemorySettleAfter{1000};

// Called on the interface thread whenever the windows changed (a tree
// rebuilt, a window closed): the trim comes once, when nothing has changed
// for kMemorySettleAfter. A frame that only redraws a layer (an animation
// running on) changes nothing here, so a moving page still settles.
void settle_memory_later();

// Trims the heap now.
void give_back_freed_heap();

// Trims done so far, whether one is still to come, and how long the windows
// had been unchanged at the last one that a rest brought, for tests.
unsigned memory_settles();
bool memory_settle_pending();
std::chrono::milliseconds memory_settle_rest();

}  // namespace tavrin::framework
