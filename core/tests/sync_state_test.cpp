/*
 * Pins down the text and phase rules of the sync state without a core, a service or a clock.
 * Errors become sentences for the user, pairing codes are split into groups, an enrolment flag
 * with an optional error gives a phase, and a status read from the engine is merged into a state.
 * Most tests are tables whose loops use EXPECT, so one failing row doesn't hide the rows after it
 * and each failure prints its input.
 */
#include <gtest/gtest.h>

#include "core/sync/state.h"

namespace tavrin_core::sync::state {
namespace {

using Kind = SyncError::Kind;
using PhaseKind = SyncPhase::Kind;

// A text that contains "not enrolled in sync", in any case and at any place, is replaced as a
// whole by the removal notice. Near misses must keep their own text: the `NotEnrolled` message
// says "in a sync space", and "did not enroll this device" lacks the phrase. "bad MAC." shows that
// a final period isn't doubled.
TEST(SyncStateTexts, Message) {
  struct Case {
    SyncError error;
    const char* text;
  } cases[] = {
      {SyncError::of(Kind::Unavailable), "Tavrin Sync isn't available yet."},
      {SyncError::of(Kind::CodeMismatch), "That code didn't match. Join again to get a new code."},
      {SyncError::of(Kind::PairingDeclined), "Your other device declined the request."},
      {SyncError::of(Kind::PairingExpired), "The request expired. Join again to get a new code."},
      {SyncError::of(Kind::PairingCancelled), "The other device cancelled the pairing."},
      {SyncError::of(Kind::DeviceRemoved), "This device was removed from the sync space."},
      // The phrase "not enrolled in sync" does not occur in it.
      {SyncError::of(Kind::NotEnrolled), "This device is not enrolled in a sync space."},
      {SyncError::of(Kind::AlreadyEnrolled), "This device is already enrolled in a sync space."},
      {SyncError::server("forbidden", 403), "Server returned 403: forbidden."},
      {SyncError::host("keyring locked"), "Host callback failed: keyring locked."},
      {SyncError::host("You are not enrolled in sync"),
       "This device was removed from Tavrin Sync. It kept its data."},
      {SyncError::host("NOT ENROLLED IN SYNC"),
       "This device was removed from Tavrin Sync. It kept its data."},
      {SyncError::unexpected_data("the server did not enroll this device"),
       "Unexpected server data: the server did not enroll this device."},
      {SyncError::crypto("bad MAC."), "Cryptographic check failed: bad MAC."},
  };
  for (const auto& c : cases) EXPECT_EQ(message(c.error), c.text) << c.error.display();
}

// Upper-cases the first character and adds a period unless one is there, so empty text becomes a
// lone period. The first character is taken as a whole Unicode character and may grow: "ß" becomes
// "SS", while the "ß" further in stays as it is. The removal phrase replaces the entire text here
// too.
TEST(SyncStateTexts, Sentence) {
  struct Case {
    const char* text;
    const char* sentence;
  } cases[] = {
      {"", "."},
      {"done.", "Done."},
      {"already a sentence.", "Already a sentence."},
      {"ßtraße", "SStraße."},
      {"élan", "Élan."},
      {"1 device", "1 device."},
      {"Not Enrolled In Sync anymore", "This device was removed from Tavrin Sync. It kept its data."},
  };
  for (const auto& c : cases) EXPECT_EQ(sentence(c.text), c.sentence) << c.text;
}

// Groups of three are counted in characters, not bytes: "äöüß" is eight bytes in UTF-8 but is
// split after its third letter. No space follows the last group, so six digits give one space and
// seven give two.
TEST(SyncStateTexts, DisplayCode) {
  struct Case {
    const char* code;
    const char* shown;
  } cases[] = {
      {"123456", "123 456"}, {"12345", "123 45"}, {"", ""}, {"1234567", "123 456 7"}, {"äöüß", "äöü ß"},
  };
  for (const auto& c : cases) EXPECT_EQ(display_code(c.code), c.shown) << c.code;
}

// An unavailable server decides the phase whatever the enrolment. Otherwise an enrolled device
// stays on through any of the errors tried here, while one that isn't enrolled goes to off when
// there is no space and to failed, with the message as its text, for the rest.
TEST(SyncStateTexts, ResolveGivesThePhaseOfAViewResult) {
  struct Case {
    bool enrolled;
    std::optional<SyncError> error;
    SyncPhase phase;
  } cases[] = {
      {true, std::nullopt, SyncPhase::of(PhaseKind::On)},
      {false, std::nullopt, SyncPhase::of(PhaseKind::Join)},
      {true, SyncError::of(Kind::Unavailable), SyncPhase::of(PhaseKind::ServerNotice)},
      {false, SyncError::of(Kind::Unavailable), SyncPhase::of(PhaseKind::ServerNotice)},
      {true, SyncError::of(Kind::NoSpace), SyncPhase::of(PhaseKind::On)},
      {false, SyncError::of(Kind::NoSpace), SyncPhase::of(PhaseKind::Off)},
      {true, SyncError::host("connection refused"), SyncPhase::of(PhaseKind::On)},
      {false, SyncError::host("connection refused"),
       SyncPhase::failed("Host callback failed: connection refused.")},
      {false, SyncError::of(Kind::PairingExpired),
       SyncPhase::failed("The request expired. Join again to get a new code.")},
  };
  for (const auto& c : cases) {
    auto phase = SyncPhase::resolve(c.enrolled, c.error);
    EXPECT_EQ(phase, c.phase) << c.enrolled << " " << (c.error ? c.error->display() : "no error");
  }
}

TEST(SyncStateTexts, ApplyTakesTheChangesAndTheLastErrorOnly) {
  SyncState state;
  // These values differ from what the status below carries or can't be expressed by it, so a field
  // that apply() wrongly touched would stand out.
  state.phase = SyncPhase::of(PhaseKind::On);
  state.is_enrolled = true;
  state.devices = {{"d1", "A", "Desk", std::nullopt, std::nullopt, true}};
  state.last_error = "Old.";

  SyncStatus status;
  // The id plays no part while the device is enrolled. It matters further down, where its presence
  // marks the status as read inside a space.
  status.space_id = "other-space";
  status.pending_changes = 3;
  status.failing_changes = {{"prompts", "p1", "too large"}};
  status.last_error = "server returned 500: boom";
  state.apply(status);
  EXPECT_EQ(state.pending_changes, 3u);
  EXPECT_EQ(state.failing_changes, status.failing_changes);
  // The raw text goes through the sentence rule on its way in, hence the capital and the period.
  EXPECT_EQ(state.last_error, "Server returned 500: boom.");
  EXPECT_EQ(state.phase, SyncPhase::of(PhaseKind::On));
  EXPECT_TRUE(state.is_enrolled);
  EXPECT_EQ(state.devices.size(), 1u);

  // A status without a last error clears it.
  state.apply(SyncStatus{});
  EXPECT_EQ(state.last_error, std::nullopt);
  EXPECT_EQ(state.pending_changes, 0u);
  EXPECT_TRUE(state.failing_changes.empty());

  // Once the device has left, a status read in its space before the leave
  // (a pass that failed because the space is gone) brings nothing back.
  state.is_enrolled = false;
  // Same status as before, but now it has a space id while the state isn't enrolled. That pair
  // makes apply() drop the changes and the error.
  state.apply(status);
  EXPECT_EQ(state.last_error, std::nullopt);
  EXPECT_EQ(state.pending_changes, 0u);
  EXPECT_TRUE(state.failing_changes.empty());
  // Without a space the status is this device's own.
  status.space_id.reset();
  // Only the space id was removed, so the same counts and error are now taken over.
  state.apply(status);
  EXPECT_EQ(state.last_error, "Server returned 500: boom.");
  EXPECT_EQ(state.pending_changes, 3u);
}

TEST(SyncStateTexts, StatesCompareFieldByField) {
  SyncState a;
  SyncState b;
  EXPECT_EQ(a, b);
  // The two steps differ in the last digit of the code alone, which shows that equality looks
  // inside a step and not just at its kind.
  b.add_device_step = AddDeviceStep::showing_code("p", "Laptop", "123 456");
  EXPECT_NE(a, b);
  a.add_device_step = AddDeviceStep::showing_code("p", "Laptop", "123 457");
  EXPECT_NE(a, b);
  a.add_device_step = b.add_device_step;
  a.join_step = JoinStep::enter_code("Desk");
  EXPECT_NE(a, b);
  b.join_step = JoinStep::enter_code("Desk");
  EXPECT_EQ(a, b);
}

}  // namespace
}  // namespace tavrin_core::sync::state
