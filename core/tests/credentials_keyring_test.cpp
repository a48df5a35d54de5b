/*
 * Runs the store that combines the system keyring with the credentials file against a Secret
 * Service on a bus of the test's own, and checks which of the two holds an entry. A test first
 * calls start(), then opens a store and looks at both sides: the keyring through the session's own
 * lookups, the file by parsing its JSON. In between it may lock, stop or restart the keyring to
 * see whether an existing identity survives. Stores from system_store move file entries into the
 * keyring on a copy thread, so tests let such a store go before they check the result.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "core/credentials/file.h"
#include "core/credentials/identity.h"
#include "core/credentials/keyring.h"
#include "core/credentials/with_copy.h"
#include "core/tests/credentials_test_support.h"
#include "testing/secret_service.h"

namespace tavrin_core::credentials::test {
namespace {

using keyring::KeyringState;
using keyring::SystemKeyring;
using tavrin_testing::SecretServiceSession;

// start() has to come first in a test: session_ is null until then, and in_keyring() uses it.
class WithKeyring : public CredentialsTest {
 protected:
  // A bus with the keyring unlocked (or, with `daemon` false, a bus with no
  // Secret Service at all).
  void start(bool daemon = true) {
    if (auto reason = SecretServiceSession::unavailable()) GTEST_SKIP() << *reason;
    auto session = SecretServiceSession::start(daemon);
    ASSERT_TRUE(session) << session.error();
    session_ = std::move(*session);
  }
  void TearDown() override {
    // The log is checked first. Stores made in the test body are gone by now, so none of them is
    // using the bus when the session ends.
    CredentialsTest::TearDown();
    session_.reset();
  }

  // Each call makes a new SystemKeyring, so what a second store finds has to come from the keyring
  // or the file and not from the first store's objects.
  std::shared_ptr<WithCopy> open() { return store_with(data_dir(), std::make_shared<SystemKeyring>()); }

  // The keyring's secret as secret-tool reads it.
  std::optional<std::string> in_keyring(std::string_view service, std::string_view account) {
    // There are two layers: the lookup itself can fail, which is reported as a test failure, or it
    // can succeed and find no entry, which gives nullopt.
    auto found = session_->lookup(service, account);
    EXPECT_TRUE(found) << found.error();
    return found ? *found : std::nullopt;
  }

  // The file's members as JSON.
  nlohmann::json file_members() {
    // A missing file counts as an empty object, so callers can use contains() without checking for
    // the file.
    if (!fs::exists(file_path())) return nlohmann::json::object();
    return nlohmann::json::parse(read_text(file_path()));
  }

  // A string member is a base64 secret kept in the file itself, and an object may carry one under
  // "secret". An object such as {"keyring": true} only records where the secret is.
  static bool names_a_secret(const nlohmann::json& value) {
    return value.is_string() || value.contains("secret");
  }

  std::unique_ptr<SecretServiceSession> session_;
};

const std::regex uuid_v4("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$");

TEST_F(WithKeyring, TheKeyringStateFollowsTheCollection) {
  start();
  // One object is asked throughout, so it has to notice each change of the keyring instead of
  // keeping its first answer.
  keyring::UnlockedKeyring unlocked;
  EXPECT_EQ(unlocked.state(), KeyringState::Usable);
  EXPECT_TRUE(unlocked.keyring());
  ASSERT_TRUE(session_->lock());
  EXPECT_EQ(unlocked.state(), KeyringState::Locked);
  EXPECT_FALSE(unlocked.keyring());
  // The bus keeps running without the service, which is told apart from a locked collection.
  session_->stop_keyring();
  EXPECT_EQ(unlocked.state(), KeyringState::Missing);
  // None of the three states leaves a log record, even though the capture is set to trace level.
  EXPECT_TRUE(capture_.records().empty());
}

TEST_F(WithKeyring, ANewIdentityLivesInTheKeyringAndStaysTheSameAcrossRestarts) {
  start();
  std::optional<DeviceIdentity::Device> made;
  {
    // Store and identity both go at the end of this block, so the copy thread is done and nothing
    // held in memory can help the later run.
    auto store = system_store(data_dir());
    DeviceIdentity identity(store);
    auto device = identity.device();
    ASSERT_TRUE(device) << device.error();
    made = *device;
  }
  const auto& first = *made;
  secret(first.device_id);
  // Only the first 32 bytes, the seed, are expected in the keyring, not the whole secret.
  std::string seed(first.signing_key.secret().begin(), first.signing_key.secret().begin() + 32);
  secret(seed);
  EXPECT_TRUE(std::regex_match(first.device_id, uuid_v4)) << first.device_id;

  EXPECT_EQ(in_keyring(device_service, device_id_account), first.device_id);
  EXPECT_EQ(in_keyring(activation_service, private_key_account), seed);
  // The stored public key is the one an independent Ed25519 derives from the seed.
  auto public_key = in_keyring(activation_service, public_key_account);
  ASSERT_TRUE(public_key);
  std::string derived = python(dir_.path(),
                               "import sys, base64, nacl.signing\n"
                               "seed = sys.stdin.buffer.read()\n"
                               "vk = nacl.signing.SigningKey(seed).verify_key\n"
                               "sys.stdout.write(base64.b64encode(bytes(vk)).decode())\n",
                               seed);
  EXPECT_EQ(*public_key, derived);

  // The file names the entries but holds none of their secrets.
  auto members = file_members();
  // The three are the device identifier, the private key and the public key.
  EXPECT_EQ(members.size(), 3u);
  for (const auto& [name, value] : members.items()) EXPECT_FALSE(names_a_secret(value)) << name;
  EXPECT_EQ(mode_of(file_path()), 0600u);

  for (auto account : {device_id_account}) {
    // A count of one shows that saving left no second item with the same service and account.
    auto count = session_->count(device_service, account);
    ASSERT_TRUE(count);
    EXPECT_EQ(count->unlocked, 1);
  }
  // A later run finds the same identity and writes nothing.
  auto inode = inode_of(file_path());
  auto store = system_store(data_dir());
  DeviceIdentity again(store);
  auto device = again.device();
  ASSERT_TRUE(device) << device.error();
  EXPECT_EQ(device->device_id, first.device_id);
  EXPECT_EQ(device->signing_key, first.signing_key);
  // The later run also starts a copy thread, and an unchanged inode shows that up to here neither
  // it nor the lookups rewrote the file.
  EXPECT_EQ(inode_of(file_path()), inode);
  auto count = session_->count(activation_service, private_key_account);
  ASSERT_TRUE(count);
  EXPECT_EQ(count->unlocked, 1);
}

TEST_F(WithKeyring, TheCopyThreadMovesFileEntriesIntoTheKeyring) {
  start();
  // What a run without a Secret Service left behind.
  secret("space key bytes");
  secret("device key bytes");
  // Two entries can be moved and two cannot: "no-slash" has no slash to part service from account,
  // and "QQ" lacks the padding that "QQ==" has. The latter two must stay in the file unchanged.
  write_text(file_path(), "{\"app.tavrin.Tavrin.sync/space_key\": \"" +
                              base64::encode(bytes_of("space key bytes")) +
                              "\", \"app.tavrin.Tavrin.sync/device_encryption_key\": \"" +
                              base64::encode(bytes_of("device key bytes")) +
                              "\", \"no-slash\": \"QQ==\", \"x/undecodable\": \"QQ\"}");
  // The keyring already has an older space key: it is replaced.
  ASSERT_TRUE(session_->store(sync_service, space_key_account, "older space key"));
  secret("older space key");
  system_store(data_dir());  // the store goes at once; its copy thread is joined

  EXPECT_EQ(in_keyring(sync_service, space_key_account), "space key bytes");
  EXPECT_EQ(in_keyring(sync_service, device_encryption_key_account), "device key bytes");
  auto members = file_members();
  // The marker takes the place of the base64 text, so the secret is no longer in the file.
  EXPECT_EQ(members["app.tavrin.Tavrin.sync/space_key"], nlohmann::json({{"keyring", true}}));
  EXPECT_EQ(members["app.tavrin.Tavrin.sync/device_encryption_key"], nlohmann::json({{"keyring", true}}));
  EXPECT_EQ(members["no-slash"], "QQ==");
  EXPECT_EQ(members["x/undecodable"], "QQ");
  // The older key must be overwritten; an item added beside it would make the count two.
  auto count = session_->count(sync_service, space_key_account);
  ASSERT_TRUE(count);
  EXPECT_EQ(count->unlocked, 1);

  // Reads now come from the keyring.
  auto store = open();
  EXPECT_EQ(store->read(sync_service, space_key_account), "space key bytes");
}

TEST_F(WithKeyring, AnEntryOnlyInTheKeyringIsReadAndRecordedWithoutItsSecret) {
  start();
  secret("transaction 1234");
  // Stored through the session and not through the store, so the file has no member for it yet.
  ASSERT_TRUE(session_->store(license_service, transaction_id_account, "transaction 1234"));
  auto store = open();
  // Reading has a side effect, checked next: it puts a marker for the entry into the file. With
  // the service gone, such a marker is what tells an entry kept in the keyring from one that never
  // existed.
  EXPECT_EQ(store->read(license_service, transaction_id_account), "transaction 1234");
  auto members = file_members();
  EXPECT_EQ(members[file::member_name(license_service, transaction_id_account)],
            nlohmann::json({{"keyring", true}}));
  // Writing the value it already holds changes nothing.
  auto inode = inode_of(file_path());
  EXPECT_TRUE(store->write(license_service, transaction_id_account, "transaction 1234"));
  EXPECT_EQ(inode_of(file_path()), inode);
  // The user removes it from the keyring: the entry is gone, not an error.
  ASSERT_TRUE(store->remove(license_service, transaction_id_account));
  // The removal went through the store, so the keyring item and the file's marker both have to be
  // gone.
  EXPECT_EQ(in_keyring(license_service, transaction_id_account), std::nullopt);
  EXPECT_FALSE(file_members().contains(file::member_name(license_service, transaction_id_account)));
}

TEST_F(WithKeyring, ALockedCollectionNeverMakesASecondIdentity) {
  start();
  std::string device_id;
  {
    DeviceIdentity identity(open());
    auto device = identity.device();
    ASSERT_TRUE(device) << device.error();
    device_id = device->device_id;
    secret(device_id);
  }
  ASSERT_TRUE(session_->lock());
  // Taken before the failing calls, to compare with the file after them.
  const std::string file_before = read_text(file_path());

  auto store = system_store(data_dir());
  DeviceIdentity identity(store);
  auto device = identity.device();
  // A new identifier made now would compete with the stored one as soon as the keyring is
  // unlocked, so asking has to fail.
  ASSERT_FALSE(device);
  EXPECT_EQ(device.error(), keyring_unavailable_message);
  auto paid = identity.paid_authorization();
  ASSERT_FALSE(paid);
  EXPECT_EQ(paid.error(), keyring_unavailable_message);
  // Kept in the keyring: cannot be removed now.
  EXPECT_FALSE(store->remove(device_service, device_id_account));
  EXPECT_EQ(read_text(file_path()), file_before);

  // Even with the file gone, the locked keyring's items are seen.
  fs::remove(file_path());
  // A Secret Service can be searched by attributes while a collection is locked, so the item is
  // known to exist although its secret cannot be read. That is enough to refuse a new identity.
  EXPECT_FALSE(DeviceIdentity(store).device());
  EXPECT_FALSE(fs::exists(file_path()));

  // A new secret goes to the file while the keyring is locked...
  secret("new space key");
  // Unlike the identity, this entry has no item in the keyring yet, so writing it to the file
  // hides nothing.
  EXPECT_TRUE(store->write(sync_service, space_key_account, "new space key"));
  EXPECT_EQ(file_members()[file::member_name(sync_service, space_key_account)],
            base64::encode(bytes_of("new space key")));
  store.reset();

  // ...and moves into the keyring at the next start with it unlocked.
  ASSERT_TRUE(session_->restart_unlocked());
  store = system_store(data_dir());
  // Dropping this store joins its copy thread, so the move is finished before the keyring is
  // searched.
  store.reset();
  EXPECT_EQ(in_keyring(sync_service, space_key_account), "new space key");
  DeviceIdentity unlocked(open());
  auto back = unlocked.device();
  ASSERT_TRUE(back) << back.error();
  // The file with the identity's markers was deleted above, so the identifier can only have come
  // from the keyring.
  EXPECT_EQ(back->device_id, device_id);
}

TEST_F(WithKeyring, AFreshInstallWithALockedCollectionKeepsItsIdentityInTheFile) {
  start();
  // Locked before any entry exists: the search finds no item, so here a new identity may be made,
  // unlike in the test before.
  ASSERT_TRUE(session_->lock());
  std::string device_id;
  {
    auto store = system_store(data_dir());
    auto device = DeviceIdentity(store).device();
    ASSERT_TRUE(device) << device.error();
    device_id = device->device_id;
    secret(device_id);
  }
  EXPECT_EQ(mode_of(file_path()), 0600u);
  EXPECT_FALSE(fs::exists(data_dir() / "credentials.json.tmp"));
  EXPECT_EQ(file_members()[file::member_name(device_service, device_id_account)],
            base64::encode(bytes_of(device_id)));
  auto count = session_->count(device_service, device_id_account);
  ASSERT_TRUE(count);
  // Locked and unlocked items are added up because the collection is locked now, and an item in it
  // would not count as unlocked.
  EXPECT_EQ(count->unlocked + count->locked, 0);

  ASSERT_TRUE(session_->restart_unlocked());
  // The returned store is a temporary that goes at the end of the statement, which waits for its
  // copy thread.
  system_store(data_dir());
  EXPECT_EQ(in_keyring(device_service, device_id_account), device_id);
  auto after = file_members();
  for (const auto& [name, value] : after.items()) EXPECT_FALSE(names_a_secret(value)) << name;
  auto device = DeviceIdentity(open()).device();
  ASSERT_TRUE(device);
  EXPECT_EQ(device->device_id, device_id);
}

TEST_F(WithKeyring, WithoutASecretServiceTheFileIsTheStore) {
  start(false);
  std::string device_id;
  {
    // Store and identity are both temporaries here, so the second request below has only the file
    // to go by.
    auto device = DeviceIdentity(system_store(data_dir())).device();
    ASSERT_TRUE(device) << device.error();
    device_id = device->device_id;
    secret(device_id);
  }
  EXPECT_EQ(mode_of(file_path()), 0600u);
  EXPECT_EQ(file_members()[file::member_name(device_service, device_id_account)],
            base64::encode(bytes_of(device_id)));
  auto device = DeviceIdentity(system_store(data_dir())).device();
  ASSERT_TRUE(device);
  EXPECT_EQ(device->device_id, device_id);
  // The same value again writes nothing.
  auto inode = inode_of(file_path());
  // This store is newly opened, so it has to compare the value with the one in the file to know
  // that no write is needed.
  EXPECT_TRUE(open()->write(device_service, device_id_account, device_id));
  EXPECT_EQ(inode_of(file_path()), inode);
  // The secret is in the file itself, so it can be removed without a Secret Service. The next test
  // shows the opposite case.
  EXPECT_TRUE(open()->remove(device_service, device_id_account));
  EXPECT_FALSE(file_members().contains(file::member_name(device_service, device_id_account)));
}

TEST_F(WithKeyring, AnEntryKeptInTheKeyringCannotBeDeletedWhileTheServiceIsGone) {
  start();
  auto store = open();
  secret("kept key");
  ASSERT_TRUE(store->write(sync_service, space_key_account, "kept key"));
  // The store stays open while the service goes, so it has to cope with losing the keyring midway.
  session_->stop_keyring();
  // Reporting success would be false: the item is still in the keyring and would come back with
  // the service.
  EXPECT_FALSE(store->remove(sync_service, space_key_account));
  // load_bytes can give a reason for failing, where read returns only an optional and could not
  // tell an unreachable keyring from a missing entry.
  auto loaded = store->load_bytes(sync_service, space_key_account);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), keyring_unavailable_message);
}

// The real keyring, refusing deletes.
class RefusingDeletes final : public keyring::Keyring {
 public:
  // The true state is passed on, so the store sees a usable keyring and does try the delete.
  KeyringState state() override { return real_.state(); }
  std::expected<std::optional<Bytes>, std::string> read(std::string_view s, std::string_view a) override {
    return real_.read(s, a);
  }
  bool write(std::string_view s, std::string_view a, std::span<const unsigned char> b) override {
    return real_.write(s, a, b);
  }
  // Reports failure without touching the item, which therefore stays in the real keyring.
  bool remove(std::string_view, std::string_view) override { return false; }
  std::optional<bool> holds(std::string_view s, std::string_view a) override { return real_.holds(s, a); }

 private:
  // Writes go through this to the real keyring, so the session and other stores can see them.
  SystemKeyring real_;
};

TEST_F(WithKeyring, ADeleteTheKeyringRefusesLeavesTheEntryInPlace) {
  start();
  auto store = store_with(data_dir(), std::make_shared<RefusingDeletes>());
  secret("refused key");
  ASSERT_TRUE(store->write(sync_service, space_key_account, "refused key"));
  EXPECT_FALSE(store->remove(sync_service, space_key_account));
  EXPECT_EQ(in_keyring(sync_service, space_key_account), "refused key");
  // The refused delete must not be half done: the entry still has to be readable through the store
  // as well.
  EXPECT_EQ(store->read(sync_service, space_key_account), "refused key");

  // With the keyring willing, the delete goes through everywhere.
  auto willing = open();
  EXPECT_TRUE(willing->remove(sync_service, space_key_account));
  EXPECT_EQ(in_keyring(sync_service, space_key_account), std::nullopt);
  EXPECT_EQ(willing->read(sync_service, space_key_account), std::nullopt);
  EXPECT_FALSE(file_members().contains(file::member_name(sync_service, space_key_account)));
}

}  // namespace
}  // namespace tavrin_core::credentials::test
