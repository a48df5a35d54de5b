/*
 * Provides the text and error-dropping forms of the credential calls on top of the virtual
 * load_bytes and write_bytes, and builds the store for the system. A store implements only the
 * byte operations; read and write reach them through the base class. SystemStore forwards those
 * operations to the composite store while a thread of its own refreshes the keyring copy, so the
 * composite is used from more than one thread at once.
 */
#include "core/credentials.h"

#include <system_error>
#include <thread>

#include "core/credentials/with_copy.h"
#include "core/support/log.h"
#include "core/support/thread.h"
#include "core/support/unicode.h"

namespace tavrin_core::credentials {
namespace {

// Malformed UTF-8 is found by comparison: a lossy conversion changes such bytes, so any difference
// means the bytes are not text.
std::optional<std::string> as_text(const Bytes& bytes) {
  std::string text(bytes.begin(), bytes.end());
  if (support::unicode::lossy_utf8(text) != text) return std::nullopt;
  return text;
}

std::span<const unsigned char> bytes_of(std::string_view text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// The store system_store hands out: the composite, with the copy thread it
// started, joined when the store goes away.
class SystemStore final : public CredentialStore {
 public:
  explicit SystemStore(std::shared_ptr<WithCopy> store) : store_(std::move(store)) {
    // std::thread throws when the system cannot start one. The store then works on without the
    // refresh, and copy_ stays unjoinable.
    try {
      copy_ = support::spawn_named("tavrin-keyring-copy", [store = store_] { store->refresh_copy(); });
    } catch (const std::system_error& e) {
      support::log::logger("tavrin_core::credentials::file")
          .warn("could not refresh the keyring copy: {}", e.what());
    }
  }
  ~SystemStore() override {
    // Waits for a refresh still under way; destroying a joinable std::thread would end the
    // program.
    if (copy_.joinable()) copy_.join();
  }
  SystemStore(const SystemStore&) = delete;
  SystemStore& operator=(const SystemStore&) = delete;

  std::expected<std::optional<Bytes>, std::string> load_bytes(std::string_view service,
                                                              std::string_view account) override {
    return store_->load_bytes(service, account);
  }
  bool write_bytes(std::string_view service, std::string_view account,
                   std::span<const unsigned char> bytes) override {
    return store_->write_bytes(service, account, bytes);
  }
  bool remove(std::string_view service, std::string_view account) override {
    return store_->remove(service, account);
  }

 private:
  std::shared_ptr<WithCopy> store_;
  std::thread copy_;
};

}  // namespace

std::optional<std::string> CredentialStore::read(std::string_view service, std::string_view account) {
  auto bytes = read_bytes(service, account);
  if (!bytes) return std::nullopt;
  return as_text(*bytes);
}

bool CredentialStore::write(std::string_view service, std::string_view account, std::string_view value) {
  return write_bytes(service, account, bytes_of(value));
}

std::optional<Bytes> CredentialStore::read_bytes(std::string_view service, std::string_view account) {
  auto loaded = load_bytes(service, account);
  // Here a failed load and a missing entry both become nothing; callers that must tell them apart
  // use load_bytes or load.
  if (!loaded) return std::nullopt;
  return std::move(*loaded);
}

std::expected<std::optional<std::string>, std::string> CredentialStore::load(std::string_view service,
                                                                             std::string_view account) {
  auto loaded = load_bytes(service, account);
  if (!loaded) return std::unexpected(loaded.error());
  // The outer layer is the failure and the inner one the absence, so a missing entry is returned
  // as a success without a value.
  if (!*loaded) return std::nullopt;
  return as_text(**loaded);
}

std::shared_ptr<CredentialStore> system_store(const std::filesystem::path& data_dir) {
  return std::make_shared<SystemStore>(store_with(data_dir, std::make_shared<keyring::SystemKeyring>()));
}

}  // namespace tavrin_core::credentials
