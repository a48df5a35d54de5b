// The record format: clock texts and order, plaintexts and the parsing of
// received ones (held records of newer versions included), sealing and
// opening under the space key, record keys and the signature message.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "sync_core/record.h"
#include "sync_core/tests/oracle.h"

namespace tavrin_sync_core {
namespace {

using Json = nlohmann::ordered_json;

TEST(SyncClock, ParsesOnlyWellFormedTexts) {
  struct Case {
    std::string text;
    uint64_t ms, counter;
    std::string device;
  };
  // Only the first two dots separate, so a device may contain dots itself:
  // "1700000000000.12.ABC.DEF" gives the device "ABC.DEF", and "5.1.." gives the device ".".
  for (const auto& c :
       std::vector<Case>{{"0.0.a", 0, 0, "a"},
                         {"1700000000000.12.ABC.DEF", 1700000000000, 12, "ABC.DEF"},
                         {"18446744073709551615.18446744073709551615.d", UINT64_MAX, UINT64_MAX, "d"},
                         {"5.1..", 5, 1, "."}}) {
    auto hlc = Hlc::from_str(c.text);
    ASSERT_TRUE(hlc) << c.text;
    EXPECT_EQ(*hlc, (Hlc{c.ms, c.counter, c.device}));
    // Text and clock have to map one to one. This is why a leading zero is refused below: "01.0.a"
    // would otherwise be a second text for the clock "1.0.a".
    EXPECT_EQ(hlc->to_string(), c.text);
  }
  // The number 18446744073709551616 is one above the largest uint64_t and must be refused, not
  // wrapped round to 0. "1.0." has an empty device, and "1.0" has no device at all.
  for (const char* bad : {"01.0.a", "+1.0.a", "1..a", "1.0.", "18446744073709551616.0.a", "1.01.a", "1.0", "",
                          "a.0.b", "-1.0.a", "1. 0.a", ".0.a"}) {
    auto hlc = Hlc::from_str(bad);
    ASSERT_FALSE(hlc) << bad;
    EXPECT_EQ(hlc.error(), SyncError::unexpected_data(fmt::format("invalid hlc \"{}\"", bad)));
  }
  // The error quotes the text with quotation marks and backslashes escaped. None of the texts in
  // the loop above need that, so this one checks it.
  auto quoted = Hlc::from_str("x.0.\"q\\");
  ASSERT_FALSE(quoted);
  EXPECT_EQ(quoted.error().display(), R"(unexpected server data: invalid hlc "x.0.\"q\\")");
}

TEST(SyncClock, OrdersByMillisecondsCounterThenDeviceBytes) {
  // The first clock has the higher counter and device but fewer milliseconds, and still comes
  // first. Devices compare as unsigned bytes: 0xC3 sorts after 'a', where a signed char would put
  // it before 'A'.
  const std::vector<Hlc> ascending = {
      {1, 5, "z"},  {2, 0, "a"}, {2, 1, ""},  {2, 1, "A"},
      {2, 1, "AB"}, {2, 1, "B"}, {2, 1, "a"}, {2, 1, "\xC3\xA9"},
  };
  // Goes through every pair in both directions and each clock against itself, so the order has to
  // be strict and to agree with equality.
  for (size_t i = 0; i < ascending.size(); ++i) {
    for (size_t j = 0; j < ascending.size(); ++j) {
      EXPECT_EQ(ascending[i] < ascending[j], i < j)
          << ascending[i].to_string() << " " << ascending[j].to_string();
      EXPECT_EQ(ascending[i] == ascending[j], i == j);
    }
  }
}

TEST(SyncRecord, PlaintextIsCanonicalWithVersionOne) {
  // The clocks' devices are built strings: g++ 12 at -O3 takes literals there for uninitialised ones.
  Record record{"prompts", "p-1", Hlc{1700000000000, 3, std::string("dev.1")},
                Json{{"name", "Mail"}, {"body", "Hi"}}, false};
  // The keys come out sorted at both levels, although "name" was put in before "body" and Json
  // keeps the order of insertion. The text therefore does not depend on how the fields were built
  // up.
  EXPECT_EQ(
      *record.plaintext(),
      R"({"deleted":false,"fields":{"body":"Hi","name":"Mail"},"hlc":"1700000000000.3.dev.1","id":"p-1","table":"prompts","v":1})");
  auto back = Payload::parse(*record.plaintext());
  ASSERT_TRUE(back && back->record());
  EXPECT_EQ(back->record()->hlc, record.hlc);
  EXPECT_EQ(back->record()->fields["name"], "Mail");
  // Writing the parsed record again gives the same bytes, so nothing is lost or reordered on the
  // way through parse().
  EXPECT_EQ(*back->record()->plaintext(), *record.plaintext());

  // A deleted record still carries "fields", as an empty object, because parse() refuses a version
  // 1 payload without that member.
  Record deleted{"sessions", "s", Hlc{1, 0, std::string("d")}, Json::object(), true};
  EXPECT_EQ(*deleted.plaintext(),
            R"({"deleted":true,"fields":{},"hlc":"1.0.d","id":"s","table":"sessions","v":1})");
  // JSON has no infinity, and the library's dump() would write null for it. plaintext() has to
  // fail instead of silently changing the value.
  Record bad{"prompts", "p", Hlc{1, 0, std::string("d")},
             Json{{"x", std::numeric_limits<double>::infinity()}}, false};
  EXPECT_FALSE(bad.plaintext());
}

TEST(SyncRecord, PayloadReasons) {
  // The members of a valid record without the braces and without "v", so that a case can put its
  // own version in front. It ends in "{}", which the nesting case cuts off to put in fields of its
  // own.
  const std::string base = R"("table":"prompts","id":"p","hlc":"1.0.d","deleted":false,"fields":{})";
  struct Case {
    std::string plaintext;
    std::string reason;
  };
  // A member of the wrong type counts as missing: 1.0, -1 and "1" are no version, while 0 is an
  // integer but an unknown one. In the first nesting case the payload, its fields and 127 arrays
  // make 129 levels. The last text lacks a closing bracket and is still refused for its depth, so
  // the depth is judged before the text is found to be broken.
  const std::vector<Case> cases = {
      {"{", "is not JSON"},
      {"{} {}", "is not JSON"},
      {"[1]", "has no v"},
      {"{" + base + "}", "has no v"},
      {R"({"v":1.0,)" + base + "}", "has no v"},
      {R"({"v":-1,)" + base + "}", "has no v"},
      {R"({"v":"1",)" + base + "}", "has no v"},
      {R"({"v":0,)" + base + "}", "has an unknown version"},
      {R"({"v":1,"id":"p","hlc":"1.0.d","deleted":false,"fields":{}})", "has no table"},
      {R"({"v":1,"table":7,"id":"p","hlc":"1.0.d","deleted":false,"fields":{}})", "has no table"},
      {R"({"v":1,"table":"t","hlc":"1.0.d","deleted":false,"fields":{}})", "has no id"},
      {R"({"v":1,"table":"t","id":"p","deleted":false,"fields":{}})", "has no hlc"},
      {R"({"v":1,"table":"t","id":"p","hlc":"1.0.d","deleted":0,"fields":{}})", "has no deleted"},
      {R"({"v":1,"table":"t","id":"p","hlc":"1.0.d","deleted":true,"fields":[]})", "has no fields"},
      {R"({"v":1,"table":"t","id":"p","hlc":"1.0.d","deleted":true})", "has no fields"},
      // Only the table and id are read from a newer version.
      {R"({"v":2,"id":"p"})", "has no table"},
      {R"({"v":1,)" + base.substr(0, base.size() - 2) + R"({"x":)" + std::string(127, '[') +
           std::string(127, ']') + "}}",
       "is nested too deeply"},
      {R"({"v":2,"table":"t","id":"p","x":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}",
       "is nested too deeply"},
      {std::string(100'000, '[') + std::string(99'999, ']'), "is nested too deeply"},
  };
  for (const auto& c : cases) {
    auto payload = Payload::parse(c.plaintext);
    ASSERT_FALSE(payload) << c.plaintext;
    EXPECT_EQ(payload.error(), SyncError::unexpected_data("record payload " + c.reason)) << c.plaintext;
  }
  // The clock is parsed before "deleted" is looked at, and its error stands.
  EXPECT_EQ(Payload::parse(R"({"v":1,"table":"t","id":"p","hlc":"01.0.d"})").error(),
            SyncError::unexpected_data("invalid hlc \"01.0.d\""));
  // Unknown members are ignored.
  auto extra =
      Payload::parse(R"({"v":1,"table":"t","id":"p","hlc":"1.0.d","deleted":false,"fields":{},"x":[]})");
  // The unknown member "x" does not turn the payload into a held one; the version alone decides
  // that.
  ASSERT_TRUE(extra && extra->record());
}

TEST(SyncRecord, NewerVersionsAreHeldNotRead) {
  // Has none of the clock, "deleted" or "fields", which version 2 may do without. The odd spacing
  // shows that the text is rebuilt and not kept as received.
  auto held = Payload::parse(R"( { "v" : 2 , "table" : "prompts", "id" : "p-9" } )");
  ASSERT_TRUE(held);
  // A payload is either a record or a held one, and the accessor for the other kind returns null.
  // Callers have to test the pointer before they use it.
  ASSERT_EQ(held->record(), nullptr);
  ASSERT_NE(held->held(), nullptr);
  EXPECT_EQ(*held->held(), (Payload::Held{"prompts", "p-9", R"({"id":"p-9","table":"prompts","v":2})"}));
  EXPECT_EQ(Payload::parse(R"({"v":1,"table":"prompts","id":"p-9"})").error(),
            SyncError::unexpected_data("record payload has no hlc"));
  // Whatever else a newer version carries is kept, canonically.
  auto rich =
      Payload::parse(R"({"z":{"b":1,"a":[true,1.50]},"v":7,"table":"t","id":"i","hlc":"not a clock"})");
  // The clock is not parsed in a newer version, so "not a clock" is no error here, although it
  // would be in version 1.
  ASSERT_TRUE(rich && rich->held());
  // The nested object is sorted too, and the number 1.50 is written as 1.5: the value is kept, not
  // its spelling.
  EXPECT_EQ(rich->held()->canonical,
            R"({"hlc":"not a clock","id":"i","table":"t","v":7,"z":{"a":[true,1.5],"b":1}})");
}

// Gives each test a new random space key and nonce. The record key is derived from an index key
// that no test needs again, so that one stays local to SetUp().
class SealedRecord : public ::testing::Test {
 protected:
  void SetUp() override {
    crypto::random_bytes(space_key);
    crypto::random_bytes(nonce);
    Key index_key;
    crypto::random_bytes(index_key);
    record_key = crypto::record_key(index_key, "prompts", "p-1");
  }

  Key space_key;
  Nonce nonce;
  std::string space_id = "space-42";
  std::string record_key;
  uint32_t epoch = 0x01020304;
};

TEST_F(SealedRecord, RoundTripsAtEverySize) {
  // 511 and 512 lie on either side of the 512 bytes that an empty plaintext is padded to, and
  // 262143 is the largest size allowed.
  for (size_t size : {0, 1, 511, 512, 4000, 262143}) {
    std::string plaintext(size, 'x');
    auto sealed = record::seal(space_key, space_id, record_key, epoch, plaintext, nonce);
    ASSERT_TRUE(sealed);
    // The sealed form is the 24-byte nonce, the padded plaintext and 16 bytes added by the
    // encryption.
    EXPECT_EQ(sealed->size(), 24 + (*crypto::pad(bytes_of(plaintext))).size() + 16);
    // The nonce travels in front of the ciphertext, which is why open() does not take one.
    EXPECT_TRUE(std::equal(nonce.begin(), nonce.end(), sealed->begin()));
    auto opened = record::open(space_key, space_id, record_key, epoch, *sealed);
    ASSERT_TRUE(opened);
    EXPECT_EQ(std::string(opened->begin(), opened->end()), plaintext);
  }
  // An empty plaintext is padded to 512 bytes, and 24 + 512 + 16 = 552.
  EXPECT_EQ(record::seal(space_key, space_id, record_key, epoch, std::string(0, 'x'), nonce)->size(), 552u);
  EXPECT_EQ(record::seal(space_key, space_id, record_key, epoch, std::string(262143, 'x'), nonce)->size(),
            262184u);
  // 262143 bytes are padded to 262144, which gives the 262184 above. One byte more is refused
  // before anything is sealed, with the actual size in the error.
  EXPECT_EQ(record::seal(space_key, space_id, record_key, epoch, std::string(262144, 'x'), nonce).error(),
            SyncError::unexpected_data("record plaintext is 262144 bytes; the limit is 262143"));
}

TEST_F(SealedRecord, AnyChangedByteOfCiphertextOrAdditionalDataFails) {
  // seal() does not look at the content: this text has no table, so Payload::parse() would refuse
  // it, but it can be sealed and opened.
  auto sealed = *record::seal(space_key, space_id, record_key, epoch, R"({"v":1})", nonce);
  const auto does_not_decrypt = SyncError::crypto("record does not decrypt");
  for (size_t i = 0; i < sealed.size(); ++i) {
    auto bent = sealed;
    // Flips one bit, a different one from byte to byte, so the byte is certain to change. The loop
    // runs over the nonce as well as the ciphertext.
    bent[i] ^= static_cast<uint8_t>(1u << (i % 8));
    auto opened = record::open(space_key, space_id, record_key, epoch, bent);
    ASSERT_FALSE(opened) << "byte " << i;
    ASSERT_EQ(opened.error(), does_not_decrypt) << "byte " << i;
  }
  for (size_t i = 0; i < space_id.size(); ++i) {
    auto other = space_id;
    other[i] ^= 1;
    EXPECT_EQ(record::open(space_key, other, record_key, epoch, sealed).error(), does_not_decrypt);
  }
  for (size_t i = 0; i < record_key.size(); ++i) {
    auto other = record_key;
    // Picks a character that differs from the present one and is still a hex digit, so the key is
    // wrong in value but not in form.
    other[i] = other[i] == 'a' ? 'b' : 'a';
    EXPECT_EQ(record::open(space_key, space_id, other, epoch, sealed).error(), does_not_decrypt);
  }
  // Tries each of the 32 bits, so an epoch bound only by its low bytes would be noticed.
  for (int bit = 0; bit < 32; ++bit) {
    EXPECT_EQ(record::open(space_key, space_id, record_key, epoch ^ (1u << bit), sealed).error(),
              does_not_decrypt);
  }
  // 20 bytes cannot even hold the 24-byte nonce. This has an error of its own, because there is
  // nothing to decrypt yet.
  EXPECT_EQ(record::open(space_key, space_id, record_key, epoch, ByteView(sealed).first(20)).error(),
            SyncError::crypto("ciphertext is too short"));
}

TEST_F(SealedRecord, ContentThatIsNotPaddedDecryptsButDoesNotUnpad) {
  // A peer that encrypted without padding: authentic, but not a record.
  auto sealed =
      crypto::encrypt(space_key, nonce, bytes_of("{}"), record::additional_data(space_id, record_key, epoch));
  // Key, nonce and additional data are all right, so decryption succeeds and the failure comes
  // from the unpadding step, under its own error.
  EXPECT_EQ(record::open(space_key, space_id, record_key, epoch, sealed).error(),
            SyncError::crypto("record padding is invalid"));
}

TEST(SyncRecordKeys, KeysAndSignatureMessageAgreeWithAnIndependentHmac) {
  if (auto missing = testing::python_missing("nacl.signing")) GTEST_SKIP() << *missing;
  Key index_key;
  crypto::random_bytes(index_key);
  // The rows include an id outside ASCII, which is hashed as its UTF-8 bytes, and an empty id, for
  // which the message is just the table and the zero byte.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"prompts", "0F8E2C1A-0000-4000-8000-000000000001"}, {"transcriptions", "é"}, {"sessions", ""}};
  Bytes sealed(600);
  crypto::random_bytes(sealed);
  Json cases = Json::array();
  for (const auto& [table, id] : rows) {
    // Builds the input that record_key() should hash: the table, a zero byte and the id.
    Bytes message(table.begin(), table.end());
    message.push_back(0);
    message.insert(message.end(), id.begin(), id.end());
    cases.push_back({{"op", "hmac"}, {"key", crypto::hex(index_key)}, {"message", crypto::hex(message)}});
  }
  // Comes after the rows, so its result is found at answer[rows.size()] below.
  cases.push_back({{"op", "sha256"}, {"message", crypto::hex(sealed)}});
  auto answer = testing::run_oracle("/usr/bin/python3", "nacl_oracle.py", cases);
  ASSERT_TRUE(answer.is_array() && answer.size() == cases.size()) << answer.dump();
  for (size_t i = 0; i < rows.size(); ++i) {
    auto key = crypto::record_key(index_key, rows[i].first, rows[i].second);
    EXPECT_EQ(key, answer[i].get<std::string>());
    // The key is the 32-byte HMAC written as 64 lowercase hex digits.
    EXPECT_EQ(key.size(), 64u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
  // Table and id are separated, so ("ab", "c") and ("a", "bc") differ.
  EXPECT_NE(crypto::record_key(index_key, "ab", "c"), crypto::record_key(index_key, "a", "bc"));

  auto key = crypto::record_key(index_key, "prompts", "p");
  // Each byte of the two numbers is different, so a wrong byte order or swapped fields would
  // change the message.
  auto message = crypto::record_signature_message(key, 0x0A0B0C0D, 0x0102030405060708, sealed);
  // The record key goes in as its 64 hex characters, not as the 32 bytes they stand for.
  std::string expected = "tavrin-sync/sig/v1" + key;
  Bytes want(expected.begin(), expected.end());
  // The epoch in 4 bytes and then the second number in 8, both with the highest byte first.
  for (uint8_t b : {0x0A, 0x0B, 0x0C, 0x0D, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08})
    want.push_back(b);
  // The sealed record enters the message only as its SHA-256, taken here from the oracle and not
  // from our own code.
  auto digest = testing::from_hex(answer[rows.size()].get<std::string>());
  want.insert(want.end(), digest.begin(), digest.end());
  EXPECT_EQ(message, want);
  // Prefix, key, epoch, number and digest: 126 bytes in all. Each part has a fixed length, so no
  // separators are needed to keep them apart.
  EXPECT_EQ(message.size(), 18u + 64 + 4 + 8 + 32);
}

}  // namespace
}  // namespace tavrin_sync_core
