// Devices of one account, each with its own database file, key store and
// engine, syncing through the loopback sync service.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>

#include "sync_core/engine.h"
#include "sync_core/jcs.h"
#include "sync_core/record.h"
#include "sync_core/tests/sync_device_checks.h"

namespace tavrin_sync_core {
namespace {

using engine::SyncReport;
using nlohmann::ordered_json;
using tavrin_testing::ScriptedReply;
using tavrin_testing::SyncService;
using tavrin_testing::SyncTestDevice;
using testing::prompt;
using testing::query;
using testing::rows;

// Runs several devices in one process against a loopback service and checks what a pass reports,
// what lands in each database and what the service has logged. An edit through a device's app
// marks its row in sync_rows; the engine's pass pushes the marked rows and then pulls pages, and
// another device sees the edit on its own next pass. Tests disturb that path with scripted
// replies, altered pages, hand-signed changes and SQL run directly on a device's file. Devices
// must share this account and be enrolled first, and the writer has to pass before the reader.
constexpr const char* kAccount = "txn-1";

// Two results are nested: whether the lookup worked, and whether the prompt exists. A failed
// lookup is recorded as a test failure, so a caller that expects no prompt cannot pass because of
// a database error.
std::optional<tavrin_core::models::Prompt> find(SyncTestDevice& device, const std::string& id) {
  auto found = device.app().find_prompt(id);
  EXPECT_TRUE(found);
  return found ? *found : std::nullopt;
}

// For passes that should succeed; tests that expect a failure call the engine directly. After a
// failure it returns an empty report, so the test goes on and shows its later checks too. The
// numbers in a report stand in the order pushed, pulled, conflicts, failed.
SyncReport pass(SyncTestDevice& device) {
  auto report = device.engine().sync();
  EXPECT_TRUE(report) << report.error().display();
  return report ? *report : SyncReport{};
}

// Opens its own connection to the device's file and so goes around both the app and the engine.
// Tests use it to set up a state that normal calls would not produce, such as equal edit times.
void execute(SyncTestDevice& device, const std::string& sql) {
  auto conn = testing::open_or_fail(device.database_path());
  testing::exec(conn, sql);
}

// Wall-clock time, because it is written into changed_ms next to the times of real edits. Two
// tests add 3'600'000, one hour, to land ahead of any stamp made so far.
int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Reads the requests rather than the stored changes, since only they show how the rows were split
// into batches. The prefix match lets a query string follow the path.
std::vector<ordered_json> posted_batches(SyncService& service) {
  std::vector<ordered_json> out;
  for (const auto& request : service.requests()) {
    if (request.method == "POST" && request.target.starts_with("/api/v1/sync/changes")) {
      out.push_back(ordered_json::parse(request.body)["changes"]);
    }
  }
  return out;
}

class SyncEngineTest : public ::testing::Test {
 protected:
  // Creates both devices on the same account, but enrolls neither; a test decides when that
  // happens.
  SyncEngineTest() : desk(service, kAccount, "dev-desk"), laptop(service, kAccount, "dev-laptop") {}

  // The order matters: the recovery key that the laptop joins with belongs to the space the desk
  // creates. No pass runs here, so prompts saved earlier are still waiting to be pushed
  // afterwards.
  void enroll_both() {
    desk.create_space("Desk");
    laptop.join_space(desk.recovery_key(), "Laptop");
  }

  // The id given within the space, which record clocks and authorship use, not the account's
  // "dev-desk". The device must be enrolled, because the state is read without a check.
  std::string device_id(SyncTestDevice& device) { return device.engine().state()->sync_device_id; }

  // A change signed by `author`'s key and sealed under the space key, as the
  // service would hand it out; `plaintext` names whatever row it likes.
  ordered_json crafted_change(SyncTestDevice& author, uint64_t seq, const std::string& record_key,
                              const std::string& plaintext, uint32_t epoch = 0) {
    return crafted_change(author, seq, record_key, plaintext, epoch, *author.engine().space_key());
  }
  // The same sealed under `sealing_key`, which need not be the space key.
  ordered_json crafted_change(SyncTestDevice& author, uint64_t seq, const std::string& record_key,
                              const std::string& plaintext, uint32_t epoch, const Key& sealing_key) {
    // The space id and the author's id come from the device's own state, so the author has to be
    // enrolled.
    auto state = *author.engine().state();
    Nonce nonce;
    crypto::random_bytes(nonce);
    auto sealed = *record::seal(sealing_key, state.space_id, record_key, epoch, plaintext, nonce);
    // The signature covers the record key, the epoch, the base sequence 0 and the sealed bytes.
    // The sequence is not among them, so a test may serve the change under any number. The
    // base_seq below must stay 0 to match what was signed.
    auto signature = *author.keystore().sign(crypto::record_signature_message(record_key, epoch, 0, sealed));
    return ordered_json{{"seq", seq},
                        {"record_key", record_key},
                        {"epoch", epoch},
                        {"ciphertext", crypto::base64_encode(sealed)},
                        {"signature", crypto::base64_encode(signature)},
                        {"base_seq", 0},
                        {"author_sync_device_id", state.sync_device_id}};
  }

  // Follows the engine's derivation: an index key from the space key, then the record key from
  // table and id. Members share the space key, so the desk can answer for the laptop's records
  // too. The id must be given in lower case, as sync_rows tracks it.
  std::string key_of(SyncTestDevice& device, const std::string& table, const std::string& id) {
    auto index = crypto::hkdf_key(*device.engine().space_key(), "tavrin-sync/index/v1");
    return crypto::record_key(index, table, id);
  }

  // A crafted change in the service's own log, as a peer device posted it.
  uint64_t append_change(SyncTestDevice& author, const std::string& record_key,
                         const std::string& plaintext) {
    return append(crafted_change(author, 0, record_key, plaintext));
  }
  // Puts the change in the log without a push by the author's engine. The author's own rows know
  // nothing of it until that device pulls.
  uint64_t append(const ordered_json& change) {
    return service.append(
        kAccount, {0, change["record_key"].get<std::string>(), change["epoch"].get<uint32_t>(),
                   change["ciphertext"].get<std::string>(), change["signature"].get<std::string>(),
                   change["base_seq"].get<uint64_t>(), change["author_sync_device_id"].get<std::string>()});
  }

  // Needs a log with at least one change, since it takes the last element unchecked.
  uint64_t last_seq() { return service.changes(kAccount).back().seq; }

  // Answers one coming pull with this page in place of the real log, and has_more false makes it
  // the last page. Tests that need it repeatedly must script it again before each pass.
  void serve_page(const ordered_json& changes, uint64_t head) {
    service.fail_next(
        "GET", "/changes",
        ScriptedReply::json(
            200, ordered_json{{"changes", changes}, {"head_seq", head}, {"has_more", false}}.dump()));
  }

  // Members are built in this order, and the devices are handed the service in their constructors,
  // so the service has to come first. It is also destroyed last.
  SyncService service;
  SyncTestDevice desk;
  SyncTestDevice laptop;
};

TEST_F(SyncEngineTest, OpeningCreatesTheBookkeepingTablesAndTriggersOnlyWhenEnrolled) {
  // A row reads name, type, not-null flag, default and position in the primary key, joined by
  // bars. The key of sync_rows is therefore table first, then row_id.
  auto columns =
      query(desk, "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('sync_rows')");
  EXPECT_EQ(columns, (std::vector<std::string>{"table|TEXT|1|NULL|1", "row_id|TEXT|1|NULL|2",
                                               "record_key|TEXT|0|NULL|0", "hlc|TEXT|0|NULL|0",
                                               "server_seq|INTEGER|1|0|0", "dirty|INTEGER|1|0|0",
                                               "changed_ms|INTEGER|1|0|0", "unknown_fields|TEXT|0|NULL|0",
                                               "held_record|TEXT|0|NULL|0", "error|TEXT|0|NULL|0"}));
  EXPECT_EQ(
      query(desk, "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('sync_state')"),
      (std::vector<std::string>{"singleton|INTEGER|1|NULL|1", "space_id|TEXT|1|NULL|0",
                                "sync_device_id|TEXT|1|NULL|0", "cursor|INTEGER|1|0|0",
                                "max_head_seq|INTEGER|1|0|0", "epoch|INTEGER|1|0|0", "hlc_ms|INTEGER|1|0|0",
                                "hlc_counter|INTEGER|1|0|0", "last_error|TEXT|0|NULL|0"}));
  EXPECT_EQ(query(desk, "SELECT sql FROM sqlite_master WHERE name = 'sync_rows_dirty_index'"),
            std::vector<std::string>{
                "CREATE INDEX \"sync_rows_dirty_index\" ON \"sync_rows\" (\"dirty\") WHERE \"dirty\" > 0"});
  const std::string triggers = "SELECT count(*) FROM sqlite_master WHERE type = 'trigger'";
  EXPECT_EQ(query(desk, triggers), std::vector<std::string>{"0"});

  ASSERT_TRUE(desk.app().save_prompt(prompt("P-1", "One")));
  // Before enrolling, status still succeeds and is empty, while sync and state below return
  // NotEnrolled.
  auto status = desk.engine().status();
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, engine::SyncStatus{}) << "an edit before enrolling is not tracked";
  EXPECT_EQ(desk.engine().sync().error(), SyncError::of(SyncError::Kind::NotEnrolled));
  EXPECT_EQ(desk.engine().state().error(), SyncError::of(SyncError::Kind::NotEnrolled));

  desk.create_space();
  EXPECT_EQ(query(desk, triggers), std::vector<std::string>{"15"});
  EXPECT_EQ(desk.engine().status()->pending_changes, 1u) << "enrolling marks the existing records";

  // Removed triggers come back when an enrolled engine opens.
  execute(desk, "DROP TRIGGER \"tavrin_sync_prompts_insert\"");
  desk.reopen_engine();
  EXPECT_EQ(query(desk, triggers), std::vector<std::string>{"15"});
}

TEST_F(SyncEngineTest, EditsAndDeletesTravelBetweenTwoDevices) {
  ASSERT_TRUE(desk.app().save_prompt(prompt("P-1", "One")));
  enroll_both();
  EXPECT_EQ(pass(desk), (SyncReport{1, 1, 0, 0})) << "its own change comes back in the pull";
  EXPECT_EQ(pass(laptop), (SyncReport{0, 1, 0, 0}));
  ASSERT_TRUE(find(laptop, "P-1"));
  EXPECT_EQ(find(laptop, "P-1")->name, "One");
  EXPECT_EQ(find(laptop, "P-1")->instructions, find(desk, "P-1")->instructions);
  EXPECT_EQ(laptop.engine().status()->pending_changes, 0u) << "an applied change is not pushed back";

  ASSERT_TRUE(laptop.app().save_prompt(prompt("P-1", "One, edited on the laptop")));
  ASSERT_TRUE(laptop.app().save_prompt(prompt("P-2", "Two")));
  // The laptop's two pushes come back in its own pull, so both counts are 2.
  EXPECT_EQ(pass(laptop), (SyncReport{2, 2, 0, 0}));
  EXPECT_EQ(pass(desk), (SyncReport{0, 2, 0, 0}));
  EXPECT_EQ(find(desk, "P-1")->name, "One, edited on the laptop");
  EXPECT_EQ(find(desk, "P-2")->name, "Two");

  ASSERT_TRUE(desk.app().delete_prompt("P-2"));
  // A deletion travels as a change like any other and counts as one push and one pull.
  EXPECT_EQ(pass(desk).pushed, 1u);
  EXPECT_EQ(pass(laptop).pulled, 1u);
  EXPECT_FALSE(find(laptop, "P-2"));
  EXPECT_TRUE(find(laptop, "P-1"));
  // With nothing edited and nothing new, every count is zero: applying the pulled deletion did not
  // mark the row for a push.
  EXPECT_EQ(pass(laptop), (SyncReport{}));
  EXPECT_EQ(laptop.engine().status()->last_error, std::nullopt);
}

// Both devices hold the record before the second joins, as each holds its
// own copy of a built-in prompt: the space's version stays on both, and
// what only the joining device has still goes up.
TEST_F(SyncEngineTest, AJoiningDeviceTakesTheSpacesVersionOfARecordItAlsoHeld) {
  ASSERT_TRUE(desk.app().save_prompt(prompt("P-1", "Email", "Edited on the desk.")));
  desk.create_space("Desk");
  pass(desk);
  // Saved after the desk's version was stored, so by time of edit the laptop's copy is the newer
  // one. It must lose all the same, because it was there before the laptop joined.
  ASSERT_TRUE(laptop.app().save_prompt(prompt("P-1", "Email", "The laptop's own copy.")));
  ASSERT_TRUE(laptop.app().save_prompt(prompt("L-1", "Only on the laptop")));
  laptop.join_space(desk.recovery_key(), "Laptop");
  pass(laptop);
  // The desk passes once more to fetch L-1, which went up with the laptop's pass.
  pass(desk);
  for (auto* device : {&desk, &laptop}) {
    ASSERT_TRUE(find(*device, "P-1"));
    EXPECT_EQ(find(*device, "P-1")->instructions, "Edited on the desk.");
    EXPECT_TRUE(find(*device, "L-1"));
  }
  // A later edit on the joined device wins as any edit does.
  ASSERT_TRUE(laptop.app().save_prompt(prompt("P-1", "Email", "Edited on the laptop.")));
  pass(laptop);
  pass(desk);
  EXPECT_EQ(find(desk, "P-1")->instructions, "Edited on the laptop.");
}

TEST_F(SyncEngineTest, AConcurrentEditConvergesToTheClockWinnerOnThreeDevices) {
  ASSERT_TRUE(desk.app().save_prompt(prompt("P-1", "Original")));
  enroll_both();
  SyncTestDevice phone(service, kAccount, "dev-phone");
  phone.join_space(desk.recovery_key(), "Phone");
  pass(desk);
  pass(laptop);
  pass(phone);

  // Both edits carry the same milliseconds, so the device ids decide.
  ASSERT_TRUE(desk.app().save_prompt(prompt("P-1", "Desk's edit")));
  ASSERT_TRUE(laptop.app().save_prompt(prompt("P-1", "Laptop's edit")));
  // An hour ahead, so the stamp lies above the times already used, and the clock written for the
  // row keeps exactly this value.
  const auto same_ms = std::to_string(now_ms() + 3'600'000);
  for (auto* device : {&desk, &laptop}) execute(*device, "UPDATE sync_rows SET changed_ms = " + same_ms);
  // The service side hands out the ids, so the winner differs between runs and is worked out here.
  // The larger id as text wins.
  const bool desk_wins = device_id(desk) > device_id(laptop);
  const std::string winner = desk_wins ? "Desk's edit" : "Laptop's edit";

  // The desk pushes first, so the laptop's push is the one that meets a newer version.
  auto first = pass(desk);
  auto second = pass(laptop);
  EXPECT_EQ(first.pushed, 1u);
  EXPECT_EQ(second.conflicts, 1u) << "the laptop's push was based on an older version";
  // If the desk wins, the laptop takes the desk's version and has nothing left to send. If the
  // laptop wins, it pushes its version once more on top of the desk's.
  EXPECT_EQ(second.pushed, desk_wins ? 0u : 1u) << "only a winning local version is pushed again";
  // Needed when the laptop won, as its version reached the log after the desk's first pass. The
  // phone comes last so that it sees the final state.
  pass(desk);
  pass(phone);
  for (auto* device : {&desk, &laptop, &phone}) {
    EXPECT_EQ(find(*device, "P-1")->name, winner);
    EXPECT_EQ(device->engine().status()->pending_changes, 0u);
  }
  auto hlc = "SELECT hlc FROM sync_rows WHERE row_id = 'p-1'";
  EXPECT_EQ(query(desk, hlc), query(laptop, hlc));
  EXPECT_EQ(query(desk, hlc), query(phone, hlc));
  // The clock is milliseconds, counter and device id. The counter is 0 because each device had
  // only this one row at that millisecond.
  EXPECT_EQ(query(desk, hlc),
            std::vector<std::string>{same_ms + ".0." + (desk_wins ? device_id(desk) : device_id(laptop))});
}

TEST_F(SyncEngineTest, BatchesHoldAtMostTwoHundredChangesAndRowsOfOneMillisecondCountUp) {
  enroll_both();
  // One more than a batch holds, which gives a full batch of 200 and a second with a single
  // change.
  for (int i = 0; i < 201; ++i) ASSERT_TRUE(desk.app().save_prompt(prompt("P-" + std::to_string(i), "n")));
  const auto same_ms = std::to_string(now_ms() + 3'600'000);
  // With one shared time the milliseconds cannot order the rows, so the counter has to.
  execute(desk, "UPDATE sync_rows SET changed_ms = " + same_ms);
  EXPECT_EQ(pass(desk), (SyncReport{201, 201, 0, 0}));
  auto batches = posted_batches(service);
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[0].size(), 200u);
  EXPECT_EQ(batches[1].size(), 1u);
  // Ordered by table and id within the millisecond: counters 0 to 200.
  EXPECT_EQ(query(desk, "SELECT hlc FROM sync_rows WHERE row_id = 'p-0'"),
            std::vector<std::string>{same_ms + ".0." + device_id(desk)});
  // Ids sort as text, so p-99 comes after p-200 and is the last of the 201 rows.
  EXPECT_EQ(query(desk, "SELECT hlc FROM sync_rows WHERE row_id = 'p-99'"),
            std::vector<std::string>{same_ms + ".200." + device_id(desk)});
  EXPECT_EQ(pass(laptop).pulled, 201u) << "two pages of at most 500";
  EXPECT_EQ(laptop.app().list_prompts()->size(), 201u);
}

// A long page is checked in two halves at once: a bad change in either
// half, or in both, ends the pull with the first one's failure in page
// order, and nothing of the page is applied.
TEST_F(SyncEngineTest, ALongPageReportsItsFirstBadChangeAndAppliesNothing) {
  enroll_both();
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(desk.app().save_prompt(prompt("L-" + std::to_string(i), "n")));
  ASSERT_EQ(pass(desk).pushed, 300u);
  // Flips one bit in the middle of the decoded bytes. Length and base64 form stay valid, so the
  // change gets as far as the signature check instead of failing to parse.
  auto flipped = [](const std::string& base64) {
    auto bytes = *crypto::base64_decode(base64);
    bytes[bytes.size() / 2] ^= 0x01;
    return crypto::base64_encode(bytes);
  };
  const std::string cursor = "SELECT cursor FROM sync_state";
  // Of 300 changes, 20 and 30 lie in the first half and 240, 250 and 299 in the second. {240, 30}
  // names the later one first, to show that the position in the page decides which is reported.
  // {0, 299} takes the two ends.
  const std::vector<std::vector<size_t>> cases = {{20}, {250}, {299}, {240, 30}, {0, 299}};
  for (const auto& bad : cases) {
    SCOPED_TRACE(::testing::PrintToString(bad));
    std::string first_key;
    service.edit_served([&](SyncService::ServedPage& served) {
      auto& page = served.changes;
      // Leaves a page of another size alone; the positions above are valid only for 300 changes.
      if (page.size() != 300) return;
      for (size_t at : bad) page[at].signature = flipped(page[at].signature);
      // The smallest position is the first bad change of the page, whatever order the case lists
      // them in.
      first_key = page[*std::ranges::min_element(bad)].record_key;
    });
    auto failed = laptop.engine().sync();
    // Takes the alteration away before the first assertion, so the last pass of the test gets the
    // real page.
    service.edit_served({});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(),
              "cryptographic check failed: record " + first_key + " has a bad signature");
    // Still 0, since this laptop has never completed a pull; each round therefore starts with the
    // same full page.
    EXPECT_EQ(query(laptop, cursor), std::vector<std::string>{"0"});
    EXPECT_FALSE(find(laptop, "L-0")) << "nothing of the page is applied";
    EXPECT_FALSE(find(laptop, "L-299")) << "nothing of the page is applied";
  }
  EXPECT_EQ(pass(laptop).pulled, 300u);
  EXPECT_EQ(find(laptop, "L-299")->name, "n");
}

TEST_F(SyncEngineTest, ABatchIsCutBeforeItsEstimatedSizePassesTheLimit) {
  enroll_both();
  // Each record pads to 262144 bytes: about 350 kB of base64 per change.
  for (int i = 0; i < 25; ++i) {
    // 200,000 characters are more than 131,072, so the padding goes up to the next size, and still
    // under the plaintext limit.
    ASSERT_TRUE(
        desk.app().save_prompt(prompt("P-" + std::to_string(i), "n", std::string(200'000, 'a' + i % 26))));
  }
  EXPECT_EQ(pass(desk).pushed, 25u);
  auto batches = posted_batches(service);
  ASSERT_EQ(batches.size(), 2u);
  auto estimate = [](const ordered_json& change) {
    // Adding 2 before the division rounds up to whole groups of three bytes, and 256 is a flat
    // allowance per change. A record of 262144 padded bytes seals to 262184 and comes to 349836
    // here. 23 of them make 8046228, within 0x7F0000 = 8323072, and a 24th would pass it.
    return 4 * ((crypto::base64_decode(change["ciphertext"].get<std::string>())->size() + 2) / 3) + 256;
  };
  uint64_t first = 0;
  for (const auto& change : batches[0]) first += estimate(change);
  EXPECT_LE(first, 0x7F0000u);
  // The other side of the limit: a batch cut too early would pass the check above but fail this
  // one.
  EXPECT_GT(first + estimate(batches[1][0]), 0x7F0000u) << "the first batch could have taken one more";
  EXPECT_EQ(batches[0].size() + batches[1].size(), 25u);
}

TEST_F(SyncEngineTest, ARefusedBatchStaysDirtyWithItsErrorWhileThePullGoesOn) {
  enroll_both();
  ASSERT_TRUE(laptop.app().save_prompt(prompt("L-1", "From the laptop")));
  pass(laptop);
  ASSERT_TRUE(desk.app().save_prompt(prompt("D-1", "One")));
  ASSERT_TRUE(desk.app().save_prompt(prompt("D-2", "Two")));
  service.fail_next("POST", "/changes", ScriptedReply::json(422, R"({"error":"changes are invalid"})"));
  // Nothing pushed, the laptop's prompt pulled, and both rows of the refused batch counted as
  // failed.
  EXPECT_EQ(pass(desk), (SyncReport{0, 1, 0, 2})) << "the rows are not retried within the pass";
  EXPECT_EQ(find(desk, "L-1")->name, "From the laptop");
  auto status = *desk.engine().status();
  EXPECT_EQ(status.pending_changes, 2u);
  ASSERT_EQ(status.failing_changes.size(), 2u);
  // Each row of the batch carries the error of the whole request, under its lower-case id.
  EXPECT_EQ(status.failing_changes[0].row_id, "d-1");
  EXPECT_EQ(status.failing_changes[0].error, "server returned 422: changes are invalid");
  // The pass itself came to its end, so the failure shows on the rows and not as the pass's error.
  EXPECT_EQ(status.last_error, std::nullopt);

  EXPECT_EQ(pass(desk), (SyncReport{2, 2, 0, 0})) << "the next pass retries them";
  EXPECT_TRUE(desk.engine().status()->failing_changes.empty());

  // Any other refusal ends the pass, keeps the error on the rows and in the state.
  ASSERT_TRUE(desk.app().save_prompt(prompt("D-3", "Three")));
  service.fail_next("POST", "/changes", ScriptedReply::json(503, R"({"error":"busy"})"));
  auto failed = desk.engine().sync();
  ASSERT_FALSE(failed);
  // Unlike the 422 above, a 503 is returned by the pass itself.
  EXPECT_EQ(failed.error(), SyncError::server("busy", 503));
  status = *desk.engine().status();
  EXPECT_EQ(status.last_error, "server returned 503: busy");
  EXPECT_EQ(status.failing_changes.size(), 1u);
  EXPECT_EQ(pass(desk).pushed, 1u);
  EXPECT_EQ(desk.engine().status()->last_error, std::nullopt) << "a good pass clears the last error";

  // A head that goes back ends the pass and leaves the cursor where it was.
  const auto cursor = query(desk, "SELECT cursor, max_head_seq FROM sync_state");
  // The desk has already seen a higher head, so a page with head 1 claims that the log has shrunk.
  serve_page(ordered_json::array(), 1);
  auto back = desk.engine().sync();
  ASSERT_FALSE(back);
  // The error names the highest head seen so far, then the one just served.
  EXPECT_EQ(back.error(), SyncError::sequence_went_back(service.head_seq(kAccount), 1));
  EXPECT_EQ(query(desk, "SELECT cursor, max_head_seq FROM sync_state"), cursor);
}

TEST_F(SyncEngineTest, MarksOfOneReplyBeforeAFailureAreKept) {
  enroll_both();
  for (int i = 1; i <= 5; ++i) ASSERT_TRUE(desk.app().save_prompt(prompt("P-" + std::to_string(i), "n")));
  // One shared time makes the push order follow the ids, so p-3 is certain to be the third row of
  // the reply.
  execute(desk, "UPDATE sync_rows SET changed_ms = " + std::to_string(now_ms()));
  // Marking the third row of the reply fails, as on a full disk.
  execute(desk,
          "CREATE TRIGGER failing_mark BEFORE UPDATE OF server_seq ON sync_rows WHEN NEW.row_id = 'p-3' "
          "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
  auto failed = desk.engine().sync();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), SyncError::database("database or disk is full"));
  // Columns are id, whether a sequence was stored, and the dirty flag. p-4 and p-5 are never
  // reached, so they stay dirty like p-3, although the service has answered for them too.
  EXPECT_EQ(query(desk, "SELECT row_id, server_seq > 0, dirty FROM sync_rows ORDER BY row_id"),
            (std::vector<std::string>{"p-1|1|0", "p-2|1|0", "p-3|0|1", "p-4|0|1", "p-5|0|1"}));

  execute(desk, "DROP TRIGGER failing_mark");
  pass(desk);
  EXPECT_EQ(desk.engine().status()->pending_changes, 0u);
  // Compared with the log's length, not with 5, so the check holds however many versions the
  // repeated push left there. The five prompts are counted separately.
  EXPECT_EQ(pass(laptop).pulled, service.changes(kAccount).size());
  EXPECT_EQ(laptop.app().list_prompts()->size(), 5u);
}

// A pass sends its requests on one kept connection. A service that closes
// it, breaks it mid-request or stalls costs at most that pass.
TEST_F(SyncEngineTest, APassKeepsOneConnectionAndOutlastsDroppedAndStalledOnes) {
  enroll_both();
  auto& server = service.server();
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(desk.app().save_prompt(prompt("P-" + std::to_string(i), "n")));
  // Enrolling has already used connections, so only the difference from here on counts.
  auto connections = server.accepted_connections();
  EXPECT_EQ(pass(desk).pushed, 3u);
  EXPECT_EQ(server.accepted_connections() - connections, 1u) << "the space, the batch and the pull";

  // Closed after an answer: the next request goes out on a new connection.
  ASSERT_TRUE(desk.app().save_prompt(prompt("P-4", "n")));
  // The first answer is also the last on its connection. The batch and the pull then share a
  // second one, which makes two in all.
  service.close_after("GET", "/space");
  connections = server.accepted_connections();
  EXPECT_EQ(pass(desk), (SyncReport{1, 1, 0, 0}));
  EXPECT_EQ(server.accepted_connections() - connections, 2u);

  // Broken after the service stored the batch: the pass fails with the
  // broken connection (its resend is refused as a replay), and the next one
  // finds its own version stored and takes the row as pushed.
  ASSERT_TRUE(desk.app().save_prompt(prompt("P-5", "Five")));
  // The service handles the request first and then drops the connection, so the change is stored
  // but the desk never learns it.
  service.fail_after("POST", "/changes", ScriptedReply::dropped());
  auto rejections = service.rejections().size();
  auto broken = desk.engine().sync();
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind, SyncError::Kind::Host) << broken.error().display();
  EXPECT_THAT(broken.error().display(), ::testing::HasSubstr("error reading the reply of"));
  // Exactly one more rejection: the request was sent a second time with the same nonce, and that
  // copy was not stored.
  EXPECT_EQ(service.rejections().size(), rejections + 1);
  EXPECT_EQ(service.rejections().back(), "POST /changes: nonce reused");
  // Without an answer the row keeps its mark, which is what lets the next pass settle it.
  EXPECT_EQ(desk.engine().status()->pending_changes, 1u);
  EXPECT_EQ(desk.engine().status()->last_error, broken.error().display());
  pass(desk);
  EXPECT_EQ(desk.engine().status()->pending_changes, 0u);
  EXPECT_EQ(desk.engine().status()->last_error, std::nullopt);

  // Stalled: the request's limit ends the pass, and the next one completes.
  SyncTestDevice phone(service, kAccount, "dev-phone", {std::chrono::seconds(1), std::chrono::seconds(2)});
  phone.join_space(desk.recovery_key(), "Phone");
  ASSERT_TRUE(phone.app().save_prompt(prompt("P-6", "Six")));
  service.fail_next("POST", "/changes", ScriptedReply::silent());
  // A steady clock, so a change of the system time cannot distort the measured wait.
  auto started = std::chrono::steady_clock::now();
  auto stalled = phone.engine().sync();
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error().kind, SyncError::Kind::Host) << stalled.error().display();
  // The phone was set up with limits of one and two seconds. Five leaves room for a slow machine
  // and still shows that the pass did not wait without end.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(pass(phone).pushed, 1u);

  // The phone's last pass already pushed P-6 and pulled what was there; the other two need a pass
  // to catch up with it.
  pass(desk);
  pass(laptop);
  for (auto* device : {&desk, &laptop, &phone}) {
    auto prompts = *device->app().list_prompts();
    EXPECT_EQ(prompts.size(), desk.app().list_prompts()->size());
    EXPECT_EQ(device->engine().status()->pending_changes, 0u);
    EXPECT_EQ(find(*device, "P-5")->name, "Five");
    EXPECT_EQ(find(*device, "P-6")->name, "Six");
  }
}

TEST_F(SyncEngineTest, AConflictWithoutTheCurrentVersionRebasesTheRowOnNothing) {
  enroll_both();
  ASSERT_TRUE(desk.app().save_prompt(prompt("P-1", "One")));
  // A base the service never handed out: it answers with a bare conflict.
  desk.engine().status();
  pass(desk);
  ASSERT_TRUE(desk.app().save_prompt(prompt("P-7", "Seven")));
  // Gives the new row a base sequence for a record the service has never stored. The row stays
  // dirty, so the next pass pushes it on that base.
  execute(desk, "UPDATE sync_rows SET server_seq = 41 WHERE row_id = 'p-7'");
  EXPECT_EQ(pass(desk), (SyncReport{1, 1, 1, 0})) << "pushed again on base 0 in the next round";
  // The stored change has base 0: after the bare conflict the row was treated as new.
  EXPECT_EQ(service.changes(kAccount).back().base_seq, 0u);
  // P-1 and P-7, one version each; the refused attempt left nothing in the log.
  EXPECT_EQ(pass(laptop).pulled, 2u);
  EXPECT_EQ(find(laptop, "P-7")->name, "Seven");
}

struct VerificationCase {
  const char* what;
  std::string expected;  // the pass's error text
};

TEST_F(SyncEngineTest, ChangesThatFailVerificationEndThePassAndApplyNothing) {
  enroll_both();
  pass(desk);
  pass(laptop);
  const auto cursor = "SELECT cursor FROM sync_state";

  // A forged signature: the laptop signs with a key the space does not list.
  ASSERT_TRUE(laptop.app().save_prompt(prompt("F-1", "Forged")));
  // Replaced after enrolling, so the space still lists the old public key and the new signatures
  // match no member.
  laptop.keystore().sign_with(tavrin_core::proof::SigningKey::generate());
  auto own = laptop.engine().sync();
  ASSERT_FALSE(own) << "its own forged change comes back and is refused";
  // The service stored the change in spite of its signature. Only the devices check that, the
  // author included.
  EXPECT_EQ(service.changes(kAccount).size(), 1u);
  // The error names the record key and not the row, so the test has to derive it, from the
  // lower-case id.
  auto forged_key = key_of(desk, "prompts", "f-1");
  auto failed = desk.engine().sync();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(),
            "cryptographic check failed: record " + forged_key + " has a bad signature");
  EXPECT_EQ(desk.engine().status()->last_error, failed.error().display());
  EXPECT_FALSE(find(desk, "F-1"));
  EXPECT_EQ(query(desk, cursor), std::vector<std::string>{"0"});

  // Scripted pages from here on: the forged change stays in the real log.
  const auto good = crafted_change(
      desk, 1, key_of(desk, "prompts", "g-1"),
      R"({"deleted":false,"fields":{"name":"Good"},"hlc":"5.0.x","id":"g-1","table":"prompts","v":1})");
  ordered_json unknown_author =
      crafted_change(desk, 2, key_of(desk, "prompts", "u-1"),
                     R"({"deleted":false,"fields":{},"hlc":"5.0.x","id":"u-1","table":"prompts","v":1})");
  // Set after signing. The unknown author is what the pass reports, since without a listed key
  // there is nothing to check the signature against.
  unknown_author["author_sync_device_id"] = "device-nobody";
  // Sealed and signed correctly for epoch 3, so the epoch alone is what the pass can object to.
  const auto other_epoch =
      crafted_change(desk, 2, key_of(desk, "prompts", "e-1"),
                     R"({"deleted":false,"fields":{},"hlc":"5.0.x","id":"e-1","table":"prompts","v":1})", 3);
  const std::vector<std::pair<ordered_json, std::string>> cases = {
      {unknown_author, "cryptographic check failed: unknown author device-nobody"},
      {other_epoch, "unexpected server data: record epoch 3 is not supported"},
  };
  for (const auto& [bad, text] : cases) {
    // The good change stands first, so a device that applied changes while it checked them would
    // have stored g-1 before meeting the bad one.
    serve_page(ordered_json::array({good, bad}), 10);
    auto result = desk.engine().sync();
    ASSERT_FALSE(result) << text;
    EXPECT_EQ(result.error().display(), text);
    EXPECT_EQ(desk.engine().status()->last_error, text);
    EXPECT_FALSE(find(desk, "g-1")) << "nothing of the page is applied: " << text;
    EXPECT_EQ(query(desk, cursor), std::vector<std::string>{"0"}) << text;
  }
}

TEST_F(SyncEngineTest, ARecordOfANewerVersionIsHeldAndAnEditOfItShowsAsFailing) {
  enroll_both();
  ASSERT_TRUE(desk.app().save_prompt(prompt("P-1", "One")));
  pass(desk);
  pass(laptop);
  // The version "v":2 is what makes this a record of a newer client. Its clock lies far ahead, so
  // it would win any comparison if it were applied.
  const std::string held =
      R"({"fields":{"name":"Future"},"hlc":"9999999999999.0.x","id":"p-1","table":"prompts","v":2})";
  // Only the record key and the sealed bytes are taken from this change. Its signature covers base
  // 0, so a new one is made below.
  auto change = crafted_change(desk, 0, key_of(desk, "prompts", "p-1"), held);
  // Based on the version the service holds, as a newer client would push it.
  const auto record_key = change["record_key"].get<std::string>();
  auto sealed = *crypto::base64_decode(change["ciphertext"].get<std::string>());
  // Base 1 is the sequence of P-1's stored version, the first change in the log. The push below
  // has to give the same base, or the signature would not match it.
  auto signature = *desk.keystore().sign(crypto::record_signature_message(record_key, 0, 1, sealed));
  std::vector<api::PushChange> newer{{record_key, 1, 0, sealed, Bytes(signature.begin(), signature.end())}};
  auto pushed = desk.api().push(newer);
  ASSERT_TRUE(pushed) << pushed.error().display();
  ASSERT_EQ(pushed->results.at(0).kind, api::PushResult::Kind::Accepted);
  EXPECT_EQ(pass(laptop).pulled, 1u);
  EXPECT_EQ(find(laptop, "P-1")->name, "One") << "a held record is not applied";
  // The record is kept word for word with its sequence 2, while the visible prompt stays as it
  // was.
  EXPECT_EQ(query(laptop, "SELECT held_record, server_seq FROM sync_rows WHERE row_id = 'p-1'"),
            std::vector<std::string>{held + "|2"});

  ASSERT_TRUE(laptop.app().save_prompt(prompt("P-1", "Edited here")));
  // Nothing goes out and the edited row counts as failed: pushing it would replace a record that
  // this device cannot fully read.
  EXPECT_EQ(pass(laptop), (SyncReport{0, 0, 0, 1}));
  auto status = *laptop.engine().status();
  ASSERT_EQ(status.failing_changes.size(), 1u);
  EXPECT_EQ(
      status.failing_changes[0].error,
      "unexpected server data: a newer version of Tavrin wrote this record; update Tavrin to change it");
  // The edit is not lost; it remains pending beside its error.
  EXPECT_EQ(status.pending_changes, 1u);
  EXPECT_EQ(service.changes(kAccount).size(), 2u) << "the held row was never pushed";
}

TEST_F(SyncEngineTest, AReplayedOlderVersionNeverRollsBackOrReDeletes) {
  enroll_both();
  ASSERT_TRUE(desk.app().save_prompt(prompt("P-1", "First")));
  ASSERT_TRUE(desk.app().save_prompt(prompt("P-2", "Doomed")));
  pass(desk);
  // Copied before the next edits, so looking up p-1 in it finds the sequence of the first version.
  const auto first = service.changes(kAccount);
  auto seq_of = [&](const std::vector<SyncService::StoredChange>& log, const std::string& id) {
    for (const auto& change : log) {
      if (change.record_key == key_of(desk, "prompts", id)) return change.seq;
    }
    return uint64_t{0};
  };
  ASSERT_TRUE(desk.app().save_prompt(prompt("P-1", "Second")));
  ASSERT_TRUE(desk.app().delete_prompt("P-2"));
  pass(desk);
  const uint64_t deletion = seq_of(service.changes(kAccount), "p-2");
  ASSERT_TRUE(desk.app().save_prompt(prompt("P-2", "Back again")));
  pass(desk);
  pass(laptop);
  ASSERT_EQ(find(laptop, "P-1")->name, "Second");
  ASSERT_EQ(find(laptop, "P-2")->name, "Back again");

  // The service hands out the first version of P-1 and the deletion of P-2
  // again, each under a new sequence, as the newest version of its record.
  ASSERT_NE(service.replay(kAccount, seq_of(first, "p-1")), 0u);
  ASSERT_NE(service.replay(kAccount, deletion), 0u);
  for (auto* device : {&desk, &laptop}) {
    SCOPED_TRACE(device == &desk ? "desk" : "laptop");
    // The replays count as pulled, since they arrive under new sequences, yet the names below stay
    // as they were.
    EXPECT_EQ(pass(*device).pulled, 2u);
    EXPECT_EQ(find(*device, "P-1")->name, "Second");
    ASSERT_TRUE(find(*device, "P-2")) << "a replayed deletion deleted the entry again";
    EXPECT_EQ(find(*device, "P-2")->name, "Back again");
    EXPECT_EQ(device->engine().status()->pending_changes, 0u);
    EXPECT_EQ(device->engine().status()->last_error, std::nullopt);
  }

  // With a pending edit the replay loses too, and the edit goes out on the
  // replay's sequence.
  ASSERT_TRUE(laptop.app().save_prompt(prompt("P-1", "Third, from the laptop")));
  ASSERT_NE(service.replay(kAccount, seq_of(first, "p-1")), 0u);
  // The replay is now the service's newest version of P-1. The edit is still pushed once and
  // accepted.
  EXPECT_EQ(pass(laptop).pushed, 1u);
  EXPECT_EQ(find(laptop, "P-1")->name, "Third, from the laptop");
  pass(desk);
  EXPECT_EQ(find(desk, "P-1")->name, "Third, from the laptop");
  // A later edit elsewhere is still taken.
  ASSERT_TRUE(desk.app().save_prompt(prompt("P-1", "Fourth")));
  pass(desk);
  pass(laptop);
  // Shows that holding off old versions has not frozen the row: a clock that is really newer still
  // wins on the laptop.
  EXPECT_EQ(find(laptop, "P-1")->name, "Fourth");
}

// A pass trusts a change it signed itself when it comes back as the very
// bytes it signed; anything the service altered is checked as usual.
TEST_F(SyncEngineTest, ItsOwnChangeComesBackTrustedOnlyAsTheBytesItSigned) {
  enroll_both();
  pass(desk);
  const std::string cursor = "SELECT cursor FROM sync_state";
  // The laptop is a listed member, so a change falsely credited to it fails on the signature and
  // not as an unknown author.
  const std::string laptop_id = device_id(laptop);
  auto flipped = [](const std::string& base64) {
    auto bytes = *crypto::base64_decode(base64);
    bytes[bytes.size() / 2] ^= 0x01;
    return crypto::base64_encode(bytes);
  };
  struct Alteration {
    const char* what;
    // Edits the change in the page being served. The stored log keeps the original, which is why
    // the next pass of each round succeeds.
    std::function<void(SyncService::StoredChange&)> alter;
  };
  const Alteration alterations[] = {
      {"ciphertext", [&](auto& change) { change.ciphertext = flipped(change.ciphertext); }},
      {"signature", [&](auto& change) { change.signature = flipped(change.signature); }},
      {"base sequence", [](auto& change) { change.base_seq += 1; }},
      {"record key", [&](auto& change) { change.record_key = key_of(desk, "prompts", "p-other"); }},
      {"author", [&](auto& change) { change.author_sync_device_id = laptop_id; }},
  };
  int n = 0;
  for (const auto& alteration : alterations) {
    SCOPED_TRACE(alteration.what);
    // A new prompt per round, so that each pass pushes one change and gets that same change back.
    const auto id = "A-" + std::to_string(++n);
    ASSERT_TRUE(desk.app().save_prompt(prompt(id, "Altered")));
    const auto before = query(desk, cursor);
    std::string served_key;
    service.edit_served([&](SyncService::ServedPage& page) {
      for (auto& change : page.changes) {
        alteration.alter(change);
        // Read after the alteration, because the error names the key as served, which the record
        // key case has changed.
        served_key = change.record_key;
      }
    });
    auto altered = desk.engine().sync();
    service.edit_served({});
    ASSERT_FALSE(altered);
    EXPECT_EQ(altered.error().display(),
              "cryptographic check failed: record " + served_key + " has a bad signature");
    // Compared with the cursor read in this round, since the earlier rounds have moved it on.
    EXPECT_EQ(query(desk, cursor), before) << "nothing of the page was applied";
    EXPECT_EQ(desk.engine().status()->pending_changes, 0u) << "the push itself went through";
    EXPECT_EQ(pass(desk).pulled, 1u) << "the next pass checks the stored bytes in full";
  }

  // The same bytes again under a later sequence: opened, found no newer than
  // the row, and only the row's base moves.
  ASSERT_TRUE(desk.app().save_prompt(prompt("A-9", "Served twice")));
  service.edit_served([](SyncService::ServedPage& page) {
    // Acts only on a page that holds just the desk's own new change.
    if (page.changes.size() != 1) return;
    auto again = page.changes.front();
    again.seq += 100;
    page.changes.push_back(again);
    // The head must rise along with the copied change, or the page would be refused for listing a
    // change beyond its head.
    page.head_seq = again.seq;
  });
  auto twice = desk.engine().sync();
  service.edit_served({});
  ASSERT_TRUE(twice) << twice.error().display();
  EXPECT_EQ(twice->pulled, 2u);
  // The row's sequence is that of the second copy, 100 past the real log, and the row is not
  // marked for a push.
  EXPECT_EQ(query(desk, "SELECT server_seq, dirty FROM sync_rows WHERE row_id = 'a-9'"),
            std::vector<std::string>{std::to_string(last_seq() + 100) + "|0"});
  EXPECT_EQ(find(desk, "A-9")->name, "Served twice");
  // From here only the laptop passes. The desk has stored a head 100 above the real one, and the
  // service's true head would look to it like a step back.
  EXPECT_EQ(pass(laptop).pulled, service.changes(kAccount).size());
  EXPECT_EQ(find(laptop, "A-9")->name, "Served twice");
}

TEST_F(SyncEngineTest, RecordIdsInUpperCaseAreTrackedAndAppliedLowerCase) {
  enroll_both();
  pass(desk);
  // The key is the lower-case id's, as the sender tracks it; the record
  // spells the id as the sender's table does.
  append_change(desk, key_of(desk, "prompts", "0a1b-up"),
                R"({"deleted":false,"fields":{"instructions":"i","name":"Upper","prompt":"p"},)"
                R"("hlc":"5.0.x","id":"0A1B-UP","table":"prompts","v":1})");
  EXPECT_EQ(pass(laptop).pulled, 1u);
  EXPECT_EQ(laptop.engine().status()->last_error, std::nullopt);
  ASSERT_TRUE(find(laptop, "0a1b-up"));
  EXPECT_EQ(find(laptop, "0A1B-UP")->name, "Upper");
  // The row is tracked under the lower-case id although the record spelled it in capitals, and
  // applying it left no mark for a push.
  EXPECT_EQ(query(laptop, "SELECT row_id, dirty FROM sync_rows WHERE \"table\" = 'prompts'"),
            std::vector<std::string>{"0a1b-up|0"});

  // A newer version in the other case updates the same row.
  append_change(desk, key_of(desk, "prompts", "0a1b-up"),
                R"({"deleted":false,"fields":{"name":"Upper, renamed"},)"
                R"("hlc":"6.0.x","id":"0a1B-Up","table":"prompts","v":1})");
  EXPECT_EQ(pass(laptop).pulled, 1u);
  // Clock 6.0 is above 5.0, so the renamed version wins, found here under a third spelling than
  // the record's.
  EXPECT_EQ(find(laptop, "0A1B-UP")->name, "Upper, renamed");
  // A second entry would mean that the two spellings had been taken for two prompts.
  EXPECT_EQ(laptop.app().list_prompts()->size(), 1u);
}

// A change signed by a member device whose record cannot be opened or read
// is held on its row with its error: the rest of its page and the pages
// after it arrive, and a later version of the row is taken by its clock.
TEST_F(SyncEngineTest, AnUnreadableChangeIsHeldOnItsRowWhileTheOthersArrive) {
  enroll_both();
  for (const char* id : {"P-1", "P-2", "P-3", "P-4", "P-5"})
    ASSERT_TRUE(desk.app().save_prompt(prompt(id, "Before")));
  pass(desk);
  pass(laptop);
  // As many opening brackets as closing ones: valid JSON of one empty array inside others, so its
  // depth is all that is unusual.
  auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // The name is pasted in as raw JSON, so a caller passes a quoted string or a nested array.
  auto version = [](const std::string& id, const std::string& name) {
    return R"({"deleted":false,"fields":{"name":)" + name + R"(},"hlc":"5.0.x","id":")" + id +
           R"(","table":"prompts","v":1})";
  };
  auto signed_by_desk = [&](const std::string& id, const std::string& plaintext) {
    return crafted_change(desk, 0, key_of(desk, "prompts", id), plaintext);
  };
  // Changes sealed under this key still carry the desk's real signature. They pass the signature
  // check and fail only on opening.
  Key other_key;
  crypto::random_bytes(other_key);
  const std::string unread = "could not read the synced version: ";
  const std::string undecryptable = unread + "cryptographic check failed: record does not decrypt";
  const std::string too_deep = unread + "unexpected server data: record payload is nested too deeply";
  struct UnreadableCase {
    const char* what;
    ordered_json change;
    engine::FailingChange shown;
  };
  // The changes are correctly signed, so what fails is the decryption, the depth or the row named
  // inside. For the depth limit, the record and its "fields" object are two levels themselves:
  // MAX_DEPTH - 1 arrays inside them come to one level too many.
  const std::vector<UnreadableCase> cases = {
      {"sealed under another key",
       crafted_change(desk, 0, key_of(desk, "prompts", "p-1"), version("p-1", R"("x")"), 0, other_key),
       {"prompts", "p-1", undecryptable}},
      {"nested 50,000 levels deep",
       signed_by_desk("p-2", version("p-2", nested(50'000))),
       {"prompts", "p-2", too_deep}},
      {"just past the depth limit",
       signed_by_desk("p-3", version("p-3", nested(jcs::MAX_DEPTH - 1))),
       {"prompts", "p-3", too_deep}},
      {"of a newer version nested deeply",
       signed_by_desk(
           "p-4", R"({"hlc":"5.0.x","id":"p-4","shape":)" + nested(50'000) + R"(,"table":"prompts","v":2})"),
       {"prompts", "p-4", too_deep}},
      {"naming another row",
       signed_by_desk("p-5", version("p-9", R"("Elsewhere")")),
       {"prompts", "p-5",
        unread + "cryptographic check failed: record " + key_of(desk, "prompts", "p-5") +
            " names another row"}},
      // No row of the laptop's has its key: it is kept under the key alone.
      {"of a record never seen here",
       crafted_change(desk, 0, key_of(desk, "prompts", "n-1"), version("n-1", R"("x")"), 0, other_key),
       {"", key_of(desk, "prompts", "n-1"), undecryptable}},
  };
  // Three of them on the first page of the laptop's pull, three on the second.
  auto save_prompts = [&](int from, int to) {
    for (int i = from; i < to; ++i)
      ASSERT_TRUE(desk.app().save_prompt(prompt("G-" + std::to_string(i), "Good")));
    // Passing here puts these prompts in the log before the next crafted changes are appended,
    // which fixes the order on the pages.
    pass(desk);
  };
  // The log grows by 250, 3, 300, 3 and 10 changes, 566 in all. A page of 500 ends inside the 300,
  // so the first three unreadable changes are on the first page and the rest on the second.
  save_prompts(0, 250);
  for (size_t i = 0; i < 3; ++i) append(cases[i].change);
  save_prompts(250, 550);
  for (size_t i = 3; i < cases.size(); ++i) append(cases[i].change);
  save_prompts(550, 560);

  // Read before the pass, so the difference from the head is the number of changes still to come.
  const auto cursor = std::stoull(query(laptop, "SELECT cursor FROM sync_state").at(0));
  const auto head = service.head_seq(kAccount);
  ASSERT_GT(head - cursor, 500u) << "the pull takes two pages";
  EXPECT_EQ(pass(laptop).pulled, head - cursor);
  auto status = *laptop.engine().status();
  EXPECT_EQ(status.last_error, std::nullopt);
  // An unreadable version is something received, so it shows as failing without counting as a
  // change to push.
  EXPECT_EQ(status.pending_changes, 0u);
  std::vector<engine::FailingChange> shown;
  for (const auto& c : cases) shown.push_back(c.shown);
  // Puts the expected entries in the order in which status lists them: by table, then by row id.
  // The record known only by its key has an empty table name and comes first.
  std::ranges::sort(shown, {}, [](const auto& change) { return std::pair(change.table, change.row_id); });
  EXPECT_EQ(status.failing_changes, shown);
  EXPECT_EQ(query(laptop, "SELECT cursor FROM sync_state"), std::vector<std::string>{std::to_string(head)});
  // The five prompts from the start and 560 good ones; the record never seen here adds none.
  EXPECT_EQ(laptop.app().list_prompts()->size(), 565u);
  EXPECT_EQ(find(laptop, "G-559")->name, "Good");
  for (const char* id : {"P-1", "P-2", "P-3", "P-4", "P-5"})
    EXPECT_EQ(find(laptop, id)->name, "Before") << id;
  EXPECT_FALSE(find(laptop, "N-1"));

  // Later versions: edits on the desk go out over the unread ones (the
  // record it never had after one conflict) and win on the laptop; a
  // replayed older version of P-2 moves the row on but loses to its clock.
  for (const char* id : {"P-1", "P-3", "P-4", "P-5"})
    ASSERT_TRUE(desk.app().save_prompt(prompt(id, "After")));
  ASSERT_TRUE(desk.app().save_prompt(prompt("N-1", "New")));
  // Clock 5.0 is far below that of the real edit, so this version can be read but must lose.
  append_change(desk, key_of(desk, "prompts", "p-2"), version("p-2", R"("Older")"));
  auto report = pass(desk);
  // P-1, P-3, P-4, P-5 and N-1. P-2 was not edited, so nothing is sent for it.
  EXPECT_EQ(report.pushed, 5u);
  EXPECT_EQ(report.conflicts, 1u);
  pass(laptop);
  for (const char* id : {"P-1", "P-3", "P-4", "P-5"}) EXPECT_EQ(find(laptop, id)->name, "After") << id;
  EXPECT_EQ(find(laptop, "N-1")->name, "New");
  EXPECT_EQ(find(laptop, "P-2")->name, "Before") << "an older clock never wins";
  for (auto* device : {&desk, &laptop}) {
    SCOPED_TRACE(device == &desk ? "desk" : "laptop");
    status = *device->engine().status();
    // For P-2 the older version was enough to clear the error: it was readable, although it did
    // not win.
    EXPECT_EQ(status.failing_changes, std::vector<engine::FailingChange>{});
    EXPECT_EQ(status.pending_changes, 0u);
    EXPECT_EQ(status.last_error, std::nullopt);
    // The placeholder kept under the key alone is gone once a readable version has named its table
    // and id.
    EXPECT_EQ(query(*device, "SELECT count(*) FROM sync_rows WHERE \"table\" = ''"),
              std::vector<std::string>{"0"});
  }
}

// Nested up to the limit is read; the value has no column form, so only
// that row fails to apply and the pass goes on.
TEST_F(SyncEngineTest, ARecordNestedUpToTheLimitIsReadAndOnlyItsRowFailsToApply) {
  enroll_both();
  pass(desk);
  pass(laptop);
  // The record and its "fields" object are the first two levels, so MAX_DEPTH - 2 arrays reach the
  // limit exactly.
  append_change(desk, key_of(desk, "prompts", "h-2"),
                R"({"deleted":false,"fields":{"name":)" + std::string(jcs::MAX_DEPTH - 2, '[') +
                    std::string(jcs::MAX_DEPTH - 2, ']') +
                    R"(},"hlc":"5.0.x","id":"h-2","table":"prompts","v":1})");
  EXPECT_EQ(pass(laptop).pulled, 1u);
  auto failing = laptop.engine().status()->failing_changes;
  ASSERT_EQ(failing.size(), 1u);
  // The prefix says "apply" and not "read": the record was opened and parsed, and only writing it
  // to the table failed.
  EXPECT_TRUE(failing[0].error.starts_with("could not apply the synced version: ")) << failing[0].error;
}

// A page that lists a change beyond its own head is refused whole: nothing
// of it is merged and the cursor stays, so the next honest page brings it.
TEST_F(SyncEngineTest, APageWithAChangeBeyondItsHeadIsRefusedAndTheNextHonestPassConverges) {
  enroll_both();
  pass(desk);
  pass(laptop);
  struct BeyondCase {
    const char* what;
    std::function<void(SyncService::ServedPage&)> edit;
  };
  // In the first round the page holds changes 1 to 3 with head 3, and the edit serves 1000003
  // against 3. In the second it holds 5 to 7, served against head 6. That is still above the 4 the
  // laptop has seen, so the head does not count as having gone back.
  const std::vector<BeyondCase> cases = {
      {"a change far beyond the head",
       [](auto& page) { page.changes.back().seq = page.head_seq + 1'000'000; }},
      {"a head below the page's last change",
       [](auto& page) { page.head_seq = page.changes.back().seq - 1; }},
  };
  const std::string state = "SELECT cursor, max_head_seq FROM sync_state";
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Takes n by reference, so the ids change with the round; n may only be raised at the end of
    // the loop.
    auto id = [&](int i) { return fmt::format("B-{}-{}", n, i); };
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(desk.app().save_prompt(prompt(id(i), "Beyond")));
    pass(desk);
    const auto before = query(laptop, state);
    uint64_t served_seq = 0, served_head = 0;
    service.edit_served([&](SyncService::ServedPage& page) {
      // The edits take the last change of the page, which an empty page does not have.
      if (page.changes.empty()) return;
      c.edit(page);
      // Noted after the edit, since the error quotes the numbers as served.
      served_seq = page.changes.back().seq;
      served_head = page.head_seq;
    });
    auto refused = laptop.engine().sync();
    service.edit_served({});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), SyncError::unexpected_data(fmt::format(
                                   "change {} lies beyond the head sequence {}", served_seq, served_head)));
    EXPECT_EQ(laptop.engine().status()->last_error, refused.error().display());
    EXPECT_EQ(query(laptop, state), before) << "the cursor did not move";
    EXPECT_FALSE(find(laptop, id(0))) << "nothing of the page is merged";

    ASSERT_TRUE(desk.app().save_prompt(prompt(id(3), "Beyond")));
    pass(desk);
    // The three changes of the refused page and the new one, which shows that the refusal lost
    // nothing.
    EXPECT_EQ(pass(laptop).pulled, 4u);
    const auto head = service.head_seq(kAccount);
    // Cursor and highest seen head both equal the real head, so the false numbers were not kept.
    EXPECT_EQ(query(laptop, state), std::vector<std::string>{fmt::format("{0}|{0}", head)});
    EXPECT_EQ(laptop.engine().status()->last_error, std::nullopt);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(find(laptop, id(i))) << id(i);
    ++n;
  }
}

// A push whose reply was lost after the service stored it: the next pass
// meets each row's own version as the current one and takes the row as
// pushed, so the log holds one version of it and no conflict is counted. A
// row edited since is a true conflict and goes out again.
TEST_F(SyncEngineTest, APushWhoseReplyWasLostIsNotPushedAgain) {
  enroll_both();
  pass(desk);
  pass(laptop);
  for (int i = 0; i < 201; ++i) ASSERT_TRUE(desk.app().save_prompt(prompt("P-" + std::to_string(i), "Once")));
  // A baseline, so that the stored batch shows as a difference.
  const auto logged = service.changes(kAccount).size();
  service.fail_after("POST", "/changes", ScriptedReply::dropped());
  auto lost = desk.engine().sync();
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().kind, SyncError::Kind::Host) << lost.error().display();
  ASSERT_EQ(service.changes(kAccount).size(), logged + 200) << "the service stored the first batch";
  // Not one row is marked as pushed, including the 200 that the service stored, because their
  // answer never came.
  EXPECT_EQ(desk.engine().status()->pending_changes, 201u);

  // P-0 was saved first and so was in the stored batch. Its local version now differs from the one
  // the service holds.
  ASSERT_TRUE(desk.app().save_prompt(prompt("P-0", "Edited")));
  const auto cursor = std::stoull(query(desk, "SELECT cursor FROM sync_state").at(0));
  auto report = pass(desk);
  // 199 rows found already stored, the edited P-0 sent again, and the one row left over from the
  // first pass.
  EXPECT_EQ(report.pushed, 201u);
  EXPECT_EQ(report.conflicts, 1u) << "only the edited row";
  EXPECT_EQ(report.failed, 0u);
  EXPECT_EQ(report.pulled, service.head_seq(kAccount) - cursor);
  std::map<std::string, int> versions;
  for (const auto& change : service.changes(kAccount)) ++versions[change.record_key];
  for (int i = 0; i < 201; ++i) {
    const auto id = "p-" + std::to_string(i);
    // P-0 has its lost version and the edited one; a second entry for any other row would mean it
    // had been pushed twice.
    EXPECT_EQ(versions[key_of(desk, "prompts", id)], i == 0 ? 2 : 1) << id;
  }
  auto status = *desk.engine().status();
  EXPECT_EQ(status.pending_changes, 0u);
  EXPECT_TRUE(status.failing_changes.empty());
  EXPECT_EQ(pass(desk), (SyncReport{})) << "nothing is pushed again";

  pass(laptop);
  EXPECT_EQ(laptop.app().list_prompts()->size(), 201u);
  EXPECT_EQ(find(laptop, "P-0")->name, "Edited");
  EXPECT_EQ(find(laptop, "P-200")->name, "Once");
}

TEST_F(SyncEngineTest, AHugeErrorReplyEndsThePassWithABoundedErrorText) {
  enroll_both();
  ASSERT_TRUE(desk.app().save_prompt(prompt("P-1", "One")));
  // A body of 20,000 members after "error", and one of 8 MiB that is not JSON.
  std::string members = R"({"error":"the service is overloaded")";
  // The members after "error" are valid JSON, so the message has to be found in a large object.
  for (int i = 0; i < 20'000; ++i) members += fmt::format(R"(,"k{}":{})", i, i);
  members += "}";
  struct HugeCase {
    const char* what;
    std::string body;
    std::string text;
  };
  // With JSON the text comes from "error". The plain body of 8388608 characters is cut to 4096 and
  // an ellipsis, which keeps the stored error small.
  const std::vector<HugeCase> cases = {
      {"many members", members, "server returned 500: the service is overloaded"},
      {"plain text", std::string(8 << 20, 'x'), "server returned 500: " + std::string(4096, 'x') + "…"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A scripted reply serves one request, so each round sets its own. The row stays dirty after a
    // refusal, and the next round pushes it again.
    service.fail_next("POST", "/changes", ScriptedReply::json(500, c.body));
    auto failed = desk.engine().sync();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(), c.text);
    auto status = *desk.engine().status();
    EXPECT_EQ(status.last_error, c.text);
    // Still one entry in the second round: the new error took the place of the old one.
    ASSERT_EQ(status.failing_changes.size(), 1u);
    EXPECT_EQ(status.failing_changes[0].error, c.text);
  }
  EXPECT_EQ(pass(desk).pushed, 1u);
  EXPECT_EQ(desk.engine().status()->last_error, std::nullopt);
}

TEST_F(SyncEngineTest, AWideRecordIsAppliedAndItsUnknownFieldsTravelOn) {
  enroll_both();
  pass(desk);
  std::string fields = R"("instructions":"i","name":"Wide","prompt":"p")";
  // Names run from x00000 to x19999, padded to five digits, and each value is the last digit of
  // its number.
  for (int i = 0; i < 20'000; ++i) fields += fmt::format(R"(,"x{:05}":{})", i, i % 10);
  append_change(
      desk, key_of(desk, "prompts", "w-1"),
      R"({"deleted":false,"fields":{)" + fields + R"(},"hlc":"5.0.x","id":"w-1","table":"prompts","v":1})");
  EXPECT_EQ(pass(laptop).pulled, 1u);
  EXPECT_EQ(find(laptop, "W-1")->name, "Wide");
  // json_each gives one row per member of the stored object, so the count is the number of unknown
  // fields kept.
  auto kept = query(laptop,
                    "SELECT count(*) FROM sync_rows, json_each(sync_rows.unknown_fields) "
                    "WHERE row_id = 'w-1'");
  EXPECT_EQ(kept, std::vector<std::string>{"20000"});

  // An edit on the laptop sends the kept fields back with it.
  ASSERT_TRUE(laptop.app().save_prompt(prompt("W-1", "Wide, renamed")));
  EXPECT_EQ(pass(laptop).pushed, 1u);
  pass(desk);
  EXPECT_EQ(find(desk, "W-1")->name, "Wide, renamed");
  // The last digits of 12345 and 19999, so the values came through the laptop's edit unchanged and
  // not just the names.
  EXPECT_EQ(query(desk,
                  "SELECT json_extract(unknown_fields, '$.x12345'), json_extract(unknown_fields, '$.x19999') "
                  "FROM sync_rows WHERE row_id = 'w-1'"),
            std::vector<std::string>{"5|9"});
}

TEST_F(SyncEngineTest, ASigningFailureFailsOnlyThatRow) {
  enroll_both();
  ASSERT_TRUE(desk.app().save_prompt(prompt("P-1", "One")));
  ASSERT_TRUE(desk.app().save_prompt(prompt("P-2", "Two")));
  // Affects one signature only. Which of the two rows it hits is left open; the checks below hold
  // for either.
  desk.keystore().fail_next_sign("the keyring is locked");
  // The other row is signed, pushed and pulled back as usual, so a locked keyring does not end the
  // pass.
  EXPECT_EQ(pass(desk), (SyncReport{1, 1, 0, 1}));
  auto status = *desk.engine().status();
  ASSERT_EQ(status.failing_changes.size(), 1u);
  EXPECT_EQ(status.failing_changes[0].error, "host callback failed: the keyring is locked");
  EXPECT_EQ(pass(desk).pushed, 1u);
}

TEST_F(SyncEngineTest, ForgettingTheSpaceEmptiesTheBookkeepingAndKeepsTheRecords) {
  ASSERT_TRUE(desk.app().save_prompt(prompt("P-1", "One")));
  enroll_both();
  pass(desk);
  ASSERT_TRUE(desk.engine().forget_space());
  // State, row marks and triggers are counted in one query, and all three must be gone.
  EXPECT_EQ(query(desk,
                  "SELECT (SELECT count(*) FROM sync_state), (SELECT count(*) FROM sync_rows), "
                  "(SELECT count(*) FROM sqlite_master WHERE type = 'trigger')"),
            std::vector<std::string>{"0|0|0"});
  EXPECT_EQ(find(desk, "P-1")->name, "One");
  ASSERT_TRUE(desk.app().save_prompt(prompt("P-2", "Two")));
  // Without the triggers a new prompt leaves no mark, as on a device that never enrolled.
  EXPECT_EQ(query(desk, "SELECT count(*) FROM sync_rows"), std::vector<std::string>{"0"});
  EXPECT_TRUE(desk.engine().space_key()) << "the secrets are left alone";
}

TEST_F(SyncEngineTest, TheSpaceViewNamesThisDeviceAndNoticesAStartOver) {
  enroll_both();
  auto view = laptop.engine().space_view();
  ASSERT_TRUE(view) << view.error().display();
  ASSERT_EQ(view->devices.size(), 2u);
  EXPECT_EQ(view->devices[0].name, "Desk");
  EXPECT_FALSE(view->devices[0].is_this_device);
  EXPECT_EQ(view->devices[1].account_device_id, "dev-laptop");
  EXPECT_TRUE(view->devices[1].is_this_device);

  // The name comes with spaces, a zero-width space, a byte order mark and a newline around it. The
  // request checked below carries just "Desk".
  ASSERT_TRUE(desk.engine().start_over(" \u200B Desk\uFEFF\n"));
  EXPECT_EQ(query(desk, "SELECT count(*) FROM sync_state"), std::vector<std::string>{"0"});
  // A copy of the request log, which keeps the iterators below valid.
  auto deleted = service.requests();
  // Searches from the end, so it finds the latest DELETE.
  auto last =
      std::find_if(deleted.rbegin(), deleted.rend(), [](const auto& r) { return r.method == "DELETE"; });
  ASSERT_NE(last, deleted.rend());
  // The ampersand right after the name proves that nothing of the trimmed characters was left
  // behind it.
  EXPECT_NE(last->target.find("device_name=Desk&"), std::string::npos) << last->target;
  // Between the start over and the next space there is none to show, which is a different error
  // from the one at the end.
  EXPECT_EQ(laptop.engine().space_view().error(), SyncError::of(SyncError::Kind::NoSpace));
  EXPECT_EQ(laptop.engine().sync().error(), SyncError::of(SyncError::Kind::NoSpace));
  EXPECT_EQ(laptop.engine().status()->last_error, "the license has no sync space yet");
  desk.create_space("Desk again");
  // A space exists again, but not the one the laptop joined, so it reports the start over and does
  // not carry on in the new space.
  EXPECT_EQ(laptop.engine().space_view().error(), SyncError::of(SyncError::Kind::SpaceStartedOver));
}

}  // namespace
}  // namespace tavrin_sync_core
