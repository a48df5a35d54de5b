/*
 * Follows an update from the feed to the installed program: comparing versions, checking the
 * signed manifest, downloading a package against its digest and replacing the AppImage. The
 * manifest is JSON text carried as a string inside the feed document and the signature covers
 * exactly that text, so tests build the text, sign it and then wrap it. Key pairs are made on the
 * spot, and the server tests hand the public half to an updater that talks to a local HTTPS
 * server. Many failures are checked from both sides: the caller sees a fixed public message, and
 * the cause must appear in the log.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "core/runtime/runtime.h"
#include "core/support/log.h"
#include "core/updates/updater.h"
#include "sync_core/crypto.h"
#include "testing/https_server.h"
#include "testing/temp_dir.h"
#include "testing/test_ca.h"

namespace tavrin_core::updates {
namespace {

using namespace std::chrono_literals;
using tavrin_testing::HttpsServer;
using tavrin_testing::ScriptedReply;
using tavrin_testing::TempDir;
using tavrin_testing::TestCa;
namespace fs = std::filesystem;

// A signing key made for the test.
struct SigningKey {
  SigningKey() {
    // sodium_init() gives 0 the first time, 1 when the library is already set up and -1 on
    // failure. Several keys are made in one process, so 1 has to pass as well.
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(public_key.data(), secret.data());
  }
  std::string sign(std::string_view text) const {
    // A detached signature has a fixed size, so the buffer is allocated in full and the length
    // output can be left null.
    std::vector<unsigned char> signature(crypto_sign_BYTES);
    crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(text.data()),
                         text.size(), secret.data());
    return tavrin_sync_core::crypto::base64_encode(signature);
  }
  VerifyingKey public_key{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret{};
};

// The manifest goes in as a string value, so its quotes are escaped here and parsing the document
// gives back the very bytes that were signed.
std::string feed_document(std::string_view manifest, std::string_view signature) {
  nlohmann::ordered_json feed;
  feed["manifest"] = manifest;
  feed["signature"] = signature;
  return feed.dump();
}

// Holds a single package under a fixed key, which the feed tests look up by name whatever machine
// they run on.
std::string manifest_text(std::string_view version, std::string_view url, std::string_view sha256) {
  nlohmann::ordered_json manifest;
  manifest["version"] = version;
  manifest["packages"]["linux-x86_64"] = {{"url", url}, {"sha256", sha256}};
  return manifest.dump();
}

std::string sha256_hex(std::string_view data) {
  auto digest =
      tavrin_sync_core::crypto::sha256({reinterpret_cast<const uint8_t*>(data.data()), data.size()});
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (auto byte : digest) {
    // High half first: the byte 0xAF gives digits[10] and digits[15], so "af". The result is in
    // lower case, which the download test turns into capitals.
    out += digits[byte >> 4];
    out += digits[byte & 0xF];
  }
  return out;
}

// An existing file is truncated, so writing a shorter text over a package leaves nothing of it
// behind. The stream closes on return, which puts the content in place for the next reader.
void write_file(const fs::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Compares just the start of the message, because the causes end in details that the tests don't
// pin down.
bool logged_error_starting(const support::log::Capture& capture, std::string_view prefix) {
  for (const auto& record : capture.records_for("tavrin_core::updates")) {
    if (record.level == spdlog::level::err && record.message.starts_with(prefix)) return true;
  }
  return false;
}

TEST(VersionComparison, FollowsTheNumericRulesOfTheTable) {
  struct Case {
    const char* candidate;
    const char* current;
    bool newer;
  };
  const Case cases[] = {
      {"1.0.71", "1.0.70", true},   {"1.0.70", "1.0.70", false},  {"1.0.7", "1.0.70", false},
      {"1.0.70.1", "1.0.70", true}, {"1.0.70.0", "1.0.70", true}, {"1.0.70", "1.0.70.0", false},
      {"01.0.71", "1.0.70", true},  {"+2.0.0", "1.9.9", true},    {"18446744073709551615", "1", true},
      {"1.0.69", "1.0.70", false},  {"2", "1.99.99", true},
  };
  for (const auto& c : cases) {
    auto result = is_newer(c.candidate, c.current);
    ASSERT_TRUE(result) << c.candidate;
    EXPECT_EQ(*result, c.newer) << c.candidate << " against " << c.current;
  }
}

// Empty parts, blanks, letters and a minus sign are refused, and so is 18446744073709551616, one
// past the 64-bit limit, rather than wrapping round to 0. The caller sees just the public message,
// while the log also quotes the refused text.
TEST(VersionComparison, RefusesTextThatIsNotNumericWithOnlyThePublicMessage) {
  support::log::Capture capture;
  for (const char* bad : {"1.0.71-beta", "1..0", "1.0 .1", "", "1.0.a", "18446744073709551616", "1.-1"}) {
    // Without this, a record from an earlier round could satisfy the log check of this one.
    capture.clear();
    auto result = is_newer(bad, "1.0.70");
    ASSERT_FALSE(result) << bad;
    EXPECT_EQ(result.error().message(), retrieval_message);
    EXPECT_TRUE(logged_error_starting(capture, fmt::format("{} version \"{}\": ", retrieval_message, bad)))
        << bad;
  }
  // The current version has to be numeric too, not only the candidate.
  EXPECT_FALSE(is_newer("1.0.70", "x"));
}

class FeedTest : public ::testing::Test {
 protected:
  SigningKey key;
  // "ab" is no full digest. Reading the manifest takes it as it is, and nothing is downloaded in
  // these tests.
  std::string manifest = manifest_text("1.0.71", "https://example.test/p.AppImage", "ab");
};

TEST_F(FeedTest, VerifiesTheSignedTextAndReadsTheManifest) {
  // The added newline shows that white space after the base64 text doesn't spoil the signature.
  auto document = SignedManifest::parse(feed_document(manifest, key.sign(manifest) + "\n"));
  ASSERT_TRUE(document) << document.error();
  auto verified = document->verified(key.public_key);
  ASSERT_TRUE(verified) << verified.error().message();
  EXPECT_EQ(verified->version, "1.0.71");
  EXPECT_EQ(verified->packages.at("linux-x86_64").sha256, "ab");
}

TEST_F(FeedTest, RefusesTamperedOrBrokenDocumentsAndLogsTheCause) {
  // The same JSON values with other white space. The signature must fail, because it covers the
  // text and not the parsed content.
  auto pretty = nlohmann::ordered_json::parse(manifest).dump(2);
  std::string signature = key.sign(manifest);
  auto short_signature = signature;
  {
    // Dropping one of the 64 bytes and encoding again gives valid base64 of the wrong length,
    // which must be reported as malformed rather than as a failed check.
    auto bytes = *tavrin_sync_core::crypto::base64_decode(signature);
    bytes.pop_back();
    short_signature = tavrin_sync_core::crypto::base64_encode(bytes);
  }
  SigningKey other;
  struct Case {
    std::string name;
    SignedManifest document;
    VerifyingKey key;
    std::string cause_prefix;
  };
  // The last row is signed correctly, so its refusal shows that a good signature isn't enough: the
  // text must also have the manifest's required members.
  std::vector<Case> cases = {
      {"re-formatted", {pretty, signature}, key.public_key, "signature error"},
      {"63 bytes", {manifest, short_signature}, key.public_key, "the feed's signature is malformed"},
      {"not base64", {manifest, "@@@@"}, key.public_key, "the feed's signature is malformed"},
      {"other key", {manifest, signature}, other.public_key, "signature error"},
      {"signed non-manifest",
       {R"({"version":"1"})", key.sign(R"({"version":"1"})")},
       key.public_key,
       "missing field `packages`"},
  };
  support::log::Capture capture;
  for (const auto& c : cases) {
    capture.clear();
    auto result = c.document.verified(c.key);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().message(), retrieval_message) << c.name;
    EXPECT_TRUE(logged_error_starting(capture, fmt::format("{} {}", retrieval_message, c.cause_prefix)))
        << c.name;
  }
}

TEST_F(FeedTest, ReadsMembersLenientlyAndTypesStrictly) {
  // The unknown member with nested values must be skipped, not refused. Dumping the manifest as a
  // JSON string adds the quotes and escapes that the hand-written document needs.
  auto extra = R"({"manifest":)" + nlohmann::json(manifest).dump() +
               R"(,"note":[1,{"a":null}],"signature":")" + key.sign(manifest) + R"("})";
  ASSERT_TRUE(SignedManifest::parse(extra));
  auto missing = SignedManifest::parse(R"({"manifest":"{}"})");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("missing field `signature`"), std::string::npos);
  // A repeated member of the document is an error, unlike a repeated package key, where the last
  // value wins.
  auto twice = SignedManifest::parse(R"({"manifest":"{}","signature":"a","signature":"b"})");
  ASSERT_FALSE(twice);
  EXPECT_NE(twice.error().find("duplicate field `signature`"), std::string::npos);
  auto wrong_type = SignedManifest::parse(R"([1])");
  ASSERT_FALSE(wrong_type);
  EXPECT_NE(wrong_type.error().find("struct SignedManifest"), std::string::npos);
  // Text after the closing brace makes the whole document invalid.
  EXPECT_FALSE(SignedManifest::parse(R"({"manifest":"{}","signature":"a"} x)"));

  // A package key given twice keeps its last value.
  std::string repeated =
      R"({"version":"2","packages":{"linux-x86_64":{"url":"a","sha256":"1"},"linux-x86_64":{"url":"b","sha256":"2"}}})";
  // Built directly from its two members, without the outer document, since the point here is how
  // the signed text itself is read.
  auto verified = SignedManifest{repeated, key.sign(repeated)}.verified(key.public_key);
  ASSERT_TRUE(verified);
  EXPECT_EQ(verified->packages.at("linux-x86_64").url, "b");
}

TEST(VerifyingKey, TheBuiltInKeyIsValidAndBadKeysAreRefused) {
  auto updater = Updater::from_environment();
  EXPECT_EQ(updater.feed_url(), "https://download.tavrin.app/releases/desktop/update.json");
  EXPECT_EQ(updater.user_agent(), "Tavrin/1.0.70");
  // Four base64 characters hold three bytes, too few for a key.
  EXPECT_FALSE(parse_verifying_key("AAAA"));
  // 32 bytes that are no point of the curve.
  EXPECT_FALSE(parse_verifying_key("7P///////////////////////////////////////38="));
}

TEST(Installer, FollowsTheEnvironment) {
  {
    // Lives in its own block so that it is undone before the second setting below. A variable that
    // is set but empty still counts as set and gives an installer with an empty path.
    tavrin_testing::ScopedEnv env("APPIMAGE", "");
    auto updater = Updater::from_environment();
    ASSERT_TRUE(updater.installer());
    EXPECT_EQ(updater.installer()->appimage(), fs::path(""));
  }
  tavrin_testing::ScopedEnv env("APPIMAGE", nullptr);
  EXPECT_FALSE(Updater::from_environment().installer());
  EXPECT_EQ(Installer::file_name("1.0.71"), "Tavrin-1.0.71.AppImage");
}

// Works out the expected key from uname() rather than from the updater, so the two can disagree.
// 32-bit ARM names fold into armv7 and older x86 names into i686; others pass unchanged, so x86_64
// gives "linux-x86_64".
TEST(Installer, ThePackageKeyNamesTheProcessorThisRunsOn) {
  // The kernel's name of the machine, as the build's package names are.
  utsname system{};
  ASSERT_EQ(::uname(&system), 0);
  std::string machine = system.machine;
  if (machine == "armv7l" || machine == "armv8l") machine = "armv7";
  if (machine == "i386" || machine == "i586") machine = "i686";
  EXPECT_EQ(Installer::package_key(), "linux-" + machine);
}

class UpdaterServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime = std::move(*runtime::Runtime::create({.workers = 2, .blocking_threads = 2}));
  }

  // Points the updater at the local server, with the test's key and a TLS context made for the
  // test CA, so genuine requests and signature checks run. The read limit is a parameter because
  // the stalled-server test needs a short one, while the others should never reach it.
  Updater updater(std::chrono::milliseconds read_limit = 5000ms) {
    UpdaterOptions options;
    options.feed_url = server.base_url() + "/releases/desktop/update.json";
    options.verifying_key = key.public_key;
    options.tls = TestCa::shared().client_context();
    options.limits = {.connect = 2000ms, .read = read_limit};
    return Updater(std::move(options));
  }

  // Joins two layers of result: the outer one tells whether the task ran, the inner one how the
  // download went. A task that didn't run is reported here and turned into an ordinary error, so
  // callers have one result to check.
  std::expected<void, CommandError> download(const Updater& updater, const Package& package,
                                             const fs::path& target) {
    auto result = runtime->block_on(updater.download(*runtime, package, target));
    EXPECT_TRUE(result) << result.error().display();
    return result ? *result : std::unexpected(CommandError("no result"));
  }

  std::unique_ptr<runtime::Runtime> runtime;
  HttpsServer server;
  SigningKey key;
  TempDir dir;
};

TEST_F(UpdaterServerTest, FetchesTheFeedWithTheUserAgent) {
  auto text = manifest_text("1.0.71", server.base_url() + "/p", "00");
  server.on("/releases/desktop/update.json", ScriptedReply::json(200, feed_document(text, key.sign(text))));
  auto u = updater();
  auto manifest = runtime->block_on(u.manifest());
  ASSERT_TRUE(manifest && *manifest);
  EXPECT_EQ((*manifest)->version, "1.0.71");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].method, "GET");
  EXPECT_EQ(server.requests()[0].header("User-Agent"), "Tavrin/1.0.70");
}

TEST_F(UpdaterServerTest, FeedFailuresShowOnlyTheRetrievalMessage) {
  auto text = manifest_text("1.0.71", "x", "00");
  auto tampered = text;
  // Both versions are six characters long, so only the content changes. The signature sent with
  // this text belongs to the untouched one.
  tampered.replace(tampered.find("1.0.71"), 6, "9.9.99");
  struct Case {
    ScriptedReply reply;
    std::string cause;
  };
  // The 503 row has a body that isn't JSON either, yet the status is the expected cause, so the
  // status is judged before the body.
  const Case cases[] = {
      {ScriptedReply::json(200, feed_document(tampered, key.sign(text))), "signature error"},
      {ScriptedReply::json(503, "busy"), "HTTP status 503"},
      {ScriptedReply::json(200, "<html>"), "expected value at line 1 column 1"},
  };
  support::log::Capture capture;
  auto u = updater();
  for (const auto& c : cases) {
    capture.clear();
    server.enqueue("/releases/desktop/update.json", c.reply);
    auto manifest = runtime->block_on(u.manifest());
    ASSERT_TRUE(manifest);
    ASSERT_FALSE(*manifest) << c.cause;
    EXPECT_EQ(manifest->error().message(), retrieval_message);
    EXPECT_TRUE(logged_error_starting(capture, fmt::format("{} {}", retrieval_message, c.cause))) << c.cause;
  }
}

TEST_F(UpdaterServerTest, AStalledServerTripsTheReadLimit) {
  server.on("/releases/desktop/update.json", ScriptedReply::silent());
  server.on("/p", ScriptedReply::silent());
  // Shortened from 5 s so that both stalled requests fail quickly. The same limit guards the feed
  // and the package, each with its own public message.
  auto u = updater(300ms);
  auto manifest = runtime->block_on(u.manifest());
  ASSERT_TRUE(manifest);
  ASSERT_FALSE(*manifest);
  EXPECT_EQ(manifest->error().message(), retrieval_message);
  auto result = download(u, {server.base_url() + "/p", "00"}, dir / "Updates" / "Tavrin-1.0.71.AppImage");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), download_message);
}

TEST_F(UpdaterServerTest, DownloadsAndVerifiesAnUpperCaseDigest) {
  std::string body(300000, '\0');
  // The pattern repeats every 251 bytes, which doesn't line up with buffers sized in powers of
  // two, so a lost or misplaced block changes the content. It also contains zero bytes, which
  // would cut the body short if it were handled as a C string.
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 % 251);
  server.on("/p", ScriptedReply::json(200, body));
  auto folder = dir / "Updates";
  fs::create_directories(folder);
  write_file(folder / "Tavrin-1.0.69.AppImage", "old package");
  auto target = folder / "Tavrin-1.0.71.AppImage";
  auto digest = sha256_hex(body);
  // The manifest may give the digest in capitals, so the comparison has to ignore case. The cast
  // to unsigned char is needed because toupper() is undefined for negative values.
  for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto u = updater();
  ASSERT_TRUE(download(u, {server.base_url() + "/p", digest}, target));
  EXPECT_EQ(read_file(target), body);
  EXPECT_FALSE(fs::exists(folder / "Tavrin-1.0.69.AppImage")) << "older packages go with the folder";
  // The download's partial file must not remain beside the finished package.
  EXPECT_FALSE(fs::exists(folder / "Tavrin-1.0.71.part"));
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  // The mask leaves out the file type bits. The package is readable and writable by its owner
  // only, and not executable.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // Present and correct: no request, the folder untouched.
  write_file(folder / "other", "kept");
  ASSERT_TRUE(download(u, {server.base_url() + "/p", digest}, target));
  // Still the one request from the first download: the file on disk matched its digest, so it was
  // reused.
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_TRUE(fs::exists(folder / "other"));

  // Present but wrong: the folder is emptied and the package fetched again.
  write_file(target, "damaged");
  ASSERT_TRUE(download(u, {server.base_url() + "/p", digest}, target));
  EXPECT_EQ(server.requests().size(), 2u);
  // The extra file survived the call that found a good package, but goes when a damaged one forces
  // a fresh start.
  EXPECT_FALSE(fs::exists(folder / "other"));
  EXPECT_EQ(read_file(target), body);
}

TEST_F(UpdaterServerTest, AWrongDigestOrAnErrorStatusLeavesNoFile) {
  server.on("/p", ScriptedReply::json(200, "package bytes"));
  server.on("/missing", ScriptedReply::json(404, "no"));
  auto folder = dir / "Updates";
  auto target = folder / "Tavrin-1.0.71.AppImage";
  auto u = updater();
  support::log::Capture capture;
  // Has the length and form of a real digest, so the refusal comes from comparing it with the body
  // and not from its format.
  auto wrong = std::string(64, '0');
  auto result = download(u, {server.base_url() + "/p", wrong}, target);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), download_message);
  EXPECT_TRUE(
      logged_error_starting(capture, fmt::format("{} the package's SHA-256 is {}, not {}", download_message,
                                                 sha256_hex("package bytes"), wrong)));
  // The test never creates this folder, and is_empty() throws for a missing path, so this also
  // shows that the download made it. Neither the package nor a partial file is left inside.
  EXPECT_TRUE(fs::is_empty(folder));

  result = download(u, {server.base_url() + "/missing", wrong}, target);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), download_message);
  EXPECT_TRUE(fs::is_empty(folder));
}

TEST(InstallerTest, ReplacesTheAppImageAtomicallyKeepingItsMode) {
  TempDir dir;
  auto appimage = dir / "Tavrin.AppImage";
  write_file(appimage, "old");
  // An unusual mode on purpose: neither the package's 0600 nor a typical default could pass for it
  // afterwards.
  fs::permissions(appimage, fs::perms(0751));
  auto package = dir / "package";
  write_file(package, "new program");
  fs::permissions(package, fs::perms(0600));
  auto installed = Installer(appimage).install(package);
  ASSERT_TRUE(installed) << installed.error().message();
  EXPECT_EQ(*installed, appimage);
  EXPECT_EQ(read_file(appimage), "new program");
  EXPECT_EQ(fs::status(appimage).permissions(), fs::perms(0751));
  // The name used while replacing is a hidden one in the same folder, where a rename can swap the
  // program in one step. It must be gone afterwards.
  EXPECT_FALSE(fs::exists(dir / ".Tavrin.AppImage.update"));
  EXPECT_TRUE(fs::exists(package)) << "the package stays for the next check to remove";
}

TEST(InstallerTest, ReportsPathsWithoutNameAndUnwritableFolders) {
  // The package doesn't exist either, yet the message speaks of the target's missing name, so that
  // problem is the one reported.
  auto nameless = Installer("/").install("/nonexistent");
  ASSERT_FALSE(nameless);
  EXPECT_EQ(nameless.error().message(), "/ has no file name.");

  // Folder permissions don't hold root back, so the refusal below can't be provoked there. The
  // check above has already run by then.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes to any folder";
  TempDir dir;
  auto folder = dir / "apps";
  fs::create_directories(folder);
  write_file(folder / "Tavrin.AppImage", "old");
  write_file(dir / "package", "new");
  // Takes away the right to create files in the folder while the AppImage itself stays writable,
  // so the refusal comes from the folder alone.
  fs::permissions(folder, fs::perms(0555));
  auto denied = Installer(folder / "Tavrin.AppImage").install(dir / "package");
  // Restored before the first ASSERT, which could leave the test early and keep the temporary
  // folder from being removed.
  fs::permissions(folder, fs::perms(0755));
  ASSERT_FALSE(denied);
  // The caller gets the system's own text for EACCES, not one of the fixed update messages.
  EXPECT_EQ(denied.error().message(), std::error_code(EACCES, std::generic_category()).message());
  EXPECT_EQ(read_file(folder / "Tavrin.AppImage"), "old");
}

}  // namespace
}  // namespace tavrin_core::updates
