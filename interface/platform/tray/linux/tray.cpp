/*
 * Runs the tray item on a thread of its own and feeds it menus through a channel. The thread puts
 * the item on the bus when the first menu arrives, then sleeps in one poll on both the bus and an
 * eventfd that the channel's notify hook writes to. New menus and hosts' calls are thus handled in
 * turn on the same thread, without locks. Destroying the Tray closes the channel, which ends the
 * loop, and joins the thread.
 */
#include "interface/platform/tray/linux/tray.h"

#include <poll.h>
#include <sdbus-c++/sdbus-c++.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>

#include "core/support/log.h"
#include "core/support/thread.h"
#include "interface/platform/tray/linux/status_notifier_item.h"

namespace tavrin::platform::tray::linux {

namespace {

using features::menu_bar::command::MenuBarCommand;
using features::menu_bar::menu::MenuBarMenu;
using tavrin_core::support::Receiver;
using tavrin_core::support::RecvStatus;
using tavrin_core::support::Sender;

spdlog::logger& log() { return tavrin_core::support::log::logger("tavrin::platform::tray"); }

// Wakes the tray thread's poll when a menu arrives or the channel closes.
struct Wake {
  // Non-blocking, so clearing a counter that is already zero returns at once instead of hanging
  // the thread.
  int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  ~Wake() {
    if (fd >= 0) ::close(fd);
  }
  void signal() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(fd, &one, sizeof one);
  }
  // One read resets the counter however many signals have added to it. Several menus may therefore
  // share one wake, which is why the loop empties the channel each time.
  void clear() const {
    std::uint64_t count = 0;
    [[maybe_unused]] auto read = ::read(fd, &count, sizeof count);
  }
};

// sd-bus gives its deadline on the monotonic clock; poll wants a span.
int poll_timeout_ms(std::uint64_t deadline_usec) {
  // The largest value means no deadline, which poll expects as -1.
  if (deadline_usec == UINT64_MAX) return -1;
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  const std::uint64_t now_usec = static_cast<std::uint64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
  if (deadline_usec <= now_usec) return 0;
  // Rounded up so that poll does not return just short of the deadline and spin: 1500 microseconds
  // left give 2 ms. The cap of a minute keeps the value within an int; waking early only costs
  // another turn of the loop.
  return static_cast<int>(std::min<std::uint64_t>((deadline_usec - now_usec + 999) / 1000, 60000));
}

// The thread "tray": waits for the first menu, serves the item, then applies
// each later menu until the channel closes or the bus is lost.
void serve(Receiver<MenuBarMenu> menus, Sender<MenuBarCommand> commands, bool light_taskbar,
           std::shared_ptr<Wake> wake) {
  // Blocks until there is something to show; if the channel closes first, the bus is not touched
  // at all.
  auto first = menus.recv();
  if (!first) return;
  Images images = Images::make(light_taskbar);
  std::unique_ptr<sdbus::IConnection> bus;
  try {
    bus = sdbus::createSessionBusConnection();
  } catch (const sdbus::Error& e) {
    log().warn("could not add Tavrin to the system tray: {}",
               e.getMessage().empty() ? e.getName() : e.getMessage());
    return;
  }
  // Declared after the bus and so destroyed before it, as the item's objects are tied to that
  // connection.
  StatusNotifierItem item(std::move(*first), std::move(images), std::move(commands));
  if (auto served = item.serve(*bus); !served) {
    log().warn("could not add Tavrin to the system tray: {}", served.error());
    return;
  }
  for (;;) {
    for (;;) {
      // Menus are taken after the wake was cleared, so one that arrives in between is either found
      // here or leaves the eventfd set for the next poll.
      auto received = menus.try_recv();
      if (received.status == RecvStatus::Disconnected) return;
      if (!received) break;
      item.set_menu(std::move(*received.value));
    }
    try {
      // Messages may already be queued inside sd-bus, where the socket no longer shows them as
      // readable; sleeping before they are handled could leave a host waiting.
      while (bus->processPendingRequest()) {
      }
      const auto data = bus->getEventLoopPollData();
      pollfd fds[2] = {{data.fd, data.events, 0}, {wake->fd, POLLIN, 0}};
      // An interrupted poll is no failure: the loop simply goes round again.
      if (::poll(fds, 2, poll_timeout_ms(data.timeout_usec)) < 0 && errno != EINTR) {
        log().warn("the tray item is no longer served: {}", std::strerror(errno));
        return;
      }
      if (fds[1].revents & POLLIN) wake->clear();
    } catch (const sdbus::Error& e) {
      log().warn("the tray item is no longer served: {}",
                 e.getMessage().empty() ? e.getName() : e.getMessage());
      return;
    }
  }
}

}  // namespace

struct Tray::State {
  std::optional<Sender<MenuBarMenu>> menus;
  std::thread thread;
};

std::unique_ptr<Tray> Tray::create(Sender<MenuBarCommand> commands, bool light_taskbar) {
  auto wake = std::make_shared<Wake>();
  if (wake->fd < 0) {
    log().error("could not start the tray thread: {}", std::strerror(errno));
    return nullptr;
  }
  auto [sender, receiver] = tavrin_core::support::channel<MenuBarMenu>();
  // Set before the thread starts and before any menu is sent, so no arrival goes without a wake.
  // The hook and the thread share the Wake, whose descriptor closes when the last of them lets go.
  receiver.set_notify([wake] { wake->signal(); });
  auto state = std::make_unique<State>();
  state->menus.emplace(std::move(sender));
  try {
    state->thread = tavrin_core::support::spawn_named(
        "tray", [menus = std::make_shared<Receiver<MenuBarMenu>>(std::move(receiver)),
                 commands = std::move(commands), light_taskbar,
                 wake]() mutable { serve(std::move(*menus), std::move(commands), light_taskbar, wake); });
  } catch (const std::system_error& e) {
    log().error("could not start the tray thread: {}", e.what());
    return nullptr;
  }
  return std::unique_ptr<Tray>(new Tray(std::move(state)));
}

Tray::Tray(std::unique_ptr<State> state) : state_(std::move(state)) {}

Tray::~Tray() {
  // The closed channel ends the thread's loop.
  state_->menus.reset();
  // The channel must be closed before this: a thread still serving leaves its loop only then, and
  // joining first would wait for it without end.
  if (state_->thread.joinable()) state_->thread.join();
}

// May be called before the item is on the bus; the menu waits in the channel, and the first one
// sent makes the icon appear.
void Tray::show(const MenuBarMenu& menu) { state_->menus->send(menu); }

}  // namespace tavrin::platform::tray::linux
