/*
 * Checks that kept audio is accepted and deleted only inside the data folder's
 * FailedTranscriptionAudio. A fixture builds real files, a folder with a similar name and symbolic
 * links that lead outside. One test asks which stored paths are accepted, the other removes a
 * mixed list and looks at what is left and logged.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "core/db/kept_audio.h"
#include "core/support/log.h"
#include "testing/temp_dir.h"

namespace tavrin_core::db {
namespace {

namespace fs = std::filesystem;

class KeptAudio : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(audio_);
    fs::create_directories(dir_ / "outside");
    // Its name begins with that of the audio folder, so a plain comparison of text prefixes would
    // wrongly accept it.
    fs::create_directories(data_ / "FailedTranscriptionAudioX");
    for (const auto& file : {audio_ / "A.wav", audio_ / "B.wav", data_ / "preferences.json",
                             dir_ / "outside/secret.wav", data_ / "FailedTranscriptionAudioX/A.wav"}) {
      std::ofstream(file) << "data";
    }
    // Both links lie inside the audio folder but lead out of it, one as the file itself and one as
    // a folder on the way.
    fs::create_symlink(dir_ / "outside/secret.wav", audio_ / "link.wav");
    fs::create_directory_symlink(dir_ / "outside", audio_ / "linkdir");
  }

  // Declared first because the two paths below are built from it.
  tavrin_testing::TempDir dir_;
  fs::path data_ = dir_ / "data";
  fs::path audio_ = data_ / "FailedTranscriptionAudio";
};

TEST_F(KeptAudio, OnlyPathsInsideTheFolderAreAccepted) {
  // A path that is refused has no value. An accepted one is expected in normal form, without "."
  // parts, and its file need not exist yet.
  struct Case {
    std::string stored;
    std::optional<fs::path> accepted;
  } cases[] = {
      {(audio_ / "A.wav").string(), audio_ / "A.wav"},
      {(data_ / "." / "FailedTranscriptionAudio" / "A.wav").string(), audio_ / "A.wav"},
      {(audio_ / "not-yet-written.wav").string(), audio_ / "not-yet-written.wav"},
      {(audio_ / ".." / "preferences.json").string(), std::nullopt},
      {(data_ / "FailedTranscriptionAudioX" / "A.wav").string(), std::nullopt},
      {(audio_ / "link.wav").string(), std::nullopt},
      {(audio_ / "linkdir" / "secret.wav").string(), std::nullopt},
      {(dir_ / "outside" / "secret.wav").string(), std::nullopt},
      {"FailedTranscriptionAudio/A.wav", std::nullopt},
      {audio_.string() + "/", std::nullopt},
      {audio_.string() + "/..", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(confined_audio_path(data_, c.stored), c.accepted) << c.stored;
  }
}

TEST_F(KeptAudio, RemovesOnlyConfinedFiles) {
  support::log::Capture capture(spdlog::level::warn);
  // One ordinary file, two paths that are refused and one inside the folder whose file is missing.
  const std::vector<std::string> stored = {(audio_ / "A.wav").string(),
                                           (audio_ / ".." / "preferences.json").string(),
                                           (audio_ / "link.wav").string(), (audio_ / "gone.wav").string()};
  remove_kept_audio(data_, stored);
  EXPECT_FALSE(fs::exists(audio_ / "A.wav"));
  EXPECT_TRUE(fs::exists(audio_ / "B.wav"));
  EXPECT_TRUE(fs::exists(data_ / "preferences.json"));
  // Asks about the link itself; exists() would follow it to its target.
  EXPECT_TRUE(fs::is_symlink(audio_ / "link.wav"));
  EXPECT_TRUE(fs::exists(dir_ / "outside/secret.wav"));
  EXPECT_TRUE(capture.contains(spdlog::level::warn, "tavrin_core::db",
                               "not removing audio outside FailedTranscriptionAudio: " + stored[1]));
  EXPECT_TRUE(capture.contains(spdlog::level::warn, "tavrin_core::db",
                               "not removing audio outside FailedTranscriptionAudio: " + stored[2]));
}

}  // namespace
}  // namespace tavrin_core::db
