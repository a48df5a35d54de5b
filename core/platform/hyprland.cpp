#include "core/platform/hyprland.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "core/support/fd.h"
#include "core/support/log.h"
#include "core/support/unicode.h"

namespace tavrin_core::platform::hyprland {

namespace {

std::string system_error_text(int code) { return std::system_category().message(code); }

}  // namespace

std::optional<Hyprland> detect(std::chrono::milliseconds timeout) {
  const char* signature = std::getenv("HYPRLAND_INSTANCE_SIGNATURE");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (signature == nullptr || runtime == nullptr) return std::nullopt;
  Hyprland found{.instance_folder = std::filesystem::path(runtime) / "hypr" / signature};
  if (auto probed = eval(found.instance_folder, "return true", timeout); !probed) {
    support::log::logger("tavrin_core::platform::hyprland")
        .warn("Hyprland does not take Lua over IPC: {}", probed.error());
    return std::nullopt;
  }
  return found;
}

std::expected<std::string, std::string> request(const std::filesystem::path& instance_folder,
                                                std::string_view command, std::chrono::milliseconds timeout) {
  const std::string path = (instance_folder / ".socket.sock").string();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path))
    return std::unexpected("the Hyprland socket path is too long: " + path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

  support::Fd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) return std::unexpected(system_error_text(errno));
  const timeval limit{.tv_sec = static_cast<time_t>(timeout.count() / 1000),
                      .tv_usec = static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
  ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
  const auto stalled = [&] {
    return std::unexpected(fmt::format("Hyprland did not answer within {} ms", timeout.count()));
  };
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    return std::unexpected(system_error_text(errno));
  }
  while (!command.empty()) {
    ssize_t written = ::send(socket.get(), command.data(), command.size(), MSG_NOSIGNAL);
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return stalled();
      return std::unexpected(system_error_text(errno));
    }
    command.remove_prefix(static_cast<size_t>(written));
  }
  std::string answer;
  char buffer[8192];
  for (;;) {
    ssize_t got = ::recv(socket.get(), buffer, sizeof(buffer), 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return stalled();
      return std::unexpected(system_error_text(errno));
    }
    if (got == 0) break;
    answer.append(buffer, static_cast<size_t>(got));
  }
  if (support::unicode::lossy_utf8(answer) != answer)
    return std::unexpected("Hyprland's answer is not valid UTF-8");
  return answer;
}

std::expected<void, std::string> eval(const std::filesystem::path& instance_folder, std::string_view lua,
                                      std::chrono::milliseconds timeout) {
  auto answer = request(instance_folder, "eval " + std::string(lua), timeout);
  if (!answer) return std::unexpected(answer.error());
  if (support::unicode::trim(*answer) != "ok") return std::unexpected(*answer);
  return {};
}

}  // namespace tavrin_core::platform::hyprland
