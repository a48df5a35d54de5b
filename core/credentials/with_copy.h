#pragma once
// The store the core holds: credentials.json together with the Secret
// Service, which is used only while its default collection is unlocked.
//
// - load: the file's own secret when it has one (it is newer than any
//   keyring copy); otherwise the keyring's. An entry the file records as kept
//   in the keyring, or that the locked keyring holds, fails to load while the
//   keyring is unavailable. An entry found only in the keyring is recorded in
//   the file (without its secret).
// - write: into the keyring first; the file then records the entry without
//   its secret. Only when the keyring cannot take it does the file keep the
//   secret. Writing the value already stored writes nothing.
// - remove: true only when neither the file nor the keyring keeps a copy; a
//   copy the keyring keeps but cannot remove now leaves everything as it was.
// - refresh_copy: moves the file's secrets into the keyring, dropping each
//   from the file once the keyring gives back the same bytes.

#include <memory>
#include <mutex>

#include "core/credentials.h"
#include "core/credentials/file.h"
#include "core/credentials/keyring.h"

namespace tavrin_core::credentials {

class WithCopy final : public CredentialStore {
 public:
  WithCopy(std::filesystem::path path, std::shared_ptr<keyring::Keyring> keyring);

  file::FileCredentialStore& file() { return file_; }

  std::expected<std::optional<Bytes>, std::string> load_bytes(std::string_view service,
                                                              std::string_view account) override;
  bool write_bytes(std::string_view service, std::string_view account,
                   std::span<const unsigned char> bytes) override;
  bool remove(std::string_view service, std::string_view account) override;

  // The body of the copy thread; runs once per start.
  void refresh_copy();

 private:
  file::FileCredentialStore file_;
  std::shared_ptr<keyring::Keyring> keyring_;
  // Serialises the composite writes (file and keyring steps together).
  std::mutex write_mutex_;
};

// As system_store, with another Secret Service side (tests).
std::shared_ptr<WithCopy> store_with(const std::filesystem::path& data_dir,
                                     std::shared_ptr<keyring::Keyring> keyring);

}  // namespace tavrin_core::credentials
