/*
 * Runs gnome-keyring-daemon on a private bus and talks to it through command-line tools. Starting
 * goes in a fixed order: displays hidden, bus up, then the daemon, which counts as started once
 * its default collection reports itself unlocked. The tools run through one helper with a time
 * limit, and D-Bus calls add a second helper on top of it. The keyring files live in the session's
 * own folder and stay there when the daemon is stopped, so a restart finds the earlier items.
 */
#include "testing/secret_service.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace tavrin_testing {
namespace {

using namespace std::chrono_literals;
using tavrin_core::support::run_process;

// Has to be the same for each start within a session: a restart opens keyring files that the first
// start created with it.
constexpr const char* password = "test keyring password";

// An error here means run_process() itself failed. A command that ran and exited with a failure
// comes back as a result, so callers must check success(). The C locale keeps messages
// untranslated.
std::expected<tavrin_core::support::ProcessResult, std::string> run(
    const std::vector<std::string>& argv, std::optional<std::filesystem::path> input = {}) {
  auto result = run_process(argv, {.env = {{"LC_ALL", "C"}}, .timeout = 10s, .stdin_file = std::move(input)});
  if (!result) return std::unexpected(argv[0] + ": " + result.error().message);
  return *result;
}

// Counts without overlap. `what` must not be empty, or the search would not advance.
size_t occurrences(std::string_view text, std::string_view what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

}  // namespace

std::optional<std::string> SecretServiceSession::unavailable() {
  if (auto missing = DbusSession::unavailable()) return missing;
  for (const char* tool : {"/usr/bin/gnome-keyring-daemon", "/usr/bin/secret-tool", "/usr/bin/gdbus"}) {
    if (::access(tool, X_OK) != 0) return std::string(tool) + " is not installed";
  }
  return std::nullopt;
}

// The session object exists before anything is started, so an early return destroys it and takes
// down whatever was already running. Without `keyring` there is just the bus; restart_unlocked()
// can then start the first daemon.
std::expected<std::unique_ptr<SecretServiceSession>, std::string> SecretServiceSession::start(bool keyring) {
  std::unique_ptr<SecretServiceSession> session(new SecretServiceSession());
  // With a display in reach an unlock dialog could appear.
  session->no_display_ = std::make_unique<ScopedEnv>("DISPLAY", nullptr);
  session->no_wayland_ = std::make_unique<ScopedEnv>("WAYLAND_DISPLAY", nullptr);
  auto bus = DbusSession::start(false);
  if (!bus) return std::unexpected(bus.error());
  session->bus_ = std::move(*bus);
  if (keyring) {
    if (auto started = session->start_keyring(); !started) return std::unexpected(started.error());
  }
  return session;
}

// The daemon is a client of the bus, so it is stopped first. The folder is the first member
// declared and so is destroyed last, after its users.
SecretServiceSession::~SecretServiceSession() {
  stop_keyring();
  bus_.reset();
}

std::expected<void, std::string> SecretServiceSession::start_keyring() {
  auto home = dir_ / "home";
  auto runtime = dir_ / "run";
  // Existing folders are accepted and kept, which lets a restart come through here with the old
  // keyring files in place.
  std::filesystem::create_directories(home);
  std::filesystem::create_directories(runtime);
  ::chmod(runtime.c_str(), 0700);
  auto secret = dir_ / "password";
  // No newline is written, as the daemon would take it as part of the password. The temporary
  // stream closes at the end of the statement, so the text is in the file before the daemon opens
  // it.
  std::ofstream(secret) << password;
  ::chmod(secret.c_str(), 0600);
  // In the foreground the daemon stays the direct child, so running() and stop() act on the daemon
  // itself and not on a parent that has forked and left.
  auto daemon = tavrin_core::support::ChildProcess::start(
      {"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
      {.env = {{"HOME", home.string()},
               {"XDG_DATA_HOME", (home / "data").string()},
               {"XDG_CONFIG_HOME", (home / "config").string()},
               {"XDG_RUNTIME_DIR", runtime.string()}},
       .stdout_file = dir_ / "keyring.out",
       .stderr_file = dir_ / "keyring.err",
       .stdin_file = secret});
  if (!daemon) return std::unexpected(daemon.error());
  // Stored before the wait, so that if readiness fails the destructor still stops the process.
  daemon_.emplace(std::move(*daemon));
  // Ready once the default collection answers unlocked.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    auto locked = gdbus(
        {"--dest", "org.freedesktop.secrets", "--object-path", "/org/freedesktop/secrets/aliases/default",
         "--method", "org.freedesktop.DBus.Properties.Get", "org.freedesktop.Secret.Collection", "Locked"});
    // An unlocked collection prints as "(<false>,)". A failed call is not fatal here, since the
    // daemon may not have taken its bus name yet.
    if (locked && locked->find("false") != std::string::npos) return {};
    // Tested after the reply, so a good answer counts even past the deadline. A daemon that has
    // exited ends the wait early.
    if (!daemon_->running() || std::chrono::steady_clock::now() > deadline) {
      std::ifstream err(dir_ / "keyring.err");
      std::string said((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
      return std::unexpected("the keyring did not become ready (" + (locked ? *locked : locked.error()) +
                             "): " + said);
    }
    std::this_thread::sleep_for(20ms);
  }
}

void SecretServiceSession::stop_keyring() {
  if (daemon_) daemon_->stop();
  daemon_.reset();
}

std::expected<void, std::string> SecretServiceSession::restart_unlocked() {
  stop_keyring();
  // The bus releases the name once the old daemon's connection is gone.
  auto deadline = std::chrono::steady_clock::now() + 5s;
  // Starting too soon could find the name still taken, or let the old owner answer the readiness
  // check. After 5 seconds the start is tried anyway and reports its own failure.
  while (std::chrono::steady_clock::now() < deadline) {
    auto owner = gdbus({"--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
                        "--method", "org.freedesktop.DBus.NameHasOwner", "org.freedesktop.secrets"});
    if (owner && owner->find("false") != std::string::npos) break;
    std::this_thread::sleep_for(10ms);
  }
  return start_keyring();
}

// Returns the reply as gdbus prints it, a tuple in GVariant text. The 5 second limit is below the
// 10 seconds of run(), so a silent service shows up as an error from gdbus, not as a killed
// process.
std::expected<std::string, std::string> SecretServiceSession::gdbus(std::vector<std::string> args) {
  args.insert(args.begin(), {"gdbus", "call", "--session", "--timeout", "5"});
  auto result = run(args);
  if (!result) return std::unexpected(result.error());
  if (!result->success()) return std::unexpected("gdbus: " + result->err);
  return result->out;
}

// Success means the call was answered; count() shows whether items have moved to the locked side.
std::expected<void, std::string> SecretServiceSession::lock() {
  auto locked =
      gdbus({"--dest", "org.freedesktop.secrets", "--object-path", "/org/freedesktop/secrets", "--method",
             "org.freedesktop.Secret.Service.Lock", "['/org/freedesktop/secrets/aliases/default']"});
  if (!locked) return std::unexpected(locked.error());
  return {};
}

std::expected<std::optional<std::string>, std::string> SecretServiceSession::lookup(
    std::string_view service, std::string_view account) {
  auto result = run({"secret-tool", "lookup", "service", std::string(service), "username",
                     std::string(account), "target", "default"});
  if (!result) return std::unexpected(result.error());
  if (result->success()) return result->out;
  // secret-tool exits with 1 and prints nothing when no item matches. The same code with a message
  // is a real error.
  if (result->exit_code == 1 && result->err.empty()) return std::nullopt;
  return std::unexpected("secret-tool lookup: " + result->err);
}

std::expected<void, std::string> SecretServiceSession::store(std::string_view service,
                                                             std::string_view account,
                                                             std::string_view secret) {
  // The secret goes in by standard input, so it does not appear among the command's arguments.
  auto input = dir_ / "secret";
  {
    // Binary mode keeps the bytes as given, and the inner scope closes the file before secret-tool
    // reads it.
    std::ofstream out(input, std::ios::binary | std::ios::trunc);
    out << secret;
  }
  auto result = run({"secret-tool", "store", "--label=test item", "service", std::string(service), "username",
                     std::string(account), "target", "default"},
                    input);
  // Removed before the result is looked at, so the secret does not stay on disk after a failed
  // store.
  std::filesystem::remove(input);
  if (!result) return std::unexpected(result.error());
  if (!result->success()) return std::unexpected("secret-tool store: " + result->err);
  return {};
}

// The search leaves out the "target" attribute, so it can count items that lookup() would not
// return. Both strings are placed in quoted GVariant text as they are and must hold no quotes or
// backslashes.
std::expected<SecretServiceSession::Count, std::string> SecretServiceSession::count(
    std::string_view service, std::string_view account) {
  auto found =
      gdbus({"--dest", "org.freedesktop.secrets", "--object-path", "/org/freedesktop/secrets", "--method",
             "org.freedesktop.Secret.Service.SearchItems",
             "{'service': '" + std::string(service) + "', 'username': '" + std::string(account) + "'}"});
  if (!found) return std::unexpected(found.error());
  // "([objectpath '/a', '/b'], @ao [])": unlocked paths, then locked ones.
  std::string_view text = *found;
  // Object paths cannot contain ']', so the first one ends the unlocked list.
  size_t split = text.find(']');
  if (split == std::string_view::npos) return std::unexpected("unexpected SearchItems reply: " + *found);
  Count count;
  // Each path contributes one quote followed by a slash. For the reply above, the part before the
  // split has two and the rest none: unlocked 2, locked 0.
  count.unlocked = static_cast<int>(occurrences(text.substr(0, split), "'/"));
  count.locked = static_cast<int>(occurrences(text.substr(split), "'/"));
  return count;
}

}  // namespace tavrin_testing
