#pragma once
// A real Secret Service for a test: gnome-keyring-daemon (secrets only) on a
// private session bus that activates nothing, with its keyrings in a private
// folder. The "login" collection is created and unlocked with a password
// given on standard input; nothing ever prompts (no display, no prompter on
// the bus). secret-tool and gdbus serve as the independent view of it.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/support/process.h"
#include "testing/dbus_session.h"
#include "testing/temp_dir.h"

namespace tavrin_testing {

class SecretServiceSession {
 public:
  // Why no keyring can run here, or nothing when one can.
  static std::optional<std::string> unavailable();
  // The bus, with the keyring daemon running and unlocked when `keyring`.
  static std::expected<std::unique_ptr<SecretServiceSession>, std::string> start(bool keyring = true);
  ~SecretServiceSession();
  SecretServiceSession(const SecretServiceSession&) = delete;
  SecretServiceSession& operator=(const SecretServiceSession&) = delete;

  // Locks the default collection through the service's Lock call.
  std::expected<void, std::string> lock();
  // Stops the daemon (by its pid) and starts it again unlocked, on the same
  // keyring files.
  std::expected<void, std::string> restart_unlocked();
  void stop_keyring();

  // The secret of (service, username, target "default") as secret-tool
  // finds it; nothing when there is none.
  std::expected<std::optional<std::string>, std::string> lookup(std::string_view service,
                                                                std::string_view account);
  std::expected<void, std::string> store(std::string_view service, std::string_view account,
                                         std::string_view secret);
  // Items matching (service, username) by SearchItems: unlocked and locked.
  struct Count {
    int unlocked = 0;
    int locked = 0;
  };
  std::expected<Count, std::string> count(std::string_view service, std::string_view account);

 private:
  SecretServiceSession() = default;
  std::expected<void, std::string> start_keyring();
  std::expected<std::string, std::string> gdbus(std::vector<std::string> args);

  TempDir dir_;
  std::unique_ptr<ScopedEnv> no_display_;
  std::unique_ptr<ScopedEnv> no_wayland_;
  std::unique_ptr<DbusSession> bus_;
  std::optional<tavrin_core::support::ChildProcess> daemon_;
};

}  // namespace tavrin_testing
