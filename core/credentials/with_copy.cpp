/*
 * Keeps credentials across two places: a file entry holds either the secret itself or just a mark
 * that the keyring has it. Loading asks the file first and the keyring second, and corrects the
 * mark when the two disagree. Writing and removing go to the keyring first while it is usable and
 * then bring the file in line, so a failed keyring removal leaves the file untouched. One mutex
 * covers the paired file and keyring steps, while a load takes it only to correct a mark.
 */
#include "core/credentials/with_copy.h"

#include <algorithm>

#include "core/support/log.h"

namespace tavrin_core::credentials {
namespace {

using file::Entry;
using keyring::KeyringState;

// The four-iterator comparison also checks lengths, so a prefix does not match. A missing value
// matches nothing, not even empty bytes.
bool same(const std::optional<Bytes>& held, std::span<const unsigned char> bytes) {
  return held && std::equal(held->begin(), held->end(), bytes.begin(), bytes.end());
}

spdlog::logger& keyring_log() { return support::log::logger("tavrin_core::credentials::keyring"); }

}  // namespace

WithCopy::WithCopy(std::filesystem::path path, std::shared_ptr<keyring::Keyring> keyring)
    : file_(std::move(path)), keyring_(std::move(keyring)) {}

std::expected<std::optional<Bytes>, std::string> WithCopy::load_bytes(std::string_view service,
                                                                      std::string_view account) {
  // A failed read and an absent entry both leave `entry` empty; `read` is kept so that the later
  // steps can tell them apart.
  auto read = file_.find_entry(service, account);
  std::optional<Entry> entry;
  if (read) entry = *read;
  if (entry && entry->secret) return entry->secret;
  KeyringState state = keyring_->state();
  if (state == KeyringState::Usable) {
    auto held = keyring_->read(service, account);
    // An error here means the keyring could not answer; an empty optional inside a successful
    // result means it has no such item.
    if (!held) return std::unexpected(std::string(keyring_unavailable_message));
    // A damaged file may hold what the keyring lacks; it is left alone.
    if (!read) {
      if (*held) return std::move(*held);
      return std::unexpected(read.error());
    }
    // The file was read before this lock was taken, so a writer may have stored a secret since.
    // Both updates below therefore look at the current entry again and keep it if it has one.
    std::lock_guard lock(write_mutex_);
    if (*held && !(entry && entry->in_keyring)) {
      // Found only in the keyring: the file records where it lives.
      file_.update(service, account, [](std::optional<Entry> now) {
        if (now && now->secret) return now;
        return std::optional<Entry>(Entry{std::nullopt, true});
      });
    } else if (!*held && entry && entry->in_keyring) {
      // The item was removed from the keyring: the entry is gone.
      file_.update(service, account, [](std::optional<Entry> now) {
        if (now && now->secret) return now;
        return std::optional<Entry>();
      });
    }
    return std::move(*held);
  }
  if (!read) return std::unexpected(read.error());
  if (entry && entry->in_keyring) return std::unexpected(std::string(keyring_unavailable_message));
  // A locked keyring may hold the entry though the file does not say so.
  if (state == KeyringState::Locked && keyring_->holds(service, account).value_or(true)) {
    return std::unexpected(std::string(keyring_unavailable_message));
  }
  return std::nullopt;
}

bool WithCopy::write_bytes(std::string_view service, std::string_view account,
                           std::span<const unsigned char> bytes) {
  std::lock_guard lock(write_mutex_);
  auto entry = file_.entry(service, account);
  if (entry && same(entry->secret, bytes)) return true;
  KeyringState state = keyring_->state();
  bool in_keyring = entry && entry->in_keyring;
  if (state == KeyringState::Usable) {
    // The file has only the mark, so the keyring's value is compared to spare a needless write. A
    // failed read just falls through to the write.
    if (in_keyring && !entry->secret) {
      auto held = keyring_->read(service, account);
      if (held && same(*held, bytes)) return true;
    }
    if (keyring_->write(service, account, bytes)) {
      bool recorded = file_.update(service, account, [](std::optional<Entry>) {
        return Entry{std::nullopt, true};
      });
      // A stale secret left in the file would be read before the keyring's.
      return recorded || !(entry && entry->secret);
    }
    in_keyring = in_keyring || keyring_->holds(service, account).value_or(false);
  } else if (state == KeyringState::Locked) {
    // The mark is kept beside the secret, so a later removal knows that the keyring may still have
    // an older copy. A locked keyring that cannot answer counts as holding one, whereas above a
    // usable one does not.
    in_keyring = in_keyring || keyring_->holds(service, account).value_or(true);
  }
  Bytes secret(bytes.begin(), bytes.end());
  return file_.update(service, account, [&](std::optional<Entry>) { return Entry{secret, in_keyring}; });
}

bool WithCopy::remove(std::string_view service, std::string_view account) {
  std::lock_guard lock(write_mutex_);
  auto entry = file_.entry(service, account);
  KeyringState state = keyring_->state();
  if (state == KeyringState::Usable) {
    if (!keyring_->remove(service, account)) return false;
  } else {
    // In a state that is neither usable nor locked, the file's mark alone decides.
    bool kept = (entry && entry->in_keyring) ||
                (state == KeyringState::Locked && keyring_->holds(service, account).value_or(true));
    if (kept) {
      keyring_log().error("credential delete failed for {}/{}: the keyring is locked or not running", service,
                          account);
      return false;
    }
  }
  return file_.update(service, account, [](std::optional<Entry>) { return std::optional<Entry>(); });
}

void WithCopy::refresh_copy() {
  for (const auto& [name, entry] : file_.entries()) {
    // Splits at the first slash: "a/b/c" gives service "a" and account "b/c". Names without a
    // slash are skipped.
    size_t slash = name.find('/');
    if (slash == std::string::npos || !entry.secret) continue;
    std::string_view service = std::string_view(name).substr(0, slash);
    std::string_view account = std::string_view(name).substr(slash + 1);
    // Locked anew for each entry, so other writers can get in between two entries.
    std::lock_guard lock(write_mutex_);
    // A writer may have changed the entry meanwhile.
    auto now = file_.entry(service, account);
    if (!now || now->secret != entry.secret) continue;
    // An unusable keyring ends the whole pass, while a failure with one item moves on to the next;
    // in both cases the file keeps its secret.
    if (keyring_->state() != KeyringState::Usable) return;
    auto held = keyring_->read(service, account);
    if (!held) continue;
    if (!same(*held, *entry.secret)) {
      if (!keyring_->write(service, account, *entry.secret)) continue;
      held = keyring_->read(service, account);
      if (!held || !same(*held, *entry.secret)) continue;
    }
    // The keyring gives back the same bytes: the file keeps no copy.
    file_.update(service, account, [&](std::optional<Entry> before) {
      // Compared once more inside the update, so the secret is dropped only if it is still the one
      // the keyring gave back.
      if (before && before->secret == entry.secret) return std::optional<Entry>(Entry{std::nullopt, true});
      return before;
    });
  }
}

std::shared_ptr<WithCopy> store_with(const std::filesystem::path& data_dir,
                                     std::shared_ptr<keyring::Keyring> keyring) {
  return std::make_shared<WithCopy>(data_dir / "credentials.json", std::move(keyring));
}

}  // namespace tavrin_core::credentials
