// Creating the space from one device, its recovery key, recovering into it on
// another device and removing a device, against the loopback sync service.

#include <gtest/gtest.h>

#include <regex>

#include "sync_core/engine.h"
#include "sync_core/tests/sync_device_checks.h"

namespace tavrin_sync_core {
namespace {

using Kind = SyncError::Kind;
using nlohmann::ordered_json;
using tavrin_testing::ScriptedReply;
using tavrin_testing::SyncService;
using tavrin_testing::SyncTestDevice;
using testing::expect_not_enrolled;
using testing::prompt;
using testing::query;

// The three devices share this account, and with it the one space that the service keeps for an
// account.
constexpr const char* kAccount = "txn-1";

// A key in the right format that belongs to no space. It passes the parser, so a refusal has to
// come from a later step.
std::string random_recovery_key() {
  RecoveryKey key;
  crypto::random_bytes(key);
  return codes::format_recovery_key(key);
}

class SyncSpaceTest : public ::testing::Test {
 protected:
  SyncSpaceTest()
      : desk(service, kAccount, "dev-desk"),
        laptop(service, kAccount, "dev-laptop"),
        phone(service, kAccount, "dev-phone") {}

  // Uses EXPECT because a fatal assertion cannot be used in a function that returns a value. After
  // a failure the test goes on with an empty key.
  std::string create(SyncTestDevice& device, std::string_view name = "Desk") {
    auto key = device.engine().create_space(name);
    EXPECT_TRUE(key) << key.error().display();
    return key ? *key : std::string();
  }

  size_t request_count() const { return service.requests().size(); }

  // Has to be declared before the devices: members are initialised in this order and destroyed in
  // reverse, and each device is constructed with the service.
  SyncService service;
  SyncTestDevice desk;
  SyncTestDevice laptop;
  SyncTestDevice phone;
};

TEST_F(SyncSpaceTest, CreatingTheSpaceEnrollsThisDeviceAndShowsTheRecoveryKeyInGroups) {
  // Saved before there is a space, to show that creating one also takes in the records already on
  // the device.
  ASSERT_TRUE(desk.app().save_prompt(prompt("P-1", "One")));
  ASSERT_TRUE(desk.app().save_prompt(prompt("P-2", "Two")));
  // The name is surrounded by a blank, a zero-width space, a byte order mark and a newline, all of
  // which have to go.
  auto key = create(desk, " \u200BDesk\uFEFF\n");

  // 26 characters in six groups of four and one of two, with six hyphens between them: 26 + 6 =
  // 32.
  EXPECT_EQ(key.size(), 32u);
  EXPECT_TRUE(std::regex_match(key, std::regex("([A-Z2-7]{4}-){6}[A-Z2-7]{2}"))) << key;
  EXPECT_TRUE(codes::parse_recovery_key(key));

  auto devices = service.devices(kAccount);
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].name, "Desk") << "the name is trimmed before it is sent";
  auto state = desk.engine().state();
  ASSERT_TRUE(state) << state.error().display();
  EXPECT_EQ(state->space_id, service.space_id(kAccount));
  EXPECT_EQ(state->sync_device_id, devices[0].id);
  EXPECT_EQ(state->cursor, 0);
  EXPECT_EQ(state->epoch, 0u);

  // Every existing record waits with a clock; the space key is kept.
  EXPECT_EQ(query(desk, "SELECT row_id, dirty, hlc IS NOT NULL FROM sync_rows ORDER BY row_id"),
            (std::vector<std::string>{"p-1|1|1", "p-2|1|1"}));
  auto stored = desk.keystore().load_secret(SyncSecret::SpaceKey);
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->size(), 32u);
  // The two rows marked dirty above are what the first pass pushes.
  auto pass = desk.engine().sync();
  ASSERT_TRUE(pass) << pass.error().display();
  EXPECT_EQ(pass->pushed, 2u);

  size_t before = request_count();
  EXPECT_EQ(desk.engine().create_space("Desk").error(), SyncError::of(Kind::AlreadyEnrolled));
  EXPECT_EQ(desk.engine().recover(key, "Desk").error(), SyncError::of(Kind::AlreadyEnrolled));
  EXPECT_EQ(request_count(), before) << "an enrolled device is refused before any request";
}

TEST_F(SyncSpaceTest, AnotherDeviceRecoversWithTheKeyAsTypedAndSyncs) {
  ASSERT_TRUE(desk.app().save_prompt(prompt("P-1", "One")));
  auto key = create(desk);
  // Puts the prompt on the service, so that the laptop has something to pull after recovering.
  ASSERT_TRUE(desk.engine().sync());

  // Typed in lower case with blanks instead of hyphens.
  std::string typed;
  // The cast to unsigned char is needed because std::tolower() is undefined for negative values.
  for (char c : key) typed += c == '-' ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto recovered = laptop.engine().recover(typed, "  Laptop ");
  ASSERT_TRUE(recovered) << recovered.error().display();

  auto devices = service.devices(kAccount);
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[1].name, "Laptop");
  EXPECT_EQ(laptop.engine().state()->sync_device_id, devices[1].id);
  // The laptop was given only the recovery key, so an equal space key shows that it was recovered
  // through it.
  EXPECT_EQ(*laptop.engine().space_key(), *desk.engine().space_key());
  testing::expect_pass_pulls_prompt(laptop, "P-1", "One");
}

TEST_F(SyncSpaceTest, ReplacingTheRecoveryKeyRetiresTheEarlierOnes) {
  auto first = create(desk);
  // The key is replaced twice, so that both the first key and one that was itself a replacement
  // are tried below.
  auto second = desk.engine().replace_recovery_key();
  ASSERT_TRUE(second) << second.error().display();
  auto third = desk.engine().replace_recovery_key();
  ASSERT_TRUE(third) << third.error().display();
  EXPECT_NE(first, *second);
  EXPECT_NE(*second, *third);
  EXPECT_TRUE(std::regex_match(*third, std::regex("([A-Z2-7]{4}-){6}[A-Z2-7]{2}")));

  for (const auto& old : {first, *second}) {
    EXPECT_EQ(laptop.engine().recover(old, "Laptop").error(), SyncError::of(Kind::WrongRecoveryKey));
    // A refused key must leave nothing behind, as the same laptop tries again with the next one.
    expect_not_enrolled(laptop);
  }
  EXPECT_EQ(laptop.engine().recover(random_recovery_key(), "Laptop").error(),
            SyncError::of(Kind::WrongRecoveryKey))
      << "a well-formed key of another space";
  ASSERT_TRUE(laptop.engine().recover(*third, "Laptop"));
  // Replacing the recovery key leaves the space key as it was: both devices still hold the same
  // one.
  EXPECT_EQ(*laptop.engine().space_key(), *desk.engine().space_key());

  EXPECT_EQ(phone.engine().replace_recovery_key().error(), SyncError::of(Kind::NotEnrolled));
}

TEST_F(SyncSpaceTest, RecoveryFailures) {
  size_t before = request_count();
  struct Case {
    std::string key;
    std::string error;
  };
  // The first key is too short and the second one character too long. The third has the right 26
  // characters but ends in 1, which is not in the alphabet A-Z and 2-7. All three give the same
  // message.
  for (const auto& c : std::vector<Case>{
           {"ABCD-EFGH", "invalid code: a recovery key is 26 letters and digits"},
           {random_recovery_key() + "A", "invalid code: a recovery key is 26 letters and digits"},
           {"ABCD-EFGH-IJKL-MNOP-QRST-UVWX-Y1", "invalid code: a recovery key is 26 letters and digits"}}) {
    EXPECT_EQ(laptop.engine().recover(c.key, "Laptop").error().display(), c.error) << c.key;
  }
  EXPECT_EQ(request_count(), before) << "a key that does not parse is refused before any request";

  // This key parses, so the request is made; the account has no space until the desk creates one
  // below.
  EXPECT_EQ(laptop.engine().recover(random_recovery_key(), "Laptop").error(), SyncError::of(Kind::NoSpace));

  auto key = create(desk);
  service.drop_recovery_signature(kAccount);
  EXPECT_EQ(laptop.engine().recover(key, "Laptop").error().display(),
            "this space's recovery key is from an older Tavrin; create a new one on a device that syncs");
  expect_not_enrolled(laptop);
  // The desk is still the only device, so the laptop was not enrolled on the service either.
  EXPECT_EQ(service.devices(kAccount).size(), 1u);
}

TEST_F(SyncSpaceTest, AFailureBeforeTheEnrollmentLeavesTheDeviceOutside) {
  // The service refuses, or creates the space and loses its reply.
  service.fail_next("POST", "/space", ScriptedReply::json(500, R"({"error":"database down"})"));
  // A JSON body is reduced to the text of its "error" member, while the plain "bad gateway" below
  // is shown as it came.
  EXPECT_EQ(desk.engine().create_space("Desk").error().display(), "server returned 500: database down");
  expect_not_enrolled(desk);
  EXPECT_FALSE(service.space_id(kAccount));

  // Unlike fail_next, this lets the service carry out the request and only then spoils the reply,
  // as a lost connection would.
  service.fail_after("POST", "/space", ScriptedReply::json(502, "bad gateway"));
  EXPECT_EQ(desk.engine().create_space("Desk").error().display(), "server returned 502: bad gateway");
  expect_not_enrolled(desk);
  EXPECT_TRUE(service.space_id(kAccount)) << "the service may hold the space already";
  // The device did not learn that its space was created, so trying again meets the space of its
  // own first attempt and is refused.
  EXPECT_EQ(desk.engine().create_space("Desk").error().display(),
            "server returned 409: the account already has a space");
}

TEST_F(SyncSpaceTest, AReplyThatDoesNotNameThisDeviceOrAKeystoreFailureEnrollsNothing) {
  auto key = create(desk);
  auto space_id = *service.space_id(kAccount);
  // A well-formed reply for the right space, except that "sync_device_id" is null and no devices
  // are listed. Status 200 alone must not count as enrollment.
  auto unnamed = ordered_json{{"space_id", space_id},
                              {"head_seq", 0},
                              {"storage_bytes", 0},
                              {"devices", ordered_json::array()},
                              {"me", {{"license_device_id", "dev-laptop"}, {"sync_device_id", nullptr}}},
                              {"join_requests", ordered_json::array()}};
  service.fail_next("POST", "/devices/recover", ScriptedReply::json(200, unnamed.dump()));
  EXPECT_EQ(laptop.engine().recover(key, "Laptop").error().display(),
            "unexpected server data: the server did not enroll this device");
  expect_not_enrolled(laptop);

  service.fail_next("POST", "/devices/recover", ScriptedReply::json(403, R"({"error":"no"})"));
  EXPECT_EQ(laptop.engine().recover(key, "Laptop").error().display(), "server returned 403: no");
  expect_not_enrolled(laptop);

  // The phone has no encryption secret yet, so the first store that fails is the one for that
  // secret. This happens before the service enrolls the phone, and the device count below stays at
  // 1.
  phone.keystore().fail_next_store("the keyring is locked");
  EXPECT_EQ(phone.engine().recover(key, "Phone").error().display(),
            "host callback failed: the keyring is locked")
      << "the new encryption secret cannot be kept";
  expect_not_enrolled(phone);
  EXPECT_EQ(service.devices(kAccount).size(), 1u);

  // The space key cannot be stored: the service has the device, this device
  // stays outside its space.
  ASSERT_TRUE(phone.engine().encryption_secret());
  // The encryption secret is now kept, so the next store is that of the space key, and the same
  // failure strikes at the later step.
  phone.keystore().fail_next_store("the keyring is locked");
  EXPECT_EQ(phone.engine().recover(key, "Phone").error().display(),
            "host callback failed: the keyring is locked");
  expect_not_enrolled(phone);
}

TEST_F(SyncSpaceTest, RemovingADeviceTellsItThroughItsSpaceView) {
  auto key = create(desk);
  ASSERT_TRUE(laptop.engine().recover(key, "Laptop"));
  auto laptop_id = laptop.engine().state()->sync_device_id;

  service.fail_next("DELETE", "/devices/" + laptop_id,
                    ScriptedReply::json(404, R"({"error":"device gone"})"));
  // The scripted 404 takes the place of the real removal, so the error is passed on and the laptop
  // can still view the space.
  EXPECT_EQ(desk.engine().remove_device(laptop_id).error().display(), "server returned 404: device gone");
  EXPECT_TRUE(laptop.engine().space_view());

  ASSERT_TRUE(desk.engine().remove_device(laptop_id));
  // A removed device stays in the service's list with a removal time, so the laptop is still found
  // at index 1.
  EXPECT_TRUE(service.devices(kAccount)[1].removed_at);
  // The laptop learns of its removal when it next asks the service. Its local state is left as it
  // was, and the desk is not affected.
  EXPECT_EQ(laptop.engine().space_view().error(), SyncError::of(Kind::DeviceRemoved));
  EXPECT_TRUE(laptop.engine().state()) << "the removed device changes nothing by itself";
  EXPECT_TRUE(desk.engine().space_view());
}

}  // namespace
}  // namespace tavrin_sync_core
