#pragma once
// Shared pieces of the credential store tests: a temporary data folder, the
// captured log checked for every secret a test used, and small file helpers.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/base64.h"
#include "core/credentials.h"
#include "core/support/log.h"
#include "core/support/process.h"
#include "testing/temp_dir.h"

namespace tavrin_core::credentials::test {

namespace fs = std::filesystem;

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_text(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  ::chmod(path.c_str(), 0600);
}

inline unsigned mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

inline ino_t inode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

inline std::span<const unsigned char> bytes_of(std::string_view text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

inline Bytes to_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Runs Debian's python3 (with its python3-nacl) with `script`, giving `input` on standard input.
inline std::string python(const fs::path& folder, const std::string& script, std::string_view input = {}) {
  auto in = folder / "python-input";
  write_text(in, input);
  auto result = support::run_process({"/usr/bin/python3", "-c", script},
                                     {.env = {}, .timeout = std::chrono::seconds(30), .stdin_file = in});
  EXPECT_TRUE(result && result->success()) << (result ? result->err : result.error().message);
  return result ? result->out : std::string();
}

class CredentialsTest : public ::testing::Test {
 protected:
  // Every secret a test handles, checked against every captured log record
  // (as text and as base64).
  void secret(std::string_view value) {
    if (value.size() >= 4) secrets_.emplace_back(value);
    secrets_.push_back(base64::encode(bytes_of(value)));
  }

  void TearDown() override {
    for (const auto& record : capture_.records()) {
      for (const auto& s : secrets_) {
        EXPECT_EQ(record.message.find(s), std::string::npos)
            << "a secret reached the log: " << record.message;
      }
    }
  }

  fs::path data_dir() const { return dir_ / "data"; }
  fs::path file_path() const { return data_dir() / "credentials.json"; }

  tavrin_testing::TempDir dir_;
  support::log::Capture capture_{spdlog::level::trace};
  std::vector<std::string> secrets_;
};

}  // namespace tavrin_core::credentials::test
