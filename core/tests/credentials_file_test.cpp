#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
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
  for (const auto& [name, value] : members)
    input += name + "\t" + tavrin_sync_core::crypto::base64_encode(bytes_of(value)) + "\n";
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

// The failure a damaged file gives, with where its bytes are kept.
std::string unreadable(const fs::path& path, std::string_view reason, const fs::path& kept) {
  return fmt::format(fmt::runtime(file::unreadable_message), path.string(), reason, kept.string());
}

TEST_F(FileStore, ADamagedFileFailsReadsAndWritesAndIsKeptAside) {
  // Each holds a secret-like text the log and the failure must not quote.
  const std::string hidden = "c2VjcmV0IHNlZWQgYnl0ZXM=";
  secret("secret seed bytes");
  struct Case {
    std::string text;
    std::string reason;
  };
  const std::string deep = std::string(20, '[') + std::string(20, ']');
  const Case cases[] = {
      {"{\"app/key\": \"" + hidden + "\" \"app/other\": 1}", "not valid JSON (at byte 50)"},
      {"{\"app/key\": \"" + hidden, "not valid JSON (at byte 38)"},
      {"[\"" + hidden + "\"]", "not a JSON object"},
      {"{\"app/key\": \"" + hidden + "\", \"app/n\": 5}",
       "the value of \"app/n\" is neither a text nor an object"},
      {"\xEF\xBB" + hidden, "not valid JSON (at byte 3)"},
      // Numbers beyond a double, anywhere in the file.
      {"{\"app/key\": \"" + hidden + "\", \"app/x\": {\"keyring\": 1e999}}", "a number is out of range"},
      {"{\"app/key\": \"" + hidden + "\", \"app/x\": {\"v\": -1E+400}}", "a number is out of range"},
      // Nesting that the rewrite would recurse into.
      {"{\"app/key\": \"" + hidden + "\", \"app/x\": {\"v\": " + deep + "}}",
       "values are nested deeper than 16 levels"},
      {"{\"app/key\": " + std::string(100000, '['), "values are nested deeper than 16 levels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80));
    capture_.clear();
    fs::remove(data_dir() / "credentials.json.unreadable");
    write_text(file_path(), c.text);
    const auto expected = unreadable(file_path(), c.reason, data_dir() / "credentials.json.unreadable");
    for (int round = 0; round < 2; ++round) {
      auto loaded = store_.load_bytes("app", "key");
      ASSERT_FALSE(loaded);
      EXPECT_EQ(loaded.error(), expected);
    }
    EXPECT_EQ(store_.read_bytes("app", "key"), std::nullopt);
    auto errors = capture_.records_for(target);
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors[0].level, spdlog::level::err);
    EXPECT_EQ(errors[0].message, "could not read " + file_path().string() + ": " + c.reason);

    // Writes leave the damaged file in place: it may hold this device's identity.
    secret("new value");
    EXPECT_FALSE(store_.write("app", "new", "new value"));
    EXPECT_FALSE(store_.remove("app", "key"));
    EXPECT_EQ(read_text(file_path()), c.text);
    EXPECT_EQ(read_text(data_dir() / "credentials.json.unreadable"), c.text);
    EXPECT_EQ(mode_of(data_dir() / "credentials.json.unreadable"), 0600u);
    EXPECT_FALSE(fs::exists(data_dir() / "credentials.json.unreadable.1"));
  }

  // Once it is removed, the store starts afresh; the copy stays.
  fs::remove(file_path());
  ASSERT_TRUE(store_.write("app", "new", "new value"));
  EXPECT_EQ(read_text(file_path()), expected_text(dir_.path(), {{"app/new", "new value"}}));
  EXPECT_TRUE(fs::exists(data_dir() / "credentials.json.unreadable"));
}

TEST_F(FileStore, EveryDamageIsKeptInACopyOfItsOwn) {
  const std::string first = "{\"app/key\": \"QQ==\"", second = "{\"app/key\": \"Qg==\"";
  write_text(file_path(), first);
  ASSERT_FALSE(store_.load_bytes("app", "key"));
  // Another damage later: the earlier copy is never replaced.
  write_text(file_path(), second);
  auto loaded = store_.load_bytes("app", "key");
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), unreadable(file_path(), "not valid JSON (at byte 19)",
                                       data_dir() / "credentials.json.unreadable.1"));
  // A name taken by something else is passed over.
  fs::create_directories(data_dir() / "credentials.json.unreadable.2");
  write_text(file_path(), "{\"app/key\": 3");
  loaded = store_.load_bytes("app", "key");
  ASSERT_FALSE(loaded);
  EXPECT_NE(loaded.error().find("it is kept as " + (data_dir() / "credentials.json.unreadable.3").string()),
            std::string::npos);
  EXPECT_EQ(read_text(data_dir() / "credentials.json.unreadable"), first);
  EXPECT_EQ(read_text(data_dir() / "credentials.json.unreadable.1"), second);
  EXPECT_EQ(read_text(data_dir() / "credentials.json.unreadable.3"), "{\"app/key\": 3");
}

TEST_F(FileStore, AFileThatCannotBeOpenedStaysWhereItIs) {
  // A named pipe would block a plain read; a folder is no file.
  ASSERT_EQ(::mkfifo(file_path().c_str(), 0600), -1);  // the data folder does not exist yet
  fs::create_directories(data_dir());
  ASSERT_EQ(::mkfifo(file_path().c_str(), 0600), 0);
  auto loaded = store_.load_bytes("app", "key");
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), unreadable(file_path(), "not a regular file", file_path()));
  EXPECT_FALSE(store_.write("app", "key", "v"));
  EXPECT_FALSE(fs::exists(data_dir() / "credentials.json.unreadable"));
  fs::remove(file_path());
  fs::create_directories(file_path());
  loaded = store_.load_bytes("app", "key");
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), unreadable(file_path(), "not a regular file", file_path()));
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
  // Another user's file is not trusted, and not lost: kept aside, and left in place.
  auto loaded = store_.load_bytes("s", "a");
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), unreadable(file_path(), "the file belongs to another user",
                                       data_dir() / "credentials.json.unreadable"));
  EXPECT_FALSE(store_.write("s", "b", "v"));
  EXPECT_EQ(read_text(data_dir() / "credentials.json.unreadable"), before);
  EXPECT_EQ(read_text(file_path()), before);
}

TEST_F(FileStore, ConcurrentWritersKeepEachOthersMembers) {
  constexpr int threads = 4, each = 20;
  std::vector<std::thread> writers;
  for (int t = 0; t < threads; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < each; ++i) store_.write(fmt::format("s{}", t), std::to_string(i), "v");
    });
  }
  for (auto& w : writers) w.join();
  auto entries = store_.entries();
  EXPECT_EQ(entries.size(), static_cast<size_t>(threads * each));
  EXPECT_TRUE(capture_.records_for(target).empty());
}

}  // namespace
}  // namespace tavrin_core::credentials::test
