#pragma once
// XDG data folders of a test's own: a user folder and system folders in a
// private temporary folder, with XDG_DATA_HOME and XDG_DATA_DIRS pointing at
// them while the tree lives. Desktop entries and icons are written into them.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "testing/temp_dir.h"

namespace tavrin_testing {

class XdgTree {
 public:
  // Folder 0 is the user's data folder, 1.. the system folders in order.
  explicit XdgTree(int system_folders = 2);

  std::filesystem::path folder(int index) const { return folders_.at(static_cast<size_t>(index)); }
  // Gives every folder below the "applications" folders the time `age` ago,
  // as folders that changed long before.
  void age_folders(std::chrono::seconds age) const;
  const TempDir& root() const { return dir_; }

  // Writes `applications/{relative}` below folder `index`; returns its path.
  std::filesystem::path entry(int index, const std::string& relative, std::string_view text) const;
  // A minimal application entry.
  std::filesystem::path app(int index, const std::string& relative, const std::string& name,
                            std::string_view extra_lines = "") const;
  // Writes `{relative}` below folder `index` (icons/hicolor/48x48/apps/a.png).
  std::filesystem::path file(int index, const std::string& relative, std::string_view bytes) const;

 private:
  TempDir dir_;
  std::vector<std::filesystem::path> folders_;
  std::unique_ptr<ScopedEnv> home_env_;
  std::unique_ptr<ScopedEnv> dirs_env_;
};

}  // namespace tavrin_testing
