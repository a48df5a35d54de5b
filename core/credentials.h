#pragma once
// The device's few secrets, each kept under a service and an account.
//
// They live in the freedesktop Secret Service whenever the user's default
// collection is unlocked; credentials.json in the data folder (mode 0600,
// owner checked) keeps only what the keyring could not take, and records
// without the secret which entries live in the keyring. A keyring that is
// locked or missing is "unavailable", never "absent": an entry recorded as
// kept there then fails to load instead of reading as missing. Nothing here
// ever prompts or unlocks.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin_core::credentials {

using Bytes = std::vector<unsigned char>;

inline constexpr std::string_view application_identifier = "app.tavrin.Tavrin";

// The entries the system keeps (service, account).
inline constexpr std::string_view device_service = "app.tavrin.Tavrin.device";
inline constexpr std::string_view device_id_account = "device_id";
inline constexpr std::string_view activation_service = "app.tavrin.Tavrin.activation";
inline constexpr std::string_view private_key_account = "activation_private_key";
inline constexpr std::string_view public_key_account = "activation_public_key";
inline constexpr std::string_view sync_service = "app.tavrin.Tavrin.sync";
inline constexpr std::string_view device_encryption_key_account = "device_encryption_key";
inline constexpr std::string_view space_key_account = "space_key";
inline constexpr std::string_view license_service = "app.tavrin.Tavrin.license";
inline constexpr std::string_view transaction_id_account = "transaction_id";

// Every store offers these; callable from any thread, blocking the caller
// for their file and D-Bus work.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // Nothing when there is no entry, or when the entry cannot be reached now
  // (load_bytes says which).
  std::optional<std::string> read(std::string_view service, std::string_view account);
  // write_bytes of the text's bytes.
  bool write(std::string_view service, std::string_view account, std::string_view value);
  std::optional<Bytes> read_bytes(std::string_view service, std::string_view account);
  // As load_bytes, for a text: bytes that are not valid UTF-8 give nothing.
  std::expected<std::optional<std::string>, std::string> load(std::string_view service,
                                                              std::string_view account);

  // Nothing when there is no such entry; a failure (a sentence for the user)
  // when the entry exists but cannot be read now.
  virtual std::expected<std::optional<Bytes>, std::string> load_bytes(std::string_view service,
                                                                      std::string_view account) = 0;
  virtual bool write_bytes(std::string_view service, std::string_view account,
                           std::span<const unsigned char> bytes) = 0;
  // The store's `delete`: true once no copy of the entry is left anywhere.
  virtual bool remove(std::string_view service, std::string_view account) = 0;
};

// The failure of load_bytes for an entry kept in a keyring that is locked or
// cannot be reached.
inline constexpr std::string_view keyring_unavailable_message =
    "Tavrin's credentials are kept in the system keyring, which is locked or not running. Unlock the "
    "keyring and try again.";

// The store the core holds: credentials.json in `data_dir` with the Secret
// Service of the session bus. Starts the one-shot thread
// "tavrin-keyring-copy" that moves the file's secrets into the keyring.
// Never fails and does not touch the file.
std::shared_ptr<CredentialStore> system_store(const std::filesystem::path& data_dir);

}  // namespace tavrin_core::credentials
