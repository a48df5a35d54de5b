/*
 * Runs a dbus-daemon in a temporary folder and learns its address from the file its standard
 * output goes to. start() polls that file until a full line is there, and only then points the
 * environment variable at the bus. Teardown goes the other way round: the variable first, then the
 * daemon.
 */
#include "testing/dbus_session.h"

#include <unistd.h>

#include <fstream>
#include <thread>

namespace tavrin_testing {

std::optional<std::string> DbusSession::unavailable() {
  if (::access("/usr/bin/dbus-daemon", X_OK) != 0) return "dbus-daemon is not installed";
  return std::nullopt;
}

std::expected<std::unique_ptr<DbusSession>, std::string> DbusSession::start(bool activation) {
  using namespace std::chrono_literals;
  std::unique_ptr<DbusSession> bus(new DbusSession());
  auto socket = bus->dir_ / "bus";
  auto printed = bus->dir_ / "address";
  std::string config = "--session";
  if (!activation) {
    // The session bus's own rules without its service folders.
    auto file = bus->dir_ / "bus.conf";
    // The stream is a temporary, so the file is closed and complete at the end of this statement,
    // before the daemon reads it.
    std::ofstream(file)
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
           "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
           "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
           "<allow own=\"*\"/></policy></busconfig>\n";
    config = "--config-file=" + file.string();
  }
  // With --nofork the started process is the daemon itself, so running() and stop() act on the
  // right pid.
  auto daemon = tavrin_core::support::ChildProcess::start(
      {"dbus-daemon", config, "--nofork", "--nopidfile", "--address=unix:path=" + socket.string(),
       "--print-address=1"},
      {.env = {}, .stdout_file = printed, .stderr_file = bus->dir_ / "dbus.err"});
  if (!daemon) return std::unexpected(daemon.error());
  bus->daemon_.emplace(std::move(*daemon));
  auto deadline = std::chrono::steady_clock::now() + 5s;
  for (;;) {
    std::ifstream in(printed);
    std::string line;
    // A line cut off before its newline makes getline reach end of file, and good() is then false.
    // A half-written address is thus read again on the next round.
    if (std::getline(in, line) && !line.empty() && in.good()) {
      bus->address_ = line;
      break;
    }
    if (!bus->daemon_->running() || std::chrono::steady_clock::now() > deadline) {
      return std::unexpected("dbus-daemon did not start");
    }
    std::this_thread::sleep_for(5ms);
  }
  bus->env_ = std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", bus->address_.c_str());
  return bus;
}

DbusSession::~DbusSession() {
  // The variable goes first, so this process is not left pointing at a stopped bus.
  env_.reset();
  if (daemon_) daemon_->stop();
}

}  // namespace tavrin_testing
