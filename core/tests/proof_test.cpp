/*
 * Checks the chain that signs a device request: payload to canonical JSON text, to its SHA-256 in
 * hex, into a message joined with "|", to an Ed25519 signature in base64. One golden table feeds
 * two tests: the first compares canonical_text with the expected strings, and the last sends the
 * same inputs to a Python script and compares texts, hashes and signature checks. A change to the
 * canonical format therefore has to reach the table and the script alike.
 */
#include "core/proof.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <fstream>

#include "core/support/process.h"
#include "testing/temp_dir.h"

namespace tavrin_core::proof {
namespace {

using nlohmann::ordered_json;

struct CanonicalCase {
  const char* input;  // JSON text of the payload
  const char* canonical;
};

// Inputs are JSON texts; C++ escapes below are the bytes of the text.
const std::vector<CanonicalCase> golden = {
    {R"({"b":1,"a":"x/y"})", R"({"a":"x\/y","b":1})"},
    {"{\"text\":\"caf\xc3\xa9\"}", R"({"text":"caf\u00e9"})"},
    {"\"\xf0\x9f\x98\x80\"", R"("\ud83d\ude00")"},
    {R"("\u000b \u007f \t \b \f \n \r \" \\ \u0001")", R"("\u000b \u007f \t \b \f \n \r \" \\ \u0001")"},
    {R"({"a":1,"B":2,"_":3,"é":4})", "{\"B\":2,\"_\":3,\"a\":1,\"\\u00e9\":4}"},
    {R"({"z":{"y":[3,{"b":null,"a":true}],"x":{}},"w":[],"v":""})",
     R"({"v":"","w":[],"z":{"x":{},"y":[3,{"a":true,"b":null}]}})"},
    {R"([1.0,1,-1,0.0,0.5,-0.0])", R"([1.0,1,-1,0.0,0.5,-0.0])"},
    {R"([1e21,1.5e-7,1e15,1e16,1e-5,1e-6,123456.789])",
     R"([1e21,1.5e-7,1000000000000000.0,1e16,0.00001,1e-6,123456.789])"},
    {R"([5e-324,1.7976931348623157e308,-2.5e-300,9007199254740993,-9223372036854775808,18446744073709551615])",
     R"([5e-324,1.7976931348623157e308,-2.5e-300,9007199254740993,-9223372036854775808,18446744073709551615])"},
    {R"({"nested":{"deeper":{"b":"\/","a":"~"}}})", R"({"nested":{"deeper":{"a":"~","b":"\/"}}})"},
};

TEST(Proof, CanonicalTextMatchesTheGoldenTable) {
  for (const auto& c : golden) {
    EXPECT_EQ(canonical_text(ordered_json::parse(c.input)), c.canonical) << c.input;
  }
}

TEST(Proof, StringLiteralIsPureAsciiEvenForBrokenUtf8) {
  std::string out;
  // The literal is split because b and c are hex digits: written as one string, \xffb would be
  // read as a single escape.
  encode_string_literal(
      "a\xff"
      "b\xe2\x82"
      "c\xed\xa0\x80",
      out);
  // A cut-short sequence is one bad character; a surrogate's bytes are three.
  EXPECT_EQ(out, R"("a\ufffdb\ufffdc\ufffd\ufffd\ufffd")");
}

TEST(Proof, MessageTrimsItsPartsButNotTheNonce) {
  EXPECT_EQ(request_message("POST", "/api/v1/optimize", "T", "D", "H", 1700000000, "N"),
            "api-request|POST|/api/v1/optimize|T|D|H|1700000000|N");
  // The method is trimmed and upper-cased, the path, ids and hash are trimmed, and a negative
  // timestamp prints as it is. The nonce keeps its spaces, so both sides have to use it byte for
  // byte.
  EXPECT_EQ(request_message("  post ", " /p ", " T ", "\tD\n", " H ", -5, " N "),
            "api-request|POST|/p|T|D|H|-5| N ");
}

TEST(Proof, PayloadHashIsTheSha256OfTheCanonicalText) {
  auto payload = ordered_json::parse(R"({"b":1,"a":"x/y"})");
  std::string canonical = R"({"a":"x\/y","b":1})";
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(canonical.data()), canonical.size());
  char hex[65];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  EXPECT_EQ(payload_hash(payload), hex);
}

TEST(Proof, TwoProofsDifferInNonceAndBothVerify) {
  auto key = SigningKey::generate();
  auto payload = ordered_json::parse(R"({"instructions":"x"})");
  auto first = device_request_proof(key, "POST", "/api/v1/optimize", "txn", "dev", payload);
  auto second = device_request_proof(key, "POST", "/api/v1/optimize", "txn", "dev", payload);
  EXPECT_NE(first.nonce, second.nonce);
  // Ed25519 signing is deterministic, so within one second it is the nonce alone that makes the
  // signatures differ.
  EXPECT_NE(first.signature, second.signature);
  auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  for (const auto* proof : {&first, &second}) {
    EXPECT_EQ(proof->nonce.size(), 32u);
    // 64 signature bytes are 21 groups of three and one byte left over: 22 groups of four
    // characters, 88 in all, the last padded with two equals signs.
    EXPECT_EQ(proof->signature.size(), 88u);
    EXPECT_TRUE(proof->signature.ends_with("=="));
    EXPECT_LE(std::llabs(proof->timestamp - now.count()), 2);
    // The message is rebuilt from the proof's own timestamp and nonce; the signature covers both,
    // so a receiver needs them to verify it.
    auto message = request_message("POST", "/api/v1/optimize", "txn", "dev", payload_hash(payload),
                                   proof->timestamp, proof->nonce);
    unsigned char signature[crypto_sign_BYTES];
    size_t length = 0;
    ASSERT_EQ(
        sodium_base642bin(signature, sizeof signature, proof->signature.c_str(), proof->signature.size(),
                          nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL),
        0);
    auto public_key = key.public_key();
    EXPECT_EQ(crypto_sign_verify_detached(signature, reinterpret_cast<const unsigned char*>(message.data()),
                                          message.size(), public_key.data()),
              0);
  }
}

TEST(Proof, SeededKeysAreDeterministic) {
  std::array<unsigned char, 32> seed{};
  seed[0] = 7;
  auto a = SigningKey::from_seed(seed), b = SigningKey::from_seed(seed);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(sign(*a, "m"), sign(*b, "m"));
  EXPECT_FALSE(SigningKey::from_seed(std::span(seed).first(31)));
}

// The same cases through Python's json module and PyNaCl, as the service
// would check them.
TEST(Proof, PythonOracleAgreesOnCanonicalTextAndSignatures) {
  if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "Debian's python3 is not installed";
  const support::ProcessOptions limit{.env = {}, .timeout = std::chrono::seconds(30)};
  // Importing the library on its own first separates a missing package, which skips the test, from
  // a failing oracle, which has to fail it.
  auto probe = support::run_process({"/usr/bin/python3", "-c", "import nacl.signing"}, limit);
  if (!probe || !probe->success())
    GTEST_SKIP() << "python3-nacl is not installed: " << (probe ? probe->err : probe.error().message);

  ordered_json cases = {{"canonical", ordered_json::array()}, {"proofs", ordered_json::array()}};
  std::vector<std::string> ours;
  for (const auto& c : golden) {
    // The input travels as a JSON string, so Python parses the same text itself instead of a value
    // this side has already parsed.
    cases["canonical"].push_back(c.input);
    ours.push_back(canonical_text(ordered_json::parse(c.input)));
  }
  auto key = SigningKey::generate();
  auto public_key = key.public_key();
  char public_hex[65];
  sodium_bin2hex(public_hex, sizeof public_hex, public_key.data(), public_key.size());
  std::vector<std::string> hashes;
  for (const auto& c : golden) {
    auto payload = ordered_json::parse(c.input);
    // The method goes to both sides in lower case with its spaces, so the oracle has to normalise
    // it the same way for the signature to verify.
    auto proof = device_request_proof(key, " post ", "/api/v1/sessions/summary", "txn-1", "dev-1", payload);
    hashes.push_back(payload_hash(payload));
    cases["proofs"].push_back({{"payload", c.input},
                               {"method", " post "},
                               {"path", "/api/v1/sessions/summary"},
                               {"transaction_id", "txn-1"},
                               {"device_id", "dev-1"},
                               {"timestamp", proof.timestamp},
                               {"nonce", proof.nonce},
                               {"signature", proof.signature},
                               {"public_key", public_hex}});
  }
  // A signature over another message must fail in the oracle too.
  auto tampered = cases["proofs"][0];
  // Only the path changes; the signature still covers the old one.
  tampered["path"] = "/api/v1/optimize";
  cases["proofs"].push_back(tampered);

  tavrin_testing::TempDir dir;
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before Python opens it.
  std::ofstream(dir / "cases.json") << cases.dump();
  auto run = support::run_process(
      {"/usr/bin/python3", TAVRIN_SOURCE_DIR "/core/tests/proof_oracle.py", (dir / "cases.json").string()},
      limit);
  ASSERT_TRUE(run) << run.error().message;
  ASSERT_EQ(run->exit_code, 0) << run->out << run->err;
  auto answer = nlohmann::json::parse(run->out);
  ASSERT_EQ(answer["canonical"].size(), ours.size());
  for (size_t i = 0; i < ours.size(); ++i)
    EXPECT_EQ(answer["canonical"][i].get<std::string>(), ours[i]) << golden[i].input;
  // One answer more than the table has rows, for the tampered proof, which sits last at index
  // golden.size().
  ASSERT_EQ(answer["proofs"].size(), golden.size() + 1);
  for (size_t i = 0; i < golden.size(); ++i) {
    EXPECT_EQ(answer["proofs"][i]["hash"].get<std::string>(), hashes[i]) << golden[i].input;
    EXPECT_TRUE(answer["proofs"][i]["verified"].get<bool>()) << golden[i].input;
  }
  EXPECT_FALSE(answer["proofs"][golden.size()]["verified"].get<bool>());
}

}  // namespace
}  // namespace tavrin_core::proof
