#pragma once
// Frames presented by this process, for benchmarks that watch it from
// outside: with TAVRIN_FRAME_COUNTER naming a file, the file holds two
// 64-bit counts (shared, native order): the frames all its windows
// presented, and the frames among them that built their element trees.

namespace tavrin::framework {

void count_presented_frame();
void count_built_frame();

}  // namespace tavrin::framework
