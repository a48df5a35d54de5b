// A desktop entry and the path an application setting stores for it: any
// bytes, the path up to the first line feed (below the applications folder)
// and the entry after it. Only an entry named inside the applications
// folder gives an icon, and only an image of the icon folders or a small
// .png or .svg file; a file beside them that is no image never comes back.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "core/platform/linux_apps.h"

namespace {

namespace fs = std::filesystem;
namespace linux = tavrin_core::platform::linux;

void write(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A data folder of our own: an icon in the theme, one in pixmaps, and a
// secret that is no image.
struct Tree {
  fs::path root;
  Tree() {
    std::string pattern = (fs::temp_directory_path() / "desktop-entry-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    root = pattern;
    write(root / "share/icons/hicolor/48x48/apps/tool.png", "theme icon");
    write(root / "share/pixmaps/pix.svg", "<svg/>");
    write(root / "share/secret", "the secret");
    write(root / "share/secret.png.txt", "the secret");
    fs::create_directories(root / "share/applications");
    ::setenv("XDG_DATA_HOME", (root / "share").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (root / "none").c_str(), 1);
  }
  ~Tree() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  fs::path applications() const { return root / "share/applications"; }
};

const Tree& tree() {
  static const Tree made;
  return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = linux::DesktopEntry::parse(text);
  for (const auto* value : {&parsed.name, &parsed.icon, &parsed.startup_wm_class})
    if (*value && (*value)->find('\n') != std::string::npos) std::abort();

  const Tree& t = tree();
  size_t feed = text.find('\n');
  std::string relative(text.substr(0, std::min(feed, size_t{200})));
  std::string_view entry = feed == std::string_view::npos ? std::string_view() : text.substr(feed + 1);
  const fs::path file = t.applications() / "app.desktop";
  write(file, entry);
  const std::string stored = (t.applications() / relative).string();
  auto icon = linux::app_icon(stored);
  if (icon) {
    // Named exactly as written, inside; never the secret.
    if (stored != file.string()) std::abort();
    const std::string secret = tavrin_core::platform::image_data_url("image/png", "the secret").substr(22);
    if (icon->find(secret) != std::string::npos) std::abort();
    if (!icon->starts_with("data:image/png;base64,") && !icon->starts_with("data:image/svg+xml;base64,"))
      std::abort();
  }
  fs::remove(file);
  return 0;
}
