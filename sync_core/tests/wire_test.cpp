/*
 * Checks that JSON replies become typed records exactly, that broken ones fail with a worded
 * message and a position, and that outgoing requests are written byte for byte. Reply tests build
 * a body with small helpers, pass it to read_reply for one record type, then compare fields or the
 * start of the error. The later tests build values directly and check the views derived from a
 * space, the push body, the canonical text behind a request proof, and the query string. Expected
 * messages are compared literally, so rewording an error in the reader breaks tests here.
 */
#include "sync_core/wire.h"

#include <gtest/gtest.h>

#include "core/support/unicode.h"
#include "sync_core/api.h"
#include "sync_core/proof.h"
#include "sync_core/wire_base64.h"

namespace tavrin_sync_core::api {
namespace {

const std::string KEY = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";  // 32 zero bytes

// The extra text lands right after the last key's closing quote, so a non-empty value must begin
// with a comma; space() below has the same rule.
std::string device(const std::string& extra = "") {
  return R"({"id":"d1","license_device_id":"L1","name":"Desk","signing_public_key":")" + KEY +
         R"(","encryption_public_key":")" + KEY + "\"" + extra + "}";
}

std::string space(const std::string& members) {
  return R"({"space_id":"sp","head_seq":3,"storage_bytes":10,"devices":[],"me":{"license_device_id":17})" +
         members + "}";
}

// Returns the error text of a body that must not read. If it does read, the test is marked failed
// and an empty string comes back, because error() may not be called on a successful result.
template <typename T>
std::string failure(const std::string& body) {
  auto read = read_reply<T>(body);
  EXPECT_FALSE(read) << body;
  return read ? std::string() : read.error();
}

TEST(ReplyRecords, ASpaceReadsWithItsDefaults) {
  auto read = read_reply<SpaceWire>(space(""));
  ASSERT_TRUE(read) << read.error();
  EXPECT_TRUE(read->devices.empty());
  EXPECT_TRUE(read->join_requests.empty());
  EXPECT_EQ(read->me.license_device_id, "17");
  EXPECT_FALSE(read->me.sync_device_id);

  // The same record with its members in another order, unknown members at several depths, and a
  // trailing newline. None of these may change the result, since a reader looks members up by name
  // and skips the ones it does not know.
  auto full = read_reply<SpaceWire>(
      R"({"me":{"license_device_id":"0017","sync_device_id":null},"join_requests":[],"devices":[)" +
      device() + "," +
      device(R"(,"removed_at":"2024-01-01T00:00:00Z","last_synced_at":null,"extra":{"a":[1,null,{}]})") +
      R"(],"storage_bytes":0,"head_seq":18446744073709551615,"space_id":"sp","future":[[{"x":null}]]})"
      "\n");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->me.license_device_id, "0017");
  EXPECT_EQ(full->head_seq, UINT64_MAX);
  ASSERT_EQ(full->devices.size(), 2u);
  EXPECT_EQ(full->devices[1].removed_at, "2024-01-01T00:00:00Z");
  EXPECT_FALSE(full->devices[1].last_synced_at);
  EXPECT_EQ(full->devices[0].signing_public_key, Bytes(32, 0));
}

TEST(ReplyRecords, BrokenRepliesFailWithTheReadersMessage) {
  // message_starts is compared as a prefix, so a case can leave out the position or pin it. The
  // missing `devices` case pins column 78, the closing brace of its 78-character object. The
  // duplicate case pins column 27, where the second key ends: 17 characters through the first
  // comma, then 10 for the quoted key.
  struct Case {
    std::string body;
    std::string message_starts;
  };
  const Case cases[] = {
      {space(R"(,"join_requests":null)"), "invalid type: null, expected a sequence"},
      {R"({"space_id":"sp","head_seq":3,"storage_bytes":10,"me":{"license_device_id":1}})",
       "missing field `devices` at line 1 column 78"},
      {R"({"space_id":"sp","head_seq":3,"storage_bytes":10,"devices":[]})", "missing field `me`"},
      {R"({"space_id":"sp","space_id":"sp","head_seq":3,"storage_bytes":10,"devices":[],"me":{"license_device_id":1}})",
       "duplicate field `space_id` at line 1 column 27"},
      {R"({"space_id":"sp","head_seq":3,"storage_bytes":10,"devices":[],"me":{"license_device_id":true}})",
       "expected an id, got true"},
      {R"({"space_id":"sp","head_seq":3,"storage_bytes":10,"devices":[],"me":{"license_device_id":null}})",
       "expected an id, got null"},
      {R"({"space_id":"sp","head_seq":3,"storage_bytes":10,"devices":[],"me":{"license_device_id":[1]}})",
       "expected an id, got [1]"},
      {R"({"space_id":"sp","head_seq":3,"storage_bytes":10,"devices":[],"me":{"license_device_id":1,"sync_device_id":5}})",
       "invalid type: integer `5`, expected a string"},
      {R"({"space_id":7,"head_seq":3,"storage_bytes":10,"devices":[],"me":{"license_device_id":1}})",
       "invalid type: integer `7`, expected a string"},
      {R"({"space_id":"sp","head_seq":-1,"storage_bytes":10,"devices":[],"me":{"license_device_id":1}})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"space_id":"sp","head_seq":1.5,"storage_bytes":10,"devices":[],"me":{"license_device_id":1}})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"space_id":"sp","head_seq":18446744073709551616,"storage_bytes":10,"devices":[],"me":{"license_device_id":1}})",
       "invalid value: integer `18446744073709551616`, expected u64"},
      {R"({"space_id":"sp","head_seq":"3","storage_bytes":10,"devices":[],"me":{"license_device_id":1}})",
       "invalid type: string \"3\", expected u64"},
      {space("") + " x", "trailing characters at line 1"},
      {space("") + "\n{}", "trailing characters at line 2 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[]", "invalid type: sequence, expected struct SpaceWire"},
      {R"({"space_id":"sp","head_seq":3,"storage_bytes":10,"devices":[7],"me":{"license_device_id":1}})",
       "invalid type: integer `7`, expected struct DeviceWire"},
      {R"({"space_id":"sp","head_seq":3,"storage_bytes":10,"devices":[],"me":null})",
       "invalid type: null, expected struct MeWire"},
  };
  for (const auto& c : cases) {
    std::string message = failure<SpaceWire>(c.body);
    EXPECT_EQ(message.substr(0, c.message_starts.size()), c.message_starts)
        << c.body << "\n  gave: " << message;
    EXPECT_NE(message.find(" at line "), std::string::npos) << message;
  }
}

TEST(ReplyRecords, NumbersMustFitTheirWidth) {
  auto change = [](const std::string& epoch, const std::string& seq) {
    return R"({"seq":)" + seq + R"(,"record_key":"k","epoch":)" + epoch +
           R"(,"ciphertext":"QQ==","signature":"","base_seq":0,"author_sync_device_id":"d1","more":1})";
  };
  // 4294967295 is the top of u32 and must pass, while 4294967296 still fits in 64 bits and has to
  // be stopped by the narrower limit.
  auto ok = read_reply<ChangeWire>(change("4294967295", "0"));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->epoch, 4294967295u);
  EXPECT_EQ(ok->ciphertext, Bytes{0x41});
  EXPECT_TRUE(ok->signature.empty());
  EXPECT_TRUE(failure<ChangeWire>(change("4294967296", "0"))
                  .starts_with("invalid value: integer `4294967296`, expected u32"));
  EXPECT_TRUE(failure<ChangeWire>(change("1", "1e3"))
                  .starts_with("invalid type: floating point `1e3`, expected u64"));
  // -0 is an integer token equal to zero, but a minus sign is refused for unsigned fields whatever
  // digits follow.
  EXPECT_TRUE(
      failure<ChangeWire>(change("1", "-0")).starts_with("invalid value: integer `-0`, expected u64"));
}

TEST(ReplyRecords, BytesMustBeCanonicalBase64) {
  auto envelope = [](const std::string& text) { return R"({"sealed_key":")" + text + R"("})"; };
  // QR== is the subtle one: R is 17, binary 010001, and its low four bits fall outside the single
  // decoded byte, so they must be zero as in QQ==. The doubled backslashes leave a JSON escape in
  // the body, so the line break reaches the base64 decoder rather than failing as JSON syntax.
  for (const char* bad : {"QQ", "QQ=", "QR==", "Q===", "QQ==QQ==", "QQ =", "QQ\\n==", "-_8=", "QUJD\\r\\n"}) {
    EXPECT_FALSE(read_reply<EnvelopeWire>(envelope(bad))) << bad;
  }
  auto good = read_reply<EnvelopeWire>(envelope("AP8Q"));
  ASSERT_TRUE(good);
  EXPECT_EQ(good->sealed_key, (Bytes{0x00, 0xff, 0x10}));
  EXPECT_EQ(b64_encode(good->sealed_key), "AP8Q");
  EXPECT_EQ(b64_encode(std::string_view("A")), "QQ==");
  EXPECT_EQ(b64_encode(std::string_view("AB")), "QUI=");

  // Every byte value and every tail length round-trips; a bad symbol in a
  // middle group is named by its offset.
  for (size_t length : {0u, 1u, 2u, 3u, 254u, 255u, 256u, 257u}) {
    Bytes bytes(length);
    // 7 is odd, so multiplying by it modulo 256 visits each byte value once in any 256 consecutive
    // steps. The lengths from 254 to 257 leave remainders 2, 0, 1 and 2 when divided by 3, so long
    // inputs also end in each kind of tail.
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<unsigned char>(i * 7 + length);
    auto decoded = b64_decode(b64_encode(bytes));
    ASSERT_TRUE(decoded) << length;
    EXPECT_EQ(*decoded, bytes) << length;
  }
  EXPECT_EQ(b64_decode("QUJDQUJD").value(), (Bytes{'A', 'B', 'C', 'A', 'B', 'C'}));
  // The bad symbol sits in the second of three groups, at 4 + 2 = 6 counted from zero. Padding is
  // reported the same way there, as `=` is valid in the final group only.
  EXPECT_EQ(b64_decode("QUJDQU*DQUI=").error(), "invalid base64 symbol at offset 6");
  EXPECT_EQ(b64_decode("QUJDQU=DQUI=").error(), "invalid base64 symbol at offset 6");
}

TEST(ReplyRecords, ARecoveryEnvelopeMustNameItsSignature) {
  EXPECT_EQ(failure<RecoveryEnvelopeWire>(R"({"sealed_key":"QQ=="})").substr(0, 27),
            "missing field `signature` a");
  // null and absent differ for this member: null reads as an unsigned envelope, while leaving the
  // member out is an error.
  auto unsigned_envelope = read_reply<RecoveryEnvelopeWire>(R"({"sealed_key":"QQ==","signature":null})");
  ASSERT_TRUE(unsigned_envelope);
  EXPECT_FALSE(unsigned_envelope->signature);
  auto signed_envelope = read_reply<RecoveryEnvelopeWire>(R"({"signature":"QUI=","sealed_key":"QQ=="})");
  ASSERT_TRUE(signed_envelope);
  EXPECT_EQ(signed_envelope->signature, (Bytes{0x41, 0x42}));
}

TEST(ReplyRecords, PushResultsAreTaggedByStatusAnywhereInTheObject) {
  std::string change = R"({"seq":9,"record_key":"k","epoch":0,"ciphertext":"","signature":"","base_seq":1,)"
                       R"("author_sync_device_id":"d2"})";
  auto read =
      read_reply<PushResponse>(R"({"head_seq":9,"results":[{"record_key":"a","seq":4,"status":"accepted"},)"
                               R"({"status":"conflict","record_key":"k"},{"record_key":"k","current":)" +
                               change + R"(,"status":"conflict","note":"x"}]})");
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->results.size(), 3u);
  EXPECT_EQ(read->results[0], (PushResult{PushResult::Kind::Accepted, "a", 4, std::nullopt}));
  EXPECT_EQ(read->results[1].kind, PushResult::Kind::Conflict);
  EXPECT_FALSE(read->results[1].current);
  ASSERT_TRUE(read->results[2].current);
  EXPECT_EQ(read->results[2].current->author_sync_device_id, "d2");

  struct Case {
    const char* body;
    const char* message_starts;
  };
  // These bodies are read as a lone PushResult. In the last case record_key is present on the
  // result itself; the message is about the nested change, whose reader takes seq first and then
  // finds no record_key.
  const Case cases[] = {
      {R"({"status":"accepted","record_key":"k"})", "missing field `seq`"},
      {R"({"status":"rejected","record_key":"k"})",
       "unknown variant `rejected`, expected `accepted` or `conflict`"},
      {R"({"status":"conflict","status":"conflict","record_key":"k"})", "duplicate field `status`"},
      {R"({"record_key":"k"})", "missing field `status`"},
      {R"({"status":1,"record_key":"k"})", "invalid type: integer `1`, expected a string"},
      {R"("accepted")", "invalid type: string \"accepted\", expected internally tagged enum PushResult"},
      {R"({"status":"conflict","record_key":"k","current":{"seq":1}})", "missing field `record_key`"},
  };
  for (const auto& c : cases) {
    std::string message = failure<PushResult>(c.body);
    EXPECT_EQ(message.substr(0, std::string(c.message_starts).size()), c.message_starts)
        << c.body << ": " << message;
  }
}

TEST(ReplyRecords, PairingsReadTheirStepsAndEnumerationsExactly) {
  std::string candidate = R"({"device_name":"Laptop","license_device_id":-3,"signing_public_key":")" + KEY +
                          R"(","encryption_public_key":")" + KEY + R"(","x":1})";
  auto pairing = [&](const std::string& members) {
    return R"({"pairing_id":"p1","candidate":)" + candidate + members + "}";
  };
  auto read = read_reply<PairingWire>(pairing(R"(,"status":"closed")"));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->status, PairingStatus::Closed);
  EXPECT_FALSE(read->closed_reason);
  EXPECT_EQ(read->candidate.license_device_id, "-3");

  // An approved pairing that also has a closed_reason is accepted: the reader takes each member by
  // itself and does not check it against the status.
  auto full = read_reply<PairingWire>(pairing(
      R"(,"status":"approved","offer":{"device_name":"Desk","message":"QQ=="},"answer":{"message":"QQ==","mac":"QUI="},)"
      R"("approval":{"device_envelope":"QUJD","mac":""},"closed_reason":"wrong_code")"));
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->offer->device_name, "Desk");
  EXPECT_EQ(full->answer->mac, (Bytes{0x41, 0x42}));
  EXPECT_EQ(full->approval->device_envelope, (Bytes{0x41, 0x42, 0x43}));
  EXPECT_EQ(full->closed_reason, ClosedReason::WrongCode);

  // Names match by exact case. The message lists the accepted names in the order of the table in
  // the reader, so reordering that table changes this text.
  std::string capital = failure<PairingWire>(pairing(R"(,"status":"Closed")"));
  EXPECT_TRUE(capital.starts_with(
      "unknown variant `Closed`, expected one of `requested`, `offered`, `answered`, `approved`, `closed`, "
      "`expired` at line 1"));
  EXPECT_NE(failure<PairingWire>(pairing(R"(,"status":"closed","closed_reason":"timeout")"))
                .find("expected one of `declined`, `wrong_code`, `cancelled`"),
            std::string::npos);
  EXPECT_NE(failure<PairingWire>(pairing(R"(,"status":1)")).find("expected variant identifier"),
            std::string::npos);
  EXPECT_NE(failure<PairingWire>(pairing(R"(,"status":"offered","offer":{"device_name":"D"})"))
                .find("missing field `message`"),
            std::string::npos);
}

TEST(ReplyRecords, JsonSyntaxIsReadStrictly) {
  // Each body breaks a different JSON rule, from a trailing comma to a leading byte order mark.
  // The number 01 sits in an unknown member, which shows that skipped values are still checked for
  // syntax.
  for (const char* bad :
       {R"({"sealed_key":"QQ==",})", R"({"sealed_key":"QQ=="} {})", R"({'sealed_key':"QQ=="})",
        R"({"sealed_key":"QQ\u00"})", R"({"sealed_key":"\ud800"})", "{\"sealed_key\":\"\x01\"}",
        "{\"sealed_key\":\"\xC3\"}", R"({"sealed_key":"QQ==")", R"({"a":01,"sealed_key":"QQ=="})",
        "\xEF\xBB\xBF{\"sealed_key\":\"QQ==\"}"}) {
    EXPECT_FALSE(read_reply<EnvelopeWire>(bad)) << bad;
  }
  // The 200 open brackets are not closed, so the body is also malformed later on; the depth limit
  // has to trip first for this message to appear. It applies inside the unknown member x too.
  std::string deep(200, '[');
  EXPECT_NE(failure<EnvelopeWire>(R"({"x":)" + deep + R"(,"sealed_key":""})").find("recursion limit"),
            std::string::npos);
  auto spaced =
      read_reply<EnvelopeWire>(" \t\r\n{ \"sealed_key\" : \"QQ==\" , \"u\":\"\\ud83d\\ude00\" } \n\t");
  EXPECT_TRUE(spaced);
  EXPECT_TRUE(read_reply<AnyDocument>("null"));
  EXPECT_TRUE(read_reply<AnyDocument>("{}"));
  EXPECT_FALSE(read_reply<AnyDocument>(""));
}

// A reply far denser than any the service sends (a value every 2 bytes) is
// refused rather than read into nodes many times its size; a full page of
// the smallest changes reads.
TEST(ReplyRecords, RepliesDenserThanAnyRealOneAreRefused) {
  std::string dense = R"({"changes":[)";
  for (int i = 0; i < 1'000'000; ++i) dense += i == 0 ? "0" : ",0";
  dense += R"(],"head_seq":1,"has_more":false})";
  // Without the density check the first item would fail with `expected struct ChangeWire`, so
  // looking for this exact message shows that the refusal came before any record was read.
  EXPECT_NE(failure<ChangesPage>(dense).find("too many values for the size of the document"),
            std::string::npos);

  const std::string smallest(736, 'A');  // the base64 of the smallest sealed record
  const std::string signature = std::string(86, 'A') + "==";
  std::string page = R"({"changes":[)";
  for (int i = 0; i < 500; ++i) {
    if (i > 0) page += ",";
    page += R"({"seq":)" + std::to_string(i + 1) + R"(,"record_key":"k","epoch":0,"ciphertext":")" +
            smallest + R"(","signature":")" + signature + R"(","base_seq":0,"author_sync_device_id":"d"})";
  }
  page += R"(],"head_seq":500,"has_more":true})";
  auto read = read_reply<ChangesPage>(page);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->changes.size(), 500u);
}

TEST(DerivedViews, AuthorsDevicesAndJoinRequests) {
  SpaceWire space;
  space.me.sync_device_id = "d2";
  // d1 appears twice with different keys, and the second entry is marked removed. The map of
  // authors keeps the later key, Bytes{3}, and removal does not drop a device from it.
  space.devices = {{"d1", "L1", "Desk", Bytes{1}, Bytes{}, std::nullopt, std::nullopt},
                   {"d2", "L2", "Laptop", Bytes{2}, Bytes{}, "2024-01-01T00:00:00Z", std::nullopt},
                   {"d1", "L3", "Old desk", Bytes{3}, Bytes{}, std::nullopt, "2024-02-01T00:00:00Z"}};
  space.join_requests.push_back(
      PairingWire{"p1", PairingStatus::Requested, {"Phone", "L4", {}, {}}, {}, {}, {}, {}});
  EXPECT_EQ(authors(space), (std::map<std::string, Bytes>{{"d1", Bytes{3}}, {"d2", Bytes{2}}}));
  auto devices = sync_devices(space);
  ASSERT_EQ(devices.size(), 3u);
  EXPECT_FALSE(devices[0].is_this_device);
  EXPECT_TRUE(devices[1].is_this_device);
  EXPECT_EQ(devices[2].removed_at, "2024-02-01T00:00:00Z");
  EXPECT_EQ(join_requests(space), (std::vector<JoinRequest>{{"p1", "Phone"}}));
  EXPECT_EQ(engine::enrolled_device_id(space), "d2");
  space.me.sync_device_id.reset();
  EXPECT_EQ(engine::enrolled_device_id(space).error().display(),
            "unexpected server data: the server did not enroll this device");
}

TEST(RequestRecords, PushChangesWriteTheirMembersInOrder) {
  PushChange change{"ab12", 7, 0, Bytes{0x00, 0xff, 0x10}, Bytes{0x41}};
  EXPECT_EQ(change.to_json().dump(),
            R"({"record_key":"ab12","base_seq":7,"epoch":0,"ciphertext":"AP8Q","signature":"QQ=="})");
}

TEST(RequestProof, CanonicalTextSortsKeysByBytesAndEscapesForAscii) {
  nlohmann::ordered_json map = nlohmann::ordered_json::object();
  map["b"] = "é/x";
  map["a"] = nlohmann::ordered_json::array({1, true, nullptr});
  map["B"] = nlohmann::ordered_json::object();
  EXPECT_EQ(proof::canonical_text(map), R"({"B":{},"a":[1,true,null],"b":"\u00e9\/x"})");

  nlohmann::ordered_json keys = nlohmann::ordered_json::object();
  for (const char* key : {"b", "ab", "é", "a", "B", "\x7f"}) keys[key] = 0;
  EXPECT_EQ(proof::canonical_text(keys), R"({"B":0,"a":0,"ab":0,"b":0,")"
                                         "\x7f"
                                         R"(":0,"\u00e9":0})");

  std::string text;
  proof::write_string("\"\\\b\t\n\f\r\x1f\x7f😀 ", text);
  EXPECT_EQ(text, R"("\"\\\b\t\n\f\r\u001f)"
                  "\x7f"
                  R"(\ud83d\ude00 ")");
  text.clear();
  proof::write_string("plain \"run\"/é then\\tail", text);
  EXPECT_EQ(text, R"("plain \"run\"\/\u00e9 then\\tail")");
  EXPECT_EQ(
      proof::canonical_text(nlohmann::ordered_json::parse(R"([-5,18446744073709551615,1.5,0.1,1e300])")),
      "[-5,18446744073709551615,1.5,0.1,1e300]");
  EXPECT_EQ(proof::payload_hash(nlohmann::ordered_json::object()),
            "44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a");  // SHA-256 of "{}"
}

// Broken UTF-8 reads as ICU reads it: one U+FFFD for each maximal invalid
// sequence, so that the hash matches the text the service gets.
TEST(RequestProof, BrokenUtf8ReadsAsIcuReadsIt) {
  struct Case {
    std::string bytes;
    std::string literal;
  };
  // C0 can start no valid sequence, ED must be followed by 80 to 9F, and F4 by 80 to 8F. In the
  // last three cases the second byte therefore breaks the sequence at once, and each byte gets its
  // own U+FFFD; e2 82 and f0 9f 98 are valid beginnings cut short and get a single one. The split
  // string literals stop a hex escape from swallowing the following letter.
  const Case cases[] = {
      {"\xc3\xa9", R"("\u00e9")"},
      {"a\x80"
       "b",
       R"("a\ufffdb")"},
      {"\xe2\x82"
       "c",
       R"("\ufffdc")"},
      {"x\xf0\x9f\x98", R"("x\ufffd")"},
      {"\xc0\xaf", R"("\ufffd\ufffd")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
  };
  for (const auto& c : cases) {
    std::string text;
    proof::write_string(c.bytes, text);
    EXPECT_EQ(text, c.literal) << c.literal;
    std::string repaired;
    proof::write_string(tavrin_core::support::unicode::lossy_utf8(c.bytes), repaired);
    EXPECT_EQ(text, repaired) << c.literal;
  }
}

TEST(RequestQuery, MembersArePercentEncodedInOrder) {
  nlohmann::ordered_json map = nlohmann::ordered_json::object();
  map["device_name"] = "Studio's laptop";
  map["n"] = 5;
  map["flag"] = true;
  map["none"] = nullptr;
  map["é ~"] = "a-b.c_d~e/f?g&h=i";
  // Space becomes %20 and not a plus sign, the apostrophe is escaped, and - . _ ~ stay as they
  // are. Keys are encoded like values, byte by byte in UTF-8, and null is written as the word null
  // instead of being left out.
  EXPECT_EQ(query_string(map),
            "device_name=Studio%27s%20laptop&n=5&flag=true&none=null&%C3%A9%20~=a-b.c_d~e%2Ff%3Fg%26h%3Di");
}

}  // namespace
}  // namespace tavrin_sync_core::api
