/*
 * Adds to two 64-bit counts in a file mapped shared, so another process can read them while this
 * one runs. The first count maps the file and later ones reuse the mapping; without the variable
 * or the mapping, counting does nothing.
 */
#include "interface/framework/frame_counter.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>

namespace tavrin::framework {

namespace {

std::uint64_t* shared_counter() {
  static std::uint64_t* const counter = []() -> std::uint64_t* {
    const char* path = std::getenv("TAVRIN_FRAME_COUNTER");
    if (!path || !*path) return nullptr;
    const int fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    void* at = MAP_FAILED;
    // A new file is empty, and touching a mapped page past the end of its file raises SIGBUS, so
    // the size is set first.
    if (::ftruncate(fd, 2 * sizeof(std::uint64_t)) == 0)
      at = ::mmap(nullptr, 2 * sizeof(std::uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    return at == MAP_FAILED ? nullptr : static_cast<std::uint64_t*>(at);
  }();
  return counter;
}

}  // namespace

namespace {
void count(std::size_t which) {
  if (std::uint64_t* counters = shared_counter())
    std::atomic_ref<std::uint64_t>(counters[which]).fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

void count_presented_frame() { count(0); }
void count_built_frame() { count(1); }

}  // namespace tavrin::framework
