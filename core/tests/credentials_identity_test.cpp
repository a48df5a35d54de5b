/*
 * Checks how a device's identifier and signing key are made, saved and found again, with a store
 * that keeps everything in one JSON file under a temporary folder. The fixture shares that store
 * with the DeviceIdentity objects under test, so a test can plant or spoil entries, ask for the
 * identity and then read the same store to see what was saved. Values that count as secret are
 * handed to secret() once known, because the base teardown searches the captured log for them.
 */
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "core/credentials/file.h"
#include "core/credentials/identity.h"
#include "core/tests/credentials_test_support.h"

namespace tavrin_core::credentials::test {
namespace {

using file::FileCredentialStore;

// Upper-case hexadecimal only; the third group must begin with the version digit 4 and the fourth
// with 8, 9, A or B.
const std::regex uuid_v4("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$");

class Identity : public CredentialsTest {
 protected:
  // The first 32 bytes of the secret are the seed, the part that the store keeps. The string holds
  // raw bytes and may contain zeros.
  std::string seed_text(const proof::SigningKey& key) {
    return std::string(key.secret().begin(), key.secret().begin() + 32);
  }
  // The public key an independent Ed25519 derives from the seed, as base64.
  std::string derived_public_key(const std::string& seed) {
    // The seed goes in on standard input because raw bytes containing a zero could not be passed
    // as a command argument.
    return python(dir_.path(),
                  "import sys, base64, nacl.signing\n"
                  "vk = nacl.signing.SigningKey(sys.stdin.buffer.read()).verify_key\n"
                  "sys.stdout.write(base64.b64encode(bytes(vk)).decode())\n",
                  seed);
  }
  // Saves fail while the temporary path is a folder with something in it.
  void block_saves() { fs::create_directories(data_dir() / "credentials.json.tmp" / "inside"); }
  // The folder is not empty, so fs::remove would fail here.
  void allow_saves() { fs::remove_all(data_dir() / "credentials.json.tmp"); }

  // The initializer may call file_path() because the base class, with its temporary folder, is
  // constructed first.
  std::shared_ptr<FileCredentialStore> store_ = std::make_shared<FileCredentialStore>(file_path());
};

TEST_F(Identity, TheIdentifierIsMadeOnceAndKeptAsStored) {
  auto made = resolve_identifier(*store_, device_service, device_id_account);
  ASSERT_TRUE(made) << made.error();
  secret(made->value);
  EXPECT_TRUE(std::regex_match(made->value, uuid_v4)) << made->value;
  // The value and the outcome of saving it are reported apart, so a successful result alone would
  // not show that the identifier was stored.
  EXPECT_FALSE(made->save_error);
  for (int i = 0; i < 3; ++i) {
    auto again = resolve_identifier(*store_, device_service, device_id_account);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->value, made->value);
  }
  EXPECT_EQ(store_->read(device_service, device_id_account), made->value);

  // Whatever text is stored is given back unchanged; bytes that are no text
  // are replaced.
  ASSERT_TRUE(store_->write("other", "id", "not-a-uuid"));
  EXPECT_EQ(resolve_identifier(*store_, "other", "id")->value, "not-a-uuid");
  // Neither 0xFF nor 0xFE can occur in UTF-8.
  const Bytes not_text{0xFF, 0xFE};
  ASSERT_TRUE(store_->write_bytes("other", "raw", not_text));
  auto replaced = resolve_identifier(*store_, "other", "raw");
  ASSERT_TRUE(replaced);
  EXPECT_TRUE(std::regex_match(replaced->value, uuid_v4));
  EXPECT_EQ(store_->read("other", "raw"), replaced->value);
}

TEST_F(Identity, ASeedOfAnyOtherLengthIsReplacedAndAValidOneIsKept) {
  // No entry at all, an empty one, the two lengths next to the valid 32, and 64, the length of a
  // seed and public key joined.
  for (std::optional<size_t> length :
       {std::optional<size_t>(), std::optional<size_t>(0), std::optional<size_t>(31),
        std::optional<size_t>(33), std::optional<size_t>(64)}) {
    SCOPED_TRACE(length ? std::to_string(*length) : "none");
    // Each round starts without a file, so the seed made in the round before cannot be found. In
    // the first round there is nothing to remove, which is no error.
    fs::remove(file_path());
    Bytes old(length.value_or(0), 0x5A);
    if (length) {
      ASSERT_TRUE(store_->write_bytes(activation_service, private_key_account, old));
    }
    auto key = resolve_signing_key(*store_);
    ASSERT_TRUE(key) << key.error();
    EXPECT_FALSE(key->save_error);
    std::string seed = seed_text(key->value);
    secret(seed);
    // The seed is stored as raw bytes and the public key as base64 text, hence read_bytes here and
    // read for the other.
    EXPECT_EQ(store_->read_bytes(activation_service, private_key_account), to_bytes(seed));
    EXPECT_EQ(store_->read(activation_service, public_key_account), derived_public_key(seed));
    EXPECT_EQ(key->value.public_key(), proof::SigningKey::from_seed(to_bytes(seed))->public_key());
  }

  // A valid seed and its public key: the same key, and nothing is written.
  auto first = resolve_signing_key(*store_);
  ASSERT_TRUE(first);
  // A save goes through the temporary file and gives credentials.json a new inode, so an unchanged
  // inode shows that nothing was written.
  auto inode = inode_of(file_path());
  auto again = resolve_signing_key(*store_);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->value, first->value);
  EXPECT_EQ(inode_of(file_path()), inode);
  // A wrong public key beside a valid seed is stored again.
  ASSERT_TRUE(store_->write(activation_service, public_key_account, "AAAA"));
  ASSERT_TRUE(resolve_signing_key(*store_));
  EXPECT_EQ(store_->read(activation_service, public_key_account),
            derived_public_key(seed_text(first->value)));
}

TEST_F(Identity, AnIdentityThatCannotBeSavedIsKeptAndReportedUntilItIsSaved) {
  secret("txn-secret-1");
  // This has to be stored before saves are blocked, so that the later refusal is about the
  // identifier and not about a lacking transaction.
  ASSERT_TRUE(store_->write(license_service, transaction_id_account, "txn-secret-1"));
  block_saves();
  DeviceIdentity identity(store_);
  auto first = identity.device();
  ASSERT_TRUE(first) << first.error();
  secret(first->device_id);
  secret(seed_text(first->signing_key));
  // Nothing could be stored, so the answers agree only if the object keeps the identity it made
  // for the first call.
  auto second = identity.device();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->device_id, first->device_id);
  EXPECT_EQ(second->signing_key, first->signing_key);
  // An unsaved identity is handed out by device() but refused here, so a payment is not tied to an
  // identifier that would be lost on exit.
  auto paid = identity.paid_authorization();
  ASSERT_FALSE(paid);
  EXPECT_EQ(paid.error(),
            "Couldn't save this device's identifier to the credential store; see the log for the cause.");
  EXPECT_EQ(store_->read(device_service, device_id_account), std::nullopt);

  // Once saving works again the same identity is stored and handed out.
  allow_saves();
  // The same object is used on purpose: this call has to save the identity it still holds, not
  // make another.
  auto now = identity.paid_authorization();
  ASSERT_TRUE(now) << now.error();
  EXPECT_EQ(now->device_id, first->device_id);
  EXPECT_EQ(now->signing_key, first->signing_key);
  EXPECT_EQ(now->transaction_id, "txn-secret-1");
  EXPECT_FALSE(identity.save_error());
  EXPECT_EQ(store_->read(device_service, device_id_account), first->device_id);
  EXPECT_EQ(store_->read_bytes(activation_service, private_key_account),
            to_bytes(seed_text(first->signing_key)));
  // A new process finds it.
  auto later = DeviceIdentity(store_).device();
  ASSERT_TRUE(later);
  EXPECT_EQ(later->device_id, first->device_id);
}

TEST_F(Identity, ADamagedFileNeverLeadsToANewIdentity) {
  secret("txn-secret-2");
  ASSERT_TRUE(store_->write(license_service, transaction_id_account, "txn-secret-2"));
  auto first = DeviceIdentity(store_).paid_authorization();
  ASSERT_TRUE(first) << first.error();
  secret(first->device_id);
  secret(seed_text(first->signing_key));
  const std::string good = read_text(file_path());
  // Both damages rely on the file ending in its closing brace. The first drops the brace; the
  // second puts one more member there and closes the object again, so the syntax is whole but
  // 1e999 is beyond what a double can hold.
  const std::string damages[] = {
      good.substr(0, good.size() - 1),                                    // cut off
      good.substr(0, good.size() - 1) + ",\n  \"x/y\": {\"n\": 1e999}}",  // a number out of range
  };
  for (const auto& damaged : damages) {
    write_text(file_path(), damaged);
    // A new object each round has no identity in memory and must go to the file.
    DeviceIdentity identity(store_);
    auto paid = identity.paid_authorization();
    ASSERT_FALSE(paid);
    EXPECT_TRUE(
        paid.error().starts_with("Tavrin's credentials file " + file_path().string() + " cannot be read"))
        << paid.error();
    EXPECT_FALSE(identity.device());
    // The file must stay byte for byte as it was, since saving over it would destroy an identity
    // that a repair can still bring back.
    EXPECT_EQ(read_text(file_path()), damaged);
    // Repaired, the same identity comes back.
    write_text(file_path(), good);
    auto again = DeviceIdentity(store_).paid_authorization();
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->device_id, first->device_id);
    EXPECT_EQ(again->signing_key, first->signing_key);
  }
}

TEST_F(Identity, PaidAuthorizationNeedsATransactionId) {
  // One object serves the whole test, so it must not remember that the transaction identifier was
  // missing earlier.
  DeviceIdentity identity(store_);
  auto none = identity.paid_authorization();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), no_transaction_id_message);
  ASSERT_TRUE(store_->write(license_service, transaction_id_account, ""));
  EXPECT_EQ(identity.paid_authorization().error(), no_transaction_id_message);

  secret("txn-42-secret");
  ASSERT_TRUE(store_->write(license_service, transaction_id_account, "txn-42-secret"));
  auto paid = identity.paid_authorization();
  ASSERT_TRUE(paid) << paid.error();
  secret(paid->device_id);
  EXPECT_EQ(paid->transaction_id, "txn-42-secret");
  EXPECT_EQ(paid->device_id, store_->read(device_service, device_id_account));
}

TEST_F(Identity, ThreadsAskingAtOnceGetOneIdentity) {
  DeviceIdentity identity(store_);
  // Sized before the threads start: each thread gets a reference to its own element, so the writes
  // need no lock and no element moves.
  std::vector<std::string> ids(4);
  std::vector<std::thread> threads;
  for (auto& id : ids) {
    threads.emplace_back([&] {
      auto device = identity.device();
      if (device) id = device->device_id;
    });
  }
  for (auto& t : threads) t.join();
  // Registered only after the joins, because secrets_ is a plain vector without a lock.
  for (const auto& id : ids) secret(id);
  // A failed call leaves its string empty, and four failures would otherwise pass as four equal
  // identifiers.
  EXPECT_FALSE(ids[0].empty());
  for (const auto& id : ids) EXPECT_EQ(id, ids[0]);
  EXPECT_EQ(store_->read(device_service, device_id_account), ids[0]);
}

}  // namespace
}  // namespace tavrin_core::credentials::test
