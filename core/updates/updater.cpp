/*
 * Fetches the signed feed, downloads a package and puts it in place of the installed AppImage.
 * Updater::manifest yields a verified Manifest, download takes a Package and renames it to the
 * target path only when its SHA-256 matches, and Installer::install swaps a package file in for
 * the AppImage. None of these steps calls the next, so the caller must run them in that order. The
 * prepared package and the time of the last check are shared state, guarded by mutex_.
 */
#include "core/updates/updater.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

#include "core/runtime/runtime.h"
#include "core/support/fd.h"
#include "core/support/unicode.h"

namespace tavrin_core::updates {

namespace {

// The project's update signing key (public half).
constexpr std::string_view built_in_verifying_key = "8kZf4W/m9GCc7cNPVeGkhz9SupnlRxOPO775v49uAE8=\n";

constexpr size_t feed_body_limit = 64ull * 1024 * 1024;

std::string hex(const unsigned char* digest, size_t size) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    // High four bits first, in lower case: the byte 0xAF gives af. Updater::download compares this
    // text directly, which is why it lowers the expected hash first.
    out += digits[digest[i] >> 4];
    out += digits[digest[i] & 0xF];
  }
  return out;
}

std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string status_error(uint16_t status, const std::string& url) {
  return fmt::format("HTTP status {} error for url ({})", status, url);
}

bool error_status(uint16_t status) { return status >= 400 && status <= 599; }

std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

}  // namespace

// Reads 64 KiB at a time, so a large package is not held in memory whole. A read interrupted by a
// signal is retried; another read error is returned without a partial hash. An empty file gives
// the hash of empty input.
std::expected<std::string, std::error_code> file_sha256(const std::filesystem::path& path) {
  support::Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  std::vector<unsigned char> block(65536);
  while (true) {
    ssize_t got = ::read(file.get(), block.data(), block.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::generic_category()));
    }
    if (got == 0) break;
    crypto_hash_sha256_update(&state, block.data(), static_cast<unsigned long long>(got));
  }
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  return hex(digest, sizeof digest);
}

Updater Updater::from_environment() { return Updater(environment_options()); }

// Without a usable key no feed could be verified, so the process ends here instead of running on.
// An installer is set up only when APPIMAGE is in the environment, where the AppImage runtime puts
// it.
UpdaterOptions Updater::environment_options() {
  auto key = parse_verifying_key(built_in_verifying_key);
  if (!key) {
    std::fputs("the update key is an Ed25519 public key in base64\n", stderr);
    std::abort();
  }
  UpdaterOptions options;
  options.verifying_key = *key;
  if (const char* appimage = std::getenv("APPIMAGE"))
    options.installer.emplace(std::filesystem::path(appimage));
  return options;
}

std::vector<net::HttpHeader> Updater::headers() const {
  std::vector<net::HttpHeader> out;
  out.push_back(net::HttpHeader{"User-Agent", user_agent_});
  return out;
}

// The user agent is built from options_ because the parameter has been moved from by then. Members
// are initialised in declaration order, so options_ must be declared ahead of user_agent_.
Updater::Updater(UpdaterOptions options)
    : options_(std::move(options)), user_agent_("Tavrin/" + options_.current_version) {}

// The sink holds body and url by reference; both live in the coroutine frame and so last through
// the co_await. The size is tested before each append, which keeps body within the limit, and
// parsing starts only after the transfer has succeeded.
boost::asio::awaitable<std::expected<Manifest, CommandError>> Updater::manifest() const {
  std::string body;
  const std::string url = options_.feed_url;
  net::StreamSink sink{.head = [&](uint16_t status) -> std::optional<std::string> {
                         if (error_status(status)) return status_error(status, url);
                         return std::nullopt;
                       },
                       .data = [&](std::string_view data) -> std::optional<std::string> {
                         if (body.size() + data.size() > feed_body_limit)
                           return "the feed document is too large";
                         body.append(data);
                         return std::nullopt;
                       }};
  auto fetched = co_await net::stream_get(options_.tls, options_.limits, url, headers(), std::move(sink));
  if (!fetched) co_return std::unexpected(failure(retrieval_message, fetched.error()));
  auto document = SignedManifest::parse(body);
  if (!document) co_return std::unexpected(failure(retrieval_message, document.error()));
  co_return document->verified(options_.verifying_key);
}

boost::asio::awaitable<std::expected<void, CommandError>> Updater::download(
    runtime::Runtime& runtime, const Package& package, const std::filesystem::path& target) const {
  const std::string expected = lower_ascii(package.sha256);
  auto hash_present = [target] { return file_sha256(target); };
  auto present = co_await runtime.run_blocking(hash_present);
  // The outer result comes from run_blocking, the inner one from file_sha256. A missing or
  // unreadable target, like one with another hash, leads on to the download; a match ends here
  // without network use.
  if (present && *present && **present == expected) co_return std::expected<void, CommandError>{};

  const auto folder = target.parent_path();
  // The whole folder is deleted below, so the target needs one that holds nothing else worth
  // keeping. A bare name such as a.AppImage has an empty parent and is refused before anything is
  // removed.
  if (folder.empty() || target.filename().empty())
    co_return std::unexpected(
        CommandError(fmt::format("{} is not inside a folder of its own", target.string())));
  std::error_code error;
  // symlink_status looks at a link itself, so even a dangling link in the folder's place is found;
  // remove_all then deletes the link, not what it points to.
  if (std::filesystem::exists(std::filesystem::symlink_status(folder, error))) {
    std::filesystem::remove_all(folder, error);
    if (error) co_return std::unexpected(CommandError::from(error));
  }
  std::filesystem::create_directories(folder, error);
  if (error) co_return std::unexpected(CommandError::from(error));
  // Tavrin-1.2.0.AppImage is written as Tavrin-1.2.0.part in the same folder, so the final rename
  // needs no copying.
  auto part = target;
  part.replace_extension("part");

  // The part file is opened once the reply's status is known to be good,
  // written and hashed piece by piece, and closed on every path.
  support::Fd file;
  crypto_hash_sha256_state state;
  const std::string url = package.url;
  net::StreamSink sink{
      .head = [&](uint16_t status) -> std::optional<std::string> {
        if (error_status(status)) {
          return status_error(status, url);
        }
        file = support::Fd(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        if (file.get() < 0) return "could not create " + part.string() + ": " + errno_text(errno);
        crypto_hash_sha256_init(&state);
        return std::nullopt;
      },
      .data = [&](std::string_view data) -> std::optional<std::string> {
        const char* next = data.data();
        size_t left = data.size();
        // A write may take fewer bytes than asked: after 40,000 of 65,536, the next turn goes on
        // with the remaining 25,536.
        while (left > 0) {
          ssize_t wrote = ::write(file.get(), next, left);
          if (wrote < 0) {
            if (errno == EINTR) continue;
            return "could not write " + part.string() + ": " + errno_text(errno);
          }
          next += wrote;
          left -= static_cast<size_t>(wrote);
        }
        crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(data.data()), data.size());
        return std::nullopt;
      }};
  auto fetched = co_await net::stream_get(options_.tls, options_.limits, url, headers(), std::move(sink));
  if (!fetched) co_return std::unexpected(failure(download_message, fetched.error()));
  // The hash state is initialised only after the file has been opened, so this check also keeps an
  // unset state from being finalised below.
  if (file.get() < 0) co_return std::unexpected(failure(download_message, "the package's reply had no body"));
  // Flushed before the rename, so that the target name is not given to data still waiting to reach
  // the disk.
  if (::fsync(file.get()) != 0)
    co_return std::unexpected(
        failure(download_message, "could not flush " + part.string() + ": " + errno_text(errno)));
  file = support::Fd();
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256_final(&state, digest.data());
  const std::string computed = hex(digest.data(), digest.size());

  // On a mismatch the part file is deleted; if that fails, the deletion's error is returned in
  // place of the mismatch.
  if (computed != expected) {
    std::filesystem::remove(part, error);
    if (error) co_return std::unexpected(CommandError::from(error));
    co_return std::unexpected(
        failure(download_message, fmt::format("the package's SHA-256 is {}, not {}", computed, expected)));
  }
  std::filesystem::rename(part, target, error);
  if (error) co_return std::unexpected(CommandError::from(error));
  co_return std::expected<void, CommandError>{};
}

std::optional<std::filesystem::path> Updater::take_prepared_package() {
  std::lock_guard guard(mutex_);
  // Reads and clears under one lock, so two callers cannot both receive the same prepared package.
  return std::exchange(prepared_package_, std::nullopt);
}

void Updater::set_prepared_package(std::filesystem::path path) {
  std::lock_guard guard(mutex_);
  prepared_package_ = std::move(path);
}

std::optional<support::UtcTime> Updater::last_check() const {
  std::lock_guard guard(mutex_);
  return last_check_;
}

void Updater::set_last_check(support::UtcTime time) {
  std::lock_guard guard(mutex_);
  last_check_ = time;
}

// Testing and recording share one lock, so of two simultaneous callers only one gets the claim.
// After a check at 12:00:00, a call at 12:59:59 counts 3599 seconds and is refused, while one at
// 13:00:00 succeeds. If the clock was set back, the difference is negative and the check is due at
// once.
bool Updater::claim_if_due(support::UtcTime now) {
  std::lock_guard guard(mutex_);
  if (last_check_) {
    auto since = now - *last_check_;
    if (since >= since.zero() && std::chrono::duration_cast<std::chrono::seconds>(since).count() < 3600)
      return false;
  }
  last_check_ = now;
  return true;
}

std::string Installer::file_name(std::string_view version) {
  return fmt::format("Tavrin-{}.AppImage", version);
}

std::expected<std::filesystem::path, CommandError> Installer::install(
    const std::filesystem::path& package) const {
  const auto name = appimage_.filename();
  if (name.empty())
    return std::unexpected(CommandError(fmt::format("{} has no file name.", appimage_.string())));
  // The copy goes to a hidden sibling, for example .Tavrin.AppImage.update, so the rename stays in
  // one folder. A leftover from an interrupted run is overwritten.
  auto staging = appimage_;
  staging.replace_filename(fmt::format(".{}.update", support::unicode::lossy_utf8(name.native())));
  std::error_code error;
  std::filesystem::copy_file(package, staging, std::filesystem::copy_options::overwrite_existing, error);
  if (error) return std::unexpected(CommandError::from(error));
  // The downloaded file was created with mode 0600 and cannot be executed, so the copy takes the
  // mode of the AppImage it replaces.
  auto mode = std::filesystem::status(appimage_, error).permissions();
  if (error) return std::unexpected(CommandError::from(error));
  std::filesystem::permissions(staging, mode, std::filesystem::perm_options::replace, error);
  if (error) return std::unexpected(CommandError::from(error));
  // Comes last so that a failure in an earlier step leaves the old AppImage untouched. The rename
  // swaps the name in one step, and a process still running the old file keeps its contents.
  std::filesystem::rename(staging, appimage_, error);
  if (error) return std::unexpected(CommandError::from(error));
  return appimage_;
}

}  // namespace tavrin_core::updates
