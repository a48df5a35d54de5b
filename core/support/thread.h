#pragma once
// Named threads. The kernel keeps at most 15 bytes of a thread's name; the
// full name stays readable through current_thread_name().

#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace tavrin_core::support {

// The first 15 bytes of `name`, shortened further so no UTF-8 sequence is cut.
std::string kernel_thread_name(std::string_view name);

// Names the calling thread (kernel name and full name).
void set_current_thread_name(std::string_view name);

// The full name given to the calling thread, or the kernel's name when it was
// named elsewhere.
std::string current_thread_name();

// Starts a named thread. An exception escaping `body` is logged under
// "tavrin_core::thread" and ends only that thread.
std::thread spawn_named(std::string name, std::function<void()> body);

}  // namespace tavrin_core::support
