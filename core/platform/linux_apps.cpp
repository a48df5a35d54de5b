/*
 * Finds the installed applications by walking the "applications" folders of the data directories
 * and parsing their desktop entries, and loads an entry's icon as a data URL. The order of the
 * data directories matters throughout: the first one to claim an id or hold an icon wins. One path
 * walks afresh on every call; the other keeps its list in a static cache under a mutex and walks
 * again when a folder's time stamp has moved. Files that cannot be read or are not valid UTF-8 are
 * skipped, not reported.
 */
#include "core/platform/linux_apps.h"

#include <sodium.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

#include "core/support/read_file.h"
#include "core/support/unicode.h"

namespace tavrin_core::platform {

std::string image_data_url(std::string_view media_type, std::string_view bytes) {
  // The length counts a terminating zero: three bytes need 5, four characters and the zero. The
  // zero is cut off below, or it would end up inside the URL.
  std::string encoded(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(encoded.data(), encoded.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  encoded.resize(encoded.size() - 1);  // the terminating zero
  std::string url = "data:";
  url.append(media_type).append(";base64,").append(encoded);
  return url;
}

}  // namespace tavrin_core::platform

namespace tavrin_core::platform::linux {

namespace fs = std::filesystem;
namespace unicode = support::unicode;

namespace {

// Tried in this order, so 128x128 is preferred and the smallest size comes last.
constexpr std::array<std::string_view, 7> kIconSizes = {"128x128", "256x256", "96x96", "64x64",
                                                        "48x48",   "512x512", "32x32"};
// Largest desktop entry and icon read.
constexpr size_t kEntryLimit = 256 * 1024;
constexpr size_t kIconLimit = 1024 * 1024;

// Replacing invalid sequences changes the text, so it equals its repaired copy only when it was
// valid already.
bool valid_utf8(std::string_view text) { return unicode::lossy_utf8(text) == text; }

std::optional<std::string> read_file(const fs::path& path, size_t limit) {
  auto text = support::read_regular_file(path, limit);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// Links are followed, and an error, such as a missing file, counts as no.
bool regular_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// A folder as a walk saw it: its change time, none when it was missing.
struct FolderStamp {
  fs::path path;
  std::optional<std::pair<time_t, long>> changed;
  bool operator==(const FolderStamp&) const = default;
};

std::optional<std::pair<time_t, long>> change_time(const struct stat& info) {
  return std::pair{info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
}

// Collects the ".desktop" files below `folder`, in whatever order the system lists them; callers
// that need a fixed order must sort. With `stamps`, each folder's time is recorded as well.
void walk(const fs::path& folder, std::vector<fs::path>& found, std::set<std::pair<dev_t, ino_t>>& visited,
          std::vector<FolderStamp>* stamps = nullptr) {
  struct stat info {};
  const bool exists = ::stat(folder.c_str(), &info) == 0;
  // Recorded before the folder is listed, so that a change during the listing leaves a time that
  // differs from the stamp. Missing folders are recorded too, so that their later appearance is
  // noticed.
  if (stamps) stamps->push_back({folder, exists ? change_time(info) : std::nullopt});
  // Device and inode identify a folder whatever path led to it. As links to folders are followed,
  // a link to a parent would otherwise recurse without end.
  if (!exists || !visited.emplace(info.st_dev, info.st_ino).second) return;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return;
    const fs::path& path = it->path();
    std::error_code kind_error;
    if (fs::is_directory(path, kind_error)) {
      walk(path, found, visited, stamps);
    } else if (path.extension() == ".desktop") {
      found.push_back(path);
    }
  }
}

// The entry path as given, when it is absolute and lexically normal, lies
// below an "applications" folder of the data folders, ends in ".desktop" and
// names (through links, as Flatpak and Nix exports are) a regular file.
std::optional<fs::path> confined_entry(const std::string& path) {
  // The system ends a name at the first NUL, so the extension checked here would not be that of
  // the file opened.
  if (path.find('\0') != std::string::npos) return std::nullopt;
  const fs::path given(path);
  // A path with ".." or "." in it differs from its normal form and is refused, so the comparison
  // of components below cannot be led astray by them.
  if (!given.is_absolute() || given.lexically_normal().native() != path || given.extension() != ".desktop")
    return std::nullopt;
  for (const fs::path& dir : data_directories()) {
    if (!dir.is_absolute()) continue;
    const fs::path applications = (dir / "applications").lexically_normal();
    // Compares whole components, not characters: "/usr/share/applications-old/a.desktop" is not
    // inside "/usr/share/applications". Something must also follow the folder itself.
    auto [inside, rest] = std::mismatch(applications.begin(), applications.end(), given.begin(), given.end());
    if (inside == applications.end() && rest != given.end() && regular_file(given)) return given;
  }
  return std::nullopt;
}

std::optional<fs::path> themed_icon(const std::vector<fs::path>& dirs, const std::string& name) {
  // The folder counts before the size: a 32x32 icon in the first data directory is taken over a
  // 128x128 one in the second. The scalable icon is tried after all fixed sizes of the same
  // folder.
  for (const fs::path& dir : dirs) {
    fs::path theme = dir / "icons/hicolor";
    for (std::string_view size : kIconSizes) {
      fs::path candidate = theme / size / "apps" / (name + ".png");
      if (regular_file(candidate)) return candidate;
    }
    fs::path scalable = theme / "scalable/apps" / (name + ".svg");
    if (regular_file(scalable)) return scalable;
  }
  // The pixmaps folders are a last resort, searched only when no data directory has a themed icon.
  for (const fs::path& dir : dirs) {
    for (const char* extension : {".png", ".svg"}) {
      fs::path candidate = dir / "pixmaps" / (name + extension);
      if (regular_file(candidate)) return candidate;
    }
  }
  return std::nullopt;
}

}  // namespace

DesktopEntry DesktopEntry::parse(std::string_view text) {
  DesktopEntry entry;
  bool in_main = false;
  // The position runs to one past the end, so a last line without a line feed is still read and
  // empty text ends after one round.
  for (size_t pos = 0; pos <= text.size();) {
    size_t end = text.find('\n', pos);
    std::string_view line =
        text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    pos = end == std::string_view::npos ? text.size() + 1 : end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = unicode::trim(line);
    if (line.starts_with('[')) {
      // Any other group header switches reading off, so the Name of a "[Desktop Action new]" group
      // does not replace the application's own.
      in_main = line == "[Desktop Entry]";
    } else if (size_t eq = line.find('='); in_main && eq != std::string_view::npos) {
      // Split at the first "=", so "Name=a=b" gives "a=b". Keys must match exactly, which passes
      // over translations such as "Name[de]" and lines commented out with "#".
      std::string_view key = unicode::trim(line.substr(0, eq));
      std::string value(unicode::trim(line.substr(eq + 1)));
      if (key == "Name") {
        entry.name = std::move(value);
      } else if (key == "Icon") {
        entry.icon = std::move(value);
      } else if (key == "StartupWMClass") {
        entry.startup_wm_class = std::move(value);
      } else if (key == "Type") {
        entry.application = value == "Application";
      } else if ((key == "Hidden" || key == "NoDisplay") && value == "true") {
        // Hidden and NoDisplay share this flag, and it is only ever set: a later "NoDisplay=false"
        // does not undo "Hidden=true".
        entry.hidden = true;
      }
    }
  }
  return entry;
}

std::vector<fs::path> data_directories() {
  std::vector<fs::path> dirs;
  // The user's own folder goes first, which lets its entries and icons take precedence over the
  // system's.
  if (const char* home_data = std::getenv("XDG_DATA_HOME")) {
    dirs.emplace_back(home_data);
  } else if (const char* home = std::getenv("HOME")) {
    dirs.push_back(fs::path(home) / ".local/share");
  }
  std::string_view system = "/usr/local/share:/usr/share";
  // An unset, empty or invalid UTF-8 value leaves the default pair of folders in place.
  if (const char* value = std::getenv("XDG_DATA_DIRS"); value && *value && valid_utf8(value)) system = value;
  for (;;) {
    size_t colon = system.find(':');
    // Without a colon the count is npos and the whole rest is taken, so "/a:/b" gives "/a" and
    // then "/b".
    dirs.emplace_back(system.substr(0, colon));
    if (colon == std::string_view::npos) break;
    system.remove_prefix(colon + 1);
  }
  return dirs;
}

void desktop_files(const fs::path& folder, std::vector<fs::path>& found) {
  std::set<std::pair<dev_t, ino_t>> visited;
  walk(folder, found, visited);
}

namespace {

std::vector<DesktopApp> walked_desktop_apps(std::span<const fs::path> data_dirs,
                                            std::vector<FolderStamp>* stamps) {
  std::vector<DesktopApp> apps;
  // Shared by all data directories, unlike the set of visited folders below, which starts empty
  // for each.
  std::set<std::string, std::less<>> seen;
  for (const fs::path& dir : data_dirs) {
    const fs::path applications = dir / "applications";
    std::vector<fs::path> files;
    std::set<std::pair<dev_t, ino_t>> visited;
    walk(applications, files, visited, stamps);
    // Sorted so that the outcome does not depend on the order in which the file system lists
    // entries.
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
      std::string relative = file.lexically_relative(applications).generic_string();
      if (!valid_utf8(relative) || !relative.ends_with(".desktop")) continue;
      std::string id = relative.substr(0, relative.size() - std::string_view(".desktop").size());
      // A subfolder becomes part of the id: "tools/edit.desktop" has the id "tools-edit".
      std::replace(id.begin(), id.end(), '/', '-');
      // The id is claimed before the entry is read. A hidden entry in the user's folder thus also
      // hides the system's entry of the same id, which would reappear if this came after the
      // checks below.
      if (!seen.insert(id).second) continue;
      // Only regular files: a named pipe would block the read, a device never end.
      if (!regular_file(file)) continue;
      auto text = read_file(file, kEntryLimit);
      if (!text || !valid_utf8(*text)) continue;
      DesktopEntry entry = DesktopEntry::parse(*text);
      if (!entry.name || !entry.application || entry.hidden) continue;
      apps.push_back(DesktopApp{.name = std::move(*entry.name),
                                .id = std::move(id),
                                .path = unicode::lossy_utf8(file.native()),
                                .startup_wm_class = std::move(entry.startup_wm_class)});
    }
  }
  std::vector<std::pair<std::string, DesktopApp>> keyed;
  keyed.reserve(apps.size());
  // `std::move` is only a cast here; the application is moved when the pair is built, after its
  // name has been lower-cased. The key is computed once for each entry instead of at each
  // comparison.
  for (DesktopApp& app : apps) keyed.emplace_back(unicode::to_lower(app.name), std::move(app));
  // Stable, so applications whose names differ only in case keep the order of their data
  // directories.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  apps.clear();
  for (auto& [key, app] : keyed) apps.push_back(std::move(app));
  return apps;
}

// A folder changed this close to its walk may change again within the same
// tick of its clock, unseen.
constexpr time_t kSettleSeconds = 2;

struct KnownApps {
  std::mutex mutex;
  std::vector<fs::path> dirs;
  std::vector<FolderStamp> stamps;
  std::shared_ptr<const std::vector<DesktopApp>> apps;
  time_t walked_at = 0;
};

// Compares folder times only, so it notices entries added, removed or renamed, in subfolders as
// well, because the walk stamped each folder it met.
bool unchanged(const std::vector<FolderStamp>& stamps, time_t walked_at) {
  for (const FolderStamp& stamp : stamps) {
    // A folder changed at second 100 and walked at 102 is walked again, as 100 + 2 is not below
    // 102; walked at 103, its stamp can be compared.
    if (stamp.changed && stamp.changed->first + kSettleSeconds >= walked_at) return false;
    struct stat info {};
    const bool exists = ::stat(stamp.path.c_str(), &info) == 0;
    if ((exists ? change_time(info) : std::nullopt) != stamp.changed) return false;
  }
  return true;
}

}  // namespace

std::vector<DesktopApp> desktop_apps(std::span<const fs::path> data_dirs) {
  return walked_desktop_apps(data_dirs, nullptr);
}

// The lock is held during the walk, so callers arriving meanwhile wait instead of walking in
// parallel. A new list replaces the pointer and never alters the old list, so results handed out
// earlier stay valid.
std::shared_ptr<const std::vector<DesktopApp>> known_desktop_apps(std::span<const fs::path> data_dirs) {
  static KnownApps known;
  std::lock_guard lock(known.mutex);
  if (known.apps && std::ranges::equal(known.dirs, data_dirs) && unchanged(known.stamps, known.walked_at))
    return known.apps;
  // Taken before the walk: a folder changed while the walk runs then counts as too recent, and the
  // next call walks again.
  const time_t walked_at = ::time(nullptr);
  std::vector<FolderStamp> stamps;
  known.apps = std::make_shared<const std::vector<DesktopApp>>(walked_desktop_apps(data_dirs, &stamps));
  known.dirs.assign(data_dirs.begin(), data_dirs.end());
  known.stamps = std::move(stamps);
  known.walked_at = walked_at;
  return known.apps;
}

std::vector<models::InstalledApplication> installed_applications() {
  const std::vector<fs::path> dirs = data_directories();
  std::vector<models::InstalledApplication> result;
  // Walks afresh on each call and owns its list, which is why the strings can be moved out; the
  // cached list is const and shared.
  for (DesktopApp& app : desktop_apps(dirs)) {
    result.push_back(
        {.name = std::move(app.name), .bundle_identifier = std::move(app.id), .path = std::move(app.path)});
  }
  return result;
}

std::optional<std::string> app_icon(const std::string& path) {
  // The path comes from the caller, so it must name an entry below a data directory before
  // anything is opened.
  auto entry_path = confined_entry(path);
  if (!entry_path) return std::nullopt;
  auto text = read_file(*entry_path, kEntryLimit);
  if (!text || !valid_utf8(*text)) return std::nullopt;
  std::optional<std::string> icon = DesktopEntry::parse(*text).icon;
  // A NUL would end the name the system opens before the extension checked.
  if (!icon || icon->empty() || icon->find('\0') != std::string::npos) return std::nullopt;

  std::optional<fs::path> chosen;
  const fs::path icon_path(*icon);
  if (icon_path.is_absolute()) {
    chosen = icon_path;
  } else {
    // A name, never a path: nothing may lead out of the icon folders.
    if (icon->find('/') != std::string::npos || icon->find("..") != std::string::npos) return std::nullopt;
    chosen = themed_icon(data_directories(), *icon);
  }
  if (!chosen) return std::nullopt;

  // The type follows from the extension alone, compared with case, and any other extension is
  // refused before the file is read.
  std::string_view media_type;
  if (chosen->extension() == ".png") {
    media_type = "image/png";
  } else if (chosen->extension() == ".svg") {
    media_type = "image/svg+xml";
  } else {
    return std::nullopt;
  }
  auto bytes = read_file(*chosen, kIconLimit);
  if (!bytes) return std::nullopt;
  return image_data_url(media_type, *bytes);
}

}  // namespace tavrin_core::platform::linux
