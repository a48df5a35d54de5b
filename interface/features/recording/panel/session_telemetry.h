#pragma once
// One line of a running dictation session: the status dot with the elapsed
// time and a level meter, or with a status word.

#include <cstdint>
#include <string>

#include "interface/framework/element.h"

namespace tavrin::features::recording::panel::session_telemetry {

struct SessionTelemetry {
  double elapsed = 0;
  float level = -50;
  bool recording_processing = false;
  bool session_processing = false;
  std::uint8_t phase = 0;
  bool expanded = false;

  framework::AnyElement render(framework::Window& window, framework::App& app) const;
};

// The name of a session phase as the status dot and the session settings say it.
std::string session_status_label(std::uint8_t phase, bool session_processing);
// mm:ss with unbounded minutes; negative and NaN read 00:00.
std::string elapsed_text(double seconds);
// The processing look: the phase is Processing, or a listening session processes an utterance.
bool processing_look(const SessionTelemetry& t);
framework::Hsla dot_color(const SessionTelemetry& t, bool dark);

}  // namespace tavrin::features::recording::panel::session_telemetry
