/*
 * Lets one running instance per user receive the arguments of later launches over a Unix socket.
 * claim first tries to connect and hand its line over; if nobody answers it binds the socket
 * itself and starts a thread that reads one line per connection and sends the words into a
 * channel. The thread and the Listener share one State; destroying the Listener wakes the thread
 * through an eventfd, joins it and removes the socket file. When no socket can be had, the launch
 * still goes on as a first instance, with a null listener.
 */
#include "interface/platform/instance.h"

#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/app/application.h"
#include "core/support/fd.h"
#include "core/support/log.h"
#include "core/support/thread.h"

namespace tavrin::platform::instance {

namespace fs = std::filesystem;
using tavrin_core::support::Fd;

namespace {

spdlog::logger& log() { return tavrin_core::support::log::logger("tavrin::platform::instance"); }

std::string errno_text(int error) { return std::system_category().message(error); }

// The path must leave room for a terminating zero, which the zeroed struct supplies: with a
// sun_path of 108 bytes, 107 is the longest accepted. An embedded zero is refused because the name
// would end there.
std::optional<sockaddr_un> address_of(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.empty() || text.size() >= sizeof(address.sun_path) || text.find('\0') != std::string::npos)
    return std::nullopt;
  std::memcpy(address.sun_path, text.data(), text.size());
  return address;
}

// Returns 0 or an errno, and sets `out` only on success. The errno is copied into the result
// before fd's destructor closes the socket, so the close cannot change it.
int connect_to(const sockaddr_un& address, Fd& out) {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return errno;
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) return errno;
  out = std::move(fd);
  return 0;
}

// 0, or the errno of the failed write.
int write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a peer that has hung up into an EPIPE result; without it SIGPIPE would by
    // default end the process. A send may take only part: of 10 bytes with 4 taken, the loop goes
    // on with the other 6.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// Tells one file from another that later appears at the same path.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
};

}  // namespace

// Held by shared_ptr from both the Listener and its thread, so a detached thread still has its
// sockets. The mutex covers `removed`, since both sides call remove_file.
struct Listener::State {
  fs::path path;
  Fd socket;
  Fd wake;
  FileId file;
  std::chrono::milliseconds read_limit{2000};
  std::mutex remove_mutex;
  bool removed = false;
  std::thread thread;

  // Removes the socket file, but only while it is still the one bound here.
  void remove_file() {
    std::lock_guard guard(remove_mutex);
    if (std::exchange(removed, true)) return;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == file.device &&
        st.st_ino == file.inode)
      ::unlink(path.c_str());
  }

  // Polls without waiting. Nothing reads the eventfd, so once written it stays readable and each
  // later check sees the stop too.
  bool stop_requested() const {
    pollfd p{wake.get(), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }

  // Waits for `fd` to be readable until `deadline`; false on stop or time-out.
  bool wait_readable(int fd, std::optional<std::chrono::steady_clock::time_point> deadline) const {
    while (true) {
      int timeout = -1;
      if (deadline) {
        // Rounded up, so that 0.3 ms left waits 1 ms; rounding down would give 0 and report a
        // time-out early. Recomputed each round, so interrupted polls do not extend the deadline.
        auto left =
            std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        timeout = static_cast<int>(left.count());
      }
      pollfd fds[2] = {{fd, POLLIN, 0}, {wake.get(), POLLIN, 0}};
      int ready = ::poll(fds, 2, timeout);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0 || fds[1].revents != 0) return false;
      return true;
    }
  }

  // The words of the connection's line (without what follows its line
  // feed), or nothing when the peer is another user, is too slow, sends too
  // much or no text.
  std::optional<LaunchArguments> read_line(int fd) const {
    ucred peer{};
    socklen_t size = sizeof(peer);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::getuid())
      return std::nullopt;
    // One deadline covers the whole line, not each read, so a peer sending a byte at a time cannot
    // hold the thread beyond read_limit.
    const auto deadline = std::chrono::steady_clock::now() + read_limit;
    std::string line;
    char buffer[kLineLimit];
    while (true) {
      if (!wait_readable(fd, deadline)) return std::nullopt;
      // The length asked for is at least 1, because a line that reaches kLineLimit without a feed
      // has already returned below; a request for 0 bytes would look like the end of the stream.
      ssize_t n = ::recv(fd, buffer, std::min(sizeof(buffer), kLineLimit - line.size()), 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::nullopt;
      }
      // A peer that closes without a line feed still has what it sent parsed.
      if (n == 0) break;
      std::string_view got(buffer, static_cast<std::size_t>(n));
      if (auto feed = got.find('\n'); feed != std::string_view::npos) {
        line.append(got.substr(0, feed + 1));
        break;
      }
      line.append(got);
      if (line.size() >= kLineLimit) return std::nullopt;
    }
    return launch_arguments(line);
  }

  // Handles connections one after another on the listener's thread. A false wait without a stop
  // request is a failed poll and is tried again; a failed send ends the loop.
  void serve(tavrin_core::support::Sender<LaunchArguments> sender) {
    while (true) {
      if (!wait_readable(socket.get(), std::nullopt)) {
        if (stop_requested()) break;
        continue;
      }
      Fd connection(::accept4(socket.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (connection.get() < 0) continue;
      auto line = read_line(connection.get());
      connection.reset();
      if (!line) continue;
      if (!sender.send(std::move(*line))) break;
    }
    // Also reached after a failed send, while the Listener may still exist: with the file gone, a
    // later launch can bind the path.
    remove_file();
  }
};

Listener::Listener(std::shared_ptr<State> state) : state_(std::move(state)) {}

// Wakes the thread before joining, as it may be waiting without a time limit. If the wake-up
// cannot be written, joining could block forever, so the thread is detached instead.
Listener::~Listener() {
  const std::uint64_t one = 1;
  // Writing to an eventfd fails only when its counter is full.
  if (::write(state_->wake.get(), &one, sizeof(one)) == sizeof(one) && state_->thread.joinable())
    state_->thread.join();
  else if (state_->thread.joinable())
    state_->thread.detach();
  state_->remove_file();
}

const fs::path& Listener::path() const { return state_->path; }

std::string socket_file_name() {
  const char* value = std::getenv("USER");
  const std::string user =
      socket_user(value ? std::optional<std::string_view>(value) : std::nullopt, ::getuid());
  return fmt::format("{}-{}.sock", tavrin_core::app::APPLICATION_ID, user);
}

// An empty XDG_RUNTIME_DIR counts as unset. The data folder used instead is created if needed and
// narrowed to its owner; `error` is set whenever nothing is returned.
std::optional<fs::path> socket_folder(std::string& error) {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) return fs::path(runtime);
  auto data = tavrin_core::app::data_directory();
  if (!data) {
    error = "the app data folder is unavailable";
    return std::nullopt;
  }
  std::error_code ec;
  fs::create_directories(*data, ec);
  if (!ec) fs::permissions(*data, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) {
    error = ec.message();
    return std::nullopt;
  }
  return data;
}

namespace {

// Live means another process answered on the socket, so the caller should connect again rather
// than bind.
enum class ListenOutcome { Listening, Live, Failed };

// Binds under umask 077. A file already at the path is removed only when it
// is this user's socket and nobody answers on it.
ListenOutcome try_listen(const fs::path& path, const sockaddr_un& address, Fd& socket_out, FileId& file,
                         std::string& error) {
  // The second round exists for a leftover socket: round 0 finds the address in use and unlinks
  // the file, round 1 binds. If the address is in use again, it gives up.
  for (int round = 0; round < 2; ++round) {
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) {
      error = errno_text(errno);
      return ListenOutcome::Failed;
    }
    mode_t before = ::umask(077);
    int bound = ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    // Saved at once, since the calls that follow may overwrite errno.
    int bind_error = errno;
    ::umask(before);
    if (bound == 0) {
      struct stat st {};
      if (::chmod(path.c_str(), 0600) != 0 || ::lstat(path.c_str(), &st) != 0 ||
          ::listen(fd.get(), 16) != 0) {
        error = errno_text(errno);
        ::unlink(path.c_str());
        return ListenOutcome::Failed;
      }
      file = {st.st_dev, st.st_ino};
      socket_out = std::move(fd);
      return ListenOutcome::Listening;
    }
    if (bind_error != EADDRINUSE || round > 0) {
      error = errno_text(bind_error);
      return ListenOutcome::Failed;
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::getuid()) {
      error = errno_text(bind_error) + " (" + path.string() + " is not a socket of this user)";
      return ListenOutcome::Failed;
    }
    Fd probe;
    int refused = connect_to(address, probe);
    if (refused == 0) return ListenOutcome::Live;
    if (refused != ECONNREFUSED) {
      error = errno_text(bind_error);
      return ListenOutcome::Failed;
    }
    ::unlink(path.c_str());
  }
  return ListenOutcome::Failed;
}

}  // namespace

// Returns nothing when the arguments were handed to a running instance, otherwise the receiver for
// later launches.
std::optional<FirstInstance> claim(std::span<const std::string> arguments, const ClaimOptions& options) {
  auto [sender, receiver] = tavrin_core::support::channel<LaunchArguments>();
  std::string error;
  auto folder = socket_folder(error);
  std::optional<sockaddr_un> address;
  fs::path path;
  if (folder) {
    path = *folder / socket_file_name();
    address = address_of(path);
    if (!address) error = "the path " + path.string() + " cannot serve as a socket name";
  }
  if (!address) {
    log().warn("could not name Tavrin's launch socket: {}", error);
    return FirstInstance{std::move(receiver), nullptr};
  }

  const std::string line = launch_line(arguments);
  Fd listening;
  FileId file;
  bool listens = false;
  for (int attempt = 0; attempt < options.attempts && !listens; ++attempt) {
    Fd connection;
    if (connect_to(*address, connection) == 0) {
      // Someone answers: the socket is live and never replaced; a failed
      // write is tried again as a connect.
      int failed = write_all(connection.get(), line);
      if (failed == 0) return std::nullopt;
      log().warn("could not reach the running Tavrin: {}", errno_text(failed));
    } else {
      switch (try_listen(path, *address, listening, file, error)) {
        // These `continue`s belong to the for loop and skip the pause: Listening ends it through
        // its condition, Live connects again at once. Failed leaves only the switch and sleeps
        // before the next attempt.
        case ListenOutcome::Listening: listens = true; continue;
        case ListenOutcome::Live: continue;
        case ListenOutcome::Failed: log().warn("could not listen for other launches: {}", error); break;
      }
    }
    std::this_thread::sleep_for(options.retry_pause);
  }
  if (!listens) return FirstInstance{std::move(receiver), nullptr};

  auto state = std::make_shared<Listener::State>();
  state->path = path;
  state->socket = std::move(listening);
  state->file = file;
  state->read_limit = options.read_limit;
  state->wake = Fd(::eventfd(0, EFD_CLOEXEC));
  // Made before the eventfd and thread are checked, so that the early returns below remove the
  // bound socket file through its destructor.
  auto listener = std::make_unique<Listener>(state);
  if (state->wake.get() < 0) {
    log().warn("could not listen for other launches: {}", errno_text(errno));
    return FirstInstance{std::move(receiver), nullptr};
  }
  try {
    state->thread = tavrin_core::support::spawn_named(
        "tavrin-launches",
        [state, sender = std::move(sender)]() mutable { state->serve(std::move(sender)); });
  } catch (const std::system_error& e) {
    log().warn("could not listen for other launches: {}", e.what());
    return FirstInstance{std::move(receiver), nullptr};
  }
  return FirstInstance{std::move(receiver), std::move(listener)};
}

}  // namespace tavrin::platform::instance
