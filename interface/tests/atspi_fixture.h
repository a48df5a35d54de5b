#pragma once
// A private desktop for reading windows through AT-SPI as a screen reader
// does: a runtime folder, an X server (with a window manager when asked), a
// session bus with the accessibility bus and its registry. Everything is in
// place before the Qt application is made; the suite skips with the reason
// when a part cannot start.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/support/process.h"
#include "testing/dbus_session.h"
#include "testing/temp_dir.h"
#include "testing/x11_display.h"

namespace tavrin::testing::atspi {

struct Desktop {
  tavrin_testing::TempDir runtime;
  std::vector<std::unique_ptr<tavrin_testing::ScopedEnv>> env;
  std::unique_ptr<tavrin_testing::X11Display> display;
  std::unique_ptr<tavrin_testing::DbusSession> bus;

  // The desktop, or why it cannot run here.
  static std::unique_ptr<Desktop> start(bool window_manager, std::string& why) {
    auto d = prepared(why);
    if (!d) return nullptr;
    auto x = tavrin_testing::X11Display::start({.window_manager = window_manager});
    if (!x) return why = x.error(), nullptr;
    d->display = std::move(*x);
    if (!d->open_buses(why)) return nullptr;
    d->set("QT_QPA_PLATFORM", "xcb");
    return d;
  }
  // The buses alone, for a program whose windows a Wayland compositor
  // (started by the caller) shows.
  static std::unique_ptr<Desktop> start_buses(std::string& why) {
    auto d = prepared(why);
    if (!d || !d->open_buses(why)) return nullptr;
    return d;
  }
  // What every reader needs, or why it is missing; the runtime folder set.
  static std::unique_ptr<Desktop> prepared(std::string& why) {
    using tavrin_core::support::run_process;
    if (auto reason = tavrin_testing::DbusSession::unavailable()) return why = *reason, nullptr;
    if (::access("/usr/libexec/at-spi-bus-launcher", X_OK) != 0)
      return why = "at-spi2-core is not installed", nullptr;
    auto probe = run_process({"/usr/bin/python3", "-c", "import pyatspi"}, {{}, std::chrono::seconds(10)});
    if (!probe || !probe->success()) return why = "python3-pyatspi is not installed", nullptr;
    auto d = std::make_unique<Desktop>();
    ::chmod(d->runtime.path().c_str(), 0700);
    d->set("XDG_RUNTIME_DIR", d->runtime.path().string());
    d->set("GSETTINGS_BACKEND", "memory");
    d->set("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    return d;
  }
  // The session bus, then the accessibility bus and its registry.
  bool open_buses(std::string& why) {
    using tavrin_core::support::run_process;
    auto session = tavrin_testing::DbusSession::start();
    if (!session) return why = session.error(), false;
    bus = std::move(*session);
    // Asking for its address starts the accessibility bus and the registry.
    auto started = run_process({"gdbus", "call", "--session", "-d", "org.a11y.Bus", "-o", "/org/a11y/bus",
                                "-m", "org.a11y.Bus.GetAddress"},
                               {{}, std::chrono::seconds(10)});
    if (!started || !started->success())
      return why =
                 "the accessibility bus did not start: " + (started ? started->err : started.error().message),
             false;
    return true;
  }
  void set(const char* name, const std::string& value) {
    env.push_back(std::make_unique<tavrin_testing::ScopedEnv>(name, value.c_str()));
  }
};

// A reader's lines, split at tabs.
inline std::vector<std::vector<std::string>> lines_of(const std::string& text) {
  std::vector<std::vector<std::string>> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::istringstream f(line);
    for (std::string field; std::getline(f, field, '\t');) fields.push_back(field);
    out.push_back(std::move(fields));
  }
  return out;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Whether a comma-separated list holds `item`.
inline bool listed(const std::string& list, const std::string& item) {
  std::istringstream in(list);
  for (std::string s; std::getline(in, s, ',');)
    if (s == item) return true;
  return false;
}

}  // namespace tavrin::testing::atspi
