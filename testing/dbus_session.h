#pragma once
// A private D-Bus session bus (a real dbus-daemon) for the length of a test.
// While it lives, DBUS_SESSION_BUS_ADDRESS points this process at it; it is
// stopped by its pid.

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "core/support/process.h"
#include "testing/temp_dir.h"

namespace tavrin_testing {

class DbusSession {
 public:
  // Why no bus can run here, or nothing when one can.
  static std::optional<std::string> unavailable();
  // With `activation` false the bus starts no service on demand: a name is
  // there only while a test's own process owns it.
  static std::expected<std::unique_ptr<DbusSession>, std::string> start(bool activation = true);
  ~DbusSession();
  DbusSession(const DbusSession&) = delete;
  DbusSession& operator=(const DbusSession&) = delete;

  const std::string& address() const { return address_; }

 private:
  DbusSession() = default;
  TempDir dir_;
  std::string address_;
  std::unique_ptr<ScopedEnv> env_;
  std::optional<tavrin_core::support::ChildProcess> daemon_;
};

}  // namespace tavrin_testing
