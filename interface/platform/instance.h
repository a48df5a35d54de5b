#pragma once
// One running instance per user. The first launch listens on a Unix-domain
// socket; a later launch hands its arguments over that socket and ends. The
// first instance's thread "tavrin-launches" passes each received argument
// list on a channel that the interface thread drains.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/support/channel.h"
#include "interface/platform/launch_line.h"

namespace tavrin::platform::instance {

using LaunchReceiver = tavrin_core::support::Receiver<LaunchArguments>;

struct ClaimOptions {
  int attempts = 5;
  std::chrono::milliseconds retry_pause{200};
  // A connection must deliver its line within this time.
  std::chrono::milliseconds read_limit{2000};
};

// The socket listener and its accept thread. Dropping it stops the thread
// and removes the socket file.
class Listener {
 public:
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  const std::filesystem::path& path() const;

  struct State;
  explicit Listener(std::shared_ptr<State> state);

 private:
  std::shared_ptr<State> state_;
};

// What a first instance holds: the launches to serve, and the listener
// (none when it could not listen, so nothing will ever be received).
struct FirstInstance {
  LaunchReceiver launches;
  std::unique_ptr<Listener> listener;
};

// Nothing when the arguments (program name first) were handed to a running
// instance and this process must end; otherwise this is the first instance.
// Never fails: problems are logged and the process goes on as the first.
std::optional<FirstInstance> claim(std::span<const std::string> arguments, const ClaimOptions& options = {});

// "{application id}-{user}.sock": USER when it is a plain file-name
// component (or empty), else the numeric user id.
std::string socket_file_name();
// XDG_RUNTIME_DIR when set and not empty, else the application data folder
// (created, private); an error text when there is none.
std::optional<std::filesystem::path> socket_folder(std::string& error);

}  // namespace tavrin::platform::instance
