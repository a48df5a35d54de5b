// Pairing codes, recovery keys and device-name trimming, and the keys and
// recovery fields derived from a recovery key, checked by PyNaCl.

#include <gtest/gtest.h>

#include <deque>

#include "sync_core/codes.h"
#include "sync_core/recovery.h"
#include "sync_core/tests/oracle.h"

namespace tavrin_sync_core {
namespace {

// The encoding has no padding: "fo" is 16 bits, which fill three characters and one bit of a
// fourth, giving MZXQ without trailing equals signs.
TEST(SyncCodes, Base32MatchesRfc4648) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"f", "MY"},
      {"fo", "MZXQ"},
      {"foo", "MZXW6"},
      {"foob", "MZXW6YQ"},
      {"fooba", "MZXW6YTB"},
      {"foobar", "MZXW6YTBOI"},
  };
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(codes::base32_encode(bytes_of(plain)), encoded);
    auto decoded = codes::base32_decode(encoded, plain.size());
    ASSERT_TRUE(decoded) << encoded;
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), plain);
  }
  // Decoding ignores case, so a code typed in small letters is accepted.
  EXPECT_TRUE(codes::base32_decode("mzxw6ytboi", 6));
  for (auto [text, count] : std::vector<std::pair<std::string, size_t>>{
           {"MZXW6YTBO", 6}, {"MZXW6YTBOII", 6}, {"MZXW6YTB0I", 6}, {"MZXW6YTBOJ", 6}, {"MZ=W6YTBOI", 6}}) {
    auto decoded = codes::base32_decode(text, count);
    ASSERT_FALSE(decoded) << text;
    EXPECT_EQ(decoded.error().display(), "invalid code: expected 6 bytes of base32");
  }
}

TEST(SyncCodes, RecoveryKeyText) {
  RecoveryKey zeros{};
  EXPECT_EQ(codes::format_recovery_key(zeros), "AAAA-AAAA-AAAA-AAAA-AAAA-AAAA-AA");
  // Hyphens and white space, including a tab and a no-break space, are dropped wherever they
  // stand, so the grouping is only for reading and need not be typed.
  for (const char* typed :
       {"AAAA-AAAA-AAAA-AAAA-AAAA-AAAA-AA", "aaaa-aaaa-aaaa-aaaa-aaaa-aaaa-aa", "AAAAAAAAAAAAAAAAAAAAAAAAAA",
        " AAAA AAAA-AAAA--AAAA\tAAAA\u00a0AAAA AA\n", "AA-AA-AA-AA-AA-AA-AA-AA-AA-AA-AA-AA-AA"}) {
    auto key = codes::parse_recovery_key(typed);
    ASSERT_TRUE(key) << typed;
    EXPECT_EQ(*key, zeros) << typed;
  }
  const auto refused = SyncError::invalid_code("a recovery key is 26 letters and digits");
  // The first text fails on its last letter: 26 characters carry 130 bits for a key of 128, and B
  // sets a spare bit. The next two are one character short and one too long. The digits 0, 1, 8
  // and 9 are not in the alphabet, and an underscore is not a separator.
  for (const char* typed : {"AAAA-AAAA-AAAA-AAAA-AAAA-AAAA-AB", "AAAA-AAAA-AAAA-AAAA-AAAA-AAAA-A",
                            "AAAA-AAAA-AAAA-AAAA-AAAA-AAAA-AAA", "0AAA-AAAA-AAAA-AAAA-AAAA-AAAA-AA",
                            "1AAA-AAAA-AAAA-AAAA-AAAA-AAAA-AA", "8AAA-AAAA-AAAA-AAAA-AAAA-AAAA-AA",
                            "9AAA-AAAA-AAAA-AAAA-AAAA-AAAA-AA", "AAAA_AAAA-AAAA-AAAA-AAAA-AAAA-AA", ""}) {
    auto key = codes::parse_recovery_key(typed);
    ASSERT_FALSE(key) << typed;
    EXPECT_EQ(key.error(), refused) << typed;
  }
  for (int i = 0; i < 50; ++i) {
    RecoveryKey key;
    crypto::random_bytes(key);
    auto text = codes::format_recovery_key(key);
    // 26 characters in groups of four make seven groups, the last of two, with six hyphens between
    // them: 26 + 6 = 32.
    ASSERT_EQ(text.size(), 32u);
    EXPECT_EQ(*codes::parse_recovery_key(text), key) << text;
  }
}

// Separators are white space, Unicode spaces such as U+3000 and U+200A included, and hyphens. The
// zero-width U+200B is not among them and makes the code invalid, as does a full-width digit.
// Leading zeros count, so the code stays a string.
TEST(SyncCodes, PairingCodeText) {
  const std::vector<std::pair<std::string, std::string>> accepted = {
      {"123456", "123456"},     {"123 456", "123456"},     {"123-456", "123456"},
      {"  123456\n", "123456"}, {"0 0 0 0 0 0", "000000"}, {"12\u300034\u200a56", "123456"},
  };
  for (const auto& [typed, code] : accepted) {
    auto parsed = codes::parse_pairing_code(typed);
    ASSERT_TRUE(parsed) << typed;
    EXPECT_EQ(*parsed, code);
  }
  for (const char* typed : {"12345", "1234567", "12345six",
                            "\uff11"
                            "23456",
                            "12.456", "", "123\u200b456"}) {
    auto parsed = codes::parse_pairing_code(typed);
    ASSERT_FALSE(parsed) << typed;
    EXPECT_EQ(parsed.error().display(), "invalid code: a pairing code is six digits");
  }
}

// A random source that hands out the given 32-bit numbers, big-endian.
struct ScriptedRandom {
  // Shared so that copies of this callable draw from one queue and the test can still see
  // afterwards what is left of it.
  std::shared_ptr<std::deque<uint32_t>> numbers;
  void operator()(std::span<uint8_t> out) const {
    // A failed ASSERT returns from this function with the buffer unfilled, so the draw after it
    // means nothing.
    ASSERT_EQ(out.size(), 4u);
    ASSERT_FALSE(numbers->empty()) << "drew more numbers than scripted";
    uint32_t n = numbers->front();
    numbers->pop_front();
    // The highest byte goes first: 1000123 is 0x000F42BB and comes out as 00 0F 42 BB.
    for (size_t i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(n >> (24 - 8 * i));
  }
};

// The bound is 4294000000, the largest multiple of one million that fits in 32 bits. Draws below
// it are reduced modulo one million, so 1000123 gives 000123. Draws from it upwards are thrown
// away, because keeping them would make the codes up to 967295 slightly more likely than the rest.
TEST(SyncCodes, PairingCodeDrawsAgainAboveTheBound) {
  struct Case {
    std::vector<uint32_t> draws;
    std::string code;
  };
  for (const auto& c : std::vector<Case>{{{0}, "000000"},
                                         {{1000123}, "000123"},
                                         {{4293999999}, "999999"},
                                         {{4294000000, 4294967295, 4293999999}, "999999"},
                                         {{4294967295, 7}, "000007"}}) {
    auto numbers = std::make_shared<std::deque<uint32_t>>(c.draws.begin(), c.draws.end());
    EXPECT_EQ(codes::draw_pairing_code(ScriptedRandom{numbers}), c.code);
    // An empty queue shows that each rejected number cost exactly one more draw.
    EXPECT_TRUE(numbers->empty()) << "every scripted draw is used";
  }
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(codes::parse_pairing_code(codes::draw_pairing_code()));
}

// Only the ends are trimmed, but of more than white space: zero-width spaces, direction marks and
// byte order marks go too, while the same characters between words stay. Bytes that are not valid
// UTF-8 count as text, so they stop the trimming and the spaces next to them are kept.
TEST(SyncCodes, DeviceNameTrimming) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {" \u200bKitchen Laptop\ufeff ", "Kitchen Laptop"},
      {"   ", ""},
      {"\u200e\u3000\u0085", ""},
      {"Studio's laptop", "Studio's laptop"},
      {"\tA \u200b B\u00a0", "A \u200b B"},
      {"\u2028Mac\u2029", "Mac"},
      {"", ""},
      {"\u200B\u200E\uFEFF\u3000Desk\u00A0", "Desk"},
      {"My \u200B Desk", "My \u200B Desk"},
      {"Bureau \u00E9", "Bureau \u00E9"},
      {"\xff Desk \xfe", "\xff Desk \xfe"},
  };
  for (const auto& [text, trimmed] : cases) EXPECT_EQ(engine::trim_device_name(text), trimmed) << text;
}

TEST(SyncRecoveryKeys, DerivationIsStableAndSigns) {
  RecoveryKey key;
  crypto::random_bytes(key);
  auto a = RecoveryKeys::derive(key), b = RecoveryKeys::derive(key);
  EXPECT_EQ(a.box_public_key(), b.box_public_key());
  EXPECT_EQ(a.verifying_key(), b.verifying_key());
  EXPECT_EQ(a.box_public_key(), crypto::box_public_key(a.box_secret()));
  RecoveryKey other = key;
  // One flipped bit in the last byte must already lead to different keys, so the whole recovery
  // key has to enter the derivation.
  other[15] ^= 1;
  EXPECT_NE(RecoveryKeys::derive(other).box_public_key(), a.box_public_key());

  auto message = bytes_of("tavrin-sync/recover/v1space");
  auto signature = a.sign(message);
  EXPECT_TRUE(crypto::signature_matches(a.verifying_key(), message, signature));
  EXPECT_FALSE(crypto::signature_matches(RecoveryKeys::derive(other).verifying_key(), message, signature));
}

TEST(SyncRecoveryKeys, FieldsVerifyAndOpenInAnIndependentImplementation) {
  // Without PyNaCl the test is skipped, not failed.
  if (auto missing = testing::python_missing("nacl.bindings")) GTEST_SKIP() << *missing;
  nlohmann::ordered_json cases = nlohmann::ordered_json::array();
  std::vector<RecoveryKey> keys(3);
  std::vector<Key> space_keys(3);
  std::vector<nlohmann::ordered_json> fields;
  for (size_t i = 0; i < keys.size(); ++i) {
    crypto::random_bytes(keys[i]);
    crypto::random_bytes(space_keys[i]);
    fields.push_back(engine::recovery_fields(RecoveryKeys::derive(keys[i]), space_keys[i]));
    cases.push_back({{"op", "recovery"}, {"key", crypto::hex(keys[i])}, {"fields", fields.back()}});
  }
  auto answer = testing::run_oracle("/usr/bin/python3", "nacl_oracle.py", cases);
  // run_oracle returns null when the script cannot be started and a discarded value when its
  // output is no JSON, so the shape is checked before indexing. Answers are matched to cases by
  // position.
  ASSERT_TRUE(answer.is_array() && answer.size() == cases.size()) << answer.dump();
  for (size_t i = 0; i < keys.size(); ++i) {
    // The fields are ordered JSON, so this comparison fixes the order of the names as well as the
    // names.
    std::vector<std::string> names;
    for (auto it = fields[i].begin(); it != fields[i].end(); ++it) names.push_back(it.key());
    EXPECT_EQ(names, (std::vector<std::string>{"recovery_box_public_key", "recovery_signing_public_key",
                                               "recovery_envelope", "recovery_envelope_signature"}));
    const auto& theirs = answer[i];
    auto ours = RecoveryKeys::derive(keys[i]);
    EXPECT_EQ(theirs["box_public_key"], crypto::hex(ours.box_public_key()));
    EXPECT_EQ(theirs["signing_public_key"], crypto::hex(ours.verifying_key()));
    EXPECT_EQ(theirs["fields_box_public_key"], theirs["box_public_key"]);
    EXPECT_EQ(theirs["fields_signing_public_key"], theirs["signing_public_key"]);
    EXPECT_TRUE(theirs["signature_verifies"].get<bool>());
    // A sealed box adds 48 bytes to its content, a 32-byte one-time public key and a 16-byte tag,
    // so a space key of 32 bytes gives 80.
    EXPECT_EQ(theirs["envelope_size"], 80);
    EXPECT_EQ(theirs["opened"], crypto::hex(space_keys[i]));
  }
}

TEST(SyncRecoveryKeys, EnvelopeIsFreshOnEveryCallAndOpensWithTheBoxSecret) {
  RecoveryKey key;
  crypto::random_bytes(key);
  Key space_key;
  crypto::random_bytes(space_key);
  auto keys = RecoveryKeys::derive(key);
  auto first = engine::recovery_fields(keys, space_key), second = engine::recovery_fields(keys, space_key);
  // Sealing uses a new one-time key pair on each call, so equal inputs give different envelopes,
  // while the public keys depend only on the recovery key.
  EXPECT_NE(first["recovery_envelope"], second["recovery_envelope"]);
  EXPECT_EQ(first["recovery_box_public_key"], second["recovery_box_public_key"]);
  for (const auto& fields : {first, second}) {
    auto envelope = *crypto::base64_decode(fields["recovery_envelope"].get<std::string>());
    auto signature = *crypto::base64_decode(fields["recovery_envelope_signature"].get<std::string>());
    // The signature covers the message built by recovery_envelope_message, not the bare envelope.
    // The check after this one makes sure that verifying against the envelope alone fails.
    EXPECT_TRUE(crypto::signature_matches(keys.verifying_key(), engine::recovery_envelope_message(envelope),
                                          signature));
    EXPECT_FALSE(crypto::signature_matches(keys.verifying_key(), envelope, signature));
    auto opened = crypto::open_sealed(keys.box_secret(), envelope);
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, Bytes(space_key.begin(), space_key.end()));
  }
}

}  // namespace
}  // namespace tavrin_sync_core
