#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "core/credentials/file.h"
#include "core/tests/credentials_test_support.h"

namespace tavrin_core::credentials::test {
namespace {

using file::FileCredentialStore;

constexpr const char* target = "tavrin_core::credentials::file";

// The file's text as Python writes the same members: sorted, two-space
// indent, UTF-8 as it is, standard base64 values.
std::string expected_text(const fs::path& folder,
                          const std::vector<std::pair<std::string, std::string>>& members) {
  std::string input;
  for (const auto& [name, value] : members) input += name + "\t" + base64::encode(bytes_of(value)) + "\n";
  return python(folder,
                "import sys, json\n"
                "m = dict(l.rstrip('\\n').split('\\t') for l in sys.stdin.read().splitlines(True))\n"
                "sys.stdout.write(json.dumps(m, indent=2, sort_keys=True, ensure_ascii=False))\n",
                input);
}

class FileStore : public CredentialsTest {
 protected:
  FileCredentialStore store_{file_path()};
};

TEST_F(FileStore, FreshFolderThenWritesGiveThePrivateSortedFile) {
  EXPECT_EQ(store_.read_bytes("app.sync", "space_key"), std::nullopt);
  EXPECT_TRUE(capture_.records().empty());
  EXPECT_FALSE(fs::exists(data_dir()));

  secret("first secret");
  ASSERT_TRUE(store_.write("app.sync", "space_key", "first secret"));
  EXPECT_EQ(mode_of(file_path()), 0600u);
  EXPECT_EQ(mode_of(data_dir()), 0700u);
  EXPECT_FALSE(fs::exists(data_dir() / "credentials.json.tmp"));
  EXPECT_EQ(read_text(file_path()), expected_text(dir_.path(), {{"app.sync/space_key", "first secret"}}));

  // Names in byte order (upper case before lower, UTF-8 after ASCII); a
  // rewrite replaces the value.
  const Bytes binary{0x00, 0xFF, 0x80, 0x0A};
  secret("second");
  ASSERT_TRUE(store_.write("b", "\xC3\xA9t\xC3\xA9", "second"));
  ASSERT_TRUE(store_.write("B", "x", "third"));
  ASSERT_TRUE(store_.write_bytes("app.sync", "space_key", binary));
  std::string binary_text(binary.begin(), binary.end());
  EXPECT_EQ(read_text(file_path()), expected_text(dir_.path(), {{"B/x", "third"},
                                                                {"app.sync/space_key", binary_text},
                                                                {"b/\xC3\xA9t\xC3\xA9", "second"}}));
  EXPECT_EQ(store_.read_bytes("app.sync", "space_key"), binary);
  // Not valid UTF-8: no text.
  EXPECT_EQ(store_.read("app.sync", "space_key"), std::nullopt);
  EXPECT_EQ(store_.read("b", "\xC3\xA9t\xC3\xA9"), "second");

  ASSERT_TRUE(store_.remove("B", "x"));
  ASSERT_TRUE(store_.remove("B", "x"));  // no such member: nothing to do
  ASSERT_TRUE(store_.remove("app.sync", "space_key"));
  ASSERT_TRUE(store_.remove("b", "\xC3\xA9t\xC3\xA9"));
  EXPECT_EQ(read_text(file_path()), "{}");
  EXPECT_TRUE(capture_.records_for(target).empty());
}

TEST_F(FileStore, ValuesThatAreNotCanonicalBase64ReadAsMissingAndSurviveOtherWrites) {
  struct Case {
    const char* value;
    const char* why;
  };
  const Case cases[] = {
      {"QQ", "no padding"},        {"QR==", "unused bits set"}, {"QQ=", "short padding"},
      {"Q Q==", "a space inside"}, {"QQ==\\n", "a line feed"},  {"QQ-_", "the URL alphabet"},
      {"QQ===", "extra padding"},  {"====", "padding only"},    {"", "empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    std::string text = std::string("{\"x/bad\": \"") + c.value + "\", \"x/good\": \"QQ==\"}";
    write_text(file_path(), text);
    if (std::string_view(c.value).empty()) {
      // The empty text is the canonical form of no bytes.
      EXPECT_EQ(store_.read_bytes("x", "bad"), Bytes{});
      continue;
    }
    EXPECT_EQ(store_.read_bytes("x", "bad"), std::nullopt);
    EXPECT_EQ(store_.read_bytes("x", "good"), to_bytes("A"));
    ASSERT_TRUE(store_.write("x", "other", "B"));
    EXPECT_NE(read_text(file_path()).find(std::string("\"x/bad\": \"") + c.value + "\""), std::string::npos);
  }
  EXPECT_TRUE(capture_.records_for(target).empty());
}

TEST_F(FileStore, TheLaterOfTwoEqualNamesWins) {
  write_text(file_path(), R"({"x/y": "QQ==", "x/y": "Qg=="})");
  EXPECT_EQ(store_.read("x", "y"), "B");
}

TEST_F(FileStore, AnUnreadableFileReadsEmptyAndIsKeptAsideBeforeItIsReplaced) {
  // Each holds a secret-like text the log must not quote.
  const std::string hidden = "c2VjcmV0IHNlZWQgYnl0ZXM=";
  secret("secret seed bytes");
  const std::string cases[] = {
      "{\"app/key\": \"" + hidden + "\" \"app/other\": 1}",  // broken JSON right after the secret
      "{\"app/key\": \"" + hidden,                           // cut off
      "[\"" + hidden + "\"]",                                // not an object
      "{\"app/key\": \"" + hidden + "\", \"app/n\": 5}",     // a member that is neither form
      "\xEF\xBB" + hidden,                                   // not UTF-8 JSON at all
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    capture_.clear();
    fs::remove(data_dir() / "credentials.json.unreadable");
    write_text(file_path(), text);
    EXPECT_EQ(store_.read_bytes("app", "key"), std::nullopt);
    EXPECT_EQ(store_.read_bytes("app", "key"), std::nullopt);
    auto errors = capture_.records_for(target);
    ASSERT_EQ(errors.size(), 2u);
    for (const auto& e : errors) {
      EXPECT_EQ(e.level, spdlog::level::err);
      EXPECT_TRUE(e.message.starts_with("could not read " + file_path().string() + ": ")) << e.message;
      EXPECT_EQ(e.message.find(hidden.substr(0, 8)), std::string::npos) << e.message;
    }

    secret("new value");
    ASSERT_TRUE(store_.write("app", "new", "new value"));
    EXPECT_EQ(read_text(data_dir() / "credentials.json.unreadable"), text);
    EXPECT_EQ(mode_of(data_dir() / "credentials.json.unreadable"), 0600u);
    EXPECT_EQ(read_text(file_path()), expected_text(dir_.path(), {{"app/new", "new value"}}));
  }
}

TEST_F(FileStore, AFailedSaveKeepsTheEarlierFileAndAStaleTemporaryFileIsRemoved) {
  secret("kept value");
  ASSERT_TRUE(store_.write("s", "a", "kept value"));
  const std::string before = read_text(file_path());
  // A temporary path that cannot be removed: a folder with something in it.
  const fs::path temporary = data_dir() / "credentials.json.tmp";
  fs::create_directories(temporary / "inside");
  capture_.clear();
  EXPECT_FALSE(store_.write("s", "b", "lost value"));
  EXPECT_FALSE(store_.remove("s", "a"));
  EXPECT_EQ(read_text(file_path()), before);
  auto errors = capture_.records_for(target);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].level, spdlog::level::err);
  EXPECT_TRUE(errors[0].message.starts_with("could not save " + file_path().string() + ": "))
      << errors[0].message;

  // An interrupted save's leftover file is replaced by the next save.
  fs::remove_all(temporary);
  write_text(temporary, "{\"half");
  ASSERT_TRUE(store_.write("s", "b", "second"));
  EXPECT_FALSE(fs::exists(temporary));
  EXPECT_EQ(store_.read("s", "a"), "kept value");
  EXPECT_EQ(store_.read("s", "b"), "second");

  // A data folder that cannot be made (a file stands in its place).
  FileCredentialStore blocked(dir_ / "plain-file" / "credentials.json");
  write_text(dir_ / "plain-file", "x");
  EXPECT_FALSE(blocked.write("s", "a", "v"));
}

TEST_F(FileStore, OnlyAPrivateFileOfTheUserIsTrusted) {
  secret("owned value");
  ASSERT_TRUE(store_.write("s", "a", "owned value"));
  // Readable by others: made private again, and still read.
  ASSERT_EQ(::chmod(file_path().c_str(), 0644), 0);
  EXPECT_EQ(store_.read("s", "a"), "owned value");
  EXPECT_EQ(mode_of(file_path()), 0600u);

  if (::geteuid() != 0) GTEST_SKIP() << "changing a file's owner needs root";
  const std::string before = read_text(file_path());
  ASSERT_EQ(::chown(file_path().c_str(), 4242, 4242), 0);
  capture_.clear();
  EXPECT_EQ(store_.read("s", "a"), std::nullopt);
  ASSERT_EQ(capture_.records_for(target).size(), 1u);
  EXPECT_NE(capture_.records_for(target)[0].message.find("belongs to another user"), std::string::npos);
  // The foreign file is kept aside, not trusted and not lost.
  ASSERT_TRUE(store_.write("s", "b", "v"));
  EXPECT_EQ(read_text(data_dir() / "credentials.json.unreadable"), before);
  EXPECT_EQ(store_.read("s", "a"), std::nullopt);
  EXPECT_EQ(store_.read("s", "b"), "v");
}

TEST_F(FileStore, ConcurrentWritersKeepEachOthersMembers) {
  constexpr int threads = 4, each = 20;
  std::vector<std::thread> writers;
  for (int t = 0; t < threads; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < each; ++i) store_.write("s" + std::to_string(t), std::to_string(i), "v");
    });
  }
  for (auto& w : writers) w.join();
  auto entries = store_.entries();
  EXPECT_EQ(entries.size(), static_cast<size_t>(threads * each));
  EXPECT_TRUE(capture_.records_for(target).empty());
}

}  // namespace
}  // namespace tavrin_core::credentials::test
