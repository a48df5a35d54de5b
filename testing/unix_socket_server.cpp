/*
 * Listens on a Unix socket and serves its clients one at a time on a single thread: accept, read,
 * record, call the handler, send. A slow handler or a paced answer therefore delays the next
 * client. Tests read the recorded requests under the mutex, while the stop flag and the pace are
 * atomics that the loop keeps checking.
 */
#include "testing/unix_socket_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace tavrin_testing {

std::expected<std::unique_ptr<UnixSocketServer>, std::string> UnixSocketServer::start(
    const std::filesystem::path& path, Handler handler) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  // The path must leave room for its terminating zero: with Linux's 108-byte field, 107 bytes fit
  // and 108 are refused.
  if (text.size() >= sizeof(address.sun_path)) return std::unexpected("socket path too long: " + text);
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  std::unique_ptr<UnixSocketServer> server(new UnixSocketServer());
  server->handler_ = std::move(handler);
  server->listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (server->listener_ < 0 ||
      ::bind(server->listener_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(server->listener_, 16) != 0) {
    return std::unexpected(std::system_category().message(errno));
  }
  // Started last, because run() reads the handler and the listener without a lock.
  server->thread_ = std::thread([raw = server.get()] { raw->run(); });
  return server;
}

UnixSocketServer::~UnixSocketServer() {
  stop_ = true;
  // Joined before anything is closed, since run() still uses the listener and adds to `stalled_`
  // until it returns.
  if (thread_.joinable()) thread_.join();
  for (int fd : stalled_) ::close(fd);
  if (listener_ >= 0) ::close(listener_);
}

std::vector<std::string> UnixSocketServer::requests() const {
  std::lock_guard guard(mutex_);
  return requests_;
}

void UnixSocketServer::run() {
  while (!stop_) {
    pollfd waiting{.fd = listener_, .events = POLLIN, .revents = 0};
    // The short time-out lets the loop notice `stop_` within about 10 ms when no client comes.
    if (::poll(&waiting, 1, 10) <= 0) continue;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    // One read, as the compositor does: the client sends no terminator.
    std::string request;
    pollfd readable{.fd = client, .events = POLLIN, .revents = 0};
    if (::poll(&readable, 1, 2000) > 0) {
      char buffer[8192];
      const ssize_t got = ::read(client, buffer, sizeof(buffer));
      if (got > 0) request.assign(buffer, static_cast<size_t>(got));
    }
    {
      std::lock_guard guard(mutex_);
      // Recorded before the handler runs, so a client that has its answer finds its request
      // listed. One that sends nothing within two seconds is listed as an empty string.
      requests_.push_back(request);
    }
    std::optional<std::string> answer = handler_(request);
    if (!answer) {
      stalled_.push_back(client);
      continue;
    }
    for (std::string_view rest = *answer; !rest.empty() && !stop_;) {
      // Read anew for each send, so a new pace takes effect in the middle of an answer. At 5 ms, a
      // three-byte answer takes three sends and at least 15 ms.
      const long long pace = pace_ms_;
      if (pace > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pace));
      // MSG_NOSIGNAL turns a client that has hung up into a failed send instead of a SIGPIPE that
      // would end the test process.
      const ssize_t written = ::send(client, rest.data(), pace > 0 ? 1 : rest.size(), MSG_NOSIGNAL);
      if (written <= 0) break;
      rest.remove_prefix(static_cast<size_t>(written));
    }
    ::close(client);
  }
}

}  // namespace tavrin_testing
