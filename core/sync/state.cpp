/*
 * Turns engine results into what the sync page shows. A space view's outcome becomes a phase, an
 * engine status is folded into the existing state, and errors become user sentences. Both paths
 * share the same wording, since message and apply end in sentence for texts without one of their
 * own.
 */
#include "core/sync/state.h"

#include <algorithm>
#include <limits>

#include "core/support/unicode.h"

namespace tavrin_core::sync::state {

namespace unicode = support::unicode;
using ErrorKind = SyncError::Kind;

SyncPhase SyncPhase::resolve(bool is_enrolled, const std::optional<SyncError>& error) {
  if (!error) return of(is_enrolled ? SyncPhase::Kind::On : SyncPhase::Kind::Join);
  // Tested before enrollment, so an enrolled device shows the server notice too.
  if (error->kind == ErrorKind::Unavailable) return of(SyncPhase::Kind::ServerNotice);
  // Other errors don't move an enrolled device off On; only one that isn't enrolled reaches Off or
  // Failed.
  if (is_enrolled) return of(SyncPhase::Kind::On);
  if (error->kind == ErrorKind::NoSpace) return of(SyncPhase::Kind::Off);
  return failed(state::message(*error));
}

void SyncState::apply(SyncStatus status) {
  // Read while this device was still in a space it has left since (a pass
  // that ran into the leave): its error and changes are that space's.
  if (status.space_id && !is_enrolled) return;
  // Clamped, because a plain cast would wrap: 4294967296 pending changes would show as 0 instead
  // of 4294967295.
  pending_changes =
      static_cast<uint32_t>(std::min<uint64_t>(status.pending_changes, std::numeric_limits<uint32_t>::max()));
  failing_changes = std::move(status.failing_changes);
  if (status.last_error) {
    last_error = sentence(*status.last_error);
  } else {
    last_error.reset();
  }
}

std::string message(const SyncError& error) {
  switch (error.kind) {
    case ErrorKind::Unavailable: return "Tavrin Sync isn't available yet.";
    case ErrorKind::CodeMismatch: return "That code didn't match. Join again to get a new code.";
    case ErrorKind::PairingDeclined: return "Your other device declined the request.";
    case ErrorKind::PairingExpired: return "The request expired. Join again to get a new code.";
    default: return sentence(error.display());
  }
}

std::string sentence(std::string_view text) {
  // Searched in lower case, so the capitals of the engine's text don't matter.
  if (unicode::to_lower(text).find("not enrolled in sync") != std::string::npos)
    return std::string(removed_notice);
  auto out = unicode::upper_first(text);
  // Empty text becomes a lone ".", and the check for it keeps back() off an empty string.
  if (out.empty() || out.back() != '.') out.push_back('.');
  return out;
}

std::string display_code(std::string_view code) {
  std::string out;
  std::size_t in_group = 0;
  for (std::size_t i = 0; i < code.size(); ++i) {
    // A UTF-8 lead byte starts a character; continuation bytes follow it.
    bool starts_character = (static_cast<unsigned char>(code[i]) & 0xC0) != 0x80;
    if (starts_character) {
      // The space goes in only when a fourth character arrives, so none trails: "123456" gives
      // "123 456" and "1234567" gives "123 456 7".
      if (in_group == 3) {
        out.push_back(' ');
        in_group = 0;
      }
      ++in_group;
    }
    out.push_back(code[i]);
  }
  return out;
}

}  // namespace tavrin_core::sync::state
