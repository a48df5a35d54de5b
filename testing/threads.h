#pragma once
// What the kernel knows of this process's threads.

#include <chrono>
#include <functional>
#include <string_view>

namespace tavrin_testing {

// Threads of this process whose kernel name is `name`.
int threads_named(std::string_view name);

// Waits until exactly `count` threads carry `name`; false at the time-out.
bool wait_for_threads_named(std::string_view name, int count, std::chrono::milliseconds timeout);

// Polls `condition` every few milliseconds until it holds; false at the
// time-out.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace tavrin_testing
