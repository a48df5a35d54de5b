#pragma once

namespace tavrin::theme::motion {

// The CSS cubic-bezier timing function through (x1, y1) and (x2, y2).
float cubic_bezier(float x1, float y1, float x2, float y2, float progress);
float ease_in_out(float progress);
float ease_out(float progress);
// ease_in_out played forward and back.
float ease_in_out_there_and_back(float t);

}  // namespace tavrin::theme::motion
