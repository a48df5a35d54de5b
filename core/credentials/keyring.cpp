#include "core/credentials/keyring.h"

namespace tavrin_core::credentials::keyring {

KeyringState UnlockedKeyring::state() const { return KeyringState::Missing; }

std::expected<std::optional<Bytes>, std::string> SystemCredentialStore::lookup(std::string_view,
                                                                               std::string_view) {
  return std::unexpected(std::string("no Secret Service"));
}

std::expected<std::optional<Bytes>, std::string> SystemCredentialStore::load_bytes(std::string_view service,
                                                                                   std::string_view account) {
  auto found = lookup(service, account);
  if (!found) return std::nullopt;
  return *found;
}

bool SystemCredentialStore::write_bytes(std::string_view, std::string_view, std::span<const unsigned char>) {
  return false;
}

bool SystemCredentialStore::remove(std::string_view, std::string_view) { return false; }

std::optional<bool> SystemCredentialStore::holds(std::string_view, std::string_view) { return std::nullopt; }

}  // namespace tavrin_core::credentials::keyring
