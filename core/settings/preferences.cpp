/*
 * Turns the preferences file into a record in memory and back. Opening a store reads the file,
 * adjusts the audio setting in the parsed JSON and then converts each member; if any step fails,
 * the store starts from defaults and remembers what stood at the path. An update changes the
 * record, formats it, sets the remembered entry aside if there is one, and only then replaces the
 * file. The record and that remembered entry are the state that ties opening to later updates.
 */
#include "core/settings/preferences.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <vector>

#include "core/json_text.h"
#include "core/support/fd.h"
#include "core/support/log.h"

namespace tavrin_core::settings {
namespace {

namespace fs = std::filesystem;

spdlog::logger& log() { return support::log::logger("tavrin_core::settings"); }

// isAudioDuckingEnabled was replaced by recordingAudioBehavior.
void bring_audio_setting_forward(Json& root) {
  // A file without settings gets an empty object, so the behavior chosen below always has a place
  // to go.
  if (!root.contains("settings")) root["settings"] = Json::object();
  Json& settings = root["settings"];
  // Other shapes are left for Settings::from_json, which reads an array by position and rejects
  // the rest.
  if (!settings.is_object()) return;
  std::optional<Json> ducking;
  if (auto found = settings.find("isAudioDuckingEnabled"); found != settings.end()) {
    ducking = std::move(*found);
    settings.erase(found);
  }
  RecordingAudioBehavior behavior = RecordingAudioBehavior::lowerVolume;
  auto present = settings.find("recordingAudioBehavior");
  // The empty error stands for an absent member, so absent and unreadable take the same branch
  // below.
  std::expected<RecordingAudioBehavior, std::string> read = std::unexpected(std::string());
  if (present != settings.end()) read = recording_audio_behavior_from_json(*present);
  // A readable new value wins, then the old boolean, then lowerVolume. For example, an unknown
  // spelling beside isAudioDuckingEnabled false gives keepPlaying.
  if (read) {
    behavior = *read;
  } else if (ducking && ducking->is_boolean()) {
    behavior =
        ducking->get<bool>() ? RecordingAudioBehavior::lowerVolume : RecordingAudioBehavior::keepPlaying;
  }
  // Written back even when it was unreadable, so a bad value here does not make the later reader
  // reject the file.
  settings["recordingAudioBehavior"] = spelling(behavior);
}

// Numbers and null are not taken as booleans; the key goes into the message because the caller
// adds none.
std::expected<bool, std::string> flag(const Json& value, std::string_view key) {
  if (!value.is_boolean())
    return std::unexpected(fmt::format("{}: invalid type: {}, expected a boolean", key, value.type_name()));
  return value.get<bool>();
}

std::expected<Preferences, std::string> read_preferences(const Json& root,
                                                         const json_text::RepeatedKeys& repeats) {
  if (!root.is_object())
    return std::unexpected(fmt::format("invalid type: {}, expected an object", root.type_name()));
  // Starts from the defaults, which stay for missing keys. Unknown keys are skipped and therefore
  // disappear at the next write.
  Preferences out;
  for (auto it = root.begin(); it != root.end(); ++it) {
    const std::string& key = it.key();
    const Json& value = it.value();
    if (key == "settings") {
      auto settings = Settings::from_json(value, repeats.member(key));
      if (!settings) return std::unexpected("settings: " + settings.error());
      out.settings = std::move(*settings);
    } else if (key == "hasCompletedOnboarding" || key == "hasCreatedDefaultPrompts" ||
               key == "isMainSidebarCollapsed" || key == "isSyncPaused") {
      auto read = flag(value, key);
      if (!read) return std::unexpected(read.error());
      // The last arm catches whatever the condition above lets through, so a new flag needs its
      // own arm here as well as its key there.
      bool Preferences::*member = key == "hasCompletedOnboarding"     ? &Preferences::hasCompletedOnboarding
                                  : key == "hasCreatedDefaultPrompts" ? &Preferences::hasCreatedDefaultPrompts
                                  : key == "isMainSidebarCollapsed"   ? &Preferences::isMainSidebarCollapsed
                                                                      : &Preferences::isSyncPaused;
      out.*member = *read;
    } else if (key == "onboardingLastStep") {
      // An unsigned number is also an integer to the JSON library, so both tests can see it. 300
      // fails both; 18446744073709551615 fails the first and becomes -1 in the second, which fails
      // too. A float such as 3.0 is refused.
      bool in_range = (value.is_number_unsigned() && value.get<uint64_t>() <= 255) ||
                      (value.is_number_integer() && value.get<int64_t>() >= 0 && value.get<int64_t>() <= 255);
      if (!in_range)
        return std::unexpected(
            fmt::format("onboardingLastStep: expected an integer from 0 to 255, found {}", value.dump()));
      out.onboardingLastStep = static_cast<uint8_t>(value.get<int64_t>());
    } else if (key == "mainSidebarWidth") {
      if (!value.is_number())
        return std::unexpected(
            fmt::format("mainSidebarWidth: invalid type: {}, expected a number", value.type_name()));
      out.mainSidebarWidth = value.get<double>();
    } else if (key == "lastSyncDate") {
      // Null means no date and is what format_preferences writes for one; a string that does not
      // parse falls through to the error.
      if (value.is_null()) {
        out.lastSyncDate.reset();
      } else if (auto time = value.is_string() ? support::parse_rfc3339(value.get_ref<const std::string&>())
                                               : std::nullopt) {
        out.lastSyncDate = *time;
      } else {
        return std::unexpected(
            fmt::format("lastSyncDate: expected an RFC 3339 date and time, found {}", value.dump()));
      }
    }
  }
  return out;
}

std::optional<std::string> read_regular_file(const fs::path& path) {
  // Without O_NONBLOCK, opening a pipe that has no writer would wait forever.
  support::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return std::nullopt;
  struct stat info {};
  // The check is made on the open descriptor, so it concerns the very file that is read, even if
  // the path changes meanwhile. A folder can be opened for reading and is turned away here.
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  std::string bytes;
  char buffer[16384];
  while (true) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  return bytes;
}

// No bytes with `exists` false is a plain first start; no bytes with `exists` true is an entry
// that must be kept before anything is written.
struct FileRead {
  std::optional<std::string> bytes;
  bool exists = false;  // something is at the path, read or not
};

// The whole file, or nothing when it cannot be read for any reason. Only a
// regular file is read: a folder or a pipe in its place must not block the
// start.
FileRead read_file(const fs::path& path) {
  struct stat entry {};
  // lstat looks at the entry itself, so a link to a missing target counts as existing. Errors
  // other than ENOENT, such as denied access, count as existing too, since absence is not proven.
  FileRead out{std::nullopt, ::lstat(path.c_str(), &entry) == 0 || errno != ENOENT};
  out.bytes = read_regular_file(path);
  return out;
}

}  // namespace

// The audio setting is adjusted before conversion, because read_preferences would reject an
// unreadable behavior. A root that is not an object skips that step and gets its error from
// read_preferences.
std::expected<Preferences, std::string> parse_preferences(std::string_view bytes) {
  auto parsed = json_text::parse(bytes);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  Json& root = parsed->value;
  if (root.is_object()) bring_audio_setting_forward(root);
  return read_preferences(root, parsed->repeats);
}

// JSON has no form for NaN or infinity: the library would write null, which read_preferences
// rejects, and the whole file would be lost to the next start.
std::expected<std::string, std::string> format_preferences(const Preferences& p) {
  if (!std::isfinite(p.mainSidebarWidth))
    return std::unexpected(std::string("mainSidebarWidth is not a finite number"));
  Json root = Json::object();
  root["settings"] = p.settings.to_json();
  root["hasCompletedOnboarding"] = p.hasCompletedOnboarding;
  root["hasCreatedDefaultPrompts"] = p.hasCreatedDefaultPrompts;
  root["onboardingLastStep"] = p.onboardingLastStep;
  root["mainSidebarWidth"] = p.mainSidebarWidth;
  root["isMainSidebarCollapsed"] = p.isMainSidebarCollapsed;
  root["lastSyncDate"] = p.lastSyncDate ? Json(support::format_rfc3339(*p.lastSyncDate)) : Json(nullptr);
  root["isSyncPaused"] = p.isSyncPaused;
  // Texts that are not valid UTF-8 cannot stand in JSON; writing them with
  // U+FFFD keeps the file readable.
  return root.dump(2, ' ', false, Json::error_handler_t::replace);
}

// The suffix is appended, not swapped for the extension: "preferences.json" gives
// "preferences.json.unreadable".
fs::path unreadable_copy_path(const fs::path& path) {
  fs::path out = path;
  out += ".unreadable";
  return out;
}

PreferencesStore PreferencesStore::open(fs::path path) {
  auto file = read_file(path);
  if (!file.bytes) {
    // Whatever stands there but could not be read is moved aside before
    // the first write, not overwritten.
    std::optional<Unreadable> unreadable;
    // No content is held, so update has to rename the entry itself.
    if (file.exists) unreadable = Unreadable{std::nullopt};
    return PreferencesStore(std::move(path), Preferences{}, std::move(unreadable));
  }
  auto parsed = parse_preferences(*file.bytes);
  if (!parsed) {
    log().warn("preferences unreadable: {}", parsed.error());
    // The bytes were read but did not parse; they are held in memory so that update can write them
    // out as the copy.
    return PreferencesStore(std::move(path), Preferences{}, Unreadable{std::move(*file.bytes)});
  }
  return PreferencesStore(std::move(path), std::move(*parsed), std::nullopt);
}

IoResult PreferencesStore::update(const std::function<void(Preferences&)>& change) {
  // Memory follows the file: a change that cannot be written is undone.
  Preferences before = preferences_;
  // All failures leave through this lambda, so the record is restored in one place after it.
  auto written = [&]() -> IoResult {
    change(preferences_);
    // Formatting comes before any disk work, so a width that cannot be written fails with the
    // files untouched.
    auto text = format_preferences(preferences_);
    if (!text) {
      return std::unexpected(
          fs::filesystem_error(text.error(), path_, std::make_error_code(std::errc::invalid_argument)));
    }
    if (unreadable_) {
      fs::path aside = unreadable_copy_path(path_);
      if (unreadable_->content) {
        // The damaged file stays at its path until the final write replaces it; if the copy fails,
        // the update stops here and nothing is lost.
        if (auto kept = write_atomically(aside, *unreadable_->content); !kept) return kept;
      } else if (::rename(path_.c_str(), aside.c_str()) != 0 && errno != ENOENT) {
        int error = errno;
        return std::unexpected(fs::filesystem_error("cannot move the unreadable preferences aside", path_,
                                                    aside, std::error_code(error, std::generic_category())));
      }
      log().warn("kept the unreadable preferences as {}", aside.string());
    }
    auto done = write_atomically(path_, *text);
    // Forgotten only after the new file is in place, so a failed write repeats the setting aside
    // next time.
    if (done) unreadable_.reset();
    return done;
  }();
  if (!written) preferences_ = std::move(before);
  return written;
}

}  // namespace tavrin_core::settings
