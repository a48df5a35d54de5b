#pragma once
// credentials.json: one JSON object whose member names are the service, "/"
// and the account. A secret held in the file is its standard base64 text; an
// entry the Secret Service holds is recorded as {"keyring": true}, with its
// "secret" beside it while the file has a newer value than the keyring.
// Members are sorted, written pretty with two spaces and no final line feed.
// A value whose base64 is not canonical reads as missing but is kept as it
// is. A file that exists but cannot be read (not such an object, a number
// out of range, nesting deeper than 16, another user's file) is never
// replaced: its bytes are copied to credentials.json.unreadable (or the next
// free ".unreadable.N"; a copy is never overwritten) and every read and
// write fails with `unreadable_message`, so that no new identity is made
// over the one it holds.

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/credentials.h"

namespace tavrin_core::credentials::file {

// What the file knows of one entry.
struct Entry {
  std::optional<Bytes> secret;  // the value held in the file
  bool in_keyring = false;      // the Secret Service holds a copy

  bool operator==(const Entry&) const = default;
};

using Entries = std::map<std::string, Entry, std::less<>>;

// With the file's path, the reason and where its bytes are kept.
inline constexpr std::string_view unreadable_message =
    "Tavrin's credentials file {} cannot be read ({}); it is kept as {}. Restore or remove it and try again.";

std::string member_name(std::string_view service, std::string_view account);

class FileCredentialStore final : public CredentialStore {
 public:
  explicit FileCredentialStore(std::filesystem::path path);

  const std::filesystem::path& path() const { return path_; }

  // The file as it is now. A missing file is empty; an unreadable one is
  // logged ("could not read {}: {}") and empty.
  Entries entries() const;
  std::optional<Entry> entry(std::string_view service, std::string_view account) const;
  // The member; fails with `unreadable_message` when the file exists but
  // cannot be read.
  std::expected<std::optional<Entry>, std::string> find_entry(std::string_view service,
                                                              std::string_view account) const;

  // Read-modify-write of one member under the store's mutex: `change` gets
  // the member (or nothing) and gives its new form (nothing removes it). The
  // file is saved only when the member changed; an unreadable file is kept
  // and nothing saved. False when saving failed (logged "could not save {}: {}").
  bool update(std::string_view service, std::string_view account,
              const std::function<std::optional<Entry>(std::optional<Entry>)>& change);

  // The file's own secrets only: an entry kept only in the keyring reads as
  // nothing here.
  std::expected<std::optional<Bytes>, std::string> load_bytes(std::string_view service,
                                                              std::string_view account) override;
  bool write_bytes(std::string_view service, std::string_view account,
                   std::span<const unsigned char> bytes) override;
  bool remove(std::string_view service, std::string_view account) override;

 private:
  std::filesystem::path path_;
  std::mutex mutex_;
};

}  // namespace tavrin_core::credentials::file
