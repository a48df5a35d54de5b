/*
 * Checks that spawn_named gives a thread its name in both places: the full one within the program
 * and a shortened one in the kernel, which holds at most 15 bytes. Each name is read back from
 * inside the new thread, and an exception escaping the thread's function must end up in the log.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>

#include "core/support/log.h"
#include "core/support/thread.h"

namespace tavrin_core::support {
namespace {

// What the kernel reports for the calling thread.
std::string kernel_name_of_current_thread() {
  // The kernel lists threads by their tid, which differs from the process id in any thread but the
  // main one.
  auto tid = static_cast<long>(syscall(SYS_gettid));
  std::ifstream comm("/proc/self/task/" + std::to_string(tid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

TEST(Threads, KernelNameIsCappedAt15Bytes) {
  struct Case {
    std::string name;
    std::string kernel;
  } cases[] = {
      {"tavrin-core", "tavrin-core"},
      {"tavrin-capture", "tavrin-capture"},
      {"tavrin-other-audio",
       "tavrin-other-a"
       "u"},
      {"tavrin-keyring-copy", "tavrin-keyring-"},
      {"tavrin-hyprland-events", "tavrin-hyprland"},
      {"exactly15bytes!", "exactly15bytes!"},
      {"tavrin-\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", "tavrin-\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"},  // 15 bytes
      {"tavrin-\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9x", "tavrin-\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"},
      {"tavrin-a\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", "tavrin-a\xC3\xA9\xC3\xA9\xC3\xA9"},  // no cut é
  };
  // The cut never splits a character: tavrin-a is 8 bytes and four é make 16, so the last é goes
  // whole and 14 bytes remain.
  for (const auto& c : cases) {
    EXPECT_EQ(kernel_thread_name(c.name), c.kernel) << c.name;
    std::string reported, full;
    auto t = spawn_named(c.name, [&] {
      reported = kernel_name_of_current_thread();
      full = current_thread_name();
    });
    // The strings are written by the new thread and may be read only after the join.
    t.join();
    EXPECT_EQ(reported, c.kernel) << c.name;
    EXPECT_EQ(full, c.name);
  }
}

TEST(Threads, AnEscapingExceptionIsLoggedAndEndsOnlyThatThread) {
  log::Capture capture;
  auto t = spawn_named("tavrin-throws", [] { throw std::runtime_error("boom"); });
  // An exception leaving a plain std::thread would terminate the whole process; reaching the next
  // line shows it was caught.
  t.join();
  EXPECT_TRUE(capture.contains(spdlog::level::err, "tavrin_core::thread",
                               "thread tavrin-throws ended by an exception: boom"));
}

}  // namespace
}  // namespace tavrin_core::support
