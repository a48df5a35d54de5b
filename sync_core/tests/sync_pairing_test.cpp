// The pairing exchange against python-spake2 in both roles, malformed
// messages, and the answer and approval MACs.

#include <gtest/gtest.h>

#include "sync_core/pairing.h"
#include "sync_core/tests/oracle.h"

namespace tavrin_sync_core {
namespace {

using testing::from_hex;

// What the joining device sends and the offering device checks.
struct Answer {
  // The two messages start empty and are filled in by the test; the other parts have fixed values,
  // so two Answers differ only where a test changes them.
  std::string space_id = "7f7e2c9a-space";
  Bytes signing_public_key = Bytes(32, 0x11);
  Bytes encryption_public_key = Bytes(32, 0x22);
  Bytes offer;
  Bytes answer;
  std::string device_name = "Kitchen Laptop";

  // Passes the same six parts in the same order as matches(), so changing one field of a copy
  // changes exactly one input of the MAC.
  std::array<uint8_t, 32> mac(const SessionKey& key) const {
    return key.answer_mac(space_id, signing_public_key, encryption_public_key, offer, answer, device_name);
  }
  // Takes the MAC as a view and not as a 32-byte array, so that a test can also hand in one that
  // is too short or too long.
  bool matches(const SessionKey& key, ByteView mac) const {
    return key.answer_mac_matches(space_id, signing_public_key, encryption_public_key, offer, answer,
                                  device_name, mac);
  }
};

Bytes bytes(const std::array<uint8_t, Exchange::kMessageSize>& message) {
  return {message.begin(), message.end()};
}

TEST(SyncPairing, SameCodeGivesEqualKeysAndOneDigitOffFailsTheMac) {
  // The last two pairs differ in the last digit and in the first digit, so a mismatch at either
  // end of the code has to change the key.
  for (auto [offered, typed, same] :
       std::vector<std::tuple<std::string, std::string, bool>>{{"123456", "123456", true},
                                                               {"000000", "000000", true},
                                                               {"123456", "123457", false},
                                                               {"123456", "923456", false}}) {
    auto offer = Exchange::offer(offered);
    auto answer = Exchange::answer(typed);
    // The first byte of a message names the side that sent it: 'A' for the offering device, 'B'
    // for the answering one.
    EXPECT_EQ(offer.message()[0], 'A');
    EXPECT_EQ(answer.message()[0], 'B');
    Answer parts;
    // Both messages are copied out before finish(), which is called on a moved exchange and uses
    // it up.
    parts.offer = bytes(offer.message());
    parts.answer = bytes(answer.message());
    auto joining = std::move(answer).finish(parts.offer);
    auto offering = std::move(offer).finish(parts.answer);
    // A mistyped code is no error at this point: both sides still get a key. Only comparing the
    // keys, or checking the MAC made with them, shows that the codes differed.
    ASSERT_TRUE(joining && offering);
    EXPECT_EQ(joining->bytes() == offering->bytes(), same) << offered << " " << typed;
    EXPECT_EQ(parts.matches(*offering, parts.mac(*joining)), same) << offered << " " << typed;
  }
}

TEST(SyncPairing, AgreesWithPythonSpake2InBothRoles) {
  if (auto missing = testing::python_missing("spake2")) GTEST_SKIP() << *missing;
  // Ours offers with the first code, theirs answers with the second; then
  // the roles swap.
  const std::vector<std::pair<std::string, std::string>> codes = {
      {"123456", "123456"}, {"000000", "000000"}, {"987654", "987654"}, {"123456", "123455"}};
  // Holds our four offers followed by our four answers. The oracle's cases are added in the same
  // order, so ours[i], cases[i] and answer[i] belong together.
  std::vector<Exchange> ours;
  nlohmann::ordered_json cases = nlohmann::ordered_json::array();
  for (const auto& [our_code, their_code] : codes) {
    ours.push_back(Exchange::offer(our_code));
    // "side" is the oracle's role, the opposite of ours, and "other" is the message it receives
    // from us.
    cases.push_back({{"side", "B"}, {"code", their_code}, {"other", crypto::hex(ours.back().message())}});
  }
  for (const auto& [our_code, their_code] : codes) {
    ours.push_back(Exchange::answer(our_code));
    cases.push_back({{"side", "A"}, {"code", their_code}, {"other", crypto::hex(ours.back().message())}});
  }
  auto answer = testing::run_oracle("/usr/bin/python3", "spake2_oracle.py", cases);
  ASSERT_TRUE(answer.is_array() && answer.size() == cases.size()) << answer.dump();
  for (size_t i = 0; i < ours.size(); ++i) {
    // Both halves go through the codes in the same order: with four codes, i = 5 is our answer
    // made with codes[1].
    const auto& [our_code, their_code] = codes[i % codes.size()];
    ASSERT_TRUE(answer[i].contains("key")) << answer[i].dump();
    auto their_message = from_hex(answer[i]["message"].get<std::string>());
    bool we_offer = i < codes.size();
    auto key = std::move(ours[i]).finish(their_message);
    ASSERT_TRUE(key) << key.error().display();
    // The oracle gives only its message and raw key. Wrapping that key in a SessionKey lets our
    // own MAC code run on both ends.
    SessionKey theirs(testing::array_from_hex<32>(answer[i]["key"].get<std::string>()));
    EXPECT_EQ(key->bytes() == theirs.bytes(), our_code == their_code) << our_code << " " << their_code;

    // The joining device's MAC, checked by the offering device.
    Answer parts;
    // The parts go by role, not by who made them: the offering side's message is the offer,
    // whether it came from us or from the oracle.
    parts.offer = we_offer ? bytes(ours[i].message()) : their_message;
    parts.answer = we_offer ? their_message : bytes(ours[i].message());
    // The joining device is the one that answers, so it holds their key while we offer and ours
    // once the roles swap.
    const auto& joining = we_offer ? theirs : *key;
    const auto& offering = we_offer ? *key : theirs;
    EXPECT_EQ(parts.matches(offering, parts.mac(joining)), our_code == their_code)
        << our_code << " " << their_code;
  }
}

TEST(SyncPairing, MalformedMessagesAreRefused) {
  auto peer = Exchange::answer("123456");
  auto own = Exchange::offer("123456");
  // Takes the message by value and returns the changed copy, so each case below starts from the
  // same valid answer.
  auto with = [](Bytes message, size_t at, uint8_t value) {
    message[at] = value;
    return message;
  };
  Bytes answer = bytes(peer.message());
  // The letter 'B' and then the number 1 in 32 little-endian bytes, the Edwards encoding of the
  // neutral element. Length, letter and encoding are all in order, so the point itself has to be
  // the reason for refusal.
  Bytes identity(33, 0);
  identity[0] = 'B';
  identity[1] = 1;
  struct Case {
    const char* what;
    Bytes message;
  };
  const std::vector<Case> cases = {
      {"own side letter", with(answer, 0, 'A')},
      {"unknown side letter", with(answer, 0, 'C')},
      {"32 bytes", Bytes(answer.begin(), answer.end() - 1)},
      {"34 bytes",
       [&] {
         auto m = answer;
         m.push_back(0);
         return m;
       }()},
      {"empty", {}},
      {"not a point", with(Bytes(33, 0xff), 0, 'B')},
      {"small-order point", identity},
  };
  for (const auto& c : cases) {
    // Each case needs a new exchange, because finish() uses one up even when it fails.
    auto exchange = Exchange::offer("123456");
    auto key = std::move(exchange).finish(c.message);
    ASSERT_FALSE(key) << c.what;
    // The same error is expected for every case, so it does not tell which check refused the
    // message.
    EXPECT_EQ(key.error(), SyncError::unexpected_data("the pairing message is malformed")) << c.what;
  }
  // Our own element sent back under the other side's letter.
  auto exchange_a = Exchange::offer("123456");
  // Only the letter changes, from 'A' to 'B'. The element is a valid point of the right length, so
  // the refusal has to come from recognising it as our own.
  auto reflected = with(bytes(exchange_a.message()), 0, 'B');
  EXPECT_EQ(std::move(exchange_a).finish(reflected).error(),
            SyncError::unexpected_data("the pairing message is malformed"));
  // An exchange is single-use.
  auto exchange = Exchange::answer("123456");
  auto offer = bytes(own.message());
  // The offer was made with the same code and is accepted the first time, so the second refusal is
  // due to the reuse and not to the message.
  ASSERT_TRUE(std::move(exchange).finish(offer));
  EXPECT_FALSE(std::move(exchange).finish(offer));
}

TEST(SyncPairing, EveryPartOfTheMacsCounts) {
  Key raw;
  crypto::random_bytes(raw);
  SessionKey key(raw);
  Answer parts;
  parts.offer = Bytes(33, 'A');
  parts.answer = Bytes(33, 'B');
  auto mac = parts.mac(key);
  // The unchanged parts have to match first; otherwise the refusals below would prove nothing.
  ASSERT_TRUE(parts.matches(key, mac));
  // One copy for each of the six MAC inputs, with a single small change in each. The last differs
  // from the original only in the case of one letter.
  std::vector<Answer> changed(6, parts);
  changed[0].space_id += "x";
  changed[1].signing_public_key[5] ^= 1;
  changed[2].encryption_public_key[31] ^= 1;
  changed[3].offer[32] ^= 1;
  changed[4].answer[1] ^= 1;
  changed[5].device_name = "Kitchen laptop";
  for (size_t i = 0; i < changed.size(); ++i) EXPECT_FALSE(changed[i].matches(key, mac)) << "part " << i;
  // The first 31 bytes of the right MAC are not enough, and neither is the right MAC with a byte
  // added: the length has to fit as well.
  EXPECT_FALSE(parts.matches(key, ByteView(mac).first(31)));
  Bytes longer(mac.begin(), mac.end());
  longer.push_back(0);
  EXPECT_FALSE(parts.matches(key, longer));
  Key other = raw;
  other[0] ^= 1;
  EXPECT_FALSE(parts.matches(SessionKey(other), mac));

  Bytes envelope(80, 0x33);
  auto approval = key.approval_mac(parts.space_id, parts.encryption_public_key, envelope);
  EXPECT_NE(approval, mac);
  EXPECT_TRUE(key.approval_mac_matches(parts.space_id, parts.encryption_public_key, envelope, approval));
  EXPECT_FALSE(
      key.approval_mac_matches(parts.space_id + "x", parts.encryption_public_key, envelope, approval));
  EXPECT_FALSE(
      key.approval_mac_matches(parts.space_id, changed[2].encryption_public_key, envelope, approval));
  // The approval was made over the old envelope, so changing its last byte shows that the MAC
  // covers the envelope to its end.
  envelope[79] ^= 1;
  EXPECT_FALSE(key.approval_mac_matches(parts.space_id, parts.encryption_public_key, envelope, approval));
}

}  // namespace
}  // namespace tavrin_sync_core
