#pragma once
// A Unix stream socket server on its own thread that answers one request per
// connection, as Hyprland's request socket does: it reads what the client
// wrote, writes the answer and closes. A handler that gives no answer leaves
// the connection open without a word (a stalled peer) until the server stops.

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tavrin_testing {

class UnixSocketServer {
 public:
  using Handler = std::function<std::optional<std::string>(const std::string& request)>;

  static std::expected<std::unique_ptr<UnixSocketServer>, std::string> start(
      const std::filesystem::path& path, Handler handler);
  ~UnixSocketServer();
  UnixSocketServer(const UnixSocketServer&) = delete;
  UnixSocketServer& operator=(const UnixSocketServer&) = delete;

  // Answers are sent one byte per `pause` from now on (a trickling peer);
  // zero sends them whole.
  void set_pace(std::chrono::milliseconds pause) { pace_ms_ = pause.count(); }

  // Every request received so far, in order.
  std::vector<std::string> requests() const;

 private:
  UnixSocketServer() = default;
  void run();

  int listener_ = -1;
  Handler handler_;
  std::atomic<bool> stop_{false};
  std::atomic<long long> pace_ms_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::vector<int> stalled_;
  std::thread thread_;
};

}  // namespace tavrin_testing
