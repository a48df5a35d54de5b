#pragma once
// The system's sound output as the engine uses it: list the outputs, read,
// set and restore one output's volume, and pause and resume media players.
// An instance remembers what it changed, so its owner holds it exclusively.

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "core/models.h"

namespace tavrin_core::platform {

class SystemAudio {
 public:
  virtual ~SystemAudio() = default;

  // Never fails: a failure is logged and gives an empty list.
  virtual std::vector<models::AudioDevice> outputs() = 0;
  // 1.0 is 100 %; errors are texts for the log.
  virtual std::expected<float, std::string> volume(const std::string& sink) = 0;
  // The first change of a sink saves its channel values.
  virtual std::expected<void, std::string> set_volume(const std::string& sink, float volume) = 0;
  // Puts back the exact channel values saved before the first change.
  virtual std::expected<void, std::string> restore_volume(const std::string& sink, float volume) = 0;
  virtual void pause_playing_media() = 0;
  virtual void resume_paused_media() = 0;
};

// The platform's implementation in its initial state.
std::unique_ptr<SystemAudio> system_audio();

}  // namespace tavrin_core::platform
