#pragma once
// What the recording window reads of the core's snapshot, under the names
// it reasons with.

#include "core/state.h"

namespace tavrin::features::recording {

using Snapshot = tavrin_core::state::AppStateSnapshot;
using Phase = tavrin_core::state::RecordingPhase;

inline bool is_error(const Snapshot& s) { return s.recording_phase.kind == Phase::Error; }
inline bool is_idle(const Snapshot& s) { return s.recording_phase.kind == Phase::Idle; }
inline bool is_processing(const Snapshot& s) { return s.recording_phase.kind == Phase::Processing; }
// A dictation session is running. The snapshot's session flag stays set
// after a session has ended until the next single dictation starts, so an
// idle phase counts as no session.
inline bool session_active(const Snapshot& s) { return s.is_session && !is_idle(s); }
// 0 waiting, 1 listening, 2 speaking, 3 paused, 4 paused with a transcript.
inline unsigned session_phase(const Snapshot& s) { return static_cast<unsigned>(s.session_recording_state); }

}  // namespace tavrin::features::recording
