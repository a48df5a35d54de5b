// Media players of LinuxAudio: MPRIS players on the D-Bus session bus. Only
// players that report "Playing" are paused, call applications never, and at
// resume only the remembered players that still report "Paused" are played.
// Players are remembered by their unique connection name.

#include <sdbus-c++/sdbus-c++.h>

#include <algorithm>

#include "core/other_audio.h"
#include "core/platform/linux_audio.h"
#include "core/support/log.h"

namespace tavrin_core::platform::linux_audio {

namespace {

constexpr std::string_view mpris_prefix = "org.mpris.MediaPlayer2.";
constexpr const char* player_path = "/org/mpris/MediaPlayer2";
constexpr const char* player_interface = "org.mpris.MediaPlayer2.Player";

spdlog::logger& log() { return support::log::logger("tavrin_core::platform::linux_audio"); }

std::string error_text(const sdbus::Error& e) {
  if (e.getMessage().empty()) return e.getName();
  return e.getMessage();
}

// Decides only whether a warning is logged; `call` returns the error either way.
bool is_timeout(const sdbus::Error& e) {
  return e.getName() == "org.freedesktop.DBus.Error.Timeout" ||
         e.getName() == "org.freedesktop.DBus.Error.NoReply" ||
         e.getName() == "org.freedesktop.DBus.Error.TimedOut";
}

// One bounded call; a call that gets no answer in time is logged.
class Bus {
 public:
  // Keeps a reference, so the connection must outlive this object.
  Bus(sdbus::IConnection& connection, std::chrono::milliseconds limit)
      : connection_(connection), limit_(limit) {}

  std::expected<sdbus::MethodReply, std::string> call(
      const std::string& destination, const char* path, const char* interface, const char* method,
      const std::function<void(sdbus::MethodCall&)>& args = {}) {
    try {
      // Building the proxy and writing the arguments can throw as well as the call itself, so all
      // of it sits in the try block and callers see only an error text. The limit goes out in
      // microseconds: 2000 ms becomes 2000000.
      auto proxy = sdbus::createProxy(connection_, destination, path);
      auto message = proxy->createMethodCall(interface, method);
      if (args) args(message);
      return proxy->callMethod(
          message,
          static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(limit_).count()));
    } catch (const sdbus::Error& e) {
      if (is_timeout(e)) {
        log().warn("{} on {} gave no answer within {} ms", method, destination, limit_.count());
      }
      return std::unexpected(error_text(e));
    }
  }

  std::expected<std::vector<std::string>, std::string> list_names() {
    auto reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames");
    if (!reply) return std::unexpected(reply.error());
    // Reading a reply whose content has another type throws too, and that happens outside the try
    // block of `call`.
    try {
      std::vector<std::string> names;
      *reply >> names;
      return names;
    } catch (const sdbus::Error& e) {
      return std::unexpected(error_text(e));
    }
  }

  std::optional<std::string> name_owner(const std::string& name) {
    auto reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
                      [&](sdbus::MethodCall& m) { m << name; });
    if (!reply) return std::nullopt;
    try {
      std::string owner;
      *reply >> owner;
      return owner;
    } catch (const sdbus::Error&) {
      return std::nullopt;
    }
  }

  // The player's PlaybackStatus, read afresh; nothing when it cannot be read
  // or is not a string.
  std::optional<std::string> playback_status(const std::string& name) {
    // Properties.Get takes the interface and the property name and answers with the value wrapped
    // in a variant.
    auto reply = call(name, player_path, "org.freedesktop.DBus.Properties", "Get", [](sdbus::MethodCall& m) {
      m << std::string(player_interface) << std::string("PlaybackStatus");
    });
    if (!reply) return std::nullopt;
    try {
      sdbus::Variant value;
      *reply >> value;
      if (!value.containsValueOfType<std::string>()) return std::nullopt;
      return value.get<std::string>();
    } catch (const sdbus::Error&) {
      return std::nullopt;
    }
  }

  std::expected<void, std::string> player_call(const std::string& name, const char* method) {
    // Success means only that the player answered without an error; the reply's content is not
    // read.
    auto reply = call(name, player_path, player_interface, method);
    if (!reply) return std::unexpected(reply.error());
    return {};
  }

 private:
  sdbus::IConnection& connection_;
  std::chrono::milliseconds limit_;
};

}  // namespace

LinuxAudio::LinuxAudio(Limits limits) : limits_(limits) {}

// Defined here because the header only forward-declares sdbus::IConnection, and destroying the
// unique_ptr needs the complete type.
LinuxAudio::~LinuxAudio() = default;

void LinuxAudio::pause_playing_media() {
  // A failed connection leaves `bus_` null, so the next pause tries again.
  if (!bus_) {
    try {
      bus_ = sdbus::createSessionBusConnection();
    } catch (const sdbus::Error& e) {
      log().warn("could not pause media: {}", error_text(e));
      return;
    }
  }
  Bus bus(*bus_, limits_.bus_call);
  auto names = bus.list_names();
  if (!names) {
    log().warn("could not pause media: {}", names.error());
    return;
  }
  // Collected apart and stored at the end, so the early returns above leave the earlier list as it
  // was.
  std::vector<std::string> paused;
  for (const auto& name : *names) {
    if (!name.starts_with(mpris_prefix)) continue;
    if (other_audio::is_call_app(name)) continue;
    auto owner = bus.name_owner(name);
    if (!owner) continue;  // it may have quit since the listing
    // One connection can own several MPRIS names. Once its player is paused, its other names are
    // skipped, so the list holds no owner twice.
    if (std::find(paused.begin(), paused.end(), *owner) != paused.end()) continue;
    auto status = bus.playback_status(*owner);
    // An unreadable status is an empty optional, which equals no text, so that player is left
    // alone.
    if (status != "Playing") continue;
    if (auto done = bus.player_call(*owner, "Pause"); !done) {
      log().warn("could not pause {}: {}", name, done.error());
      continue;
    }
    // The unique name is kept, not the well-known one: if another process takes over that name
    // before the resume, it is not played by mistake.
    paused.push_back(*owner);
  }
  paused_players_ = std::move(paused);
}

void LinuxAudio::resume_paused_media() {
  // Emptied before any call, so a second resume without a new pause plays nothing, and a player
  // that fails to resume is not tried again.
  auto players = std::exchange(paused_players_, {});
  if (players.empty() || !bus_) return;
  Bus bus(*bus_, limits_.bus_call);
  for (const auto& owner : players) {
    // Read afresh, since the player may have been started, stopped or closed in the meantime.
    if (bus.playback_status(owner) != "Paused") continue;
    if (auto done = bus.player_call(owner, "Play"); !done) {
      log().warn("could not resume {}: {}", owner, done.error());
    }
  }
}

}  // namespace tavrin_core::platform::linux_audio
