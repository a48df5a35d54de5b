// Hashes, HMAC, HKDF, signature checks, padding, the record cipher and sealed
// boxes: published known-answer vectors, the record format's length and
// error tables, and PyNaCl as an independent implementation.

#include <gtest/gtest.h>

#include "sync_core/crypto.h"
#include "sync_core/tests/oracle.h"

namespace tavrin_sync_core {
namespace {

using testing::array_from_hex;
using testing::from_hex;

// Checks the crypto functions against fixed known answers, against tables of input that must be
// refused, and against a separate Python implementation. The small byte builders at the top feed
// the case tables, and the tests walk those tables with the case's label or size in the failure
// text. Fallible calls return a value or an error, so a refusal is checked through the error's
// text or by equality. Tests share no mutable state; the signature vectors are a constant that two
// tests read. The last test runs a Python helper and skips itself where the bindings are not
// installed.
Bytes repeat(uint8_t byte, size_t count) { return Bytes(count, byte); }
// The end is excluded, and both bounds are int so that 0x100 can be one: range(0xb0, 0x100) ends
// with the byte 0xff, which a uint8_t bound could not express.
Bytes range(int from, int to) {
  Bytes out;
  for (int i = from; i < to; ++i) out.push_back(static_cast<uint8_t>(i));
  return out;
}
// A string literal becomes a view that stops before its terminator, so text("ad") is two bytes.
Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(SyncCrypto, HmacMatchesRfc4231) {
  struct Case {
    Bytes key, data;
    std::string tag;
  };
  const std::vector<Case> cases = {
      {repeat(0x0b, 20), text("Hi There"),
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {text("Jefe"), text("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {repeat(0xaa, 20), repeat(0xdd, 50),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {range(1, 26), repeat(0xcd, 50), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      // Keys longer than a block are hashed first.
      {repeat(0xaa, 131), text("Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {repeat(0xaa, 131),
       text("This is a test using a larger than block-size key and a larger than block-size data. The key "
            "needs "
            "to be hashed before being used by the HMAC algorithm."),
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(crypto::hex(crypto::hmac_sha256(c.key, c.data)), c.tag);
    auto tag = from_hex(c.tag);
    EXPECT_TRUE(crypto::hmac_matches(c.key, c.data, tag));
    // The last of 32 bytes changes by one bit, which a comparison that stops early would miss. The
    // same XOR below restores the tag, so the two length cases can fail for their length alone.
    tag[31] ^= 1;
    EXPECT_FALSE(crypto::hmac_matches(c.key, c.data, tag));
    // A prefix of the right tag is no match.
    tag[31] ^= 1;
    EXPECT_FALSE(crypto::hmac_matches(c.key, c.data, ByteView(tag).first(16)));
    // Now 33 bytes, the first 32 of them right: comparing only the common length would accept it.
    tag.push_back(0);
    EXPECT_FALSE(crypto::hmac_matches(c.key, c.data, tag));
  }
}

TEST(SyncCrypto, HkdfMatchesRfc5869) {
  struct Case {
    // The key material stands before the salt here, while hkdf_sha256 takes the salt first; the
    // call below swaps them.
    Bytes ikm, salt, info;
    size_t length;
    std::string okm;
  };
  // The lengths do not divide by the 32-byte hash: 42 bytes take one whole block and 10 bytes of a
  // second, and 82 take two blocks and 18 bytes of a third. So both the chaining of blocks and the
  // cut of the last one are checked.
  const std::vector<Case> cases = {
      {repeat(0x0b, 22), range(0, 13), range(0xf0, 0xfa), 42,
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {range(0, 0x50), range(0x60, 0xb0), range(0xb0, 0x100), 82,
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da327"
       "5600c2f"
       "09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      {repeat(0x0b, 22),
       {},
       {},
       42,
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(crypto::hex(crypto::hkdf_sha256(c.salt, c.ikm, c.info, c.length)), c.okm);
  // The sync form is the empty-salt case cut to 32 bytes.
  EXPECT_EQ(crypto::hex(crypto::hkdf_key(repeat(0x0b, 22), "")), cases[2].okm.substr(0, 64));
}

// Values are kept as hex and decoded in the tests. A signature is 64 bytes: the encoded point R,
// then the scalar S, both little-endian and 32 bytes long.
struct Ed25519Vector {
  std::string public_key, message, signature;
};

// RFC 8032, section 7.1, tests 1 to 3.
const std::vector<Ed25519Vector> rfc8032 = {
    {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f"
     "0595bbe"
     "24655141438e7a100b"},
    {"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2ea"
     "eb4302a"
     "eeb00d291612bb0c00"},
    {"fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e"
     "9716ed2"
     "8dc027beceea1ec40a"},
};

TEST(SyncCrypto, SignatureChecksAcceptRfc8032AndRejectAnyChange) {
  for (const auto& v : rfc8032) {
    auto key = from_hex(v.public_key), message = from_hex(v.message), signature = from_hex(v.signature);
    EXPECT_TRUE(crypto::signature_matches(key, message, signature)) << v.public_key;
    auto other = message;
    // Appending gives a different message whatever its length, where flipping a bit would need a
    // byte to flip.
    other.push_back(0);
    EXPECT_FALSE(crypto::signature_matches(key, other, signature));
    // Bytes 0 and 31 are the ends of R, 32 and 63 the ends of S. At 63 the flip also lifts S above
    // the group order, as when 0x0b becomes 0x1b against the order's top byte 0x10.
    for (size_t i : {0, 31, 32, 63}) {
      auto bent = signature;
      bent[i] ^= 0x10;
      EXPECT_FALSE(crypto::signature_matches(key, message, bent)) << i;
    }
  }
}

// S + L for the group order L: the same point equation, a second encoding.
Bytes with_order_added(Bytes signature) {
  // Little-endian like S itself: 0xed is the lowest byte and 0x10 the highest, so index 0 is where
  // the addition starts.
  const auto order = from_hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  unsigned carry = 0;
  for (size_t i = 0; i < 32; ++i) {
    // At most 255 + 255 + 1 = 511, so the carry is 0 or 1. The cast below keeps the low eight
    // bits.
    unsigned sum = signature[32 + i] + order[i] + carry;
    signature[32 + i] = static_cast<uint8_t>(sum);
    carry = sum >> 8;
  }
  // The carry out of the top byte is 0 for a canonical S: S and the order are both below 2^253, so
  // the sum fits in 32 bytes.
  return signature;
}

TEST(SyncCrypto, SignatureChecksAreStrict) {
  const auto& v = rfc8032[1];
  auto key = from_hex(v.public_key), message = from_hex(v.message), signature = from_hex(v.signature);
  // The identity as key with R = identity and S = 0 satisfies the plain
  // verification equation for every message.
  auto identity = from_hex("0100000000000000000000000000000000000000000000000000000000000000");
  // The identity's encoding serves as R, and the resize adds 32 zero bytes behind it as S.
  Bytes forged = identity;
  forged.resize(64, 0);
  struct Case {
    const char* what;
    Bytes key, signature;
  };
  // The cases cover three kinds of refusal: a second encoding of a good S, keys of small order or
  // with no valid point, and wrong lengths. With the order-2 key the forged signature fits the
  // plain equation whenever the hash scalar is even, so the equation alone does not keep it out.
  const std::vector<Case> cases = {
      {"non-canonical S", key, with_order_added(signature)},
      {"identity key", identity, forged},
      {"order-2 key", from_hex("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"), forged},
      {"key that is no canonical point", Bytes(32, 0xff), signature},
      {"31-byte key", Bytes(key.begin(), key.end() - 1), signature},
      {"33-byte key",
       [&] {
         // Works on a copy, because the cases after this one still need the 32-byte key.
         auto k = key;
         k.push_back(0);
         return k;
       }(),
       signature},
      {"63-byte signature", key, Bytes(signature.begin(), signature.end() - 1)},
      {"65-byte signature", key,
       [&] {
         auto s = signature;
         s.push_back(0);
         return s;
       }()},
  };
  // The message is the one that was really signed, so the altered key or signature is the only
  // reason for a refusal.
  for (const auto& c : cases) EXPECT_FALSE(crypto::signature_matches(c.key, message, c.signature)) << c.what;
}

TEST(SyncCrypto, PaddingLengths) {
  struct Case {
    size_t plaintext, padded;
  };
  // The sizes follow the smallest power of two from 512 up that holds the plaintext and one marker
  // byte. 511 + 1 = 512 still fits the smallest size, while 512 + 1 = 513 needs 1024.
  for (auto [plaintext, padded] : std::vector<Case>{{0, 512},
                                                    {1, 512},
                                                    {511, 512},
                                                    {512, 1024},
                                                    {1023, 1024},
                                                    {1024, 2048},
                                                    {131072, 262144},
                                                    {262143, 262144}}) {
    // The filler is neither zero nor 0x80, so it cannot be mistaken for padding.
    Bytes input(plaintext, 0x41);
    auto out = crypto::pad(input);
    ASSERT_TRUE(out) << plaintext;
    ASSERT_EQ(out->size(), padded) << plaintext;
    // The marker sits right behind the plaintext, at the index equal to its length. It exists even
    // when the plaintext is one byte short of a full size, as with 511.
    EXPECT_EQ((*out)[plaintext], 0x80);
    EXPECT_TRUE(std::all_of(out->begin() + static_cast<std::ptrdiff_t>(plaintext) + 1, out->end(),
                            [](uint8_t b) { return b == 0; }));
    auto back = crypto::unpad(*out);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, input);
  }
  // With its marker this would be 262145 bytes, one more than the largest padded size.
  auto too_long = crypto::pad(Bytes(262144, 0));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().display(),
            "unexpected server data: record plaintext is 262144 bytes; the limit is 262143");
}

TEST(SyncCrypto, UnpaddingRefusesEveryOtherForm) {
  // Fills with 0x41 and overwrites the end with the tail. The tail must not be longer than the
  // size, or the copy would start before the buffer.
  auto ends_with = [](size_t size, std::vector<uint8_t> tail) {
    Bytes out(size, 0x41);
    std::copy(tail.begin(), tail.end(), out.end() - static_cast<std::ptrdiff_t>(tail.size()));
    return out;
  };
  struct Case {
    const char* what;
    Bytes padded;
  };
  // The three odd sizes end in a proper marker, so their size alone is at fault; the cases with a
  // wrong ending have a permitted size.
  const std::vector<Case> cases = {
      {"all zero", Bytes(512, 0)},
      {"513 bytes", ends_with(513, {0x80})},
      {"256 bytes", ends_with(256, {0x80})},
      {"524288 bytes", ends_with(524288, {0x80})},
      {"last non-zero byte is not 0x80", ends_with(512, {0x81, 0, 0})},
      {"no marker", ends_with(1024, {0x41})},
      {"empty", {}},
  };
  for (const auto& c : cases) {
    auto out = crypto::unpad(c.padded);
    ASSERT_FALSE(out) << c.what;
    EXPECT_EQ(out.error(), SyncError::crypto("record padding is invalid")) << c.what;
  }
  // The marker is the very last byte with no zero after it, the counterpart of padding 511 bytes.
  auto only_marker = crypto::unpad(ends_with(512, {0x80}));
  ASSERT_TRUE(only_marker);
  EXPECT_EQ(only_marker->size(), 511u);
}

TEST(SyncCrypto, DecryptionFailures) {
  Key key{};
  key[0] = 9;
  Nonce nonce{};
  auto sealed = crypto::encrypt(key, nonce, text("hello"), text("ad"));
  // 24 bytes of nonce in front, five of ciphertext for "hello", and a 16-byte tag.
  ASSERT_EQ(sealed.size(), 24u + 5 + 16);
  EXPECT_EQ(*crypto::decrypt(key, sealed, text("ad")), text("hello"));

  // One byte less than the nonce is the one length here with an error of its own.
  EXPECT_EQ(crypto::decrypt(key, ByteView(sealed).first(23), text("ad")).error(),
            SyncError::crypto("ciphertext is too short"));
  // 24 is a nonce with nothing behind it, and 39 is one byte short of nonce and tag together.
  // These give the same error as a wrong key or tag would.
  for (size_t size : {24, 30, 39}) {
    EXPECT_EQ(crypto::decrypt(key, ByteView(sealed).first(size), text("ad")).error(),
              SyncError::crypto("record does not decrypt"))
        << size;
  }
  // The associated data is not carried in the sealed bytes, so a reader who supplies another value
  // gets a failed check.
  EXPECT_EQ(crypto::decrypt(key, sealed, text("ae")).error(), SyncError::crypto("record does not decrypt"));
  Key other = key;
  // Changes the last key byte, which shows that the key counts to its end.
  other[31] = 1;
  EXPECT_FALSE(crypto::decrypt(other, sealed, text("ad")));
}

TEST(SyncCrypto, KeyFromSlice) {
  EXPECT_TRUE(crypto::key_from_slice(Bytes(32, 7), "space key"));
  // One below and one above the right length, and nothing at all. The label passed in does no more
  // here than name the key in the error text.
  for (size_t size : {0, 31, 33}) {
    auto key = crypto::key_from_slice(Bytes(size, 7), "candidate encryption key");
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().display(), "unexpected server data: candidate encryption key must be 32 bytes");
  }
}

TEST(SyncCrypto, Base64ReadsOnlyTheCanonicalForm) {
  EXPECT_EQ(crypto::base64_encode(from_hex("00ff10")), "AP8Q");
  EXPECT_EQ(crypto::base64_encode(text("fo")), "Zm8=");
  EXPECT_EQ(*crypto::base64_decode("Zm8="), text("fo"));
  EXPECT_EQ(*crypto::base64_decode(""), Bytes{});
  // "Zm8=" ends in 8, whose value 60 leaves the two spare bits zero; 9 is 61 and sets one, so
  // "Zm9=" would be a second spelling of the same bytes. "Zm==" and "AB==" fail likewise on four
  // spare bits. The others break the padding, add whitespace or use the URL alphabet.
  for (const char* bad : {"Zm8", "Zm9=", "Zm8=\n", " Zm8=", "Zm==", "Z===", "Zm8=Zm8=", "Zm-_", "AB=="})
    EXPECT_FALSE(crypto::base64_decode(bad)) << bad;
}

TEST(SyncCrypto, SealedBoxes) {
  Key secret, other;
  crypto::random_bytes(secret);
  crypto::random_bytes(other);
  Key space_key;
  crypto::random_bytes(space_key);
  auto sealed = crypto::seal(crypto::box_public_key(secret), space_key);
  // A 32-byte ephemeral public key, the 32-byte message and a 16-byte tag.
  EXPECT_EQ(sealed.size(), 80u);
  auto opened = crypto::open_sealed(secret, sealed);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, Bytes(space_key.begin(), space_key.end()));
  EXPECT_EQ(crypto::open_sealed(other, sealed).error().display(),
            "cryptographic check failed: sealed key does not open");
  // Key and tag alone take 48 bytes, so 47 cannot hold even an empty message.
  EXPECT_FALSE(crypto::open_sealed(secret, ByteView(sealed).first(47)));
  // 0 and 31 are the ends of the ephemeral public key, 32 and 79 the ends of the boxed part behind
  // it.
  for (size_t i : {0, 31, 32, 79}) {
    auto bent = sealed;
    bent[i] ^= 1;
    EXPECT_FALSE(crypto::open_sealed(secret, bent)) << i;
  }
  // A fresh ephemeral key each time.
  EXPECT_NE(crypto::seal(crypto::box_public_key(secret), space_key), sealed);
}

TEST(SyncCrypto, PyNaClAgreesOnTheCipherAndSealedBoxes) {
  if (auto missing = testing::python_missing("nacl.bindings")) GTEST_SKIP() << *missing;
  Key key, secret;
  crypto::random_bytes(key);
  crypto::random_bytes(secret);
  Nonce nonce;
  crypto::random_bytes(nonce);
  auto plaintext = *crypto::pad(text("{\"v\":1}"));
  auto ad = text("space-1 and more");
  auto ours = crypto::encrypt(key, nonce, plaintext, ad);
  Bytes message(32);
  crypto::random_bytes(message);
  auto our_box = crypto::seal(crypto::box_public_key(secret), message);

  // The answers come back by position, so the order of these pushes fixes the indexes 0 to 5 used
  // below.
  nlohmann::ordered_json cases = nlohmann::ordered_json::array();
  cases.push_back({{"op", "xchacha_encrypt"},
                   {"key", crypto::hex(key)},
                   {"nonce", crypto::hex(nonce)},
                   {"plaintext", crypto::hex(plaintext)},
                   {"ad", crypto::hex(ad)}});
  // No nonce is sent: it is the first 24 bytes of the sealed record.
  cases.push_back({{"op", "xchacha_decrypt"},
                   {"key", crypto::hex(key)},
                   {"sealed", crypto::hex(ours)},
                   {"ad", crypto::hex(ad)}});
  auto bent = ours;
  // Byte 40 lies 16 bytes past the nonce, inside the ciphertext; the helper must answer null for
  // it.
  bent[40] ^= 1;
  cases.push_back({{"op", "xchacha_decrypt"},
                   {"key", crypto::hex(key)},
                   {"sealed", crypto::hex(bent)},
                   {"ad", crypto::hex(ad)}});
  cases.push_back({{"op", "seal_open"}, {"secret", crypto::hex(secret)}, {"sealed", crypto::hex(our_box)}});
  cases.push_back({{"op", "seal"},
                   {"public", crypto::hex(crypto::box_public_key(secret))},
                   {"message", crypto::hex(message)}});
  cases.push_back({{"op", "keypair"}});

  auto answer = testing::run_oracle("/usr/bin/python3", "nacl_oracle.py", cases);
  // Checked before any indexing, and the dump shows what the helper said instead.
  ASSERT_TRUE(answer.is_array() && answer.size() == cases.size()) << answer.dump();
  // The bytes can be compared directly because both sides used the same nonce. A sealed box picks
  // a new ephemeral key, so theirs is checked by opening it.
  EXPECT_EQ(answer[0].get<std::string>(), crypto::hex(ours));
  EXPECT_EQ(answer[1].get<std::string>(), crypto::hex(plaintext));
  EXPECT_TRUE(answer[2].is_null());
  EXPECT_EQ(answer[3].get<std::string>(), crypto::hex(message));
  auto their_box = from_hex(answer[4].get<std::string>());
  EXPECT_EQ(their_box.size(), 80u);
  EXPECT_EQ(*crypto::open_sealed(secret, their_box), message);
  // Their key pair: our public key for their secret, and our box opens there.
  auto their_secret = array_from_hex<32>(answer[5]["secret"].get<std::string>());
  EXPECT_EQ(crypto::hex(crypto::box_public_key(their_secret)), answer[5]["public"].get<std::string>());
}

}  // namespace
}  // namespace tavrin_sync_core
