#pragma once
// Devices of one account for sync tests: each has its own database file with
// the application's schema, its own key store and request signer, and a sync
// engine on that file talking to the loopback sync service.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/db/database.h"
#include "sync_core/codes.h"
#include "sync_core/engine.h"
#include "testing/sync_host.h"
#include "testing/sync_service.h"
#include "testing/temp_dir.h"

namespace tavrin_testing {

namespace sync = tavrin_sync_core;

// Secrets in memory; records are signed with the account device's key, the
// key the service lists for the device.
class MemoryKeystore : public sync::Keystore {
 public:
  explicit MemoryKeystore(tavrin_core::proof::SigningKey key) : key_(std::move(key)) {}

  std::expected<std::optional<sync::Bytes>, sync::HostError> load_secret(sync::SyncSecret which) override;
  std::expected<void, sync::HostError> store_secret(sync::SyncSecret which, sync::ByteView bytes) override;
  std::expected<sync::Key, sync::HostError> signing_public_key() override;
  std::expected<sync::Signature, sync::HostError> sign(sync::ByteView message) override;

  // The next signature fails with this text, as from a locked key store.
  void fail_next_sign(std::string message);
  // The next stored secret is refused with this text.
  void fail_next_store(std::string message);
  // Signs with another key from now on, as a forger would.
  void sign_with(tavrin_core::proof::SigningKey key);

 private:
  std::mutex mutex_;
  tavrin_core::proof::SigningKey key_;
  std::map<sync::SyncSecret, sync::Bytes> secrets_;
  std::optional<std::string> sign_failure_;
  std::optional<std::string> store_failure_;
};

class SyncTestDevice {
 public:
  // `limits` bound each request to the service.
  SyncTestDevice(SyncService& service, const std::string& transaction_id, const std::string& device_id,
                 tavrin_core::net::HttpLimits limits = {std::chrono::seconds(5), std::chrono::seconds(10)});

  tavrin_core::db::Database& app() { return *app_; }
  sync::engine::SyncEngine& engine() { return *engine_; }
  sync::api::Api& api() { return api_; }
  MemoryKeystore& keystore() { return *keystore_; }
  const std::filesystem::path& database_path() const { return path_; }
  // Closes and reopens the engine on the same file.
  void reopen_engine();

  // Creates the account's space from this device through the engine.
  void create_space(const std::string& name = "Desk");
  // Joins the account's space with its recovery key through the engine.
  void join_space(const sync::RecoveryKey& recovery_key, const std::string& name = "Laptop");

  const sync::RecoveryKey& recovery_key() const { return recovery_key_; }

 private:
  TempDir dir_;
  std::filesystem::path path_;
  std::shared_ptr<SyncTestTransport> transport_;
  std::shared_ptr<SyncTestSigner> signer_;
  std::shared_ptr<MemoryKeystore> keystore_;
  std::optional<tavrin_core::db::Database> app_;
  sync::api::Api api_;
  std::unique_ptr<sync::engine::SyncEngine> engine_;
  sync::RecoveryKey recovery_key_{};
  SyncService& service_;
};

}  // namespace tavrin_testing
