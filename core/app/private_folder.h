#pragma once
// The data folder is made readable by its owner alone (0700, set explicitly
// rather than left to the umask), with any missing parents made as usual.
// What one start made is taken back when that start fails.

#include <expected>
#include <filesystem>
#include <vector>

namespace tavrin_core::app {

class PrivateFolder {
 public:
  PrivateFolder() = default;
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  // Unless kept: removes the folder with what was put into it when this
  // object made it, then the parents it made, while they are empty.
  ~PrivateFolder();

  // Makes `folder` and its missing parents. An existing folder is left as it is.
  std::expected<void, std::filesystem::filesystem_error> create(const std::filesystem::path& folder);
  void keep() { made_.clear(); }

 private:
  // Outermost first.
  std::vector<std::filesystem::path> made_;
};

}  // namespace tavrin_core::app
