/*
 * Runs two or three sync cores against one in-process service and walks them through pairing: one
 * core, the adder, already has a space, and the others ask to join it. The joiner asks, the adder
 * lists the request and shows a code, the joiner enters that code, and the adder's next poll sees
 * the answer and approves. Both sides learn of each other by polling the service, so the tests
 * wait on published states and do not assume that a change is visible at once. The later tests
 * cancel, decline, replace or remove at awkward moments and check that no late step or approval
 * gets through.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "core/tests/sync_test_support.h"

namespace tavrin_core::sync {
namespace {

using namespace testing_support;
using state::AddDeviceStep;
using state::JoinStep;
using state::SyncPhase;
using AddKind = AddDeviceStep::Kind;
using JoinKind = JoinStep::Kind;
using tavrin_testing::drain;
using tavrin_testing::ScriptedReply;

constexpr const char* account = "T-300";

// The distinct steps among published states, in order.
template <class Step>
std::vector<Step> steps_of(const std::vector<SyncState>& states, Step SyncState::*member) {
  // Only neighbouring repeats are merged, so Idle, Asking, Idle stays three steps. A step that
  // comes back for a moment therefore still shows up in the result.
  std::vector<Step> out;
  for (const auto& s : states) {
    if (out.empty() || !(out.back() == s.*member)) out.push_back(s.*member);
  }
  return out;
}

// A shown code has a space in the middle, such as "123 456"; this gives "123456".
std::string digits(std::string code) {
  std::erase(code, ' ');
  return code;
}

class CoreSyncDevices : public ::testing::Test {
 protected:
  // Every request the cores made carried a valid device proof.
  void TearDown() override {
    for (const auto& rejection : service_.rejections()) ADD_FAILURE() << rejection;
  }

  // SetUp reads this when the derived fixture is fully built, so an override takes effect for the
  // adder that SetUp opens.
  virtual std::chrono::milliseconds adder_poll_period() const { return 100ms; }

  void SetUp() override {
    adder_ = open(timing(adder_poll_period()));
    adder_->create_space();
    // Waits until the first pass has ended with the adder as the sole device, so that later device
    // counts start from one.
    ASSERT_TRUE(adder_->wait_for([](const SyncState& s) { return !s.is_syncing && s.devices.size() == 1; }));
  }

  // Only the pairing period is changed; the other periods stay those of fast_timing.
  static SyncTiming timing(std::chrono::milliseconds pairing) {
    auto t = fast_timing();
    t.pairing = pairing;
    return t;
  }

  std::unique_ptr<SyncCore> open(SyncTiming t) {
    auto sc = open_sync_core(service_, account, t);
    // Waits until the core has learned how it stands to the account's space. EXPECT is used here
    // because gtest's ASSERT macros return without a value and so can't be used in a function that
    // returns one.
    EXPECT_TRUE(sc->wait_for([](const SyncState& s) { return s.phase.kind != SyncPhase::Kind::Checking; }));
    return sc;
  }

  // The joiner asks to join and the adder lists the request; gives its id.
  std::string request_to_join(SyncCore& joiner, const std::vector<std::string>& known = {}) {
    EXPECT_TRUE(joiner.core->join_sync());
    EXPECT_TRUE(
        joiner.wait_for([](const SyncState& s) { return s.join_step.kind == JoinKind::WaitingForCode; }));
    // The adder is made to refresh here, so the request is in its state by the time the list is
    // read.
    EXPECT_TRUE(adder_->run(adder_->core->refresh_sync()));
    std::vector<std::string> fresh;
    for (const auto& request : adder_->state().join_requests) {
      if (std::find(known.begin(), known.end(), request.pairing_id) == known.end())
        fresh.push_back(request.pairing_id);
    }
    EXPECT_EQ(fresh.size(), 1u);
    return fresh.empty() ? std::string() : fresh.front();
  }

  // The pairing must be in the adder's list of requests: for one that is not listed show_sync_code
  // publishes nothing, and the wait below would run out. The code comes back without its space.
  std::string show_code(const std::string& pairing_id) {
    EXPECT_TRUE(adder_->core->show_sync_code(pairing_id));
    EXPECT_TRUE(
        adder_->wait_for([](const SyncState& s) { return s.add_device_step.kind == AddKind::ShowingCode; }));
    return digits(adder_->state().add_device_step.code);
  }

  // Declared before adder_ and so destroyed after it: the adder still has its service while it
  // shuts down.
  tavrin_testing::SyncService service_;
  std::unique_ptr<SyncCore> adder_;
};

TEST_F(CoreSyncDevices, AddingAndJoiningPublishTheirStepsInOrder) {
  auto joiner = open(timing(100ms));
  // Throws away the states published while opening, so the step lists checked at the end hold this
  // test's steps.
  drain(*adder_->events);
  drain(*joiner->events);
  const std::string name = joiner->core->desktop().device_name();

  std::string pairing_id = request_to_join(*joiner);
  std::string code = show_code(pairing_id);
  EXPECT_EQ(code.size(), 6u);
  // Showing a code takes its request out of the list.
  EXPECT_TRUE(adder_->state().join_requests.empty());
  ASSERT_TRUE(joiner->wait_for([](const SyncState& s) { return s.join_step.kind == JoinKind::EnterCode; }));
  // A dash between the halves is accepted: a code 123456 is entered as "123-456", while the adder
  // shows it as "123 456".
  ASSERT_TRUE(joiner->run(joiner->core->enter_sync_code(code.substr(0, 3) + "-" + code.substr(3))));
  ASSERT_TRUE(
      adder_->wait_for([](const SyncState& s) { return s.add_device_step.kind == AddKind::Approved; }));
  ASSERT_TRUE(joiner->wait_for(
      [](const SyncState& s) { return s.is_enrolled && s.join_step.kind == JoinKind::Idle; }));
  ASSERT_TRUE(joiner->wait_for([](const SyncState& s) { return s.devices.size() == 2 && !s.is_syncing; }));
  ASSERT_TRUE(adder_->wait_for([](const SyncState& s) { return s.devices.size() == 2; }));

  // Read after both sides have seen two devices, so no step of the pairing is still on its way.
  auto joined = sync_changes(drain(*joiner->events));
  EXPECT_EQ(steps_of(joined, &SyncState::join_step),
            (std::vector<JoinStep>{JoinStep::of(JoinKind::Asking), JoinStep::of(JoinKind::WaitingForCode),
                                   JoinStep::enter_code(name), JoinStep::of(JoinKind::CheckingCode),
                                   JoinStep::of(JoinKind::Idle)}));
  EXPECT_EQ(joiner->state().phase, SyncPhase::of(SyncPhase::Kind::On));
  auto added = sync_changes(drain(*adder_->events));
  // The leading idle comes from states published before the code was shown, such as the one that
  // lists the request.
  EXPECT_EQ(steps_of(added, &SyncState::add_device_step),
            (std::vector<AddDeviceStep>{
                AddDeviceStep::idle(),
                AddDeviceStep::showing_code(pairing_id, name, code.substr(0, 3) + " " + code.substr(3)),
                AddDeviceStep::approved(name)}));
  // Done: cancelling only returns the step to idle.
  ASSERT_TRUE(adder_->core->cancel_adding_sync_device());
  EXPECT_EQ(adder_->state().add_device_step, AddDeviceStep::idle());
}

TEST_F(CoreSyncDevices, AWrongCodeFailsBothSides) {
  auto joiner = open(timing(100ms));
  std::string code = show_code(request_to_join(*joiner));
  // The code is random to the test, so the wrong one is picked by comparing: for 000000 it is
  // 111111, otherwise 000000. It can't match by chance.
  std::string wrong = code == "000000" ? "111111" : "000000";
  ASSERT_TRUE(joiner->wait_for([](const SyncState& s) { return s.join_step.kind == JoinKind::EnterCode; }));
  // A code that is no code is refused at once and changes no step.
  auto typo = joiner->run(joiner->core->enter_sync_code("12 34"));
  ASSERT_FALSE(typo);
  EXPECT_EQ(typo.error().message(), "Invalid code: a pairing code is six digits.");
  EXPECT_EQ(joiner->state().join_step.kind, JoinKind::EnterCode);

  ASSERT_TRUE(joiner->run(joiner->core->enter_sync_code(wrong)));
  const std::string mismatch = "That code didn't match. Join again to get a new code.";
  ASSERT_TRUE(adder_->wait_for([](const SyncState& s) { return s.add_device_step.kind == AddKind::Failed; }));
  EXPECT_EQ(adder_->state().add_device_step, AddDeviceStep::failed(mismatch));
  ASSERT_TRUE(joiner->wait_for([](const SyncState& s) { return s.join_step.kind == JoinKind::Failed; }));
  EXPECT_EQ(joiner->state().join_step, JoinStep::failed(mismatch));
  EXPECT_FALSE(joiner->state().is_enrolled);
  // The adder is still alone: a failed code adds no device.
  EXPECT_EQ(service_.devices(account).size(), 1u);
}

// The adder polls every 1.5 s.
class CoreSyncSlowAdder : public CoreSyncDevices {
 protected:
  // The long period leaves the test time to put a scripted reply in place between two polls.
  std::chrono::milliseconds adder_poll_period() const override { return 1500ms; }

  // Until the adder's next poll of the pairing has arrived.
  bool wait_for_poll(const std::string& pairing_id, std::size_t after) {
    const std::string path = "/pairings/" + pairing_id;
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (count_requests(service_, "GET", path) == after && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(5ms);
    return count_requests(service_, "GET", path) > after;
  }

  // The joiner enters `code`; the adder's next poll sees the answer and its
  // reply waits for the hold given back (nothing when a step failed). While
  // the code is entered a poll of the adder is held unanswered, so no poll
  // can see the answer before its hold is in place.
  std::shared_ptr<tavrin_testing::ReplyHold> enter_code_with_held_answer(SyncCore& joiner,
                                                                         const std::string& pairing_id,
                                                                         const std::string& code) {
    const std::string path = "/pairings/" + pairing_id;
    nlohmann::ordered_json unanswered;
    // Nothing is edited: the callback only copies the pairing as the service holds it now, still
    // without an answer.
    service_.edit_pairing(account, pairing_id, [&](nlohmann::ordered_json& p) { unanswered = p; });
    auto before = std::make_shared<tavrin_testing::ReplyHold>();
    // The next poll gets this old copy, and not before the hold is released, so the adder can't
    // learn of the answer while the joiner is entering the code.
    service_.fail_after("GET", path, ScriptedReply{.body = unanswered.dump(), .hold = before});
    if (!wait_for_poll(pairing_id, count_requests(service_, "GET", path))) {
      ADD_FAILURE() << "the adder did not poll";
      return nullptr;
    }
    if (!joiner.run(joiner.core->enter_sync_code(code))) {
      ADD_FAILURE() << "the code was not entered";
      return nullptr;
    }
    nlohmann::ordered_json answered;
    service_.edit_pairing(account, pairing_id, [&](nlohmann::ordered_json& p) { answered = p; });
    // The scripted reply is useful only if the answer has reached the service; without it the
    // adder would have nothing to approve and the tests would pass for the wrong reason.
    if (!answered.contains("answer")) {
      ADD_FAILURE() << answered.dump();
      return nullptr;
    }
    auto reply = std::make_shared<tavrin_testing::ReplyHold>();
    service_.fail_after("GET", path, ScriptedReply{.body = answered.dump(), .hold = reply});
    // The order matters here. The second reply is scripted and the polls are counted before the
    // first is released, because the adder may poll again at any time after that. Counting later
    // could take in the very poll that is waited for.
    const std::size_t polls = count_requests(service_, "GET", path);
    before->release();
    if (!wait_for_poll(pairing_id, polls)) {
      ADD_FAILURE() << "the adder did not poll again";
      return nullptr;
    }
    // At this point the adder's poll has arrived and is waiting for its reply. The caller acts in
    // between and then releases the hold.
    return reply;
  }
};

TEST_F(CoreSyncSlowAdder, ACancelWhileTheApprovalIsUnderWayIsHonoured) {
  // The joiner polls once and then waits.
  auto joiner = open(timing(1h));
  std::string pairing_id = request_to_join(*joiner);
  std::string code = show_code(pairing_id);
  // The adder's next poll sees the answer, but its reply is held, and the
  // user cancels meanwhile.
  auto reply = enter_code_with_held_answer(*joiner, pairing_id, code);
  ASSERT_TRUE(reply);
  // The joiner's period is an hour, so it stays in this step while the adder is being tested.
  EXPECT_EQ(joiner->state().join_step.kind, JoinKind::CheckingCode);
  ASSERT_TRUE(adder_->core->cancel_adding_sync_device());
  EXPECT_EQ(adder_->state().add_device_step, AddDeviceStep::idle());
  reply->release();

  // Gives the released reply time to be handled; an approval sent in spite of the cancel would
  // show up in the request count below.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(count_requests(service_, "POST", "/pairings/" + pairing_id + "/approve"), 0u);
  EXPECT_NE(service_.pairing_status(account, pairing_id), "approved");
  EXPECT_EQ(adder_->state().add_device_step, AddDeviceStep::idle());
  EXPECT_EQ(service_.devices(account).size(), 1u);
}

TEST_F(CoreSyncSlowAdder, AnAttemptThatANewerOneReplacedNeverApproves) {
  auto first = open(timing(1h));
  std::string first_id = request_to_join(*first);
  std::string code = show_code(first_id);
  // Its answered poll's reply waits until the newer attempt is shown.
  auto reply = enter_code_with_held_answer(*first, first_id, code);
  ASSERT_TRUE(reply);

  // Meanwhile the user shows the code of another request: the first
  // attempt is outdated, its pairing is not declined, and it must not hand
  // out the space key when its answer arrives.
  auto second = open(timing(1h));
  // The first id is passed as known, so that the first request is not taken for a new one if the
  // refresh lists it again.
  std::string second_id = request_to_join(*second, {first_id});
  ASSERT_TRUE(adder_->core->show_sync_code(second_id));
  // The id has to be part of the condition: the step is already ShowingCode for the first pairing,
  // so waiting for the kind alone would return at once.
  ASSERT_TRUE(adder_->wait_for([&](const SyncState& s) {
    return s.add_device_step.kind == AddKind::ShowingCode && s.add_device_step.pairing_id == second_id;
  }));
  reply->release();
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(count_requests(service_, "POST", "/pairings/" + first_id + "/approve"), 0u);
  EXPECT_NE(service_.pairing_status(account, first_id), "approved");
  // The late answer neither approves its own pairing nor disturbs the attempt that is now on
  // screen.
  EXPECT_EQ(adder_->state().add_device_step.pairing_id, second_id);
  EXPECT_EQ(service_.devices(account).size(), 1u);
}

TEST_F(CoreSyncDevices, AStaleAttemptChangesNothing) {
  auto joiner = open(timing(100ms));
  std::string pairing_id = request_to_join(*joiner);
  show_code(pairing_id);
  ASSERT_TRUE(adder_->core->cancel_adding_sync_device());
  EXPECT_EQ(adder_->state().add_device_step, AddDeviceStep::idle());
  // The joiner hears of the decline.
  ASSERT_TRUE(joiner->wait_for([](const SyncState& s) { return s.join_step.kind == JoinKind::Failed; }));
  EXPECT_EQ(joiner->state().join_step, JoinStep::failed("Your other device declined the request."));

  drain(*adder_->events);
  // The first argument is the number of the attempt the step belongs to. That attempt has been
  // cancelled, so the step must be dropped and the state must stay idle.
  adder_->core->set_add_device_step(1, AddDeviceStep::failed("late"));
  EXPECT_EQ(adder_->state().add_device_step, AddDeviceStep::idle());
  drain(*joiner->events);
  // Cancelling also clears a failed step: the joiner goes from Failed to Idle, and the late step
  // after it must not bring the join back.
  ASSERT_TRUE(joiner->core->cancel_joining_sync());
  joiner->core->set_join_step(1, JoinStep::of(JoinKind::CheckingCode));
  EXPECT_EQ(joiner->state().join_step, JoinStep::of(JoinKind::Idle));
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(sync_changes(drain(*adder_->events)).empty());
  // The published states are checked as well as the final one: a CheckingCode shown for a moment
  // and then undone would appear in this list.
  EXPECT_EQ(steps_of(sync_changes(drain(*joiner->events)), &SyncState::join_step),
            (std::vector<JoinStep>{JoinStep::of(JoinKind::Idle)}));
}

TEST_F(CoreSyncDevices, CancellingAJoinClosesItsPairingAndLaterPollsChangeNothing) {
  auto joiner = open(timing(100ms));
  std::string pairing_id = request_to_join(*joiner);
  ASSERT_TRUE(joiner->core->cancel_joining_sync());
  EXPECT_EQ(joiner->state().join_step, JoinStep::of(JoinKind::Idle));
  // The cancel returns before the service has necessarily closed the pairing, so its status is
  // polled for up to five seconds.
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (service_.pairing_status(account, pairing_id) != "closed" &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(service_.pairing_status(account, pairing_id), "closed");
  // Four polling periods of the joiner, enough for a poll that was still running to do its damage
  // if it could.
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(joiner->state().join_step, JoinStep::of(JoinKind::Idle));
  // Nothing waits for a code any more: a typed code is refused and changes nothing.
  auto late = joiner->run(joiner->core->enter_sync_code("123456"));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message(), no_code_waiting);
  EXPECT_EQ(joiner->state().join_step, JoinStep::of(JoinKind::Idle));
}

TEST_F(CoreSyncDevices, DecliningARequestDropsItAndTheJoinerHearsOfIt) {
  auto joiner = open(timing(100ms));
  std::string pairing_id = request_to_join(*joiner);
  // An id the service doesn't know gives an error and leaves the real request listed.
  auto unknown = adder_->run(adder_->core->decline_sync_device("no-such-pairing"));
  EXPECT_FALSE(unknown);
  EXPECT_EQ(adder_->state().join_requests.size(), 1u);
  ASSERT_TRUE(adder_->run(adder_->core->decline_sync_device(pairing_id)));
  EXPECT_TRUE(adder_->state().join_requests.empty());
  ASSERT_TRUE(joiner->wait_for([](const SyncState& s) { return s.join_step.kind == JoinKind::Failed; }));
  EXPECT_EQ(joiner->state().join_step, JoinStep::failed("Your other device declined the request."));
  // A request that is not listed: nothing at all happens.
  drain(*adder_->events);
  // The call itself succeeds, so the only sign that it did nothing is that no state is published
  // in the following 300 ms.
  ASSERT_TRUE(adder_->core->show_sync_code(pairing_id));
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(sync_changes(drain(*adder_->events)).empty());
}

TEST_F(CoreSyncDevices, ARemovedDeviceLeavesAtItsNextRefresh) {
  auto other = open(timing(100ms));
  std::string pairing_id = request_to_join(*other);
  std::string code = show_code(pairing_id);
  ASSERT_TRUE(other->wait_for([](const SyncState& s) { return s.join_step.kind == JoinKind::EnterCode; }));
  ASSERT_TRUE(other->run(other->core->enter_sync_code(code)));
  ASSERT_TRUE(other->wait_for([](const SyncState& s) { return s.is_enrolled && !s.is_syncing; }));
  // The adder has to fetch the device list again before it can find the new device in it.
  ASSERT_TRUE(adder_->run(adder_->core->refresh_sync()));
  // A local copy keeps `them` valid: both ends of the search and the iterator belong to this one
  // vector, whatever the core publishes meanwhile.
  auto devices = adder_->state().devices;
  auto them = std::find_if(devices.begin(), devices.end(), [](const auto& d) { return !d.is_this_device; });
  ASSERT_NE(them, devices.end());
  ASSERT_TRUE(adder_->run(adder_->core->remove_sync_device(them->id)));
  // Being removed is not an error of the refresh: it succeeds, and the outcome is in the state,
  // which is no longer enrolled and carries the notice.
  ASSERT_TRUE(other->run(other->core->refresh_sync()));
  EXPECT_FALSE(other->state().is_enrolled);
  EXPECT_EQ(other->state().notice, std::string(state::removed_notice));
}

}  // namespace
}  // namespace tavrin_core::sync
