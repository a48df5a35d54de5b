/*
 * Turns SIGTERM, SIGINT and SIGHUP into one callback on the Qt event loop. Once blocked, such a
 * signal stays pending instead of ending the process; the signalfd then becomes readable, and a
 * socket notifier on it drains the records and runs the callback for the first. Blocking must come
 * before watching, as an unblocked signal still takes its default action.
 */
#include "interface/platform/signals.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <cstring>

#include "core/support/log.h"

namespace tavrin::platform::signals {

namespace {

spdlog::logger& log() { return tavrin_core::support::log::logger("tavrin::platform::signals"); }

sigset_t quit_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

struct QuitSignals::State {
  int fd = -1;
  std::unique_ptr<QSocketNotifier> notifier;
  std::function<void(int)> quit;
  bool fired = false;

  ~State() {
    // The notifier goes first, so Qt does not go on polling a descriptor number that is closed or
    // already reused.
    notifier.reset();
    if (fd >= 0) ::close(fd);
  }
};

void block_quit_signals() {
  const sigset_t set = quit_set();
  if (int e = ::pthread_sigmask(SIG_BLOCK, &set, nullptr); e != 0)
    log().warn("could not block the quit signals: {}", std::strerror(e));
}

std::unique_ptr<QuitSignals> QuitSignals::watch(std::function<void(int signal)> quit) {
  const sigset_t set = quit_set();
  auto state = std::make_unique<State>();
  state->fd = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  if (state->fd < 0) {
    log().warn("quit signals are not watched: {}", std::strerror(errno));
    return nullptr;
  }
  state->quit = std::move(quit);
  state->notifier = std::make_unique<QSocketNotifier>(state->fd, QSocketNotifier::Read);
  State* raw = state.get();
  QObject::connect(state->notifier.get(), &QSocketNotifier::activated, [raw] {
    signalfd_siginfo info{};
    // Several signals may be pending at one activation; the non-blocking read fails once none is
    // left, which ends the loop.
    while (::read(raw->fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      const int signal = static_cast<int>(info.ssi_signo);
      log().info("quitting on signal {}", signal);
      // The flag is set before the callback runs, so a second Ctrl+C is logged but does not quit
      // twice.
      if (!std::exchange(raw->fired, true)) raw->quit(signal);
    }
  });
  return std::unique_ptr<QuitSignals>(new QuitSignals(std::move(state)));
}

QuitSignals::QuitSignals(std::unique_ptr<State> state) : state_(std::move(state)) {}
QuitSignals::~QuitSignals() = default;

}  // namespace tavrin::platform::signals
