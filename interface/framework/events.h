#pragma once

// Events every view may emit to its owner.

namespace tavrin::framework {

// The view asks its owner to close it (a close button, Cancel, Escape); the
// owner subscribes to it and decides how the view goes.
struct DismissEvent {};

}  // namespace tavrin::framework
