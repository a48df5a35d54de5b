/*
 * Takes a sync core through the ways into a space and out of it: turning sync on, recovering with
 * a key, being removed, starting over and leaving. Each test opens its cores on one in-process
 * service and one account, so a second core or a bare test device can change the space behind the
 * first one's back. The first core finds out at its next refresh. The checks then look at the
 * published state, the keys left in the credential store and, in places, the requests the service
 * received.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "core/tests/sync_test_support.h"
#include "sync_core/codes.h"
#include "testing/threads.h"

namespace tavrin_core::sync {
namespace {

using namespace testing_support;
using state::AddDeviceStep;
using state::SyncPhase;
using PhaseKind = SyncPhase::Kind;
using tavrin_testing::drain;

constexpr const char* account = "T-200";

// True only when the read succeeded and gave a value. A read that fails also counts as no key
// here.
bool has_key(app::Core& core, std::string_view account_name) {
  auto loaded = core.credentials()->load_bytes(credentials::sync_service, account_name);
  return loaded && loaded->has_value();
}

class CoreSyncEnrollment : public ::testing::Test {
 protected:
  // Every request the cores made carried a valid device proof.
  void TearDown() override {
    for (const auto& rejection : service_.rejections()) ADD_FAILURE() << rejection;
  }

  // Comes back with the phase settled and the events emptied, so the first state a test drains is
  // one it caused itself. Opening again within a test gives a further core on the same account.
  std::unique_ptr<SyncCore> open() {
    auto sc = open_sync_core(service_, account);
    EXPECT_TRUE(sc->wait_for([](const SyncState& s) { return s.phase.kind != PhaseKind::Checking; }));
    drain(*sc->events);
    return sc;
  }
  // Empty when the device list does not hold this device, so callers check the result before using
  // it.
  std::string this_device(const SyncState& s) {
    for (const auto& device : s.devices) {
      if (device.is_this_device) return device.id;
    }
    return {};
  }

  // Shared by the cores of a test; this is where they meet.
  tavrin_testing::SyncService service_;
};

TEST_F(CoreSyncEnrollment, TurningSyncOnShowsTheRecoveryKeyOnceAndEnrolls) {
  auto sc = open();
  ASSERT_TRUE(sc->run(sc->core->turn_on_sync()));
  auto states = sync_changes(drain(*sc->events));
  // Guards the two indexed reads below.
  ASSERT_GE(states.size(), 2u);
  // First the key alone, then the enrollment.
  ASSERT_TRUE(states[0].new_recovery_key);
  EXPECT_FALSE(states[0].is_enrolled);
  EXPECT_TRUE(tavrin_sync_core::codes::parse_recovery_key(*states[0].new_recovery_key));
  EXPECT_TRUE(states[1].is_enrolled);
  EXPECT_EQ(states[1].phase, SyncPhase::of(PhaseKind::On));
  ASSERT_TRUE(sc->wait_for([](const SyncState& s) { return s.devices.size() == 1 && !s.is_syncing; }));
  EXPECT_TRUE(has_key(*sc->core, credentials::space_key_account));

  ASSERT_TRUE(sc->core->sync_recovery_key_saved());
  EXPECT_EQ(sc->state().new_recovery_key, std::nullopt);
  // Confirming once removes the key from the state. Confirming again succeeds too, but has nothing
  // to change and must not publish a state.
  drain(*sc->events);
  ASSERT_TRUE(sc->core->sync_recovery_key_saved());
  EXPECT_TRUE(sync_changes(drain(*sc->events)).empty());

  // A second time the engine refuses: this device already has a space.
  auto again = sc->run(sc->core->turn_on_sync());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "This device is already enrolled in a sync space.");
  EXPECT_EQ(sc->state().new_recovery_key, std::nullopt);
}

// A turn-on or a recovery asked for while the same one runs is refused at
// once; the running one goes on alone.
TEST_F(CoreSyncEnrollment, ASecondTurnOnOrRecoveryWhileOneRunsIsRefused) {
  auto sc = open();
  // Keeps the first turn-on running for half a second, which is the time the second one has to
  // collide with it.
  service_.slow_next("POST", "/space", std::chrono::milliseconds(500));
  // run waits for its result, so the first call needs a thread of its own.
  auto first = std::async(std::launch::async, [&] { return sc->run(sc->core->turn_on_sync()); });
  // Waits until the request has reached the service; only then is the first call sure to be under
  // way when the second is made.
  ASSERT_TRUE(tavrin_testing::eventually([&] { return count_requests(service_, "POST", "/space") == 1; },
                                         std::chrono::seconds(5)));
  auto second = sc->run(sc->core->turn_on_sync());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), already_turning_on);
  ASSERT_TRUE(first.get());
  // Still one: the refused call was turned down without asking the service.
  EXPECT_EQ(count_requests(service_, "POST", "/space"), 1u);
  const std::string key = *sc->state().new_recovery_key;

  auto other = open();
  service_.slow_next("POST", "/devices/recover", std::chrono::milliseconds(500));
  auto recovering =
      std::async(std::launch::async, [&] { return other->run(other->core->recover_sync(key)); });
  ASSERT_TRUE(tavrin_testing::eventually(
      [&] { return count_requests(service_, "POST", "/devices/recover") == 1; }, std::chrono::seconds(5)));
  auto again = other->run(other->core->recover_sync(key));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), already_recovering);
  ASSERT_TRUE(recovering.get());
  EXPECT_EQ(count_requests(service_, "POST", "/devices/recover"), 1u);
}

TEST_F(CoreSyncEnrollment, RecoveringWithTheKeyEnrollsAndAWrongKeyChangesNothing) {
  auto first = open();
  std::string key = first->create_space();
  auto second = open();
  // The whole state is kept for comparison, so a changed phase, notice or error would be caught as
  // well as an enrollment.
  auto before = second->state();
  auto wrong = second->run(second->core->recover_sync("AAAA-AAAA-AAAA-AAAA-AAAA-AAAA-AA"));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), "The recovery key does not open this space.");
  EXPECT_EQ(second->state(), before);

  ASSERT_TRUE(second->run(second->core->recover_sync(key)));
  EXPECT_TRUE(second->state().is_enrolled);
  // Recovering uses a key the user already has, so there is none to show.
  EXPECT_EQ(second->state().new_recovery_key, std::nullopt);
  ASSERT_TRUE(second->wait_for([](const SyncState& s) { return s.devices.size() == 2; }));

  // A new key replaces the shown one; the old one stops working.
  ASSERT_TRUE(first->run(first->core->replace_sync_recovery_key()));
  auto replaced = first->state().new_recovery_key;
  ASSERT_TRUE(replaced);
  EXPECT_NE(*replaced, key);
  // A third, unenrolled core tries both keys, the old one first, since after a success it would be
  // enrolled already.
  auto third = open();
  EXPECT_FALSE(third->run(third->core->recover_sync(key)));
  EXPECT_TRUE(third->run(third->core->recover_sync(*replaced)));
}

TEST_F(CoreSyncEnrollment, ADeviceTheSpaceRemovedLeavesWithTheNoticeAndDropsItsKeys) {
  auto sc = open();
  std::string key = sc->create_space();
  ASSERT_TRUE(sc->wait_for([](const SyncState& s) { return s.devices.size() == 1 && !s.is_syncing; }));
  std::string me = this_device(sc->state());
  ASSERT_FALSE(me.empty());
  tavrin_testing::SyncTestDevice other(service_, account, "OTHER-DEVICE");
  other.join_space(*tavrin_sync_core::codes::parse_recovery_key(key));
  // Done through the other device's engine. Nothing tells the first core directly; it learns of it
  // in the refresh below.
  ASSERT_TRUE(other.engine().remove_device(me));

  ASSERT_TRUE(sc->run(sc->core->refresh_sync()));
  auto s = sc->state();
  EXPECT_FALSE(s.is_enrolled);
  EXPECT_EQ(s.notice, std::string(state::removed_notice));
  // Seen afresh as a device outside the account's space.
  EXPECT_EQ(s.phase, SyncPhase::of(PhaseKind::Join));
  EXPECT_FALSE(has_key(*sc->core, credentials::space_key_account));
  EXPECT_FALSE(has_key(*sc->core, credentials::device_encryption_key_account));
  // Asks the engine itself, because the published state could look right while the engine still
  // held the space.
  auto status = sc->run(sc->service()->call([](SyncEngine& e) { return e.status(); }));
  ASSERT_TRUE(status);
  EXPECT_EQ(status->space_id, std::nullopt);
  // The records stay.
  EXPECT_FALSE(sc->core->list_prompts()->empty());

  // Enrolling again clears the notice.
  ASSERT_TRUE(sc->run(sc->core->recover_sync(key)));
  EXPECT_EQ(sc->state().notice, std::nullopt);
}

TEST_F(CoreSyncEnrollment, ASpaceStartedOverElsewhereLeavesWithItsNotice) {
  auto sc = open();
  std::string key = sc->create_space();
  tavrin_testing::SyncTestDevice other(service_, account, "OTHER-DEVICE");
  other.join_space(*tavrin_sync_core::codes::parse_recovery_key(key));
  ASSERT_TRUE(other.engine().start_over("Other"));
  ASSERT_TRUE(sc->run(sc->core->refresh_sync()));
  auto s = sc->state();
  EXPECT_FALSE(s.is_enrolled);
  EXPECT_EQ(s.notice, std::string(state::started_over_notice));
  // Off and not Join, as it is after a removal: the space itself is gone, so there is none to
  // join.
  EXPECT_EQ(s.phase, SyncPhase::of(PhaseKind::Off));

  // The same answer to a device that is not enrolled only gives its phase.
  drain(*sc->events);
  ASSERT_TRUE(sc->run(sc->core->refresh_sync()));
  // Comparing the whole state shows that the notice survives a second refresh and that nothing
  // else moves.
  EXPECT_EQ(sc->state(), s);
}

// What was waiting to go to the space, or failed to, was the left space's:
// once this device has left, none of it is shown, whatever pass ran last.
TEST_F(CoreSyncEnrollment, LeavingShowsNoneOfTheLeftSpacesChanges) {
  auto sc = open();
  std::string key = sc->create_space();
  // Lets the first pass finish, so the pending change counted further down is the one made after
  // the space was gone.
  ASSERT_TRUE(
      sc->wait_for([](const SyncState& s) { return !s.is_syncing && s.phase.kind == PhaseKind::On; }));
  tavrin_testing::SyncTestDevice other(service_, account, "OTHER-DEVICE");
  other.join_space(*tavrin_sync_core::codes::parse_recovery_key(key));
  ASSERT_TRUE(other.engine().start_over("Other"));
  // A change made here can no longer go out: the space is gone.
  ASSERT_TRUE(sc->core->create_dictionary_entry("word", "Word", false, false, false));
  ASSERT_TRUE(sc->run(sc->core->sync_now()));
  // Without a pending change at this point the zero checked after leaving would prove nothing.
  ASSERT_TRUE(sc->wait_for([](const SyncState& s) { return !s.is_syncing && s.pending_changes > 0; }));

  ASSERT_TRUE(sc->run(sc->core->refresh_sync()));
  auto s = sc->state();
  EXPECT_FALSE(s.is_enrolled);
  EXPECT_EQ(s.notice, std::string(state::started_over_notice));
  EXPECT_EQ(s.pending_changes, 0u);
  EXPECT_TRUE(s.failing_changes.empty());
  EXPECT_EQ(s.last_error, std::nullopt);
}

TEST_F(CoreSyncEnrollment, StartingOverLeavesThisDeviceWithoutASpace) {
  auto sc = open();
  sc->create_space();
  // Paused beforehand so that the check below shows starting over resets the preference.
  ASSERT_TRUE(sc->run(sc->core->set_sync_paused(true)));
  ASSERT_TRUE(sc->run(sc->core->start_sync_over()));
  auto s = sc->state();
  EXPECT_FALSE(s.is_enrolled);
  EXPECT_EQ(s.notice, std::nullopt);
  EXPECT_EQ(s.add_device_step, AddDeviceStep::idle());
  EXPECT_EQ(s.phase, SyncPhase::of(PhaseKind::Off));
  EXPECT_FALSE(sc->core->preferences().isSyncPaused);
  EXPECT_EQ(service_.space_id(account), std::nullopt);
  EXPECT_FALSE(has_key(*sc->core, credentials::space_key_account));
  // Turning sync on again makes a new space with this device first.
  ASSERT_TRUE(sc->run(sc->core->turn_on_sync()));
  EXPECT_TRUE(service_.space_id(account));
}

TEST_F(CoreSyncEnrollment, AFailedLeaveNeverShowsThisDeviceAsEnrolled) {
  auto sc = open();
  sc->create_space();
  ASSERT_TRUE(
      sc->wait_for([](const SyncState& s) { return !s.is_syncing && s.phase.kind == PhaseKind::On; }));
  // The preferences file cannot be replaced: a folder with content stands there.
  fs::path preferences = sc->home.data_folder() / "preferences.json";
  fs::remove(preferences);
  // A file can't be renamed over a folder that has content, so saving the preferences fails while
  // the rest of the leave can go on.
  fs::create_directories(preferences / "blocked");
  auto left = sc->run(sc->core->leave_sync_space(std::nullopt));
  // The failure is reported to the caller, yet the device must already count as outside the space.
  ASSERT_FALSE(left);
  EXPECT_FALSE(sc->state().is_enrolled);
  ASSERT_TRUE(sc->run(sc->core->refresh_sync()));
  // The space still exists at the service, so the device is offered to join it.
  EXPECT_EQ(sc->state().phase, SyncPhase::of(PhaseKind::Join));
}

TEST_F(CoreSyncEnrollment, LeavingWithoutAMessageClearsTheNotice) {
  auto sc = open();
  sc->create_space();
  ASSERT_TRUE(sc->run(sc->core->leave_sync_space(std::string("Gone."))));
  EXPECT_EQ(sc->state().notice, "Gone.");
  // (The service keeps this device listed: recovering it again is refused.)
  ASSERT_TRUE(sc->run(sc->core->leave_sync_space(std::nullopt)));
  EXPECT_EQ(sc->state().notice, std::nullopt);
  EXPECT_EQ(sc->state().last_error, std::nullopt);
}

}  // namespace
}  // namespace tavrin_core::sync
