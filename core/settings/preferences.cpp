#include "core/settings/preferences.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <set>
#include <vector>

#include "core/support/log.h"

namespace tavrin_core::settings {
namespace {

namespace fs = std::filesystem;
using Path = std::vector<std::string>;

spdlog::logger& log() { return support::log::logger("tavrin_core::settings"); }

// The parsed value keeps the last of a repeated key, but a shortcut binding
// or the shortcuts object must not repeat one, so repeats are noted while
// parsing: the path of each object that held a key twice, with the key.
class RepeatedKeys {
 public:
  bool on_event(nlohmann::ordered_json::parse_event_t event, const nlohmann::ordered_json& parsed) {
    using E = nlohmann::ordered_json::parse_event_t;
    switch (event) {
      case E::object_start:
      case E::array_start: frames_.push_back({event == E::object_start, {}, {}, 0, child_path()}); break;
      case E::key: on_key(parsed.get<std::string>()); break;
      case E::object_end:
      case E::array_end:
        frames_.pop_back();
        count_element();
        break;
      case E::value: count_element(); break;
    }
    return true;
  }

  // The first key given twice in the object at `object`, if any.
  std::optional<std::string> repeated_in(const Path& object) const {
    for (const Path& found : repeats_) {
      if (found.size() == object.size() + 1 && std::equal(object.begin(), object.end(), found.begin()))
        return found.back();
    }
    return std::nullopt;
  }

 private:
  struct Frame {
    bool is_object;
    std::set<std::string> keys;
    std::string key;  // of the member being read
    size_t index;     // of the element being read
    Path path;
  };

  Path child_path() const {
    if (frames_.empty()) return {};
    const Frame& parent = frames_.back();
    Path path = parent.path;
    path.push_back(parent.is_object ? parent.key : std::to_string(parent.index));
    return path;
  }

  void on_key(std::string key) {
    Frame& frame = frames_.back();
    Path member = frame.path;
    member.push_back(key);
    if (!frame.keys.insert(key).second) {
      // The earlier value is dropped, and with it what was noted inside it.
      std::erase_if(repeats_, [&member](const Path& p) {
        return p.size() > member.size() && std::equal(member.begin(), member.end(), p.begin());
      });
      repeats_.push_back(member);
    }
    frame.key = std::move(key);
  }

  void count_element() {
    if (!frames_.empty() && !frames_.back().is_object) ++frames_.back().index;
  }

  std::vector<Frame> frames_;
  std::vector<Path> repeats_;
};

std::optional<std::string> repeated_shortcut_key(const nlohmann::ordered_json& root,
                                                 const RepeatedKeys& repeats) {
  auto settings = root.find("settings");
  if (settings == root.end()) return std::nullopt;
  Path shortcuts{"settings"};
  if (settings->is_object()) {
    shortcuts.push_back("shortcuts");
  } else if (settings->is_array()) {
    shortcuts.push_back("14");  // the last of the fifteen members
  } else {
    return std::nullopt;
  }
  if (auto key = repeats.repeated_in(shortcuts)) return fmt::format("shortcuts: duplicate field `{}`", *key);
  for (int i = 0; i < shortcut::shortcut_kind_count; ++i) {
    Path binding = shortcuts;
    binding.emplace_back(shortcut::json_key(static_cast<shortcut::ShortcutKind>(i)));
    if (auto key = repeats.repeated_in(binding))
      return fmt::format("shortcuts.{}: duplicate field `{}`", binding.back(), *key);
  }
  return std::nullopt;
}

// isAudioDuckingEnabled was replaced by recordingAudioBehavior.
void bring_audio_setting_forward(Json& root) {
  if (!root.contains("settings")) root["settings"] = Json::object();
  Json& settings = root["settings"];
  if (!settings.is_object()) return;
  std::optional<Json> ducking;
  if (auto found = settings.find("isAudioDuckingEnabled"); found != settings.end()) {
    ducking = std::move(*found);
    settings.erase(found);
  }
  RecordingAudioBehavior behavior = RecordingAudioBehavior::lowerVolume;
  auto present = settings.find("recordingAudioBehavior");
  std::expected<RecordingAudioBehavior, std::string> read = std::unexpected(std::string());
  if (present != settings.end()) read = recording_audio_behavior_from_json(*present);
  if (read) {
    behavior = *read;
  } else if (ducking && ducking->is_boolean()) {
    behavior =
        ducking->get<bool>() ? RecordingAudioBehavior::lowerVolume : RecordingAudioBehavior::keepPlaying;
  }
  settings["recordingAudioBehavior"] = spelling(behavior);
}

std::expected<bool, std::string> flag(const Json& value, std::string_view key) {
  if (!value.is_boolean())
    return std::unexpected(fmt::format("{}: invalid type: {}, expected a boolean", key, value.type_name()));
  return value.get<bool>();
}

std::expected<Preferences, std::string> read_preferences(const Json& root) {
  if (!root.is_object())
    return std::unexpected(fmt::format("invalid type: {}, expected an object", root.type_name()));
  Preferences out;
  for (auto it = root.begin(); it != root.end(); ++it) {
    const std::string& key = it.key();
    const Json& value = it.value();
    if (key == "settings") {
      auto settings = Settings::from_json(value);
      if (!settings) return std::unexpected("settings: " + settings.error());
      out.settings = std::move(*settings);
    } else if (key == "hasCompletedOnboarding" || key == "hasCreatedDefaultPrompts" ||
               key == "isMainSidebarCollapsed" || key == "isSyncPaused") {
      auto read = flag(value, key);
      if (!read) return std::unexpected(read.error());
      bool Preferences::*member = key == "hasCompletedOnboarding"     ? &Preferences::hasCompletedOnboarding
                                  : key == "hasCreatedDefaultPrompts" ? &Preferences::hasCreatedDefaultPrompts
                                  : key == "isMainSidebarCollapsed"   ? &Preferences::isMainSidebarCollapsed
                                                                      : &Preferences::isSyncPaused;
      out.*member = *read;
    } else if (key == "onboardingLastStep") {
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

// The whole file, or nothing when it cannot be read for any reason. Only a
// regular file is read: a folder or a pipe in its place must not block the
// start.
std::optional<std::string> read_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string bytes;
  char buffer[16384];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return bytes;
}

}  // namespace

std::expected<Preferences, std::string> parse_preferences(std::string_view bytes) {
  RepeatedKeys repeats;
  Json root;
  try {
    root = Json::parse(bytes, [&repeats](int, Json::parse_event_t event, Json& parsed) {
      return repeats.on_event(event, parsed);
    });
  } catch (const Json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  if (root.is_object()) {
    if (auto repeated = repeated_shortcut_key(root, repeats))
      return std::unexpected("settings: " + *repeated);
    bring_audio_setting_forward(root);
  }
  return read_preferences(root);
}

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

fs::path unreadable_copy_path(const fs::path& path) {
  fs::path out = path;
  out += ".unreadable";
  return out;
}

PreferencesStore PreferencesStore::open(fs::path path) {
  auto bytes = read_file(path);
  if (!bytes) return PreferencesStore(std::move(path), Preferences{}, std::nullopt);
  auto parsed = parse_preferences(*bytes);
  if (!parsed) {
    log().warn("preferences unreadable: {}", parsed.error());
    return PreferencesStore(std::move(path), Preferences{}, std::move(*bytes));
  }
  return PreferencesStore(std::move(path), std::move(*parsed), std::nullopt);
}

IoResult PreferencesStore::update(const std::function<void(Preferences&)>& change) {
  change(preferences_);
  auto text = format_preferences(preferences_);
  if (!text) {
    return std::unexpected(
        fs::filesystem_error(text.error(), path_, std::make_error_code(std::errc::invalid_argument)));
  }
  if (unreadable_) {
    fs::path aside = unreadable_copy_path(path_);
    if (auto kept = write_atomically(aside, *unreadable_); !kept) return kept;
    log().warn("kept the unreadable preferences as {}", aside.string());
  }
  auto written = write_atomically(path_, *text);
  if (written) unreadable_.reset();
  return written;
}

}  // namespace tavrin_core::settings
