/*
 * Keeps each thread's full name in thread-local storage and gives the kernel a shortened copy.
 * spawn_named sets both from inside the new thread, since naming works on the calling thread, and
 * catches what escapes the body, which would otherwise terminate the process.
 */
#include "core/support/thread.h"

#include <pthread.h>

#include <exception>

#include "core/support/log.h"

namespace tavrin_core::support {

namespace {
thread_local std::string full_name;
}

std::string kernel_thread_name(std::string_view name) {
  constexpr size_t limit = 15;
  if (name.size() <= limit) return std::string(name);
  // name[cut] is the first byte dropped. With 14 ASCII letters and then a two-byte character,
  // name[15] is a continuation byte, so the cut moves to 14.
  size_t cut = limit;
  // Step back over continuation bytes so the cut falls between characters.
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return std::string(name.substr(0, cut));
}

void set_current_thread_name(std::string_view name) {
  full_name = std::string(name);
  pthread_setname_np(pthread_self(), kernel_thread_name(name).c_str());
}

std::string current_thread_name() {
  if (!full_name.empty()) return full_name;
  char buffer[16] = {};
  if (pthread_getname_np(pthread_self(), buffer, sizeof buffer) != 0) return {};
  return buffer;
}

std::thread spawn_named(std::string name, std::function<void()> body) {
  return std::thread([name = std::move(name), body = std::move(body)] {
    set_current_thread_name(name);
    try {
      body();
    } catch (const std::exception& e) {
      log::logger("tavrin_core::thread").error("thread {} ended by an exception: {}", name, e.what());
    } catch (...) {
      log::logger("tavrin_core::thread").error("thread {} ended by an unknown exception", name);
    }
  });
}

}  // namespace tavrin_core::support
