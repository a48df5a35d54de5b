#pragma once
// A real input method for a test: ibus-daemon on a private home, on the
// test's X display and session bus, with one engine chosen. While it lives,
// IBUS_ADDRESS_FILE and QT_IM_MODULE point this process's Qt at it (set them
// before the Qt application is made).

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "core/support/process.h"
#include "testing/temp_dir.h"

namespace tavrin_testing {

class IbusDaemon {
 public:
  // Why no ibus can run here, or nothing when one can.
  static std::optional<std::string> unavailable();
  // Needs DISPLAY and DBUS_SESSION_BUS_ADDRESS set to the test's own.
  static std::expected<std::unique_ptr<IbusDaemon>, std::string> start();
  ~IbusDaemon();
  IbusDaemon(const IbusDaemon&) = delete;
  IbusDaemon& operator=(const IbusDaemon&) = delete;

  const std::string& address() const { return address_; }
  // Makes `engine` ("m17n:t:latn-post") the one every input context uses.
  std::expected<void, std::string> use_engine(const std::string& engine) const;
  std::expected<std::string, std::string> current_engine() const;

 private:
  IbusDaemon() = default;
  tavrin_core::support::EnvOverrides env() const;
  TempDir dir_;
  std::string address_;
  std::unique_ptr<ScopedEnv> address_env_, module_env_;
  std::optional<tavrin_core::support::ChildProcess> daemon_;
};

}  // namespace tavrin_testing
