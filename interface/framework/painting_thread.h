#pragma once
// Painting on one thread of Qt's global thread pool.

#include <functional>

namespace tavrin::framework {

// Runs `paint` on the painting thread and returns when it has ended,
// rethrowing what it threw. Qt's raster engine hands each fill of more than
// about a hundred spans to its global thread pool, in parts, unless it is
// called from a thread of that pool; for an interface's shapes the wake-ups
// cost more than the parts save (about half of a moving frame's CPU time).
// So scenes are painted on one thread of the pool, the same from frame to
// frame, which also keeps the painter's caches in one place. `paint` runs in
// place on a thread of the pool, and when there is no application object.
// Callers on several threads take turns.
void on_painting_thread(const std::function<void()>& paint);

// While one lives, on_painting_thread runs `paint` in place on this thread:
// for paints too small for Qt to hand their fills to its pool, where the
// hop costs more than it saves. The painter keeps caches on both threads.
class PaintingHere {
 public:
  PaintingHere();
  ~PaintingHere();
  PaintingHere(const PaintingHere&) = delete;
  PaintingHere& operator=(const PaintingHere&) = delete;

 private:
  bool outer_;
};

// Empties what the painter keeps from frame to frame (sprites, shapes,
// transformed images), as when no window is left.
void release_painting_caches();

}  // namespace tavrin::framework
