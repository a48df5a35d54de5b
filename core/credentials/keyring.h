#pragma once
// The freedesktop Secret Service through libsecret. Each secret is one item
// with the attributes "service", "username" (the account) and "target"
// ("default"); the secret is the raw bytes. Every call reaches the service
// afresh (D-Bus calls bounded by the bus library's 25-second limit) and never
// unlocks anything or prompts: locked items are seen but left alone.

#include <optional>
#include <string_view>

#include "core/credentials.h"

namespace tavrin_core::credentials::keyring {

enum class KeyringState {
  Usable,   // the default collection is there and unlocked
  Locked,   // the default collection is locked
  Missing,  // no Secret Service, no bus, or no default collection
};

class UnlockedKeyring {
 public:
  // Whether the Secret Service can be used now (checked afresh each call).
  bool keyring() const { return state() == KeyringState::Usable; }
  KeyringState state() const;
};

class SystemCredentialStore final : public CredentialStore {
 public:
  // The secret of an unlocked item; nothing when there is none. Failures are
  // logged at warning level and read as nothing: this never fails.
  std::expected<std::optional<Bytes>, std::string> load_bytes(std::string_view service,
                                                              std::string_view account) override;
  bool write_bytes(std::string_view service, std::string_view account,
                   std::span<const unsigned char> bytes) override;
  // True when the item is gone or was never there.
  bool remove(std::string_view service, std::string_view account) override;

  // As load_bytes, with the failure given instead of logged away.
  std::expected<std::optional<Bytes>, std::string> lookup(std::string_view service, std::string_view account);

  // Whether an item exists, locked or not (its secret is not read); nothing
  // when the Secret Service cannot be asked.
  std::optional<bool> holds(std::string_view service, std::string_view account);
};

// The Secret Service side of the store the core holds.
class Keyring {
 public:
  virtual ~Keyring() = default;
  virtual KeyringState state() = 0;
  // Nothing when there is no unlocked item; a failure when it could not be read.
  virtual std::expected<std::optional<Bytes>, std::string> read(std::string_view service,
                                                                std::string_view account) = 0;
  virtual bool write(std::string_view service, std::string_view account,
                     std::span<const unsigned char> bytes) = 0;
  virtual bool remove(std::string_view service, std::string_view account) = 0;
  virtual std::optional<bool> holds(std::string_view service, std::string_view account) = 0;
};

// UnlockedKeyring and SystemCredentialStore together.
class SystemKeyring final : public Keyring {
 public:
  KeyringState state() override { return unlocked_.state(); }
  std::expected<std::optional<Bytes>, std::string> read(std::string_view service,
                                                        std::string_view account) override {
    return store_.lookup(service, account);
  }
  bool write(std::string_view service, std::string_view account,
             std::span<const unsigned char> bytes) override {
    return store_.write_bytes(service, account, bytes);
  }
  bool remove(std::string_view service, std::string_view account) override {
    return store_.remove(service, account);
  }
  std::optional<bool> holds(std::string_view service, std::string_view account) override {
    return store_.holds(service, account);
  }

 private:
  UnlockedKeyring unlocked_;
  SystemCredentialStore store_;
};

}  // namespace tavrin_core::credentials::keyring
