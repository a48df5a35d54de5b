#pragma once
// SystemAudio on Linux: volumes through the sound server's `pactl` command
// (PulseAudio, or PipeWire's compatible server), media players through MPRIS
// on the D-Bus session bus. Every command run and every bus call is bounded.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/system_audio.h"

namespace sdbus {
class IConnection;
}

namespace tavrin_core::platform::linux_audio {

// A raw channel value of 65536 is 1.0; neither direction stops at 100 %.
float volume_from_raw(uint32_t raw);
uint32_t raw_from_volume(float volume);

// The channel values of the first "Volume:" line of `get-sink-volume`.
std::vector<uint32_t> parse_channel_volumes(std::string_view output);

struct Limits {
  std::chrono::milliseconds pactl{2000};     // one pactl run
  std::chrono::milliseconds bus_call{2000};  // one D-Bus call
};

// One sink's channel values from before its first change.
struct SavedVolume {
  std::string sink;
  std::vector<uint32_t> channels;

  bool operator==(const SavedVolume&) const = default;
};

class LinuxAudio final : public SystemAudio {
 public:
  explicit LinuxAudio(Limits limits = {});
  ~LinuxAudio() override;

  std::vector<models::AudioDevice> outputs() override;
  std::expected<float, std::string> volume(const std::string& sink) override;
  std::expected<void, std::string> set_volume(const std::string& sink, float volume) override;
  std::expected<void, std::string> restore_volume(const std::string& sink, float volume) override;
  void pause_playing_media() override;
  void resume_paused_media() override;

  const std::optional<SavedVolume>& saved_volume() const { return saved_volume_; }
  const std::vector<std::string>& paused_players() const { return paused_players_; }
  bool has_bus() const { return bus_ != nullptr; }

 private:
  std::expected<std::string, std::string> pactl(std::vector<std::string> args);
  std::expected<std::vector<uint32_t>, std::string> channels_of(const std::string& sink);
  std::expected<void, std::string> set_channels(const std::string& sink, const std::vector<uint32_t>& values);
  void release_other_sink(const std::string& sink);

  Limits limits_;
  // The session bus, opened by the first pause that reaches it.
  std::unique_ptr<sdbus::IConnection> bus_;
  // Unique names of the players the last pause paused, in that order.
  std::vector<std::string> paused_players_;
  std::optional<SavedVolume> saved_volume_;
};

}  // namespace tavrin_core::platform::linux_audio
