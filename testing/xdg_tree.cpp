/*
 * Builds a temporary tree of XDG data folders, points XDG_DATA_HOME and XDG_DATA_DIRS at it, and
 * fills it with files on request. The constructor fixes the folder order that the later index
 * arguments use. Writing goes through one path: app composes an entry's text, entry puts it under
 * "applications", and file creates the parent folders and writes the bytes.
 */
#include "testing/xdg_tree.h"

#include <fstream>

namespace tavrin_testing {

XdgTree::XdgTree(int system_folders) {
  folders_.push_back(dir_ / "home-data");
  std::string system;
  for (int i = 1; i <= system_folders; ++i) {
    folders_.push_back(dir_ / ("system-" + std::to_string(i)));
    // The colon goes only between folders: two of them give ".../system-1:.../system-2", with no
    // empty element at either end.
    if (!system.empty()) system += ':';
    system += folders_.back().string();
  }
  for (const auto& folder : folders_) std::filesystem::create_directories(folder / "applications");
  home_env_ = std::make_unique<ScopedEnv>("XDG_DATA_HOME", folders_.front().c_str());
  dirs_env_ = std::make_unique<ScopedEnv>("XDG_DATA_DIRS", system.c_str());
}

void XdgTree::age_folders(std::chrono::seconds age) const {
  namespace fs = std::filesystem;
  const auto when = fs::file_time_type::clock::now() - age;
  for (const auto& folder : folders_) {
    const auto applications = folder / "applications";
    if (!fs::exists(applications)) continue;
    fs::last_write_time(applications, when);
    // Only folders are aged; files keep their own times. Creating a file later renews its folder's
    // time, so age the tree after writing.
    for (const auto& item : fs::recursive_directory_iterator(applications))
      if (item.is_directory()) fs::last_write_time(item.path(), when);
  }
}

std::filesystem::path XdgTree::file(int index, const std::string& relative, std::string_view bytes) const {
  const auto path = folder(index) / relative;
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  return path;
}

std::filesystem::path XdgTree::entry(int index, const std::string& relative, std::string_view text) const {
  return file(index, "applications/" + relative, text);
}

std::filesystem::path XdgTree::app(int index, const std::string& relative, const std::string& name,
                                   std::string_view extra_lines) const {
  std::string text = "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + name + "\n";
  text += extra_lines;
  return entry(index, relative, text);
}

}  // namespace tavrin_testing
