// The copy commands on the core's clipboard.

#include "core/app/commands/transcriptions.h"
#include "core/app/core.h"

namespace tavrin_core::app {

// Supplies the clipboard as the destination: each Transcriptions command passes its overload a
// callback that returns the result of core_.copy_text, and the Core methods forward to these
// commands without adding checks or state changes of their own.
std::expected<void, CommandError> Transcriptions::copy_transcription(std::string_view id) {
  return copy_transcription(id, [this](const std::string& text) { return core_.copy_text(text); });
}

std::expected<void, CommandError> Transcriptions::copy_latest_transcription() {
  return copy_latest_transcription([this](const std::string& text) { return core_.copy_text(text); });
}

std::expected<void, CommandError> Core::copy_transcription(std::string_view id) {
  return transcriptions_.copy_transcription(id);
}
std::expected<void, CommandError> Core::copy_latest_transcription() {
  return transcriptions_.copy_latest_transcription();
}

}  // namespace tavrin_core::app
