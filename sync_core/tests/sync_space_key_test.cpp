// The device encryption secret and the space key as kept in the host's key
// store: created or fetched once, checked for length, failures passed on.

#include <gtest/gtest.h>

#include <map>

#include "sync_core/keystore.h"

namespace tavrin_sync_core {
namespace {

// A key store in memory that can be told to fail like a locked keyring.
class MemoryKeystore : public Keystore {
 public:
  std::map<SyncSecret, Bytes> secrets;
  // Once set, a failure stays in force for each later call until the test clears it.
  std::optional<std::string> load_failure, store_failure;
  // Counts only the calls that succeeded, as a failing one returns before it gets here.
  int stores = 0;

  // A missing secret is a success with no value, kept apart from a failure to read. Callers depend
  // on that difference: a new key may be made in the first case but not in the second.
  std::expected<std::optional<Bytes>, HostError> load_secret(SyncSecret which) override {
    if (load_failure) return std::unexpected(HostError{*load_failure});
    auto it = secrets.find(which);
    if (it == secrets.end()) return std::nullopt;
    return it->second;
  }
  std::expected<void, HostError> store_secret(SyncSecret which, ByteView bytes) override {
    if (store_failure) return std::unexpected(HostError{*store_failure});
    ++stores;
    secrets[which] = Bytes(bytes.begin(), bytes.end());
    return {};
  }
  // The tests here deal only with the two stored secrets, so the signing half returns blank
  // values.
  std::expected<Key, HostError> signing_public_key() override { return Key{}; }
  std::expected<Signature, HostError> sign(ByteView) override { return Signature{}; }
};

Bytes as_bytes(const Key& key) { return Bytes(key.begin(), key.end()); }

TEST(SyncSecrets, EncryptionSecretIsCreatedOnceAndKept) {
  MemoryKeystore store;
  auto first = engine::encryption_secret(store);
  ASSERT_TRUE(first);
  EXPECT_EQ(store.secrets.at(SyncSecret::DeviceEncryptionKey), as_bytes(*first));
  auto second = engine::encryption_secret(store);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);
  // Two calls but one store: the second secret was read back and not created again.
  EXPECT_EQ(store.stores, 1);
  EXPECT_NE(*first, Key{});
}

TEST(SyncSecrets, EncryptionSecretFailures) {
  MemoryKeystore store;
  // One byte short. Replacing the bad key would make whatever was sealed to its public key
  // impossible to open, so the error has to leave it in place.
  store.secrets[SyncSecret::DeviceEncryptionKey] = Bytes(31, 1);
  EXPECT_EQ(engine::encryption_secret(store).error().display(),
            "unexpected server data: device encryption key must be 32 bytes");
  EXPECT_EQ(store.secrets.at(SyncSecret::DeviceEncryptionKey).size(), 31u) << "a bad key is not replaced";

  MemoryKeystore locked;
  locked.load_failure = "Couldn't read a Tavrin Sync key from the keyring (locked).";
  EXPECT_EQ(engine::encryption_secret(locked).error(),
            SyncError::host("Couldn't read a Tavrin Sync key from the keyring (locked)."));
  EXPECT_EQ(locked.stores, 0) << "an unreadable store never gets a new key";

  MemoryKeystore full;
  // Loading works and finds nothing, so a key is made and then cannot be saved. The call fails
  // instead of handing out a secret that would be gone the next time.
  full.store_failure = "Couldn't save a Tavrin Sync key to the keyring.";
  EXPECT_EQ(engine::encryption_secret(full).error().display(),
            "host callback failed: Couldn't save a Tavrin Sync key to the keyring.");
}

TEST(SyncSecrets, SpaceKeyIsOpenedFromTheEnvelopeOnceThenStored) {
  MemoryKeystore store;
  // The device secret has to exist first, because the envelope is sealed to its public key.
  auto secret = *engine::encryption_secret(store);
  Key space_key;
  crypto::random_bytes(space_key);
  int fetches = 0;
  auto envelope = [&]() -> std::expected<Bytes, SyncError> {
    ++fetches;
    return crypto::seal(crypto::box_public_key(secret), space_key);
  };
  // Nothing is stored yet, so this call fetches the envelope, opens it with the device secret and
  // stores the result. The call after it finds the stored key and does not fetch.
  EXPECT_EQ(*engine::space_key(store, envelope), space_key);
  EXPECT_EQ(store.secrets.at(SyncSecret::SpaceKey), as_bytes(space_key));
  EXPECT_EQ(*engine::space_key(store, envelope), space_key);
  EXPECT_EQ(fetches, 1);
}

TEST(SyncSecrets, SpaceKeyFailures) {
  Key other_secret;
  crypto::random_bytes(other_secret);
  struct Case {
    const char* what;
    // Takes the device secret as an argument, because the loop makes a new store and secret for
    // each case.
    std::function<std::expected<Bytes, SyncError>(const Key& secret)> envelope;
    SyncError error;
  };
  // The first envelope cannot be opened with this device's secret. The second opens, but holds 16
  // bytes, so the length has to be checked after opening as well. In the third there is no
  // envelope, and the service's error comes through unchanged.
  const std::vector<Case> cases = {
      {"sealed to another device",
       [&](const Key&) { return crypto::seal(crypto::box_public_key(other_secret), Bytes(32, 7)); },
       SyncError::crypto("sealed key does not open")},
      {"not a key",
       [](const Key& secret) { return crypto::seal(crypto::box_public_key(secret), Bytes(16, 7)); },
       SyncError::unexpected_data("space key must be 32 bytes")},
      {"service failure",
       [](const Key&) -> std::expected<Bytes, SyncError> {
         return std::unexpected(SyncError::server("busy", 503));
       },
       SyncError::server("busy", 503)},
  };
  for (const auto& c : cases) {
    MemoryKeystore store;
    auto secret = *engine::encryption_secret(store);
    auto key = engine::space_key(store, [&] { return c.envelope(secret); });
    ASSERT_FALSE(key) << c.what;
    EXPECT_EQ(key.error(), c.error) << c.what;
    // Nothing is kept after a failure, so a later call starts again with a new envelope.
    EXPECT_FALSE(store.secrets.contains(SyncSecret::SpaceKey)) << c.what;
  }

  MemoryKeystore stored_badly;
  stored_badly.secrets[SyncSecret::SpaceKey] = Bytes(33, 1);
  // A stored key of the wrong length is an error in itself; it does not count as missing and is
  // not fetched again.
  EXPECT_EQ(engine::space_key(stored_badly, [] { return Bytes{}; }).error(),
            SyncError::unexpected_data("space key must be 32 bytes"));
}

}  // namespace
}  // namespace tavrin_sync_core
