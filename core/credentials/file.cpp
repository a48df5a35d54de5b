/*
 * Keeps credentials as members of one JSON object in a private file. Reads go from read_text,
 * which checks the file itself, through parse_members to to_entry; changes go through update,
 * which rereads the file, applies the caller's function and replaces the file through a temporary
 * one. Nothing is cached between calls. A file that cannot be read or parsed is not overwritten:
 * its bytes are copied aside when they are known, and find_entry and update fail. update holds a
 * mutex across its read and its save, so threads sharing one store do not lose each other's
 * changes.
 */
#include "core/credentials/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "core/support/log.h"
#include "sync_core/crypto.h"

namespace tavrin_core::credentials::file {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

spdlog::logger& log() { return support::log::logger("tavrin_core::credentials::file"); }

std::string error_text(int error) { return std::strerror(error); }

// Owns one descriptor. close() exists beside the destructor because its result can report a failed
// write, and it sets -1 so that the destructor does not close the number again.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int close() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

// The members as the file holds them: values kept as read, so a value that
// does not decode survives the rewrite of other members.
using Members = std::map<std::string, Json, std::less<>>;

// A missing file leaves this at its defaults, no members and not unreadable, so the first save can
// create it.
struct Contents {
  Members members;
  bool unreadable = false;
  std::string failure;              // why it is unreadable
  std::optional<std::string> text;  // the bytes of an unreadable file, when they could be read
};

// Deeper values are no entry of this file, and would make its rewrite recurse.
constexpr int max_depth = 16;

constexpr std::string_view keyring_key = "keyring";
constexpr std::string_view secret_key = "secret";

// The file's bytes; nothing when it does not exist.
std::expected<std::optional<std::string>, std::string> read_text(const fs::path& path, std::string* partial) {
  // O_NOFOLLOW makes a symbolic link an error, and O_NONBLOCK keeps the open from hanging on a
  // named pipe, which the regular-file check then rejects.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(error_text(errno));
  }
  struct stat st {};
  // Asks about the open descriptor, not the path, so the owner and mode checked belong to the file
  // whose bytes are read.
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(error_text(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected("not a regular file");
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(error_text(errno));
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  // Secrets are trusted only from a file that is the user's own.
  if (st.st_uid != ::geteuid()) {
    *partial = std::move(text);
    return std::unexpected("the file belongs to another user");
  }
  // Any permission for group or others counts: 0644 & 077 is 044, so the mode is reduced to 0600.
  if ((st.st_mode & 077) != 0) {
    if (::fchmod(fd.get(), 0600) != 0)
      return std::unexpected("the file is readable by others: " + error_text(errno));
    log().warn("{} was readable by others; made it private", path.string());
  }
  return text;
}

// A member's value as an entry; nothing when it is neither form.
std::optional<Entry> to_entry(const Json& value) {
  // A plain string is a base64 secret kept only in the file. The object form carries a "keyring"
  // flag and, when the file also holds the secret, a "secret" member.
  if (value.is_string()) {
    auto secret = tavrin_sync_core::crypto::base64_decode(value.get_ref<const std::string&>());
    if (!secret) return std::nullopt;
    return Entry{std::move(*secret), false};
  }
  if (!value.is_object()) return std::nullopt;
  auto keyring = value.find(keyring_key);
  if (keyring == value.end() || !keyring->is_boolean()) return std::nullopt;
  Entry entry{std::nullopt, keyring->get<bool>()};
  if (auto secret = value.find(secret_key); secret != value.end()) {
    if (!secret->is_string()) return std::nullopt;
    entry.secret = tavrin_sync_core::crypto::base64_decode(secret->get_ref<const std::string&>());
    if (!entry.secret) return std::nullopt;
  }
  // Neither a secret nor a keyring mark: such a member records nothing, so it is no entry.
  if (!entry.secret && !entry.in_keyring) return std::nullopt;
  return entry;
}

// The reverse of to_entry. An entry that is not in the keyring must have a secret, because it is
// dereferenced unchecked; update drops empty entries before calling this.
Json to_json(const Entry& entry) {
  if (!entry.in_keyring) return tavrin_sync_core::crypto::base64_encode(*entry.secret);
  Json value = Json::object();
  value[std::string(keyring_key)] = true;
  if (entry.secret) value[std::string(secret_key)] = tavrin_sync_core::crypto::base64_encode(*entry.secret);
  return value;
}

// One member of the wrong kind fails the whole file. Skipping it instead would lose it at the next
// rewrite.
std::expected<Members, std::string> parse_members(std::string_view text) {
  Json json;
  try {
    // The outermost object starts at depth 0, so sixteen nested levels pass and the seventeenth
    // throws. std::length_error is not one of the library's exceptions, so it gets its own message
    // below.
    json = Json::parse(text, [](int depth, Json::parse_event_t event, Json&) {
      if (depth >= max_depth &&
          (event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start))
        throw std::length_error("nested too deeply");
      return true;
    });
  } catch (const Json::parse_error& e) {
    // The library's message quotes the text around the fault, which may be a
    // secret: give only the position.
    return std::unexpected(fmt::format("not valid JSON (at byte {})", e.byte));
  } catch (const Json::out_of_range&) {
    return std::unexpected(std::string("a number is out of range"));
  } catch (const Json::exception&) {
    return std::unexpected(std::string("not valid JSON"));
  } catch (const std::length_error&) {
    return std::unexpected(fmt::format("values are nested deeper than {} levels", max_depth));
  }
  if (!json.is_object()) return std::unexpected("not a JSON object");
  Members members;
  for (auto& [name, value] : json.items()) {
    if (!value.is_string() && !value.is_object()) {
      return std::unexpected(fmt::format("the value of \"{}\" is neither a text nor an object", name));
    }
    members[name] = std::move(value);
  }
  return members;
}

std::string serialize_members(const Members& members) {
  Json json = Json::object();
  for (const auto& [name, value] : members) json[name] = value;
  // The replace handler writes U+FFFD for malformed UTF-8, where the default one would throw.
  return json.dump(2, ' ', false, Json::error_handler_t::replace);
}

Contents read_contents(const fs::path& path) {
  Contents contents;
  std::string partial;
  auto text = read_text(path, &partial);
  if (!text) {
    log().error("could not read {}: {}", path.string(), text.error());
    contents.unreadable = true;
    contents.failure = text.error();
    // Only a file of another user fills partial, which lets its bytes be kept aside although they
    // are not used as credentials.
    if (!partial.empty()) contents.text = std::move(partial);
    return contents;
  }
  if (!*text) return contents;
  auto members = parse_members(**text);
  if (!members) {
    log().error("could not read {}: {}", path.string(), members.error());
    contents.unreadable = true;
    contents.failure = members.error();
    contents.text = std::move(**text);
    return contents;
  }
  contents.members = std::move(*members);
  return contents;
}

// A sibling is on the same file system as the target, which rename needs in order to replace it in
// one step.
fs::path temporary_path(const fs::path& path) {
  fs::path out = path;
  out += ".tmp";
  return out;
}

// Writes `bytes` to the sibling temporary file (created anew, 0600), flushes
// it and renames it over `path`.
std::expected<void, std::string> save_text(const fs::path& path, std::string_view bytes) {
  fs::path parent = path.parent_path();
  if (!parent.empty()) {
    std::error_code error;
    // create_directories returns true only when it made a folder, so an existing folder keeps its
    // permissions.
    if (fs::create_directories(parent, error)) fs::permissions(parent, fs::perms::owner_all, error);
    if (error)
      return std::unexpected(
          fmt::format("cannot create the folder {}: {}", parent.string(), error.message()));
  }
  fs::path temporary = temporary_path(path);
  // Clears what an interrupted save left behind; O_EXCL below refuses an existing file.
  if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(fmt::format("cannot remove {}: {}", temporary.string(), error_text(errno)));
  }
  Fd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0)
    return std::unexpected(fmt::format("cannot create {}: {}", temporary.string(), error_text(errno)));
  auto fail = [&](std::string what) -> std::expected<void, std::string> {
    // Saved first because unlink may overwrite errno.
    int error = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(fmt::format("cannot {} {}: {}", what, temporary.string(), error_text(error)));
  };
  // Set explicitly: the umask may leave other bits.
  if (::fchmod(fd.get(), 0600) != 0) return fail("protect");
  // write may take fewer bytes than asked, so the loop goes on from what has been written.
  for (size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("write");
    done += static_cast<size_t>(n);
  }
  // Flushed before the rename, so that after a crash the final name does not stand for a file
  // whose data never reached the disk.
  if (::fsync(fd.get()) != 0) return fail("flush");
  if (fd.close() != 0) return fail("write");
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    int error = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(fmt::format("cannot replace {}: {}", path.string(), error_text(error)));
  }
  // Flushing the folder makes the rename itself durable. Failure is ignored, since the new
  // contents are already in place.
  Fd folder(::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() >= 0) ::fsync(folder.get());
  return {};
}

// "credentials.json.unreadable", then ".unreadable.1", ".unreadable.2", ...
fs::path unreadable_path(const fs::path& path, int number) {
  fs::path out = path;
  out += ".unreadable";
  if (number > 0) out += fmt::format(".{}", number);
  return out;
}

constexpr int max_kept_copies = 1000;

// Whether the file at `path` holds exactly `text`.
bool holds(const fs::path& path, std::string_view text) {
  std::string ignored;
  // read_text applies its checks here too, so a symbolic link or another user's file does not
  // count as a copy.
  auto held = read_text(path, &ignored);
  return held && *held && **held == text;
}

// Where an unreadable file's bytes are kept: a copy beside it that already
// holds them, else a new numbered copy (an earlier copy is never replaced).
// A file whose bytes could not be read at all stays where it is.
std::expected<fs::path, std::string> keep_aside(const fs::path& path, const Contents& contents) {
  if (!contents.text) return path;
  for (int number = 0; number < max_kept_copies; ++number) {
    fs::path aside = unreadable_path(path, number);
    struct stat st {};
    // lstat looks at a link itself, so even a dangling one marks the name as taken.
    if (::lstat(aside.c_str(), &st) == 0) {
      // Repeated operations on the same unreadable file find this copy again instead of adding one
      // each time.
      if (holds(aside, *contents.text)) return aside;
      continue;
    }
    if (errno != ENOENT) continue;
    Fd fd(::open(aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0) {
      // The name was taken between the lstat and the open, so the next number is tried.
      if (errno == EEXIST) continue;
      return std::unexpected(fmt::format("cannot create {}: {}", aside.string(), error_text(errno)));
    }
    std::string_view bytes = *contents.text;
    bool written = ::fchmod(fd.get(), 0600) == 0;
    while (written && !bytes.empty()) {
      ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0)
        written = false;
      else
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    written = written && ::fsync(fd.get()) == 0;
    if (fd.close() != 0 || !written) {
      int error = errno;
      ::unlink(aside.c_str());
      return std::unexpected(fmt::format("cannot write {}: {}", aside.string(), error_text(error)));
    }
    log().warn("kept the unreadable {} as {}", path.string(), aside.string());
    return aside;
  }
  return std::unexpected(fmt::format("{} copies of the unreadable file are kept already", max_kept_copies));
}

// The failure every operation on an unreadable file gives.
std::string unreadable_failure(const fs::path& path, const Contents& contents) {
  // Composing the message also makes the copy, so the text can name where the bytes are. If that
  // fails, it names the original file.
  auto kept = keep_aside(path, contents);
  if (!kept) {
    log().error("could not keep a copy of {}: {}", path.string(), kept.error());
    kept = path;
  }
  return fmt::format(fmt::runtime(unreadable_message), path.string(), contents.failure, kept->string());
}

}  // namespace

// For example, service "app.tavrin.Tavrin.sync" and account "space_key" give
// "app.tavrin.Tavrin.sync/space_key".
std::string member_name(std::string_view service, std::string_view account) {
  std::string name(service);
  name += '/';
  name += account;
  return name;
}

FileCredentialStore::FileCredentialStore(std::filesystem::path path) : path_(std::move(path)) {}

// Lists what can be decoded. Members of another form are skipped, and an unreadable file gives an
// empty map; use find_entry where the failure matters.
Entries FileCredentialStore::entries() const {
  Entries entries;
  for (const auto& [name, value] : read_contents(path_).members) {
    if (auto entry = to_entry(value)) entries.emplace(name, std::move(*entry));
  }
  return entries;
}

std::optional<Entry> FileCredentialStore::entry(std::string_view service, std::string_view account) const {
  return find_entry(service, account).value_or(std::nullopt);
}

std::expected<std::optional<Entry>, std::string> FileCredentialStore::find_entry(
    std::string_view service, std::string_view account) const {
  // Takes no lock: save_text swaps in a complete file by rename, so a reader gets the old contents
  // or the new ones, not a mixture.
  Contents contents = read_contents(path_);
  if (contents.unreadable) return std::unexpected(unreadable_failure(path_, contents));
  auto found = contents.members.find(member_name(service, account));
  if (found == contents.members.end()) return std::nullopt;
  return to_entry(found->second);
}

// change receives the present entry, or nothing, and returns the wanted one, where nothing means
// removal. It runs while mutex_ is held. The result is true when the file already agrees with the
// wanted state or has been saved.
bool FileCredentialStore::update(std::string_view service, std::string_view account,
                                 const std::function<std::optional<Entry>(std::optional<Entry>)>& change) {
  std::lock_guard lock(mutex_);
  Contents contents = read_contents(path_);
  // A file that cannot be read is never replaced: it may hold this device's
  // identity.
  if (contents.unreadable) {
    log().error("could not save {}: {}", path_.string(), unreadable_failure(path_, contents));
    return false;
  }
  std::string name = member_name(service, account);
  auto found = contents.members.find(name);
  std::optional<Entry> before;
  // A member that does not decode is shown to change as nothing, yet found still points at it, so
  // a removal erases it and a new entry replaces it.
  if (found != contents.members.end()) before = to_entry(found->second);
  std::optional<Entry> after = change(before);
  if (after) {
    if (!after->secret && !after->in_keyring) after.reset();
  }
  if (!after) {
    // Removing an entry that is not there succeeds without writing the file.
    if (found == contents.members.end()) return true;
    contents.members.erase(found);
  } else {
    Json value = to_json(*after);
    // An unchanged value saves a rewrite and its flushes.
    if (found != contents.members.end() && found->second == value) return true;
    contents.members[name] = std::move(value);
  }
  if (auto saved = save_text(path_, serialize_members(contents.members)); !saved) {
    log().error("could not save {}: {}", path_.string(), saved.error());
    return false;
  }
  return true;
}

std::expected<std::optional<Bytes>, std::string> FileCredentialStore::load_bytes(std::string_view service,
                                                                                 std::string_view account) {
  auto found = find_entry(service, account);
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::nullopt;
  // An entry kept only in the keyring has no secret here and so reads as nothing, not as a
  // failure. find_entry shows its in_keyring mark.
  return (*found)->secret;
}

bool FileCredentialStore::write_bytes(std::string_view service, std::string_view account,
                                      std::span<const unsigned char> bytes) {
  return update(service, account, [&](std::optional<Entry> before) {
    // Keeps the keyring mark of an existing entry, so the file then records both the new secret
    // and that the keyring holds an entry.
    return Entry{Bytes(bytes.begin(), bytes.end()), before && before->in_keyring};
  });
}

bool FileCredentialStore::remove(std::string_view service, std::string_view account) {
  // Drops the whole member, including its keyring mark; the keyring itself is not touched here.
  return update(service, account, [](std::optional<Entry>) { return std::nullopt; });
}

}  // namespace tavrin_core::credentials::file
