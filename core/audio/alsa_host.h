#pragma once
// The ALSA host: the PCMs "default", "pipewire", "pulse", "jack" and "oss"
// that open, then every sound card, all opened without blocking.

#include <memory>

#include "core/audio/host.h"

namespace tavrin_core::audio {

std::shared_ptr<AudioHost> alsa_host();

// Once per process: what ALSA and JACK's client library report about PCMs
// that fail to open goes to the debug log instead of standard error. The
// host does it when made; playback does it before it opens a device.
void route_alsa_reports();

// The text for an ALSA error code at each step of using an input device.
enum class AlsaStep { DefaultConfig, BuildStream, StartStream, Running };
std::string alsa_error_text(AlsaStep step, int error);

}  // namespace tavrin_core::audio
