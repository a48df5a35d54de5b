// Pairing a joining device with an offering device through the loopback sync
// service: the whole exchange, its closings, the peer's faults, and what
// each side holds after a failure in the middle.

#include <gtest/gtest.h>

#include <deque>
#include <thread>

#include "sync_core/engine.h"
#include "sync_core/tests/sync_device_checks.h"

namespace tavrin_sync_core {
namespace {

using engine::JoinProgress;
using engine::OfferProgress;
using Kind = SyncError::Kind;
using nlohmann::ordered_json;
using tavrin_testing::ScriptedReply;
using tavrin_testing::SyncService;
using tavrin_testing::SyncTestDevice;
using testing::expect_not_enrolled;

// Runs a device already in a space (desk) and one outside it (laptop) against the same loopback
// service. A pairing goes from request_to_join over offer_pairing, which returns the code, and
// answer_pairing, which sends what was typed, to the desk's offer_progress, which checks and
// approves, and the laptop's join_progress, which enrolls. The two progress calls do this work
// themselves, so their order and number matter in each test. Faults come from editing the stored
// pairing or from scripted replies: fail_next refuses a request, while fail_after lets the service
// take it and loses the reply.
constexpr const char* kAccount = "txn-1";

// Hands out the given 32-bit numbers, big-endian, one per draw.
codes::RandomSource scripted(std::vector<uint32_t> numbers) {
  // Held by a shared pointer, so copies of the returned source go on in the same sequence instead
  // of each starting anew.
  auto queue = std::make_shared<std::deque<uint32_t>>(numbers.begin(), numbers.end());
  return [queue](std::span<uint8_t> out) {
    // A failed ASSERT leaves only this lambda, with the buffer unfilled; the test itself runs on.
    ASSERT_EQ(out.size(), 4u);
    ASSERT_FALSE(queue->empty()) << "drew more numbers than scripted";
    uint32_t n = queue->front();
    queue->pop_front();
    // Highest byte first: 111111 is 0x0001B207 and fills the buffer with 00 01 B2 07.
    for (size_t i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(n >> (24 - 8 * i));
  };
}

// Gives both outcomes as text, so a single EXPECT_EQ can name an unexpected success without
// calling error() on a result that holds none.
template <typename T>
std::string error_of(const std::expected<T, SyncError>& result) {
  return result ? std::string("(no error)") : result.error().display();
}

class SyncPairingTest : public ::testing::Test {
 protected:
  // The desk creates the space and syncs a prompt before any pairing, so a laptop that has joined
  // finds something to pull.
  SyncPairingTest() : desk(service, kAccount, "dev-desk"), laptop(service, kAccount, "dev-laptop") {
    EXPECT_TRUE(desk.app().save_prompt(testing::prompt("P-1", "One")));
    desk.create_space("Desk");
    EXPECT_TRUE(desk.engine().sync());
  }

  std::string request(std::string_view name = "Laptop") {
    auto id = laptop.engine().request_to_join(name);
    EXPECT_TRUE(id) << id.error().display();
    return id ? *id : std::string();
  }

  // Requests, offers with the code `number` gives and answers with `typed`.
  std::string up_to_the_answer(uint32_t number, std::string_view typed) {
    // A wrong code passes through here without an error, because the answer is only checked in the
    // desk's next offer_progress. The number must be below 4294000000: a higher one is rejected
    // and the single-entry script has no second draw.
    auto id = request();
    desk.engine().set_code_random_source(scripted({number}));
    auto code = desk.engine().offer_pairing(id);
    // The script is used up by now, so a later offer in the same test would fail without the real
    // source.
    desk.engine().set_code_random_source(crypto::random_bytes);
    EXPECT_TRUE(code) << code.error().display();
    auto answered = laptop.engine().answer_pairing(id, typed);
    EXPECT_TRUE(answered) << answered.error().display();
    return id;
  }

  // Asks the service directly instead of an engine, which shows what was really stored there.
  std::string status_of(const std::string& id) {
    return service.pairing_status(kAccount, id).value_or("none");
  }

  size_t request_count() const { return service.requests().size(); }

  // Declared before the devices because both constructors take it; members are built in this order
  // and destroyed in reverse, so the service outlives them.
  SyncService service;
  SyncTestDevice desk;
  SyncTestDevice laptop;
};

TEST_F(SyncPairingTest, TheJoiningDeviceIsApprovedWithTheShownCodeAndSyncs) {
  // The outer spaces and the invisible U+200E mark must be gone from the name the desk is shown.
  auto id = request(" Laptop\u200E ");
  auto view = desk.engine().space_view();
  ASSERT_TRUE(view) << view.error().display();
  ASSERT_EQ(view->join_requests.size(), 1u);
  EXPECT_EQ(view->join_requests[0], (engine::JoinRequest{id, "Laptop"}));
  EXPECT_EQ(laptop.engine().join_progress(id), JoinProgress::requested());

  // A draw of 7 is padded with zeros to six digits.
  desk.engine().set_code_random_source(scripted({7}));
  auto code = desk.engine().offer_pairing(id);
  ASSERT_TRUE(code) << code.error().display();
  EXPECT_EQ(*code, "000007");
  EXPECT_EQ(laptop.engine().join_progress(id), JoinProgress::offered("Desk"));
  EXPECT_EQ(desk.engine().offer_progress(id), OfferProgress::Offered);

  // Spaces and hyphens in the typed code are dropped before it is used.
  ASSERT_TRUE(laptop.engine().answer_pairing(id, " 000-007 "));
  EXPECT_EQ(laptop.engine().join_progress(id), JoinProgress::answered());
  // This call finds the answer, checks it and posts the approval. The same call further down only
  // finds the pairing approved and reports it again.
  EXPECT_EQ(desk.engine().offer_progress(id), OfferProgress::Approved) << "the offer was kept while waiting";
  EXPECT_EQ(status_of(id), "approved");
  EXPECT_EQ(desk.engine().offer_progress(id), OfferProgress::Approved);

  // The enrollment happens inside this call, so asking once more afterwards gives AlreadyEnrolled
  // and not joined.
  auto joined = laptop.engine().join_progress(id);
  ASSERT_TRUE(joined) << joined.error().display();
  EXPECT_EQ(*joined, JoinProgress::joined());
  auto devices = service.devices(kAccount);
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[1].name, "Laptop");
  EXPECT_EQ(laptop.engine().state()->sync_device_id, devices[1].id);
  EXPECT_EQ(laptop.engine().state()->space_id, desk.engine().state()->space_id);
  // The space key reached the laptop through the pairing and must be the desk's own.
  EXPECT_EQ(*laptop.engine().space_key(), *desk.engine().space_key());
  EXPECT_EQ(laptop.engine().join_progress(id).error(), SyncError::of(Kind::AlreadyEnrolled));

  testing::expect_pass_pulls_prompt(laptop, "P-1", "One");
}

TEST_F(SyncPairingTest, TheCodeIsDrawnFromTheInjectedSource) {
  struct Case {
    std::vector<uint32_t> draws;
    std::string code;
  };
  // The code is the draw modulo 1,000,000. 4294000000 is the largest multiple of that below 2^32,
  // so draws from there up are thrown away to keep all codes equally likely. Without this the
  // third case would give 000000 and the last one 967295.
  for (const auto& c : std::vector<Case>{{{7}, "000007"},
                                         {{4293999999}, "999999"},
                                         {{4294000000, 4293999999}, "999999"},
                                         {{4294967295, 4294000000, 1000123}, "000123"}}) {
    auto id = request();
    desk.engine().set_code_random_source(scripted(c.draws));
    EXPECT_EQ(desk.engine().offer_pairing(id).value_or("failed"), c.code);
  }
  desk.engine().set_code_random_source(crypto::random_bytes);
  auto id = request();
  auto code = desk.engine().offer_pairing(id);
  ASSERT_TRUE(code);
  EXPECT_TRUE(codes::parse_pairing_code(*code));
  EXPECT_EQ(code->size(), 6u);
}

TEST_F(SyncPairingTest, AWrongCodeClosesThePairingOnBothSides) {
  // The desk notices the mismatch and closes the pairing on the service, from where the laptop
  // learns of it.
  auto id = up_to_the_answer(7, "000008");
  EXPECT_EQ(error_of(desk.engine().offer_progress(id)), "the pairing code does not match; pairing stopped");
  EXPECT_EQ(status_of(id), "closed");
  EXPECT_EQ(error_of(desk.engine().offer_progress(id)), "the pairing code does not match; pairing stopped")
      << "the second call reads the closed pairing";
  EXPECT_EQ(error_of(laptop.engine().join_progress(id)), "the pairing code does not match; pairing stopped");
  // Even the right code is refused now: a pairing allows one guess, and another try needs a new
  // request.
  EXPECT_EQ(error_of(laptop.engine().answer_pairing(id, "000007")),
            "the pairing code does not match; pairing stopped");
  expect_not_enrolled(laptop);
  EXPECT_EQ(service.devices(kAccount).size(), 1u);
}

TEST_F(SyncPairingTest, DeclinesCancelsAndExpiriesGiveTheirTexts) {
  // Declined before any offer: the service closes it all the same.
  auto declined = request();
  ASSERT_TRUE(desk.engine().decline_pairing(declined));
  EXPECT_EQ(error_of(laptop.engine().join_progress(declined)), "the other device declined the pairing");
  EXPECT_EQ(error_of(laptop.engine().answer_pairing(declined, "123456")),
            "the other device declined the pairing");

  // Declined after the code was shown: the offer is gone as well.
  auto shown = request();
  ASSERT_TRUE(desk.engine().offer_pairing(shown));
  ASSERT_TRUE(desk.engine().decline_pairing(shown));
  EXPECT_EQ(error_of(desk.engine().offer_progress(shown)), "the other device declined the pairing");

  auto cancelled = request();
  ASSERT_TRUE(desk.engine().offer_pairing(cancelled));
  ASSERT_TRUE(laptop.engine().cancel_joining(cancelled));
  EXPECT_EQ(error_of(desk.engine().offer_progress(cancelled)), "the other device cancelled the pairing");
  EXPECT_EQ(error_of(laptop.engine().join_progress(cancelled)), "the other device cancelled the pairing");
  EXPECT_EQ(error_of(laptop.engine().answer_pairing(cancelled, "123456")),
            "unexpected server data: this device did not ask for that pairing")
      << "cancelling forgets the join";

  // A closed pairing without a reason counts as cancelled on either side.
  auto unexplained = request();
  service.edit_pairing(kAccount, unexplained, [](ordered_json& pairing) {
    pairing["status"] = "closed";
    pairing.erase("closed_reason");
  });
  EXPECT_EQ(error_of(laptop.engine().join_progress(unexplained)), "the other device cancelled the pairing");
  EXPECT_EQ(error_of(desk.engine().offer_progress(unexplained)), "the other device cancelled the pairing");

  auto expiring = request();
  ASSERT_TRUE(desk.engine().offer_pairing(expiring));
  // Moves the service's clock, so the test does not wait; each engine learns of the expiry from
  // the service.
  service.advance_clock(std::chrono::seconds(601));
  EXPECT_EQ(error_of(laptop.engine().join_progress(expiring)), "the pairing expired");
  EXPECT_EQ(error_of(laptop.engine().answer_pairing(expiring, "123456")), "the pairing expired");
  EXPECT_EQ(error_of(desk.engine().offer_progress(expiring)), "the pairing expired");
  expect_not_enrolled(laptop);
}

TEST_F(SyncPairingTest, AnswersAreCheckedBeforeAnyRequest) {
  auto id = request();
  // Malformed codes and unknown pairing ids have to be refused on the device itself, which an
  // unchanged request count proves.
  size_t before = request_count();
  for (const char* typed : {"12345", "12a456", "1234567", ""}) {
    EXPECT_EQ(error_of(laptop.engine().answer_pairing(id, typed)),
              "invalid code: a pairing code is six digits")
        << typed;
  }
  EXPECT_EQ(error_of(laptop.engine().answer_pairing("pairing-other", "123456")),
            "unexpected server data: this device did not ask for that pairing");
  EXPECT_EQ(request_count(), before);

  // A well-formed code passes the local check, so now the state of the pairing decides.
  EXPECT_EQ(error_of(laptop.engine().answer_pairing(id, "123 456")),
            "unexpected server data: the pairing is at an unexpected step")
      << "nothing was offered yet";
  EXPECT_EQ(error_of(desk.engine().offer_progress(id)),
            "unexpected server data: the pairing is at an unexpected step");
  // Only the status changes and no offer data is added, so the laptop must not trust the status
  // alone.
  service.edit_pairing(kAccount, id, [](ordered_json& pairing) { pairing["status"] = "offered"; });
  EXPECT_EQ(error_of(laptop.engine().join_progress(id)),
            "unexpected server data: the pairing is at an unexpected step")
      << "offered without an offer";
}

TEST_F(SyncPairingTest, EachSideRefusesWhatItsEnrollmentDoesNotAllow) {
  EXPECT_EQ(error_of(desk.engine().request_to_join("Desk")),
            "this device is already enrolled in a sync space");
  // The missing enrollment is reported before the made-up pairing id matters.
  EXPECT_EQ(error_of(laptop.engine().offer_pairing("pairing-1")),
            "this device is not enrolled in a sync space");

  // A service of its own, where nobody has created a space.
  SyncService empty;
  SyncTestDevice lonely(empty, "txn-2", "dev-lonely");
  EXPECT_EQ(error_of(lonely.engine().request_to_join("Lonely")), "the license has no sync space yet");
}

TEST_F(SyncPairingTest, ARestartLosesThePairingOnEitherSide) {
  // The joining device restarts after answering.
  auto id = up_to_the_answer(7, "000007");
  // The engine keeps the state of a join in memory only. The answer is already on the service, so
  // the desk can still approve, but the laptop can no longer check that approval.
  laptop.reopen_engine();
  ASSERT_EQ(desk.engine().offer_progress(id), OfferProgress::Approved);
  EXPECT_EQ(error_of(laptop.engine().join_progress(id)),
            "unexpected server data: this device did not ask for that pairing");
  expect_not_enrolled(laptop);

  // The offering device restarts before the answer arrives.
  SyncTestDevice phone(service, kAccount, "dev-phone");
  auto second = phone.engine().request_to_join("Phone");
  ASSERT_TRUE(second);
  auto code = desk.engine().offer_pairing(*second);
  ASSERT_TRUE(code);
  ASSERT_TRUE(phone.engine().answer_pairing(*second, *code));
  desk.reopen_engine();
  // Asked twice to show that the refusal changes nothing; the pairing stays answered, neither
  // approved nor closed.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(error_of(desk.engine().offer_progress(*second)),
              "unexpected server data: this device did not show that code");
  }
  EXPECT_EQ(status_of(*second), "answered");
}

TEST_F(SyncPairingTest, AForgedApprovalFailsAtTheMacAndEmptiesTheJoin) {
  auto id = up_to_the_answer(7, "000007");
  ASSERT_EQ(desk.engine().offer_progress(id), OfferProgress::Approved);
  // An envelope sealed to another key, with a MAC that cannot match.
  Key other;
  crypto::random_bytes(other);
  // The envelope holds the true space key, so the refusal cannot come from its content. It comes
  // from the MAC, which was made for the genuine envelope.
  Key space_key = *desk.engine().space_key();
  auto envelope = crypto::seal(crypto::box_public_key(other), space_key);
  service.edit_pairing(kAccount, id, [&](ordered_json& pairing) {
    pairing["approval"]["device_envelope"] = crypto::base64_encode(envelope);
  });
  EXPECT_EQ(error_of(laptop.engine().join_progress(id)), "the pairing code does not match; pairing stopped");
  expect_not_enrolled(laptop);
  // The failed check used up the join, so a corrected approval could not be taken later either.
  EXPECT_EQ(error_of(laptop.engine().join_progress(id)),
            "unexpected server data: this device did not ask for that pairing");

  // An approval without this device's answer.
  auto again = request();
  // The pairing jumps from requested to approved. The laptop has typed no code, and the error
  // names the missing answer, not the MAC.
  service.edit_pairing(kAccount, again, [&](ordered_json& pairing) {
    pairing["status"] = "approved";
    pairing["approval"] = {{"device_envelope", crypto::base64_encode(envelope)},
                           {"mac", crypto::base64_encode(Key{})}};
  });
  EXPECT_EQ(error_of(laptop.engine().join_progress(again)),
            "unexpected server data: the pairing was approved without this device's answer");
  expect_not_enrolled(laptop);
}

TEST_F(SyncPairingTest, AMalformedAnswerMessageClosesThePairingAsWrong) {
  auto id = up_to_the_answer(7, "000007");
  service.edit_pairing(kAccount, id, [](ordered_json& pairing) {
    // Valid base64 whose bytes are no usable answer message. The desk treats it like a wrong code
    // and closes the pairing instead of leaving it open.
    pairing["answer"]["message"] = crypto::base64_encode(Bytes(33, 0x41));
  });
  EXPECT_EQ(error_of(desk.engine().offer_progress(id)), "the pairing code does not match; pairing stopped");
  EXPECT_EQ(status_of(id), "closed");
}

TEST_F(SyncPairingTest, ACandidateKeyOfTheWrongLengthIsRefusedAndNothingIsApproved) {
  auto id = up_to_the_answer(7, "000007");
  // Swapped after the laptop answered, so the key the desk reads is not the one the answer was
  // made with.
  service.edit_pairing(kAccount, id, [](ordered_json& pairing) {
    pairing["candidate"]["encryption_public_key"] = crypto::base64_encode(Bytes(31, 1));
  });
  // The MAC covers the candidate's key, so the answer no longer checks out.
  EXPECT_EQ(error_of(desk.engine().offer_progress(id)), "the pairing code does not match; pairing stopped");
  EXPECT_EQ(service.devices(kAccount).size(), 1u);
}

TEST_F(SyncPairingTest, LostRepliesMidFlowLeaveBothSidesAbleToFinish) {
  // The offer is taken but its reply is lost: no code is shown, and showing
  // a new one works.
  auto id = request();
  service.fail_after("POST", "/pairings/" + id + "/offer", ScriptedReply::json(502, "bad gateway"));
  // Two numbers, because each offer draws a new code: 111111 goes with the lost reply and is never
  // shown, 222222 belongs to the repeated offer.
  desk.engine().set_code_random_source(scripted({111111, 222222}));
  EXPECT_EQ(error_of(desk.engine().offer_pairing(id)), "server returned 502: bad gateway");
  EXPECT_EQ(error_of(desk.engine().offer_progress(id)), "(no error)") << "the service has an offer";
  EXPECT_EQ(desk.engine().offer_pairing(id).value_or("failed"), "222222");

  // The answer is taken but its reply is lost: the approval still checks out.
  service.fail_after("POST", "/pairings/" + id + "/answer", ScriptedReply::json(502, "bad gateway"));
  // The laptop reports the error but keeps its join, which it needs to check the approval later.
  EXPECT_EQ(error_of(laptop.engine().answer_pairing(id, "222222")), "server returned 502: bad gateway");
  EXPECT_EQ(status_of(id), "answered");
  EXPECT_EQ(laptop.engine().join_progress(id), JoinProgress::answered());

  // The approval is taken but its reply is lost: both sides still finish.
  service.fail_after("POST", "/pairings/" + id + "/approve", ScriptedReply::json(502, "bad gateway"));
  EXPECT_EQ(error_of(desk.engine().offer_progress(id)), "server returned 502: bad gateway");
  // The service had taken the approval, so this call finds it there and does not need the offer
  // any more.
  EXPECT_EQ(desk.engine().offer_progress(id), OfferProgress::Approved);
  auto joined = laptop.engine().join_progress(id);
  ASSERT_TRUE(joined) << joined.error().display();
  EXPECT_EQ(*joined, JoinProgress::joined());
  EXPECT_TRUE(laptop.engine().sync());
}

TEST_F(SyncPairingTest, FailuresInTheMiddleLeaveEachSideInItsState) {
  // The approval is refused: the offer is spent, the candidate stays outside.
  auto id = up_to_the_answer(7, "000007");
  // Here the service never takes the approval. The offer is spent all the same, and with the
  // pairing still answered the desk cannot approve it again; declining still works.
  service.fail_next("POST", "/pairings/" + id + "/approve", ScriptedReply::json(500, R"({"error":"down"})"));
  EXPECT_EQ(error_of(desk.engine().offer_progress(id)), "server returned 500: down");
  EXPECT_EQ(status_of(id), "answered");
  EXPECT_EQ(error_of(desk.engine().offer_progress(id)),
            "unexpected server data: this device did not show that code");
  EXPECT_EQ(service.devices(kAccount).size(), 1u);
  ASSERT_TRUE(desk.engine().decline_pairing(id));
  expect_not_enrolled(laptop);

  // A failed close after a wrong code is what the offering side reports.
  auto wrong = up_to_the_answer(7, "000009");
  // The desk knows the code is wrong but cannot tell the service, so it reports the 503 and the
  // pairing stays answered there.
  service.fail_next("POST", "/pairings/" + wrong + "/close", ScriptedReply::json(503, R"({"error":"busy"})"));
  EXPECT_EQ(error_of(desk.engine().offer_progress(wrong)), "server returned 503: busy");
  EXPECT_EQ(status_of(wrong), "answered");
  EXPECT_EQ(service.devices(kAccount).size(), 1u);

  // The space cannot be read after the approval: nothing is enrolled here
  // and the join is spent.
  auto approved = up_to_the_answer(7, "000007");
  ASSERT_EQ(desk.engine().offer_progress(approved), OfferProgress::Approved);
  // The approval itself checks out; the failure comes afterwards, when the laptop reads the space
  // it is about to join.
  service.fail_next("GET", "/space", ScriptedReply::json(500, R"({"error":"down"})"));
  EXPECT_EQ(error_of(laptop.engine().join_progress(approved)), "server returned 500: down");
  expect_not_enrolled(laptop);
  EXPECT_EQ(error_of(laptop.engine().join_progress(approved)),
            "unexpected server data: this device did not ask for that pairing");

  // The answer is refused: the join stays and a second answer goes through.
  auto refused = request();
  auto code = desk.engine().offer_pairing(refused);
  ASSERT_TRUE(code);
  // Unlike a failed approval, a refused answer can be sent again: the pairing is still offered and
  // the laptop keeps its join.
  service.fail_next("POST", "/pairings/" + refused + "/answer",
                    ScriptedReply::json(500, R"({"error":"down"})"));
  EXPECT_EQ(error_of(laptop.engine().answer_pairing(refused, *code)), "server returned 500: down");
  EXPECT_EQ(status_of(refused), "offered");
  ASSERT_TRUE(laptop.engine().answer_pairing(refused, *code));
  EXPECT_EQ(desk.engine().offer_progress(refused), OfferProgress::Approved);
  EXPECT_EQ(laptop.engine().join_progress(refused), JoinProgress::joined());
}

TEST_F(SyncPairingTest, TheSpaceStartedOverBeforeTheApprovalArrived) {
  auto id = up_to_the_answer(7, "000007");
  ASSERT_EQ(desk.engine().offer_progress(id), OfferProgress::Approved);
  // Lists the laptop as a member but under another space_id than the desk's. The approval was for
  // the old space, so the laptop must not enroll in the new one with that key.
  auto reply = ordered_json{{"space_id", "space-other"},
                            {"head_seq", 0},
                            {"storage_bytes", 0},
                            {"devices", ordered_json::array()},
                            {"me", {{"license_device_id", "dev-laptop"}, {"sync_device_id", "device-9"}}},
                            {"join_requests", ordered_json::array()}};
  service.fail_next("GET", "/space", ScriptedReply::json(200, reply.dump()));
  EXPECT_EQ(error_of(laptop.engine().join_progress(id)), "the sync space was started over on another device");
  expect_not_enrolled(laptop);
}

TEST_F(SyncPairingTest, AnApprovalWithdrawnAtTheLastMomentPostsNothing) {
  auto id = up_to_the_answer(7, "000007");
  // The callback is asked before the approval is posted. On false the offer is dropped and the
  // service hears nothing, so the pairing stays answered there.
  EXPECT_EQ(desk.engine().offer_progress(id, [] { return false; }).error(),
            SyncError::of(Kind::PairingCancelled));
  EXPECT_EQ(status_of(id), "answered");
  EXPECT_EQ(service.devices(kAccount).size(), 1u);
  // Agreeing later does not bring the offer back.
  EXPECT_EQ(error_of(desk.engine().offer_progress(id, [] { return true; })),
            "unexpected server data: this device did not show that code")
      << "the withdrawn offer is gone";
}

TEST_F(SyncPairingTest, TwoAnswersAtOnceRunOneAfterTheOther) {
  auto id = request();
  auto code = desk.engine().offer_pairing(id);
  ASSERT_TRUE(code);
  std::expected<void, SyncError> first, second;
  // Both calls use the same engine at once, and either may come first, so the checks below do not
  // depend on which one wins.
  std::thread other([&] { first = laptop.engine().answer_pairing(id, *code); });
  second = laptop.engine().answer_pairing(id, *code);
  // Joined before `first` is read, since the other thread writes it.
  other.join();
  // The later one reads the pairing only after the earlier one answered.
  EXPECT_NE(first.has_value(), second.has_value());
  EXPECT_EQ(error_of(first.has_value() ? second : first),
            "unexpected server data: the pairing is at an unexpected step");
  // The refused second answer must not disturb the join: the approval still matches the first one.
  EXPECT_EQ(desk.engine().offer_progress(id), OfferProgress::Approved);
  EXPECT_EQ(laptop.engine().join_progress(id), JoinProgress::joined());
}

}  // namespace
}  // namespace tavrin_sync_core
